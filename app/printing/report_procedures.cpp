/*
 * Ties the reports together. For a report kind it picks the procedure name, layout, query and PDF
 * information, then asks the environment's item factory for a source. That source is wrapped in an
 * ItemReader, which turns each ItemRecord into the four named fields the layouts print.
 * CreateReport hands all of this to a ReportRun that deletes itself when it finishes.
 */
#include "app/printing/report_procedures.h"

#include "app/core/thread_context.h"
#include "app/printing/cut_pictures.h"
#include "app/printing/report_layouts.h"
#include "platform/report/current_printer.h"

namespace ravelin {
namespace {

class ItemReader : public platform::report::RecordReader {
 public:
  explicit ItemReader(std::unique_ptr<ItemSource> source) : source_(std::move(source)) {}

  // A missing source makes Open fail, which is what happens when the environment has no item
  // factory.
  bool Open() override { return source_ && source_->Open(); }
  bool Next(platform::report::FieldValues& record) override {
    const std::optional<ItemRecord> item = source_->Next();
    if (!item) return false;
    // These field names must match the ones the layouts use, in upper case as written there.
    record.Set(QStringLiteral("ITE:CHECKLISTNAME"), item->checklist_name);
    record.Set(QStringLiteral("ITE:SUBCATEGORY"), item->sub_category);
    record.Set(QStringLiteral("ITE:PRIORITY"), item->priority);
    record.Set(QStringLiteral("ITE:ITEM"), item->item);
    return true;
  }
  std::optional<qint64> EstimatedCount() const override { return source_->EstimatedCount(); }
  void Close() override { source_->Close(); }

 private:
  std::unique_ptr<ItemSource> source_;
};

// Yields no records and estimates zero, so the default environment produces reports with no items.
class EmptyItemSource : public ItemSource {
 public:
  bool Open() override { return true; }
  std::optional<ItemRecord> Next() override { return std::nullopt; }
  std::optional<qint64> EstimatedCount() const override { return 0; }
  void Close() override {}
};

}  // namespace

PrintingEnvironment& DefaultPrintingEnvironment() {
  // Built once on first call and then shared. Only the two factories are given, so every other
  // member keeps its default.
  static PrintingEnvironment environment{
      [](ThreadContext&, const ItemQuery&) -> std::unique_ptr<ItemSource> {
        return std::make_unique<EmptyItemSource>();
      },
      [](ThreadContext&) -> std::unique_ptr<CategorySource> {
        return std::make_unique<VectorCategorySource>(QStringList());
      },
  };
  return environment;
}

QString ReportProcedure(ReportKind kind) {
  switch (kind) {
    case ReportKind::kChecklist:
      return QStringLiteral("checklist");
    case ReportKind::kChecklist1:
      return QStringLiteral("checklist1");
    case ReportKind::kLittleList:
      return QStringLiteral("LittleList");
  }
  // Reached only for a value outside the enum, and gives an empty name.
  return QString();
}

platform::report::ReportLayout ReportLayoutOf(ReportKind kind) {
  switch (kind) {
    case ReportKind::kChecklist:
      return ChecklistLayout();
    case ReportKind::kChecklist1:
      return Checklist1Layout();
    case ReportKind::kLittleList:
      return LittleListLayout();
  }
  return {};
}

ItemQuery ReportQuery(ReportKind kind) {
  ItemQuery q;
  // The pocket list's filter is written in lower case and the other two in mixed case.
  q.filter = kind == ReportKind::kLittleList ? QStringLiteral("ite:checklistname=pcat")
                                             : QStringLiteral("ITE:ChecklistName=pcat");
  q.key = QStringLiteral("ITE:ByItem");
  if (kind == ReportKind::kChecklist) q.appended_order = QStringLiteral("ITE:SubCategory");
  return q;
}

platform::pdf::DocumentInfo ReportDocumentInfo(ReportKind kind) {
  platform::pdf::DocumentInfo info;
  info.title = QString::fromLatin1(kPdfTitle);
  info.creator = QString::fromLatin1(kPdfCreator);
  // Producer and subject both carry the procedure name, for example "LittleList" for the pocket
  // list.
  info.producer = ReportProcedure(kind);
  info.subject = ReportProcedure(kind);
  info.compress_content = true;
  info.compress_images = true;
  return info;
}

std::unique_ptr<platform::report::RecordReader> MakeItemReader(std::unique_ptr<ItemSource> source) {
  return std::make_unique<ItemReader>(std::move(source));
}

platform::report::ReportRun* CreateReport(ReportKind kind, ThreadContext& context,
                                         const PrintingEnvironment& environment) {
  // Registered on every call, so the cut pictures exist under their names before the pocket list's
  // layout asks for them.
  RegisterCutPictures();
  platform::report::ReportRunSettings settings;
  settings.procedure = ReportProcedure(kind);
  settings.layout = ReportLayoutOf(kind);
  settings.pdf = ReportDocumentInfo(kind);
  settings.progress_field = QStringLiteral("ITE:CHECKLISTNAME");
  // A printer given by the environment takes precedence; otherwise the current printer is used.
  settings.printer = environment.printer ? environment.printer
                                         : &platform::report::CurrentPrinter();
  settings.services = context.services();
  settings.context = &context;
  settings.save_asker = environment.save_asker;
  settings.records_per_tick = environment.records_per_tick;
  settings.user_zoom = true;
  std::unique_ptr<ItemSource> source;
  // Without an items factory the source stays null, and the reader's Open then reports failure.
  if (environment.items) source = environment.items(context, ReportQuery(kind));
  auto* run = new platform::report::ReportRun(std::move(settings), MakeItemReader(std::move(source)));
  // The run deletes itself once finished, so the returned pointer is good only until then.
  QObject::connect(run, &platform::report::ReportRun::finished, run, &QObject::deleteLater);
  return run;
}

}  // namespace ravelin
