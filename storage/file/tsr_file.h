// TsrFile: one open Tessera file -- header, zones, page cache, raw block
// I/O and the durable commit.
//
// On disk (see file_header.h for the header, zones.h for the units):
//
//   0        512                       end of data          logStart   logEnd
//   | header | zone 1 | zone 2 | ... | zone 59 |  (free)  | log blocks ... |
//
// The commit log lies at or beyond the end of data, before and after the
// commit. Each logged block is the exact image of a page (or, last, of the
// header) that belongs at the file offset in its own first four bytes, and
// occupies its stored length (bytes 4-5) rounded up to 256.
//
// Commit state machine. One value, state(), says where a file stands; every
// transition goes through Enter(), which in debug builds asserts that the
// transition is one of the arrows below and that the new state's
// invariants hold.
//
//                       Validate()
//       +------+  ----------------------->  +-----------+  <------------------+
//       | IDLE |                            | OPERATING |                     |
//       +------+  <-----------------------  +-----------+                     |
//         ^  ^     EndOperation(),                |                           |
//         |  |     EndWriteIntent(),              | CommitPhase1()            |
//         |  |     BeginWriteIntent(),            v                           |
//         |  |     Rollback()               +-----------+                     |
//         |  |                              |  PHASE 1  |--------+            |
//         |  |                              +-----------+  write |            |
//         |  |                                    | synced failed|            |
//         |  |   DiscardPrepared(),               v              v            |
//         |  +---------------------------   +-----------+  +-----------+      |
//         |      Rollback()                 | PREPARED  |  |   ERROR   |      |
//         |                                 +-----------+  +-----------+      |
//         |                                       |           ^     |         |
//         |                        CommitPhase2() v     write |     |         |
//         |                                 +-----------+ failed    |         |
//         |                                 |  PHASE 2  |-----+     |         |
//         |                                 +-----------+           |         |
//         |                                       |                 |         |
//         |                                       +-- log reset, ---|---------+
//         |                                           commit lock   |
//         |                                           released      |
//         +------------------------ Rollback() ---------------------+
//
//   from       to         by
//   IDLE       OPERATING  Validate(): the operation's lock taken, header current
//   OPERATING  IDLE       EndOperation(), EndWriteIntent(), BeginWriteIntent()
//                         (a read ends), Rollback()
//   OPERATING  PHASE 1    CommitPhase1(): commit lock taken
//   OPERATING  ERROR      Validate(): replaying or resetting a log failed
//   PHASE 1    PREPARED   CommitPhase1(): log and header at 0 written, synced
//   PHASE 1    ERROR      CommitPhase1() via FailPhase1(): a write or sync failed
//   PREPARED   PHASE 2    CommitPhase2()
//   PREPARED   IDLE       DiscardPrepared(), Rollback()
//   PHASE 2    OPERATING  CommitPhase2(): pages home, log reset, commit lock
//                         released; the file is clean
//   PHASE 2    ERROR      CommitPhase2(): a write or sync failed
//   ERROR      IDLE       Rollback()
//
//   IDLE       no operation: the header must be validated again before the
//              tree is used; no lock held but application locks; nothing
//              dirty.
//   OPERATING  the header copy is current; a shared file holds its reader
//              slot (read intent) or writer byte (write intent); no commit
//              lock; nothing prepared. Only here may pages become dirty.
//   PHASE 1    a commit places pages and writes the log; write intent,
//              dirty, commit lock held (shared and deny-write files).
//   PREPARED   the header at offset 0 points at a complete log: a crash now
//              is repaired by replay. Pages for phase 2 are kept; commit
//              lock held. A multi-file transaction holds its files here until
//              its commit point.
//   PHASE 2    pages go home, then the log is reset.
//   ERROR      a write or sync failed: cache and disk may disagree. Every
//              write is refused (sticky) and validation answers the error
//              until Rollback(), which discards the cache and makes the next
//              validation reread the header (and replay what is pending).
//
//   Commit() runs PHASE 1 and PHASE 2 and rolls back on any failure, so a
//   single commit leaves the file OPERATING (success) or IDLE (failure).
//   CommitPhase1() rolls back itself; a failed CommitPhase2() stays in
//   ERROR for the caller (a multi-file transaction) to roll back.
//
//   Any failure before PREPARED leaves the file on disk as it was: the log
//   and the new blocks lie beyond the old end of data and the header at 0 is
//   unchanged (or restored), so the file is cut back to its old length. A
//   failure after PREPARED leaves a complete log that the next validation
//   in write intent replays.
//
//   The header written at offset 0 to prepare is the header as last
//   committed on disk with only logStart and logEnd changed, not the header
//   copy of this commit: if the prepared file is later discarded instead of
//   replayed (a broken log, a multi-file transaction that did not commit),
//   resetting the log keeps zone tables that still match the blocks at
//   home.
//
// Sharing between processes (file_locks.h has the lock bytes): a file's
// sharing decides its locks. Deny none: the reader slot (read intent) or
// the writer byte (write intent) from validation to the end of the
// operation, and the commit lock for phase 1 to the end of phase 2; every
// wait retries without limit, 1 ms apart. Deny write: the commit lock for
// commits and the writer byte around recovery. Deny all and deny read: no
// locks. Application locks (table and record locks) in every mode.
//
// Validation (at the start of every operation on the tree): nothing to do
// while the header is current. Otherwise the operation's lock is taken and
// the header at offset 0 is read (a file nobody else may write keeps its
// copy). The cache stays when the stored changeCount is not above the
// copy's and the log pointers are those last seen; otherwise it is
// discarded and the stored header taken. A prepared header (logStart !=
// logEnd) is recovered: the log is walked into the log map (home offset ->
// logged copy); a complete log whose transaction check passes
// (transaction_mark.h) is committed: a reader reads the logged state
// through the log map and writes nothing, a writer replays the log (copies
// every logged block home) and resets it. A broken log, or one whose
// transaction did not commit, is discarded by the next writer; a reader
// reads the state of the header at offset 0.
//
// Memory of one long commit. A transaction that changes many pages would
// hold every dirty page in memory until its commit, and dirty pages cannot
// simply be evicted: their only copy is in memory, and the log and the
// home blocks may not be written before the commit. So every
// kSpillCheckEvery operations inside a transaction (or batch), while the
// file is OPERATING, the memory of the dirty pages is looked at (the cache
// keeps its sum), and when it
// is above kDirtyBytesHeld (SpillIfOver) the dirty leaves used longest ago
// leave memory, down to three quarters of it, as their blocks in plain form
// (no run-length compression, which the commit adds once) in a spill file:
// a "TMP" temporary file of the Env, enciphered like the file, never part
// of the file's committed state. A spilled page is read back (and decoded)
// when it is next fetched and is dirty again in memory. The commit places
// spilled pages like the others (their unit and stored length are kept in
// memory; a parent fix-up reads the first key from the spilled block) and
// writes their blocks under the same rules: below the committed end of
// data only into the log, beyond it home through WriteHome's bounds check;
// phase 2 copies logged ones home from the log, through WriteHome too. The
// log's 4 GiB limit counts them. The crash guarantees are unchanged: until
// the commit writes them, spilled blocks exist only in the spill file,
// which recovery never reads; a crash loses the uncommitted transaction
// exactly as before. Rollback (also the one that ends ERROR), discarding
// the cache and close forget every spilled page; IDLE and PREPARED hold
// none. Index pages and the root are never spilled (they are few and on
// every path).
//
// The commit itself encodes every dirty page before it writes any (placing
// needs each block's length), which would hold about half as much again as
// the pages. A commit whose dirty pages hold more than half kDirtyBytesHeld
// sets aside the block of each leaf placed beyond the committed end of data
// (those go home in phase 1: a new file's, a growing one's), keeping its
// length, and encodes it again when writing it. It writes the same bytes.
// Logged pages keep their blocks for phase 2.
//
// Internal failures: every public operation catches InternalFailure; the
// first one locks the file out: every later operation returns 90 with
// "Possible data corruption in file" and the number (in failure()) until
// the file is closed, and close releases every lock and writes nothing.
//
// Invariants:
//  1. A dirty page is never evicted, and a page written home by a commit is
//     dropped from the cache.
//  2. Between commits a clean cached page equals its block on disk (or its
//     logged copy, read through the log map).
//  3. Pages move only by MoveBlock/Replace, which fix rootUnit or exactly one
//     parent entry; moves write nothing.
//  4. A writer never works on a prepared file: validation in write intent
//     replays or discards a pending log first.
//  5. The file is never truncated below a pending log.
//  6. A commit writes nothing below the committed end of data (that of the
//     header at offset 0, whatever deletes did to the zones in memory) but
//     into its log, and its log starts beyond it: until the header at 0
//     points at a complete log, the committed state stands on disk intact.
//  7. A dirty file holds its operation (header current, and in a shared
//     file the writer byte) until it commits or rolls back: an operation of
//     a multi-file transaction or a batch ends without letting go of it.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "storage/base/internal_failure.h"
#include "storage/base/status.h"
#include "storage/env/env.h"
#include "storage/file/cipher.h"
#include "storage/file/file_header.h"
#include "storage/file/file_locks.h"
#include "storage/file/page_cache.h"
#include "storage/file/zones.h"
#include "storage/tree/page_store.h"

namespace tessera {

enum class CommitState { kIdle, kOperating, kPhase1, kPrepared, kPhase2, kError };
const char* CommitStateName(CommitState state);

class TsrFile final : public PageStore {
 public:
  explicit TsrFile(Env* env = Env::Default());
  // Destroying an open file discards what was not committed, as a crash
  // would; Close keeps it.
  ~TsrFile() override;
  TsrFile(const TsrFile&) = delete;
  TsrFile& operator=(const TsrFile&) = delete;

  // --- file level ----------------------------------------------------------
  // Opens the OS file with the open-mode word and validates its header
  // (recovering a pending log). 36 when the bytes are not a Tessera file
  // (or the password is wrong); the OS layer's code when the OS open fails.
  // The file is in read intent and IDLE.
  Status Open(const std::string& name, uint32_t open_mode,
              std::string_view password = {});
  // Ends write intent (commit), cuts the file to its end of data and closes
  // the handle. After an internal failure: releases every lock, writes
  // nothing, just closes.
  Status Close();
  // Closes the handle and deletes the OS file.
  Status Delete();
  // Cuts the OS file to the end of data (never below a pending log).
  Status Truncate();
  // OS file length in bytes (0 when not open).
  uint64_t Size();
  // Closes the OS handle and opens the file again with another mode (the
  // registry's merged mode). The cache and the application locks stay;
  // refused (5) while the file holds uncommitted changes.
  Status Reopen(uint32_t open_mode);

  // --- intent and commit ---------------------------------------------------
  // Ends a read in progress (its reader slot goes) and clears read intent.
  Status BeginWriteIntent();
  // Commits, ends the operation and returns to read intent; in a
  // multi-file transaction (or a batch) nothing is committed, but every
  // kSpillCheckEvery operations the dirty leaves are spilled when they hold
  // too much memory (see above).
  Status EndWriteIntent();
  // Spills the dirty leaves used longest ago while the dirty pages hold
  // more than kDirtyBytesHeld. Only between operations: no page pointer may
  // be held across it (cursors detach, as on eviction).
  void SpillIfOver();
  static constexpr size_t kDirtyBytesHeld = size_t{32} << 20;
  static constexpr int kSpillCheckEvery = 64;
  // Tests: a smaller bound, checked more often.
  void set_dirty_bytes_held(size_t n, int check_every = kSpillCheckEvery) {
    dirty_bytes_held_ = n;
    spill_check_every_ = check_every;
  }
  size_t spilled_count() const { return spilled_.size(); }
  // Memory for clean leaves beyond the cache's idle rule (PageCache); 0
  // leaves the idle rule alone.
  void set_leaf_cache_bytes(size_t n) { cache_.set_leaf_budget(n); }
  // Commits and ends the current operation: the header must be validated
  // again by the next one, and a shared file lets its lock go. In write
  // intent inside a transaction or batch nothing happens (invariant 7).
  Status EndOperation();
  // Phase 1 then phase 2; 0 or the OS error of a failed write or sync (the
  // file is rolled back then). Nothing in read intent, when clean, or in a
  // transaction or batch.
  Status Commit();
  // Phase 1 alone (multi-file transactions prepare every file first): the
  // file ends PREPARED, or rolled back with the error.
  Status CommitPhase1();
  // Phase 2 of a PREPARED file (nothing otherwise); on failure the file
  // stays in ERROR until Rollback.
  Status CommitPhase2();
  // Discards every change since the last commit (and a prepared commit's
  // pages), releases the commit lock and ends the operation.
  void Rollback();
  // Discards a prepared commit (phase 1 done, phase 2 not to run): resets
  // the log on disk, then rolls back.
  Status DiscardPrepared();

  // Takes the next number of the file's sequence counter (big-endian
  // bytes). 1163 in read intent, 1164 when the header cannot be validated.
  Status TakeSequenceNumber(std::array<uint8_t, 4>* number);
  // Moves the sequence counter up to `at_least` (never down), as a table
  // copied in from another file needs for its renumbered records. The same
  // checks as TakeSequenceNumber; 1173 past the highest number.
  Status RaiseSequenceNumber(uint32_t at_least);

  // --- application locks ---------------------------------------------------
  // Table lock or record lock n (file_locks.h): 3 attempts 1 ms apart, no
  // waiting beyond; 5 when another process holds it. Counted per number.
  Status TakeApplicationLock(uint32_t n);
  // True when the file's held-lock count reached 0.
  bool ReleaseApplicationLock(uint32_t n);
  // Every application lock the file holds, whatever their counts (a table
  // locked out by an internal failure gives up its holds).
  void ReleaseApplicationLocks();
  int held_lock_count() const { return locks_.held_count(); }
  int application_lock_count(uint32_t n) const { return locks_.application_count(n); }

  // The lock-failure trace ("LockFile failed with error N"), off while
  // empty: the platform's trace of the table.
  void set_lock_trace(FileLocks::Trace trace) { locks_.set_trace(std::move(trace)); }

  // Runs `body` as an engine operation: an internal failure raised inside
  // ends it with 90 and locks the file out (see above).
  template <class F>
  Status Guard(F&& body);
  // The lock-out status after an internal failure.
  Status FailedStatus() const;

  // --- block level ---------------------------------------------------------
  // Reads `length` (a multiple of 64, else 2272) bytes. Returns the count;
  // a short read is left undeciphered. 2277 when the OS read fails. (The
  // reads are positional, so there is no separate seek to fail: 2341.)
  size_t ReadBlock(int64_t offset, uint8_t* buffer, size_t length);
  // ReadBlock that must return everything (2172).
  void ReadExact(int64_t offset, uint8_t* buffer, size_t length);
  // Writes `length` (a multiple of 64, else 2286) bytes unless the file has
  // no handle or a sticky error. The caller's buffer is unchanged.
  void WriteBlock(int64_t offset, uint8_t* buffer, size_t length);
  Status Flush();

  // --- page level (PageStore) ----------------------------------------------
  TsrPage* GetRootPage() override;
  TsrPage* GetPage(int32_t unit) override;
  TsrPage* NewPage(int level) override;
  void MarkDirty(TsrPage* page) override;
  void FreePage(TsrPage* page) override;
  bool InWriteIntent() const override { return !read_intent_; }
  bool ValidateHeader() override { return Validate() == 0; }
  TsrRecord* Sentinel() override { return sentinel_.get(); }

  // Moves the block at unit `from` to unit `to` (logically: the page is
  // written at its new place by the next commit) and fixes rootUnit or the
  // parent's entry (1891 page without records, 1894 parent not found).
  void MoveBlock(int32_t from, int32_t to);
  // The raw block of a cached page's unit, as stored (through the log map).
  std::vector<uint8_t> ReadRawBlock(int32_t unit);
  void ReadRawBlockInto(int32_t unit, std::vector<uint8_t>* block);

  // --- state ---------------------------------------------------------------
  CommitState state() const { return state_; }
  const FileHeader& header() const { return header_; }
  const std::string& name() const { return name_; }
  Env* env() const { return env_; }
  uint32_t open_mode() const { return mode_; }
  bool is_open() const { return handle_ != nullptr; }
  bool shared() const { return mode::Sharing(mode_) == mode::kDenyNone; }
  bool deny_write() const { return mode::Sharing(mode_) == mode::kDenyWrite; }
  bool read_intent() const { return read_intent_; }
  bool dirty() const { return dirty_; }
  bool header_current() const { return header_current_; }
  bool in_transaction() const { return in_transaction_; }
  void set_in_transaction(bool on) { in_transaction_ = on; }
  int failure() const { return failure_; }
  const Status& sticky_error() const { return sticky_; }
  int reader_slot() const { return locks_.reader_slot(); }
  const FileLocks& locks() const { return locks_; }
  const PageCache& cache() const { return cache_; }
  const std::map<int64_t, int64_t>& log_map() const { return log_map_; }
  Zones& zones() { return zones_; }

  // The integrity check's way in: a file opened read-only after this takes
  // a header whose figures are damaged as it is (instead of refusing it), so
  // that the check can say what is wrong; a damaged commit log is then left
  // unread. Nothing is ever written through such a file.
  void set_inspecting(bool on) { inspect_ = on; }
  bool inspecting() const { return inspect_ && mode::Access(mode_) == mode::kReadOnly; }
  // What was found wrong with the header or the commit log by the last
  // validation ("damaged header: zone 3 ..."); empty when nothing.
  const std::string& header_fault() const { return header_fault_; }

  // Decides whether a complete log belongs to a committed transaction
  // (multi-file transactions install it); without one, a complete log is
  // committed.
  using TransactionCheck = std::function<bool(TsrFile&)>;
  void set_transaction_check(TransactionCheck check) { txn_check_ = std::move(check); }

  // Told when the file closes (or is destroyed) while in a transaction,
  // with whether it held uncommitted changes: the transaction list lets it
  // go.
  using LeaveHook = std::function<void(TsrFile*, bool had_changes)>;
  void set_leave_hook(LeaveHook hook) { leave_hook_ = std::move(hook); }

 private:
  struct LogBlock {
    int64_t home;
    int64_t at;
    size_t length;
  };

  // 0, 1 (not a Tessera file) or an engine error code. Validation waits
  // for its lock without limit (deny-none waits).
  int Validate();
  int Recover();
  // Takes (or lets go of) the writer byte around recovery in deny-write.
  Status RecoveryLock();
  void RecoveryUnlock();
  Status ResetLog();
  Status Replay(const std::vector<LogBlock>& blocks, const FileHeader& logged);
  // Empty when a complete log describes a possible state: a sound logged
  // header naming this log, every page at the start of a block of its size.
  std::string LoggedStateFault(const FileHeader& logged, const std::vector<LogBlock>& blocks);
  // Writes a block at its home, which must lie within the blocks the zones
  // of `h` (the header going with the write) describe: 1017 otherwise.
  void WriteHome(int64_t home, uint8_t* buffer, size_t length, const FileHeader& h);
  void DiscardCache();
  void ResetToFresh();
  FileHeader FreshHeader() const;
  void WriteHeaderAt(int64_t offset, FileHeader h);
  bool ReadHeaderAt(int64_t offset, FileHeader* h, size_t* got);

  // The lock a shared file holds for an operation in its intent.
  unsigned OperationRegion() const;
  // Ends the operation: header no longer current, its lock released, IDLE.
  void EndOperationLocks();
  // Moves the state machine (see the header comment).
  void Enter(CommitState to);
  void AssertInvariants() const;
  bool CommitLocked() const { return shared() || deny_write(); }

  int32_t NewTempUnit() { return --next_temp_unit_; }
  // Page at `from` now lives at `to`: rehash, fix rootUnit or the parent.
  void Rehome(PageCache::Entry* e, int32_t from, int32_t to);
  void FixParent(const std::vector<uint8_t>& key, int32_t from, int32_t to);
  // Re-places a dirty page whose block (class c) is ready.
  void Replace(PageCache::Entry* e, int c);
  void PlaceDirtyPages();
  Status FailPhase1(Status error, bool header_written);

  // A dirty leaf held in the spill file (see the header comment).
  struct SpilledPage {
    int32_t unit = 0;
    int64_t at = 0;        // offset in the spill file
    uint32_t length = 0;   // the block's length (a multiple of 256)
    bool packed = false;   // plain until the commit places it
  };
  struct SpilledWrite {  // a spilled block logged in phase 1
    int64_t home = 0, at = 0;
    size_t length = 0;
  };
  // Phase 1's rule for a block: below the committed end of data into the
  // log at *log_end (advanced; true), beyond it home (false).
  bool LogOrWriteHome(int64_t home, std::vector<uint8_t>* block, int64_t* log_end);
  // A commit's blocks (PageCache::Entry::block_bytes): set aside after
  // placing, their size, and the block encoded again when needed.
  void SetAsideBlock(PageCache::Entry* e);
  static size_t BlockBytes(const PageCache::Entry* e);
  std::vector<uint8_t>& BlockOf(PageCache::Entry* e);
  bool Spill(PageCache::Entry* e);
  TsrPage* Unspill(int32_t unit);
  void RehomeSpilled(SpilledPage* sp, int32_t to);
  void ReplaceSpilled(SpilledPage* sp);
  void ReadSpilled(const SpilledPage& sp, std::vector<uint8_t>* block);
  [[nodiscard]] Status WriteSpilled(SpilledPage* sp, std::vector<uint8_t>* block);
  [[nodiscard]] Status PackSpilledPages();
  int64_t TakeSpillSlot(uint32_t length);
  void ForgetSpilled();
  void CloseSpillFile();
  // An internal failure: the file is locked out and the operation ends.
  void Fail(int number);
  // Leaves the transaction (the leave hook hears of it).
  void Leave();
  // A write or sync failed: ERROR, with the error kept as the sticky one.
  void EnterError(const Status& error);

  Env* env_;
  std::unique_ptr<FileHandle> handle_;
  std::string name_;
  uint32_t mode_ = mode::kDenyNone;
  std::optional<BlockCipher> cipher_;
  FileLocks locks_;

  CommitState state_ = CommitState::kIdle;
  bool read_intent_ = true;
  bool header_current_ = false;
  bool dirty_ = false;
  bool in_transaction_ = false;
  bool placing_ = false;  // inside commit's placing step
  bool inspect_ = false;  // see set_inspecting
  std::string header_fault_;
  int failure_ = 0;
  Status sticky_;

  FileHeader header_;     // the working copy
  FileHeader committed_;  // the header last read or written at offset 0
  // The last header read at offset 0 whose figures passed the check against
  // the file's length (validation checks a header only once).
  std::optional<FileHeader> sound_header_;
  int64_t old_end_ = 0;   // end of data when the current commit began
  uint64_t old_size_ = 0;  // OS length when the current commit began
  int32_t next_temp_unit_ = 0;

  PageCache cache_;
  Zones zones_;
  std::map<int64_t, int64_t> log_map_;       // home offset -> logged copy
  std::vector<PageCache::Entry*> prepared_;  // logged pages awaiting phase 2
  std::unique_ptr<TsrRecord> sentinel_;
  TransactionCheck txn_check_;
  LeaveHook leave_hook_;
  std::vector<uint8_t> read_buffer_;  // blocks read to be decoded

  size_t dirty_bytes_held_ = kDirtyBytesHeld;
  int spill_check_every_ = kSpillCheckEvery;
  int operations_since_spill_check_ = 0;
  std::unique_ptr<FileHandle> spill_;
  std::string spill_name_;
  int64_t spill_end_ = 0;
  std::map<uint32_t, std::vector<int64_t>> spill_free_;  // free slots by length
  std::unordered_map<int32_t, std::unique_ptr<SpilledPage>> spilled_;  // by current unit
  std::vector<SpilledWrite> prepared_spilled_;  // logged spilled pages awaiting phase 2
};

template <class F>
Status TsrFile::Guard(F&& body) {
  if (failure_ != 0) return FailedStatus();
  try {
    return body();
  } catch (const InternalFailure& f) {
    Fail(f.number());
    return FailedStatus();
  }
}

}  // namespace tessera
