// Key builds; the steps and invariants are in key_build.h.
#include "storage/base/coding.h"
#include "storage/keys/key_build.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "storage/tree/cursor.h"
#include "storage/base/internal_failure.h"
#include "storage/keys/key_codec.h"
#include "storage/keys/key_sort.h"
#include "storage/tree/record.h"
#include "storage/tree/tree.h"
#include "storage/file/tsr_file.h"
#include "storage/table/record_kinds.h"

namespace tessera {
namespace {


using Bytes = std::span<const uint8_t>;

bool HasPrefix(const TsrRecord& r, const uint8_t* prefix, size_t n) {
  return r.key_size() >= n && std::memcmp(r.key().data(), prefix, n) == 0;
}

// One build of one key; see key_build.h for the steps.
class KeyBuild {
 public:
  // Keeps references to `layout` and `options`, so the caller's BuildOptions must outlive the
  // build; `position` and `building` feed only the progress percentage.
  KeyBuild(TableKeys* keys, int k, const BuildOptions& options, int position, int building)
      : keys_(keys),
        file_(keys->file()),
        k_(k),
        layout_(keys->layout(k)),
        options_(options),
        position_(position),
        building_(building) {}

  Status Run(const RecordFilter* filter);

 private:
  Status DeleteEntriesFrom(uint32_t start, int64_t* kept);
  Status Collect(KeySort* sort, const RecordFilter* filter);
  Status InsertSorted(KeySort* sort);
  // Counter (C, point) and a commit, for a key that lives in the file.
  Status Checkpoint(uint32_t point);
  // Mask example: progress_setting 1 gives M = 127, so reports fall at walked = 127, 255, 383,
  // every 128 records; setting 2 gives M = 383 (binary 101111111), so points fall at 383, 511,
  // 895, 1023.
  bool ProgressDue(uint64_t walked) const;
  int Percent(uint64_t walked) const;

  TableKeys* keys_;
  TsrFile* file_;
  const int k_;
  const KeyLayout& layout_;
  const BuildOptions& options_;
  const int position_;  // among the keys being built, from 0
  const int building_;  // keys being built

  uint32_t start_ = 0;      // S
  int64_t built_ = 0;       // C
  uint32_t duplicate_ = 0;  // D, 0 for none
  int64_t expected_ = 0;    // records the walk is expected to visit
};

Status KeyBuild::Run(const RecordFilter* filter) {
  if (mode::Access(file_->open_mode()) != mode::kReadWrite) {
    return Status::Of(err::kAccessDenied, "the table is not open for writing");
  }
  // Write intent begins before the counter is read, so the rebuild point and count read below are
  // the ones this build then overwrites.
  Status s = file_->BeginWriteIntent();
  if (!s.ok()) return s;
  const bool dynamic = layout_.dynamic();
  KeyCounter counter;
  if (!dynamic) {
    s = keys_->ReadCounter(k_, &counter);
    if (!s.ok()) return s;
  }
  if (dynamic || options_.full_build) {
    start_ = 1;
  } else {
    start_ = counter.rebuild_point;
    // A rebuild point of 0 means the key is complete; nothing is written and no commit happens.
    if (start_ == 0) return Status::OK();  // complete
  }

  if (!dynamic && (layout_.index() || options_.full_build)) {
    s = DeleteEntriesFrom(start_, &built_);
    if (!s.ok()) return s;
  } else {
    // Without deletion, C continues from the key's stored count; a dynamic index always starts
    // from 0.
    built_ = dynamic ? 0 : counter.count;
  }
  if (!dynamic) {
    // Written before any walking, so an interrupted build leaves the key reading as stale from S.
    s = keys_->WriteCounter(k_, KeyCounter{static_cast<int32_t>(built_), start_});
    if (!s.ok()) return s;
  }

  int32_t records = 0;
  s = keys_->DataCount(&records);
  if (!s.ok()) return s;
  // Example: 1000 data records with 400 entries kept gives 600 expected; a result of 0 or less
  // makes MulDiv in Percent yield 0.
  expected_ = int64_t{records} - built_;

  // Each sort item is the key's encoded components followed by the 4-byte record number N.
  KeySort sort(options_.env ? options_.env : Env::Default(), keys_->components_size(k_) + 4);
  s = Collect(&sort, filter);
  if (s.ok()) s = InsertSorted(&sort);
  sort.End();  // the temporary file goes now, whatever happened
  if (!s.ok()) return s;

  // A dynamic index gets no rebuild point and no commit; a file key records D as its rebuild
  // point, so a duplicate leaves it stale from D.
  if (dynamic) {
    s = keys_->WriteCounter(k_, KeyCounter{static_cast<int32_t>(built_), 0});
  } else {
    s = keys_->WriteCounter(k_, KeyCounter{static_cast<int32_t>(built_), duplicate_});
    if (s.ok()) s = file_->Commit();
  }
  if (!s.ok()) return s;
  // The duplicate error comes only after the counter is stored, so the entries built stay in
  // place.
  if (duplicate_ != 0) {
    return Status::Error(err::kCreatesDuplicateKey,
                         "Creates Duplicate Key (key " + std::to_string(k_ + 1) +
                             ", record " + std::to_string(duplicate_) + ")");
  }
  return Status::OK();
}

// Deletes the key's entries of records `start` and above, from the last
// backwards: a cursor deleting backwards mostly stays within its page.
Status KeyBuild::DeleteEntriesFrom(uint32_t start, int64_t* kept) {
  *kept = 0;
  TsrTree* tree = keys_->TreeOf(k_);
  const auto prefix = keys_->Prefix(k_);
  // Bumping byte 4 of the prefix gives a bound just past every entry of key k, so Previous(bound)
  // lands on the key's last entry.
  std::array<uint8_t, TableKeys::kPrefixSize> bound = prefix;
  bound[4] += 1;  // k < 240: no carry
  KeyCounter counter;
  Status s = keys_->ReadCounter(k_, &counter);
  if (!s.ok()) return s;
  // `present` tracks the live entry count so that interim counters written during deletion stay
  // accurate.
  int64_t present = counter.count;

  TsrRecord* last = tree->Previous(bound);
  // No entry carries this key's prefix: the key is empty and `kept` stays 0.
  if (last == nullptr || !HasPrefix(*last, prefix.data(), prefix.size())) return Status::OK();
  TsrCursor cursor(tree);
  cursor.Set(*last);
  for (TsrRecord* r = cursor.Current();
       r != nullptr && HasPrefix(*r, prefix.data(), prefix.size());) {
    if (TableKeys::RecordNumberOf(*r) >= start) {
      // After Delete, the cursor's current record is used directly as the next one to examine.
      cursor.Delete();
      --present;
      // Bounds memory: once kCommitDirtyPages pages are dirty, the counter (present, S) is stored
      // and the file committed.
      if (file_->cache().dirty_count() >= kCommitDirtyPages) {
        s = keys_->WriteCounter(k_, KeyCounter{static_cast<int32_t>(present), start});
        if (s.ok()) s = file_->Commit();
        if (!s.ok()) return s;
      }
      r = cursor.Current();
    } else {
      ++*kept;
      // A kept entry is skipped by looking up its predecessor in the tree; the loop ends at the
      // tree's start or the first entry without the prefix.
      TsrRecord* before = tree->Previous(r->key());
      if (before == nullptr) break;
      cursor.Set(*before);
      r = cursor.Current();
    }
  }
  return Status::OK();
}

bool KeyBuild::ProgressDue(uint64_t walked) const {
  if (options_.progress == nullptr || options_.progress_setting <= 0) return false;
  const uint64_t mask = 256 * static_cast<uint64_t>(options_.progress_setting) - 129;
  return (walked & mask) == mask;
}

int KeyBuild::Percent(uint64_t walked) const {
  // Earlier keys count as done. Example: position 1 of 2 gives 50, and 300 of 600 expected records
  // walked adds 100*300/(600*2) = 25, giving 75.
  int64_t percent = MulDiv(position_, 100, building_);
  if (walked >= 1 && building_ <= 100) {
    percent += MulDiv(100, static_cast<int64_t>(walked), expected_ * building_);
  }
  return static_cast<int>(std::clamp<int64_t>(percent, 0, 100));
}

Status KeyBuild::Collect(KeySort* sort, const RecordFilter* filter) {
  TsrTree* data_tree = keys_->file_tree();
  // The first record is above start - 1.
  auto at = EncodeDataRecordKey(keys_->table(), start_ - 1);
  uint32_t table = 0, n = 0;

  std::vector<uint8_t> buffer(keys_->record_length());
  std::vector<uint8_t> item(keys_->components_size(k_) + 4);

  uint64_t walked = 0;
  // Starting at UINT64_MAX lets the first progress point fire; afterwards it stops the same
  // `walked` value being reported twice after the re-find below.
  uint64_t reported = UINT64_MAX;
  for (TsrRecord* r = data_tree->Next(Bytes(at)); r != nullptr;) {
    // The walk stops at the first key that is not a data record of this table.
    if (!DecodeDataRecordKey(r->key(), &table, &n) || table != keys_->table()) break;
    if (ProgressDue(walked) && reported != walked) {
      reported = walked;
      // The position is saved as a key before the hook runs, because `r` may no longer be valid
      // after it.
      at = EncodeDataRecordKey(table, n);
      if (options_.progress->Report(Percent(walked))) {
        return Status::Of(err::kBuildCancelled);
      }
      // Other work may have run meanwhile: find our place again.
      r = data_tree->Find(Bytes(at));
      // The record was removed meanwhile, so the walk resumes at the next one above it; `continue`
      // revisits without counting.
      if (r == nullptr) r = data_tree->Next(Bytes(at));
      continue;
    }
    Check(r->data().size() == buffer.size(), failure::kBuildDataLength);
    std::memcpy(buffer.data(), r->data().data(), buffer.size());
    if (options_.to_buffer) options_.to_buffer(buffer);
    // MakeItem returning false skips the record (blank in an optional key); an empty filter
    // function accepts every record.
    if (keys_->MakeItem(k_, buffer, n, item.data()) &&
        (filter == nullptr || !*filter || (*filter)(buffer, n))) {
      Status s = sort->Add(item.data());
      if (!s.ok()) return s;
    }
    ++walked;
    r = data_tree->Next(*r);
  }
  return Status::OK();
}

Status KeyBuild::Checkpoint(uint32_t point) {
  Status s = keys_->WriteCounter(k_, KeyCounter{static_cast<int32_t>(built_), point});
  if (!s.ok()) return s;
  return file_->Commit();
}

Status KeyBuild::InsertSorted(KeySort* sort) {
  TsrTree* tree = keys_->TreeOf(k_);
  // Only indexes that allow duplicates skip the check.
  const bool check = !layout_.duplicates() || !layout_.index();
  const bool in_file = !layout_.dynamic();
  // When the build began by emptying the key, the only entry an item can
  // meet is the one of the group of equal items just before it, so the
  // check compares with that group instead of searching the tree. (With
  // duplicates the key holds N: no two items can meet at all.)
  const bool emptied = !in_file || (start_ == 1 && (layout_.index() || options_.full_build));
  const size_t width = keys_->components_size(k_);
  std::vector<uint8_t> item(sort->item_size());
  std::vector<uint8_t> group(width);  // components of the group before
  uint32_t group_n = 0;               // its first record, 0 for none
  TableKeys::Entry entry;
  for (;;) {
    bool taken = false;
    Status s = sort->Take(item.data(), &taken);
    if (!s.ok()) return s;
    if (!taken) return Status::OK();
    keys_->EntryFromItem(k_, item.data(), &entry);
    // The record number is the item's last 4 bytes, stored big-endian.
    const uint32_t n = DecodeBigEndian32(item.data() + item.size() - 4);
    if (check) {
      uint32_t existing = 0;
      if (!emptied) {
        if (TsrRecord* r = tree->Find(entry.key)) existing = TableKeys::RecordNumberOf(*r);
      } else if (!layout_.duplicates()) {
        // Equal components sort next to each other, so a match with the saved group means the
        // entry already exists for `group_n`.
        if (group_n != 0 && std::memcmp(group.data(), item.data(), width) == 0) {
          existing = group_n;
        } else {
          std::memcpy(group.data(), item.data(), width);
          group_n = n;
        }
      }
      if (existing != 0) {
        // An existing entry for the same record is only skipped; one for another record makes n a
        // duplicate, keeping the lowest. Skipped items never raise C.
        if (existing != n) duplicate_ = duplicate_ == 0 ? n : std::min(duplicate_, n);
        continue;
      }
    }
    s = tree->Insert(TsrRecord::Make(entry.key, entry.data));
    if (!s.ok()) return s;
    ++built_;
    if (in_file && file_->cache().dirty_count() >= kCommitDirtyPages) {
      // The interim rebuild point never rises above S, so an interrupted build is redone from
      // there.
      s = Checkpoint(duplicate_ == 0 ? start_ : std::min(duplicate_, start_));
      if (!s.ok()) return s;
    }
  }
}

Status RunGuarded(TableKeys* keys, int k, const BuildOptions& options, int position,
                  int building, const RecordFilter* filter) {
  // The KeyBuild object exists only inside the callable that Guard runs; its result is returned
  // from Guard.
  return keys->file()->Guard([&] {
    KeyBuild build(keys, k, options, position, building);
    return build.Run(filter);
  });
}

}  // namespace

int64_t MulDiv(int64_t a, int64_t b, int64_t c) {
  if (c <= 0) return 0;
  const int64_t product = a * b;
  // Rounds half away from zero: 7 / 2 gives 4 and -7 / 2 gives -4.
  return product >= 0 ? (product + c / 2) / c : -((-product + c / 2) / c);
}

Status BuildKey(TableKeys* keys, int k, const BuildOptions& options) {
  // A dynamic index that was never defined has no columns to rebuild with.
  if (keys->layout(k).dynamic() && !keys->defined(k)) {
    return Status::Error(err::kInvalidIndexString,
                         "Invalid Index String: the dynamic index has no components");
  }
  if (keys->layout(k).dynamic()) {
    // Resets the dynamic index to its own current columns before rebuilding.
    keys->ResetDynamic(k, keys->layout(k).columns);
  }
  return RunGuarded(keys, k, options, 0, 1, nullptr);
}

Status BuildAllKeys(TableKeys* keys, const BuildOptions& options) {
  std::vector<int> building;
  for (int k = 0; k < keys->key_count(); ++k) {
    const KeyLayout& layout = keys->layout(k);
    if (!layout.index() && !layout.dynamic()) building.push_back(k);
  }
  // `first` keeps the first error, and later keys can't replace it.
  Status first;
  for (size_t i = 0; i < building.size(); ++i) {
    Status s = RunGuarded(keys, building[i], options, static_cast<int>(i),
                          static_cast<int>(building.size()), nullptr);
    if (s.ok()) continue;
    if (first.ok()) first = s;
    // Only a duplicate-key result lets the remaining keys still be built.
    if (s.code() != err::kCreatesDuplicateKey) break;
  }
  return first;
}

Status BuildDynamicIndex(TableKeys* keys, int k, std::string_view components,
                         std::span<const NamedField> fields, const RecordFilter& filter,
                         const BuildOptions& options) {
  if (!keys->layout(k).dynamic()) {
    return Status::Error(err::kInvalidIndexString,
                         "Invalid Index String: key " + std::to_string(k + 1) +
                             " is not a dynamic index");
  }
  std::vector<KeyColumn> columns;
  Status s = ParseIndexComponents(components, fields, &columns);
  if (!s.ok()) return s;
  size_t width = 0;
  for (const KeyColumn& c : columns) width += c.size;
  // The width is checked before ResetDynamic, so an overlong component list leaves the index
  // unchanged.
  if (width > kMaxKeyComponentsSize) {
    return Status::Error(err::kInvalidIndexString,
                         "Invalid Index String: the components are more than " +
                             std::to_string(kMaxKeyComponentsSize) + " bytes long");
  }
  keys->ResetDynamic(k, std::move(columns));
  return RunGuarded(keys, k, options, 0, 1, &filter);
}

}  // namespace tessera
