// print_samples: lays out the three checklist reports for sample checklists,
// saves each as a PDF, and takes a screenshot of each report's preview and
// of the selection window, so that a person can look at them.
//
//   print_samples OUT_DIR [ITEMS]
//
// Writes OUT_DIR/<report>.pdf, OUT_DIR/<report>-preview.png and
// OUT_DIR/selectlist.png and OUT_DIR/progress.png. Run it under a real X server (xvfb-run) for
// screenshots as a desktop draws them; scripts/print-samples does that and
// renders every PDF page to PNG with pdftoppm.
#include <QApplication>
#include <QDir>
#include <QEventLoop>
#include <QScreen>
#include <QTimer>
#include <cstdio>

#include "app/core/thread_context.h"
#include "app/printing/cut_pictures.h"
#include "app/printing/item_source.h"
#include "app/printing/report_procedures.h"
#include "app/printing/select_window.h"
#include "platform/pdf/pdf_writer.h"
#include "platform/report/pictures.h"
#include "platform/report/print_preview.h"
#include "platform/report/progress_window.h"
#include "platform/report/report_writer.h"

namespace {

std::vector<ravelin::ItemRecord> SampleItems(int count) {
  static const char* kTexts[] = {"Passport and tickets", "Sun cream", "Phone charger",
                                 "Swimming things", "Book for the train", "Walking boots",
                                 "Rain jacket", "First-aid kit", "Camera", "Maps of the coast",
                                 "Café vouchers for Zoë", "Sunglasses"};
  std::vector<ravelin::ItemRecord> items;
  for (int i = 0; i < count; ++i) {
    ravelin::ItemRecord r;
    r.checklist_name = QString::fromUtf8("Holiday in Brittany");
    r.priority = (i * 7) % 12;
    r.item = QString::fromUtf8(kTexts[i % 12]) + (i >= 12 ? QStringLiteral(" %1").arg(i / 12 + 1) : QString());
    items.push_back(r);
  }
  return items;
}

// Lets the windows draw themselves for `ms` milliseconds.
void Settle(int ms) {
  QEventLoop loop;
  QTimer::singleShot(ms, &loop, &QEventLoop::quit);
  loop.exec();
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setQuitOnLastWindowClosed(false);
  if (argc < 2) {
    std::fprintf(stderr, "usage: print_samples OUT_DIR [ITEMS]\n");
    return 2;
  }
  const QString out = QString::fromLocal8Bit(argv[1]);
  const int count = argc > 2 ? std::atoi(argv[2]) : 14;
  QDir().mkpath(out);
  ravelin::RegisterCutPictures();
  platform::report::SetPicturePrintMode(platform::report::kDrawPictures |
                                        platform::report::kMarkPictures);
  const QByteArray name = "Holiday in Brittany";
  for (auto kind : {ravelin::ReportKind::kChecklist, ravelin::ReportKind::kChecklist1,
                    ravelin::ReportKind::kLittleList}) {
    ravelin::VectorItemSource source(SampleItems(count), name);
    auto reader = ravelin::MakeItemReader(std::make_unique<ravelin::VectorItemSource>(source));
    reader->Open();
    platform::report::ReportWriter writer(ravelin::ReportLayoutOf(kind));
    platform::report::FieldValues record;
    while (reader->Next(record)) writer.PrintDetail(record);
    const platform::report::PageDescription pages = writer.TakePages();
    const QString procedure = ravelin::ReportProcedure(kind);
    const auto result = platform::pdf::WritePdfFile(pages, ravelin::ReportDocumentInfo(kind),
                                                    out + u'/' + procedure + QStringLiteral(".pdf"));
    if (!result.ok) {
      std::fprintf(stderr, "print_samples: %s\n", qPrintable(result.error));
      return 1;
    }
    platform::report::PrintPreview preview(pages);
    preview.SetUserZoom(true);
    preview.resize(760, 940);
    preview.Open();
    QApplication::processEvents();
    Settle(300);
    preview.grab().save(out + u'/' + procedure + QStringLiteral("-preview.png"));
    std::printf("%s: %d page(s)\n", qPrintable(procedure), static_cast<int>(pages.pages.size()));
  }
  // The selection window of the note-space report, with a few names.
  ravelin::ThreadContext context(QStringLiteral("selectlist"), 25000, {});
  context.Start();
  ravelin::PrintingEnvironment environment;
  environment.categories = [](ravelin::ThreadContext&) -> std::unique_ptr<ravelin::CategorySource> {
    return std::make_unique<ravelin::VectorCategorySource>(
        QStringList{"zebra", "Holiday in Brittany", "Apple", "mango"});
  };
  ravelin::SelectWindow window(ravelin::SelectKind::kSelectList, context, environment);
  window.show();
  window.Choose(1);
  Settle(300);
  window.grab().save(out + QStringLiteral("/selectlist.png"));
  // The progress window part-way through a run.
  platform::report::ProgressWindow progress;
  progress.SetPercent(42);
  progress.show();
  Settle(300);
  progress.grab().save(out + QStringLiteral("/progress.png"));
  return 0;
}
