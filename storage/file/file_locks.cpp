// FileLocks: see file_locks.h for the lock area, the waiting rules and the
// invariants.
#include "storage/file/file_locks.h"

#include <cassert>

#include "storage/base/internal_failure.h"

namespace tessera {

// The first reader slot is taken from the clock modulo kSlots, so handles started at different
// moments tend to try different slots first.
FileLocks::FileLocks(Env* env, uint32_t clock) : env_(env), slot_(clock % lock::kSlots) {}

// Forgets every held region and application count without unlocking anything; it is meant for a
// fresh handle that holds nothing yet.
void FileLocks::set_handle(FileHandle* handle) {
  handle_ = handle;
  held_ = 0;
  counts_.clear();
  held_count_ = 0;
}

// Keeps the application counts and takes each application byte again on the new handle, waiting
// for it. A byte that cannot be had is dropped along with its count, and only the first such
// failure is returned.
Status FileLocks::Reattach(FileHandle* handle) {
  assert(held_ == 0 && "a reopen happens between operations");
  handle_ = handle;
  held_ = 0;
  Status first;
  for (auto it = counts_.begin(); it != counts_.end();) {
    Status s = Attempts(lock::kApplication, it->first, /*wait=*/true);
    if (!s.ok()) {
      // Lost with the old handle and not to be had again: no longer held.
      held_count_ -= it->second;
      it = counts_.erase(it);
      if (first.ok()) first = s;
      continue;
    }
    ++it;
  }
  return first;
}

// Exactly one region bit maps to a range. The commit range covers every reader slot, so a commit
// lock conflicts with each reader that holds a slot.
bool FileLocks::RangeOf(unsigned regions, uint32_t n, uint64_t* offset,
                        uint64_t* length) const {
  switch (regions) {
    case lock::kReaderSlot:
      *offset = lock::kBase + slot_;
      *length = 1;
      return true;
    case lock::kCommit:
      *offset = lock::kBase;
      *length = lock::kSlots;
      return true;
    case lock::kWriter:
      *offset = lock::kWriterByte;
      *length = 1;
      return true;
    case lock::kApplication:
      *offset = lock::ApplicationByte(n);
      *length = 1;
      return true;
    default:
      return false;  // none, or several regions at once
  }
}

Status FileLocks::Take(unsigned regions, uint32_t n, bool wait) {
  uint64_t offset = 0, length = 0;
  Check(RangeOf(regions, n, &offset, &length), failure::kInvalidLockRegion);
  // With no handle attached, every region counts as taken and nothing is locked.
  if (handle_ == nullptr) return Status::OK();
  assert((regions == lock::kApplication || !held(regions)) && "a region is taken once");
  Status s = Attempts(regions, n, wait);
  if (s.ok() && regions != lock::kApplication) held_ |= regions;
  return s;
}

Status FileLocks::Attempts(unsigned region, uint32_t n, bool wait) {
  for (int attempt = 1;; ++attempt) {
    uint64_t offset = 0, length = 0;
    RangeOf(region, n, &offset, &length);
    Status s = handle_->Lock(offset, length);
    if (s.ok()) return s;
    // Only a refusal (kAccessDenied) is retried. Without wait, the loop gives up after kAttempts
    // refusals.
    if (s.code() != err::kAccessDenied) return s;  // not a refusal: no retry
    if (trace_) {
      trace_("LockFile failed with error " +
             std::to_string(s.os_error() != 0 ? s.os_error() : s.code()));
    }
    if (!wait && attempt >= lock::kAttempts) return s;
    env_->SleepMillis(lock::kRetryMillis);
    // A refused reader moves on to the next slot and wraps around, so slot kSlots - 1 is followed
    // by slot 0.
    if (region == lock::kReaderSlot) slot_ = (slot_ + 1) % lock::kSlots;
  }
}

void FileLocks::Release(unsigned regions, uint32_t n) {
  uint64_t offset = 0, length = 0;
  Check(RangeOf(regions, n, &offset, &length), failure::kInvalidUnlockRegion);
  if (handle_ == nullptr) return;
  // An unlock that fails leaves nothing to do: the lock goes with the
  // handle at the latest.
  (void)handle_->Unlock(offset, length);
  if (regions != lock::kApplication) held_ &= ~regions;
}

Status FileLocks::TakeApplication(uint32_t n) {
  // The entry is created at zero. It is erased again when the first lock fails, so counts_ never
  // keeps a zero count.
  int& count = counts_[n];
  if (count == 0) {
    Status s = Take(lock::kApplication, n, /*wait=*/false);
    if (!s.ok()) {
      counts_.erase(n);
      return s;
    }
  }
  ++count;
  ++held_count_;
  return Status::OK();
}

bool FileLocks::ReleaseApplication(uint32_t n) {
  auto it = counts_.find(n);
  if (it != counts_.end()) {
    // The byte is unlocked only when its last holder releases it.
    if (--it->second == 0) {
      Release(lock::kApplication, n);
      counts_.erase(it);
    }
    --held_count_;
  }
  // Returns true once no application lock of any number is held. Releasing a number that is not
  // held leaves the total unchanged.
  return held_count_ == 0;
}

void FileLocks::ReleaseAll() {
  for (unsigned r : {lock::kReaderSlot, lock::kCommit, lock::kWriter}) {
    if (held(r)) Release(r, 0);
  }
  // Each application byte is unlocked once, whatever its count.
  for (const auto& [n, count] : counts_) Release(lock::kApplication, n);
  counts_.clear();
  held_count_ = 0;
}

}  // namespace tessera
