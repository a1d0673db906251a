// PageCache: the eviction rule with its 20/100 bounds and idle factor,
// pinned and dirty pages, hashing by unit, the leaves kept within the leaf
// budget.
#include "storage/file/page_cache.h"

#include <gtest/gtest.h>

#include <map>
#include <random>

#include "storage/tree/page.h"
#include "storage/tree/record.h"

namespace tessera {
namespace {

class PageCacheTest : public ::testing::Test {
 protected:
  TsrRecord sentinel{std::span<const uint8_t>{}, std::span<const uint8_t>{}};
  PageCache cache;

  // Most cases look at the idle rule alone (the default): no leaf is kept.
  PageCacheTest() { cache.set_leaf_budget(0); }

  PageCache::Entry* Add(int32_t unit) {
    return cache.Add(std::make_unique<TsrPage>(unit, 0, &sentinel));
  }
  void AddMany(int n) {
    for (int i = 0; i < n; ++i) Add(i);
  }
};

TEST_F(PageCacheTest, FindsByUnitAcrossChainsAndRehomes) {
  // Units 5, 105 and -95 would share a chain under unit mod 100.
  PageCache::Entry* a = Add(5);
  PageCache::Entry* b = Add(105);
  PageCache::Entry* c = Add(-95);
  EXPECT_EQ(static_cast<uint32_t>(-95) % 100, 1u) << "negative units hash as unsigned";
  EXPECT_EQ(cache.Find(5), a);
  EXPECT_EQ(cache.Find(105), b);
  EXPECT_EQ(cache.Find(-95), c);
  EXPECT_EQ(cache.Find(205), nullptr);
  cache.Rehome(b, 77);
  EXPECT_EQ(cache.Find(105), nullptr);
  EXPECT_EQ(cache.Find(77), b);
  EXPECT_EQ(cache.EntryOf(b->page.get()), b);
  cache.Drop(a);
  EXPECT_EQ(cache.Find(5), nullptr);
  EXPECT_EQ(cache.clean_count(), 2u);
}

// The rule for the least recently used clean page P, with `count` clean
// pages: P stays when count < 100 and
//   (clock - P.last_use) < 4 * ((clock - P.load_stamp) / count).
TEST_F(PageCacheTest, IdleRuleDecidesForTheLeastRecentlyUsedPage) {
  struct Case {
    int count;
    uint32_t load, last_use;  // P's stamps, with the clock at 1000
    bool dropped;
  } cases[] = {
      {19, 0, 0, false},       // fewer than 20 clean pages: nothing goes
      {25, 0, 990, false},     // idle 10 < 4 * (1000 / 25) = 160
      {25, 0, 841, false},     // idle 159
      {25, 0, 840, true},      // idle 160
      {25, 990, 999, true},    // young: 4 * (10 / 25) = 0, unsigned division
      {100, 0, 999, true},     // 100 or more: the least recent goes anyway
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.count << " " << c.load << " " << c.last_use);
    PageCache cache;
    cache.set_leaf_budget(0);
    for (int i = 0; i < c.count; ++i)
      cache.Add(std::make_unique<TsrPage>(i, 0, &sentinel));
    // Every other page was used just now; P (unit 0) is the least recent.
    while (cache.clock() < 1000) cache.Use(cache.Find(c.count - 1));
    for (int i = 1; i < c.count; ++i) {
      cache.Find(i)->page->load_stamp = 0;
      cache.Find(i)->page->last_use = 1000;
    }
    TsrPage* p = cache.Find(0)->page.get();
    p->load_stamp = c.load;
    p->last_use = c.last_use;
    cache.Evict();
    EXPECT_EQ(cache.Find(0) == nullptr, c.dropped);
    // The pages after P were just used: eviction stops at the first of them.
    EXPECT_EQ(cache.clean_count(), static_cast<size_t>(c.count - (c.dropped ? 1 : 0)));
  }
}

TEST_F(PageCacheTest, PagesUsedOnceLeaveDownToTheFloor) {
  AddMany(150);
  cache.Evict();
  EXPECT_EQ(cache.clean_count(), PageCache::kKeepClean - 1);
  EXPECT_NE(cache.Find(149), nullptr) << "the most recent stay";
  EXPECT_EQ(cache.Find(0), nullptr);
}

TEST_F(PageCacheTest, PinnedAndDirtyPagesStay) {
  AddMany(150);
  for (int u : {0, 1, 2}) ++cache.Find(u)->page->pins;
  for (int u : {3, 4}) cache.MarkDirty(cache.Find(u));
  EXPECT_EQ(cache.dirty_count(), 2u);
  cache.Evict();
  for (int u : {0, 1, 2, 3, 4}) EXPECT_NE(cache.Find(u), nullptr) << u;
  EXPECT_EQ(cache.dirty_count(), 2u);
  EXPECT_EQ(cache.clean_count(), PageCache::kKeepClean - 1);
  cache.Clear();
  EXPECT_EQ(cache.clean_count() + cache.dirty_count(), 0u);
}

// The sum of memory held by dirty pages follows every change, drop and
// rehome, measuring only pages marked as changed: it always equals the sum
// taken over the whole dirty list.
TEST_F(PageCacheTest, DirtyBytesFollowChangesDropsAndClears) {
  std::mt19937 rng(7);
  auto exact = [&] {
    size_t sum = 0;
    for (PageCache::Entry* e : cache.dirty_list()) sum += PageCache::HeldBytes(*e->page);
    return sum;
  };
  std::vector<int32_t> units;
  int32_t next_key = 0;
  for (int step = 0; step < 4000; ++step) {
    const int what = static_cast<int>(rng() % 10);
    if (what < 2 || units.empty()) {
      const int32_t u = static_cast<int32_t>(units.size()) + 1000 * (step % 3);
      if (cache.Find(u) != nullptr) continue;
      auto page = std::make_unique<TsrPage>(u, 0, &sentinel);
      page->dirty = rng() % 2 == 0;
      cache.Add(std::move(page));
      units.push_back(u);
    } else if (what < 8) {
      // A change: marked first, as the tree does, then records go in or out.
      PageCache::Entry* e = cache.Find(units[rng() % units.size()]);
      cache.MarkDirty(e);
      TsrPage* p = e->page.get();
      if (rng() % 4 != 0 || p->count() == 0) {
        std::string key = "k" + std::to_string(next_key++);
        p->Insert(TsrRecord::Make(std::span<const uint8_t>(
                                      reinterpret_cast<const uint8_t*>(key.data()), key.size()),
                                  std::span<const uint8_t>()));
      } else {
        p->Remove(p->First()).reset();
      }
    } else if (what == 8) {
      const size_t i = rng() % units.size();
      cache.Drop(cache.Find(units[i]));
      units.erase(units.begin() + static_cast<ptrdiff_t>(i));
    } else {
      const size_t i = rng() % units.size();
      const int32_t to = -1 - step;
      cache.Rehome(cache.Find(units[i]), to);
      units[i] = to;
    }
    if (step % 7 == 0) {
      ASSERT_EQ(cache.dirty_bytes(), exact()) << "step " << step;
    }
  }
  EXPECT_EQ(cache.dirty_bytes(), exact());
  EXPECT_GT(cache.dirty_bytes(), 0u);
  cache.Clear();
  EXPECT_EQ(cache.dirty_bytes(), 0u);
}

// Lookups stay right while the chains grow with the number of entries:
// random adds, drops and rehomes of positive and temporary units, many
// dirty (so that thousands stay cached), against a map.
TEST_F(PageCacheTest, LookupsMatchAModelWhileTheChainsGrow) {
  std::mt19937 rng(7);
  std::map<int32_t, PageCache::Entry*> model;
  auto fresh_unit = [&] {
    for (;;) {
      const int32_t u = static_cast<int32_t>(rng() % 40000) - 10000;
      if (!model.count(u)) return u;
    }
  };
  for (int step = 0; step < 30000; ++step) {
    const uint32_t what = rng() % 10;
    if (what < 6 || model.empty()) {
      const int32_t u = fresh_unit();
      auto page = std::make_unique<TsrPage>(u, 0, &sentinel);
      page->dirty = true;  // dirty pages are never evicted
      model[u] = cache.Add(std::move(page));
    } else {
      auto it = model.begin();
      std::advance(it, rng() % model.size());
      if (what < 8) {
        cache.Drop(it->second);
        model.erase(it);
      } else {
        const int32_t to = fresh_unit();
        PageCache::Entry* e = it->second;
        cache.Rehome(e, to);
        model.erase(it);
        model[to] = e;
      }
    }
    if (step % 1000 == 999) {
      ASSERT_EQ(cache.size(), model.size());
      for (const auto& [u, e] : model) ASSERT_EQ(cache.Find(u), e) << u;
      for (int k = 0; k < 200; ++k) {
        const int32_t u = static_cast<int32_t>(rng() % 40000) - 10000;
        ASSERT_EQ(cache.Find(u), model.count(u) ? model[u] : nullptr) << u;
      }
    }
  }
  EXPECT_GE(cache.chain_count(), cache.size()) << "chains grow with the entries";
  cache.Clear();
  EXPECT_EQ(cache.size(), 0u);
}

TEST_F(PageCacheTest, UseMakesAPageMostRecent) {
  AddMany(30);
  cache.Use(cache.Find(0));
  cache.Evict();
  EXPECT_NE(cache.Find(0), nullptr);
  EXPECT_EQ(cache.Find(1), nullptr);
}

// Leaves the idle rule lets go wait on a second list within the leaf
// budget: the most recent of them stay, a use brings one back to the first
// stage, a change takes it off, a smaller budget frees the least recent.
TEST_F(PageCacheTest, LeavesLetGoAreKeptWithinTheBudget) {
  const size_t one = PageCache::Bytes(*Add(1000)->page);
  cache.Drop(cache.Find(1000));
  cache.set_leaf_budget(50 * one);
  AddMany(150);
  cache.Evict();  // units 0..130 go by the idle rule, 131..149 stay
  EXPECT_EQ(cache.kept_count(), 50u);
  EXPECT_EQ(cache.kept_bytes(), 50 * one);
  EXPECT_EQ(cache.clean_count(), PageCache::kKeepClean - 1 + 50);
  EXPECT_EQ(cache.Find(80), nullptr) << "beyond the budget: freed";
  for (int u : {81, 130, 131, 149}) EXPECT_NE(cache.Find(u), nullptr) << u;

  cache.Use(cache.Find(81));
  EXPECT_EQ(cache.kept_count(), 49u);
  cache.MarkDirty(cache.Find(82));
  EXPECT_EQ(cache.kept_count(), 48u);
  EXPECT_EQ(cache.kept_bytes(), 48 * one);
  cache.Evict();  // 81 was just used and stays; 131 joins the kept ones
  EXPECT_EQ(cache.kept_count(), 49u);
  EXPECT_NE(cache.Find(81), nullptr);

  cache.set_leaf_budget(10 * one);
  EXPECT_EQ(cache.kept_count(), 10u);
  EXPECT_EQ(cache.Find(121), nullptr);
  for (int u : {122, 131}) EXPECT_NE(cache.Find(u), nullptr) << u;
  cache.Clear();
  EXPECT_EQ(cache.size(), 0u);
  EXPECT_EQ(cache.kept_bytes(), 0u);
}

}  // namespace
}  // namespace tessera
