/*
 * Keeps one page's records in a weight-balanced binary search tree whose empty subtrees all point
 * at a shared sentinel, and converts that tree to and from its stored block. Lookups and in-order
 * walks descend from root_ and climb parent_ links. Insert and Remove go through Link and
 * ReplaceChild and move estimate by each record's Cost, while MoveAllTo and SplitInto hand
 * subtrees to another page and recompute both estimates. Any change to the record set clears
 * whole_group_, so only a page still holding exactly what Decode built frees its records as one
 * group. EncodePlain writes header, child array and record stream, PackBlock may compress the
 * stream, and Decode reverses both before rebuilding a perfectly balanced tree.
 */
#include "storage/tree/page.h"

#include <cstring>

#include "storage/base/coding.h"
#include "storage/tree/cursor.h"
#include "storage/base/internal_failure.h"
#include "storage/tree/record.h"
#include "storage/tree/record_stream.h"

namespace tessera {
namespace {


// Header field offsets.
constexpr size_t kOwnOffsetAt = 0;
constexpr size_t kStoredLengthAt = 4;
constexpr size_t kUnpackedLengthAt = 6;
constexpr size_t kEstimateAt = 8;
constexpr size_t kCountAt = 10;
constexpr size_t kLevelAt = 12;
// In index pages each record has a child unit of this width in the array after the header.
constexpr size_t kChildUnitBytes = 4;

// Pads to the next multiple of the 256-byte unit: 700 becomes 768, 768 stays 768, 0 stays 0.
constexpr size_t RoundUpToUnit(size_t n) {
  return (n + kUnitBytes - 1) / kUnitBytes * kUnitBytes;
}

// Widened to 64 bits before multiplying so the product cannot overflow int; unit 3 gives 1280 and
// unit -2 gives 0.
uint32_t OwnOffset(int32_t unit) {
  return static_cast<uint32_t>(512 + 256 * static_cast<int64_t>(unit));
}

}  // namespace

// The empty tree is the sentinel itself, so root_ starts there and count() is 0.
TsrPage::TsrPage(int32_t unit_in, int level_in, TsrRecord* sentinel)
    : unit(unit_in), level(level_in), sentinel_(sentinel), root_(sentinel) {}

// Cursors are detached before any record is freed. A page still holding exactly its decoded group
// frees that group in one step without visiting each record; otherwise every record is deleted,
// and group-made ones give their share back to their group.
TsrPage::~TsrPage() {
  DetachCursors();
  if (whole_group_ != nullptr) {
    whole_group_->FreeWhole();
    return;
  }
  for (TsrRecord* r : Records()) delete r;
}

uint32_t TsrPage::Weight(const TsrRecord* r) { return r->weight_; }

// Only the sentinel weighs 0 (invariant 1), so a zero weight marks every empty subtree.
bool TsrPage::Empty(const TsrRecord* r) { return r->weight_ == 0; }

// The root's weight counts the whole tree, so this takes constant time.
size_t TsrPage::count() const { return Weight(root_); }

TsrRecord* TsrPage::First() const {
  if (Empty(root_)) return nullptr;
  TsrRecord* n = root_;
  while (!Empty(n->left_)) n = n->left_;
  return n;
}

TsrRecord* TsrPage::Last() const {
  if (Empty(root_)) return nullptr;
  TsrRecord* n = root_;
  while (!Empty(n->right_)) n = n->right_;
  return n;
}

// Walks one root-to-leaf path: a node below key is remembered and the search goes right for a
// larger candidate, and a node above sends it left. An exact match ends the walk. Example: keys b,
// d, f and key e: d is below so best = d, f is above, its left is empty, result d.
TsrRecord* TsrPage::FindLE(std::span<const uint8_t> key) const {
  TsrRecord* best = nullptr;
  for (TsrRecord* n = root_; !Empty(n);) {
    const int c = CompareKeys(n->key(), key);
    if (c == 0) return n;
    if (c < 0) {
      best = n;
      n = n->right_;
    } else {
      n = n->left_;
    }
  }
  return best;
}

// Like FindLE without the early stop: an equal node sends the search left, so it is never the
// result.
TsrRecord* TsrPage::FindLT(std::span<const uint8_t> key) const {
  TsrRecord* best = nullptr;
  for (TsrRecord* n = root_; !Empty(n);) {
    if (CompareKeys(n->key(), key) < 0) {
      best = n;
      n = n->right_;
    } else {
      n = n->left_;
    }
  }
  return best;
}

// Mirror of FindLT: a node above key is remembered and the search goes left for a smaller
// candidate.
TsrRecord* TsrPage::FindGT(std::span<const uint8_t> key) const {
  TsrRecord* best = nullptr;
  for (TsrRecord* n = root_; !Empty(n);) {
    if (CompareKeys(n->key(), key) > 0) {
      best = n;
      n = n->left_;
    } else {
      n = n->right_;
    }
  }
  return best;
}

TsrRecord* TsrPage::Find(std::span<const uint8_t> key) const {
  TsrRecord* r = FindLE(key);
  return r != nullptr && CompareKeys(r->key(), key) == 0 ? r : nullptr;
}

// With a right subtree the successor is its leftmost node; otherwise climb while coming from a
// right child, and the first ancestor reached from its left side is the successor. The root's null
// parent ends the climb, giving nullptr after the last record.
TsrRecord* TsrPage::Next(const TsrRecord* record) {
  if (!Empty(record->right_)) {
    TsrRecord* n = record->right_;
    while (!Empty(n->left_)) n = n->left_;
    return n;
  }
  const TsrRecord* n = record;
  TsrRecord* p = record->parent_;
  while (p != nullptr && p->right_ == n) {
    n = p;
    p = p->parent_;
  }
  return p;
}

TsrRecord* TsrPage::Previous(const TsrRecord* record) {
  if (!Empty(record->left_)) {
    TsrRecord* n = record->left_;
    while (!Empty(n->right_)) n = n->right_;
    return n;
  }
  const TsrRecord* n = record;
  TsrRecord* p = record->parent_;
  while (p != nullptr && p->left_ == n) {
    n = p;
    p = p->parent_;
  }
  return p;
}

std::vector<TsrRecord*> TsrPage::Records() const {
  std::vector<TsrRecord*> out;
  out.reserve(count());
  // Reserving count() first means the in-order walk makes one allocation.
  for (TsrRecord* r = First(); r != nullptr; r = Next(r)) out.push_back(r);
  return out;
}

uint32_t TsrPage::Cost(const TsrRecord& record) const {
  // Example: a record of 40 bytes costs 45 in a leaf and 49 in an index page.
  return static_cast<uint32_t>(record.size()) + 5 + (level > 0 ? 4 : 0);
}

uint32_t TsrPage::ComputeEstimate() const {
  uint32_t e = kBlockHeaderBytes;
  for (TsrRecord* r = First(); r != nullptr; r = Next(r)) e += Cost(*r);
  return e;
}

// Example: estimate 5000 with 21 records splits but with 20 it does not; above 15094 any count
// splits.
bool TsrPage::SplitDue(uint32_t estimate, size_t count) {
  return estimate > kSplitHardLimit ||
         (estimate > kSplitSoftLimit && count > kSplitMinRecords);
}

bool TsrPage::NeedsSplit() const { return SplitDue(estimate, count()); }

// --- balanced tree -----------------------------------------------------------

void TsrPage::ReplaceChild(TsrRecord* parent, TsrRecord* old_child,
                           TsrRecord* new_child) {
  // A null parent means old_child was the root.
  if (parent == nullptr) {
    root_ = new_child;
  } else if (parent->left_ == old_child) {
    parent->left_ = new_child;
  } else {
    parent->right_ = new_child;
  }
  // The sentinel's parent link is never written, because every empty subtree shares it.
  if (!Empty(new_child)) new_child->parent_ = parent;
}

// The right child b rises to n's place and n becomes b's left child, taking b's former left
// subtree as its right. Weights are recomputed n first, because b's new weight includes n's.
TsrRecord* TsrPage::RotateLeft(TsrRecord* n) {
  TsrRecord* b = n->right_;
  TsrRecord* parent = n->parent_;
  n->right_ = b->left_;
  if (!Empty(b->left_)) b->left_->parent_ = n;
  ReplaceChild(parent, n, b);
  b->left_ = n;
  n->parent_ = b;
  n->weight_ = Weight(n->left_) + Weight(n->right_) + 1;
  b->weight_ = Weight(b->left_) + Weight(b->right_) + 1;
  return b;
}

// Mirror of RotateLeft: the left child a rises and n takes a's former right subtree as its left.
TsrRecord* TsrPage::RotateRight(TsrRecord* n) {
  TsrRecord* a = n->left_;
  TsrRecord* parent = n->parent_;
  n->left_ = a->right_;
  if (!Empty(a->right_)) a->right_->parent_ = n;
  ReplaceChild(parent, n, a);
  a->right_ = n;
  n->parent_ = a;
  n->weight_ = Weight(n->left_) + Weight(n->right_) + 1;
  a->weight_ = Weight(a->left_) + Weight(a->right_) + 1;
  return a;
}

// Rotates only when the heavier side's outer grandchild alone weighs at least the lighter side, so
// one single rotation suffices. The sentinel weighs 0, so Weight(b) > Weight(a) ensures b is a
// real node before b->right_ is read. Returns the node now in n's position.
TsrRecord* TsrPage::Rebalance(TsrRecord* n) {
  const TsrRecord* a = n->left_;
  const TsrRecord* b = n->right_;
  if (Weight(b) > Weight(a) && Weight(b->right_) >= Weight(a)) {
    return RotateLeft(n);
  }
  if (Weight(a) > Weight(b) && Weight(a->left_) >= Weight(b)) {
    return RotateRight(n);
  }
  return n;
}

// Descends as a search does to the empty slot, then walks back to the root adding one to each
// ancestor's weight and rebalancing it; the walk continues from the parent of whatever Rebalance
// leaves in that position, so a rotation skips no ancestor.
void TsrPage::Link(TsrRecord* record) {
  // Any record linked in breaks the one-group property, so the page must then free record by
  // record.
  whole_group_ = nullptr;
  TsrRecord* parent = nullptr;
  bool left = false;
  for (TsrRecord* n = root_; !Empty(n);) {
    const int c = CompareKeys(record->key(), n->key());
    if (c == 0) {
      // Ownership was taken from the caller, so the record is freed here before the failure is
      // raised.
      delete record;
      RaiseInternalFailure(failure::kPageDuplicateKey);
    }
    parent = n;
    left = c < 0;
    n = left ? n->left_ : n->right_;
  }
  // A new record is a leaf of weight 1 whose empty subtrees are the sentinel.
  record->left_ = record->right_ = sentinel_;
  record->parent_ = parent;
  record->weight_ = 1;
  record->page_ = this;
  if (parent == nullptr) {
    root_ = record;
    return;
  }
  (left ? parent->left_ : parent->right_) = record;
  // Back up the path: count the new record, then apply the rotation rule.
  for (TsrRecord* n = parent; n != nullptr;) {
    ++n->weight_;
    n = Rebalance(n)->parent_;
  }
}

void TsrPage::Insert(std::unique_ptr<TsrRecord> record) {
  // Cost is read while the unique_ptr still owns the record.
  const uint32_t cost = Cost(*record);
  Link(record.release());
  estimate += cost;
}

std::unique_ptr<TsrRecord> TsrPage::Remove(TsrRecord* record) {
  // FindLE returning this very pointer shows the record is in this page's tree, not just a record
  // with an equal key.
  Check(record != nullptr && record->page_ == this && record->linked() &&
            FindLE(record->key()) == record,
        failure::kNotInPage);
  whole_group_ = nullptr;
  TsrRecord* l = record->left_;
  TsrRecord* r = record->right_;
  if (Empty(l) && Empty(r)) {
    // A leaf: each ancestor loses one and its slot becomes the sentinel.
    for (TsrRecord* n = record->parent_; n != nullptr; n = n->parent_) --n->weight_;
    ReplaceChild(record->parent_, record, sentinel_);
  } else {
    // The in-order neighbour from the heavier side takes the node's place.
    const bool from_left = Weight(l) > Weight(r);
    TsrRecord* y = from_left ? l : r;
    if (from_left) {
      while (!Empty(y->right_)) y = y->right_;
    } else {
      while (!Empty(y->left_)) y = y->left_;
    }
    // Ancestors of y, record itself among them, each lose one, so record->weight_ already excludes
    // the removed node when y copies it below.
    for (TsrRecord* n = y->parent_; n != nullptr; n = n->parent_) --n->weight_;
    // y is spliced out first, replaced by its only possible child; when y is record's direct child
    // this rewrites record's own child link, which the next two lines then copy into y.
    ReplaceChild(y->parent_, y, from_left ? y->left_ : y->right_);
    y->left_ = record->left_;
    y->right_ = record->right_;
    y->weight_ = record->weight_;
    if (!Empty(y->left_)) y->left_->parent_ = y;
    if (!Empty(y->right_)) y->right_->parent_ = y;
    ReplaceChild(record->parent_, record, y);
  }
  // Cleared links and page mark the record as outside any tree before ownership returns to the
  // caller.
  record->left_ = record->right_ = record->parent_ = nullptr;
  record->weight_ = 0;
  record->page_ = nullptr;
  estimate -= Cost(*record);
  return std::unique_ptr<TsrRecord>(record);
}

bool TsrPage::ParentLinksConsistent(const TsrRecord* record) const {
  const TsrRecord* n = record;
  // A valid path up holds at most count() nodes, so a walk taking more steps can only be going
  // round a cycle.
  for (size_t steps = 0; steps <= count(); ++steps) {
    const TsrRecord* p = n->parent_;
    if (p == nullptr) return n == root_;
    if (p->left_ != n && p->right_ != n) return false;
    n = p;
  }
  return false;  // a cycle
}

void TsrPage::MoveAllTo(TsrPage* to) {
  Check(to->count() == 0 && to->level == level, failure::kSplitTooFew);
  whole_group_ = to->whole_group_ = nullptr;
  // The whole tree moves by handing over the root, whose parent link is already null; Adopt then
  // repoints every record's page.
  to->root_ = root_;
  root_ = sentinel_;
  to->Adopt();
  estimate = ComputeEstimate();
  to->estimate = to->ComputeEstimate();
}

void TsrPage::Adopt() {
  for (TsrRecord* r = First(); r != nullptr; r = Next(r)) r->page_ = this;
}

void TsrPage::SplitInto(TsrPage* to) {
  Check(count() >= 2, failure::kSplitTooFew);
  Check(to->count() == 0 && to->level == level, failure::kSplitTooFew);
  whole_group_ = to->whole_group_ = nullptr;
  // The root is the split point: its left subtree stays, its right subtree becomes to's tree, and
  // both new roots get null parent links.
  TsrRecord* middle = root_;
  root_ = middle->left_;
  if (!Empty(root_)) root_->parent_ = nullptr;
  to->root_ = middle->right_;
  if (!Empty(to->root_)) to->root_->parent_ = nullptr;
  // middle is out of both trees before the estimates are recomputed, so neither counts it.
  middle->left_ = middle->right_ = middle->parent_ = nullptr;
  middle->weight_ = 0;
  middle->page_ = nullptr;
  to->Adopt();
  estimate = ComputeEstimate();
  to->estimate = to->ComputeEstimate();
  // The middle record goes to the page holding fewer records (the new one
  // on a tie) -- unless that page would then need a split of its own while
  // the other would not. Without that exception a page of three large
  // entries ["", X, B] where X and B cannot share a page splits into [""]
  // and [X, B], which splits again, and the root receives ["", X, B] once
  // more: the splits would never end.
  TsrPage* preferred = count() < to->count() ? this : to;
  TsrPage* other = preferred == this ? to : this;
  // Example: after the cut this page holds 3 and to holds 4, so this page is preferred; it is
  // passed over only if adding middle's cost would trip SplitDue here but not in to.
  const uint32_t cost = Cost(*middle);
  auto would_split = [&](const TsrPage* p) {
    return SplitDue(p->estimate + cost, p->count() + 1);
  };
  if (would_split(preferred) && !would_split(other)) preferred = other;
  // Link places middle in key order and updates weights and balance in the receiving page.
  preferred->Link(middle);
  preferred->estimate += cost;
}

void TsrPage::DetachCursors() {
  while (cursors_ != nullptr) cursors_->Detach();
}

bool TsrPage::Verify() const {
  // A root with a parent link would break invariant 2.
  if (!Empty(root_) && root_->parent_ != nullptr) return false;
  // A nonzero sentinel weight would make Empty fail for every empty subtree.
  if (sentinel_->weight_ != 0) return false;
  // Iterative post-order would do; a simple recursive lambda keeps it clear.
  struct Walker {
    const TsrPage* page;
    bool ok = true;
    const TsrRecord* prev = nullptr;
    // Returns the subtree's weight recomputed from scratch and compares it with the stored one.
    // prev follows the in-order sequence, so each key must be strictly greater than the one before
    // and duplicates fail.
    uint32_t Walk(const TsrRecord* n, const TsrRecord* parent) {
      if (page->Empty(n)) return 0;
      if (n->parent_ != parent || n->page_ != page) ok = false;
      const uint32_t wl = Walk(n->left_, n);
      if (prev != nullptr && CompareKeys(prev->key(), n->key()) >= 0) ok = false;
      prev = n;
      const uint32_t wr = Walk(n->right_, n);
      if (n->weight_ != wl + wr + 1) ok = false;
      return wl + wr + 1;
    }
  } walker{this};
  walker.Walk(root_, nullptr);
  return walker.ok;
}

bool TsrPage::PerfectlyBalanced() const {
  struct Walker {
    const TsrPage* page;
    bool Walk(const TsrRecord* n) {
      if (page->Empty(n)) return true;
      // Matches BuildBalanced: of n records the left subtree holds n / 2, for example 2 of 5 and 2
      // of 4.
      if (page->Weight(n->left_) != (n->weight_) / 2) return false;
      return Walk(n->left_) && Walk(n->right_);
    }
  } walker{this};
  return walker.Walk(root_);
}

// --- stored form -------------------------------------------------------------

std::vector<uint8_t> TsrPage::Encode() const {
  std::vector<uint8_t> block = EncodePlain();
  PackBlock(&block);
  return block;
}

std::vector<uint8_t> TsrPage::EncodePlain() const {
  const std::vector<TsrRecord*> records = Records();
  // Only index pages carry a child unit per record.
  const size_t children = level > 0 ? records.size() : 0;
  const size_t stream_at = kBlockHeaderBytes + kChildUnitBytes * children;

  // Header and child array start as zeros and are filled once the stream length is known.
  std::vector<uint8_t> block(stream_at, 0);
  EncodeRecordStream(std::span<const TsrRecord* const>(
                         const_cast<const TsrRecord* const*>(records.data()),
                         records.size()),
                     &block);
  const size_t unpacked = block.size();
  // estimate is the page's upper bound (invariant 3), so the stream must fit within it.
  Check(unpacked <= estimate, failure::kOverEstimate);
  block.resize(RoundUpToUnit(unpacked), kBlockPadding);

  // Equal stored and unpacked lengths mark the block as uncompressed for PackBlock and Decode.
  EncodeFixed16(&block[kStoredLengthAt], static_cast<uint16_t>(unpacked));
  EncodeFixed16(&block[kUnpackedLengthAt], static_cast<uint16_t>(unpacked));
  EncodeFixed16(&block[kEstimateAt], static_cast<uint16_t>(estimate));
  EncodeFixed16(&block[kCountAt], static_cast<uint16_t>(records.size()));
  block[kLevelAt] = static_cast<uint8_t>(level);
  // Own offset and child units come from RefreshBlock, so encoding and later refreshes write them
  // the same way.
  RefreshBlock(&block);
  return block;
}

void TsrPage::RefreshBlock(std::vector<uint8_t>* block) const {
  const size_t children = level > 0 ? count() : 0;
  // Child units are written in the page's current key order, so the block must have room for one
  // per record and must count the same records.
  Check(block->size() >= kBlockHeaderBytes + kChildUnitBytes * children &&
            DecodeFixed16(block->data() + kCountAt) == count(),
        failure::kDecode);
  // Example: unit 5 writes 512 + 256 * 5 = 1792.
  EncodeFixed32(block->data() + kOwnOffsetAt, OwnOffset(unit));
  if (children == 0) return;
  uint8_t* p = block->data() + kBlockHeaderBytes;
  for (TsrRecord* r = First(); r != nullptr; r = Next(r)) {
    EncodeFixed32(p, static_cast<uint32_t>(r->child));
    p += kChildUnitBytes;
  }
}

// Builds from records[lo, hi), already in key order: the middle element becomes the subtree root
// with weight hi - lo and each half recurses. Example: five records give root index 2, left from 0
// to 2 and right from 3 to 5, as invariant 4 requires.
TsrRecord* TsrPage::BuildBalanced(const std::vector<TsrRecord*>& records, size_t lo,
                                  size_t hi, TsrRecord* parent) {
  if (lo == hi) return sentinel_;
  const size_t mid = lo + (hi - lo) / 2;
  TsrRecord* n = records[mid];
  n->parent_ = parent;
  n->weight_ = static_cast<uint32_t>(hi - lo);
  n->page_ = this;
  n->left_ = BuildBalanced(records, lo, mid, n);
  n->right_ = BuildBalanced(records, mid + 1, hi, n);
  return n;
}

std::unique_ptr<TsrPage> TsrPage::Decode(int32_t unit,
                                         std::span<const uint8_t> block,
                                         TsrRecord* sentinel) {
  Check(block.size() >= kBlockHeaderBytes, failure::kDecode);
  const uint8_t* base = block.data();
  const size_t stored = DecodeFixed16(base + kStoredLengthAt);
  const size_t unpacked = DecodeFixed16(base + kUnpackedLengthAt);
  const uint32_t stored_estimate = DecodeFixed16(base + kEstimateAt);
  const size_t count = DecodeFixed16(base + kCountAt);
  const int level = base[kLevelAt];
  const size_t stream_at =
      kBlockHeaderBytes + (level > 0 ? kChildUnitBytes * count : 0);

  // Before any stream byte is read: the stored bytes lie within the block, expansion never
  // shrinks, the stream starts inside the stored part and the stored estimate still bounds the
  // unpacked length.
  Check(stored <= block.size() && stored <= unpacked &&
            unpacked <= kMaxBlockBytes && stream_at <= stored &&
            stored_estimate >= unpacked,
        failure::kDecode);

  std::vector<TsrRecord*> records;
  // Equal lengths mean a plain stream, decoded straight from the block.
  if (stored == unpacked) {
    DecodeRecordStreamGrouped(base + stream_at, base + stored, count, &records);
  } else {
    // Every byte is written by the expansion: no need to clear it first.
    const size_t length = unpacked - stream_at;
    auto stream = std::make_unique_for_overwrite<uint8_t[]>(length);
    RunLengthDecode(base + stream_at, base + stored, stream.get(), length);
    DecodeRecordStreamGrouped(stream.get(), stream.get() + length, count, &records);
  }
  if (level > 0) {
    // The child array is in key order, as the decoded records are.
    for (size_t i = 0; i < count; ++i) {
      records[i]->child = static_cast<int32_t>(
          DecodeFixed32(base + kBlockHeaderBytes + kChildUnitBytes * i));
    }
  }

  auto page = std::make_unique<TsrPage>(unit, level, sentinel);
  // The balanced build rewrites every parent, weight and page link, so Decode never depends on
  // them being set.
  page->root_ = page->BuildBalanced(records, 0, records.size(), nullptr);
  page->estimate = stored_estimate;
  // The page remembers the group Decode built its records in, so the destructor can free them
  // together.
  if (!records.empty()) page->whole_group_ = records.front()->group();
  return page;
}

void PackBlock(std::vector<uint8_t>* block) {
  Check(block->size() >= kBlockHeaderBytes, failure::kDecode);
  uint8_t* base = block->data();
  const size_t stored = DecodeFixed16(base + kStoredLengthAt);
  const size_t unpacked = DecodeFixed16(base + kUnpackedLengthAt);
  if (stored != unpacked) return;  // packed already
  const size_t count = DecodeFixed16(base + kCountAt);
  const size_t stream_at =
      kBlockHeaderBytes + (base[kLevelAt] > 0 ? kChildUnitBytes * count : 0);
  // The stream must start inside the data and the data must lie inside the vector before the
  // subspan is taken.
  Check(stream_at <= unpacked && unpacked <= block->size(), failure::kDecode);
  size_t packed_length = unpacked;
  std::vector<uint8_t> packed;
  // The packed form is kept only when it saves at least one unit after padding: 700 unpacked bytes
  // pad to 768, so a packed total of 500 (512) is kept but 600 (768) is not.
  if (RunLengthEncode(std::span<const uint8_t>(*block).subspan(stream_at, unpacked - stream_at),
                      &packed) &&
      RoundUpToUnit(stream_at + packed.size()) < RoundUpToUnit(unpacked)) {
    block->resize(stream_at);
    block->insert(block->end(), packed.begin(), packed.end());
    packed_length = block->size();
  }
  Check(RoundUpToUnit(packed_length) <= kMaxBlockBytes, failure::kBlockTooLong);
  block->resize(RoundUpToUnit(packed_length), kBlockPadding);
  // Only the stored length changes; the unpacked length keeps the expanded size, so stored <
  // unpacked now marks the block compressed.
  EncodeFixed16(block->data() + kStoredLengthAt, static_cast<uint16_t>(packed_length));
}

std::vector<uint8_t> BlockFirstKey(std::span<const uint8_t> block) {
  Check(block.size() >= kBlockHeaderBytes, failure::kDecode);
  const uint8_t* base = block.data();
  const size_t stored = DecodeFixed16(base + kStoredLengthAt);
  const size_t unpacked = DecodeFixed16(base + kUnpackedLengthAt);
  const size_t count = DecodeFixed16(base + kCountAt);
  const size_t stream_at =
      kBlockHeaderBytes + (base[kLevelAt] > 0 ? kChildUnitBytes * count : 0);
  // stream_at + 5 makes sure the first record's leading bytes exist before its key length at
  // offset 3 is read.
  Check(count > 0 && stored <= block.size() && stored <= unpacked && stream_at + 5 <= unpacked,
        failure::kDecode);
  // The first record carries both lengths: flag, T, K, then its bytes.
  std::vector<uint8_t> stream(unpacked - stream_at);
  // The whole stream is expanded into the buffer, plain blocks by a straight copy.
  if (stored == unpacked) {
    std::memcpy(stream.data(), base + stream_at, stream.size());
  } else {
    RunLengthDecode(base + stream_at, base + stored, stream.data(), stream.size());
  }
  const size_t k = DecodeFixed16(stream.data() + 3);
  Check(5 + k <= stream.size(), failure::kDecode);
  return std::vector<uint8_t>(stream.begin() + 5, stream.begin() + 5 + static_cast<ptrdiff_t>(k));
}

uint16_t BlockStoredLength(std::span<const uint8_t> block) {
  // A block too short to hold the field reports 0 rather than being read past its end.
  if (block.size() < kStoredLengthAt + 2) return 0;
  return DecodeFixed16(block.data() + kStoredLengthAt);
}

}  // namespace tessera
