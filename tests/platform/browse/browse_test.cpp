// The browse components over an in-memory items table: lazy pages, stored
// order until a heading is clicked, sorting by value, locators, the manager's
// actions and keys, and the in-place editor.
#include <gtest/gtest.h>

#include <QApplication>
#include <QHeaderView>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>
#include <QTest>

#include "platform/browse/browse_manager.h"
#include "platform/browse/browse_model.h"
#include "platform/browse/in_place_editor.h"
#include "platform/browse/locator.h"
#include "platform/browse/sort_header.h"
#include "platform/data/memory_table.h"
#include "platform/error_manager.h"
#include "support/recording_presenter.h"

namespace platform {
namespace {

// Four columns of the in-memory table; every row the tests add leaves the fourth, ITE:SubCategory,
// empty, and the browse shows only the first three.
QList<ColumnInfo> ItemColumns() {
  return {{"ITE:ChecklistName", ColumnType::kText},
          {"ITE:Item", ColumnType::kText},
          {"ITE:Priority", ColumnType::kNumber},
          {"ITE:SubCategory", ColumnType::kText}};
}

// Each entry maps a table column to a heading and a picture: @s20 cuts names to 20 characters ("A
// checklist name lon"), and @n2 right-aligns priorities in two places (" 9").
QList<BrowseColumn> ItemBrowseColumns() {
  return {{0, "Ravelin Name", Picture::Parse("@s20"), 80},
          {1, "Item", Picture::Parse("@s60"), 105},
          {2, "Priority", Picture::Parse("@n2"), 10}};
}

class BrowseTest : public ::testing::Test {
 protected:
  // log_ is declared before errors_ and table_ before model_, so each is built before the member
  // given a pointer to it; the presenter records shown messages into log_ and answers them from
  // its queue.
  BrowseTest()
      : errors_(std::make_unique<testing_support::RecordingPresenter>(log_)),
        table_("items", ItemColumns()),
        model_(&table_, ItemBrowseColumns()) {
    list_.resize(400, 300);
  }
  // ids_ keeps the ids in insertion order, so ids_[1] is the second row filled.
  void Fill(std::initializer_list<std::tuple<const char*, const char*, double>> rows) {
    for (const auto& [name, item, priority] : rows)
      ids_.push_back(table_.Insert({name, item, priority, ""}).id);
  }
  QStringList Column(int column) {
    QStringList out;
    // The model loads rows lazily; asking for row 1 << 20 (1,048,576) makes it fetch every page
    // before rowCount is read.
    model_.EnsureRow(1 << 20);
    for (int r = 0; r < model_.rowCount(); ++r)
      out << model_.data(model_.index(r, column)).toString();
    return out;
  }

  std::shared_ptr<testing_support::PresenterLog> log_ =
      std::make_shared<testing_support::PresenterLog>();
  ErrorManager errors_;
  MemoryTable table_;
  BrowseModel model_;
  QTableView list_;
  std::vector<RecordId> ids_;
};

TEST_F(BrowseTest, FirstPageOnlyIsReadUntilMoreIsNeeded) {
  for (int i = 0; i < 10000; ++i) (void)table_.Insert({"List", QString::number(i), i % 100, ""});
  table_.ResetReadCount();
  model_.set_page_size(40);
  model_.Refresh();
  EXPECT_EQ(model_.rowCount(), 40);
  EXPECT_EQ(table_.rows_read(), 40);
  EXPECT_TRUE(model_.canFetchMore({}));
  // Row 100 lies in the third page (rows 80 to 119), so the model grows to 3 × 40 = 120 rows.
  EXPECT_TRUE(model_.EnsureRow(100));
  EXPECT_EQ(model_.rowCount(), 120);
  // Finding row 5000 fetches pages until it is loaded, 126 pages or about 5040 rows, well short of
  // all 10000.
  EXPECT_EQ(model_.FindRecord(table_.rows()[5000].id), 5000);
  EXPECT_LT(table_.rows_read(), 5100);
}

TEST_F(BrowseTest, StoredOrderUntilAHeadingIsClickedThenByValue) {
  Fill({{"Travel", "Passport", 10}, {"Garden", "mow the lawn", 9}, {"Home", "Buy milk", 2},
        {"A checklist name longer than twenty", "Water", 5}});
  BrowseManager browse(&list_, &model_);
  SortHeader header(list_.horizontalHeader(), &model_);
  browse.AttachSortHeader(&header);
  browse.Refresh();
  // Stored order, not by name; names cut to 20 characters; two-digit priorities.
  EXPECT_EQ(Column(0), (QStringList{"Travel", "Garden", "Home", "A checklist name lon"}));
  EXPECT_EQ(Column(2), (QStringList{"10", " 9", " 2", " 5"}));

  list_.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&list_));
  QHeaderView* h = list_.horizontalHeader();
  // Clicks the middle of a heading section, where a real click on the header would land.
  auto click = [&](int section) {
    QTest::mouseClick(h->viewport(), Qt::LeftButton, {},
                      QPoint(h->sectionViewportPosition(section) + h->sectionSize(section) / 2,
                             h->height() / 2));
  };
  click(2);  // Priority ascending: 9 before 10
  EXPECT_EQ(Column(2), (QStringList{" 2", " 5", " 9", "10"}));
  EXPECT_EQ(h->sortIndicatorSection(), 2);
  EXPECT_EQ(h->sortIndicatorOrder(), Qt::AscendingOrder);
  click(2);  // descending
  EXPECT_EQ(Column(2), (QStringList{"10", " 9", " 5", " 2"}));
  EXPECT_EQ(h->sortIndicatorOrder(), Qt::DescendingOrder);
  click(2);  // back to the browse's own order, no mark
  EXPECT_EQ(Column(0), (QStringList{"Travel", "Garden", "Home", "A checklist name lon"}));
  EXPECT_FALSE(h->isSortIndicatorShown());
  // Here "mow the lawn" falls between "Buy milk" and "Passport" because case is ignored.
  click(1);  // Item, without regard to case
  EXPECT_EQ(Column(1), (QStringList{"Buy milk", "mow the lawn", "Passport", "Water"}));

  // A new own order of the browse clears the marks.
  browse.SetOwnOrder({});
  EXPECT_FALSE(h->isSortIndicatorShown());
  EXPECT_TRUE(header.ordering().isEmpty());
}

TEST_F(BrowseTest, LocatorsFindTheFirstRowReachingTheTypedText) {
  Fill({{"Travel", "Passport", 10}, {"Garden", "Mow", 9}, {"Home", "Milk", 2},
        {"Holiday", "Sun cream", 40}, {"garage", "Oil", 12}});
  BrowseManager browse(&list_, &model_);
  browse.SetOwnOrder({{0, false}}, 0);  // by name, located on the name
  // Ordered by name without regard to case, so garage precedes Garden.
  EXPECT_EQ(Column(0), (QStringList{"garage", "Garden", "Holiday", "Home", "Travel"}));
  list_.show();
  list_.setFocus();
  // Typed text accumulates: "hom" reaches Home at row 3; two Backspaces leave "h", first reached
  // by Holiday; adding "z" gives "hz", which only Travel, the last row, reaches.
  QTest::keyClicks(&list_, "hom");
  EXPECT_EQ(browse.highlighted_row(), 3);
  QTest::keyClick(&list_, Qt::Key_Backspace);
  QTest::keyClick(&list_, Qt::Key_Backspace);
  EXPECT_EQ(browse.highlighted_row(), 2);  // "h": Holiday
  QTest::keyClicks(&list_, "z");
  EXPECT_EQ(browse.highlighted_row(), 4);  // past the last: the last row

  // Numbers are located by value, in the order of the list.
  table_.SetOrdering({{2, false}});
  model_.Refresh();
  EXPECT_EQ(IncrementalLocator::Locate(model_, 2, "10", false), 2);  // 2, 9, 10
  EXPECT_EQ(IncrementalLocator::Locate(model_, 2, "11", false), 3);  // 12

  // Without a locator typing does not move the highlight.
  browse.SetOwnOrder({});
  browse.Highlight(1);
  QTest::keyClicks(&list_, "t");
  EXPECT_EQ(browse.highlighted_row(), 1);
}

TEST_F(BrowseTest, ActionsKeysAndControlsFollowTheList) {
  QPushButton insert("&Insert"), change("&Change"), del("&Delete");
  BrowseManager browse(&list_, &model_);
  browse.SetControl(BrowseManager::kInsert, &insert);
  browse.SetControl(BrowseManager::kChange, &change);
  browse.SetControl(BrowseManager::kDelete, &del);
  std::vector<std::pair<uint8_t, RecordId>> calls;
  // The stub completes every request: insert adds a Zoo row and reports it as saved, delete
  // removes the record, and change saves the same record; each call is recorded with its request
  // and record id, kNoRecord when none.
  browse.SetUpdateProcedure([&](uint8_t request, const Row* record) {
    calls.push_back({request, record ? record->id : kNoRecord});
    UpdateResult r;
    r.response = response::kRequestCompleted;
    if (request == request::kInsertRecord) r.saved = table_.Insert({"Zoo", "Feed", 1, ""}).id;
    if (request == request::kDeleteRecord) (void)table_.Delete(record->id);
    if (request == request::kChangeRecord) r.saved = record->id;
    return r;
  });
  browse.Refresh();
  // On an empty list only Insert is enabled, and a change request is refused without calling the
  // procedure.
  EXPECT_TRUE(insert.isEnabled());
  EXPECT_FALSE(change.isEnabled());
  EXPECT_FALSE(del.isEnabled());
  EXPECT_FALSE(browse.Ask(BrowseManager::kChange));

  Fill({{"Travel", "Passport", 10}, {"Garden", "Mow", 9}, {"Home", "Milk", 2}});
  browse.Refresh();
  EXPECT_TRUE(change.isEnabled());
  insert.click();  // the list highlights the saved record
  EXPECT_EQ(browse.highlighted(), table_.rows().back().id);

  list_.show();
  list_.setFocus();
  // After the Zoo insert the rows are Travel, Garden, Home, Zoo; row 1 is Garden, ids_[1], which
  // Ctrl+Return asks to change and Delete asks to delete.
  browse.Highlight(1);
  QTest::keyClick(&list_, Qt::Key_Return, Qt::ControlModifier);
  EXPECT_EQ(calls.back(), (std::pair<uint8_t, RecordId>{request::kChangeRecord, ids_[1]}));
  EXPECT_EQ(browse.highlighted(), ids_[1]);
  QTest::keyClick(&list_, Qt::Key_Delete);
  EXPECT_EQ(calls.back(), (std::pair<uint8_t, RecordId>{request::kDeleteRecord, ids_[1]}));
  EXPECT_FALSE(table_.Fetch(ids_[1]));
  EXPECT_EQ(browse.highlighted(), ids_[2]);  // the row at the same place

  // Hidden controls still act from the keyboard; disabled ones do not.
  change.hide();
  const size_t before = calls.size();
  QTest::keyClick(&list_, Qt::Key_Return, Qt::ControlModifier);
  EXPECT_EQ(calls.size(), before + 1);
  insert.setEnabled(false);
  QTest::keyClick(&list_, Qt::Key_Insert);
  EXPECT_EQ(calls.size(), before + 1);

  // A record deleted elsewhere is not acted on; the list is read again.
  (void)table_.Delete(browse.highlighted());
  EXPECT_FALSE(browse.Ask(BrowseManager::kChange));
  EXPECT_EQ(calls.size(), before + 1);
  EXPECT_EQ(model_.rowCount(), 2);
}

TEST_F(BrowseTest, InPlaceEditorInsertsChangesAndAsksWhenLeftUnsaved) {
  Fill({{"Travel", "", 0}, {"Garden", "", 0}});
  BrowseManager browse(&list_, &model_);
  QPushButton insert("&Insert"), change("&Change"), del("&Delete");
  for (auto [a, b] : {std::pair{BrowseManager::kInsert, &insert},
                      std::pair{BrowseManager::kChange, &change},
                      std::pair{BrowseManager::kDelete, &del}})
    browse.SetControl(a, b);
  // The editor reports through errors_, whose messages the test reads from log_.
  InPlaceEditor editor(&list_, &model_, &table_, &errors_, 0);
  editor.SetDeleteWithoutAsking(true);
  browse.SetInPlaceEditor(&editor);
  browse.Refresh();
  list_.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&list_));
  list_.setFocus();

  // Insert opens the editor; Enter writes the typed name as a new record and the browse highlights
  // it.
  QTest::keyClick(&list_, Qt::Key_Insert);
  ASSERT_TRUE(editor.editing());
  QTest::keyClicks(editor.field(), "Home");
  QTest::keyClick(editor.field(), Qt::Key_Return);
  EXPECT_FALSE(editor.editing());
  EXPECT_EQ(table_.rows().back().values[0].toString(), "Home");
  EXPECT_EQ(browse.highlighted(), table_.rows().back().id);

  // Changed and left without Enter or Esc: "Save Record"; No discards.
  browse.Highlight(0);
  QTest::keyClick(&list_, Qt::Key_Return, Qt::ControlModifier);
  ASSERT_TRUE(editor.editing());
  QTest::keyClicks(editor.field(), "Trips");
  // The queued No answers the question that leaving the row with Down raises, so nothing is
  // written and row 0 stays Travel.
  log_->answers = {kButtonNo};
  QTest::keyClick(editor.field(), Qt::Key_Down);
  ASSERT_FALSE(log_->shown.empty());
  EXPECT_EQ(log_->shown.back().title, "Save Record");
  EXPECT_EQ(log_->shown.back().default_button, kButtonYes);
  EXPECT_EQ(table_.rows()[0].values[0].toString(), "Travel");

  // Another station changed it meanwhile: message 7, nothing written.
  QTest::keyClick(&list_, Qt::Key_Return, Qt::ControlModifier);
  // ChangeBehind alters the record under the open editor, so saving Trips meets a changed record
  // and shows message 7 instead of writing.
  table_.ChangeBehind(ids_[0], {"Voyage", "", 0, ""});
  editor.field()->setText("Trips");
  QTest::keyClick(editor.field(), Qt::Key_Return);
  EXPECT_EQ(log_->shown.back().number, 7);
  EXPECT_EQ(table_.rows()[0].values[0].toString(), "Voyage");

  // Delete without asking.
  const size_t shown = log_->shown.size();
  browse.Highlight(0);
  QTest::keyClick(&list_, Qt::Key_Delete);
  EXPECT_FALSE(table_.Fetch(ids_[0]));
  EXPECT_EQ(log_->shown.size(), shown);
}

}  // namespace
}  // namespace platform
