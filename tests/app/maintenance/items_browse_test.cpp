// The items browse over the in-memory tables, with the real item form on its
// context: the design, empty list, stored order and heading sorts, names cut
// to 20 characters, Insert/Change/Delete through the form, Find through the
// query window and the expression evaluator, quick queries from the menu
// beside Find, two browses on two contexts, and its place kept.
#include "app/maintenance/items_browse.h"

#include <QGuiApplication>
#include <QHeaderView>
#include <QScreen>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTableView>
#include <QToolButton>

#include "app/maintenance/item_form.h"
#include "app/support/window_fixture.h"
#include "platform/browse/browse_model.h"
#include "platform/browse/query.h"
#include "platform/browse/query_window.h"
#include "platform/browse/quick_query_menu.h"
#include "platform/form/file_drop_combo.h"

namespace ravelin {
namespace {

using platform::MessageButton;

// Fixture that opens the items browse on a context and seeds items; Insert and Change in these
// tests run the real item form.
class ItemsBrowseTest : public testing_support::WindowFixture {
 protected:
  // Builds the browse directly; Open() must succeed, and the window is returned once it is
  // exposed.
  ItemsBrowse* Open(ThreadContext* context = nullptr) {
    if (!context) context = &NewContext("Listitems");
    auto* w = new ItemsBrowse(*context);
    EXPECT_TRUE(w->Open());
    EXPECT_TRUE(QTest::qWaitForWindowExposed(w));
    return w;
  }
  // Rows hold the checklist name, the item text, the priority and an empty fourth value.
  void AddItem(const char* name, const char* item, double priority) {
    (void)storage_.items().Insert({name, item, priority, ""});
  }
  // Stored order is Travel, Garden, the long name, Home; priorities 10, 9, 5 and 99 show numeric
  // sorting, where text order would put 10 before 9, and the long name checks the 20-character
  // cut.
  void AddSample() {
    AddItem("Travel", "Passport", 10);
    AddItem("Garden", "Mow the lawn", 9);
    AddItem("A very long checklist name indeed", "Buy milk", 5);
    AddItem("Home", "Paint fence", 99);
  }
  // Reads display text in view order, so priorities come back padded, as " 9".
  static QStringList Column(ItemsBrowse* w, int column) {
    QStringList out;
    auto* model = w->list()->model();
    for (int r = 0; r < model->rowCount(); ++r) out << model->index(r, column).data().toString();
    return out;
  }
  // The window with a popped-up menu: a picture of the screen around both
  // (a menu is a window of its own, so grabbing the browse would miss it).
  static void ScreenshotWithMenu(ItemsBrowse* w, QMenu* menu, const QString& name) {
    // Does nothing unless RAVELIN_SCREENSHOTS names a folder; otherwise it waits 200 ms and grabs
    // the screen area covering window and menu, with a 4-pixel margin.
    const QString folder = qEnvironmentVariable("RAVELIN_SCREENSHOTS");
    if (folder.isEmpty()) return;
    QTest::qWait(200);
    QWidget* outer = w->outer();
    // The outer widget's origin is mapped to global coordinates to match the menu's geometry,
    // which as a top-level window is already in screen coordinates.
    const QRect area = QRect(outer->mapToGlobal(QPoint(0, 0)), outer->size())
                           .united(menu->geometry())
                           .adjusted(-4, -4, 4, 4);
    QGuiApplication::primaryScreen()
        ->grabWindow(0, area.x(), area.y(), area.width(), area.height())
        .save(folder + u'/' + name + QStringLiteral(".png"));
  }
  // Reads the given column of whichever row is highlighted.
  static QString Highlighted(ItemsBrowse* w, int column) {
    return w->list()->model()->index(w->browse()->highlighted_row(), column).data().toString();
  }
};

TEST_F(ItemsBrowseTest, DesignTextsAndAnEmptyList) {
  ItemsBrowse* w = Open();
  EXPECT_EQ(w->sub_window()->windowTitle(), "Items For Your Checklists");
  EXPECT_EQ(w->sheet()->tabText(0), "Click Column Heading To Sort");
  EXPECT_EQ(w->insert_button()->text(), "&Insert New Item");
  EXPECT_EQ(w->insert_button()->toolTip(), "Insert a Record");
  EXPECT_EQ(w->insert_button()->statusTip(), "Insert a Record");
  EXPECT_EQ(w->change_button()->text(), "&Change Highlighted Item");
  EXPECT_EQ(w->change_button()->toolTip(), "Change the Record");
  EXPECT_EQ(w->delete_button()->text(), "&Delete Highlighted Item");
  EXPECT_EQ(w->delete_button()->toolTip(), "Delete the Record");
  EXPECT_EQ(w->find_button()->text(), "&Find");
  EXPECT_FALSE(w->find_button()->icon().isNull());
  EXPECT_EQ(w->close_button()->text(), "&Close");
  EXPECT_EQ(w->close_button()->toolTip(), "Close Window");
  EXPECT_EQ(w->help_button()->text(), "&Help");
  EXPECT_EQ(w->help_button()->toolTip(), "See Help Window");
  EXPECT_EQ(w->list()->statusTip(), "List items");
  // Every button but Find is checked for an icon here; Find's icon is checked above.
  for (QAbstractButton* b : std::initializer_list<QAbstractButton*>{
           w->insert_button(), w->change_button(), w->delete_button(), w->close_button(),
           w->help_button()})
    EXPECT_FALSE(b->icon().isNull()) << b->text().toStdString();
  QStringList headings;
  for (int i = 0; i < 3; ++i) headings << w->list()->model()->headerData(i, Qt::Horizontal).toString();
  EXPECT_EQ(headings, (QStringList{"Ravelin Name", "Item", "Priority"}));
  EXPECT_EQ(w->list()->columnWidth(0), w->units().ToPixelsX(80));
  EXPECT_EQ(w->list()->columnWidth(1), w->units().ToPixelsX(105));
  EXPECT_EQ(w->size(), w->design_pixels());
  // Design size is 248 by 224 units; the list sits at 8,30 units and measures 224 by 124.
  EXPECT_EQ(w->design_pixels(), w->units().ToPixels(248, 224));
  EXPECT_EQ(w->list()->geometry(), QRect(w->units().ToPixelsX(8), w->units().ToPixelsY(30),
                                         w->units().ToPixelsX(224), w->units().ToPixelsY(124)));
  // The browse shares its help page with the item form.
  EXPECT_EQ(w->design().help_topic, "updatecars.htm");
  EXPECT_EQ(errors_.procedures(), QList<QString>{"Listitems"});
  // The browse keeps its tables open on its context while it is shown.
  EXPECT_EQ(contexts_.back()->data()->open_count(), 1);
  // No items: Change and Delete disabled (keys too), Insert works.
  EXPECT_TRUE(w->insert_button()->isEnabled());
  EXPECT_FALSE(w->change_button()->isEnabled());
  EXPECT_FALSE(w->delete_button()->isEnabled());
  // With no items the Delete key does nothing, not even the confirmation question.
  QTest::keyClick(w->list(), Qt::Key_Delete);
  EXPECT_TRUE(log_->shown.empty());
  w->help_button()->click();
  EXPECT_EQ(help_.viewer()->current_page(), "updatecars.htm");
}

TEST_F(ItemsBrowseTest, StoredOrderUntilAHeadingIsClickedAndNamesCutTo20) {
  AddSample();
  ItemsBrowse* w = Open();
  // "A very long checklist name indeed" is cut to its first 20 characters, "A very long checklis".
  EXPECT_EQ(Column(w, 0), (QStringList{"Travel", "Garden", "A very long checklis", "Home"}));
  // The cut happens only in the display; storage keeps the whole name.
  EXPECT_EQ(storage_.items().rows()[2].values[0].toString(), "A very long checklist name indeed");
  // Priorities are shown right-aligned in two places, so 9 and 5 get a leading space.
  EXPECT_EQ(Column(w, 2), (QStringList{"10", " 9", " 5", "99"}));
  // Typing in the list does not move the highlight: there is no locator.
  w->browse()->Highlight(0);
  QTest::keyClicks(w->list(), "Ho");
  EXPECT_EQ(w->browse()->highlighted_row(), 0);

  w->list()->horizontalHeader()->sectionClicked(2);  // Priority: 9 before 10
  EXPECT_EQ(Column(w, 2), (QStringList{" 5", " 9", "10", "99"}));
  w->list()->horizontalHeader()->sectionClicked(1);  // Item
  // The first click on Item sorts alphabetically, ascending.
  EXPECT_EQ(Column(w, 1), (QStringList{"Buy milk", "Mow the lawn", "Paint fence", "Passport"}));
  w->list()->horizontalHeader()->sectionClicked(1);
  w->list()->horizontalHeader()->sectionClicked(1);  // third click: the browse's own order
  EXPECT_EQ(Column(w, 1), (QStringList{"Passport", "Mow the lawn", "Buy milk", "Paint fence"}));
  w->browse()->Highlight(1);
  Screenshot(w, "Listitems");
}

TEST_F(ItemsBrowseTest, InsertAndChangeRunTheFormAndHighlightTheSavedRecord) {
  // "Garden" is added to Categories after the sample so that "gar" typed in the form completes to
  // it.
  AddSample();
  (void)storage_.categories().Insert({"Garden"});
  ItemsBrowse* w = Open();
  w->browse()->Highlight(0);
  WithWindow<ItemForm>(
      [&](ItemForm* f) {
        EXPECT_TRUE(w->updating());
        EXPECT_FALSE(w->isEnabled());  // the browse waits
        EXPECT_FALSE(w->sub_window()->close());  // and stays while the form runs
        EXPECT_EQ(f->sub_window()->windowTitle(), "Record Will Be Added");
        // The form's procedure is listed after the browse's while both are open.
        EXPECT_EQ(errors_.procedures(), (QList<QString>{"Listitems", "Updateitems"}));
        f->combo()->setFocus();
        QTest::keyClicks(f->combo(), "gar");
        f->item()->setFocus();
        QTest::keyClicks(f->item(), "Rake leaves");
        f->priority()->setText("3");
        f->ok_button()->click();
      },
      [&] { w->insert_button()->click(); });
  ASSERT_EQ(storage_.items().rows().size(), 5u);
  EXPECT_EQ(storage_.items().rows().back().values,
            (QVariantList{"Garden", "Rake leaves", 3.0, ""}));
  // After OK the highlight is on the newly saved record.
  EXPECT_EQ(Highlighted(w, 1), "Rake leaves");
  EXPECT_TRUE(w->isEnabled());
  // The browse's context reports the request completed.
  EXPECT_EQ(contexts_.back()->codes().response, platform::response::kRequestCompleted);

  // Change the highlighted "Passport" (Enter acts on Change, the default).
  w->browse()->Highlight(0);
  WithWindow<ItemForm>(
      [&](ItemForm* f) {
        EXPECT_EQ(f->sub_window()->windowTitle(), "Record Will Be Changed");
        EXPECT_EQ(f->item()->text(), "Passport");
        EXPECT_EQ(f->priority()->text(), "10");
        // "Travel" is no Categories name: the combo starts empty, the item keeps its name.
        EXPECT_EQ(f->combo()->currentText(), "");
        f->item()->setText("Passport and visa");
        f->ok_button()->click();
      },
      [&] { QTest::keyClick(w->list(), Qt::Key_Return); });
  // The item keeps "Travel" as its name though the combo showed none.
  EXPECT_EQ(storage_.items().rows()[0].values,
            (QVariantList{"Travel", "Passport and visa", 10.0, ""}));
  // The changed row stays at stored place 0 and keeps the highlight.
  EXPECT_EQ(w->browse()->highlighted_row(), 0);
  EXPECT_EQ(Highlighted(w, 1), "Passport and visa");

  // A cancelled form only re-reads.
  w->browse()->Highlight(3);
  WithWindow<ItemForm>([&](ItemForm* f) { f->cancel_button()->click(); },
                       [&] { w->change_button()->click(); });
  // A cancelled change leaves the highlight where it was and shows no message.
  EXPECT_EQ(w->browse()->highlighted_row(), 3);
  EXPECT_EQ(storage_.items().rows().size(), 5u);
  EXPECT_TRUE(log_->shown.empty());
  Settle();
  // Once the form has closed, only the browse's procedure is listed.
  EXPECT_EQ(errors_.procedures(), QList<QString>{"Listitems"});
}

TEST_F(ItemsBrowseTest, DeleteAsksAndRemovesExactlyTheHighlightedItem) {
  AddSample();
  // A twin with equal values, so the delete has to go by record id rather than by values.
  AddItem("Garden", "Mow the lawn", 9);  // an identical twin must survive
  ItemsBrowse* w = Open();
  w->browse()->Highlight(1);
  log_->answers = {platform::kButtonNo};
  // The Delete key asks first; No leaves every row and sets the context's response to cancelled.
  QTest::keyClick(w->list(), Qt::Key_Delete);
  ASSERT_EQ(log_->shown.size(), 1u);
  EXPECT_EQ(log_->shown[0].title, "Confirm Delete");
  EXPECT_EQ(log_->shown[0].text, "Are you sure you want to delete the highlighted record?");
  EXPECT_EQ(storage_.items().rows().size(), 5u);
  EXPECT_EQ(contexts_.back()->codes().response, platform::response::kRequestCancelled);
  EXPECT_EQ(w->browse()->highlighted_row(), 1);

  // The highlighted record's id, compared below with every remaining row.
  const platform::RecordId doomed = w->browse()->highlighted();
  log_->answers = {platform::kButtonYes};
  w->delete_button()->click();
  ASSERT_EQ(storage_.items().rows().size(), 4u);
  for (const platform::Row& row : storage_.items().rows()) EXPECT_NE(row.id, doomed);
  // The first "Mow the lawn" was removed, and its twin, stored last, survives.
  EXPECT_EQ(Column(w, 1), (QStringList{"Passport", "Buy milk", "Paint fence", "Mow the lawn"}));
  EXPECT_EQ(w->browse()->highlighted_row(), 1);  // the row at the same place

  // A failing delete: 13, then 36; No leaves the item.
  log_->shown.clear();
  storage_.items().FailNext(platform::StoreOutcome::kFailed, 90, "File System Error");
  // Answers in order: Yes confirms, Ok dismisses the failure message, No declines the retry.
  log_->answers = {platform::kButtonYes, platform::kButtonOk, platform::kButtonNo};
  w->delete_button()->click();
  EXPECT_EQ(TakeMessages(), (std::vector<int>{11, 13, 36}));
  EXPECT_EQ(storage_.items().rows().size(), 4u);
  // ... and Yes on 36 tries again.
  storage_.items().FailNext(platform::StoreOutcome::kFailed, 90, "File System Error");
  // The armed failure is used up by the first attempt, so the repeat removes the row.
  log_->answers = {platform::kButtonYes, platform::kButtonOk, platform::kButtonYes};
  w->delete_button()->click();
  EXPECT_EQ(TakeMessages(), (std::vector<int>{11, 13, 36}));
  EXPECT_EQ(storage_.items().rows().size(), 3u);
}

TEST_F(ItemsBrowseTest, FindFiltersThroughTheQueryWindow) {
  AddSample();
  // Lower-case "home" and upper-case "MILK" let the checks below show that both conditions ignore
  // case.
  AddItem("home", "Buy more MILK", 12);
  ItemsBrowse* w = Open();
  // The runner fills the query window's fields in place of typing, then saves the query as "Much
  // milk".
  w->query()->SetWindowRunner([](platform::QueryWindow& q) {
    EXPECT_EQ(q.windowTitle(), "Query by Example Settings");
    // Field indexes follow the columns: 0 is the name, 1 the item, 2 the priority.
    q.value_field(1)->setText("milk");
    q.operator_box(1)->setCurrentText("Contains");
    q.value_field(2)->setText("10");
    q.operator_box(2)->setCurrentText(">");
    q.name_field()->setText("Much milk");
    q.save_button()->click();
    return true;
  });
  w->find_button()->click();
  // Only "Buy more MILK" both contains milk and has a priority above 10 (it has 12); "Buy milk"
  // has 5.
  EXPECT_EQ(Column(w, 1), QStringList{"Buy more MILK"});
  // Contains becomes an INSTRING test against the upper-cased field, and the two conditions are
  // joined with AND.
  EXPECT_EQ(w->query()->Expression(),
            "INSTRING('MILK', UPPER(ITE:Item)) <> 0 AND ITE:Priority > 10");
  // Saved under the family name in the settings file.
  EXPECT_TRUE(config_.Read("ravelin").contains("[Listitems Queries]"));
  // A heading sort keeps the filter.
  w->list()->horizontalHeader()->sectionClicked(0);
  EXPECT_EQ(Column(w, 1), QStringList{"Buy more MILK"});
  w->query()->SetWindowRunner([](platform::QueryWindow& q) {
    // Clear empties the earlier conditions, so only the name condition applies.
    q.Clear();
    q.value_field(0)->setText("HOME");
    q.operator_box(0)->setCurrentText("=");
    return true;
  });
  w->find_button()->click();
  // Both "Home" and "home" pass the = test, so it ignores case.
  EXPECT_EQ(Column(w, 1), (QStringList{"Paint fence", "Buy more MILK"}));
  w->query()->SetWindowRunner([](platform::QueryWindow& q) {
    q.clear_button()->click();
    return true;
  });
  w->find_button()->click();
  // Clearing in the window removes the filter, and all five items return.
  EXPECT_EQ(w->list()->model()->rowCount(), 5);
}

TEST_F(ItemsBrowseTest, TheQuickQueryMenuBesideFindFiltersAtOnce) {
  AddSample();
  AddItem("home", "Buy more MILK", 12);
  ItemsBrowse* w = Open();
  platform::QuickQueryMenu* menu = w->browse()->quick_query_menu();
  ASSERT_TRUE(menu);
  EXPECT_EQ(w->find_button()->menu(), menu);
  EXPECT_EQ(w->find_button()->popupMode(), QToolButton::MenuButtonPopup);
  // Nothing saved yet under Listitems.
  menu->popup(w->find_button()->mapToGlobal(QPoint(0, w->find_button()->height())));
  // The menu was popped up just below Find; with nothing saved it shows a disabled placeholder
  // entry.
  ASSERT_TRUE(menu->empty_entry());
  EXPECT_FALSE(menu->empty_entry()->isEnabled());
  menu->close();

  // Saved straight through the query object; the menu lists them in the order saved.
  w->query()->Save("Milk", {{{"ITE:Item", platform::QueryOperator::kContains, "milk"}}});
  w->query()->Save("Home list", {{{"ITE:ChecklistName", platform::QueryOperator::kEqual, "HOME"}}});
  menu->popup(w->find_button()->mapToGlobal(QPoint(0, w->find_button()->height())));
  ASSERT_EQ(menu->saved_actions().size(), 2);
  EXPECT_EQ(menu->saved_actions()[0]->text(), "Milk");
  EXPECT_EQ(menu->saved_actions()[1]->text(), "Home list");
  // Made active only so the screenshot shows it highlighted.
  menu->setActiveAction(menu->saved_actions()[1]);
  ScreenshotWithMenu(w, menu, "Listitems-quick-query");
  // Triggering an entry filters at once, with no query window.
  menu->saved_actions()[1]->trigger();
  menu->close();
  EXPECT_EQ(Column(w, 1), (QStringList{"Paint fence", "Buy more MILK"}));
  // Equal becomes the upper-cased field compared with the upper-cased value.
  EXPECT_EQ(w->query()->Expression(), "UPPER(ITE:ChecklistName) = 'HOME'");

  // The right click in the list offers the same menu; Clear Query shows every item.
  emit w->list()->customContextMenuRequested(QPoint(4, 4));
  // Emitting the context-menu signal stands for the right click; the same menu opens with the
  // applied query checked.
  EXPECT_TRUE(menu->isVisible());
  EXPECT_TRUE(menu->saved_actions()[1]->isChecked());
  menu->clear_action()->trigger();
  menu->close();
  // The Clear Query action removes the filter: all five items show again, with no message.
  EXPECT_EQ(w->list()->model()->rowCount(), 5);
  EXPECT_TRUE(log_->shown.empty());
}

TEST_F(ItemsBrowseTest, TwoBrowsesOnTwoContextsSeeEachOthersSavedChanges) {
  AddSample();
  ThreadContext& first = NewContext("Listitems");
  ThreadContext& second = NewContext("Listitems");
  ItemsBrowse* a = Open(&first);
  ItemsBrowse* b = Open(&second);
  EXPECT_EQ(errors_.procedures(), (QList<QString>{"Listitems", "Listitems"}));
  // Sorting the second browse by priority leaves the first one in stored order.
  b->list()->horizontalHeader()->sectionClicked(2);  // b's sort is b's own
  EXPECT_EQ(Column(a, 2), (QStringList{"10", " 9", " 5", "99"}));

  a->browse()->Highlight(3);
  // The first browse changes Home's "Paint fence" from 99 to 1.
  WithWindow<ItemForm>(
      [](ItemForm* f) {
        f->priority()->setText("1");
        f->ok_button()->click();
      },
      [&] { a->change_button()->click(); });
  // The second browse still shows 99 until it refreshes.
  EXPECT_EQ(Column(b, 2), (QStringList{" 5", " 9", "10", "99"}));  // until it refreshes
  b->browse()->Refresh();
  // After the refresh its priority sort puts "Paint fence", now 1, first.
  EXPECT_EQ(Column(b, 1), (QStringList{"Paint fence", "Buy milk", "Mow the lawn", "Passport"}));
  b->browse()->Highlight(0);
  log_->answers = {platform::kButtonYes};
  // Deleting there removes "Paint fence"; the first browse keeps showing four rows until it
  // refreshes too.
  b->delete_button()->click();
  EXPECT_EQ(Column(b, 1), (QStringList{"Buy milk", "Mow the lawn", "Passport"}));
  EXPECT_EQ(Column(a, 1).size(), 4);
  a->browse()->Refresh();
  EXPECT_EQ(Column(a, 1), (QStringList{"Passport", "Mow the lawn", "Buy milk"}));
  // Each context keeps its own open count.
  EXPECT_EQ(first.data()->open_count(), 1);
  EXPECT_EQ(second.data()->open_count(), 1);
  a->close_button()->click();
  Settle();
  // Closing the first browse releases only its own context's tables.
  EXPECT_EQ(first.data()->open_count(), 0);
  EXPECT_EQ(second.data()->open_count(), 1);
}

TEST_F(ItemsBrowseTest, ReopensAtThePlaceAndSizeItWasClosedAt) {
  ThreadContext& context = NewContext("Listitems");
  ItemsBrowse* w = Open(&context);
  w->sub_window()->move(17, 23);
  // Moved and enlarged so the saved place differs from the default one.
  w->sub_window()->resize(w->sub_window()->size() + QSize(60, 40));
  const QRect place = w->sub_window()->geometry();
  w->close_button()->click();
  Settle();
  // Saved in the "ravelin" settings under a section named after the procedure.
  EXPECT_TRUE(config_.Read("ravelin").contains("[Listitems]"));
  EXPECT_EQ(context.codes().response, platform::response::kRequestCompleted);
  EXPECT_EQ(context.data()->open_count(), 0);
  w = Open(&context);
  EXPECT_EQ(w->sub_window()->geometry(), place);
  EXPECT_GT(w->list()->width(), w->units().ToPixelsX(224));  // the list grew with it
}

}  // namespace
}  // namespace ravelin
