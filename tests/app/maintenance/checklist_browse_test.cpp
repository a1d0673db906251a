// The checklist deletion window (`checklistbrws`) over the in-memory tables:
// the design with its hidden buttons, a whole checklist deleted without a
// question, every failure of the cascade, in-place insert (the Insert key)
// and rename with its cascade, bad names, and its place kept.
#include "app/maintenance/checklist_browse.h"

#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTableView>

#include "app/support/window_fixture.h"
#include "platform/browse/browse_manager.h"
#include "platform/browse/in_place_editor.h"

namespace ravelin {
namespace {

using platform::kButtonNo;
using platform::kButtonOk;
using platform::kButtonYes;
using platform::StoreOutcome;

// Fixture for the checklist deletion window; its helpers open the window, seed look-alike names
// and read tables straight from storage, so a test can tell what a delete or rename really
// changed.
class ChecklistBrowseTest : public testing_support::WindowFixture {
 protected:
  // Uses a new "checklistbrws" context when none is passed; the reopen test passes the same one
  // twice so the second open finds the place the first one saved.
  ChecklistBrowse* Open(ThreadContext* context = nullptr) {
    if (!context) context = &NewContext("checklistbrws");
    RunChecklistbrws(*context);
    auto* w = Visible<ChecklistBrowse>();
    // EXPECT rather than ASSERT, since gtest's ASSERT macros only work in functions returning
    // void; callers assert on the returned pointer themselves.
    EXPECT_NE(w, nullptr);
    if (w) {
      EXPECT_TRUE(QTest::qWaitForWindowExposed(w));
    }
    return w;
  }
  // "Home" with three items and a Categories entry, among look-alikes.
  void AddSample() {
    // "Home" gets three items and each look-alike gets one, and Categories holds no "HOME", so a
    // cascade that matched by prefix or ignored case would touch rows the tests expect to survive.
    for (const char* name : {"Travel", "Home", "Homework", "HOME"})
      (void)storage_.checklists().Insert({name});
    // Item rows hold the checklist name first, which is what the delete and rename cascades match
    // on, and the item text second.
    for (const char* item : {"Milk", "Bread", "Fix tap"})
      (void)storage_.items().Insert({"Home", item, 1.0, ""});
    (void)storage_.items().Insert({"Homework", "Essay", 2.0, ""});
    (void)storage_.items().Insert({"HOME", "Shout", 3.0, ""});
    (void)storage_.items().Insert({"Travel", "Passport", 4.0, ""});
    for (const char* c : {"Home", "Travel", "Homework"}) (void)storage_.categories().Insert({c});
  }
  // Reads the list's model in display order, so it shows what the window lists rather than what
  // storage holds.
  static QStringList Names(ChecklistBrowse* w) {
    QStringList out;
    for (int r = 0; r < w->list()->model()->rowCount(); ++r)
      out << w->list()->model()->index(r, 0).data().toString();
    return out;
  }
  static QStringList Texts(platform::MemoryTable& table, int column) {
    QStringList out;
    for (const platform::Row& r : table.rows()) out << r.values[column].toString();
    return out;
  }
  // The defaulted operator== compares all three lists, so equality proves a failed action left
  // every table exactly as it was.
  struct Image {
    QStringList checklists, categories, items;
    bool operator==(const Image&) const = default;
  };
  // Flattened to "name/item" strings, so an item moved to or lost from any checklist shows up as a
  // changed entry.
  Image Take() {
    QStringList items;
    for (const platform::Row& r : storage_.items().rows())
      items << r.values[0].toString() + u'/' + r.values[1].toString();
    return {Texts(storage_.checklists(), 0), Texts(storage_.categories(), 0), items};
  }
};

TEST_F(ChecklistBrowseTest, DesignWithHiddenButtonsAndAnEmptyList) {
  ChecklistBrowse* w = Open();
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w->sub_window()->windowTitle(), "CheckList Deletion Window");
  EXPECT_EQ(w->sheet()->tabText(0), "By Name");
  EXPECT_EQ(w->list()->model()->headerData(0, Qt::Horizontal).toString(), "Checklist Name");
  // Design units go through units(), so the expected pixel width holds at any screen resolution.
  EXPECT_EQ(w->list()->columnWidth(0), w->units().ToPixelsX(122));
  EXPECT_EQ(w->list()->statusTip(), "List CheckLists");
  EXPECT_EQ(w->prompt()->text(),
            "First select checklist to be deleted by HighLighting it.   Then click on Delete "
            "button.   This will delete all items in that checklist.");
  // One row per button: text, tool tip, hidden or not, icon or not; View, Insert and Change are
  // hidden, and Delete alone has no icon.
  struct Button {
    QPushButton* button;
    const char* text;
    const char* tip;
    bool hidden;
    bool icon;
  };
  for (const Button& b : {Button{w->view_button(), "&View", "View Record", true, true},
                          Button{w->insert_button(), "&Insert", "Insert a Record", true, true},
                          Button{w->change_button(), "&Change", "Change the Record", true, true},
                          Button{w->delete_button(), "&Delete", "Delete the Record", false, false},
                          Button{w->close_button(), "&Close", "Close Window", false, true},
                          Button{w->help_button(), "&Help", "See Help Window", false, true}}) {
    EXPECT_EQ(b.button->text(), b.text);
    EXPECT_EQ(b.button->toolTip(), b.tip);
    EXPECT_EQ(b.button->isHidden(), b.hidden) << b.text;
    EXPECT_EQ(!b.button->icon().isNull(), b.icon) << b.text;
  }
  EXPECT_TRUE(w->delete_button()->font().bold());
  EXPECT_EQ(w->delete_button()->statusTip(), "Delete the Record");
  // Change stays the default button though hidden; the rename test relies on a plain Enter in the
  // list acting on it.
  EXPECT_TRUE(w->change_button()->isDefault());
  // The design size is 224 by 225 units and the window opens at exactly that size; Delete sits at
  // 165,161 units and measures 49 by 14.
  EXPECT_EQ(w->design_pixels(), w->units().ToPixels(224, 225));
  EXPECT_EQ(w->size(), w->design_pixels());
  EXPECT_EQ(w->delete_button()->geometry(),
            QRect(w->units().ToPixelsX(165), w->units().ToPixelsY(161), w->units().ToPixelsX(49),
                  w->units().ToPixelsY(14)));
  EXPECT_EQ(errors_.procedures(), QList<QString>{"checklistbrws"});
  // Empty: Delete is disabled; the Insert key still inserts.
  EXPECT_FALSE(w->delete_button()->isEnabled());
  EXPECT_TRUE(w->insert_button()->isEnabled());
  w->help_button()->click();
  EXPECT_EQ(help_.viewer()->current_page(), "delete_entire_checklist.htm");
}

TEST_F(ChecklistBrowseTest, DeletingAChecklistLeavesNoRecordOfItsNameAndNothingElseChanged) {
  AddSample();
  ChecklistBrowse* w = Open();
  ASSERT_NE(w, nullptr);
  // Stored order, so row 1 is "Home" rather than the alphabetically first name.
  EXPECT_EQ(Names(w), (QStringList{"Travel", "Home", "Homework", "HOME"}));  // stored order
  w->browse()->Highlight(1);
  Screenshot(w, "checklistbrws");
  w->delete_button()->click();
  EXPECT_TRUE(log_->shown.empty());  // no question
  const Image after = Take();
  // Only the exact name "Home" went: its CheckLists row, its Categories entry and its three items,
  // while "Homework" and "HOME" keep theirs.
  EXPECT_EQ(after.checklists, (QStringList{"Travel", "Homework", "HOME"}));
  EXPECT_EQ(after.categories, (QStringList{"Travel", "Homework"}));
  EXPECT_EQ(after.items, (QStringList{"Homework/Essay", "HOME/Shout", "Travel/Passport"}));
  EXPECT_EQ(Names(w), (QStringList{"Travel", "Homework", "HOME"}));
  // The highlight stays on row 1, which now shows "Homework".
  EXPECT_EQ(w->browse()->highlighted_row(), 1);
  // The Delete key does the same.
  QTest::keyClick(w->list(), Qt::Key_Delete);
  // Row 1 was "Homework" at that point, so the key removed that checklist and its Categories
  // entry.
  EXPECT_EQ(Texts(storage_.checklists(), 0), (QStringList{"Travel", "HOME"}));
  // "HOME" never had a Categories entry, so only "Travel" is left there.
  EXPECT_EQ(Texts(storage_.categories(), 0), QStringList{"Travel"});
  EXPECT_TRUE(log_->shown.empty());
}

TEST_F(ChecklistBrowseTest, AFailedDeleteChangesNothingAndSaysWhy) {
  AddSample();
  ChecklistBrowse* w = Open();
  ASSERT_NE(w, nullptr);
  // Each of the failures below is checked against this one snapshot.
  const Image before = Take();
  w->browse()->Highlight(1);

  // The transaction cannot begin: 24, nothing deleted, no retry.
  storage_.FailNextBegin(5, "Access Denied", "CheckLists");
  w->delete_button()->click();
  ASSERT_EQ(log_->shown.size(), 1u);
  EXPECT_EQ(log_->shown[0].title, "Transaction cancelled");
  // The table name given to FailNextBegin reappears in the message text.
  EXPECT_EQ(log_->shown[0].text,
            "Error: (Access Denied) attempting to frame the transaction on CheckLists.");
  EXPECT_TRUE(Take() == before);
  log_->shown.clear();

  // The second of Home's items cannot be deleted: 13 naming items, no retry.
  storage_.items().FailNext(StoreOutcome::kFailed, 90, "File System Error", 1);
  w->delete_button()->click();
  ASSERT_EQ(log_->shown.size(), 1u);
  EXPECT_EQ(log_->shown[0].title, "Record was not deleted");
  EXPECT_EQ(log_->shown[0].text,
            "An error (File System Error) was experienced when deleting a record from the "
            "items file.");
  // Though the failure came partway through Home's items, Take() still equals the snapshot, so
  // items deleted before the failing one were restored with the rest of the cascade.
  EXPECT_TRUE(Take() == before);
  log_->shown.clear();

  // The CheckLists record itself: 13, then 36; No gives up with nothing deleted.
  storage_.checklists().FailNext(StoreOutcome::kFailed, 33, "Record Not Available");
  // Answers are used in order: Ok dismisses the failure message and No answers the question that
  // follows it.
  log_->answers = {kButtonOk, kButtonNo};
  w->delete_button()->click();
  EXPECT_EQ(TakeMessages(), (std::vector<int>{13, 36}));
  EXPECT_TRUE(Take() == before);
  // ... and Yes repeats the whole delete, which now goes through.
  storage_.checklists().FailNext(StoreOutcome::kFailed, 33, "Record Not Available");
  // The failure is armed again, so only the repeat that Yes asks for can succeed; the rows below
  // show that it did.
  log_->answers = {kButtonOk, kButtonYes};
  w->delete_button()->click();
  EXPECT_EQ(TakeMessages(), (std::vector<int>{13, 36}));
  EXPECT_EQ(Texts(storage_.checklists(), 0), (QStringList{"Travel", "Homework", "HOME"}));
  // Each other checklist keeps its one item and none of Home's is left, so the failed first
  // attempt left nothing behind.
  EXPECT_EQ(Texts(storage_.items(), 1), (QStringList{"Essay", "Shout", "Passport"}));
}

TEST_F(ChecklistBrowseTest, TheInsertKeyStartsAnInPlaceInsert) {
  AddSample();
  ChecklistBrowse* w = Open();
  ASSERT_NE(w, nullptr);
  w->browse()->Highlight(0);
  // The Insert key opens the in-place editor even though the Insert button is hidden.
  QTest::keyClick(w->list(), Qt::Key_Insert);
  ASSERT_TRUE(w->editor()->editing());
  QLineEdit* field = w->editor()->field();
  EXPECT_EQ(field->maxLength(), 40);
  QTest::keyClicks(field, "Picnic");
  QTest::keyClick(field, Qt::Key_Return);
  EXPECT_FALSE(w->editor()->editing());
  // The new name is appended to the stored table and the highlight moves onto it.
  EXPECT_EQ(Texts(storage_.checklists(), 0).last(), "Picnic");
  EXPECT_EQ(w->list()->model()->index(w->browse()->highlighted_row(), 0).data().toString(),
            "Picnic");
  EXPECT_TRUE(log_->shown.empty());

  // A blank name or one the table cannot hold: a message, nothing stored,
  // the edit stays open.
  QTest::keyClick(w->list(), Qt::Key_Insert);
  QTest::keyClick(w->editor()->field(), Qt::Key_Return);
  EXPECT_EQ(log_->shown.back().title, "Alert");
  EXPECT_TRUE(w->editor()->editing());
  Type(w->editor()->field(), QString::fromUtf8("Москва"));
  QTest::keyClick(w->editor()->field(), Qt::Key_Return);
  EXPECT_EQ(log_->shown.back().title, "Invalid Text");
  EXPECT_TRUE(w->editor()->editing());
  QTest::keyClick(w->editor()->field(), Qt::Key_Escape);
  EXPECT_FALSE(w->editor()->editing());
  // Four seeded names plus "Picnic" make five, so neither refused name reached the table.
  EXPECT_EQ(storage_.checklists().rows().size(), 5u);
  EXPECT_TRUE(w->isVisible());  // Esc ended the edit, not the window
}

TEST_F(ChecklistBrowseTest, ARenamedChecklistCascadesToItsItems) {
  AddSample();
  ChecklistBrowse* w = Open();
  ASSERT_NE(w, nullptr);
  w->browse()->Highlight(1);
  // Ctrl+Enter starts an in-place change of the highlighted row, filled with its current name.
  QTest::keyClick(w->list(), Qt::Key_Return, Qt::ControlModifier);
  ASSERT_TRUE(w->editor()->editing());
  EXPECT_EQ(w->editor()->field()->text(), "Home");
  w->editor()->field()->setText("House");
  QTest::keyClick(w->editor()->field(), Qt::Key_Return);
  EXPECT_EQ(Texts(storage_.checklists(), 0), (QStringList{"Travel", "House", "Homework", "HOME"}));
  // Home's three items now say "House" and keep their places at the front; the look-alikes' items
  // are untouched.
  EXPECT_EQ(Texts(storage_.items(), 0),
            (QStringList{"House", "House", "House", "Homework", "HOME", "Travel"}));
  // A rename leaves Categories alone: "Home" is still there, whereas a delete removes the entry.
  EXPECT_EQ(Texts(storage_.categories(), 0), (QStringList{"Home", "Travel", "Homework"}));
  EXPECT_EQ(Names(w)[1], "House");

  // Shift+Enter views the name in place: nothing can be written.
  QTest::keyClick(w->list(), Qt::Key_Return, Qt::ShiftModifier);
  ASSERT_TRUE(w->editor()->editing());
  EXPECT_TRUE(w->editor()->field()->isReadOnly());
  QTest::keyClick(w->editor()->field(), Qt::Key_Return);
  EXPECT_FALSE(w->editor()->editing());
  EXPECT_EQ(Names(w)[1], "House");

  // A rename whose transaction cannot begin: 24, nothing renamed.
  const Image before = Take();
  storage_.FailNextBegin(5, "Access Denied", "items");
  QTest::keyClick(w->list(), Qt::Key_Return);  // Enter acts on the default button, Change
  ASSERT_TRUE(w->editor()->editing());
  w->editor()->field()->setText("Cottage");
  QTest::keyClick(w->editor()->field(), Qt::Key_Return);
  EXPECT_EQ(TakeMessages(), std::vector<int>{24});
  // The snapshot was taken after the rename to "House", so this shows no part of the "Cottage"
  // rename landed in either table.
  EXPECT_TRUE(Take() == before);
  // Changed by another station meanwhile: 7, not written.
  QTest::keyClick(w->list(), Qt::Key_Return, Qt::ControlModifier);
  // The editor was opened first, so it still holds "House" when ChangeBehind writes "Villa" into
  // the stored row, as another station would.
  storage_.checklists().ChangeBehind(storage_.checklists().rows()[1].id, {"Villa"});
  w->editor()->field()->setText("Cottage");
  QTest::keyClick(w->editor()->field(), Qt::Key_Return);
  EXPECT_EQ(TakeMessages(), std::vector<int>{7});
  // The other station's "Villa" stays and the items still say "House", so the cascade did not run
  // either.
  EXPECT_EQ(Texts(storage_.checklists(), 0)[1], "Villa");
  EXPECT_EQ(Texts(storage_.items(), 0)[0], "House");
}

TEST_F(ChecklistBrowseTest, ReopensAtThePlaceAndSizeItWasClosedAt) {
  ThreadContext& context = NewContext("checklistbrws");
  ChecklistBrowse* w = Open(&context);
  ASSERT_NE(w, nullptr);
  // Moved and enlarged so the saved place differs from the one the window opens at by default.
  w->sub_window()->move(60, 10);
  w->sub_window()->resize(w->sub_window()->size() + QSize(30, 70));
  const QRect place = w->sub_window()->geometry();
  w->close_button()->click();
  Settle();
  // The place is kept in the "ravelin" settings under a section named after the procedure.
  EXPECT_TRUE(config_.Read("ravelin").contains("[checklistbrws]"));
  EXPECT_EQ(context.data()->open_count(), 0);
  EXPECT_EQ(context.codes().response, platform::response::kRequestCompleted);
  w = Open(&context);
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w->sub_window()->geometry(), place);
  // The list took the extra 70 pixels of height, so it is now taller than its 124-unit design
  // height.
  EXPECT_GT(w->list()->height(), w->units().ToPixelsY(124));
}

}  // namespace
}  // namespace ravelin
