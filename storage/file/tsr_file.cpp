// TsrFile: see tsr_file.h for the on-disk layout, the commit state machine,
// the locks of shared files and the invariants.
//
// Divisions: 1. object life, open, close  2. block I/O  3. header validation
// and recovery  4. pages  5. moves and placement  6. intent, commit and
// rollback  7. spilling dirty leaves  8. the state machine  9. application
// locks
#include "storage/file/tsr_file.h"

#include <algorithm>
#include <cassert>
#include <cstdint>
#include <cstring>

#include "storage/base/coding.h"
#include "storage/file/transaction_mark.h"
#include "storage/tree/page.h"
#include "storage/tree/record.h"

namespace tessera {
namespace {

constexpr size_t kCipherPiece = 64;

int64_t RoundUp(int64_t n) {
  return (n + static_cast<int64_t>(kUnitSize) - 1) / kUnitSize * kUnitSize;
}

}  // namespace

const char* CommitStateName(CommitState state) {
  switch (state) {
    case CommitState::kIdle: return "idle";
    case CommitState::kOperating: return "operating";
    case CommitState::kPhase1: return "committing phase 1";
    case CommitState::kPrepared: return "prepared";
    case CommitState::kPhase2: return "committing phase 2";
    case CommitState::kError: return "error";
  }
  return "?";
}

// ---------------------------------------------------------------------------
// 1. Object life, open, close

TsrFile::TsrFile(Env* env)
    : env_(env),
      locks_(env, env->ClockHundredths()),
      zones_(&header_, [this](int32_t from, int32_t to) { MoveBlock(from, to); }),
      sentinel_(TsrRecord::Make(std::span<const uint8_t>{}, std::span<const uint8_t>{})),
      txn_check_(TransactionCommitted) {}

TsrFile::~TsrFile() {
  if (in_transaction_) Leave();
  // Pages (and the cursors on them) go before the sentinel they end in.
  cache_.Clear();
  CloseSpillFile();
  locks_.set_handle(nullptr);
}

FileHeader TsrFile::FreshHeader() const {
  FileHeader h;
  h.magic = kMagic;
  h.root_unit = -1;  // no root page has a place yet
  return h;
}

void TsrFile::ResetToFresh() {
  DiscardCache();
  CloseSpillFile();
  locks_.set_handle(nullptr);  // closing the handle drops its locks
  handle_.reset();
  cipher_.reset();
  name_.clear();
  header_ = FileHeader();
  committed_ = FileHeader();
  sound_header_.reset();
  state_ = CommitState::kIdle;
  read_intent_ = true;
  header_current_ = false;
  dirty_ = false;
  in_transaction_ = false;
  leave_hook_ = nullptr;
  failure_ = 0;
  sticky_ = Status::OK();
  next_temp_unit_ = 0;
  prepared_.clear();
  inspect_ = false;
  header_fault_.clear();
}

Status TsrFile::FailedStatus() const {
  return Status::InternalFailure(failure_, name_.empty() ? kNoFileNameText : kCorruptionText);
}

void TsrFile::Fail(int number) {
  if (failure_ == 0) failure_ = number;
  // The operation ends here: its locks go at once, so that other processes
  // are not held up by a file this process will never write again. The
  // table's application locks stay until close. Nothing is written.
  for (unsigned r : {lock::kReaderSlot, lock::kWriter, lock::kCommit}) {
    if (locks_.held(r)) locks_.Release(r, 0);
  }
  header_current_ = false;
  state_ = CommitState::kIdle;
}

void TsrFile::Leave() {
  in_transaction_ = false;
  if (!leave_hook_) return;
  LeaveHook hook = std::move(leave_hook_);
  leave_hook_ = nullptr;
  hook(this, dirty_);
}

Status TsrFile::Open(const std::string& name, uint32_t open_mode,
                     std::string_view password) {
  if (handle_) return Status::Error(err::kAccessDenied, "file object already open");
  uint32_t m = (open_mode & mode::kShareMask) == 0 ? open_mode | mode::kDenyNone : open_mode;
  Status s = env_->Open(name, m, &handle_);
  if (!s.ok()) return s;
  locks_.set_handle(handle_.get());
  name_ = name;
  mode_ = m;
  cipher_ = BlockCipher::FromPassword(password);
  read_intent_ = true;
  int v = 0;
  std::string damage;
  try {
    v = Validate();
  } catch (const InternalFailure& f) {
    v = 1;  // bytes too damaged to read a log from: not a usable file
    if (f.number() == failure::kHeaderFigures || f.number() == failure::kLogFigures) {
      damage = header_fault_;
    }
  }
  if (v != 0) {
    ResetToFresh();
    if (v == 1) return Status::Of(err::kInvalidDataFile, damage);
    return Status::Error(v, "cannot recover " + name);
  }
  EndOperationLocks();  // the open was an operation of its own
  return Status::OK();
}

Status TsrFile::Close() {
  if (!handle_) {
    ResetToFresh();
    return Status::OK();
  }
  if (failure_ != 0) {
    // Locked out: release everything, write nothing. A transaction the file
    // was part of hears that it goes (it can no longer commit as one).
    Leave();
    locks_.ReleaseAll();
    ResetToFresh();
    return Status::OK();
  }
  if (in_transaction_ && leave_hook_) {
    // A file of a multi-file transaction closed before the transaction's
    // commit: its changes cannot commit alone. They go, and the transaction
    // hears of it.
    const bool had_changes = dirty_;
    Rollback();
    LeaveHook hook = std::move(leave_hook_);
    leave_hook_ = nullptr;
    in_transaction_ = false;
    hook(this, had_changes);
  }
  Status s = Guard([&] {
    Status r = read_intent_ ? Status::OK() : EndWriteIntent();
    if (r.ok() && !in_transaction_ && mode::Access(mode_) != mode::kReadOnly) r = Truncate();
    return r;
  });
  locks_.ReleaseAll();
  ResetToFresh();
  return s;
}

Status TsrFile::Delete() {
  std::string name = name_;
  ResetToFresh();
  if (name.empty()) return Status::Error(err::kFileNotFound, "no file");
  return env_->Delete(name);
}

Status TsrFile::Truncate() {
  return Guard([&] {
    if (!handle_) return Status::OK();
    const bool own_operation = !header_current_;
    Check(Validate() == 0, failure::kTruncateHeader);
    // Never cut away a log that is still to be replayed, nor blocks that
    // uncommitted moves still need.
    const bool keep = committed_.log_start != committed_.log_end || !log_map_.empty() || dirty_;
    const uint64_t end = static_cast<uint64_t>(header_.EndOfData());
    Status s;
    if (!keep && Size() > end) {
      if (!CommitLocked()) {
        s = handle_->Truncate(end);
      } else {
        // Another process may be reading beyond the end of data: a log it
        // reads through its log map, until its operation ends. The commit
        // lock waits for every reader (the slot of our own read lies under
        // it: that read ends first), and under it nobody commits, so the
        // cut is made only if the header at 0 is still the one validated.
        if (locks_.held(lock::kReaderSlot)) EndOperationLocks();
        s = locks_.Take(lock::kCommit, 0, /*wait=*/true);
        if (s.ok()) {
          FileHeader now;
          size_t got = 0;
          if (ReadHeaderAt(0, &now, &got) && now == committed_) s = handle_->Truncate(end);
          locks_.Release(lock::kCommit, 0);
        }
      }
    }
    if (own_operation && header_current_) EndOperationLocks();
    return s;
  });
}

uint64_t TsrFile::Size() {
  uint64_t size = 0;
  if (!handle_ || !handle_->Size(&size).ok()) return 0;
  return size;
}

Status TsrFile::Reopen(uint32_t open_mode) {
  if (failure_ != 0) return FailedStatus();
  if (dirty_) {
    // A new handle would have to take the writer byte again, and another
    // process could commit in between under changes held here.
    return Status::Error(err::kAccessDenied, "the file holds uncommitted changes");
  }
  if (header_current_) EndOperationLocks();
  uint32_t m = open_mode & ~mode::kCreate;
  if ((m & mode::kShareMask) == 0) m |= mode::kDenyNone;
  handle_.reset();  // its locks go with it; Reattach takes the table's again
  sound_header_.reset();  // its next header is checked against the new handle
  Status s = env_->Open(name_, m, &handle_);
  if (!s.ok()) {
    // Keep the file usable in its old mode when the new one is refused.
    Status back = env_->Open(name_, mode_ & ~mode::kCreate, &handle_);
    (void)back;
    (void)locks_.Reattach(handle_.get());
    return s;
  }
  mode_ = m;
  return locks_.Reattach(handle_.get());
}

// ---------------------------------------------------------------------------
// 2. Block I/O

size_t TsrFile::ReadBlock(int64_t offset, uint8_t* buffer, size_t length) {
  Check(length % kCipherPiece == 0, failure::kReadLength);
  if (!handle_) return 0;
  size_t got = 0;
  Status s = handle_->Read(static_cast<uint64_t>(offset), buffer, length, &got);
  Check(s.ok(), failure::kReadFailed);
  if (got == length && cipher_) cipher_->Decipher(buffer, length);
  return got;
}

void TsrFile::ReadExact(int64_t offset, uint8_t* buffer, size_t length) {
  Check(ReadBlock(offset, buffer, length) == length, failure::kShortRead);
}

void TsrFile::WriteBlock(int64_t offset, uint8_t* buffer, size_t length) {
  Check(length % kCipherPiece == 0, failure::kWriteLength);
  if (!handle_ || !sticky_.ok()) return;
  if (cipher_) cipher_->Encipher(buffer, length);
  size_t written = 0;
  Status s = handle_->Write(static_cast<uint64_t>(offset), buffer, length, &written);
  if (cipher_) cipher_->Decipher(buffer, length);
  if (!s.ok()) {
    sticky_ = s;
  } else if (written != length) {
    sticky_ = Status::Error(err::kAccessDenied, "short write to " + name_ + ": " +
                                                    std::to_string(written) + " of " +
                                                    std::to_string(length) + " bytes written");
  }
}

void TsrFile::WriteHome(int64_t home, uint8_t* buffer, size_t length, const FileHeader& h) {
  Check(home >= static_cast<int64_t>(kHeaderSize) &&
            home + static_cast<int64_t>(length) <= h.EndOfData(),
        failure::kWriteBeyondFigures);
  WriteBlock(home, buffer, length);
}

Status TsrFile::Flush() {
  if (!handle_) return Status::OK();
  return handle_->Sync();
}

void TsrFile::WriteHeaderAt(int64_t offset, FileHeader h) {
  h.own_offset = 0;
  h.header_size = kHeaderSize;
  std::array<uint8_t, kHeaderSize> b;
  h.Encode(b);
  WriteBlock(offset, b.data(), b.size());
}

bool TsrFile::ReadHeaderAt(int64_t offset, FileHeader* h, size_t* got) {
  std::array<uint8_t, kHeaderSize> b;
  *got = ReadBlock(offset, b.data(), b.size());
  if (*got != kHeaderSize) return false;
  *h = FileHeader::Decode(b);
  return true;
}

// ---------------------------------------------------------------------------
// 3. Header validation and recovery

unsigned TsrFile::OperationRegion() const {
  return read_intent_ ? lock::kReaderSlot : lock::kWriter;
}

int TsrFile::Validate() {
  if (state_ == CommitState::kError) {
    // Cache and disk may disagree: nothing goes on before a rollback.
    return sticky_.ok() ? err::kFileSystemError : sticky_.code();
  }
  if (header_current_) return 0;
  assert(state_ == CommitState::kIdle);
  if (shared()) {
    // Deny-none waits retry without limit; only an OS failure other than a
    // refusal ends them.
    Status s = locks_.Take(OperationRegion(), 0, /*wait=*/true);
    if (!s.ok()) return err::kAccessDenied;
  }
  header_current_ = true;
  Enter(CommitState::kOperating);
  // Nobody else writes a file we do not share; but a writer never works on
  // a prepared file, and a reader of one rereads until it is repaired.
  if (!shared() && header_.HasMagic() && log_map_.empty() &&
      committed_.log_start == committed_.log_end) {
    return 0;
  }

  FileHeader stored;
  size_t got = 0;
  header_fault_.clear();
  if (!ReadHeaderAt(0, &stored, &got)) {
    if (got != 0) {
      EndOperationLocks();
      return 1;
    }
    stored = FreshHeader();  // an empty file is a new Tessera file
  } else if (!stored.HasMagic()) {
    EndOperationLocks();
    return 1;
  } else if (sound_header_ && stored == *sound_header_) {
    // The very header whose figures were checked before: checking them
    // again would only ask the OS for the file's length once more on every
    // operation (the file only grows under a header; a truncation stops at
    // its end of data).
  } else if (std::string fault = stored.FiguresFault(Size()); !fault.empty()) {
    // Figures out of range would place blocks anywhere: refuse the header
    // before anything is read or written through it. The integrity check
    // alone takes it as it is, to say what is wrong.
    header_fault_ = "damaged header: " + fault;
    if (!inspecting()) {
      EndOperationLocks();
      RaiseInternalFailure(failure::kHeaderFigures);
    }
  } else {
    sound_header_ = stored;
  }
  const bool prepared = stored.log_start != stored.log_end;
  // The cache is current when no commit happened since the header was last
  // read: the change counter has not moved and the log pointers are the
  // ones seen then (a process killed after its phase 1 leaves the counter
  // as it was, but not the pointers). A writer never works on a prepared
  // file; a reader reading through a log map rereads once it is gone.
  const bool seen = stored.log_start == committed_.log_start &&
                    stored.log_end == committed_.log_end;
  if (header_.HasMagic() && stored.change_count <= header_.change_count && seen &&
      !(prepared && !read_intent_) && !(!prepared && !log_map_.empty())) {
    return 0;
  }
  DiscardCache();
  header_ = stored;
  committed_ = stored;
  if (!prepared) return 0;
  return Recover();
}

int TsrFile::Recover() {
  // Walk the log: every block names its home in its first four bytes.
  std::vector<LogBlock> blocks;
  std::map<int64_t, int64_t> map;
  bool broken = false;
  const int64_t end = committed_.log_end;
  for (int64_t at = committed_.log_start; at < end && !broken;) {
    std::array<uint8_t, kHeaderSize> b;
    if (ReadBlock(at, b.data(), b.size()) != b.size()) {
      broken = true;
      break;
    }
    int64_t home = DecodeFixed32(b.data());  // a block's own offset
    int64_t length = RoundUp(BlockStoredLength(b));
    // Bad bytes mean a broken log, never a loop or a wild write.
    if (length == 0 || length > static_cast<int64_t>(kMaxBlockBytes) ||
        at + length > end || (home != 0 && (home < static_cast<int64_t>(kHeaderSize) ||
                                            (home - kHeaderSize) % kUnitSize != 0))) {
      broken = true;
      break;
    }
    map[home] = at;
    blocks.push_back(LogBlock{home, at, static_cast<size_t>(length)});
    at += length;
  }
  FileHeader logged;
  if (!broken) {
    auto it = map.find(0);
    size_t got = 0;
    broken = it == map.end() || !ReadHeaderAt(it->second, &logged, &got) ||
             !logged.HasMagic();
  }
  if (!broken) {
    // The log reads to its end. A crash never leaves one that describes an
    // impossible state; damage does, and replaying it would write blocks
    // wherever its bytes say: refuse it (the integrity check reads on
    // without it).
    std::string fault = LoggedStateFault(logged, blocks);
    if (!fault.empty()) {
      header_fault_ = "damaged commit log: " + fault;
      if (!inspecting()) {
        DiscardCache();
        header_ = committed_;
        EndOperationLocks();
        RaiseInternalFailure(failure::kLogFigures);
      }
      broken = true;
    }
  }
  if (!broken && txn_check_) {
    // The transaction check reads the logged state (its mark) through the
    // log map.
    log_map_ = map;
    header_ = logged;
    bool committed = false;
    try {
      committed = txn_check_(*this);
    } catch (const InternalFailure&) {
      committed = false;  // a logged state that cannot be read: not committed
    }
    DiscardCache();
    header_ = committed_;
    broken = !committed;
  }

  if (broken) {
    // Not committed: the state described by the header at offset 0 stands.
    DiscardCache();
    header_ = committed_;
    if (read_intent_) return 0;  // left for a writer to repair
    Status s = RecoveryLock();
    if (s.ok()) {
      s = ResetLog();
      RecoveryUnlock();
    }
    if (s.ok()) return 0;
    if (state_ != CommitState::kError) Enter(CommitState::kError);
    Rollback();
    return s.code();
  }
  if (read_intent_) {
    // Read the committed state through the log, writing nothing.
    log_map_ = std::move(map);
    header_ = logged;
    return 0;
  }
  DiscardCache();
  Status s = RecoveryLock();
  if (s.ok()) {
    s = Replay(blocks, logged);
    if (s.ok()) s = ResetLog();
    RecoveryUnlock();
  }
  if (s.ok()) return 0;
  if (state_ != CommitState::kError) Enter(CommitState::kError);
  Rollback();
  return s.code();
}

Status TsrFile::RecoveryLock() {
  // A deny-write file takes the writer byte around recovery; a shared one
  // holds it already (write intent), the others take no locks.
  if (!deny_write()) return Status::OK();
  return locks_.Take(lock::kWriter, 0, /*wait=*/true);
}

void TsrFile::RecoveryUnlock() {
  if (deny_write() && locks_.held(lock::kWriter)) locks_.Release(lock::kWriter, 0);
}

std::string TsrFile::LoggedStateFault(const FileHeader& logged,
                                      const std::vector<LogBlock>& blocks) {
  std::string fault = logged.FiguresFault(Size());
  if (!fault.empty()) return "its header: " + fault;
  if (logged.log_start != committed_.log_start || logged.log_end != committed_.log_end) {
    return "its header names another log";
  }
  // Every page goes to the start of a block of its own size in the logged
  // zones; only the header goes to offset 0.
  for (const LogBlock& lb : blocks) {
    if (lb.home == 0) {
      if (lb.length != kHeaderSize) return "a header image of " + std::to_string(lb.length) + " bytes";
      continue;
    }
    const int64_t unit = (lb.home - static_cast<int64_t>(kHeaderSize)) / kUnitSize;
    const int c = static_cast<int>(lb.length / kUnitSize);
    if (logged.zone_start[c] > unit || unit + c > logged.zone_end[c] ||
        (unit - logged.zone_start[c]) % c != 0) {
      return "a block of " + std::to_string(lb.length) + " bytes belongs at byte " +
             std::to_string(lb.home) + ", which is no block of that size";
    }
  }
  return {};
}

Status TsrFile::Replay(const std::vector<LogBlock>& blocks, const FileHeader& logged) {
  sticky_ = Status::OK();
  std::vector<uint8_t> b;
  for (const LogBlock& lb : blocks) {
    b.resize(lb.length);
    ReadExact(lb.at, b.data(), b.size());
    if (lb.home == 0) {
      WriteBlock(0, b.data(), b.size());
    } else {
      WriteHome(lb.home, b.data(), b.size(), logged);
    }
  }
  if (!sticky_.ok()) return sticky_;
  return Status::OK();
}

Status TsrFile::ResetLog() {
  Status s = Flush();
  if (!s.ok()) return s;
  FileHeader h;
  size_t got = 0;
  if (!ReadHeaderAt(0, &h, &got)) {
    // Nothing at offset 0 yet (a new file whose first commit was
    // discarded): the committed state is the empty file.
    h = committed_;
  }
  h.log_start = h.log_end = static_cast<uint32_t>(h.EndOfData());
  h.change_count += 1;
  sticky_ = Status::OK();
  WriteHeaderAt(0, h);
  if (!sticky_.ok()) return sticky_;
  s = Flush();
  if (!s.ok()) return s;
  header_ = h;
  committed_ = h;
  log_map_.clear();
  return Status::OK();
}

void TsrFile::DiscardCache() {
  cache_.Clear();
  log_map_.clear();
  prepared_.clear();
  prepared_spilled_.clear();
  ForgetSpilled();
}

// ---------------------------------------------------------------------------
// 4. Pages

TsrPage* TsrFile::GetRootPage() {
  Check(Validate() == 0, failure::kRootHeader);
  if (header_.change_count == 0 ||
      (header_.root_unit < 0 && cache_.Find(header_.root_unit) == nullptr)) {
    if (header_.change_count == 0) header_.change_count = 1;
    header_.root_unit = NewTempUnit();
  }
  return GetPage(header_.root_unit);
}

TsrPage* TsrFile::GetPage(int32_t unit) {
  cache_.Evict();
  PageCache::Entry* e = cache_.Find(unit);
  if (e == nullptr) {
    if (!spilled_.empty() && spilled_.count(unit) != 0) return Unspill(unit);
    if (unit < 0) {
      // A temporary unit has no block: an empty page. The root of a new
      // file receives the empty smallest record.
      auto page = std::make_unique<TsrPage>(unit, 0, sentinel_.get());
      TsrPage* p = page.get();
      e = cache_.Add(std::move(page));
      if (unit == header_.root_unit) {
        p->Insert(TsrRecord::Make(std::span<const uint8_t>{},
                                              std::span<const uint8_t>{}));
        // A reader of a new file searches this page; only a writer's
        // changes make it part of the next commit.
        if (!read_intent_) MarkDirty(p);
      }
      return p;
    }
    ReadRawBlockInto(unit, &read_buffer_);
    e = cache_.Add(TsrPage::Decode(unit, read_buffer_, sentinel_.get()));
    return e->page.get();
  }
  if (!e->page->dirty) {
    cache_.Use(e);
  } else {
    // Dirty pages are never evicted, and their use does not count on the
    // clock; the stamp only tells which have been idle longest (spilling).
    e->page->last_use = cache_.clock();
  }
  return e->page.get();
}

std::vector<uint8_t> TsrFile::ReadRawBlock(int32_t unit) {
  std::vector<uint8_t> block;
  ReadRawBlockInto(unit, &block);
  return block;
}

void TsrFile::ReadRawBlockInto(int32_t unit, std::vector<uint8_t>* block) {
  int z = zones_.ZoneOf(unit);
  Check(z != 0, failure::kNoZone);
  // A buffer kept between reads is only cleared when it has to grow.
  block->resize(static_cast<size_t>(z) * kUnitSize);
  int64_t offset = UnitOffset(unit);
  if (!log_map_.empty()) {
    auto logged = log_map_.find(offset);
    if (logged != log_map_.end()) offset = logged->second;
  }
  ReadExact(offset, block->data(), block->size());
  Check(RoundUp(BlockStoredLength(*block)) == static_cast<int64_t>(block->size()),
        failure::kBlockLength);
}

TsrPage* TsrFile::NewPage(int level) {
  auto page = std::make_unique<TsrPage>(NewTempUnit(), level, sentinel_.get());
  page->dirty = true;
  dirty_ = true;
  return cache_.Add(std::move(page))->page.get();
}

void TsrFile::MarkDirty(TsrPage* page) {
  PageCache::Entry* e = cache_.EntryOf(page);
  Check(e != nullptr, failure::kNoZone);
  dirty_ = true;
  if (page->dirty) {
    cache_.Touch(e);  // its memory is measured again before any spilling
    return;
  }
  if (placing_ && page->unit >= 0) {
    // During commit a clean page only changes place or child units: its
    // stored block is exact, and stays valid whatever moves next.
    e->block = ReadRawBlock(page->unit);
    e->block_ready = true;
  }
  cache_.MarkDirty(e);
}

void TsrFile::FreePage(TsrPage* page) {
  PageCache::Entry* e = cache_.EntryOf(page);
  Check(e != nullptr, failure::kNoZone);
  int32_t unit = page->unit;
  // Out of the cache first, so that the block moved into the freed place
  // does not meet it there.
  std::unique_ptr<TsrPage> gone = cache_.Take(e);
  dirty_ = true;
  if (unit >= 0) zones_.Free(unit);
}

// ---------------------------------------------------------------------------
// 5. Moves and placement

void TsrFile::MoveBlock(int32_t from, int32_t to) {
  if (!spilled_.empty()) {
    auto it = spilled_.find(from);
    if (it != spilled_.end()) {
      RehomeSpilled(it->second.get(), to);
      return;
    }
  }
  TsrPage* page = GetPage(from);
  PagePin pin(page);
  MarkDirty(page);
  Rehome(cache_.EntryOf(page), from, to);
}

void TsrFile::Rehome(PageCache::Entry* e, int32_t from, int32_t to) {
  TsrPage* page = e->page.get();
  cache_.Rehome(e, to);
  if (header_.root_unit == from) {
    header_.root_unit = to;
    return;
  }
  const TsrRecord* first = page->First();
  // An empty page is one a delete is about to free; its parent entry is
  // already gone. A stored page is never empty.
  Check(first != nullptr || page->dirty, failure::kMoveEmptyPage);
  if (first == nullptr) return;
  std::vector<uint8_t> key(first->key().begin(), first->key().end());
  PagePin pin(page);
  FixParent(key, from, to);
}

void TsrFile::FixParent(const std::vector<uint8_t>& key, int32_t from, int32_t to) {
  TsrPage* page = GetPage(header_.root_unit);
  for (;;) {
    Check(page->level > 0, failure::kMoveNoParent);
    TsrRecord* entry = page->FindLE(key);
    Check(entry != nullptr, failure::kMoveNoParent);
    if (entry->child == from) {
      entry->child = to;
      MarkDirty(page);
      return;
    }
    page = GetPage(entry->child);
  }
}

void TsrFile::Replace(PageCache::Entry* e, int c) {
  TsrPage* page = e->page.get();
  PagePin pin(page);
  int cur = zones_.ZoneOf(page->unit);
  if (c == cur) return;
  if (cur != 0) {
    int32_t old = page->unit;
    Rehome(e, old, NewTempUnit());
    zones_.Free(old);
  }
  if (c != 0) {
    int32_t unit = zones_.Allocate(c);
    Rehome(e, page->unit, unit);
  }
}

void TsrFile::SetAsideBlock(PageCache::Entry* e) {
  e->block_bytes = e->block.size();
  std::vector<uint8_t>().swap(e->block);
}

size_t TsrFile::BlockBytes(const PageCache::Entry* e) {
  return e->block.empty() ? e->block_bytes : e->block.size();
}

std::vector<uint8_t>& TsrFile::BlockOf(PageCache::Entry* e) {
  if (e->block.empty() && e->block_bytes != 0) {
    e->block = e->page->Encode();
    Check(e->block.size() == e->block_bytes, failure::kBlockLength);
  }
  return e->block;
}

void TsrFile::PlaceDirtyPages() {
  placing_ = true;
  struct Off {
    bool* flag;
    ~Off() { *flag = false; }
  } off{&placing_};
  // The dirty list grows while pages are placed (moves make pages dirty);
  // those are placed too, in order.
  auto& dirty = cache_.dirty_list();
  // A large commit sets aside the blocks of the leaves that go home (each is
  // encoded again when written): with them all in memory it would hold about
  // half as much again as its pages. A small one keeps them, and encodes
  // each once; so are logged pages kept, for phase 2.
  const bool set_aside = cache_.dirty_bytes() > dirty_bytes_held_ / 2;
  for (auto it = dirty.begin(); it != dirty.end(); ++it) {
    PageCache::Entry* e = *it;
    const bool encoded = !e->block_ready;
    if (encoded) {
      e->block = e->page->Encode();
      e->block_ready = true;
    }
    Replace(e, Zones::ClassOf(BlockStoredLength(e->block)));
    // A leaf encoded here can be encoded again when written (its records do
    // not change in between); a block read as it was stored is kept, and
    // index pages are few.
    if (set_aside && encoded && e->page->level == 0 &&
        UnitOffset(e->page->unit) >= old_end_) {
      SetAsideBlock(e);
    }
  }
  // Spilled pages are placed by the lengths and keys kept for them; their
  // blocks stay in the spill file.
  std::vector<SpilledPage*> spilled;
  spilled.reserve(spilled_.size());
  for (auto& [unit, sp] : spilled_) spilled.push_back(sp.get());
  for (SpilledPage* sp : spilled) ReplaceSpilled(sp);
  zones_.Compact();
  // Compaction only moves blocks whose stored form was read or encoded
  // before; should a page lack one, its encoding must still fit its zone.
  for (PageCache::Entry* e : dirty) {
    if (e->block_ready) continue;
    e->block = e->page->Encode();
    e->block_ready = true;
    Check(Zones::ClassOf(BlockStoredLength(e->block)) == zones_.ZoneOf(e->page->unit), failure::kBlockLength);
  }
}

// ---------------------------------------------------------------------------
// 6. Intent, commit and rollback

void TsrFile::EndOperationLocks() {
  header_current_ = false;
  for (unsigned r : {lock::kReaderSlot, lock::kWriter}) {
    if (locks_.held(r)) locks_.Release(r, 0);
  }
  Enter(CommitState::kIdle);
}

Status TsrFile::BeginWriteIntent() {
  if (failure_ != 0) return FailedStatus();
  if (state_ == CommitState::kError) return sticky_;
  if (read_intent_) {
    // The current read ends (a reader has nothing to commit) and its
    // reader slot goes; the next validation takes the writer byte.
    if (header_current_) EndOperationLocks();
    read_intent_ = false;
  }
  return Status::OK();
}

Status TsrFile::EndWriteIntent() {
  if (failure_ != 0) return FailedStatus();
  if (in_transaction_) {
    if (!read_intent_ && ++operations_since_spill_check_ >= spill_check_every_) {
      operations_since_spill_check_ = 0;
      return Guard([&] {
        SpillIfOver();
        return Status::OK();
      });
    }
    return Status::OK();
  }
  Status s = read_intent_ ? Status::OK() : Commit();
  if (state_ != CommitState::kIdle) EndOperationLocks();
  read_intent_ = true;
  return s;
}

Status TsrFile::EndOperation() {
  // Inside a transaction or batch a writer keeps its operation: its
  // changes rest on the header it validated (invariant 7).
  if (in_transaction_ && !read_intent_ && failure_ == 0) return Status::OK();
  Status s = Commit();
  if (state_ != CommitState::kIdle && failure_ == 0) EndOperationLocks();
  return s;
}

Status TsrFile::Commit() {
  return Guard([&] {
    if (state_ == CommitState::kError) return sticky_;
    if (read_intent_ || !dirty_ || in_transaction_) return Status::OK();
    Status s = CommitPhase1();
    if (!s.ok()) return s;  // rolled back already
    s = CommitPhase2();
    if (!s.ok()) Rollback();  // the log on disk is replayed by the next writer
    return s;
  });
}

Status TsrFile::CommitPhase1() {
  return Guard([&]() -> Status {
    if (state_ == CommitState::kError) return sticky_;
    if (read_intent_ || !dirty_) return Status::OK();
    assert(state_ == CommitState::kOperating);
    if (CommitLocked()) {
      // Waits until every reader slot is free, and keeps new readers out
      // while pages are written.
      Status s = locks_.Take(lock::kCommit, 0, /*wait=*/true);
      if (!s.ok()) {
        Rollback();
        return s;
      }
    }
    Enter(CommitState::kPhase1);
    // The old end of data is that of the committed state on disk, not of
    // the header copy: deletes that freed blocks have shrunk the copy's
    // zones, but until this commit is through the blocks up to the
    // committed end still hold the state a crash (or a discarded commit)
    // falls back to. Nothing below it is written but through the log.
    old_end_ = std::max(header_.EndOfData(), committed_.EndOfData());
    old_size_ = Size();
    for (PageCache::Entry* e : cache_.DirtyEntries()) {
      e->block_ready = false;
      e->block_bytes = 0;
    }
    // Spilled pages get their final blocks before any placement; a spill
    // file that cannot take them fails the commit before the file is
    // touched.
    if (Status packed = PackSpilledPages(); !packed.ok()) return FailPhase1(packed, false);
    if (old_size_ < kHeaderSize) {
      // A new file's first commit: nothing is at offset 0 yet. The empty
      // state's header goes there first, durably, so that a process killed
      // in this commit leaves an empty Tessera file, not pages behind a
      // header of zeros that no open would take again.
      FileHeader empty = committed_.HasMagic() ? committed_ : FreshHeader();
      empty.log_start = empty.log_end = static_cast<uint32_t>(empty.EndOfData());
      sticky_ = Status::OK();
      WriteHeaderAt(0, empty);
      Status s = sticky_.ok() ? Flush() : sticky_;
      if (!s.ok()) return FailPhase1(s, false);
      committed_ = empty;
    }

    PlaceDirtyPages();

    int64_t new_end = header_.EndOfData();
    int64_t log = std::max(old_end_, new_end);
    header_.log_start = static_cast<uint32_t>(log);
    header_.change_count += 1;
    sticky_ = Status::OK();

    // The log's offsets are 32 bits wide: a log that would end beyond them
    // is refused before anything is written.
    int64_t log_length = static_cast<int64_t>(kHeaderSize);
    for (PageCache::Entry* e : cache_.DirtyEntries()) {
      if (UnitOffset(e->page->unit) < old_end_) log_length += static_cast<int64_t>(BlockBytes(e));
    }
    for (const auto& [unit, sp] : spilled_) {
      if (UnitOffset(unit) < old_end_) log_length += static_cast<int64_t>(sp->length);
    }
    if (log + log_length > int64_t{UINT32_MAX}) {
      return FailPhase1(Status::Error(err::kFileSystemError,
                                      "the file would grow beyond 4 GiB, the most its offsets "
                                      "can address: " + name_),
                        false);
    }

    // Pages beyond the old end of data overwrite nothing committed: they go
    // home now. The others, and the header, go to the log.
    int64_t log_end = log;
    prepared_.clear();
    for (PageCache::Entry* e : cache_.DirtyEntries()) {
      TsrPage* page = e->page.get();
      std::vector<uint8_t>& block = BlockOf(e);
      page->RefreshBlock(&block);
      if (LogOrWriteHome(UnitOffset(page->unit), &block, &log_end)) {
        prepared_.push_back(e);
      } else {
        cache_.Drop(e);
      }
    }
    // Spilled blocks, from the spill file, by the same rule. A spilled
    // page has its place by now (PlaceDirtyPages): never a temporary unit.
    prepared_spilled_.clear();
    std::vector<uint8_t> block;
    for (auto& [unit, sp] : spilled_) {
      Check(sp->unit >= 0 && sp->packed, failure::kNoZone);
      ReadSpilled(*sp, &block);
      const int64_t home = UnitOffset(sp->unit);
      EncodeFixed32(block.data(), static_cast<uint32_t>(home));
      const int64_t at = log_end;
      if (LogOrWriteHome(home, &block, &log_end)) {
        prepared_spilled_.push_back(SpilledWrite{home, at, block.size()});
      }
    }
    // Their blocks are in the file now (home or logged); phase 2 reads the
    // logged ones from the log, a failure rolls everything back.
    ForgetSpilled();
    header_.log_end = static_cast<uint32_t>(log_end + static_cast<int64_t>(kHeaderSize));
    WriteHeaderAt(log_end, header_);
    if (!sticky_.ok()) return FailPhase1(sticky_, false);
    Status s = Flush();
    if (!s.ok()) return FailPhase1(s, false);

    // Prepare: the header as last committed, pointing at the new log.
    FileHeader prepared = committed_.HasMagic() ? committed_ : FreshHeader();
    prepared.log_start = header_.log_start;
    prepared.log_end = header_.log_end;
    WriteHeaderAt(0, prepared);
    if (!sticky_.ok()) return FailPhase1(sticky_, true);
    s = Flush();
    if (!s.ok()) return FailPhase1(s, true);
    committed_ = prepared;
    // From here a crash is repaired by replaying the log.
    Enter(CommitState::kPrepared);
    return Status::OK();
  });
}

Status TsrFile::FailPhase1(Status error, bool header_written) {
  EnterError(error);
  // The rollback puts the file back as it was: the header at 0 (when it may
  // have been touched), then the length. Only when the header is surely
  // back is the log cut away; otherwise the log stays for recovery to use.
  bool restored = true;
  if (header_written) {
    sticky_ = Status::OK();
    WriteHeaderAt(0, committed_.HasMagic() ? committed_ : FreshHeader());
    restored = sticky_.ok() && Flush().ok();
  }
  if (restored && handle_) {
    (void)handle_->Truncate(old_size_);
    (void)handle_->Sync();
  }
  Rollback();
  return error;
}

bool TsrFile::LogOrWriteHome(int64_t home, std::vector<uint8_t>* block, int64_t* log_end) {
  if (home < old_end_) {
    WriteBlock(*log_end, block->data(), block->size());
    *log_end += static_cast<int64_t>(block->size());
    return true;
  }
  WriteHome(home, block->data(), block->size(), header_);
  return false;
}

Status TsrFile::CommitPhase2() {
  return Guard([&]() -> Status {
    if (state_ != CommitState::kPrepared) return Status::OK();  // nothing prepared
    Enter(CommitState::kPhase2);
    for (PageCache::Entry* e : prepared_) {
      WriteHome(UnitOffset(e->page->unit), e->block.data(), e->block.size(), header_);
      cache_.Drop(e);
    }
    prepared_.clear();
    // Spilled pages that went to the log come home from there.
    std::vector<uint8_t> block;
    for (const SpilledWrite& w : prepared_spilled_) {
      block.resize(w.length);
      ReadExact(w.at, block.data(), block.size());
      WriteHome(w.home, block.data(), block.size(), header_);
    }
    prepared_spilled_.clear();
    WriteHeaderAt(0, header_);
    Status s = sticky_;
    if (s.ok()) s = ResetLog();
    if (!s.ok()) {
      // The log is complete on disk: the next validation replays it. Until
      // the rollback nothing more is written.
      EnterError(s);
      return s;
    }
    dirty_ = false;
    if (locks_.held(lock::kCommit)) locks_.Release(lock::kCommit, 0);
    Enter(CommitState::kOperating);
    return Status::OK();
  });
}

Status TsrFile::DiscardPrepared() {
  return Guard([&] {
    Status s;
    if (state_ == CommitState::kPrepared) {
      s = ResetLog();
      if (!s.ok()) EnterError(s);
    }
    Rollback();
    return s;
  });
}

void TsrFile::Rollback() {
  const bool committing = state_ != CommitState::kIdle && state_ != CommitState::kOperating;
  if (dirty_ || committing) {
    dirty_ = false;
    header_.magic = 0;  // forces a reread of the header, even exclusive
    DiscardCache();
  }
  sticky_ = Status::OK();
  if (locks_.held(lock::kCommit)) locks_.Release(lock::kCommit, 0);
  EndOperationLocks();
}

// ---------------------------------------------------------------------------
// 7. Spilling dirty leaves (see the header comment)

void TsrFile::SpillIfOver() {
  // Only between the operations of a transaction that can still commit:
  // never while committing, nor in ERROR (only a rollback follows).
  if (state_ != CommitState::kOperating || read_intent_) return;
  // The cache keeps the sum, measuring only the pages changed since.
  if (cache_.dirty_bytes() <= dirty_bytes_held_) return;
  // Down to three quarters, so that spilling comes in batches, not at every
  // check; the leaves idle longest go first.
  std::vector<PageCache::Entry*> leaves;
  for (PageCache::Entry* e : cache_.dirty_list()) {
    const TsrPage* p = e->page.get();
    if (p->level == 0 && p->pins == 0 && p->unit != header_.root_unit && p->count() > 0) {
      leaves.push_back(e);
    }
  }
  std::sort(leaves.begin(), leaves.end(), [](const PageCache::Entry* a, const PageCache::Entry* b) {
    return a->page->last_use < b->page->last_use;
  });
  const size_t target = dirty_bytes_held_ / 4 * 3;
  for (PageCache::Entry* e : leaves) {
    if (cache_.dirty_bytes() <= target) break;
    Spill(e);  // out of the cache, and its bytes off the sum
  }
}

int64_t TsrFile::TakeSpillSlot(uint32_t length) {
  auto it = spill_free_.find(length);
  if (it != spill_free_.end() && !it->second.empty()) {
    const int64_t at = it->second.back();
    it->second.pop_back();
    return at;
  }
  const int64_t at = spill_end_;
  spill_end_ += length;
  return at;
}

bool TsrFile::Spill(PageCache::Entry* e) {
  if (!spill_) {
    Status s = env_->CreateTempFile(&spill_name_, &spill_);
    if (!s.ok()) {
      // Without a spill file the pages simply stay in memory.
      spill_.reset();
      return false;
    }
    spill_end_ = 0;
  }
  TsrPage* page = e->page.get();
  std::vector<uint8_t> block = page->EncodePlain();
  auto sp = std::make_unique<SpilledPage>();
  sp->unit = page->unit;
  if (!WriteSpilled(sp.get(), &block).ok()) return false;  // the page stays in memory
  const int32_t unit = page->unit;
  std::unique_ptr<TsrPage> gone = cache_.Take(e);  // cursors detach
  spilled_[unit] = std::move(sp);
  return true;
}

Status TsrFile::WriteSpilled(SpilledPage* sp, std::vector<uint8_t>* block) {
  const uint32_t length = static_cast<uint32_t>(block->size());
  const int64_t at = TakeSpillSlot(length);
  if (cipher_) cipher_->Encipher(block->data(), block->size());
  size_t written = 0;
  Status s = spill_->Write(static_cast<uint64_t>(at), block->data(), block->size(), &written);
  if (s.ok() && written != block->size()) {
    s = Status::Error(err::kAccessDenied, "short write to the spill file of " + name_);
  }
  if (!s.ok()) {
    spill_free_[length].push_back(at);
    return s;
  }
  sp->at = at;
  sp->length = length;
  return Status::OK();
}

void TsrFile::ReadSpilled(const SpilledPage& sp, std::vector<uint8_t>* block) {
  block->resize(sp.length);
  size_t got = 0;
  Status s = spill_->Read(static_cast<uint64_t>(sp.at), block->data(), block->size(), &got);
  Check(s.ok() && got == block->size(), failure::kShortRead);
  if (cipher_) cipher_->Decipher(block->data(), block->size());
}

TsrPage* TsrFile::Unspill(int32_t unit) {
  auto it = spilled_.find(unit);
  SpilledPage& sp = *it->second;
  ReadSpilled(sp, &read_buffer_);
  std::unique_ptr<TsrPage> page = TsrPage::Decode(unit, read_buffer_, sentinel_.get());
  page->dirty = true;
  spill_free_[sp.length].push_back(sp.at);
  spilled_.erase(it);
  PageCache::Entry* e = cache_.Add(std::move(page));
  e->page->last_use = cache_.clock();
  return e->page.get();
}

void TsrFile::RehomeSpilled(SpilledPage* sp, int32_t to) {
  const int32_t from = sp->unit;
  auto it = spilled_.find(from);
  Check(it != spilled_.end() && it->second.get() == sp, failure::kMoveNoParent);
  std::unique_ptr<SpilledPage> owned = std::move(it->second);
  spilled_.erase(it);
  sp->unit = to;
  spilled_[to] = std::move(owned);
  // Never the root; the parent's entry names the page by its first key.
  std::vector<uint8_t> block;
  ReadSpilled(*sp, &block);
  FixParent(BlockFirstKey(block), from, to);
}

Status TsrFile::PackSpilledPages() {
  // Each final block, compressed as Encode would, goes back to the spill
  // file: the placement needs its length, the writes its bytes.
  std::vector<uint8_t> block;
  for (auto& [unit, sp] : spilled_) {
    if (sp->packed) continue;
    ReadSpilled(*sp, &block);
    PackBlock(&block);
    const int64_t old_at = sp->at;
    const uint32_t old_length = sp->length;
    Status s = WriteSpilled(sp.get(), &block);
    if (!s.ok()) return s;  // the plain block stays where it was
    spill_free_[old_length].push_back(old_at);
    sp->packed = true;
  }
  return Status::OK();
}

void TsrFile::ReplaceSpilled(SpilledPage* sp) {
  Check(sp->packed, failure::kBlockLength);
  const int c = Zones::ClassOf(sp->length);
  const int cur = zones_.ZoneOf(sp->unit);
  if (c == cur) return;
  if (cur != 0) {
    const int32_t old = sp->unit;
    RehomeSpilled(sp, NewTempUnit());
    zones_.Free(old);
  }
  if (c != 0) {
    const int32_t unit = zones_.Allocate(c);
    RehomeSpilled(sp, unit);
  }
}

void TsrFile::ForgetSpilled() {
  spilled_.clear();
  spill_free_.clear();
  if (spill_ && spill_end_ > 0) (void)spill_->Truncate(0);
  spill_end_ = 0;
}

void TsrFile::CloseSpillFile() {
  ForgetSpilled();
  if (spill_) {
    spill_.reset();
    (void)env_->Delete(spill_name_);
    spill_name_.clear();
  }
}

Status TsrFile::TakeSequenceNumber(std::array<uint8_t, 4>* number) {
  return Guard([&] {
    Check(!read_intent_, failure::kNumberInReadIntent);
    Check(Validate() == 0, failure::kNumberHeader);
    *number = header_.NextSequence();
    dirty_ = true;
    return Status::OK();
  });
}

Status TsrFile::RaiseSequenceNumber(uint32_t at_least) {
  return Guard([&] {
    Check(!read_intent_, failure::kNumberInReadIntent);
    Check(Validate() == 0, failure::kNumberHeader);
    Check(at_least < 0xFE000000u, failure::kNumbersExhausted);
    if (header_.SequenceValue() >= at_least) return Status::OK();
    EncodeBigEndian32(header_.sequence.data(), at_least);
    dirty_ = true;
    return Status::OK();
  });
}

// ---------------------------------------------------------------------------
// 8. The state machine

namespace {

bool Legal(CommitState from, CommitState to) {
  using S = CommitState;
  if (from == to) return true;
  switch (from) {
    case S::kIdle: return to == S::kOperating;
    case S::kOperating: return to == S::kIdle || to == S::kPhase1 || to == S::kError;
    case S::kPhase1: return to == S::kPrepared || to == S::kError;
    case S::kPrepared: return to == S::kPhase2 || to == S::kIdle || to == S::kError;
    case S::kPhase2: return to == S::kOperating || to == S::kError;
    case S::kError: return to == S::kIdle;
  }
  return false;
}

}  // namespace

void TsrFile::EnterError(const Status& error) {
  if (sticky_.ok()) sticky_ = error.ok() ? Status::Of(err::kFileSystemError) : error;
  Enter(CommitState::kError);
}

void TsrFile::Enter(CommitState to) {
  assert(Legal(state_, to) && "not an arrow of the commit state machine");
  (void)Legal;
  state_ = to;
  AssertInvariants();
}

void TsrFile::AssertInvariants() const {
#ifndef NDEBUG
  if (failure_ != 0 || !handle_) return;  // locked out or closed: nothing holds
  const bool op_lock = locks_.held(lock::kReaderSlot) || locks_.held(lock::kWriter);
  const bool commit_lock = locks_.held(lock::kCommit);
  switch (state_) {
    case CommitState::kIdle:
      assert(!header_current_ && "IDLE: the header is validated again");
      assert(!dirty_ && "IDLE: nothing uncommitted (invariant 7)");
      assert(!op_lock && !commit_lock && "IDLE: no operation lock");
      assert(prepared_.empty() && prepared_spilled_.empty());
      assert(spilled_.empty() && "IDLE: no spilled page (they are dirty)");
      break;
    case CommitState::kOperating:
      assert(header_current_);
      assert((!shared() || locks_.held(OperationRegion())) &&
             "OPERATING: a shared file holds its reader slot or writer byte");
      assert(!commit_lock && "OPERATING: no commit lock");
      assert(prepared_.empty() && prepared_spilled_.empty());
      assert((dirty_ || spilled_.empty()) && "OPERATING: spilled pages are dirty");
      assert((!read_intent_ || !dirty_) && "a reader changes nothing");
      break;
    case CommitState::kPhase1:
      assert(header_current_ && !read_intent_ && dirty_);
      assert((!CommitLocked() || commit_lock) && "PHASE 1: the commit lock is held");
      break;
    case CommitState::kPrepared:
    case CommitState::kPhase2:
      assert(header_current_ && !read_intent_ && dirty_);
      assert(spilled_.empty() && "PREPARED: every spilled block is in the file");
      assert(committed_.log_start != committed_.log_end && "the header at 0 points at the log");
      assert((!CommitLocked() || commit_lock) && "the commit lock is held until phase 2 ends");
      break;
    case CommitState::kError:
      assert(!sticky_.ok() && "ERROR: writes are refused");
      break;
  }
#endif
}

// ---------------------------------------------------------------------------
// 9. Application locks

Status TsrFile::TakeApplicationLock(uint32_t n) {
  return Guard([&] { return locks_.TakeApplication(n); });
}

bool TsrFile::ReleaseApplicationLock(uint32_t n) { return locks_.ReleaseApplication(n); }

void TsrFile::ReleaseApplicationLocks() {
  const std::map<uint32_t, int> held = locks_.application_counts();  // a copy: releases change it
  for (const auto& [n, count] : held) {
    for (int i = 0; i < count; ++i) (void)locks_.ReleaseApplication(n);
  }
}

}  // namespace tessera
