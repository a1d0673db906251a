// The windows over the real tables: the first page (50 rows) of a model over
// 100,000 items in key order (goal: under 20 ms), and the items browse over
// 10,000 items opened and showing its first page (goal: under 100 ms).
// The tables are made once per run in temporary folders (100,000 adds in
// one transaction take a few seconds).
//
//   build/bench/managers_bench
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDir>
#include <QTemporaryDir>
#include <QTableView>
#include <memory>

#include "app/core/table_checklist_data.h"
#include "app/core/table_managers.h"
#include "app/core/thread_context.h"
#include "app/maintenance/items_browse.h"
#include "platform/browse/browse_model.h"
#include "platform/error_manager.h"
#include "platform/help.h"
#include "platform/settings_manager.h"

namespace {

using ravelin::DictionaryInstance;
using ravelin::TableId;

// A working folder with `count` items in 50 checklists.
class ItemsFolder {
 public:
  // Moves into the temporary folder first, so the items table is created there. A failed open or
  // insert returns early, leaving ok_ false.
  explicit ItemsFolder(int count) {
    QDir::setCurrent(dir_.path());
    DictionaryInstance d;
    ravelin::RelationManager& items = d.relation(TableId::kItems);
    if (!items.Open()) return;
    ravelin::TableInstance& t = d.table(TableId::kItems);
    tessera::TableOps& ops = d.file(TableId::kItems).ops();
    (void)ops.Logout();  // one commit for the lot
    for (int i = 0; i < count; ++i) {
      t.Clear();
      // Multiplying by 7919 scatters the names, so key order differs from insertion order.
      t.SetText(0, "Checklist " + std::to_string((i * 7919) % 50));
      t.SetReal(2, (i * 31) % 100);
      t.SetText(3, "Item number " + std::to_string(i) + " with a text of an ordinary length");
      if (!items.Insert().ok()) return;
    }
    // ok_ is true only when the single commit after all inserts succeeds.
    ok_ = ops.Commit().ok();
    items.Close();
  }
  bool ok() const { return ok_; }
  // Needed because another benchmark may have moved the current folder to a different count's
  // folder.
  void Enter() const { QDir::setCurrent(dir_.path()); }

 private:
  QTemporaryDir dir_;
  bool ok_ = false;
};

// The function-static map makes each count's table once per run. Every call then re-enters that
// folder, because the tables are opened relative to the current directory.
const ItemsFolder& Folder(int count) {
  static std::map<int, std::unique_ptr<ItemsFolder>> folders;
  auto& f = folders[count];
  if (!f) f = std::make_unique<ItemsFolder>(count);
  f->Enter();
  return *f;
}

const QList<platform::BrowseColumn> kColumns = {
    {ravelin::items_view::kChecklistName, "Name", platform::Picture::Parse("@s20")},
    {ravelin::items_view::kItem, "Item", platform::Picture::Parse("@s60")},
    {ravelin::items_view::kPriority, "Priority", platform::Picture::Parse("@n2")},
};

// The tables open once, outside the loop, so each timed pass measures only Refresh of the first
// 50-row page.
void BM_FirstPageInKeyOrder(benchmark::State& state) {
  if (!Folder(100000).ok()) return state.SkipWithError("the items could not be made");
  ravelin::TableChecklistStorage storage;
  DictionaryInstance tables;
  auto data = storage.Connect(nullptr, &tables);
  if (!data->Open()) return state.SkipWithError("the tables did not open");
  // This is a four-part ordering, so the page comes back in full key order rather than insertion
  // order.
  data->items().SetOrdering({{ravelin::items_view::kChecklistName},
                             {ravelin::items_view::kSubCategory},
                             {ravelin::items_view::kPriority},
                             {ravelin::items_view::kItem}});
  platform::BrowseModel model(&data->items(), kColumns);
  model.set_page_size(50);
  for (auto _ : state) {
    model.Refresh();
    if (model.rowCount() != 50) state.SkipWithError("not 50 rows");
  }
  state.SetLabel("100,000 items, 50 rows");
  data->Close();
}
BENCHMARK(BM_FirstPageInKeyOrder)->Unit(benchmark::kMillisecond);

// The same with the tables opened for each page, as a window opening does.
void BM_OpenAndFirstPage(benchmark::State& state) {
  if (!Folder(100000).ok()) return state.SkipWithError("the items could not be made");
  ravelin::TableChecklistStorage storage;
  // A fresh DictionaryInstance and connection are made on every pass, so opening the tables is
  // part of the timed work.
  for (auto _ : state) {
    DictionaryInstance tables;
    auto data = storage.Connect(nullptr, &tables);
    if (!data->Open()) return state.SkipWithError("the tables did not open");
    data->items().SetOrdering({{ravelin::items_view::kChecklistName}});
    platform::BrowseModel model(&data->items(), kColumns);
    model.set_page_size(50);
    model.Refresh();
    if (model.rowCount() != 50) state.SkipWithError("not 50 rows");
    data->Close();
  }
  state.SetLabel("100,000 items, open + 50 rows");
}
BENCHMARK(BM_OpenAndFirstPage)->Unit(benchmark::kMillisecond);

void BM_ItemsBrowseOpens(benchmark::State& state) {
  if (!Folder(10000).ok()) return state.SkipWithError("the items could not be made");
  QTemporaryDir config;
  // Points XDG_CONFIG_HOME at an empty temporary folder before the settings manager below is
  // created.
  qputenv("XDG_CONFIG_HOME", config.path().toUtf8());
  platform::ErrorManager errors;
  platform::SettingsManager settings("ravelin");
  platform::HelpSystem help(QStringList{});
  ravelin::TableChecklistStorage storage;
  const platform::GlobalServices services{&errors, &settings, &help, nullptr};
  int rows = 0;
  for (auto _ : state) {
    ravelin::ThreadContext context("Listitems", 50000, services);
    // The context lives on the stack for this one iteration, so it must not delete itself when it
    // ends.
    context.set_delete_when_ended(false);
    context.SetStorage(&storage);
    context.Start();
    auto* browse = new ravelin::ItemsBrowse(context);
    if (!browse->Open()) return state.SkipWithError("the browse did not open");
    // Lets the pending show and paint events run, so their cost falls inside the timed pass.
    QApplication::processEvents();  // shown and painted
    // Only the last iteration's row count is kept, for the label.
    rows = browse->list()->model()->rowCount();
    browse->close();
    delete browse;
  }
  state.SetLabel("10,000 items, " + std::to_string(rows) + " rows loaded");
}
BENCHMARK(BM_ItemsBrowseOpens)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  // This must come before the QApplication is built, so that no display is needed.
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication application(argc, argv);
  // Folder() changes the current directory, so the starting folder is saved here and restored
  // after the runs.
  const QString start = QDir::currentPath();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  QDir::setCurrent(start);
  return 0;
}
