// PageCache: the pages of one file held in memory.
//
// Structure:
//   - hash chains of entries by unit: a power of two of them, at least
//     kMinChains, doubled whenever the entries outnumber the chains, so a
//     lookup walks about one entry however many pages are cached;
//   - a clean list in least-recently-used order (head = least recent) and a
//     dirty list in the order pages became dirty, each with its count;
//   - a use clock, raised at every page use.
//
// Eviction (run before every page fetch): while the clean list of leaves
// holds at least 20 pages, look at the least recently used clean leaf P that
// is not pinned. Unless the list holds 100 pages or more, P stays (and
// eviction stops) when it was used recently compared with its age in the
// cache:
//
//     (clock - P.last_use) < 4 * ((clock - P.load_stamp) / clean count)
//
// otherwise P is dropped and the loop goes on. Pinned pages are passed over.
//
// Clean index pages (level >= 1) have a least-recently-used list of their
// own and leave only when together they pass kIndexBudget bytes. They are
// few (one per 20 to 200 pages below them) and lie on every descent; under
// the leaves' rule a walk or a run of finds that loads a new leaf at every
// step made them look idle, and every descent read and decoded them again.
//
// Clean leaves the idle rule lets go can be kept instead of freed: with a
// leaf budget set, they move to the tail of a second least-recently-used
// list, the kept leaves, which holds at most leaf_budget() bytes and frees
// its least recently used pages beyond that. A kept leaf that is used again
// goes back to the tail of the first list. A walk in key order visits the
// data pages in record-number order, scattered over the whole table, and
// under the idle rule alone reads and decodes a page for nearly every
// record; a budget that holds the table reads each block once.
//
// The budget is 0 (the idle rule alone) unless a caller sets one. Measured
// on items tables whose blocks the OS already caches (decoded pages free
// their records in one step): at 100,000 records a budget holding the whole
// table (about 45 MB more memory) made lookups by key 25% faster and
// key-order walks 20-60% faster; at 1,000,000 records no budget of 32 or
// 64 MB holds the table, and lookups and walks were 10-35% slower than
// under the idle rule alone (pages kept and searched in cold memory cost
// more than the reads they save when most of them leave before their next
// use).
//
// Memory held by dirty pages is kept as a sum, for the spilling of long
// transactions: each dirty entry's `bytes` is its page's HeldBytes when last
// measured, and the pages changed since (Touch) are measured again when the
// sum is asked for. So the sum costs the pages changed, not the pages dirty.
//
// Invariants:
//  1. Every entry is on exactly one chain (that of its page's unit) and on
//     exactly one list: the dirty list when page->dirty, else the clean list.
//  2. Dirty pages are never evicted; pinned pages are never evicted.
//  3. Dropping a page detaches every cursor standing on it first (each
//     keeps a key copy), then frees the page and its records.
//  4. Units are unique among the entries.
//  5. Only leaves are kept; index_bytes_ and kept_bytes_ are the sums of
//     `bytes` over the index and kept lists, and kept_bytes_ is at most the
//     budget after Evict unless pinned pages hold it up.
//  6. dirty_bytes_ is the sum of `bytes` over the dirty list; a dirty page
//     changed since it was last measured is on touched_ (exactly once, with
//     `touched` set); only dirty entries are there.
#pragma once

#include <array>
#include <cstdint>
#include <list>
#include <memory>
#include <vector>

namespace tessera {

class TsrPage;

class PageCache {
 public:
  static constexpr size_t kMinChains = 128;
  static constexpr size_t kKeepClean = 20;
  static constexpr size_t kMaxClean = 100;
  static constexpr uint32_t kIdleFactor = 4;
  // Memory the clean index pages may hold (their estimates plus the record
  // objects) before the least recently used ones leave.
  static constexpr size_t kIndexBudget = size_t{16} << 20;
  // Memory the kept leaves may hold, counted the same way (see above).
  static constexpr size_t kLeafBudget = 0;
  // What a clean page counts against its budget.
  static size_t Bytes(const TsrPage& page);
  // What a dirty page holds in memory, roughly: its bytes (the estimate
  // bounds them) and a record object for each record.
  static size_t HeldBytes(const TsrPage& page);

  struct Entry {
    std::unique_ptr<TsrPage> page;
    // The block to write at commit (encoded, or read raw for a page that
    // only moved); valid while `block_ready`.
    std::vector<uint8_t> block;
    bool block_ready = false;
    // A leaf's block set aside after placing (block empty): its size, and
    // the page encodes it again when it is written. So a commit holds the
    // pages and one leaf block at a time, not every block at once.
    size_t block_bytes = 0;
    Entry* chain_next = nullptr;
    Entry* chain_prev = nullptr;  // unlinking needs no chain walk
    std::list<Entry*>::iterator pos;  // in the clean or dirty list
    enum class List : uint8_t { kLeaves, kIndex, kKept, kDirty };
    List list = List::kLeaves;  // which list `pos` points into
    size_t bytes = 0;  // its share of index_bytes_ / kept_bytes_ / dirty_bytes_
    bool touched = false;  // on touched_ (dirty pages only)
  };

  PageCache();
  ~PageCache();
  PageCache(const PageCache&) = delete;
  PageCache& operator=(const PageCache&) = delete;

  Entry* Find(int32_t unit) const;
  // The entry of a page known to be cached (nullptr when it is not).
  Entry* EntryOf(const TsrPage* page) const;

  // Adds a page (its unit must not be cached yet). It takes the clock as its
  // load stamp and counts as used; a dirty page goes on the dirty list.
  Entry* Add(std::unique_ptr<TsrPage> page);
  // A use of a clean page: clock + 1, last use stamp, use count, and it
  // becomes the most recently used (a kept leaf returns to the leaves).
  void Use(Entry* e);
  // Moves a clean page to the tail of the dirty list; a dirty page is only
  // noted as changed (Touch).
  void MarkDirty(Entry* e);
  // Notes that a dirty page has changed: it is measured again by
  // dirty_bytes().
  void Touch(Entry* e);
  // Memory the dirty pages hold (HeldBytes summed), the changed ones
  // measured now.
  size_t dirty_bytes();
  // The page now lives at `unit`.
  void Rehome(Entry* e, int32_t unit);
  // Removes the entry and frees its page (cursors detached first).
  void Drop(Entry* e);
  // Removes the entry and hands the page back (cursors detached).
  std::unique_ptr<TsrPage> Take(Entry* e);
  // The eviction rule above; the leaves it lets go are kept within the
  // leaf budget.
  void Evict();
  size_t leaf_budget() const { return leaf_budget_; }
  // Trims the kept leaves at once to the new budget (0: none are kept).
  void set_leaf_budget(size_t bytes);
  // Drops every page, clean and dirty.
  void Clear();

  size_t clean_count() const { return clean_.size() + clean_index_.size() + kept_.size(); }
  size_t kept_count() const { return kept_.size(); }
  size_t kept_bytes() const { return kept_bytes_; }
  size_t clean_index_count() const { return clean_index_.size(); }
  size_t clean_index_bytes() const { return index_bytes_; }
  size_t size() const { return entries_; }
  size_t chain_count() const { return chains_.size(); }
  size_t dirty_count() const { return dirty_.size(); }
  uint32_t clock() const { return clock_; }
  // The dirty entries in dirty-list order.
  std::vector<Entry*> DirtyEntries() const { return {dirty_.begin(), dirty_.end()}; }
  const std::list<Entry*>& dirty_list() const { return dirty_; }

 private:
  // Fibonacci hashing: neighbouring units (and temporary units counting
  // down) spread over the chains.
  size_t ChainOf(int32_t unit) const {
    return static_cast<size_t>((static_cast<uint32_t>(unit) * 0x9E3779B1u) >> shift_);
  }
  void Link(Entry* e);
  void Grow();
  void Unchain(Entry* e);
  void Unlink(Entry* e);  // off its chain and its list

  std::vector<Entry*> chains_;
  int shift_ = 0;       // 32 - log2(chains_.size())
  size_t entries_ = 0;
  std::list<Entry*>& ListOf(Entry* e);
  // Takes a clean entry off its list (and its bytes off the list's sum).
  void Unlist(Entry* e);
  // Moves a leaf the idle rule lets go to the kept leaves (or frees it when
  // there is no budget).
  void Keep(Entry* e);
  // Frees the least recently used kept leaves beyond the budget.
  void TrimKept();

  std::list<Entry*> clean_;        // leaves
  std::list<Entry*> clean_index_;  // index pages
  size_t index_bytes_ = 0;
  std::list<Entry*> kept_;  // leaves let go by the idle rule
  size_t kept_bytes_ = 0;
  size_t leaf_budget_ = kLeafBudget;
  std::list<Entry*> dirty_;
  size_t dirty_bytes_ = 0;
  std::vector<Entry*> touched_;  // dirty pages changed since measured
  uint32_t clock_ = 0;
};

}  // namespace tessera
