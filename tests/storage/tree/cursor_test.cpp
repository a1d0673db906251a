#include "storage/tree/cursor.h"

#include <gtest/gtest.h>

#include <iterator>
#include <optional>
#include <random>
#include <set>

#include "storage/tree/page.h"
#include "storage/tree/record.h"
#include "tests/support/storage/fake_page_store.h"
#include "storage/tree/tree.h"

namespace tessera {
namespace {

using testing::Bytes;
using testing::FailureOf;
using testing::FakePageStore;
using testing::MakeRecord;
using testing::VerifyTree;

using Key = std::vector<uint8_t>;

Key Number(uint32_t n) {
  return Bytes({0, 0, 0, 1, 0xF3, int(n >> 24), int(n >> 16 & 0xFF), int(n >> 8 & 0xFF),
                int(n & 0xFF)});
}

Key KeyOf(const TsrRecord* r) { return Key(r->key().begin(), r->key().end()); }

class CursorTest : public ::testing::Test {
 protected:
  // Records 1..n of 100 bytes each, committed: several leaves.
  void Fill(uint32_t n) {
    for (uint32_t i = 1; i <= n; ++i) {
      ASSERT_TRUE(tree_.Insert(MakeRecord(Number(i), Key(91, 0x20))).ok());
    }
    store_.Commit();
  }

  FakePageStore store_;
  TsrTree tree_{&store_};
};

TEST_F(CursorTest, StandsNowhereUntilCurrentThenOnTheExactKey) {
  Fill(10);
  TsrCursor cursor(&tree_);
  EXPECT_EQ(cursor.page(), nullptr);
  EXPECT_EQ(cursor.Current(), nullptr);  // empty key: the hidden smallest record
  cursor.Set(Number(4));
  EXPECT_EQ(cursor.page(), nullptr);
  ASSERT_NE(cursor.Current(), nullptr);
  EXPECT_EQ(KeyOf(cursor.Current()), Number(4));
  cursor.Set(Bytes({0, 0, 0, 1, 0xF3, 0, 0, 0}));  // between keys
  EXPECT_EQ(cursor.Current(), nullptr);
  EXPECT_NE(cursor.page(), nullptr);
}

// A cursor whose record another cursor deletes finds nothing at that key
// and stands on the leaf that covers it: whether the record was unlinked in
// place (it had a predecessor in its page) or removed through the tree (it
// was the first of its leaf).
TEST_F(CursorTest, RecordDeletedUnderAnotherCursor) {
  Fill(200);
  TsrPage* root = store_.GetRootPage();
  ASSERT_GE(root->level, 1);
  const Key first_of_second_leaf = KeyOf(TsrPage::Next(root->First()));
  const Key after_first = KeyOf(tree_.Next(first_of_second_leaf));
  for (const Key& victim : {after_first, first_of_second_leaf}) {
    TsrCursor a(&tree_), b(&tree_);
    a.Set(victim);
    b.Set(victim);
    ASSERT_NE(a.Current(), nullptr);
    ASSERT_NE(b.Current(), nullptr);
    ASSERT_TRUE(a.Delete());
    EXPECT_EQ(b.Current(), nullptr);
    ASSERT_NE(b.page(), nullptr);
    EXPECT_EQ(b.page(), tree_.Descend(victim, 0));
    EXPECT_TRUE(std::ranges::equal(b.key(), victim));
    // The deleting cursor stands on the record before.
    ASSERT_NE(a.Current(), nullptr);
    EXPECT_LT(CompareKeys(a.Current()->key(), victim), 0);
    EXPECT_EQ(tree_.Next(KeyOf(a.Current())), tree_.Next(victim));
  }
  EXPECT_EQ(VerifyTree(&store_), "");
}

TEST_F(CursorTest, AppendsGoStraightIntoThePageAndSplitsDetach) {
  TsrCursor cursor(&tree_);
  int splits = 0;
  for (uint32_t n = 1; n <= 2000; ++n) {
    TsrPage* before = cursor.page();
    ASSERT_TRUE(cursor.Insert(MakeRecord(Number(n), Key(30, 0x20))).ok());
    ASSERT_NE(cursor.record(), nullptr);
    EXPECT_EQ(KeyOf(cursor.record()), Number(n));
    if (before != nullptr && cursor.page() != before) ++splits;
    if (n % 500 == 0) store_.Commit();  // pages leave memory under the cursor
  }
  EXPECT_GT(splits, 5);
  EXPECT_EQ(VerifyTree(&store_), "");
  uint32_t n = 0;
  for (TsrRecord* r = tree_.Next(Key{}); r != nullptr; r = tree_.Next(*r)) {
    ASSERT_EQ(KeyOf(r), Number(++n));
  }
  EXPECT_EQ(n, 2000u);
}

TEST_F(CursorTest, DeletingBackwardsEmptiesTheTree) {
  Fill(300);
  TsrCursor cursor(&tree_);
  cursor.Set(Number(300));
  uint32_t expected = 300;
  while (TsrRecord* r = cursor.Current()) {
    ASSERT_EQ(KeyOf(r), Number(expected--));
    ASSERT_TRUE(cursor.Delete());
  }
  EXPECT_EQ(expected, 0u);
  EXPECT_FALSE(cursor.Delete());
  EXPECT_EQ(tree_.Next(Key{}), nullptr);
  EXPECT_EQ(VerifyTree(&store_), "");
}

TEST_F(CursorTest, EvictionDetachesWithAKeyCopy) {
  Fill(50);
  TsrCursor cursor(&tree_);
  cursor.Set(Number(17));
  ASSERT_NE(cursor.Current(), nullptr);
  store_.EvictClean();
  EXPECT_EQ(cursor.page(), nullptr);
  EXPECT_EQ(cursor.record(), nullptr);
  ASSERT_NE(cursor.Current(), nullptr);
  EXPECT_EQ(KeyOf(cursor.Current()), Number(17));
}

TEST_F(CursorTest, RefusalsAndFailures) {
  Fill(5);
  TsrCursor cursor(&tree_);
  cursor.Set(Number(5));
  ASSERT_NE(cursor.Current(), nullptr);
  EXPECT_FALSE(cursor.Insert(MakeRecord(Number(6), Key(kMaxRecordLength, 1))).ok());
  EXPECT_EQ(tree_.Find(Number(6)), nullptr);
  EXPECT_EQ(FailureOf([&] { (void)cursor.Insert(MakeRecord(Number(5))); }), 706);

  store_.write_intent = false;
  EXPECT_EQ(FailureOf([&] { (void)cursor.Insert(MakeRecord(Number(7))); }), 231);
  EXPECT_EQ(FailureOf([&] { cursor.Delete(); }), 337);
  store_.write_intent = true;
  store_.header_valid = false;
  EXPECT_EQ(FailureOf([&] { (void)cursor.Insert(MakeRecord(Number(7))); }), 232);
  EXPECT_EQ(FailureOf([&] { cursor.Current(); }), 256);
  store_.header_valid = true;
  EXPECT_NE(cursor.Current(), nullptr);
}

// Cursors stepping forwards and backwards with Next/Previous while records
// come and go around them -- inserts that split pages, deletes through the
// tree and at another cursor, commits and evictions that drop their pages --
// always reach the record after (before) their place in the tree as it is
// then, as a sorted set of the same keys says.
TEST_F(CursorTest, SteppingFollowsAModelThroughSplitsDeletesAndEvictions) {
  for (const bool harsh : {false, true}) {
    SCOPED_TRACE(harsh ? "every fetch evicts" : "evictions now and then");
    FakePageStore store;
    TsrTree tree(&store);
    std::mt19937 rng(harsh ? 11 : 5);
    std::set<Key> model;
    auto add = [&](uint32_t n) {
      if (model.insert(Number(n)).second) {
        ASSERT_TRUE(tree.Insert(MakeRecord(Number(n), Key(20 + n % 70, 0x41))).ok());
      }
    };
    for (uint32_t n = 1; n <= 600; n += 2) add(n);
    store.Commit();
    store.evict_on_get = harsh;

    struct Walker {
      std::unique_ptr<TsrCursor> cursor;
      Key place;  // the key the cursor stands on (or last stood on)
    };
    std::vector<Walker> walkers;
    for (int i = 0; i < 3; ++i) {
      Walker w{std::make_unique<TsrCursor>(&tree), {}};
      TsrRecord* first = tree.Next(Key{});
      ASSERT_NE(first, nullptr);
      w.cursor->Place(first);
      w.place = KeyOf(first);
      walkers.push_back(std::move(w));
    }
    TsrCursor deleter(&tree);
    for (int step = 0; step < 6000; ++step) {
      const uint32_t what = rng() % 100;
      if (what < 50) {
        Walker& w = walkers[rng() % walkers.size()];
        const bool forward = rng() % 3 != 0;
        TsrRecord* r = forward ? w.cursor->Next() : w.cursor->Previous();
        std::optional<Key> expected;
        if (forward) {
          auto it = model.upper_bound(w.place);
          if (it != model.end()) expected = *it;
        } else {
          auto it = model.lower_bound(w.place);
          if (it != model.begin()) expected = *std::prev(it);
        }
        ASSERT_EQ(r != nullptr, expected.has_value()) << "step " << step;
        if (r != nullptr) {
          ASSERT_EQ(KeyOf(r), *expected) << "step " << step;
          w.place = *expected;
        }
      } else if (what < 75) {
        add(1 + rng() % 1200);
      } else if (what < 85 && !model.empty()) {
        auto it = model.begin();
        std::advance(it, rng() % model.size());
        TsrRecord* r = tree.Find(*it);
        ASSERT_NE(r, nullptr);
        tree.Delete(r);
        model.erase(it);
      } else if (what < 95 && !model.empty()) {
        auto it = model.begin();
        std::advance(it, rng() % model.size());
        deleter.Set(*it);
        ASSERT_TRUE(deleter.Delete());
        model.erase(it);
      } else if (what < 98) {
        store.Commit();
      } else {
        store.EvictClean();
      }
    }
    EXPECT_EQ(VerifyTree(&store), "");
    walkers.clear();
  }
}

}  // namespace
}  // namespace tessera
