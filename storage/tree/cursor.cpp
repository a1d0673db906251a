#include "storage/tree/cursor.h"

#include "storage/base/internal_failure.h"
#include "storage/tree/page.h"
#include "storage/tree/page_store.h"
#include "storage/tree/record.h"
#include "storage/tree/tree.h"

namespace tessera {
namespace {


}  // namespace

TsrCursor::TsrCursor(TsrTree* tree) : tree_(tree) {}

TsrCursor::~TsrCursor() { Detach(); }

void TsrCursor::Set(std::span<const uint8_t> key) {
  std::vector<uint8_t> copy(key.begin(), key.end());  // key may be ours
  Detach();
  key_ = std::move(copy);
}

void TsrCursor::Set(const TsrRecord& record) { Set(record.key()); }

std::span<const uint8_t> TsrCursor::key() const {
  return record_ != nullptr ? record_->key() : std::span<const uint8_t>(key_);
}

void TsrCursor::LeaveRecord() {
  if (record_ == nullptr) return;
  key_.assign(record_->key().begin(), record_->key().end());
  Unhook();
}

void TsrCursor::Unhook() {
  if (record_ == nullptr) return;
  if (record_prev_ != nullptr) {
    record_prev_->record_next_ = record_next_;
  } else {
    record_->cursors_ = record_next_;
  }
  if (record_next_ != nullptr) record_next_->record_prev_ = record_prev_;
  record_prev_ = record_next_ = nullptr;
  record_ = nullptr;
}

void TsrCursor::StandOn(TsrRecord* record) {
  if (record == nullptr) {
    LeaveRecord();
    return;
  }
  Unhook();  // the new record is the place now (invariant 3)
  record_ = record;
  record_next_ = record->cursors_;
  if (record_next_ != nullptr) record_next_->record_prev_ = this;
  record->cursors_ = this;
}

void TsrCursor::Attach(TsrPage* page, TsrRecord* record) {
  Detach();
  page_ = page;
  page_next_ = page->cursors_;
  if (page_next_ != nullptr) page_next_->page_prev_ = this;
  page->cursors_ = this;
  StandOn(record);
}

void TsrCursor::Detach() {
  if (page_ == nullptr) return;
  LeaveRecord();
  if (page_prev_ != nullptr) {
    page_prev_->page_next_ = page_next_;
  } else {
    page_->cursors_ = page_next_;
  }
  if (page_next_ != nullptr) page_next_->page_prev_ = page_prev_;
  page_prev_ = page_next_ = nullptr;
  page_ = nullptr;
}

TsrRecord* TsrCursor::Current() {
  // Validation may discard the cache, detaching us; so it comes first.
  Check(tree_->store()->ValidateHeader(), failure::kCursorCurrentHeader);
  if (page_ == nullptr) {
    TsrPage* leaf = tree_->Descend(key_, 0);
    Attach(leaf, leaf->Find(key_));
  }
  return record_ != nullptr && record_->key_size() > 0 ? record_ : nullptr;
}

void TsrCursor::Place(TsrRecord* record) {
  if (record == nullptr || !record->linked()) {
    if (record != nullptr) Set(*record);
    return;
  }
  if (page_ == record->page()) {
    StandOn(record);
  } else {
    Attach(record->page(), record);
  }
}

TsrRecord* TsrCursor::Next() { return Step(true); }
TsrRecord* TsrCursor::Previous() { return Step(false); }

TsrRecord* TsrCursor::Step(bool forward) {
  // Validation may discard the cache, detaching us; so it comes first.
  Check(tree_->store()->ValidateHeader(), failure::kCursorCurrentHeader);
  TsrRecord* r = nullptr;
  if (page_ != nullptr) {
    // A record of this page: the neighbour in the page, when there is one.
    // Standing on nothing (the record went), the page still covers the key.
    if (record_ != nullptr) {
      r = forward ? TsrPage::Next(record_) : TsrPage::Previous(record_);
    } else {
      r = forward ? page_->FindGT(key_) : page_->FindLT(key_);
    }
  }
  if (r == nullptr) {
    // Past the page's end: the first record beyond the key, by a descent.
    if (record_ != nullptr) LeaveRecord();  // key_ = the record's key
    const std::vector<uint8_t> key = key_;
    r = forward ? tree_->Next(key) : tree_->Previous(key);
  }
  if (r == nullptr || r->key_size() == 0) {
    LeaveRecord();
    return nullptr;
  }
  Place(r);
  return r;
}

Status TsrCursor::Insert(std::unique_ptr<TsrRecord> record) {
  PageStore* store = tree_->store();
  Check(store->InWriteIntent(), failure::kCursorInsertReadIntent);
  Check(store->ValidateHeader(), failure::kCursorInsertHeader);
  Status s = TsrTree::CheckInsertable(*record);
  if (!s.ok()) return s;
  const std::vector<uint8_t> key(record->key().begin(), record->key().end());
  if (page_ != nullptr) {
    // Appends go straight into the page that covers them: no descent.
    TsrPage* page = page_;
    TsrRecord* added = record.get();
    page->Insert(std::move(record));
    tree_->Touch(page);
    if (!page->NeedsSplit()) {
      StandOn(added);
      return Status::OK();
    }
    tree_->SplitIfNeeded(page);  // detaches us
  } else {
    s = tree_->Insert(std::move(record));
    if (!s.ok()) return s;
  }
  Set(key);
  Current();
  return Status::OK();
}

bool TsrCursor::Delete() {
  Check(tree_->store()->InWriteIntent(), failure::kCursorDeleteReadIntent);
  TsrRecord* record = Current();
  if (record == nullptr) return false;
  TsrPage* page = page_;
  Check(page->ParentLinksConsistent(record), failure::kCursorParentLinks);
  tree_->Touch(page);  // also keeps the page (and record) in memory below
  if (TsrRecord* before = TsrPage::Previous(record)) {
    // The page keeps its first record and at least one more: no repair
    // above is needed, so the record is unlinked right here.
    std::unique_ptr<TsrRecord> owned = page->Remove(record);
    StandOn(before);
    return true;  // other cursors on the record now stand on nothing
  }
  const std::vector<uint8_t> key(record->key().begin(), record->key().end());
  TsrRecord* before = tree_->Previous(key);
  if (before != nullptr) {
    Set(*before);
  } else {
    Set(std::span<const uint8_t>());  // the sentinel's empty key
  }
  tree_->Delete(record);
  return true;
}

}  // namespace tessera
