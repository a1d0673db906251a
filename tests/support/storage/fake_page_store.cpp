/*
 * Backs the record tree with an in-memory page cache over a map of stored blocks, and checks a
 * tree's invariants. GetRootPage makes the root on its first call, NewPage hands out pages with
 * negative temporary units, and GetPage returns the cached page or decodes that unit's stored
 * block. Commit encodes the dirty pages, gives temporary units positive numbers, patches the
 * parents' child units, stores the blocks and empties the cache, so no page pointer taken before a
 * Commit may be used after it. VerifyTree walks depth-first from the root, checking each page and
 * each separator against its child.
 */
#include "tests/support/storage/fake_page_store.h"

#include <stdexcept>

namespace tessera::testing {

FakePageStore::~FakePageStore() { pages_.clear(); }

TsrPage* FakePageStore::GetRootPage() {
  // The root is made only once, seeded with one record whose key and data are empty; later calls
  // fetch it by its current unit.
  if (!has_root_) {
    has_root_ = true;
    TsrPage* root = NewPage(0);
    root_unit_ = root->unit;
    root->Insert(TsrRecord::Make(std::span<const uint8_t>(),
                                             std::span<const uint8_t>()));
    return root;
  }
  return GetPage(root_unit_);
}

TsrPage* FakePageStore::GetPage(int32_t unit) {
  // Eviction runs before the lookup and spares only the requested unit, so any other unpinned
  // clean page a caller still holds is freed here.
  if (evict_on_get) {
    for (auto it = pages_.begin(); it != pages_.end();) {
      TsrPage* p = it->second.get();
      if (!p->dirty && p->pins == 0 && p->unit != unit) {
        it = pages_.erase(it);
      } else {
        ++it;
      }
    }
  }
  auto it = pages_.find(unit);
  if (it != pages_.end()) return it->second.get();
  auto block = blocks_.find(unit);
  // Neither cached nor stored means the unit was never made or was freed.
  if (block == blocks_.end()) throw std::logic_error("no page at that unit");
  std::unique_ptr<TsrPage> page = TsrPage::Decode(unit, block->second, &sentinel_);
  TsrPage* raw = page.get();
  pages_[unit] = std::move(page);
  return raw;
}

TsrPage* FakePageStore::NewPage(int level) {
  // Temporary units count down from -1 (-1, -2, ...); new pages start dirty so that the next
  // Commit encodes them and gives them real units.
  const int32_t unit = --next_temporary_;
  auto page = std::make_unique<TsrPage>(unit, level, &sentinel_);
  page->dirty = true;
  TsrPage* raw = page.get();
  pages_[unit] = std::move(page);
  return raw;
}

void FakePageStore::MarkDirty(TsrPage* page) {
  // Called before every change, so only a page the store holds may come.
  auto it = pages_.find(page->unit);
  if (it == pages_.end() || it->second.get() != page) {
    throw std::logic_error("a page the store does not hold marked dirty");
  }
  page->dirty = true;
}

void FakePageStore::FreePage(TsrPage* page) {
  // Both the block and the cached page go, so a later GetPage of this unit throws.
  if (page->pins != 0) throw std::logic_error("pinned page freed");
  if (page->unit == root_unit_) throw std::logic_error("root page freed");
  const int32_t unit = page->unit;
  blocks_.erase(unit);
  pages_.erase(unit);
  ++freed_;
}

void FakePageStore::EvictClean() {
  for (auto it = pages_.begin(); it != pages_.end();) {
    if (!it->second->dirty && it->second->pins == 0) {
      it = pages_.erase(it);
    } else {
      ++it;
    }
  }
}

void FakePageStore::Commit() {
  // 1. Encode dirty pages as they stand (units may still be temporary).
  std::map<TsrPage*, std::vector<uint8_t>> encoded;
  for (auto& [unit, page] : pages_) {
    if (page->dirty) encoded[page.get()] = page->Encode();
  }
  // 2. Real units for temporary ones.
  std::map<int32_t, int32_t> moved;
  std::map<int32_t, std::unique_ptr<TsrPage>> rekeyed;
  for (auto& [unit, page] : pages_) {
    // The map iterates in ascending order, so with next_unit_ at 3 and temporaries -2 and -1, -2
    // becomes 4 and -1 becomes 5; positive units keep their keys.
    if (unit < 0) {
      page->unit = ++next_unit_;
      moved[unit] = page->unit;
    }
    rekeyed[page->unit] = std::move(page);
  }
  pages_ = std::move(rekeyed);
  // A root still on a temporary unit follows its page to the new number.
  if (moved.count(root_unit_)) root_unit_ = moved[root_unit_];
  // 3. Parents name the moved children by their new units. Only dirty
  //    pages can name a temporary unit.
  for (auto& [unit, page] : pages_) {
    if (page->level == 0) continue;
    for (TsrRecord* r : page->Records()) {
      auto m = moved.find(r->child);
      if (m != moved.end()) {
        // A clean page has no entry in `encoded`, so a rewritten child unit there would never
        // reach a stored block.
        if (!page->dirty) throw std::logic_error("clean page names a temporary unit");
        r->child = m->second;
      }
    }
  }
  // 4. Refresh and keep the blocks; then the cache is empty.
  for (auto& [page, block] : encoded) {
    // Step 1 encoded the blocks while child units could still be temporary; each page refreshes
    // its block here, after step 3 has rewritten those units.
    page->RefreshBlock(&block);
    if (block.size() % kUnitBytes != 0 || block.size() > kMaxBlockBytes ||
        BlockStoredLength(block) > block.size()) {
      throw std::logic_error("bad block shape");
    }
    blocks_[page->unit] = std::move(block);
  }
  // Every page leaves memory; the next GetPage decodes it from blocks_.
  pages_.clear();
}

namespace {

// Keeps only the first fault it finds and carries on with the walk, so a damaged tree still gets
// fully visited.
struct TreeChecker {
  PageStore* store;
  std::string fault;

  void Fail(const std::string& what) {
    if (fault.empty()) fault = what;
  }

  void Visit(int32_t unit, int expected_level, bool is_root) {
    // The root is fetched through GetRootPage, so the unit argument is ignored for it.
    TsrPage* page = is_root ? store->GetRootPage() : store->GetPage(unit);
    // The page stays pinned for the whole visit, because the children's fetches below may evict
    // unpinned clean pages.
    PagePin pin(page);
    const std::string at = "page " + std::to_string(page->unit) + ": ";
    if (!page->Verify()) Fail(at + "balanced tree broken");
    if (expected_level >= 0 && page->level != expected_level) Fail(at + "level");
    if (page->estimate != page->ComputeEstimate()) Fail(at + "estimate");
    if (page->NeedsSplit()) Fail(at + "needs a split");
    // Only the root may be empty; an index root must still hold entries.
    if (!is_root && page->count() == 0) Fail(at + "empty non-root page");
    if (page->level == 0) return;
    if (page->count() == 0) Fail(at + "empty index root");
    std::vector<TsrRecord*> entries = page->Records();
    // A root index's leftmost entry must have an empty key, so that it covers every key below the
    // first separator.
    if (is_root && !entries.empty() && entries[0]->key_size() != 0) {
      Fail(at + "leftmost entry not empty");
    }
    for (TsrRecord* e : entries) {
      const std::vector<uint8_t> key(e->key().begin(), e->key().end());
      if (e->size() != e->key_size()) Fail(at + "entry with data");
      TsrPage* child = store->GetPage(e->child);
      if (child->count() == 0 || CompareKeys(child->First()->key(), key) != 0) {
        Fail(at + "separator differs from its child's first key");
      }
      Visit(e->child, page->level - 1, false);
    }
  }
};

}  // namespace

std::string VerifyTree(PageStore* store) {
  TreeChecker checker{store, {}};
  // An expected level of -1 skips the level check at the root, whose level is whatever the tree
  // has grown to.
  checker.Visit(0, -1, true);
  return checker.fault;
}

}  // namespace tessera::testing
