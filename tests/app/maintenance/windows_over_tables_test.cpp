// The maintenance windows over the real tables in a temporary working
// folder: the deletion window's cascade with its messages (13 for a related
// record, 13 then 36 with Yes retrying for the checklist itself, 24 when
// another process holds a table's lock), the item
// form's conflict (8) and a full disk under its save (4), the speed-add
// window, and two browses side by side.
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>
#include <QToolButton>

#include "app/core/table_checklist_data.h"
#include "app/maintenance/checklist_browse.h"
#include "app/maintenance/item_form.h"
#include "app/maintenance/items_browse.h"
#include "app/maintenance/speed_add.h"
#include "app/support/table_helpers.h"
#include "app/support/window_fixture.h"
#include "app/support/working_folder.h"
#include "platform/browse/browse_manager.h"
#include "platform/form/file_drop_combo.h"
#include "storage/ops/ops_env.h"
#include "support/storage/fault_env.h"

namespace ravelin {
namespace {

using platform::kButtonOk;
using platform::kButtonYes;
using testing_support::RecordHolder;
using testing_support::TakeImage;

// The working folder, and the Env files may be opened through, outlive
// every window and context of the fixture.
struct FolderFirst {
  // The table files live here; because WindowsOverTablesTest lists FolderFirst before
  // WindowFixture, this base is built first and torn down last, after the fixture's windows and
  // contexts.
  testing_support::WorkingFolder folder_;
  // Only the full-disk test installs this Env, through SetTableOpsEnv; the fixture's destructor
  // uninstalls it before this member is destroyed.
  tessera::FaultEnv fault_;
};

// Answers as the recording presenter does, and runs `on_shown` first.
class HookedPresenter : public platform::MessagePresenter {
 public:
  // The log is shared with the fixture, so the messages recorded and the answers queued are the
  // same ones the tests read through log_.
  HookedPresenter(std::shared_ptr<testing_support::PresenterLog> log,
                  std::function<void(const platform::ShownMessage&)> on_shown)
      : inner_(std::move(log)), on_shown_(std::move(on_shown)) {}
  // The hook runs before the inner presenter records and answers, so it sees the tables while the
  // message is still up, before the showing code gets its answer.
  platform::MessageButton Present(const platform::ShownMessage& m) override {
    on_shown_(m);
    return inner_.Present(m);
  }

 private:
  testing_support::RecordingPresenter inner_;
  std::function<void(const platform::ShownMessage&)> on_shown_;
};

// Base order matters: base classes are constructed in declaration order and destroyed in reverse,
// which keeps the folder and fault Env alive around everything WindowFixture owns.
class WindowsOverTablesTest : protected FolderFirst, public testing_support::WindowFixture {
 protected:
  // Set before any test body runs, so every context the tests create afterwards is made while
  // connected_ points at the table storage.
  WindowsOverTablesTest() { connected_ = &tables_storage_; }
  // The seed connection is closed first, while the fault Env may still be installed, and only then
  // is the global Env cleared so nothing refers to fault_ once it is gone.
  ~WindowsOverTablesTest() override {
    seed_.reset();
    seed_tables_.reset();
    tessera::SetTableOpsEnv(nullptr);
  }
  // Opens a second connection to the same files on first use and returns it on every later call;
  // the windows read what is written here.
  ChecklistData& Seed() {
    if (!seed_) {
      seed_tables_ = std::make_unique<DictionaryInstance>(&errors_);
      seed_ = tables_storage_.Connect(&errors_, seed_tables_.get());
      EXPECT_TRUE(seed_->Open());
    }
    return *seed_;
  }
  // Values are name, item, priority and an empty fourth column; Column(items, 1) later reads the
  // item text.
  platform::RecordId Item(const char* name, const char* item, double priority) {
    return Seed().items_store().Insert({name, item, priority, ""}).id;
  }
  // "Home" with three items and a Categories entry, among look-alikes.
  void AddSample() {
    // Insertion order makes ids_[1] the "Home" checklist, which Highlight(1) selects; "Homework"
    // shares its prefix and "HOME" differs only in case, so both must survive its deletion.
    for (const char* name : {"Travel", "Home", "Homework", "HOME"})
      ids_.push_back(Seed().checklists_store().Insert({name}).id);
    // home_items_ keeps Milk, Bread, Fix tap in that order.
    for (const char* item : {"Milk", "Bread", "Fix tap"}) home_items_.push_back(Item("Home", item, 1));
    Item("Homework", "Essay", 2);
    Item("HOME", "Shout", 3);
    Item("Travel", "Passport", 4);
    for (const char* c : {"Home", "Travel", "Homework"}) (void)Seed().categories_store().Insert({c});
  }
  // Reads in batches of 50 until AtEnd; value(column) yields an empty string for a missing column
  // instead of indexing out of range.
  QStringList Column(platform::RecordSource& source, int column) {
    QStringList out;
    auto reader = source.Read();
    while (!reader->AtEnd())
      for (const platform::Row& row : reader->Next(50)) out << row.values.value(column).toString();
    return out;
  }
  ChecklistBrowse* OpenDeletionWindow() {
    RunChecklistbrws(NewContext("checklistbrws"));
    auto* w = Visible<ChecklistBrowse>();
    EXPECT_NE(w, nullptr);
    return w;
  }

  TableChecklistStorage tables_storage_;
  std::unique_ptr<DictionaryInstance> seed_tables_;
  std::unique_ptr<ChecklistData> seed_;
  std::vector<platform::RecordId> ids_, home_items_;
};

TEST_F(WindowsOverTablesTest, TheDeletionWindowDeletesAWholeChecklistFromTheFiles) {
  AddSample();
  ChecklistBrowse* w = OpenDeletionWindow();
  ASSERT_NE(w, nullptr);
  w->browse()->Highlight(1);  // "Home", in stored order
  Screenshot(w, "checklistbrws-files");
  w->delete_button()->click();
  EXPECT_TRUE(log_->shown.empty());
  // Only "Home" is removed; both look-alikes stay.
  EXPECT_EQ(Column(Seed().checklists(), 0), (QStringList{"Travel", "Homework", "HOME"}));
  // Categories never had "HOME", so only "Home" goes.
  EXPECT_EQ(Column(Seed().categories(), 0), (QStringList{"Travel", "Homework"}));
  EXPECT_EQ(Column(Seed().items(), 1), (QStringList{"Essay", "Shout", "Passport"}));
  // The list shows the three remaining checklists.
  EXPECT_EQ(w->list()->model()->rowCount(), 3);
}

TEST_F(WindowsOverTablesTest, AnItemThatCannotBeDeletedShows13AndLeavesEverything) {
  // With Tea and Eggs added, Home has five items.
  AddSample();
  // Five items; deleted in key order (Bread, Eggs, Fix tap, Milk, Tea), the
  // third cannot be deleted.
  Item("Home", "Tea", 1);
  Item("Home", "Eggs", 1);
  ChecklistBrowse* w = OpenDeletionWindow();
  ASSERT_NE(w, nullptr);
  const testing_support::Image before = TakeImage();
  // home_items_[2] is "Fix tap", third in key order after Bread and Eggs, so two items are deleted
  // before the failure; the image compare below shows both were restored.
  RecordHolder holder(TableId::kItems, static_cast<uint32_t>(home_items_[2]));
  ASSERT_TRUE(holder.held());
  w->browse()->Highlight(1);
  w->delete_button()->click();
  ASSERT_EQ(TakeMessages(), std::vector<int>{13});  // a related record: no retry question
  EXPECT_EQ(TakeImage(), before);
  EXPECT_EQ(w->list()->model()->rowCount(), 4);
}

TEST_F(WindowsOverTablesTest, AnotherProcessHoldingATableLockShows24AndNothingIsDeleted) {
  AddSample();
  const testing_support::Image before = TakeImage();
  seed_.reset();  // no table file open here: the child's files must be its own
  seed_tables_.reset();
  // The items table is locked by a separate process, so framing the transaction fails before any
  // row is touched.
  testing_support::TableLockInOtherProcess other(TableId::kItems);
  ASSERT_TRUE(other.held());
  ChecklistBrowse* w = OpenDeletionWindow();
  ASSERT_NE(w, nullptr);
  w->browse()->Highlight(1);
  w->delete_button()->click();
  ASSERT_EQ(log_->shown.size(), 1u);
  EXPECT_EQ(log_->shown[0].number, 24);
  EXPECT_EQ(log_->shown[0].title, "Transaction cancelled");
  EXPECT_EQ(log_->shown[0].text,
            "Error: (File Is Already Locked) attempting to frame the transaction on items.");
  // Released before the image is taken.
  other.Release();
  EXPECT_EQ(TakeImage(), before);
  EXPECT_EQ(w->list()->model()->rowCount(), 4);
}

TEST_F(WindowsOverTablesTest, TheChecklistRecordItselfAsks36AndYesStartsAgain) {
  AddSample();
  ChecklistBrowse* w = OpenDeletionWindow();
  ASSERT_NE(w, nullptr);
  const testing_support::Image before = TakeImage();
  // Held through a unique_ptr so the presenter hook can release it while message 36 is up.
  auto holder = std::make_unique<RecordHolder>(TableId::kCheckLists, static_cast<uint32_t>(ids_[1]));
  ASSERT_TRUE(holder->held());
  bool unchanged_when_asked = false;
  // The hook acts only on 36; the first message, 13, passes through untouched.
  errors_.SetPresenter(std::make_unique<HookedPresenter>(log_, [&](const platform::ShownMessage& m) {
    if (m.number != 36) return;
    unchanged_when_asked = TakeImage() == before;
    holder.reset();  // the other station lets go before Yes
  }));
  // Ok answers 13, Yes answers 36 and restarts the cascade.
  log_->answers = {kButtonOk, kButtonYes};
  w->browse()->Highlight(1);
  w->delete_button()->click();
  // Only two messages: the repeated cascade succeeds and shows none.
  ASSERT_EQ(log_->shown.size(), 2u);
  EXPECT_EQ(log_->shown[0].number, 13);
  EXPECT_EQ(log_->shown[0].text,
            "An error (Record Not Available) was experienced when deleting a record from the "
            "CheckLists file.");
  EXPECT_EQ(log_->shown[1].number, 36);
  EXPECT_TRUE(unchanged_when_asked);
  // Yes ran the whole cascade again, and this time it went through.
  EXPECT_EQ(Column(Seed().checklists(), 0), (QStringList{"Travel", "Homework", "HOME"}));
  EXPECT_EQ(Column(Seed().items(), 1), (QStringList{"Essay", "Shout", "Passport"}));
}

TEST_F(WindowsOverTablesTest, TheItemFormShows8WhenAnotherWindowChangedTheItem) {
  const platform::RecordId id = Item("Home", "Milk", 3);
  (void)Seed().categories_store().Insert({"Home"});  // the combo shows the name
  ThreadContext& context = NewContext("Listitems");
  // The row as read now is passed to the form as `read`, so the form starts from values that the
  // change below makes stale.
  const std::optional<platform::Row> fetched = Seed().items().Fetch(id);
  ASSERT_TRUE(fetched.has_value());
  const platform::Row read = *fetched;
  WithWindow<ItemForm>(
      [&](ItemForm* f) {
        // Another window saves its change first.
        ASSERT_TRUE(Seed().items_store().Change(id, {"Home", "Milk", 3.0, ""}, {"Home", "Bread", 4.0, ""}).ok());
        f->item()->setText("Oat milk");
        f->ok_button()->click();
        // After 8 the form has re-read the stored row, so it shows the other window's Bread and 4.
        ASSERT_EQ(TakeMessages(), std::vector<int>{8});
        EXPECT_EQ(f->item()->text(), "Bread");
        EXPECT_EQ(f->priority()->text(), "4");
        f->item()->setText("Oat milk");
        Screenshot(f, "Updateitems-files");
        // This save uses the re-read values, so the final row keeps priority 4 from the other
        // window with the item typed here.
        f->ok_button()->click();  // over the values now read
      },
      [&] { (void)RunUpdateitems(context, platform::request::kChangeRecord, &read); });
  EXPECT_EQ(Seed().items().Fetch(id)->values, (QVariantList{"Home", "Oat milk", 4.0, ""}));
}

TEST_F(WindowsOverTablesTest, AFullDiskUnderTheItemFormsSaveShows4AndStoresNothing) {
  tessera::FaultEnv& fault = fault_;
  // Installed before Seed() first opens the tables, so their writes go through the fault Env.
  tessera::SetTableOpsEnv(&fault);
  Item("Home", "Milk", 3);
  (void)Seed().categories_store().Insert({"Home"});  // the combo finds the name
  ThreadContext& context = NewContext("Listitems");
  const testing_support::Image before = TakeImage();
  WithWindow<ItemForm>(
      [&](ItemForm* f) {
        f->combo()->setFocus();
        Type(f->combo(), "Home");
        f->item()->setFocus(Qt::TabFocusReason);
        f->item()->setText("Bread");
        f->priority()->setText("2");
        // Fails the next single write with ENOSPC.
        fault.Arm(tessera::FaultKind::kFailWrite, 1, ENOSPC);
        f->ok_button()->click();
        // Disarmed at once so the cancel and the checks below write normally.
        fault.Disarm();
        ASSERT_EQ(log_->shown.size(), 1u);
        EXPECT_EQ(log_->shown[0].number, 4);
        EXPECT_EQ(log_->shown[0].title, "Record Insert Error");
        const QStringList lines = log_->shown[0].text.split(u'\n');
        ASSERT_EQ(lines.size(), 3);
        EXPECT_EQ(lines[0], "An error was experienced during the creation of a record.");
        EXPECT_EQ(lines[1], "File: items");
        // The error text depends on the platform's message for ENOSPC, so only its prefix and that
        // something follows "Error: " are checked.
        EXPECT_TRUE(lines[2].startsWith("Error: ")) << lines[2].toStdString();
        EXPECT_GT(lines[2].size(), 8);
        EXPECT_TRUE(f->isVisible());  // the form stays open
        EXPECT_EQ(TakeImage(), before);
        f->cancel_button()->click();
      },
      [&] { (void)RunUpdateitems(context, platform::request::kInsertRecord, nullptr); });
  log_->shown.clear();
  EXPECT_EQ(Column(Seed().items(), 1), QStringList{"Milk"});
}

TEST_F(WindowsOverTablesTest, TwoBrowsesSideBySideSeeEachOthersSavedChanges) {
  Item("Travel", "Passport", 10);
  Item("Garden", "Mow the lawn", 9);
  ItemsBrowse* a = new ItemsBrowse(NewContext("Listitems"));
  ASSERT_TRUE(a->Open());
  ItemsBrowse* b = new ItemsBrowse(NewContext("Listitems"));
  ASSERT_TRUE(b->Open());
  // Row 1 is the Garden item, priority 9, as the list order below shows.
  a->browse()->Highlight(1);
  WithWindow<ItemForm>(
      [](ItemForm* f) {
        f->priority()->setText("1");
        f->ok_button()->click();
      },
      [&] { a->change_button()->click(); });
  auto priorities = [](ItemsBrowse* w) {
    QStringList out;
    for (int r = 0; r < w->list()->model()->rowCount(); ++r)
      out << w->list()->model()->index(r, 2).data().toString();
    return out;
  };
  // b still shows the old 9 because it has not read the table since a's save.
  EXPECT_EQ(priorities(b), (QStringList{"10", " 9"}));  // until it reads again
  b->browse()->Refresh();
  Screenshot(b, "Listitems-files");
  EXPECT_EQ(priorities(b), (QStringList{"10", " 1"}));
  // b deletes row 0, the Travel item, and Yes answers its confirmation, message 11.
  b->browse()->Highlight(0);
  log_->answers = {kButtonYes};
  b->delete_button()->click();
  a->browse()->Refresh();
  // After reading again, a sees only the changed Garden item.
  EXPECT_EQ(priorities(a), QStringList{" 1"});
  EXPECT_EQ(TakeMessages(), std::vector<int>{11});
}

TEST_F(WindowsOverTablesTest, SpeedAddStoresItsChecklistOnceAndItsItemsWithA40CharacterName) {
  const QString name = QStringLiteral("A checklist name of exactly forty chars!");
  ASSERT_EQ(name.size(), 40);
  (void)Seed().checklists_store().Insert({name.toUpper()});  // the name, in another case
  RunSpeedadd(NewContext("speedadd"));
  auto* w = Visible<SpeedAddWindow>();
  ASSERT_NE(w, nullptr);
  w->combo()->setFocus();
  QTest::keyClicks(w->combo(), name);
  w->item()->setText("Tent");
  w->priority()->setText("1");
  // Return in the combo looks the name up and then saves the first item.
  QTest::keyClick(w->combo(), Qt::Key_Return);
  w->item()->setText("Stove");
  w->priority()->setText("2");
  Screenshot(w, "speedadd-files");
  w->ok_button()->click();
  // Cancel right after an OK asks nothing, so the log stays empty.
  w->cancel_button()->click();
  Settle();
  EXPECT_TRUE(log_->shown.empty());
  EXPECT_EQ(Column(Seed().checklists(), 0), QStringList{name.toUpper()});  // not added again
  EXPECT_EQ(Column(Seed().categories(), 0), QStringList{name});
  // Both items carry the name as typed, all 40 characters, not the upper-case CheckLists entry.
  EXPECT_EQ(Column(Seed().items(), 0), (QStringList{name, name}));
  EXPECT_EQ(Column(Seed().items(), 1), (QStringList{"Tent", "Stove"}));
}

}  // namespace
}  // namespace ravelin
