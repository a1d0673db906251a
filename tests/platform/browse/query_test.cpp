// Query-by-example: the expression and the filter a query gives, saved
// queries round-tripping through the settings file, a dropped column, and
// the query window driving the browse's filter, and quick queries: the
// saved queries applied from a menu without the window.
#include "platform/browse/query.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTabWidget>
#include <QTableView>
#include <QToolButton>

#include "platform/browse/browse_manager.h"
#include "platform/browse/browse_model.h"
#include "platform/browse/query_window.h"
#include "platform/browse/quick_query_menu.h"
#include "platform/data/memory_table.h"
#include "platform/settings_manager.h"
#include "support/recording_presenter.h"
#include "support/temp_config.h"

namespace platform {
namespace {

// Shared fixture for the query tests. Members are built in declaration order, so config_ exists
// before settings_ and log_ exists before errors_, whose initializer hands log_ to the recording
// presenter.
class QueryTest : public ::testing::Test {
 protected:
  QueryTest()
      : errors_(std::make_unique<testing_support::RecordingPresenter>(log_)),
        settings_("ravelin"),
        table_("items", {{"ITE:ChecklistName", ColumnType::kText},
                         {"ITE:Item", ColumnType::kText},
                         {"ITE:Priority", ColumnType::kNumber}}) {
    // Four rows are inserted, with priorities 2, 12, 7 and 9. "Buy MILK  " has mixed case and
    // trailing blanks, and "milkshake" is lower case, so the upper-casing and trimming in
    // generated expressions are actually exercised.
    for (const auto& [name, item, priority] :
         std::initializer_list<std::tuple<const char*, const char*, double>>{
             {"Home", "Buy MILK  ", 2}, {"Home", "Paint", 12}, {"Shop", "milkshake", 7},
             {"Garden", "Mow", 9}})
      (void)table_.Insert({name, item, priority});
  }
  // Every query in these tests belongs to the "Listitems" family, which names the settings section
  // its saved queries go to. The first number of each column is its index in table_, and the last
  // string is the label.
  std::unique_ptr<QueryByExample> MakeQuery() {
    auto q = std::make_unique<QueryByExample>("Listitems", &settings_, &errors_);
    q->AddColumn({0, {"ITE:ChecklistName", ColumnType::kText}, "Ravelin Name"});
    q->AddColumn({1, {"ITE:Item", ColumnType::kText}, "Item"});
    q->AddColumn({2, {"ITE:Priority", ColumnType::kNumber}, "Priority"});
    return q;
  }
  // The filter is set on the shared table_ and stays there after the call, so each call replaces
  // the previous one. Rows are read in pages of 10 until the reader is at its end, and only column
  // 1 (the item) is collected.
  QStringList Items(const RowFilter& filter) {
    table_.SetFilter(filter);
    QStringList items;
    auto reader = table_.Read();
    while (!reader->AtEnd())
      for (const Row& r : reader->Next(10)) items << r.values[1].toString();
    return items;
  }

  testing_support::TempConfig config_;
  std::shared_ptr<testing_support::PresenterLog> log_ =
      std::make_shared<testing_support::PresenterLog>();
  ErrorManager errors_;
  SettingsManager settings_;
  MemoryTable table_;
};

TEST_F(QueryTest, ConditionsGiveAnExpressionAndAFilter) {
  auto qbe = MakeQuery();
  struct Case {
    Query query;
    QString expression;
    QStringList items;
  };
  // Text conditions wrap the column in UPPER() and upper-case the value. Contains becomes
  // INSTRING(...) <> 0 and begins-with becomes INSTRING(...) = 1. Number conditions stay unquoted,
  // several conditions are joined with AND, and a quote in a value is doubled (o'k gives 'O''K').
  // In the last case, Priority < 10 keeps 2, 7 and 9 and drops Paint at 12.
  const Case cases[] = {
      {{{{"ITE:Item", QueryOperator::kContains, "milk"}}},
       "INSTRING('MILK', UPPER(ITE:Item)) <> 0",
       {"Buy MILK  ", "milkshake"}},
      {{{{"ITE:Item", QueryOperator::kEqual, "buy milk"}}},
       "UPPER(ITE:Item) = 'BUY MILK'",
       {"Buy MILK  "}},
      {{{{"ITE:ChecklistName", QueryOperator::kBeginsWith, "ho"},
         {"ITE:Priority", QueryOperator::kGreaterEqual, "9"}}},
       "INSTRING('HO', UPPER(ITE:ChecklistName)) = 1 AND ITE:Priority >= 9",
       {"Paint"}},
      {{{{"ITE:Priority", QueryOperator::kLess, "10"}, {"ITE:Item", QueryOperator::kNotEqual, "o'k"}}},
       "ITE:Priority < 10 AND UPPER(ITE:Item) <> 'O''K'",
       {"Buy MILK  ", "milkshake", "Mow"}},
  };
  for (const Case& c : cases) {
    qbe->SetQuery(c.query);
    EXPECT_EQ(qbe->Expression(), c.expression);
    EXPECT_EQ(Items(qbe->filter()), c.items) << c.expression.toStdString();
  }
  // An empty query gives an empty filter, with no expression at all.
  qbe->SetQuery({});
  EXPECT_TRUE(qbe->filter().empty());

  // An expression evaluator plugs in through the factory and gets the text.
  QString compiled;
  // The factory gets the generated text, but its predicate alone decides which rows pass. That is
  // why only Garden's "Mow" comes back, although priority > 1 would match every row.
  qbe->SetFilterFactory([&](const QString& text) {
    compiled = text;
    return RowFilter{text, [](const QVariantList& v) { return v[0].toString() == "Garden"; }};
  });
  qbe->SetQuery({{{"ITE:Priority", QueryOperator::kGreater, "1"}}});
  EXPECT_EQ(Items(qbe->filter()), QStringList{"Mow"});
  EXPECT_EQ(compiled, "ITE:Priority > 1");
}

TEST_F(QueryTest, SavedQueriesRoundTripThroughTheSettingsFile) {
  // The value has leading blanks, double quotes and a semicolon, so the round trip through the
  // settings file must keep them intact.
  const Query milk{{{"ITE:Item", QueryOperator::kContains, "  \"milk\" ; x"},
                    {"ITE:Priority", QueryOperator::kLessEqual, "50"}}};
  const Query garden{{{"ITE:ChecklistName", QueryOperator::kEqual, "Garden"}}};
  {
    // This query object lives only inside the block, so the file is read after it has been
    // destroyed. "Old" is saved and then removed, which must leave no trace of it in the file.
    auto qbe = MakeQuery();
    EXPECT_TRUE(qbe->Save("Milk", milk));
    EXPECT_TRUE(qbe->Save("Garden", garden));
    EXPECT_TRUE(qbe->Save("Old", garden));
    EXPECT_TRUE(qbe->Remove("Old"));
  }
  const QString file = config_.Read("ravelin");
  EXPECT_TRUE(file.contains("[Listitems Queries]"));
  EXPECT_FALSE(file.contains("Old"));

  // A fresh object reads the saved queries back. Names come in save order, and Load("milk") finds
  // "Milk", so the lookup ignores case. Loading a name that is not saved gives an empty result,
  // and no message is shown.
  auto qbe = MakeQuery();  // a later window reads them back
  EXPECT_EQ(qbe->SavedNames(), (QStringList{"Milk", "Garden"}));
  EXPECT_EQ(qbe->Load("milk"), milk);
  EXPECT_EQ(qbe->Load("Garden"), garden);
  EXPECT_FALSE(qbe->Load("Old"));
  EXPECT_TRUE(log_->shown.empty());
}

// ITE:Gone is not one of the columns MakeQuery adds. Load keeps the one known condition and shows
// message 44 once, with %Field filled in as the dropped column's name.
TEST_F(QueryTest, ASavedColumnTheBrowseDoesNotOfferIsDroppedWithMessage44) {
  auto qbe = MakeQuery();
  qbe->Save("Mixed", {{{"ITE:Gone", QueryOperator::kEqual, "x"},
                       {"ITE:Item", QueryOperator::kEqual, "Mow"}}});
  const auto loaded = qbe->Load("Mixed");
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->conditions.size(), 1);
  ASSERT_EQ(log_->shown.size(), 1u);
  EXPECT_EQ(log_->shown[0].title, "Unsupported QBE Column");
  EXPECT_EQ(log_->shown[0].text,
            "The saved QBE column, ITE:Gone is not supported. It will be dropped from the query.");
}

TEST_F(QueryTest, TheQueryWindowFiltersTheBrowse) {
  auto qbe = MakeQuery();
  qbe->Save("Shop", {{{"ITE:ChecklistName", QueryOperator::kEqual, "shop"}}});
  // The browse shows only table column 1, so model column 0 is the item text.
  BrowseModel model(&table_, {{1, "Item", Picture::Parse("@s60"), 105}});
  QTableView list;
  BrowseManager browse(&list, &model);
  QPushButton find("&Find");
  browse.AttachQuery(qbe.get(), &find);
  browse.Refresh();
  ASSERT_EQ(model.rowCount(), 4);

  // The runner stands in for running the window modally: it edits the widgets, and its return
  // value means OK (true) or Cancel (false). Field index 1 is the Item column, the second one
  // added, and "MILK" with Contains keeps "Buy MILK  " and "milkshake".
  qbe->SetWindowRunner([](QueryWindow& w) {
    EXPECT_EQ(w.windowTitle(), "Query by Example Settings");
    EXPECT_EQ(w.tabs()->tabText(0), "Saved Queries");
    EXPECT_EQ(w.tabs()->tabText(1), "Query Settings");
    w.value_field(1)->setText("MILK");
    w.operator_box(1)->setCurrentText("Contains");
    return true;  // OK
  });
  find.click();
  EXPECT_EQ(model.rowCount(), 2);

  // The window opens showing the query in force. Clearing it and then cancelling must leave the
  // filter as it was.
  qbe->SetWindowRunner([](QueryWindow& w) {
    EXPECT_EQ(w.operator_box(1)->currentText(), "Contains");  // shows the query in force
    w.Clear();
    return false;  // Cancel: the query stays
  });
  find.click();
  EXPECT_EQ(model.rowCount(), 2);

  // Loading "Shop" by name replaces the query. The saved value "shop" still matches the stored
  // "Shop" because text comparisons are upper-cased.
  qbe->SetWindowRunner([](QueryWindow& w) {
    EXPECT_EQ(w.saved_list()->count(), 1);
    w.name_field()->setText("Shop");
    w.load_button()->click();
    return true;
  });
  find.click();
  EXPECT_EQ(model.rowCount(), 1);
  EXPECT_EQ(model.data(model.index(0, 0)).toString(), "milkshake");

  // Clearing the window and pressing OK removes the filter, so all four rows return.
  qbe->SetWindowRunner([](QueryWindow& w) {
    w.clear_button()->click();
    return true;
  });
  find.click();
  EXPECT_EQ(model.rowCount(), 4);
}

TEST_F(QueryTest, QuickQueriesApplyASavedQueryAndClearIt) {
  const Query milk{{{"ITE:Item", QueryOperator::kContains, "milk"}}};
  const Query garden{{{"ITE:ChecklistName", QueryOperator::kEqual, "Garden"}}};
  auto qbe = MakeQuery();
  // With nothing saved there are no entries. Entries then follow save order, each with a flag that
  // marks the query in force.
  EXPECT_TRUE(qbe->QuickEntries().isEmpty());
  qbe->Save("Milk", milk);
  qbe->Save("Garden", garden);
  qbe->Save("Tom & Jerry", milk);
  using Entries = QList<QueryByExample::QuickEntry>;
  EXPECT_EQ(qbe->QuickEntries(),
            (Entries{{"Milk", false}, {"Garden", false}, {"Tom & Jerry", false}}));

  // The name matches without regard to case and is kept as it was passed, "garden", in
  // applied_name(). The matching entry becomes current.
  EXPECT_TRUE(qbe->ApplySaved("garden"));
  EXPECT_EQ(qbe->query(), garden);
  EXPECT_EQ(Items(qbe->filter()), QStringList{"Mow"});
  EXPECT_EQ(qbe->QuickEntries(),
            (Entries{{"Milk", false}, {"Garden", true}, {"Tom & Jerry", false}}));
  // A query no longer saved changes nothing.
  EXPECT_FALSE(qbe->ApplySaved("Gone"));
  EXPECT_EQ(qbe->query(), garden);
  EXPECT_EQ(qbe->applied_name(), "garden");
  // Another query in force: no saved one is marked.
  qbe->SetQuery(milk);
  EXPECT_TRUE(qbe->applied_name().isEmpty());
  EXPECT_TRUE(qbe->ApplySaved("Milk"));
  // ClearQuery empties both the query and the filter and unmarks every entry.
  qbe->ClearQuery();
  EXPECT_TRUE(qbe->query().empty());
  EXPECT_TRUE(qbe->filter().empty());
  EXPECT_FALSE(qbe->QuickEntries()[0].current);
  EXPECT_TRUE(log_->shown.empty());
}

TEST_F(QueryTest, TheQuickQueryMenuFiltersTheBrowseAtOnce) {
  auto qbe = MakeQuery();
  // Quick-query support is switched on before AttachQuery, which is what makes the browse build a
  // menu.
  qbe->SetQuickQuery(true);
  qbe->Save("Milk & more", {{{"ITE:Item", QueryOperator::kContains, "milk"}}});
  qbe->Save("Shop", {{{"ITE:ChecklistName", QueryOperator::kEqual, "shop"}}});
  BrowseModel model(&table_, {{1, "Item", Picture::Parse("@s60"), 105}});
  QTableView list;
  BrowseManager browse(&list, &model);
  QToolButton find;
  find.setText("&Find");
  browse.AttachQuery(qbe.get(), &find);
  browse.Refresh();
  QuickQueryMenu* menu = browse.quick_query_menu();
  ASSERT_TRUE(menu);
  // The tool button gets the menu as a split-button popup, and the list switches to a custom
  // context menu so a right click can raise the same menu.
  EXPECT_EQ(find.menu(), menu);
  EXPECT_EQ(find.popupMode(), QToolButton::MenuButtonPopup);
  EXPECT_EQ(list.contextMenuPolicy(), Qt::CustomContextMenu);

  // Reads the saved actions as their names, taken from each action's data, with "*" added to the
  // one that is checked. Every action must have an icon.
  auto names = [&] {
    QStringList out;
    for (QAction* a : menu->saved_actions()) {
      EXPECT_FALSE(a->icon().isNull());
      out << a->data().toString() + (a->isChecked() ? "*" : "");
    }
    return out;
  };
  // The menu is filled when it pops up, so it is popped up before the action is looked for. An
  // action whose name matches is triggered, and the menu is closed again.
  auto trigger = [&](const QString& name) {
    menu->popup(QPoint(0, 0));  // filled as it opens
    for (QAction* a : menu->saved_actions())
      if (a->data().toString() == name) a->trigger();
    menu->close();
  };
  menu->popup(QPoint(0, 0));
  EXPECT_EQ(names(), (QStringList{"Milk & more", "Shop"}));
  // The ampersand is doubled in the action's text so Qt does not take it as an access key, while
  // data() keeps the real name.
  EXPECT_EQ(menu->saved_actions()[0]->text(), "Milk && more");  // no access key
  EXPECT_FALSE(menu->empty_entry());
  // Clear is disabled while no query is in force, but the query window can always be reached.
  EXPECT_FALSE(menu->clear_action()->isEnabled());
  EXPECT_TRUE(menu->query_window_action()->isEnabled());
  menu->close();

  trigger("Shop");
  EXPECT_EQ(model.rowCount(), 1);
  EXPECT_EQ(model.data(model.index(0, 0)).toString(), "milkshake");
  // Saved meanwhile: there when the menu opens again; the query in force checked.
  qbe->Save("Garden", {{{"ITE:ChecklistName", QueryOperator::kEqual, "Garden"}}});
  // "Garden" was saved after the last fill, and it appears because the menu refills on every
  // popup. Shop is checked as the query in force.
  menu->popup(QPoint(0, 0));
  EXPECT_EQ(names(), (QStringList{"Milk & more", "Shop*", "Garden"}));
  EXPECT_TRUE(menu->clear_action()->isEnabled());
  menu->close();

  trigger("Milk & more");
  EXPECT_EQ(model.rowCount(), 2);
  // Removed by another window after the menu was filled: nothing changes.
  menu->popup(QPoint(0, 0));
  // The action for "Garden" was built before the removal. Triggering it afterwards applies nothing
  // and leaves "Milk & more" in force.
  qbe->Remove("Garden");
  menu->saved_actions()[2]->trigger();
  menu->close();
  EXPECT_EQ(model.rowCount(), 2);
  EXPECT_EQ(qbe->applied_name(), "Milk & more");

  // A right click in the list drops the same menu; Clear Query restores every row.
  emit list.customContextMenuRequested(QPoint(5, 5));
  EXPECT_TRUE(menu->isVisible());
  menu->clear_action()->trigger();
  menu->close();
  EXPECT_EQ(model.rowCount(), 4);
  EXPECT_TRUE(qbe->query().empty());
  EXPECT_TRUE(log_->shown.empty());
}

TEST_F(QueryTest, AFamilyWithoutSavedQueriesShowsAnEmptyEntry) {
  // A family with no saved queries. The browse is attached with a null find button, yet the menu
  // is still built because quick queries are on.
  auto qbe = std::make_unique<QueryByExample>("Nothing", &settings_, &errors_);
  qbe->SetQuickQuery(true);
  BrowseModel model(&table_, {{1, "Item", Picture::Parse("@s60"), 105}});
  QTableView list;
  BrowseManager browse(&list, &model);
  browse.AttachQuery(qbe.get(), nullptr);
  QuickQueryMenu* menu = browse.quick_query_menu();
  menu->popup(QPoint(0, 0));
  EXPECT_TRUE(menu->saved_actions().isEmpty());
  ASSERT_TRUE(menu->empty_entry());
  EXPECT_EQ(menu->empty_entry()->text(), "(No saved queries)");
  EXPECT_FALSE(menu->empty_entry()->isEnabled());
  EXPECT_FALSE(menu->clear_action()->isEnabled());
  menu->close();
  // Without quick-query support there is no menu.
  auto plain = MakeQuery();
  QTableView other_list;
  BrowseModel other_model(&table_, {{1, "Item", Picture::Parse("@s60"), 105}});
  BrowseManager other(&other_list, &other_model);
  other.AttachQuery(plain.get(), nullptr);
  EXPECT_FALSE(other.quick_query_menu());
  EXPECT_EQ(other_list.contextMenuPolicy(), Qt::DefaultContextMenu);
}

}  // namespace
}  // namespace platform
