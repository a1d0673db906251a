// The speed-add window (`speedadd`) over the in-memory tables: the design, a
// new checklist entered item after item, the name carried over, the
// CheckLists lookup without regard to case, the cancel rule after an OK, bad
// input, and its place kept.
#include "app/maintenance/speed_add.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>

#include "app/support/window_fixture.h"
#include "platform/form/file_drop_combo.h"

namespace ravelin {
namespace {

using platform::kButtonYes;

class SpeedAddTest : public testing_support::WindowFixture {
 protected:
  SpeedAddWindow* Open(ThreadContext* context = nullptr) {
    if (!context) context = &NewContext("speedadd");
    context->codes().request = platform::request::kChangeRecord;  // ignored: it always inserts
    RunSpeedadd(*context);
    auto* w = Visible<SpeedAddWindow>();
    EXPECT_NE(w, nullptr);
    if (w) {
      EXPECT_TRUE(QTest::qWaitForWindowExposed(w));
    }
    return w;
  }
  static void Item(SpeedAddWindow* w, const QString& item, const char* priority) {
    w->item()->setFocus();
    Type(w->item(), item);
    w->priority()->setText(priority);
    w->ok_button()->click();
  }
  static QStringList Texts(platform::MemoryTable& table, int column) {
    QStringList out;
    for (const platform::Row& r : table.rows()) out << r.values[column].toString();
    return out;
  }
};

TEST_F(SpeedAddTest, Design) {
  SpeedAddWindow* w = Open();
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w->sub_window()->windowTitle(), "Record Will Be Added");
  EXPECT_EQ(w->sheet()->tabText(0), "Checklist Item");
  EXPECT_EQ(w->name_label()->text(), "Ravelin Name:");
  EXPECT_EQ(w->combo()->toolTip(), "Category or name of checklist");
  EXPECT_EQ(w->item_prompt()->text(), "Item:");
  EXPECT_EQ(w->priority_prompt()->text(), "Priority:");
  ASSERT_NE(w->instruction(), nullptr);
  EXPECT_EQ(w->instruction()->text(),
            "Press Ok to Save record, Cancel after all items have been entered.");
  EXPECT_EQ(w->ok_button()->text(), "&OK");
  EXPECT_TRUE(w->ok_button()->isDefault());
  EXPECT_EQ(w->ok_button()->toolTip(), "Accept data and close the window");
  EXPECT_EQ(w->cancel_button()->toolTip(), "Cancel operation");
  EXPECT_EQ(w->help_button()->toolTip(), "See Help Window");
  EXPECT_EQ(w->design_pixels(), w->units().ToPixels(315, 92));
  EXPECT_EQ(w->size(), w->design_pixels());
  EXPECT_EQ(w->priority()->geometry(),
            QRect(w->units().ToPixelsX(67), w->units().ToPixelsY(50), w->units().ToPixelsX(25),
                  w->units().ToPixelsY(10)));
  EXPECT_EQ(errors_.procedures(), QList<QString>{"speedadd"});
  w->help_button()->click();
  EXPECT_EQ(help_.viewer()->current_page(), "BrowseCars.htm");
  Screenshot(w, "speedadd");
}

TEST_F(SpeedAddTest, ANewNameAndThreeItemsMakeOneCategoryOneChecklistAndThreeItems) {
  SpeedAddWindow* w = Open();
  ASSERT_NE(w, nullptr);
  w->combo()->setFocus();
  QTest::keyClicks(w->combo(), "Camping");
  w->item()->setText("Tent");
  w->priority()->setText("1");
  QTest::keyClick(w->combo(), Qt::Key_Return);  // Enter in the combo: looked up, then OK
  EXPECT_EQ(Texts(storage_.categories(), 0), QStringList{"Camping"});  // when the combo was left
  EXPECT_EQ(Texts(storage_.checklists(), 0), QStringList{"Camping"});  // at the first OK
  // The next item needs only Item and Priority: the name is carried over.
  EXPECT_TRUE(w->isVisible());
  EXPECT_EQ(w->combo()->currentText(), "Camping");
  EXPECT_EQ(w->item()->text(), "");
  EXPECT_EQ(QApplication::focusWidget(), w->combo());
  Item(w, "Sleeping bag", "2");
  Item(w, "Torch", "3");
  EXPECT_EQ(Texts(storage_.categories(), 0), QStringList{"Camping"});
  EXPECT_EQ(Texts(storage_.checklists(), 0), QStringList{"Camping"});
  EXPECT_EQ(Texts(storage_.items(), items_view::kChecklistName),
            (QStringList{"Camping", "Camping", "Camping"}));
  EXPECT_EQ(Texts(storage_.items(), items_view::kItem),
            (QStringList{"Tent", "Sleeping bag", "Torch"}));
  EXPECT_TRUE(log_->shown.empty());
  // Cancel right after an OK asks nothing; the items stay.
  w->cancel_button()->click();
  EXPECT_TRUE(log_->shown.empty());
  EXPECT_FALSE(w->isVisible());
  EXPECT_EQ(storage_.items().rows().size(), 3u);
  EXPECT_EQ(contexts_.back()->codes().response, platform::response::kRequestCancelled);
}

TEST_F(SpeedAddTest, ANameOf40CharactersIsCarriedWhole) {
  const QString name = QStringLiteral("A checklist name of exactly forty chars!");
  ASSERT_EQ(name.size(), 40);
  SpeedAddWindow* w = Open();
  ASSERT_NE(w, nullptr);
  w->combo()->setFocus();
  QTest::keyClicks(w->combo(), name);
  Item(w, "First", "1");
  Item(w, "Second", "2");
  EXPECT_EQ(w->remembered_name(), name);
  EXPECT_EQ(Texts(storage_.items(), items_view::kChecklistName), (QStringList{name, name}));
  EXPECT_EQ(Texts(storage_.checklists(), 0), QStringList{name});
}

TEST_F(SpeedAddTest, ANameInCheckListsInAnotherCaseIsNotAddedAgain) {
  (void)storage_.checklists().Insert({"GARDEN"});
  (void)storage_.categories().Insert({"Garden"});
  SpeedAddWindow* w = Open();
  ASSERT_NE(w, nullptr);
  w->combo()->setFocus();
  QTest::keyClicks(w->combo(), "gard");
  Item(w, "Weed", "5");
  EXPECT_EQ(Texts(storage_.checklists(), 0), QStringList{"GARDEN"});
  EXPECT_EQ(Texts(storage_.categories(), 0), QStringList{"Garden"});
  EXPECT_EQ(Texts(storage_.items(), items_view::kChecklistName), QStringList{"Garden"});
  // Typing after an OK makes Cancel ask.
  Type(w->item(), "Hoe");
  w->cancel_button()->click();
  EXPECT_EQ(TakeMessages(), std::vector<int>{10});
  EXPECT_FALSE(w->isVisible());  // the default answer, Yes
}

TEST_F(SpeedAddTest, BadInputAndFailuresLeaveTheTablesAsTheyWere) {
  SpeedAddWindow* w = Open();
  ASSERT_NE(w, nullptr);
  // No name: the "Alert", nothing anywhere.
  Item(w, "Orphan", "1");
  EXPECT_EQ(log_->shown.back().title, "Alert");
  EXPECT_TRUE(storage_.checklists().rows().empty());
  EXPECT_TRUE(storage_.items().rows().empty());
  // A name that cannot be stored never reaches Categories or CheckLists.
  w->combo()->setFocus();
  Type(w->combo(), QString::fromUtf8("Ski ⛷"));
  w->item()->setFocus(Qt::TabFocusReason);
  EXPECT_EQ(log_->shown.back().title, "Invalid Text");
  EXPECT_TRUE(storage_.categories().rows().empty());
  // An item that cannot be stored: refused before CheckLists is touched.
  w->combo()->setFocus();
  QTest::keyClicks(w->combo(), "Ski");
  w->item()->setFocus(Qt::TabFocusReason);
  w->item()->clear();
  Item(w, QString::fromUtf8("Goggles 🥽"), "2");
  EXPECT_TRUE(log_->shown.back().text.contains("of Item cannot be stored"));
  EXPECT_TRUE(storage_.checklists().rows().empty());
  EXPECT_TRUE(storage_.items().rows().empty());
  // A failing items store: message 4, the window stays with the item on it,
  // and CheckLists is left as it was too.
  w->item()->setText("Goggles");
  storage_.items().FailNext(platform::StoreOutcome::kFailed, 90, "File System Error");
  w->ok_button()->click();
  EXPECT_EQ(log_->shown.back().number, 4);
  EXPECT_TRUE(storage_.items().rows().empty());
  EXPECT_TRUE(storage_.checklists().rows().empty());
  EXPECT_EQ(w->item()->text(), "Goggles");
  w->ok_button()->click();
  EXPECT_EQ(Texts(storage_.items(), items_view::kItem), QStringList{"Goggles"});
  EXPECT_EQ(Texts(storage_.checklists(), 0), QStringList{"Ski"});
  EXPECT_EQ(Texts(storage_.categories(), 0), QStringList{"Ski"});
}

TEST_F(SpeedAddTest, ReopensAtThePlaceAndSizeItWasClosedAt) {
  ThreadContext& context = NewContext("speedadd");
  SpeedAddWindow* w = Open(&context);
  ASSERT_NE(w, nullptr);
  w->sub_window()->move(40, 50);
  w->sub_window()->resize(w->sub_window()->size() + QSize(80, 30));
  const QRect place = w->sub_window()->geometry();
  w->cancel_button()->click();
  Settle();
  EXPECT_TRUE(config_.Read("ravelin").contains("[speedadd]"));
  EXPECT_EQ(context.data()->open_count(), 0);
  w = Open(&context);
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w->sub_window()->geometry(), place);
  EXPECT_GT(w->item()->width(), w->units().ToPixelsX(244));
}

}  // namespace
}  // namespace ravelin
