// Printing benchmark: a checklist of 1,000 items laid out into pages and
// saved as a PDF file, for each of the three layouts (goal: under 0.5 s
// each), and the two halves on their own.
//
//   build/bench/print_bench
#include <benchmark/benchmark.h>

#include <QGuiApplication>
#include <QTemporaryDir>

#include "app/printing/cut_pictures.h"
#include "app/printing/item_source.h"
#include "app/printing/report_procedures.h"
#include "platform/pdf/pdf_writer.h"
#include "platform/report/pictures.h"
#include "platform/report/report_writer.h"

namespace {

using ravelin::ReportKind;

// Builds `count` records, all under one checklist name, with an empty second field, a number that
// cycles through 0 to 99 (record 150 gets 50) and a text that carries the record's index.
std::vector<ravelin::ItemRecord> Items(int count) {
  std::vector<ravelin::ItemRecord> items;
  for (int i = 0; i < count; ++i)
    items.push_back({QStringLiteral("Everything for the move"), QString(), double(i % 100),
                     QStringLiteral("Item number %1 with a text of some ordinary length").arg(i)});
  return items;
}

// Lays the records out into pages for one report kind: a reader is opened over an in-memory
// source, each record it yields is printed as a detail line, and the finished pages are taken at
// the end.
platform::report::PageDescription Layout(ReportKind kind, const std::vector<ravelin::ItemRecord>& items) {
  auto reader = ravelin::MakeItemReader(
      std::make_unique<ravelin::VectorItemSource>(items, QByteArray("Everything for the move")));
  // Open must come before the first Next.
  reader->Open();
  platform::report::ReportWriter writer(ravelin::ReportLayoutOf(kind));
  platform::report::FieldValues record;
  while (reader->Next(record)) writer.PrintDetail(record);
  return writer.TakePages();
}

// Each benchmark calls this first, so picture registration and print mode are in place even when a
// benchmark is run on its own.
void Setup() {
  ravelin::RegisterCutPictures();
  platform::report::SetPicturePrintMode(platform::report::kDrawPictures |
                                        platform::report::kMarkPictures);
}

void BM_LayOutAndSavePdf(benchmark::State& state) {
  Setup();
  // The benchmark argument 0, 1 or 2 is cast to a report kind, giving one timed run for each
  // layout.
  const auto kind = static_cast<ReportKind>(state.range(0));
  const auto items = Items(1000);
  QTemporaryDir dir;
  size_t pages = 0;
  for (auto _ : state) {
    const auto description = Layout(kind, items);
    // Only the last iteration's page count is kept, and it is used only in the label.
    pages = description.pages.size();
    const auto result = platform::pdf::WritePdfFile(description, ravelin::ReportDocumentInfo(kind),
                                                    dir.filePath("bench.pdf"));
    if (!result.ok) state.SkipWithError("the PDF could not be written");
  }
  state.SetLabel(ravelin::ReportProcedure(kind).toStdString() + ", " + std::to_string(pages) + " pages");
  // Throughput counts 1,000 records for each iteration.
  state.SetItemsProcessed(state.iterations() * 1000);
}
BENCHMARK(BM_LayOutAndSavePdf)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

void BM_LayOutOnly(benchmark::State& state) {
  Setup();
  const auto items = Items(1000);
  // DoNotOptimize keeps the returned pages from being thrown away.
  for (auto _ : state) benchmark::DoNotOptimize(Layout(ReportKind::kChecklist, items));
  state.SetItemsProcessed(state.iterations() * 1000);
}
BENCHMARK(BM_LayOutOnly)->Unit(benchmark::kMillisecond);

void BM_SavePdfOnly(benchmark::State& state) {
  Setup();
  // Layout happens once, outside the loop, so only PDF writing is timed, and the write result is
  // not checked.
  const auto description = Layout(ReportKind::kChecklist, Items(1000));
  QTemporaryDir dir;
  for (auto _ : state)
    platform::pdf::WritePdfFile(description, ravelin::ReportDocumentInfo(ReportKind::kChecklist),
                                dir.filePath("bench.pdf"));
  state.SetItemsProcessed(state.iterations() * 1000);
}
BENCHMARK(BM_SavePdfOnly)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  // Selects Qt's offscreen platform unless one is already set; this must happen before
  // QGuiApplication is constructed.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
