// FileLocks: the lock bytes through which processes sharing one Tessera file
// keep out of each other's way.
//
// Lock area (OS byte-range locks, exclusive, taken through the file's own
// handle; all at 2^31 and above, so they never cover a byte of data):
//
//   offset from 2^31    length  held by                  meaning
//   0 .. 1022           1 each  a reading process, for   reader slot: one
//                               one operation            byte per reader
//   0 .. 1022           1023    a committing process     commit lock: no
//                                                        reader while pages
//                                                        are written
//   1023                1       a process in write       writer byte: one
//                               intent                   writer at a time
//   1024 + n + 1        1       a process holding        application lock n
//                               table lock or record     (n a table number or
//                               lock n                   a record number)
//
// Table and record numbers come from one counter per file, so a table lock
// and a record lock never name the same byte.
//
// Taking a lock: up to 3 attempts, or without limit when the caller waits
// (the deny-none waits of the reader slot, the writer byte and the commit
// lock). After each refused attempt the trace hook, when set, gets
// "LockFile failed with error " and the OS error; then 1 ms of sleep, and a
// reader slot moves on to the next slot (modulo 1023). Only a refusal (5,
// another holder) is tried again: any other OS failure ends the attempt at
// once, so a wait without limit can never spin on a broken handle.
//
// A request names exactly one region. Asking for an application lock
// together with the reader slot or the commit lock (or any two regions) is
// internal failure 2328 when taking and 2352 when releasing.
//
// Application locks are counted per number: the first take of n locks its
// byte, further takes of n (by other tables or threads of this process
// sharing the file) only count; the last release of n unlocks it. The
// held-lock count is the sum over all numbers.
//
// Invariants:
//  1. held(r) is true exactly while this object holds region r's OS lock
//     through its current handle; application numbers in counts_ have a
//     count > 0 and hold their byte.
//  2. Without a handle nothing is taken or released (and nothing is held).
//  3. The reader slot released is the slot last taken.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "storage/base/status.h"
#include "storage/env/env.h"

namespace tessera {

namespace lock {
inline constexpr uint64_t kBase = uint64_t{1} << 31;
inline constexpr uint32_t kSlots = 1023;
inline constexpr uint64_t kWriterByte = kBase + kSlots;
inline constexpr uint64_t kApplicationBase = kBase + 1024 + 1;
inline constexpr int kAttempts = 3;
inline constexpr int kRetryMillis = 1;

// The regions of a request (one at a time).
enum Region : unsigned {
  kReaderSlot = 1,
  kCommit = 2,
  kWriter = 4,
  kApplication = 8,
};

// The byte of application lock n.
inline constexpr uint64_t ApplicationByte(uint32_t n) { return kApplicationBase + n; }
}  // namespace lock

class FileLocks {
 public:
  using Trace = std::function<void(std::string_view line)>;

  // The reader slot starts at `clock` (hundredths of a second) modulo 1023.
  FileLocks(Env* env, uint32_t clock);

  // The handle locks go through; null: nothing is locked. Changing it
  // forgets every lock and count (closing a handle drops its locks).
  void set_handle(FileHandle* handle);
  // The file was reopened on `handle` (the old handle's locks went with it):
  // the application locks held are taken again, waiting; the reader slot,
  // writer byte and commit lock are not (the caller held none).
  Status Reattach(FileHandle* handle);
  // The lock-failure trace (off while empty).
  void set_trace(Trace trace) { trace_ = std::move(trace); }

  // Takes one region (see the header comment). `n` names the application
  // lock. OK, 5 when refused after the attempts, or the OS failure.
  // Raises 2328 for a request that is not one region.
  Status Take(unsigned regions, uint32_t n, bool wait);
  // Releases it; raises 2352 for a request that is not one region.
  void Release(unsigned regions, uint32_t n);

  // Application lock n with its count (see the header comment).
  Status TakeApplication(uint32_t n);
  // True when the file's held-lock count is 0 afterwards. Releasing a
  // number not held changes nothing.
  bool ReleaseApplication(uint32_t n);

  // Releases every lock held (close after an internal failure, rollback).
  void ReleaseAll();

  bool held(unsigned region) const { return (held_ & region) != 0; }
  int held_count() const { return held_count_; }
  int application_count(uint32_t n) const {
    auto it = counts_.find(n);
    return it == counts_.end() ? 0 : it->second;
  }
  const std::map<uint32_t, int>& application_counts() const { return counts_; }
  int reader_slot() const { return static_cast<int>(slot_); }

 private:
  // The byte range of one region; false for a request of several regions.
  bool RangeOf(unsigned regions, uint32_t n, uint64_t* offset, uint64_t* length) const;
  Status Attempts(unsigned region, uint32_t n, bool wait);

  Env* env_;
  FileHandle* handle_ = nullptr;
  Trace trace_;
  uint32_t slot_;
  unsigned held_ = 0;  // reader slot, commit lock, writer byte
  std::map<uint32_t, int> counts_;  // application lock n -> takes
  int held_count_ = 0;
};

}  // namespace tessera
