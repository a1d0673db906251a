/*
 * Orders keys and manages record memory in two ways: a record made alone owns its bytes, in a
 * separate array or placed right after the object, while records decoded together live in a
 * RecordGroup, one allocation holding the group header, the record objects and all their bytes. A
 * group counts its live records plus one reference held while it is still being filled. The
 * destroying operator delete returns a group-made record's share instead of freeing it, and the
 * last Release destroys the whole allocation.
 */
#include "storage/tree/record.h"

#include <algorithm>
#include <cassert>
#include <cstring>

#include "storage/tree/cursor.h"
#include "storage/base/internal_failure.h"

namespace tessera {

// Bytewise order, shorter first on a common prefix: "ab" against "abc" gives -1. The n > 0 test
// keeps memcmp away from empty spans.
int CompareKeys(std::span<const uint8_t> a, std::span<const uint8_t> b) {
  const size_t n = std::min(a.size(), b.size());
  if (n > 0) {
    const int c = std::memcmp(a.data(), b.data(), n);
    if (c != 0) return c < 0 ? -1 : 1;
  }
  if (a.size() == b.size()) return 0;
  return a.size() < b.size() ? -1 : 1;
}

TsrRecord::TsrRecord(std::span<const uint8_t> key,
                     std::span<const uint8_t> data) {
  Check(key.size() + data.size() <= kMaxRecordBytes, failure::kRecordTooLong);
  size_ = static_cast<uint16_t>(key.size() + data.size());
  key_size_ = static_cast<uint16_t>(key.size());
  // At least one byte is allocated so an empty record still has a buffer to point at.
  bytes_ = new uint8_t[size_ == 0 ? 1 : size_];
  if (!key.empty()) std::memcpy(bytes_, key.data(), key.size());
  if (!data.empty()) std::memcpy(bytes_ + key.size(), data.data(), data.size());
}

TsrRecord::TsrRecord(RecordGroup* group, uint8_t* bytes, size_t size, size_t key_size)
    : bytes_(bytes),
      group_(group),
      size_(static_cast<uint16_t>(size)),
      key_size_(static_cast<uint16_t>(key_size)) {}

void* TsrRecord::operator new(size_t n) { return ::operator new(n); }

// group_ is read before the destructor ends the object's lifetime. A group-made record lives
// inside its group's allocation, so only its share is released.
void TsrRecord::operator delete(TsrRecord* record, std::destroying_delete_t) {
  RecordGroup* group = record->group_;
  record->~TsrRecord();
  if (group == nullptr) {
    ::operator delete(record);
  } else {
    group->Release();
  }
}

// --- groups ------------------------------------------------------------------------

namespace {
// The group header is rounded up to TsrRecord's alignment so the record array after it is aligned.
constexpr size_t kGroupHead =
    (sizeof(RecordGroup) + alignof(TsrRecord) - 1) / alignof(TsrRecord) * alignof(TsrRecord);
}  // namespace

RecordGroup* RecordGroup::Create(size_t count, size_t bytes) {
  void* raw = ::operator new(kGroupHead + count * sizeof(TsrRecord) + bytes);
  auto* g = new (raw) RecordGroup;
  g->live_ = 1;  // the filling itself, until Add has made every record
  g->capacity_ = count;
  g->records_ = reinterpret_cast<TsrRecord*>(static_cast<uint8_t*>(raw) + kGroupHead);
  g->next_byte_ = reinterpret_cast<uint8_t*>(g->records_ + count);
  g->end_byte_ = g->next_byte_ + bytes;
  // An empty group has no record to hold it, so the filling reference is dropped at once and the
  // memory freed.
  if (count == 0) g->Release();
  return count == 0 ? nullptr : g;
}

TsrRecord* RecordGroup::Add(const uint8_t* head, size_t shared, const uint8_t* tail,
                            size_t size, size_t key_size) {
  // Every record needs a free slot and enough bytes left, and neither its key nor its shared
  // prefix may exceed its size.
  Check(made_ < capacity_ && size <= static_cast<size_t>(end_byte_ - next_byte_) &&
            key_size <= size && shared <= size,
        failure::kDecode);
  uint8_t* at = next_byte_;
  // The first shared bytes come from head and the rest from tail; bytes are handed out one after
  // another.
  if (shared > 0) std::memcpy(at, head, shared);
  if (size > shared) std::memcpy(at + shared, tail, size - shared);
  next_byte_ += size;
  TsrRecord* r = new (records_ + made_) TsrRecord(this, at, size, key_size);
  ++made_;
  ++live_;
  // The last record made: from now on the records alone keep the group.
  if (made_ == capacity_) Release();
  return r;
}

void RecordGroup::Abandon(TsrRecord** made, size_t n) {
  // Read before the deletes, because the last delete may already have freed the group.
  const bool filling = made_ < capacity_;
  for (size_t i = 0; i < n; ++i) delete made[i];  // may free the group...
  if (filling) Release();                           // ...or this does
}

void RecordGroup::FreeWhole() {
  // Only a fully filled group whose records are all still live is freed this way.
  Check(made_ == capacity_ && live_ == capacity_, failure::kDecode);
  assert(std::all_of(records_, records_ + made_,
                     [](const TsrRecord& r) { return r.cursors_ == nullptr; }));
  // Record destructors do not run here, so no cursor may stand on any record; one release then
  // frees everything.
  live_ = 1;
  Release();
}

void RecordGroup::Release() {
  if (--live_ == 0) {
    this->~RecordGroup();
    ::operator delete(static_cast<void*>(this));
  }
}

std::unique_ptr<TsrRecord> TsrRecord::Make(std::span<const uint8_t> key,
                                           std::span<const uint8_t> data) {
  const size_t size = key.size() + data.size();
  Check(size <= kMaxRecordBytes, failure::kRecordTooLong);
  // One allocation holds the object and, right after it, its bytes.
  void* raw = ::operator new(sizeof(TsrRecord) + (size == 0 ? 1 : size));
  uint8_t* bytes = static_cast<uint8_t*>(raw) + sizeof(TsrRecord);
  if (!key.empty()) std::memcpy(bytes, key.data(), key.size());
  if (!data.empty()) std::memcpy(bytes + key.size(), data.data(), data.size());
  auto* r = new (raw) TsrRecord(nullptr, bytes, size, key.size());
  // Marks the bytes as part of the object's allocation, so the destructor does not delete[] them
  // and operator delete frees both together.
  r->inline_bytes_ = true;
  return std::unique_ptr<TsrRecord>(r);
}

std::unique_ptr<TsrRecord> TsrRecord::KeyCopy(const TsrRecord& source,
                                              int32_t child) {
  auto copy = Make(source.key(), std::span<const uint8_t>());
  copy->child = child;
  return copy;
}

TsrRecord::~TsrRecord() {
  // Cursors standing here keep the key and stand on nothing (their page, if
  // any, stays theirs).
  while (cursors_ != nullptr) cursors_->LeaveRecord();
  // Only bytes from the span constructor's separate array are freed here.
  if (group_ == nullptr && !inline_bytes_) delete[] bytes_;
}

}  // namespace tessera
