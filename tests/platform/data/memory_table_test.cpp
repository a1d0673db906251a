/*
 * Exercises MemoryTable as a record source and Picture's formatting and input checks. The table
 * tests read through the same paged reader a browse uses. They cover stored order, orderings,
 * filters that Fetch ignores, writes that check the old values, record numbers that are never
 * reused, independent views over shared records, and failures injected into one chosen write.
 */
#include "platform/data/memory_table.h"

#include <gtest/gtest.h>

#include "platform/data/picture.h"

namespace platform {
namespace {

QList<ColumnInfo> ItemColumns() {
  return {{"ITE:ChecklistName", ColumnType::kText},
          {"ITE:Item", ColumnType::kText},
          {"ITE:Priority", ColumnType::kNumber}};
}

// Collects record ids in read order, fetching pages of 3 so that readers crossing page boundaries
// are exercised.
std::vector<RecordId> Ids(RecordSource& source) {
  std::vector<RecordId> ids;
  auto reader = source.Read();
  while (!reader->AtEnd())
    for (const Row& row : reader->Next(3)) ids.push_back(row.id);
  return ids;
}

TEST(MemoryTable, StoredOrderSortingFilterAndWrites) {
  MemoryTable table("items", ItemColumns());
  const RecordId a = table.Insert({"Travel", "passport", 10}).id;
  const RecordId b = table.Insert({"garden", "Mow", 9}).id;
  const RecordId c = table.Insert({"Home", "milk", 2}).id;
  EXPECT_EQ(Ids(table), (std::vector<RecordId>{a, b, c}));

  // Each ordering entry is a column index and a flag; false sorts ascending and true descending.
  // Descending by item gives passport, Mow, milk, so the order returns to a, b, c, and RowOf(c) is
  // its zero-based position, 2.
  table.SetOrdering({{2, false}});
  EXPECT_EQ(Ids(table), (std::vector<RecordId>{c, b, a}));  // 2, 9, 10: numbers by value
  table.SetOrdering({{0, false}});
  EXPECT_EQ(Ids(table), (std::vector<RecordId>{b, c, a}));  // without regard to case
  table.SetOrdering({{1, true}});
  EXPECT_EQ(Ids(table), (std::vector<RecordId>{a, b, c}));
  EXPECT_EQ(table.RowOf(c), 2);

  table.SetOrdering({});
  // The filter keeps priorities above 5 (10 and 9), so c has no row. Fetch by id still finds it.
  table.SetFilter({"", [](const QVariantList& v) { return v[2].toDouble() > 5; }});
  EXPECT_EQ(Ids(table), (std::vector<RecordId>{a, b}));
  EXPECT_FALSE(table.RowOf(c).has_value());
  EXPECT_TRUE(table.Fetch(c).has_value());  // fetch ignores the filter

  // Writes: the change check, record numbers never reused.
  EXPECT_EQ(table.Change(a, {"Travel", "passport", 10}, {"Travel", "visa", 10}).outcome,
            StoreOutcome::kDone);
  // ChangeBehind stores "Rake" for b as if another writer did. The next Change passes the old
  // "Mow" values, so it is refused as changed elsewhere, and the refusal carries the row that is
  // actually stored.
  table.ChangeBehind(b, {"garden", "Rake", 9});
  const StoreResult clash = table.Change(b, {"garden", "Mow", 9}, {"garden", "Hoe", 9});
  EXPECT_EQ(clash.outcome, StoreOutcome::kChangedElsewhere);
  EXPECT_EQ(clash.current.value(1).toString(), "Rake");
  // A second delete of the same id reports not found. A later insert gets a number above c, so
  // numbers are not reused.
  EXPECT_TRUE(table.Delete(c).ok());
  EXPECT_EQ(table.Delete(c).outcome, StoreOutcome::kNotFound);
  EXPECT_GT(table.Insert({"x", "y", 1}).id, c);
}

TEST(MemoryTable, StoredOrderReadsOnlyThePagesAskedFor) {
  MemoryTable table("items", ItemColumns());
  // A thousand rows, with the read counter reset after inserting. Reading one page of 50 in stored
  // order must touch exactly 50 rows.
  for (int i = 0; i < 1000; ++i) (void)table.Insert({"List", QString::number(i), i % 100});
  table.ResetReadCount();
  auto reader = table.Read();
  EXPECT_EQ(reader->Next(50).size(), 50u);
  EXPECT_EQ(table.rows_read(), 50);
}

TEST(MemoryTable, ViewsOrderAndFilterOnTheirOwnOverSharedRecords) {
  MemoryTable table("items", ItemColumns());
  // Both views write into the one table. Each keeps its own ordering and filter, and the table's
  // own stored order stays unaffected.
  MemoryTableView one(table);
  MemoryTableView two(table);
  const RecordId a = one.Insert({"Travel", "passport", 10}).id;
  const RecordId b = two.Insert({"garden", "Mow", 9}).id;
  one.SetOrdering({{2, false}});
  two.SetFilter({"", [](const QVariantList& v) { return v[0].toString() == "Travel"; }});
  EXPECT_EQ(Ids(one), (std::vector<RecordId>{b, a}));
  EXPECT_EQ(Ids(two), (std::vector<RecordId>{a}));
  EXPECT_EQ(Ids(table), (std::vector<RecordId>{a, b}));  // the table's own order untouched
  EXPECT_EQ(one.message_name(), "items");
}

TEST(MemoryTable, FailsTheChosenWriteAndPutsRecordsBack) {
  MemoryTable table("items", ItemColumns());
  const std::vector<Row> empty = table.rows();
  // The last argument lets two writes succeed first, so only the third insert fails, with the
  // given outcome and error text.
  table.FailNext(StoreOutcome::kFailed, 90, "File System Error", 2);
  EXPECT_TRUE(table.Insert({"a", "1", 1}).ok());
  EXPECT_TRUE(table.Insert({"a", "2", 2}).ok());
  const StoreResult third = table.Insert({"a", "3", 3});
  EXPECT_EQ(third.outcome, StoreOutcome::kFailed);
  EXPECT_EQ(third.error_text, "File System Error");
  EXPECT_TRUE(table.Insert({"a", "4", 4}).ok());  // only that one
  ASSERT_EQ(table.rows().size(), 3u);
  const RecordId last = table.rows().back().id;
  // Restore puts back the earlier snapshot of no rows, but record numbers keep rising past the
  // last one handed out.
  table.Restore(empty);
  EXPECT_TRUE(table.rows().empty());
  EXPECT_GT(table.Insert({"b", "5", 5}).id, last);  // numbers are not handed out again
}

TEST(Picture, FormatsAndAdmits) {
  // @n2 is a two-character number: 5 is padded to " 5", while 100 and negative values do not fit
  // and show as "##". For input, empty text is admitted, but out-of-range values, negatives,
  // fractions and letters are refused.
  const Picture n2 = Picture::Parse("@n2");
  EXPECT_EQ(n2.Format(5), " 5");
  EXPECT_EQ(n2.Format(99), "99");
  EXPECT_EQ(n2.Format(100), "##");
  EXPECT_EQ(n2.Format(-1), "##");
  struct Case {
    const char* typed;
    bool admitted;
  };
  for (const Case& c : {Case{"0", true}, Case{"99", true}, Case{"", true}, Case{"100", false},
                        Case{"-1", false}, Case{"5.5", false}, Case{"a", false}})
    EXPECT_EQ(n2.Deformat(c.typed).has_value(), c.admitted) << c.typed;
  EXPECT_DOUBLE_EQ(n2.Deformat("42")->toDouble(), 42);

  const Picture s20 = Picture::Parse("@s20");
  EXPECT_EQ(s20.Format("A checklist name longer than twenty"), "A checklist name lon");
  // @s20 cuts text to 20 characters. @n-5.2 admits a sign and rounds to two decimals, so -3.14159
  // shows as "-3.14".
  EXPECT_EQ(Picture::Parse("@n-5.2").Format(-3.14159), "-3.14");
}

}  // namespace
}  // namespace platform
