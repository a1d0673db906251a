// The cursor layer; see cursor.h.
#include "storage/ops/cursor.h"

#include <algorithm>
#include <cstring>

#include "storage/base/coding.h"
#include "storage/env/env.h"
#include "storage/file/tsr_file.h"
#include "storage/keys/keys.h"
#include "storage/txn/transaction.h"
#include "storage/table/record_kinds.h"
#include "storage/tree/record.h"
#include "storage/tree/tree.h"

namespace tessera::ops {
namespace {

using Bytes = std::span<const uint8_t>;

// The highest record number: probing backward from the data record key of this number lands on the
// table's last record, and in a key with duplicates it sorts after every real entry of equal
// components.
constexpr uint32_t kLastNumber = 0xFFFFFFFFu;
// Milliseconds to pause between attempts while another holds the record a read wants.
constexpr int kHeldRetryMillis = 10;

Status NotAvailable() { return Status::Of(err::kRecordNotAvailable); }
Status NotFound() { return Status::Of(err::kRecordNotFound); }

// False when `bytes` is shorter than `prefix`, so a tree neighbour too short to belong to the key
// is rejected rather than read past its end.
bool StartsWith(Bytes bytes, Bytes prefix) {
  return bytes.size() >= prefix.size() &&
         std::memcmp(bytes.data(), prefix.data(), prefix.size()) == 0;
}

// A step's find: a record (and, in key order, its entry's components).
struct Candidate {
  // False means no record in that direction; `record` and `components` are then 0 and empty.
  bool found = false;
  uint32_t record = 0;
  // Empty in record order; in key order exactly components_size(k) bytes taken from the entry's
  // key.
  std::vector<uint8_t> components;
};

// The searches of one operation over the open table's records and one key.
class Finder {
 public:
  // The data records and the entries of stored keys share the file's tree, so `data_` is that tree
  // and key entries are reached through TreeOf.
  explicit Finder(TableHandle& h)
      : h_(h), keys_(*h.table->keys()), data_(keys_.file_tree()), table_(h.table->number()) {}

  // --- records ---------------------------------------------------------
  bool Exists(uint32_t n) { return data_->Find(EncodeDataRecordKey(table_, n)) != nullptr; }
  Candidate FirstRecord(bool forward) {
    // Number 0 sorts before every record of the table and kLastNumber after every one, so these
    // probes land on the first or last record; RecordOf rejects a neighbour from another table.
    TsrRecord* r = forward ? data_->Next(EncodeDataRecordKey(table_, 0))
                           : data_->Previous(EncodeDataRecordKey(table_, kLastNumber));
    return RecordOf(r);
  }
  Candidate RecordAfter(uint32_t n, bool forward) {
    // The data record key of `n` is the starting point, so `n` need not still exist for its
    // neighbour to be found.
    const auto key = EncodeDataRecordKey(table_, n);
    return RecordOf(forward ? data_->Next(key) : data_->Previous(key));
  }

  // --- entries of key k ------------------------------------------------
  size_t Width(int k) const { return keys_.components_size(k); }
  bool Duplicates(int k) const { return keys_.layout(k).duplicates(); }
  // The components of key k for a record buffer (empty for a dynamic
  // index never built).
  std::vector<uint8_t> ComponentsOf(int k, Bytes buffer) const {
    std::vector<uint8_t> probe = keys_.ProbeKey(k, buffer);
    // ProbeKey is empty for a dynamic index never built; a probe too short for the prefix and
    // width gives empty components rather than a partial read.
    if (probe.size() < TableKeys::kPrefixSize + Width(k)) return {};
    return std::vector<uint8_t>(probe.begin() + TableKeys::kPrefixSize,
                                probe.begin() + TableKeys::kPrefixSize + Width(k));
  }
  // The entry key for components and N (N only in a key with duplicates).
  std::vector<uint8_t> EntryKey(int k, Bytes components, uint32_t n) const {
    // Layout of the entry key: T and k (5 bytes), the components, then N big-endian only with
    // duplicates; e.g. width 6 with duplicates gives 5 + 6 + 4 = 15 bytes, without duplicates 11
    // bytes and `n` is unused.
    const auto prefix = keys_.Prefix(k);
    const size_t at = prefix.size() + components.size();
    std::vector<uint8_t> key(at + (Duplicates(k) ? 4 : 0));
    std::copy(prefix.begin(), prefix.end(), key.begin());
    std::copy(components.begin(), components.end(), key.begin() + prefix.size());
    if (Duplicates(k)) EncodeBigEndian32(key.data() + at, n);
    return key;
  }
  Candidate FirstEntry(int k, bool forward) {
    TsrTree* tree = keys_.TreeOf(k);
    // No tree (a dynamic index never built) means no entries, so the candidate is not found.
    if (tree == nullptr) return {};
    auto prefix = keys_.Prefix(k);
    // Next from the bare 5-byte prefix is the lowest entry of key k; EntryOf rejects it if the key
    // has no entries and the neighbour belongs elsewhere.
    if (forward) return EntryOf(k, tree->Next(prefix));
    // Raising the k byte to k + 1 makes a key that sorts after every entry of key k, so Previous
    // gives its last entry; with at most 240 keys the byte cannot wrap.
    ++prefix[TableKeys::kPrefixSize - 1];  // keys number at most 240
    return EntryOf(k, tree->Previous(prefix));
  }
  Candidate EntryAfter(int k, Bytes components, uint32_t n, bool forward) {
    TsrTree* tree = keys_.TreeOf(k);
    // Components of the wrong width (for instance an image taken before a dynamic index was
    // rebuilt) give no candidate instead of a malformed probe key.
    if (tree == nullptr || components.size() != Width(k)) return {};
    const auto key = EntryKey(k, components, n);
    return EntryOf(k, forward ? tree->Next(key) : tree->Previous(key));
  }
  Candidate EntryEqual(int k, Bytes components, uint32_t n) {
    TsrTree* tree = keys_.TreeOf(k);
    if (tree == nullptr || components.size() != Width(k)) return {};
    // An exact match only: in a key without duplicates `n` is not part of the key, so the entry
    // found may belong to any record.
    return EntryOf(k, tree->Find(EntryKey(k, components, n)));
  }
  // The search from a key value (modes 4 and 7, GET by key).
  Candidate ValueSearch(int k, Bytes components, bool forward) {
    // Without duplicates an entry of equal components is the answer; only when none exists does
    // the search move to the neighbour in the chosen direction.
    if (!Duplicates(k)) {
      Candidate c = EntryEqual(k, components, 0);
      if (c.found) return c;
      return EntryAfter(k, components, 0, forward);
    }
    // With duplicates N 0 sorts before and kLastNumber after every entry of equal components; e.g.
    // entries (A,3) and (A,9): forward gives (A,3), backward gives (A,9), and with no A the next
    // or previous value.
    return EntryAfter(k, components, forward ? 0 : kLastNumber, forward);
  }

  // The components of key k for stored record n (mode 8: the image is
  // built from the record read).
  std::vector<uint8_t> StoredComponents(int k, uint32_t n) {
    // Reads record n as stored, not the handle's buffer, so the components match its entry; any
    // failure or absence yields empty components.
    std::vector<uint8_t> stored;
    bool found = false;
    if (!h_.table->StoredHere(n, &stored, &found).ok() || !found) return {};
    return ComponentsOf(k, stored);
  }

 private:
  Candidate RecordOf(TsrRecord* r) {
    Candidate c;
    uint32_t table = 0, n = 0;
    // A neighbour that is not a data record of this table (decoding fails or T differs) counts as
    // not found, which stops a walk at the table's ends.
    if (r != nullptr && DecodeDataRecordKey(r->key(), &table, &n) && table == table_) {
      c.found = true;
      c.record = n;
    }
    return c;
  }
  Candidate EntryOf(int k, TsrRecord* r) {
    Candidate c;
    if (r == nullptr) return c;
    const auto prefix = keys_.Prefix(k);
    const size_t width = Width(k);
    // The key must begin with key k's prefix, key plus data must hold the components and the
    // trailing 4-byte N, and the key must hold the components; anything else is treated as no
    // entry.
    if (!StartsWith(r->key(), prefix) || r->size() < TableKeys::kPrefixSize + width + 4 ||
        r->key_size() < TableKeys::kPrefixSize + width) {
      return c;
    }
    c.found = true;
    // N is the last four bytes of key plus data in both entry forms, so this works with and
    // without duplicates.
    c.record = TableKeys::RecordNumberOf(*r);
    c.components.assign(r->key().begin() + TableKeys::kPrefixSize,
                        r->key().begin() + TableKeys::kPrefixSize + width);
    return c;
  }

  TableHandle& h_;
  TableKeys& keys_;
  TsrTree* data_;
  uint32_t table_;
};

// The candidate of one step from `cursor`, and the mode a move onto it
// gives.
Candidate Find(Finder& f, const CursorState& cursor, bool forward, Mode* next) {
  // Chooses the next candidate for each cursor mode and reports through `next` whether a move onto
  // it leaves the cursor in record order or key order.
  switch (cursor.mode) {
    case Mode::kRecordEnds:
      *next = Mode::kRecordOn;
      return f.FirstRecord(forward);
    case Mode::kRecordOn:
      *next = Mode::kRecordOn;
      return f.RecordAfter(cursor.record, forward);
    case Mode::kRecordAt: {
      *next = Mode::kRecordOn;
      // A record position first tries the record itself, so a positioning onto an existing record
      // reads that record rather than its neighbour.
      if (f.Exists(cursor.record)) return Candidate{true, cursor.record, {}};
      Candidate c = f.RecordAfter(cursor.record, forward);
      return c.found ? c : f.FirstRecord(false);
    }
    case Mode::kValueThenRecord:
      *next = Mode::kRecordOn;
      // Searches by the remembered value in `image_key` but continues in record order, so after
      // the first step the value is no longer used.
      return f.ValueSearch(cursor.image_key, cursor.image, forward);
    case Mode::kKeyEnds:
      *next = Mode::kKeyOn;
      return f.FirstEntry(cursor.key, forward);
    case Mode::kKeyOn:
      *next = Mode::kKeyOn;
      return f.EntryAfter(cursor.key, cursor.image, cursor.record, forward);
    case Mode::kKeyAt: {
      *next = Mode::kKeyOn;
      // Returning to a remembered entry: the exact entry if it survives, else the neighbour it
      // would have had.
      Candidate c = f.EntryEqual(cursor.key, cursor.image, cursor.record);
      return c.found ? c : f.EntryAfter(cursor.key, cursor.image, cursor.record, forward);
    }
    case Mode::kKeyFromValue:
      *next = Mode::kKeyOn;
      return f.ValueSearch(cursor.key, cursor.image, forward);
    case Mode::kKeyAtRecord: {
      *next = Mode::kKeyOn;
      // The record's current stored components become the image, so later steps continue from its
      // entry in key order.
      if (f.Exists(cursor.record)) {
        return Candidate{true, cursor.record, f.StoredComponents(cursor.key, cursor.record)};
      }
      return f.FirstEntry(cursor.key, false);
    }
  }
  // Reached only for a mode value outside the listed cases; no candidate.
  return {};
}

void MoveOnto(CursorState* cursor, const Candidate& c, Mode next) {
  // In record order only the record number changes and the image stays as it was; in key order the
  // image becomes the entry's components and image_key follows the key.
  cursor->mode = next;
  cursor->record = c.record;
  if (next == Mode::kKeyOn) {
    cursor->image = c.components;
    cursor->image_key = cursor->key;
  }
}

void ClearRequests(TableHandle& h) {
  // Hold, watch and no-memo requests apply to a single read; -1 for hold_seconds means no timeout,
  // as WhileHeld only times out when it is 0 or more.
  h.want_hold = false;
  h.hold_seconds = -1;
  h.want_watch = false;
  h.want_nomemo = false;
}

// No record is current any more: its hold ends, and with it the watch and
// the deferred memos.
void LetGoOfCurrent(TableHandle& h) {
  // The hold is given up before `current` is cleared, since ReleaseHold needs `current` to know
  // which record's lock to give.
  ReleaseHold(h);
  h.current = 0;
  h.watching = false;
  h.memos_not_loaded = false;
}

// Reading a record, inside an operation: the previous current record is
// let go first, whatever the outcome.
Status ReadRecord(TableHandle& h, Finder& f, uint32_t n) {
  // Zero stands for no record (a failed search), answered 35 after the previous record is already
  // let go.
  LetGoOfCurrent(h);
  if (n == 0) return NotFound();
  bool took = false;
  if (h.want_hold) {
    // The record must be there before its lock is asked for.
    if (!f.Exists(n)) return NotFound();
    // A refused lock becomes 43 so that WhileHeld retries the read.
    if (!TakeLock(h, n).ok()) return Status::Of(err::kRecordAlreadyHeld);
    took = true;
  }
  // The no-memo request applies to this fetch only and is switched off straight after, whatever
  // the fetch returns.
  h.table->set_defer_memos(h.want_nomemo);
  std::span<uint8_t> buffer = h.buffer();
  Status s = h.table->FetchHere(n, buffer, h.want_watch);
  h.table->set_defer_memos(false);
  if (!s.ok()) {
    // A lock taken for a failed fetch is given back, so nothing stays held by a read that made no
    // record current.
    if (took) GiveLock(h, n);
    return s;
  }
  h.current = n;
  // A copy of the record as read; PositionOf builds key positions from it even after the buffer is
  // edited.
  h.saved.assign(buffer.begin(), buffer.end());
  h.held = took;
  h.watching = h.want_watch;
  h.memos_not_loaded = h.want_nomemo;
  return Status::OK();
}

// One step with its read, inside an operation.
Status StepOnce(TableHandle& h, bool forward) {
  Finder f(h);
  // Loops until a record is read or the walk runs out, stepping over entries whose records are
  // gone.
  for (;;) {
    Mode next = Mode::kRecordOn;
    const Candidate c = Find(f, h.cursor, forward, &next);
    if (!c.found) {
      ClearRequests(h);
      return NotAvailable();
    }
    Status s = ReadRecord(h, f, c.record);
    if (s.code() == err::kRecordNotFound) {
      // The cursor moves past the dead entry so the next pass looks beyond it instead of finding
      // it again.
      MoveOnto(&h.cursor, c, next);  // an entry that outlived its record
      continue;
    }
    // On 43 neither the cursor nor the requests change, so a retry repeats exactly the same step
    // with the hold still requested.
    if (s.code() == err::kRecordAlreadyHeld) return s;
    ClearRequests(h);
    // Other errors leave the cursor where it was; requests are already cleared.
    if (!s.ok()) return s;
    MoveOnto(&h.cursor, c, next);
    return Status::OK();
  }
}

// Runs `attempt` (one engine operation) again while it answers 43 and the
// hold's timeout allows, waiting with the locks given up.
Status WhileHeld(OpCall& call, const std::function<Status(TableHandle&)>& attempt) {
  TableHandle* h = call.handle;
  Env* env = Env::Default();
  // The wait is timed only when a hold with a timeout was requested.
  if (h->want_hold && h->hold_seconds >= 0) h->wait_began = env->ClockHundredths();
  for (;;) {
    Status s = attempt(*h);
    if (s.code() != err::kRecordAlreadyHeld) return s;
    if (h->hold_seconds >= 0 &&
        env->ClockHundredths() - h->wait_began >= static_cast<uint32_t>(h->hold_seconds) * 100u) {
      ClearRequests(*h);
      return s;
    }
    // A failed pause is answered as a closed table.
    if (!call.Pause(kHeldRetryMillis)) {
      return Status::Error(err::kFileNotOpen, "the table was closed while a read waited");
    }
    // The handle is fetched again after the pause and must still be open before another attempt.
    h = call.handle;
    if (!h->open()) return Status::Of(err::kFileNotOpen);
  }
}

// A direct read (GET, REGET) of the record a search names, retried like a
// step. `search` runs inside the operation and gives the record (0: none).
Status DirectRead(OpCall& call, const std::function<uint32_t(Finder&)>& search) {
  return WhileHeld(call, [&](TableHandle& h) {
    // The search runs inside the read operation, so the record it finds and the read see the same
    // tree.
    return h.table->RunRead([&]() -> Status {
      Finder f(h);
      Status s = ReadRecord(h, f, search(f));
      // Requests are kept on 43 so the retry still asks for the hold.
      if (s.code() != err::kRecordAlreadyHeld) ClearRequests(h);
      return s;
    });
  });
}

bool DecodePosition(const std::string& position, uint32_t* n) {
  // Positions begin with N as 4 big-endian bytes; any bytes after it (a key's components) are
  // ignored here.
  if (position.size() < 4) return false;
  *n = DecodeBigEndian32(reinterpret_cast<const uint8_t*>(position.data()));
  return true;
}

Status BadPosition() {
  return Status::Error(err::kInvalidNumberOfParameters, "a position of the wrong length");
}

// The position the handle stands on (for the check after a restore).
std::string StandingPosition(TableHandle& h) {
  // A failure leaves the string empty, which simply fails to match the saved position.
  std::string out;
  (void)PositionOf(h, h.cursor.key, &out);
  return out;
}

// After RestoreState the next sequential read first checks that the handle
// stands where the saved state stood; elsewhere it answers 35 and stands
// there again.
Status CheckResync(TableHandle& h) {
  if (!h.resync) return Status::OK();
  // Copied before the reset; the check runs once per RestoreState whatever its outcome.
  const std::string expected = *h.resync;
  h.resync.reset();
  if (StandingPosition(h) == expected) return Status::OK();
  // A negative key means record order, restored by record number alone.
  if (h.cursor.key < 0) {
    (void)SetPosition(h, Op::kReset, -1, 0, expected);
  } else {
    (void)SetPosition(h, Op::kResetKey, h.cursor.key, 0, expected);
  }
  return NotFound();
}

}  // namespace

// --- checks ------------------------------------------------------------------------

Status CheckOpen(const TableHandle& h) {
  return h.open() ? Status::OK() : Status::Of(err::kFileNotOpen);
}

Status CheckKey(const TableHandle& h, int key) {
  Status s = CheckOpen(h);
  if (!s.ok()) return s;
  // The message counts keys from 1, so key index 0 is reported as key 1.
  if (key < 0 || key >= h.table->key_count()) {
    return Status::Error(err::kInvalidIndexString,
                         "Invalid Index String: the table has no key " + std::to_string(key + 1));
  }
  return Status::OK();
}

// --- locks -------------------------------------------------------------------------

Status TakeLock(TableHandle& h, uint32_t n) {
  // The lock is an application lock on the record number in the table's file.
  return h.table->file()->TakeApplicationLock(n);
}

void GiveLock(TableHandle& h, uint32_t n) {
  (void)h.table->file()->ReleaseApplicationLock(n);
}

void ReleaseHold(TableHandle& h) {
  // The lock is given only when it is held and a record is current on an open table; `held` is
  // cleared in every case.
  if (h.held && h.open() && h.current != 0) GiveLock(h, h.current);
  h.held = false;
}

// --- positioning ---------------------------------------------------------------------

Status SetPosition(TableHandle& h, Op op, int key, int64_t number, const std::string& position) {
  // Only these three operations work without a key, so only they skip the key range check.
  const bool keyed = op != Op::kSetRecordOrder && op != Op::kSetAtNumber && op != Op::kReset;
  Status s = keyed ? CheckKey(h, key) : CheckOpen(h);
  if (!s.ok()) return s;
  CursorState c;
  c.made = true;
  TableKeys& keys = *h.table->keys();
  // Same derivation as Finder::ComponentsOf: the components from the probe key, or empty when the
  // key cannot give them.
  auto image = [&](Bytes buffer) {
    std::vector<uint8_t> probe = keys.ProbeKey(key, buffer);
    const size_t width = keys.components_size(key);
    if (probe.size() < TableKeys::kPrefixSize + width) return std::vector<uint8_t>();
    return std::vector<uint8_t>(probe.begin() + TableKeys::kPrefixSize,
                                probe.begin() + TableKeys::kPrefixSize + width);
  };
  // Numbers above the 32-bit range clamp to the last number; e.g. 5000000000 becomes 4294967295.
  const auto clip = [](int64_t n) {
    return static_cast<uint32_t>(std::min<int64_t>(n, 0xFFFFFFFFll));
  };
  switch (op) {
    case Op::kSetAtNumber:
      // A number of 0 or less means no record, so the cursor starts from the ends in record order.
      if (number > 0) {
        c.mode = Mode::kRecordAt;
        c.record = clip(number);
        break;
      }
      [[fallthrough]];
    case Op::kSetRecordOrder:
      c.mode = Mode::kRecordEnds;
      break;
    case Op::kSetKeyValueRecordOrder:
      c.mode = Mode::kValueThenRecord;
      c.image_key = key;
      c.image = image(h.buffer());
      break;
    case Op::kSetKeyAtNumber:
      if (number > 0) {
        c.mode = Mode::kKeyAtRecord;
        c.key = c.image_key = key;
        c.record = clip(number);
        break;
      }
      [[fallthrough]];
    case Op::kSetKey:
      c.mode = Mode::kKeyEnds;
      c.key = c.image_key = key;
      break;
    case Op::kSetKeyFromValue:
      c.mode = Mode::kKeyFromValue;
      c.key = c.image_key = key;
      c.image = image(h.buffer());
      break;
    case Op::kSetKeyAtValueAndNumber:
      c.mode = Mode::kKeyAt;
      c.key = c.image_key = key;
      c.image = image(h.buffer());
      // N 0 sorts before every real entry of equal components in a key with duplicates, so the
      // first step reaches the first of them.
      c.record = number > 0 ? clip(number) : 0;
      break;
    case Op::kReset: {
      uint32_t n = 0;
      if (!DecodePosition(position, &n)) return BadPosition();
      c.mode = Mode::kRecordAt;
      c.record = n;
      break;
    }
    case Op::kResetKey: {
      uint32_t n = 0;
      const size_t width = keys.components_size(key);
      // A key position must be exactly N plus the key's current component width; any other length
      // is refused before the cursor changes.
      if (!DecodePosition(position, &n) || position.size() != 4 + width) return BadPosition();
      c.mode = Mode::kKeyAt;
      c.key = c.image_key = key;
      c.record = n;
      c.image.assign(position.begin() + 4, position.end());
      break;
    }
    default:
      return Status::Of(err::kUnsupportedFunction);
  }
  // The cursor is replaced only after every check passed, and a pending resync check is dropped
  // because the handle was explicitly repositioned.
  h.cursor = std::move(c);
  h.resync.reset();
  return Status::OK();
}

// --- sequential reads ------------------------------------------------------------------

Status StepRead(OpCall& call, bool forward) {
  // Order matters: the open check, then an existing cursor, then a pending resync check, and only
  // then the retried step.
  TableHandle& h = *call.handle;
  Status s = CheckOpen(h);
  if (!s.ok()) return s;
  // No positioning since the open: there is no cursor to step from.
  if (!h.cursor.made) return NotAvailable();
  s = CheckResync(h);
  if (!s.ok()) return s;
  return WhileHeld(call, [&](TableHandle& handle) {
    return handle.table->RunRead([&] { return StepOnce(handle, forward); });
  });
}

Status SkipRecords(TableHandle& h, int64_t count) {
  Status s = CheckOpen(h);
  if (!s.ok()) return s;
  if (!h.cursor.made) return NotAvailable();
  s = CheckResync(h);
  if (!s.ok()) return s;
  // A count of 0 takes no step; a negative count steps backward that many times.
  const bool forward = count > 0;
  const int64_t steps = forward ? count : -count;
  return h.table->RunRead([&] {
    Finder f(h);
    for (int64_t i = 0; i < steps;) {
      Mode next = Mode::kRecordOn;
      const Candidate c = Find(f, h.cursor, forward, &next);
      // Running out of candidates ends the skip without an error, even when fewer steps were
      // taken.
      if (!c.found) break;
      const bool live = f.Exists(c.record);
      MoveOnto(&h.cursor, c, next);
      // Only records that still exist count as steps; no record is read or locked.
      if (live) ++i;  // an entry without its record is passed over
    }
    return Status::OK();
  });
}

Status AtEnd(TableHandle& h, bool forward, bool* end) {
  *end = true;
  Status s = CheckOpen(h);
  if (!s.ok()) return s;
  if (!h.cursor.made) return NotAvailable();
  return h.table->RunRead([&] {
    Finder f(h);
    // A copy, so the handle's cursor is left untouched by the look-ahead.
    CursorState probe = h.cursor;
    for (;;) {
      Mode next = Mode::kRecordOn;
      const Candidate c = Find(f, probe, forward, &next);
      if (!c.found) return Status::OK();
      if (f.Exists(c.record)) {
        *end = false;
        return Status::OK();
      }
      MoveOnto(&probe, c, next);
    }
  });
}

// --- direct reads ------------------------------------------------------------------------

Status GetByKey(OpCall& call, int key) {
  Status s = CheckKey(*call.handle, key);
  if (!s.ok()) return s;
  // The search value is copied once, before any attempt, so every retry searches for the same
  // value.
  const std::vector<uint8_t> buffer(call.handle->buffer().begin(), call.handle->buffer().end());
  return DirectRead(call, [&](Finder& f) -> uint32_t {
    const std::vector<uint8_t> components = f.ComponentsOf(key, buffer);
    // Empty components with a non-zero width mean the key could not give them; 0 makes the read
    // answer 35.
    if (components.empty() && f.Width(key) != 0) return 0;
    Candidate c = f.Duplicates(key) ? f.EntryAfter(key, components, 0, true)
                                    : f.EntryEqual(key, components, 0);
    // The neighbour that EntryAfter may return is accepted only when its components equal the
    // searched ones.
    return c.found && c.components == components ? c.record : 0;
  });
}

Status GetByNumber(OpCall& call, int64_t number) {
  Status s = CheckOpen(*call.handle);
  if (!s.ok()) return s;
  // Numbers outside 1 to 0xFFFFFFFF become 0, which the read answers with 35.
  const uint32_t n = number > 0 && number <= 0xFFFFFFFFll ? static_cast<uint32_t>(number) : 0;
  return DirectRead(call, [n](Finder&) { return n; });
}

Status Reget(OpCall& call, const std::string& position) {
  Status s = CheckOpen(*call.handle);
  if (!s.ok()) return s;
  uint32_t n = 0;
  if (!DecodePosition(position, &n)) return BadPosition();
  return DirectRead(call, [n](Finder&) { return n; });
}

Status RegetKey(OpCall& call, int key, const std::string& position) {
  Status s = CheckKey(*call.handle, key);
  if (!s.ok()) return s;
  uint32_t n = 0;
  if (!DecodePosition(position, &n)) return BadPosition();
  // The components are whatever follows the 4-byte N, checked against the key's width inside the
  // search.
  const std::vector<uint8_t> components(position.begin() + 4, position.end());
  return DirectRead(call, [&](Finder& f) -> uint32_t {
    if (components.size() != f.Width(key)) return 0;
    const Candidate c = f.EntryEqual(key, components, n);
    // Without duplicates the entry found may belong to another record, so its N must be `n`.
    return c.found && c.record == n ? n : 0;
  });
}

// --- positions ----------------------------------------------------------------------------

Status PositionOf(TableHandle& h, int key, std::string* out) {
  out->clear();
  Status s = key < 0 ? CheckOpen(h) : CheckKey(h, key);
  if (!s.ok()) return s;
  uint8_t number[4];
  // `current` is 0 when no record is current, giving four zero bytes.
  EncodeBigEndian32(number, h.current);
  out->assign(reinterpret_cast<const char*>(number), 4);
  if (key < 0) return Status::OK();
  // The record as it was read, whatever the buffer holds now.
  std::span<const uint8_t> source = h.saved;
  // When `saved` does not match the buffer's size (e.g. nothing read yet), the buffer itself is
  // used.
  if (source.size() != h.buffer().size()) source = h.buffer();
  TableKeys& keys = *h.table->keys();
  const std::vector<uint8_t> probe = keys.ProbeKey(key, source);
  const size_t width = keys.components_size(key);
  // E.g. record 7 and width 3 give 7 bytes: 00 00 00 07 then the 3 component bytes; with no
  // components only the 4 bytes remain.
  if (probe.size() >= TableKeys::kPrefixSize + width) {
    out->append(reinterpret_cast<const char*>(probe.data()) + TableKeys::kPrefixSize, width);
  }
  return Status::OK();
}

// --- changes --------------------------------------------------------------------------------

Status AddRecord(TableHandle& h, bool maintain_keys) {
  Status s = CheckOpen(h);
  if (!s.ok()) return s;
  LetGoOfCurrent(h);
  std::span<uint8_t> buffer = h.buffer();
  // Without key maintenance the record is appended, which defers every key as for an index.
  s = maintain_keys ? h.table->Add(buffer) : h.table->Append(buffer);
  if (!s.ok()) return s;
  // The new record becomes current with no hold.
  h.current = h.table->current();
  h.saved.assign(buffer.begin(), buffer.end());
  return Status::OK();
}

// Runs `write` on the current record under its record lock: the hold's, or
// one taken for the write alone (`refused` when another holds it). The lock,
// the hold and the watch end with the write.
template <class Write>
Status UnderRecordLock(TableHandle& h, const Status& refused, Write write) {
  Status s = CheckOpen(h);
  if (!s.ok()) return s;
  if (h.current == 0) return NotAvailable();
  const uint32_t n = h.current;
  // A held record already has its lock; otherwise one is taken for this write alone and refusal
  // returns `refused`.
  if (!h.held && !TakeLock(h, n).ok()) return refused;
  s = write();
  // `n` was captured before the write, so the lock is given back even after a delete clears
  // `current`, and on failure too.
  GiveLock(h, n);
  h.held = false;
  h.watching = false;
  return s;
}

Status PutCurrent(TableHandle& h) {
  return UnderRecordLock(h, Status::Of(err::kAccessDenied, "the record is held"), [&] {
    // Memos not loaded by the read are not written back as if they were empty.
    h.table->set_defer_memos(h.memos_not_loaded);
    std::span<uint8_t> buffer = h.buffer();
    Status s = h.table->Change(buffer);
    h.table->set_defer_memos(false);
    // Keeps `saved` matching what is now stored, so positions follow the written values.
    if (s.ok()) h.saved.assign(buffer.begin(), buffer.end());
    return s;
  });
}

Status PutAtNumber(TableHandle& h, uint32_t record) {
  Status s = CheckOpen(h);
  if (!s.ok()) return s;
  LetGoOfCurrent(h);
  // The record becomes current without touching the buffer or the memos:
  // they are what is to be written.
  std::vector<uint8_t> scratch(h.buffer().size());
  h.table->set_defer_memos(true);
  s = h.table->RunRead([&] { return h.table->FetchHere(record, scratch, false); });
  h.table->set_defer_memos(false);
  // A record that does not exist is answered 43 (not available) rather than 35.
  if (s.code() == err::kRecordNotFound) return NotAvailable();
  if (!s.ok()) return s;
  h.current = record;
  h.saved = std::move(scratch);
  return PutCurrent(h);
}

Status DeleteCurrent(TableHandle& h) {
  // Unlike a put, a held record is refused with 43 here, not 5.
  return UnderRecordLock(h, Status::Error(err::kRecordNotAvailable, "the record is held"), [&] {
    Status s = h.table->Delete();
    // Nothing is current after a successful delete; the record's lock is still given back.
    if (s.ok()) h.current = 0;
    return s;
  });
}

}  // namespace tessera::ops
