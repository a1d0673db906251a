// The contract of ChecklistData (app/core/checklist_data.h) over the
// in-memory storage: views per context over shared tables, text refused
// before it is stored, the CheckLists lookup, and the cascades with every
// outcome the windows must handle. The items filter through the expression
// evaluator is here too.
#include "app/core/checklist_data.h"

#include <gtest/gtest.h>

#include "app/core/items_filter.h"
#include "app/core/memory_checklist_data.h"
#include "platform/browse/query.h"
#include "platform/error_manager.h"
#include "support/recording_presenter.h"

namespace ravelin {
namespace {

using platform::Row;
using platform::StoreOutcome;

// Reads every row through a fresh reader in batches of seven until the reader reports its end, and
// keeps each row's values in read order, so a context's view ordering shows in the result.
std::vector<QVariantList> All(platform::RecordSource& source) {
  std::vector<QVariantList> out;
  auto reader = source.Read();
  while (!reader->AtEnd())
    for (const Row& row : reader->Next(7)) out.push_back(row.values);
  return out;
}

// Reads the in-memory table directly, in its stored order and past any context's view; a row
// without that column gives an empty string.
QStringList Column(platform::MemoryTable& table, int column) {
  QStringList out;
  for (const Row& row : table.rows()) out << row.values.value(column).toString();
  return out;
}

class ChecklistDataTest : public ::testing::Test {
 protected:
  // log_ is declared before errors_, so it exists when the presenter is built; the presenter
  // records every shown message into it for the tests to inspect.
  ChecklistDataTest() : errors_(std::make_unique<testing_support::RecordingPresenter>(log_)) {
    errors_.SetHaltHandler([this] { ++halts_; });  // a fatal message must not end the test run
    // data_ is the context under test; other contexts from Connect share storage_'s tables.
    data_ = storage_.Connect(&errors_);
  }
  platform::RecordId AddChecklist(const QString& name) {
    return data_->checklists_store().Insert({name}).id;
  }
  // ASSERT_TRUE here only leaves this helper on failure, not the calling test.
  void AddItem(const QString& name, const QString& item, double priority) {
    ASSERT_TRUE(data_->items_store().Insert({name, item, priority, QString()}).ok());
  }
  // "Home" with three items and a Categories entry, beside look-alikes that
  // must survive anything done to "Home".
  platform::RecordId HomeAndNeighbours() {
    // "Homework" shares the prefix, "HOME" differs only by case, and "Travel" has an item and a
    // category but no checklist record.
    const platform::RecordId home = AddChecklist("Home");
    AddChecklist("Homework");
    AddChecklist("HOME");
    for (const char* item : {"Milk", "Bread", "Fix tap"}) AddItem("Home", item, 1);
    AddItem("Homework", "Essay", 2);
    AddItem("HOME", "Shout", 3);
    AddItem("Travel", "Passport", 4);
    for (const char* c : {"Home", "Homework", "Travel"})
      (void)data_->categories_store().Insert({c});
    return home;
  }
  // A snapshot of all three tables, compared row by row by id and values, so any change,
  // reordering included, makes two images differ.
  struct Image {
    std::vector<Row> items, categories, checklists;
    bool operator==(const Image& o) const {
      auto same = [](const std::vector<Row>& a, const std::vector<Row>& b) {
        if (a.size() != b.size()) return false;
        for (size_t i = 0; i < a.size(); ++i)
          if (a[i].id != b[i].id || a[i].values != b[i].values) return false;
        return true;
      };
      return same(items, o.items) && same(categories, o.categories) &&
             same(checklists, o.checklists);
    }
  };
  Image Take() {
    return {storage_.items().rows(), storage_.categories().rows(), storage_.checklists().rows()};
  }

  std::shared_ptr<testing_support::PresenterLog> log_ =
      std::make_shared<testing_support::PresenterLog>();
  platform::ErrorManager errors_;
  MemoryChecklistStorage storage_;
  std::unique_ptr<ChecklistData> data_;
  // Counts halt handler calls, one per fatal message.
  int halts_ = 0;
};

TEST_F(ChecklistDataTest, ContextsShareTheTablesButNotTheirViews) {
  auto other = storage_.Connect(&errors_);
  AddItem("Travel", "Passport", 10);
  AddItem("Garden", "Mow", 9);
  // Both contexts share the table, so the other sees both rows inserted through data_.
  EXPECT_EQ(All(other->items()).size(), 2u);  // the other context sees the write
  // Ordered by priority, "Mow" (9) comes before "Passport" (10), while data_'s view keeps
  // insertion order and shows "Passport" first.
  other->items().SetOrdering({{items_view::kPriority, false}});
  EXPECT_EQ(All(other->items())[0].value(items_view::kItem).toString(), "Mow");
  EXPECT_EQ(All(data_->items())[0].value(items_view::kItem).toString(), "Passport");

  // Opens are counted per context: two opens and one close leave 1 for data_ and 0 for the other.
  EXPECT_TRUE(data_->Open());
  EXPECT_TRUE(data_->Open());
  data_->Close();
  EXPECT_EQ(data_->open_count(), 1);
  EXPECT_EQ(other->open_count(), 0);
  data_->Close();
  EXPECT_EQ(data_->open_count(), 0);

  // The next open of items fails with error 2; the error manager shows a single "File Access
  // Error", calls the halt handler once, and the context's count stays 0.
  storage_.FailNextOpen(2, "File Not Found", "items");
  EXPECT_FALSE(other->Open());
  ASSERT_EQ(log_->shown.size(), 1u);
  EXPECT_EQ(log_->shown[0].title, "File Access Error");
  EXPECT_EQ(log_->shown[0].text,
            "File items could not be opened.  Error: File Not Found.  Press OK to end this "
            "application");
  EXPECT_EQ(halts_, 1);
  EXPECT_EQ(other->open_count(), 0);
}

TEST_F(ChecklistDataTest, TextTheTablesCannotHoldIsRefusedAndNothingIsStored) {
  struct Case {
    QVariantList values;
    const char* reason;
  };
  // One character over the 40 the checklist name holds.
  const QString forty_one(41, u'x');
  // Positions count characters from 1: in "Tokyo 東京" the seventh is "東", and in "Cake 🎂" the emoji
  // is the sixth even though it takes two UTF-16 units.
  const Case cases[] = {
      {{"Tokyo 東京", "Sushi", 1.0, ""},
       "The character \"東\" (U+6771) at position 7 of ITE:ChecklistName cannot be stored."},
      {{"Home", "Cake 🎂", 1.0, ""},
       "The character \"🎂\" (U+1F382) at position 6 of ITE:Item cannot be stored."},
      {{forty_one, "Milk", 1.0, ""}, "ITE:ChecklistName is longer than 40 characters."},
      {{"Home", QString(61, u'i'), 1.0, ""}, "ITE:Item is longer than 60 characters."},
  };
  for (const Case& c : cases) {
    const auto r = data_->items_store().Insert(c.values);
    EXPECT_EQ(r.outcome, StoreOutcome::kFailed);
    EXPECT_EQ(r.error_text, QString::fromUtf8(c.reason));
  }
  // None of the refused inserts left a row behind.
  EXPECT_TRUE(storage_.items().rows().empty());
  // Exactly 40 bytes (and Windows-1252 letters) are kept whole.
  const QString forty = QString(39, u'é') + u'€';
  ASSERT_TRUE(data_->items_store().Insert({forty, "Crème brûlée", 1.0, ""}).ok());
  EXPECT_EQ(storage_.items().rows()[0].values[0].toString(), forty);
  // The same refusal applies to the other two tables.
  EXPECT_FALSE(data_->categories_store().Insert({"Ελλάδα"}).ok());
  EXPECT_FALSE(data_->checklists_store().Insert({forty_one}).ok());
  EXPECT_TRUE(storage_.categories().rows().empty());
  EXPECT_TRUE(storage_.checklists().rows().empty());
}

TEST_F(ChecklistDataTest, EnsureChecklistLooksUpWithoutRegardToCase) {
  EXPECT_EQ(data_->EnsureChecklist("Garden"), EnsureOutcome::kAdded);
  EXPECT_EQ(data_->EnsureChecklist("GARDEN"), EnsureOutcome::kFound);
  // Trailing spaces are ignored by the lookup, so this finds "Garden".
  EXPECT_EQ(data_->EnsureChecklist("garden  "), EnsureOutcome::kFound);
  EXPECT_EQ(data_->EnsureChecklist(""), EnsureOutcome::kRefused);
  EXPECT_EQ(data_->EnsureChecklist("   "), EnsureOutcome::kRefused);
  EXPECT_EQ(data_->EnsureChecklist("東京"), EnsureOutcome::kRefused);
  // The next checklist write fails, so the add of "Travel" comes back as failed.
  storage_.checklists().FailNext(StoreOutcome::kFailed, 90, "File System Error");
  EXPECT_EQ(data_->EnsureChecklist("Travel"), EnsureOutcome::kFailed);
  // Neither the refusals nor the failed add stored anything: only "Garden" is there.
  EXPECT_EQ(Column(storage_.checklists(), 0), QStringList{"Garden"});
}

TEST_F(ChecklistDataTest, DeletingAChecklistTakesItsItemsAndItsCategoryAndNothingElse) {
  const platform::RecordId home = HomeAndNeighbours();
  ASSERT_TRUE(data_->checklists_store().Delete(home).ok());
  // "Homework" and "HOME" remain, and so do their items and "Travel"'s: the cascade takes only
  // what belongs to "Home" exactly.
  EXPECT_EQ(Column(storage_.checklists(), 0), (QStringList{"Homework", "HOME"}));
  EXPECT_EQ(Column(storage_.items(), items_view::kItem), (QStringList{"Essay", "Shout", "Passport"}));
  EXPECT_EQ(Column(storage_.categories(), 0), (QStringList{"Homework", "Travel"}));
  // A checklist with nothing related goes alone.
  const platform::RecordId lone = AddChecklist("Lonely");
  ASSERT_TRUE(data_->checklists_store().Delete(lone).ok());
  // Only "Homework" and "HOME" are left; deleting the same id again answers not found.
  EXPECT_EQ(storage_.checklists().rows().size(), 2u);
  EXPECT_EQ(data_->checklists_store().Delete(lone).outcome, StoreOutcome::kNotFound);
}

TEST_F(ChecklistDataTest, AFailedCascadeChangesNothing) {
  const platform::RecordId home = HomeAndNeighbours();
  const Image before = Take();
  struct Case {
    const char* what;
    std::function<void()> inject;
    StoreOutcome outcome;
    bool related;
    const char* file;
  };
  // The last FailNext argument skips that many writes first: 2 lets two of Home's items go and
  // fails the third.
  const Case cases[] = {
      {"the third of Home's items",
       [&] { storage_.items().FailNext(StoreOutcome::kFailed, 90, "File System Error", 2); },
       StoreOutcome::kFailed, true, "items"},
      {"the Categories entry",
       [&] { storage_.categories().FailNext(StoreOutcome::kFailed, 5, "Access Denied"); },
       StoreOutcome::kFailed, true, "Categories"},
      {"the CheckLists record",
       [&] { storage_.checklists().FailNext(StoreOutcome::kFailed, 33, "Record Not Available"); },
       StoreOutcome::kFailed, false, "CheckLists"},
      {"the transaction's begin",
       [&] { storage_.FailNextBegin(5, "Access Denied", "items"); }, StoreOutcome::kNotBegun,
       false, "items"},
  };
  // Every case deletes the same id, since each failure must leave "Home" and all its related rows
  // in place.
  for (const Case& c : cases) {
    c.inject();
    const auto r = data_->checklists_store().Delete(home);
    EXPECT_EQ(r.outcome, c.outcome) << c.what;
    // related tells whether the failure was in a related table or in CheckLists itself; file names
    // the table by its message name.
    EXPECT_EQ(r.related, c.related) << c.what;
    EXPECT_EQ(r.file, c.file) << c.what;
    EXPECT_FALSE(r.error_text.isEmpty()) << c.what;
    // Rows deleted before the failure are back: the image equals the one taken before any attempt.
    EXPECT_TRUE(Take() == before) << c.what;
  }
  // Nothing pending is left behind: the next delete goes through.
  EXPECT_TRUE(data_->checklists_store().Delete(home).ok());
}

TEST_F(ChecklistDataTest, RenamingAChecklistRenamesItsItemsButNotItsCategory) {
  const platform::RecordId home = HomeAndNeighbours();
  auto& store = data_->checklists_store();
  // The old values are passed along with the new ones, so the store can see whether the record
  // changed since it was read.
  ASSERT_TRUE(store.Change(home, {"Home"}, {"House"}).ok());
  EXPECT_EQ(Column(storage_.checklists(), 0), (QStringList{"House", "Homework", "HOME"}));
  // Only Home's three items take the new name; the Categories entry keeps "Home".
  EXPECT_EQ(Column(storage_.items(), 0),
            (QStringList{"House", "House", "House", "Homework", "HOME", "Travel"}));
  EXPECT_EQ(Column(storage_.categories(), 0), (QStringList{"Home", "Homework", "Travel"}));

  const Image before = Take();
  // Read as "House" but changed since: nothing is written.
  storage_.checklists().ChangeBehind(home, {"Villa"});
  const Image behind = Take();
  EXPECT_EQ(store.Change(home, {"House"}, {"Cottage"}).outcome, StoreOutcome::kChangedElsewhere);
  EXPECT_TRUE(Take() == behind);
  // Restores "House" so the next attempts pass the check; the skip count 1 fails the second of
  // House's items.
  storage_.checklists().ChangeBehind(home, {"House"});
  storage_.items().FailNext(StoreOutcome::kFailed, 90, "File System Error", 1);
  const auto failed = store.Change(home, {"House"}, {"Cottage"});
  EXPECT_EQ(failed.outcome, StoreOutcome::kFailed);
  EXPECT_TRUE(failed.related);
  EXPECT_EQ(failed.file, "items");
  EXPECT_TRUE(Take() == before);
  // With no file named, the begin fails for whichever table the change begins on.
  storage_.FailNextBegin(5, "Access Denied");
  EXPECT_EQ(store.Change(home, {"House"}, {"Cottage"}).outcome, StoreOutcome::kNotBegun);
  EXPECT_TRUE(Take() == before);
  // A new name the table cannot hold is refused before anything is written.
  EXPECT_EQ(store.Change(home, {"House"}, {"東京"}).outcome, StoreOutcome::kFailed);
  EXPECT_TRUE(Take() == before);
}

TEST(ItemsFilter, TheQueryWindowsExpressionsRunThroughTheEvaluator) {
  // Builds the query window's filter over three items columns, case-insensitively, with the items
  // evaluator making the filter from each expression.
  platform::QueryByExample qbe("Listitems", nullptr, nullptr);
  const QList<platform::ColumnInfo> columns = ItemsColumns();
  for (int c : {items_view::kChecklistName, items_view::kItem, items_view::kPriority})
    qbe.AddColumn({c, columns[c], columns[c].name});
  qbe.SetCaseInsensitive(true);
  qbe.SetFilterFactory([](const QString& e) { return MakeItemsFilter(e); });
  const QVariantList rows[] = {{"Home", "Buy milk", 9.0, ""},
                               {"HOME", "milkshake", 10.0, ""},
                               {"Garden", "Mow the lawn", 2.0, ""},
                               {"Travel", "It's a passport", 99.0, ""}};
  struct Case {
    platform::QueryCondition condition;
    std::vector<int> passing;
  };
  using Op = platform::QueryOperator;
  // "Home " matches "Home" with the trailing space ignored; for Greater than "l", "milkshake" and
  // "Mow the lawn" pass; priorities compare as numbers, so 9 is less than 10, although "9" would
  // follow "10" as text.
  const Case cases[] = {
      {{"ITE:ChecklistName", Op::kEqual, "home"}, {0, 1}},
      {{"ITE:ChecklistName", Op::kNotEqual, "Home "}, {2, 3}},
      {{"ITE:Item", Op::kContains, "MILK"}, {0, 1}},
      {{"ITE:Item", Op::kBeginsWith, "mow"}, {2}},
      {{"ITE:Item", Op::kContains, "it's"}, {3}},  // a quote inside the value
      {{"ITE:Item", Op::kGreater, "l"}, {1, 2}},
      {{"ITE:Priority", Op::kLess, "10"}, {0, 2}},
      {{"ITE:Priority", Op::kGreaterEqual, "10"}, {1, 3}},
      {{"ITE:Priority", Op::kLessEqual, "9"}, {0, 2}},
      {{"ITE:Priority", Op::kEqual, "99"}, {3}},
  };
  for (const Case& c : cases) {
    qbe.SetQuery({{c.condition}});
    const platform::RowFilter filter = qbe.filter();
    QString error;
    // Each generated expression must be accepted by the evaluator itself, with no error text.
    ASSERT_TRUE(MakeItemsFilter(filter.expression, &error).accepts) << error.toStdString();
    EXPECT_TRUE(error.isEmpty()) << filter.expression.toStdString() << error.toStdString();
    std::vector<int> passing;
    for (int i = 0; i < 4; ++i)
      if (filter.accepts(rows[i])) passing.push_back(i);
    EXPECT_EQ(passing, c.passing) << filter.expression.toStdString();
  }
  // Expressions the evaluator refuses pass no row, and say why.
  QString error;
  // A misspelled column name: the error points at column 1 and the filter passes nothing.
  const platform::RowFilter bad = MakeItemsFilter("ITE:Nme = 'x'", &error);
  EXPECT_FALSE(bad.accepts(rows[0]));
  EXPECT_EQ(error, "Column 1: unknown name \"ITE:Nme\".");
}

}  // namespace
}  // namespace ravelin
