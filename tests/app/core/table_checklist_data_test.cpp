// The contract of ChecklistData (app/core/checklist_data.h) over the real
// tables in a temporary working folder: the cascades and their failures
// (a record held by another party, a disk that fails under the commit,
// another process holding a table lock), saves on a full disk, text at the
// boundary, and views read a page at a time in record or key order.
#include "app/core/table_checklist_data.h"

#include <gtest/gtest.h>

#include "app/core/table_managers.h"
#include "app/support/table_helpers.h"
#include "app/support/working_folder.h"
#include "platform/error_manager.h"
#include "storage/check/check.h"
#include "storage/ops/ops_env.h"
#include "support/recording_presenter.h"
#include "support/storage/fault_env.h"

namespace ravelin {
namespace {

using platform::Row;
using platform::StoreOutcome;
using testing_support::Image;
using testing_support::RecordHolder;
using testing_support::TakeImage;

class TableChecklistDataTest : public ::testing::Test {
 protected:
  // The halt handler only counts halts, so a fatal message is observed without ending the test
  // process.
  TableChecklistDataTest() : errors_(std::make_unique<testing_support::RecordingPresenter>(log_)) {
    errors_.SetHaltHandler([this] { ++halts_; });
  }
  void SetUp() override { Connect(); }
  // Tables close before the ops env is cleared, so they close under the env they were opened with,
  // even when a fault test fails before it resets the env itself.
  void TearDown() override {
    Disconnect();
    tessera::SetTableOpsEnv(nullptr);
  }
  // Each connection gets a new DictionaryInstance; data_ uses tables_, so Disconnect drops data_
  // first.
  void Connect() {
    tables_ = std::make_unique<DictionaryInstance>(&errors_);
    data_ = storage_.Connect(&errors_, tables_.get());
    ASSERT_TRUE(data_->Open());
  }
  void Disconnect() {
    data_.reset();
    tables_.reset();
  }

  // A failed insert is reported, but its id is still returned so the test runs on.
  platform::RecordId AddChecklist(const QString& name) {
    const auto r = data_->checklists_store().Insert({name});
    EXPECT_TRUE(r.ok());
    return r.id;
  }
  // Values go in as checklist name, item, priority and an empty fourth column.
  platform::RecordId AddItem(const QString& name, const QString& item, double priority) {
    const auto r = data_->items_store().Insert({name, item, priority, QString()});
    EXPECT_TRUE(r.ok()) << r.error_text.toStdString();
    return r.id;
  }
  // "Home" with five items and a Categories entry, beside look-alikes that
  // must survive anything done to "Home". Answers the items of "Home" in key
  // order (by priority).
  std::vector<platform::RecordId> HomeAndNeighbours() {
    // The look-alikes differ only by case ("HOME", "home") or by a longer name ("Homework"), so a
    // cascade that matched loosely would take them too; home_ keeps the id the tests delete or
    // rename.
    home_ = AddChecklist("Home");
    AddChecklist("Homework");
    AddChecklist("HOME");
    std::vector<platform::RecordId> home_items;
    AddItem("HOME", "Shout", 3);
    // Priorities go in as 4, 1, 5, 3, 2, so index 1 holds priority 1, index 4 holds 2, index 3
    // holds 3, index 0 holds 4 and index 2 holds 5, which is the reordering returned below.
    for (int p : {4, 1, 5, 3, 2}) home_items.push_back(AddItem("Home", QString("Item %1").arg(p), p));
    AddItem("Homework", "Essay", 2);
    AddItem("Travel", "Passport", 4);
    AddItem("home", "whisper", 2.5);
    for (const char* c : {"Home", "Homework", "Travel", "HOME"})
      EXPECT_TRUE(data_->categories_store().Insert({c}).ok());
    // In key order (priority) the items are 1, 2, 3, 4, 5.
    return {home_items[1], home_items[4], home_items[3], home_items[0], home_items[2]};
  }
  // The default page of 7 makes every read cross several page boundaries; rows are gathered in the
  // order the reader gives them.
  static std::vector<QVariantList> All(platform::RecordSource& source, int page = 7) {
    std::vector<QVariantList> out;
    auto reader = source.Read();
    while (!reader->AtEnd())
      for (const Row& row : reader->Next(page)) out.push_back(row.values);
    return out;
  }
  // QVariantList::value answers an invalid variant past the end, which turns into an empty string
  // rather than failing.
  static QStringList Column(platform::RecordSource& source, int column) {
    QStringList out;
    for (const QVariantList& v : All(source)) out << v.value(column).toString();
    return out;
  }
  // The file names are relative, so they resolve against the current directory. The check stops at
  // the first unsound file and reports its first problem; callers disconnect first so the files
  // are closed.
  static bool Sound() {
    for (const char* f : {"CHECKLIS.TSR", "CATEGORI.TSR", "ITEMS.TSR"}) {
      tessera::CheckReport report;
      if (!tessera::CheckFile(f, "", &report).ok() || !report.sound()) {
        ADD_FAILURE() << f << ": " << (report.problems.empty() ? "" : report.problems.front());
        return false;
      }
    }
    return true;
  }

  testing_support::WorkingFolder folder_;
  std::shared_ptr<testing_support::PresenterLog> log_ =
      std::make_shared<testing_support::PresenterLog>();
  platform::ErrorManager errors_;
  int halts_ = 0;
  TableChecklistStorage storage_;
  std::unique_ptr<DictionaryInstance> tables_;
  std::unique_ptr<ChecklistData> data_;
  platform::RecordId home_ = 0;
};

TEST_F(TableChecklistDataTest, DeletingAChecklistTakesItsItemsAndCategoryAndNothingElse) {
  HomeAndNeighbours();
  // Only the exact "Home" goes: its five items and its Categories row; the results list in record
  // order.
  const auto r = data_->checklists_store().Delete(home_);
  ASSERT_TRUE(r.ok()) << r.error_text.toStdString();
  EXPECT_EQ(Column(data_->checklists(), 0), (QStringList{"Homework", "HOME"}));
  EXPECT_EQ(Column(data_->categories(), 0), (QStringList{"Homework", "Travel", "HOME"}));
  EXPECT_EQ(Column(data_->items(), items_view::kChecklistName),
            (QStringList{"HOME", "Homework", "Travel", "home"}));
  // Closed before the check so the checker reads the files as written.
  Disconnect();
  EXPECT_TRUE(Sound());
  EXPECT_TRUE(log_->shown.empty());
}

TEST_F(TableChecklistDataTest, RenamingAChecklistRenamesItsItemsButNotItsCategory) {
  HomeAndNeighbours();
  // Change takes the values read earlier and the new ones; all five "Home" items become "House",
  // while the Categories row keeps "Home".
  const auto r = data_->checklists_store().Change(home_, {"Home"}, {"House"});
  ASSERT_TRUE(r.ok()) << r.error_text.toStdString();
  EXPECT_EQ(Column(data_->checklists(), 0), (QStringList{"House", "Homework", "HOME"}));
  EXPECT_EQ(Column(data_->categories(), 0), (QStringList{"Home", "Homework", "Travel", "HOME"}));
  EXPECT_EQ(Column(data_->items(), items_view::kChecklistName),
            (QStringList{"HOME", "House", "House", "House", "House", "House", "Homework", "Travel",
                         "home"}));
  // A stale read is refused and changes nothing.
  const Image before = TakeImage();
  // The expected old value "Home" no longer matches the stored "House", so the change is refused
  // with the current values and TakeImage shows no table touched.
  const auto stale = data_->checklists_store().Change(home_, {"Home"}, {"Hut"});
  EXPECT_EQ(stale.outcome, StoreOutcome::kChangedElsewhere);
  EXPECT_EQ(stale.current, QVariantList{"House"});
  EXPECT_EQ(TakeImage(), before);
  Disconnect();
  EXPECT_TRUE(Sound());
}

TEST_F(TableChecklistDataTest, AFailureOnTheThirdOfFiveItemsLeavesAllThreeTablesAsTheyWere) {
  const std::vector<platform::RecordId> items = HomeAndNeighbours();
  const Image before = TakeImage();
  {
    // Holds the priority-3 item, third of Home's five in key order, so the cascade fails part way
    // and the image check shows the parent and every item restored.
    RecordHolder holder(TableId::kItems, static_cast<uint32_t>(items[2]));
    ASSERT_TRUE(holder.held());
    const auto r = data_->checklists_store().Delete(home_);
    EXPECT_EQ(r.outcome, StoreOutcome::kFailed);
    // related marks a failure in a dependent table, named in file, with the engine's code and
    // text.
    EXPECT_TRUE(r.related);
    EXPECT_EQ(r.file, "items");
    EXPECT_EQ(r.error_code, 33);
    EXPECT_EQ(r.error_text, "Record Not Available");
    EXPECT_EQ(TakeImage(), before);
  }
  // Once the record is free the same delete goes through.
  EXPECT_TRUE(data_->checklists_store().Delete(home_).ok());
  EXPECT_EQ(Column(data_->items(), items_view::kChecklistName),
            (QStringList{"HOME", "Homework", "Travel", "home"}));
}

TEST_F(TableChecklistDataTest, AFailureOnTheParentsOwnDeleteIsNotRelatedAndARetryStartsAgain) {
  HomeAndNeighbours();
  const Image before = TakeImage();
  {
    RecordHolder holder(TableId::kCheckLists, static_cast<uint32_t>(home_));
    ASSERT_TRUE(holder.held());
    // Holding the parent record itself: the failure is not related and names no file.
    const auto r = data_->checklists_store().Delete(home_);
    EXPECT_EQ(r.outcome, StoreOutcome::kFailed);
    EXPECT_FALSE(r.related);  // the caller asks 36
    EXPECT_TRUE(r.file.isEmpty());
    EXPECT_EQ(TakeImage(), before);
  }
  // The retry starts the cascade from scratch and succeeds.
  EXPECT_TRUE(data_->checklists_store().Delete(home_).ok());
  EXPECT_EQ(Column(data_->checklists(), 0), (QStringList{"Homework", "HOME"}));
}

TEST_F(TableChecklistDataTest, ACommitTheDiskRefusesRollsTheWholeCascadeBack) {
  Disconnect();
  tessera::FaultEnv fault;
  tessera::SetTableOpsEnv(&fault);
  Connect();
  HomeAndNeighbours();
  const Image before = TakeImage();
  // Fails the n-th write with ENOSPC for n = 1 to 6. Each failed delete must leave the image
  // unchanged; once n passes the number of writes the commit makes, the delete succeeds and the
  // loop stops.
  for (int n = 1; n <= 6; ++n) {
    SCOPED_TRACE(n);
    fault.Arm(tessera::FaultKind::kFailWrite, n, ENOSPC);
    const auto r = data_->checklists_store().Delete(home_);
    fault.Disarm();
    if (r.ok()) break;  // the commit wrote fewer than n times
    EXPECT_EQ(r.outcome, StoreOutcome::kFailed);
    EXPECT_FALSE(r.error_text.isEmpty());
    EXPECT_EQ(TakeImage(), before);
  }
  Disconnect();
  tessera::SetTableOpsEnv(nullptr);
  EXPECT_TRUE(Sound());
}

TEST_F(TableChecklistDataTest, AnotherProcessHoldingATableLockStopsTheCascadeBeforeItBegins) {
  HomeAndNeighbours();
  const Image before = TakeImage();
  Disconnect();  // the child's files must be its own
  // Another process locks Categories, so the delete answers kNotBegun with that file and code 32
  // before any record changes.
  testing_support::TableLockInOtherProcess other(TableId::kCategories);
  ASSERT_TRUE(other.held());
  Connect();
  const auto r = data_->checklists_store().Delete(home_);
  // The result is already captured, so the lock can go before the checks.
  other.Release();
  EXPECT_EQ(r.outcome, StoreOutcome::kNotBegun);
  EXPECT_EQ(r.file, "Categories");
  EXPECT_EQ(r.error_code, 32);
  EXPECT_EQ(r.error_text, "File Is Already Locked");
  EXPECT_EQ(TakeImage(), before);
}

TEST_F(TableChecklistDataTest, AFullDiskDuringASaveLeavesTheTablesAsTheyWere) {
  Disconnect();
  tessera::FaultEnv fault;
  tessera::SetTableOpsEnv(&fault);
  Connect();
  const platform::RecordId kept = AddItem("Home", "Milk", 1);
  const Image before = TakeImage();
  // The first write fails; fired() confirms the insert hit the fault rather than failing some
  // other way.
  fault.Arm(tessera::FaultKind::kFailWrite, 1, ENOSPC);
  const auto r = data_->items_store().Insert({"Home", "Bread", 2.0, ""});
  EXPECT_TRUE(fault.fired());
  fault.Disarm();
  EXPECT_EQ(r.outcome, StoreOutcome::kFailed);
  EXPECT_NE(r.error_code, 0);
  EXPECT_FALSE(r.error_text.isEmpty());
  EXPECT_EQ(TakeImage(), before);
  // The same for a change.
  fault.Arm(tessera::FaultKind::kFailSync, 1, ENOSPC);
  const auto c = data_->items_store().Change(kept, {"Home", "Milk", 1.0, ""}, {"Home", "Cream", 1.0, ""});
  fault.Disarm();
  EXPECT_EQ(c.outcome, StoreOutcome::kFailed);
  EXPECT_EQ(TakeImage(), before);
  // With room again the next save goes in, and the refused ones never appear.
  AddItem("Home", "Eggs", 3);
  Disconnect();
  tessera::SetTableOpsEnv(nullptr);
  // Reconnected without the fault env, so the rows are read back from the files: only Milk and
  // Eggs are there.
  Connect();
  EXPECT_EQ(Column(data_->items(), items_view::kItem), (QStringList{"Milk", "Eggs"}));
}

TEST_F(TableChecklistDataTest, TextThatCannotBeStoredIsRefusedAndNothingIsStored) {
  const QString forty = QString(39, u'x') + QChar(0x20AC);  // euro sign: one byte
  struct Case {
    QVariantList values;
    bool stored;
  };
  // At the boundary a 41-character name and a 61-character item are refused, while a 40-character
  // name and a 60-character item go in. CJK and emoji text is refused, while é, è and curly quotes
  // are kept.
  const std::vector<Case> cases = {
      {{QStringLiteral("東京"), "Item", 1.0, ""}, false},
      {{"Home", QString::fromUtf8("Pizza \xF0\x9F\x8D\x95"), 1.0, ""}, false},
      {{QString(41, u'n'), "Item", 1.0, ""}, false},
      {{"Home", QString(61, u'i'), 1.0, ""}, false},
      {{forty, QString(60, u'i'), 1.0, ""}, true},
      {{QString::fromUtf8("Caf\xC3\xA9 cr\xC3\xA8me"), QString::fromUtf8("\xE2\x80\x9Cquoted\xE2\x80\x9D"), 1.0, ""}, true},
  };
  for (const Case& c : cases) {
    const Image before = TakeImage();
    const auto r = data_->items_store().Insert(c.values);
    EXPECT_EQ(r.ok(), c.stored) << c.values[0].toString().toStdString();
    if (!c.stored) {
      // A refusal carries no engine code, only a text, and leaves the tables unchanged.
      EXPECT_EQ(r.error_code, 0);
      EXPECT_FALSE(r.error_text.isEmpty());
      EXPECT_EQ(TakeImage(), before);
      continue;
    }
    // Read back exactly, also from another context.
    EXPECT_EQ(data_->items().Fetch(r.id)->values, c.values);
  }
  // The same refused name is refused through the checklists store and through EnsureChecklist.
  EXPECT_EQ(data_->checklists_store().Insert({QStringLiteral("東京")}).outcome, StoreOutcome::kFailed);
  EXPECT_EQ(data_->EnsureChecklist(QStringLiteral("東京")), EnsureOutcome::kRefused);
  // A second dictionary, connected without an error manager, sees only the two stored names and no
  // checklist rows, because inserting items added none.
  DictionaryInstance other;
  auto reader = storage_.Connect(nullptr, &other);
  ASSERT_TRUE(reader->Open());
  EXPECT_EQ(Column(reader->items(), items_view::kChecklistName),
            (QStringList{forty, QString::fromUtf8("Caf\xC3\xA9 cr\xC3\xA8me")}));
  EXPECT_EQ(Column(reader->checklists(), 0), QStringList{});
  reader->Close();
}

TEST_F(TableChecklistDataTest, EnsureChecklistFindsANameInAnyCaseAndAddsItOnce) {
  // Matching ignores case and trailing spaces and refuses a blank name, so only one row is added.
  EXPECT_EQ(data_->EnsureChecklist("Camping"), EnsureOutcome::kAdded);
  EXPECT_EQ(data_->EnsureChecklist("CAMPING"), EnsureOutcome::kFound);
  EXPECT_EQ(data_->EnsureChecklist("Camping  "), EnsureOutcome::kFound);
  EXPECT_EQ(data_->EnsureChecklist("   "), EnsureOutcome::kRefused);
  EXPECT_EQ(Column(data_->checklists(), 0), QStringList{"Camping"});
}

TEST_F(TableChecklistDataTest, AChangeMadeElsewhereIsNotOverwritten) {
  // The other connection changes Milk to Oat milk first, so ours, still expecting Milk, is refused
  // with the current values. Once the other deletes the row, both change and delete answer
  // kNotFound.
  const platform::RecordId id = AddItem("Home", "Milk", 1);
  DictionaryInstance other_tables;
  auto other = storage_.Connect(nullptr, &other_tables);
  ASSERT_TRUE(other->Open());
  ASSERT_TRUE(other->items_store().Change(id, {"Home", "Milk", 1.0, ""}, {"Home", "Oat milk", 1.0, ""}).ok());
  const auto r = data_->items_store().Change(id, {"Home", "Milk", 1.0, ""}, {"Home", "Cream", 1.0, ""});
  EXPECT_EQ(r.outcome, StoreOutcome::kChangedElsewhere);
  EXPECT_EQ(r.current, (QVariantList{"Home", "Oat milk", 1.0, ""}));
  ASSERT_TRUE(other->items_store().Delete(id).ok());
  EXPECT_EQ(data_->items_store().Change(id, {"Home", "Oat milk", 1.0, ""}, {"Home", "x", 1.0, ""}).outcome,
            StoreOutcome::kNotFound);
  EXPECT_EQ(data_->items_store().Delete(id).outcome, StoreOutcome::kNotFound);
  other->Close();
}

TEST_F(TableChecklistDataTest, ViewsReadAPageAtATimeInRecordOrKeyOrder) {
  // 120 items in three checklists, added out of order.
  std::vector<platform::RecordId> ids;
  // Names cycle Zoo, alpha, Mid. Item numbers count down from 119, padded to three digits.
  // Priority is (i*7)%100: i=15 gives 5 and i=20 gives 40.
  for (int i = 0; i < 120; ++i)
    ids.push_back(AddItem(QStringList{"Zoo", "alpha", "Mid"}[i % 3],
                          QString("Item %1").arg(119 - i, 3, 10, QChar('0')), (i * 7) % 100));
  // The filter sees each record read: the first page reads one page.
  int consulted = 0;
  platform::RowFilter counting;
  counting.accepts = [&](const QVariantList&) {
    ++consulted;
    return true;
  };
  platform::RecordSource& items = data_->items();
  items.SetFilter(counting);
  auto reader = items.Read();
  // The filter ran exactly 50 times for a page of 50, so the reader reads no further ahead than
  // the page asked for.
  EXPECT_EQ(reader->Next(50).size(), 50u);
  EXPECT_EQ(consulted, 50);

  // Key order: by name (case ignored), priority, item; pages find their
  // place again although the instance was used in between.
  items.SetFilter({});
  items.SetOrdering({{items_view::kChecklistName}, {items_view::kSubCategory},
                     {items_view::kPriority}, {items_view::kItem}});
  std::vector<QVariantList> rows;
  reader = items.Read();
  bool wrote = false;
  while (!reader->AtEnd()) {
    for (const Row& row : reader->Next(30)) rows.push_back(row.values);
    if (!wrote) {
      AddItem("Mid", "Late arrival", 50);  // lands after the first page (all "alpha")
      (void)data_->items().Fetch(ids[0]);
      wrote = true;
    }
  }
  ASSERT_EQ(rows.size(), 121u);
  // Names must never go down when case is ignored, and where names are equal, priority must not go
  // down.
  for (size_t i = 1; i < rows.size(); ++i) {
    const QString a = rows[i - 1][0].toString(), b = rows[i][0].toString();
    const int c = a.compare(b, Qt::CaseInsensitive);
    ASSERT_LE(c, 0) << i;
    if (c == 0) {
      ASSERT_LE(rows[i - 1][2].toDouble(), rows[i][2].toDouble()) << i;
    }
  }
  EXPECT_EQ(rows.front()[0], "alpha");
  EXPECT_EQ(rows.back()[0], "Zoo");
  // Backwards, by name only.
  items.SetOrdering({{items_view::kChecklistName, true}});
  const std::vector<QVariantList> back = All(items, 64);
  ASSERT_EQ(back.size(), 121u);
  EXPECT_EQ(back.front()[0], "Zoo");
  EXPECT_EQ(back.back()[0], "alpha");
  // An order no key serves: sorted as the browse compares (9 before 10).
  items.SetOrdering({{items_view::kPriority}, {items_view::kItem}});
  const std::vector<QVariantList> by_priority = All(items, 64);
  ASSERT_EQ(by_priority.size(), 121u);
  for (size_t i = 1; i < by_priority.size(); ++i)
    ASSERT_LE(by_priority[i - 1][2].toDouble(), by_priority[i][2].toDouble());
  // RowOf and Fetch.
  items.SetOrdering({});
  EXPECT_EQ(items.RowOf(ids[2]), 2);
  EXPECT_EQ(items.Fetch(ids[2])->values[0], "Mid");
  EXPECT_FALSE(items.Fetch(ids.back() + 1000).has_value());
}

}  // namespace
}  // namespace ravelin
