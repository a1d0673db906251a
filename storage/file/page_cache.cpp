/*
 * Holds a file's decoded pages in hash chains keyed by unit and on one of four lists (clean
 * leaves, clean index pages, kept leaves, dirty pages), the one recorded in the entry's `list`
 * field. Add, Use and MarkDirty place and move entries and stamp them with the use clock; Evict,
 * Keep and TrimKept free clean pages under the idle rule and the byte budgets. Unlist keeps each
 * list's byte sum in step whenever an entry leaves a list. Grow doubles the chains when entries
 * outnumber them.
 */
#include "storage/file/page_cache.h"

#include <algorithm>

#include "storage/tree/page.h"
#include "storage/tree/record.h"

namespace tessera {

PageCache::PageCache() : chains_(kMinChains, nullptr) {
  int bits = 0;
  while ((size_t{1} << bits) < kMinChains) ++bits;
  // With 128 chains bits is 7 and shift_ 25, so ChainOf keeps the top 7 bits of the 32-bit
  // product.
  shift_ = 32 - bits;
}
PageCache::~PageCache() { Clear(); }

size_t PageCache::Bytes(const TsrPage& page) {
  return page.estimate + page.count() * sizeof(TsrRecord);
}

size_t PageCache::HeldBytes(const TsrPage& page) {
  return Bytes(page) + page.count() * 16;  // and the allocator's share of each record
}

std::list<PageCache::Entry*>& PageCache::ListOf(Entry* e) {
  switch (e->list) {
    case Entry::List::kIndex: return clean_index_;
    case Entry::List::kKept: return kept_;
    case Entry::List::kDirty: return dirty_;
    // kLeaves falls through to the clean leaves list.
    case Entry::List::kLeaves: break;
  }
  return clean_;
}

void PageCache::Unlist(Entry* e) {
  ListOf(e).erase(e->pos);
  // Clean leaves carry bytes 0, so only the other three lists have a sum to lower.
  if (e->list == Entry::List::kIndex) index_bytes_ -= e->bytes;
  if (e->list == Entry::List::kKept) kept_bytes_ -= e->bytes;
  if (e->list == Entry::List::kDirty) {
    dirty_bytes_ -= e->bytes;
    if (e->touched) {
      // Few pages change within an operation: the list is short.
      auto it = std::find(touched_.begin(), touched_.end(), e);
      *it = touched_.back();
      touched_.pop_back();
      e->touched = false;
    }
  }
  // Reset so the list the entry joins next starts its share from zero.
  e->bytes = 0;
}

PageCache::Entry* PageCache::Find(int32_t unit) const {
  for (Entry* e = chains_[ChainOf(unit)]; e != nullptr; e = e->chain_next) {
    if (e->page->unit == unit) return e;
  }
  return nullptr;
}

PageCache::Entry* PageCache::EntryOf(const TsrPage* page) const {
  Entry* e = Find(page->unit);
  // A different page object cached under the same unit also gives nullptr.
  return e != nullptr && e->page.get() == page ? e : nullptr;
}

void PageCache::Grow() {
  std::vector<Entry*> old(chains_.size() * 2, nullptr);
  old.swap(chains_);
  // One more bit of hash per doubling: 256 chains use shift 24; every entry must be relinked
  // because its chain changes.
  --shift_;
  for (Entry* head : old) {
    for (Entry* e = head; e != nullptr;) {
      // Link rewrites chain_next, so the successor is saved first.
      Entry* next = e->chain_next;
      Link(e);
      e = next;
    }
  }
}

void PageCache::Link(Entry* e) {
  const size_t c = ChainOf(e->page->unit);
  e->chain_prev = nullptr;
  e->chain_next = chains_[c];
  if (e->chain_next != nullptr) e->chain_next->chain_prev = e;
  chains_[c] = e;
}

void PageCache::Unchain(Entry* e) {
  if (e->chain_prev != nullptr) {
    e->chain_prev->chain_next = e->chain_next;
  } else {
    // Found by the page's current unit, so Rehome must unchain before changing the unit.
    chains_[ChainOf(e->page->unit)] = e->chain_next;
  }
  if (e->chain_next != nullptr) e->chain_next->chain_prev = e->chain_prev;
  e->chain_next = e->chain_prev = nullptr;
}

void PageCache::Unlink(Entry* e) {
  Unchain(e);
  --entries_;
  Unlist(e);
}

PageCache::Entry* PageCache::Add(std::unique_ptr<TsrPage> page) {
  auto* e = new Entry;
  e->page = std::move(page);
  e->page->load_stamp = clock_;
  // Growing before Link hashes the new entry with the new shift: the 129th entry among 128 chains
  // doubles them to 256.
  if (++entries_ > chains_.size()) Grow();
  Link(e);
  if (e->page->dirty) {
    e->list = Entry::List::kDirty;
    e->pos = dirty_.insert(dirty_.end(), e);
    // Dirty pages skip Use, so the clock stamps are set here; Touch queues the page, whose bytes
    // are 0, to be measured by dirty_bytes().
    Touch(e);
    ++clock_;
    e->page->last_use = clock_;
    ++e->page->use_count;
  } else {
    // Clean index pages are measured now for index_bytes_; clean leaves stay on the leaves list
    // with bytes 0.
    if (e->page->level > 0) {
      e->list = Entry::List::kIndex;
      e->bytes = Bytes(*e->page);
      index_bytes_ += e->bytes;
    }
    e->pos = ListOf(e).insert(ListOf(e).end(), e);
    Use(e);
  }
  return e;
}

void PageCache::Use(Entry* e) {
  ++clock_;
  e->page->last_use = clock_;
  ++e->page->use_count;
  if (e->list == Entry::List::kKept) {
    Unlist(e);
    // Unlist took its bytes off kept_bytes_; it rejoins at the tail of the clean leaves.
    e->list = Entry::List::kLeaves;
    e->pos = clean_.insert(clean_.end(), e);
  } else if (e->list != Entry::List::kDirty) {
    // Splice moves the node to the tail in place, so `pos` stays valid.
    ListOf(e).splice(ListOf(e).end(), ListOf(e), e->pos);
  }
}

void PageCache::MarkDirty(Entry* e) {
  if (!e->page->dirty) {
    // Unlist zeroes the entry's bytes; the Touch below queues it so the next dirty_bytes() adds
    // its size.
    Unlist(e);
    e->list = Entry::List::kDirty;
    e->page->dirty = true;
    e->pos = dirty_.insert(dirty_.end(), e);
  }
  Touch(e);
}

void PageCache::Touch(Entry* e) {
  if (e->list != Entry::List::kDirty || e->touched) return;
  e->touched = true;
  touched_.push_back(e);
}

size_t PageCache::dirty_bytes() {
  for (Entry* e : touched_) {
    const size_t now = HeldBytes(*e->page);
    // Adds only the change since the last measurement: 300 before and 500 now raise the sum by
    // 200.
    dirty_bytes_ = dirty_bytes_ - e->bytes + now;
    e->bytes = now;
    e->touched = false;
  }
  touched_.clear();
  return dirty_bytes_;
}

void PageCache::Rehome(Entry* e, int32_t unit) {
  Unchain(e);
  // The unit changes between Unchain and Link, so the entry moves to the new unit's chain.
  e->page->unit = unit;
  Link(e);
}

std::unique_ptr<TsrPage> PageCache::Take(Entry* e) {
  Unlink(e);
  std::unique_ptr<TsrPage> page = std::move(e->page);
  delete e;
  // The page has been moved out of the entry, so it stays alive after the delete.
  page->DetachCursors();
  return page;
}

void PageCache::Drop(Entry* e) { Take(e).reset(); }

void PageCache::Evict() {
  for (auto it = clean_index_.begin(); index_bytes_ > kIndexBudget && it != clean_index_.end();) {
    // Advanced before Drop, which erases the current node; pinned index pages are passed over.
    Entry* p = *it++;
    if (p->page->pins == 0) Drop(p);
  }
  auto it = clean_.begin();
  while (clean_.size() >= kKeepClean && it != clean_.end()) {
    Entry* p = *it;
    if (p->page->pins > 0) {
      ++it;
      continue;
    }
    uint32_t count = static_cast<uint32_t>(clean_.size());
    if (count < kMaxClean &&
        clock_ - p->page->last_use <
            kIdleFactor * ((clock_ - p->page->load_stamp) / count)) {
      return;
    }
    // Advanced before Keep, which takes P off the clean list.
    ++it;
    Keep(p);
  }
}

void PageCache::Keep(Entry* e) {
  if (leaf_budget_ == 0) {
    // Without a budget the leaf is freed at once.
    Drop(e);
    return;
  }
  Unlist(e);
  e->list = Entry::List::kKept;
  e->bytes = Bytes(*e->page);
  kept_bytes_ += e->bytes;
  e->pos = kept_.insert(kept_.end(), e);
  TrimKept();
}

void PageCache::TrimKept() {
  for (auto it = kept_.begin(); kept_bytes_ > leaf_budget_ && it != kept_.end();) {
    Entry* p = *it++;
    // Pinned kept leaves stay, so kept_bytes_ can remain above the budget.
    if (p->page->pins == 0) Drop(p);
  }
}

void PageCache::set_leaf_budget(size_t bytes) {
  leaf_budget_ = bytes;
  TrimKept();
}

void PageCache::Clear() {
  while (!clean_.empty()) Drop(clean_.front());
  while (!clean_index_.empty()) Drop(clean_index_.front());
  while (!kept_.empty()) Drop(kept_.front());
  while (!dirty_.empty()) Drop(dirty_.front());
}

}  // namespace tessera
