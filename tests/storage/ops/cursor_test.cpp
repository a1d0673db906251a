// The cursor layer through the table operations: position modes, sequential
// and direct reads, positions, holds, watches and the changes of the
// current record.
#include "storage/ops/cursor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "tests/storage/ops/ops_fixture.h"

namespace tessera {
namespace {

using testing::Declared;
using testing::InOtherProcess;
using testing::Items;
using testing::ScratchDir;

// Each test starts with a newly created table opened in shared mode.
class OpsCursorTest : public ::testing::Test {
 public:
  ScratchDir dir;
  std::string path = dir.File("ITEMS.TSR");
  // Declared after path, so path is already set when the Items object is built from it.
  Items t{path};

  void SetUp() override {
    ASSERT_TRUE(t.ops().Create().ok());
    ASSERT_TRUE(t.ops().Open(kOpenShared).ok());
  }
  // Every record read by `step` until it fails: their item texts.
  std::vector<std::string> Walk(Status (TableOps::*step)()) {
    // Calls step until it fails, and after each success collects the item text of the record just
    // read.
    std::vector<std::string> out;
    TableOps o = t.ops();
    while ((o.*step)().ok()) out.push_back(t.item());
    return out;
  }
};

TEST_F(OpsCursorTest, EmptyTableNextAnswers33AndEofIsTrue) {
  // On an empty table the record-order position is at both ends at once.
  ASSERT_TRUE(t.ops().SetRecordOrder().ok());
  EXPECT_TRUE(t.ops().Eof());
  EXPECT_TRUE(t.ops().Bof());
  Status s = t.ops().Next();
  EXPECT_EQ(s.code(), err::kRecordNotAvailable);
  // A failed call also records its code and text where LastError can read them.
  EXPECT_EQ(LastError().code, err::kRecordNotAvailable);
  EXPECT_EQ(LastError().text, "Record Not Available");
  ASSERT_TRUE(t.ops().SetKey(0).ok());
  EXPECT_EQ(t.ops().Next().code(), err::kRecordNotAvailable);
  EXPECT_EQ(t.ops().Previous().code(), err::kRecordNotAvailable);
}

// Adding a record sets no reading position, so Next and Skip fail until one of the Set calls below
// is made.
TEST_F(OpsCursorTest, ReadWithoutPositioningAnswers33) {
  t.Add("Home", "a");
  EXPECT_EQ(t.ops().Next().code(), err::kRecordNotAvailable);
  EXPECT_EQ(t.ops().Skip(1).code(), err::kRecordNotAvailable);
}

}  // namespace
}  // namespace tessera

// --- position modes ----------------------------------------------------------------

namespace tessera {
namespace {

// Seven records; in key order (the key folds case):
//   AWAY tent (n3), DUP same (n2, n4, n6), HOME bread (n5), HOME milk (n1),
//   ZOO zebra (n7).
class OpsPositionTest : public OpsCursorTest {
 public:
  // n[i] holds the number of the i-th add, so cases can name records by the order they were added.
  void SetUp() override {
    OpsCursorTest::SetUp();
    n[1] = t.Add("Home", "milk");
    n[2] = t.Add("Dup", "same");
    n[3] = t.Add("Away", "tent");
    n[4] = t.Add("Dup", "same");
    n[5] = t.Add("home", "bread");
    n[6] = t.Add("Dup", "same");
    n[7] = t.Add("Zoo", "zebra");
  }
  // Record numbers read by NEXT (or PREVIOUS) until the end.
  std::vector<uint32_t> Read(bool forward, size_t limit = 20) {
    // limit stops a walk that never fails from looping forever; Pointer gives the number of each
    // record read.
    std::vector<uint32_t> out;
    TableOps o = t.ops();
    while (out.size() < limit && (forward ? o.Next() : o.Previous()).ok()) {
      out.push_back(o.Pointer().value());
    }
    return out;
  }
  std::vector<uint32_t> N(std::initializer_list<int> which) {
    std::vector<uint32_t> out;
    for (int i : which) out.push_back(n[i]);
    return out;
  }
  uint32_t n[8] = {};
};

TEST_F(OpsPositionTest, EveryModeFindsWhatItShould) {
  struct Case {
    const char* what;
    std::function<Status(OpsPositionTest&)> set;
    bool forward;
    std::vector<int> expected;
  };
  // Expected lists give add indices; the loop maps them to record numbers through n.
  const std::vector<Case> cases = {
      {"41 record order", [](auto& f) { return f.t.ops().SetRecordOrder(); }, true,
       {1, 2, 3, 4, 5, 6, 7}},
      {"41 record order, backward", [](auto& f) { return f.t.ops().SetRecordOrder(); }, false,
       {7, 6, 5, 4, 3, 2, 1}},
      {"43 at number", [](auto& f) { return f.t.ops().SetAtNumber(f.n[4]); }, true, {4, 5, 6, 7}},
      {"43 at number, backward", [](auto& f) { return f.t.ops().SetAtNumber(f.n[4]); }, false,
       {4, 3, 2, 1}},
      {"43 at 0 is record order", [](auto& f) { return f.t.ops().SetAtNumber(0); }, true,
       {1, 2, 3, 4, 5, 6, 7}},
      {"43 past the end reads the highest",
       [](auto& f) { return f.t.ops().SetAtNumber(f.n[7] + 100); }, true, {7}},
      {"43 below the lowest, backward, reads the highest",
       [](auto& f) { return f.t.ops().SetAtNumber(1); }, false, {7, 6, 5, 4, 3, 2, 1}},
      {"44 key", [](auto& f) { return f.t.ops().SetKey(0); }, true, {3, 2, 4, 6, 5, 1, 7}},
      {"44 key, backward", [](auto& f) { return f.t.ops().SetKey(0); }, false,
       {7, 1, 5, 6, 4, 2, 3}},
      {"45 key from value (duplicates in record order, then on)",
       [](auto& f) {
         // The buffer uses other case than the stored rows, but the key folds case, so reading
         // starts at n2, the lowest-numbered DUP entry.
         f.t.Set("DUP", "SAME");
         return f.t.ops().SetKeyFromValue(0);
       },
       true, {2, 4, 6, 5, 1, 7}},
      {"45 key from value, backward",
       [](auto& f) {
         // Going backward, the start is the last DUP entry, n6, and reading then goes back through
         // n4, n2 and AWAY.
         f.t.Set("dup", "same");
         return f.t.ops().SetKeyFromValue(0);
       },
       false, {6, 4, 2, 3}},
      {"45 key from a value between entries",
       [](auto& f) {
         // No entry equals this value; it sorts between DUP and HOME, so reading starts at HOME
         // bread, n5.
         f.t.Set("Et", "cetera");
         return f.t.ops().SetKeyFromValue(0);
       },
       true, {5, 1, 7}},
      {"42 key value, then record order",
       [](auto& f) {
         // The first DUP entry, n2, is read, and reading then goes on in record number order from
         // there.
         f.t.Set("Dup", "same");
         return f.t.ops().SetKeyValueThenRecordOrder(0);
       },
       true, {2, 3, 4, 5, 6, 7}},
      {"46 key at number", [](auto& f) { return f.t.ops().SetKeyAtNumber(0, f.n[5]); }, true,
       {5, 1, 7}},
      {"46 key at 0 is key order", [](auto& f) { return f.t.ops().SetKeyAtNumber(0, 0); }, true,
       {3, 2, 4, 6, 5, 1, 7}},
      {"46 key at a number that is no record reads the last entry",
       [](auto& f) { return f.t.ops().SetKeyAtNumber(0, f.n[7] + 5); }, true, {7}},
      {"47 key at value and number",
       [](auto& f) {
         // Value and number together pick the entry n4, passing over n2 among the equal DUP
         // entries.
         f.t.Set("Dup", "same");
         return f.t.ops().SetKeyAtValueAndNumber(0, f.n[4]);
       },
       true, {4, 6, 5, 1, 7}},
      {"47 key at value and number, backward",
       [](auto& f) {
         f.t.Set("Dup", "same");
         return f.t.ops().SetKeyAtValueAndNumber(0, f.n[4]);
       },
       false, {4, 2, 3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case sets a new position, so leftover state from the case before does not matter.
    ASSERT_TRUE(c.set(*this).ok());
    std::vector<uint32_t> expected;
    for (int i : c.expected) expected.push_back(n[i]);
    EXPECT_EQ(Read(c.forward), expected);
    // After the end the walk keeps failing, and turning back goes back
    // from where it stood.
    EXPECT_EQ(t.ops().Next().code(), c.forward ? err::kRecordNotAvailable : 0);
  }
}

TEST_F(OpsPositionTest, EofAndBofLookWithoutMoving) {
  // Setting the key alone reads nothing, so neither end is reported yet.
  ASSERT_TRUE(t.ops().SetKey(0).ok());
  EXPECT_FALSE(t.ops().Eof());
  EXPECT_FALSE(t.ops().Bof());
  ASSERT_TRUE(t.ops().Next().ok());
  EXPECT_TRUE(t.ops().Bof());  // nothing before the first entry
  ASSERT_TRUE(t.ops().Skip(100).ok());  // stops at the last
  EXPECT_TRUE(t.ops().Eof());
  EXPECT_EQ(t.ops().Pointer().value(), n[3]);  // SKIP reads nothing
  ASSERT_TRUE(t.ops().Previous().ok());
  // Skip had moved to ZOO without reading it, so Previous reads the entry before it, HOME milk.
  EXPECT_EQ(t.ops().Pointer().value(), n[1]);
  ASSERT_TRUE(t.ops().Skip(-2).ok());  // onto n6, over n5
  ASSERT_TRUE(t.ops().Next().ok());
  // Two steps back from n1 pass over n5 and land on n6; Next then reads n5 again.
  EXPECT_EQ(t.ops().Pointer().value(), n[5]);
}

TEST_F(OpsPositionTest, GetByKeyAmongDuplicatesReadsTheLowestNumber) {
  t.Set("dUP", "SAME");
  ASSERT_TRUE(t.ops().GetByKey(0).ok());
  // n2 is the lowest of n2, n4 and n6, whatever the case used in the buffer.
  EXPECT_EQ(t.ops().Pointer().value(), n[2]);
  t.Set("Nobody", "here");
  EXPECT_EQ(t.ops().GetByKey(0).code(), err::kRecordNotFound);
  EXPECT_EQ(t.ops().Pointer().value(), 0u);  // after 35 there is no current record
}

TEST_F(OpsPositionTest, DirectReadsDoNotMoveTheCursor) {
  ASSERT_TRUE(t.ops().SetKey(0).ok());
  ASSERT_TRUE(t.ops().Next().ok());  // AWAY tent
  ASSERT_TRUE(t.ops().GetByNumber(n[7]).ok());
  EXPECT_EQ(t.item(), "zebra");
  ASSERT_TRUE(t.ops().Next().ok());
  // The read by number did not move the key position, so Next goes on from AWAY to the first DUP,
  // n2.
  EXPECT_EQ(t.ops().Pointer().value(), n[2]);
  EXPECT_EQ(t.ops().GetByNumber(n[7] + 1).code(), err::kRecordNotFound);
  // A negative number finds no record, just as a number past the highest does.
  EXPECT_EQ(t.ops().GetByNumber(-3).code(), err::kRecordNotFound);
  // CurrentKey reports key 0 as 1; record order reports 0.
  EXPECT_EQ(t.ops().CurrentKey().value(), 1);
  ASSERT_TRUE(t.ops().SetRecordOrder().ok());
  EXPECT_EQ(t.ops().CurrentKey().value(), 0);
}

TEST_F(OpsPositionTest, PositionsDescribeTheRecordAsRead) {
  ASSERT_TRUE(t.ops().GetByNumber(n[5]).ok());  // home bread
  const std::string by_key = t.ops().PositionKey(0).value();
  const std::string by_number = t.ops().Position().value();
  // The key position starts with the same 4 bytes as the record-order position, followed by 128
  // more.
  EXPECT_EQ(by_number.size(), 4u);
  EXPECT_EQ(by_key.size(), 4u + 128u);
  EXPECT_EQ(by_key.substr(0, 4), by_number);

  struct Case {
    const char* what;
    bool delete_first;
    std::vector<int> expected;
  };
  for (const Case& c : {Case{"the record of the position", false, {5, 1, 7}},
                        Case{"deleted meanwhile: the next in key order", true, {1, 7}}}) {
    SCOPED_TRACE(c.what);
    if (c.delete_first) {
      ASSERT_TRUE(t.ops().GetByNumber(n[5]).ok());
      ASSERT_TRUE(t.ops().Delete().ok());
    }
    t.Set("Zzz", "a changed buffer");  // the position, not the buffer, counts
    // ResetKey is given the saved position, so the buffer just changed does not matter to where
    // reading starts.
    ASSERT_TRUE(t.ops().ResetKey(0, by_key).ok());
    std::vector<uint32_t> expected;
    for (int i : c.expected) expected.push_back(n[i]);
    EXPECT_EQ(Read(true), expected);
  }
  // RESET in record order, and REGET.
  ASSERT_TRUE(t.ops().Reset(by_number).ok());  // n5 is gone now
  // Record n5 was deleted by the second case; the reset goes on to the next higher number, n6,
  // then n7.
  EXPECT_EQ(Read(true), N({6, 7}));
  ASSERT_TRUE(t.ops().GetByNumber(n[6]).ok());
  const std::string six = t.ops().PositionKey(0).value();
  t.Set("x", "y");
  // RegetKey reads n6 from the saved position even though the buffer now holds something else.
  ASSERT_TRUE(t.ops().RegetKey(0, six).ok());
  EXPECT_EQ(t.ops().Pointer().value(), n[6]);
  EXPECT_EQ(t.item(), "same");
  // Reget is given the record-order position of the record just read.
  ASSERT_TRUE(t.ops().Reget(t.ops().Position().value()).ok());
  // Unlike ResetKey, RegetKey needs the saved record to still exist.
  EXPECT_EQ(t.ops().RegetKey(0, by_key).code(), err::kRecordNotFound);  // n5 gone
  // A position string of the wrong length is refused outright.
  EXPECT_EQ(t.ops().ResetKey(0, "abc").code(), err::kInvalidNumberOfParameters);
}

TEST_F(OpsPositionTest, PutAndDeleteTheCurrentRecord) {
  // The failed read leaves no current record, so Put and Delete below have nothing to act on.
  EXPECT_EQ(t.ops().GetByNumber(n[7] + 1).code(), err::kRecordNotFound);
  EXPECT_EQ(t.ops().Put().code(), err::kRecordNotAvailable);  // no current record
  EXPECT_EQ(t.ops().Delete().code(), err::kRecordNotAvailable);
  ASSERT_TRUE(t.ops().GetByNumber(n[3]).ok());
  t.Set("Away", "tarp");
  ASSERT_TRUE(t.ops().Put().ok());
  ASSERT_TRUE(t.ops().GetByNumber(n[3]).ok());
  EXPECT_EQ(t.item(), "tarp");
  ASSERT_TRUE(t.ops().Delete().ok());
  // Delete clears the current record, and both the record count and the key count drop to 6.
  EXPECT_EQ(t.ops().Pointer().value(), 0u);
  EXPECT_EQ(t.ops().Records().value(), 6u);
  EXPECT_EQ(t.ops().RecordsByKey(0).value(), 6u);
  // PUT at number makes the record current without reading it.
  t.Set("Zoo", "zebu");
  // PutAtNumber writes the buffer to n7 without a read first; the read that follows confirms it.
  ASSERT_TRUE(t.ops().PutAtNumber(n[7]).ok());
  ASSERT_TRUE(t.ops().GetByNumber(n[7]).ok());
  EXPECT_EQ(t.item(), "zebu");
  // n3 was deleted above, so there is nothing to write over.
  EXPECT_EQ(t.ops().PutAtNumber(n[3]).code(), err::kRecordNotAvailable);  // deleted
  // Six records remain, so the test is true for 5 and false for 6.
  EXPECT_TRUE(t.ops().MoreRecordsThan(5).value());
  EXPECT_FALSE(t.ops().MoreRecordsThan(6).value());
}

}  // namespace
}  // namespace tessera

// --- sharing with another process ---------------------------------------------------

namespace tessera {
namespace {

using testing::Names;

class OpsSharingTest : public ::testing::Test {
 public:
  ScratchDir dir;
  std::string path = dir.File("NAMES.TSR");
  Names t{path};
  uint32_t ann = 0, bob = 0, cid = 0, dee = 0;

  void SetUp() override {
    ASSERT_TRUE(t.ops().Create().ok());
    ASSERT_TRUE(t.ops().Open(kOpenShared).ok());
    // Add returns each record's number, which is used later to read or change that record from the
    // other process.
    ann = t.Add("Ann", 3);
    bob = t.Add("Bob", 1);
    cid = t.Add("Cid", 2);
    dee = t.Add("Dee", 1);
  }
  // In another process: `change` applied to record `n` of the same file.
  int Elsewhere(uint32_t n, const std::function<Status(Names&)>& change) {
    // Copies path so the lambda captures only values, not the fixture.
    const std::string file = path;
    // Each failing step returns its own code, so a nonzero result shows where the other process
    // stopped; 0 means every step succeeded.
    return InOtherProcess([file, n, change] {
      Names other(file);
      if (!other.ops().Open(kOpenShared).ok()) return 1;
      if (!other.ops().GetByNumber(n).ok()) return 2;
      if (!change(other).ok()) return 3;
      return other.ops().Close().ok() ? 0 : 4;
    });
  }
  std::vector<std::string> Walk() {
    std::vector<std::string> out;
    while (t.ops().Next().ok()) out.push_back(t.name());
    return out;
  }
};

TEST_F(OpsSharingTest, EntriesWhoseRecordAnotherProcessRemovedArePassedOver) {
  // Key 1 is built first so its entries are current before the other process deletes anything.
  ASSERT_TRUE(t.ops().BuildKey(1).ok());                 // the index, up to date
  ASSERT_TRUE(t.ops().BuildIndex(2, "-NAM:NAME").ok());  // dynamic, descending, in memory
  // Two records are removed by another process, so this process's key 1 and the index built in
  // memory still hold entries for them.
  ASSERT_EQ(Elsewhere(cid, [](Names& o) { return o.ops().Delete(); }), 0);
  ASSERT_EQ(Elsewhere(bob, [](Names& o) { return o.ops().Delete(); }), 0);
  struct Case {
    int key;
    std::vector<std::string> forward, backward;
  };
  for (const Case& c : {Case{1, {"Dee", "Ann"}, {"Ann", "Dee"}},
                        Case{2, {"Dee", "Ann"}, {"Ann", "Dee"}},
                        Case{0, {"Ann", "Dee"}, {"Dee", "Ann"}}}) {
    SCOPED_TRACE(c.key);
    // Setting the key reads nothing, so Eof stays false even though dead entries lie ahead.
    ASSERT_TRUE(t.ops().SetKey(c.key).ok());
    EXPECT_FALSE(t.ops().Eof());
    EXPECT_EQ(Walk(), c.forward);
    ASSERT_TRUE(t.ops().SetKey(c.key).ok());
    std::vector<std::string> back;
    while (t.ops().Previous().ok()) back.push_back(t.name());
    // Both directions skip the dead entries in every key, and only Ann and Dee are read.
    EXPECT_EQ(back, c.backward);
  }
  // The index still holds the dead entries; its next build drops them.
  EXPECT_EQ(t.ops().GetKeyProperty(1, KeyProperty::kRebuildPoint).value(), std::to_string(bob));
}

TEST_F(OpsSharingTest, PutAfterWatchSeesAnotherProcessesChange) {
  struct Case {
    const char* what;
    bool watch;
    bool memo_only;
    int expected;
    std::string stored;  // the name afterwards
  };
  const Case cases[] = {
      {"watched, record changed: 89, nothing written", true, false,
       err::kRecordChangedByAnotherStation, "Bobby"},
      {"watched, memo changed: 89", true, true, err::kRecordChangedByAnotherStation, "Bob"},
      {"not watched: overwritten", false, false, 0, "Robert"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Watch is set before the read, so the Put later is checked against changes made after that
    // read.
    if (c.watch) {
      ASSERT_TRUE(t.ops().Watch().ok());
    }
    ASSERT_TRUE(t.ops().GetByNumber(bob).ok());
    const bool memo_only = c.memo_only;
    const std::string note = c.what;  // a note of its own for every case
    // The other process writes a new memo, and unless memo_only also writes the name "Bobby", then
    // puts the record.
    ASSERT_EQ(Elsewhere(bob, [memo_only, note](Names& o) {
                Status s = o.ops().SetMemo(0, std::span<const uint8_t>(
                    reinterpret_cast<const uint8_t*>(note.data()), note.size()));
                if (!s.ok()) return s;
                if (!memo_only) o.Set("Bobby", 1);
                return o.ops().Put();
              }),
              0);
    t.Set("Robert", 1);
    // A memo change alone is enough to refuse a watched Put.
    EXPECT_EQ(t.ops().Put().code(), c.expected);
    ASSERT_TRUE(t.ops().GetByNumber(bob).ok());
    // Watched cases keep what the other process stored; the unwatched case keeps this process's
    // "Robert".
    EXPECT_EQ(t.name(), c.stored);
    // Put the record back for the next case.
    t.Set("Bob", 1);
    // This Put follows the fresh read just above with no change from elsewhere in between, so it
    // succeeds.
    ASSERT_TRUE(t.ops().Put().ok());
  }
}

TEST_F(OpsSharingTest, DuplicateTests) {
  ASSERT_TRUE(t.ops().GetByNumber(cid).ok());
  // The unchanged current record: its own entry counts.
  EXPECT_TRUE(t.ops().Duplicate().value());
  // Key 0 is unique, and Cid's own entry makes the duplicate test true.
  EXPECT_TRUE(t.ops().Duplicate(0).value());
  // Key 1 allows duplicates, so its answer is always false.
  EXPECT_FALSE(t.ops().Duplicate(1).value());  // a key with duplicates never
  t.Set("CID", 9);  // the key folds case
  EXPECT_TRUE(t.ops().Duplicate(0).value());
  t.Set("Eve", 9);
  // No key holds "Eve", so none of the keys reports a duplicate.
  EXPECT_FALSE(t.ops().Duplicate().value());
  t.Set("Ann", 9);
  // "Ann" already exists in unique key 0, so the add is refused and the count stays at four.
  EXPECT_EQ(t.ops().Add().code(), err::kCreatesDuplicateKey);
  EXPECT_EQ(t.ops().Records().value(), 4u);
}

}  // namespace
}  // namespace tessera
