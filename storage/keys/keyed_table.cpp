// A table that keeps its keys; see keyed_table.h.
#include "storage/keys/keyed_table.h"

#include <cstring>

#include "storage/file/tsr_file.h"
#include "storage/tree/cursor.h"
#include "storage/tree/record.h"
#include "storage/tree/tree.h"

namespace tessera {
namespace {

// Status helpers shared by the table and the walk; WrongLength is returned before any operation
// starts, so a refused buffer leaves the walk and the table unchanged.
Status NotOpen() { return Status::Of(err::kFileNotOpen); }
Status NotAvailable() { return Status::Of(err::kRecordNotAvailable); }
Status WrongLength() {
  return Status::Error(err::kInvalidRecordDeclaration, "record buffer of the wrong length");
}

// True when `bytes` begins with `prefix`; a span shorter than the prefix is rejected before
// memcmp, so memcmp never reads past its end.
bool StartsWith(std::span<const uint8_t> bytes, std::span<const uint8_t> prefix) {
  return bytes.size() >= prefix.size() &&
         std::memcmp(bytes.data(), prefix.data(), prefix.size()) == 0;
}

}  // namespace

// Returns a copy of the services with the key maintainer replaced, so any `keys` the caller passed
// is overridden.
TableServices KeyedTable::WithKeys(TableServices services, KeyMaintainer* keys) {
  services.keys = keys;
  return services;
}

// The maintainer is a member, built after the base: the base only keeps its
// address until the first open.
KeyedTable::KeyedTable(TableServices services) : Table(WithKeys(services, &maintainer_)) {}

KeyedTable::~KeyedTable() { (void)Close(); }

// Shared precondition of the keyed operations: the table must be open with its keys attached, and
// k must be in 0..key_count()-1. The message numbers keys from 1, so k = 3 on a table with three
// keys reports "no key 4".
Status KeyedTable::CheckKey(int k) const {
  if (!is_open() || keys() == nullptr) return NotOpen();
  if (k < 0 || k >= key_count()) {
    return Status::Error(err::kInvalidIndexString,
                         "Invalid Index String: the table has no key " + std::to_string(k + 1));
  }
  return Status::OK();
}

Status KeyedTable::Find(int k, std::span<uint8_t> buffer, bool watch) {
  Status s = CheckKey(k);
  if (!s.ok()) return s;
  // The buffer must be exactly one record long; FindByKey reads the components from it and
  // FetchInOperation writes the record into it.
  if (buffer.size() != record_length()) return WrongLength();
  uint32_t record = 0;
  bool found = false;
  // The entry and its record are read in one operation: one reader slot and
  // one header validation, and no commit of another process can come
  // between finding the entry and reading its record.
  s = ReadOperation([&] {
    Status f = keys()->FindByKey(k, buffer, &record, &found);
    if (!f.ok() || !found) return f;
    return FetchInOperation(record, buffer, watch);
  });
  if (!s.ok()) return s;
  return found ? Status::OK() : Status::Of(err::kRecordNotFound);
}

Status KeyedTable::ReadKeyCounter(int k, KeyCounter* counter) {
  *counter = KeyCounter{};
  Status s = CheckKey(k);
  if (!s.ok()) return s;
  return ReadOperation([&] { return keys()->ReadCounter(k, counter); });
}

Status KeyedTable::WouldDuplicate(std::span<const uint8_t> buffer, int* key) {
  *key = -1;
  if (!is_open() || keys() == nullptr) return NotOpen();
  if (buffer.size() != record_length()) return WrongLength();
  // No record number is passed, so an equal entry counts as a duplicate whichever record owns it;
  // the buffer is treated as a record not yet stored.
  return ReadOperation([&] { return keys()->WouldDuplicate(buffer, std::nullopt, key); });
}

BuildOptions KeyedTable::MakeBuildOptions() const {
  BuildOptions options;
  options.full_build = full_build_;
  options.progress_setting = progress_setting_;
  options.progress = progress_;
  // For an OEM table, the build hands each record to StringsFromOem before taking its key.
  if (oem()) {
    options.to_buffer = [this](std::span<uint8_t> buffer) {
      StringsFromOem(definition(), buffer);
    };
  }
  options.env = services().env;
  return options;
}

template <class F>
Status KeyedTable::Build(F&& body) {
  // The open check is here rather than in CheckKey, so BuildAllKeys, which checks only the keys,
  // still refuses a closed table.
  if (!is_open()) return NotOpen();
  Status s = body();
  // FULLBUILD is cleared after the body on every outcome, so one setting serves one build.
  full_build_ = false;
  // A build commits as it goes; what it did last is committed too, whatever
  // its result (an interrupted build leaves its key stale from where it
  // started, see key_build.h).
  Status end = file()->read_intent() ? Status::OK() : file()->EndWriteIntent();
  // The body's error takes precedence; the commit's status is reported only when the body
  // succeeded.
  return s.ok() ? end : s;
}

Status KeyedTable::BuildKey(int k) {
  Status s = CheckKey(k);
  if (!s.ok()) return s;
  return Build([&] { return tessera::BuildKey(keys(), k, MakeBuildOptions()); });
}

Status KeyedTable::BuildAllKeys() {
  if (keys() == nullptr) return NotOpen();
  return Build([&] {
    if (full_build_) {
      // The collation is renewed only for a FULLBUILD, and it must finish before keys() is read,
      // since renewal may attach the maintainer anew.
      Status s = RenewCollation();
      if (!s.ok()) return s;
    }
    // Renewed collation tables attach the maintainer anew: ask for the keys
    // only now.
    return tessera::BuildAllKeys(keys(), MakeBuildOptions());
  });
}

Status KeyedTable::BuildDynamicIndex(int k, std::string_view components,
                                     const RecordFilter& filter) {
  Status s = CheckKey(k);
  if (!s.ok()) return s;
  std::vector<NamedField> fields;
  // Every field of the definition is offered by name as an ascending column; ParseIndexComponents
  // picks the ones named in `components` and sets their direction.
  for (const FieldDefinition& f : definition().fields) {
    fields.push_back(NamedField{f.name, KeyColumn{f.type, f.offset, f.size, false}});
  }
  return Build([&] {
    return tessera::BuildDynamicIndex(keys(), k, components, fields, filter, MakeBuildOptions());
  });
}

// --- the walk in key order ---------------------------------------------------------

KeyWalk::KeyWalk(KeyedTable* table, int k) : table_(table), k_(k) {}

KeyWalk::~KeyWalk() = default;

TsrCursor* KeyWalk::CursorOn(TsrTree* tree) {
  // A cursor is made when there is none or when the key's tree has changed, as after ResetDynamic
  // gives a dynamic index a new memory tree.
  if (cursor_ == nullptr || cursor_->tree() != tree) {
    // On an entry, the cursor being replaced holds the place; before a
    // bound, key_ does.
    std::vector<uint8_t> place = key_;
    if (place_ == Place::kOn && cursor_ != nullptr) {
      place.assign(cursor_->key().begin(), cursor_->key().end());
    }
    cursor_ = std::make_unique<TsrCursor>(tree);
    // The new cursor is set to the held place; when the walk stands at the start or end, `place`
    // is the cleared key_, i.e. empty.
    cursor_->Set(place);
  }
  return cursor_.get();
}

void KeyWalk::ToFirst() {
  place_ = Place::kStart;
  key_.clear();
  // Clearing record_ makes Fetch report kRecordNotAvailable until a step lands on an entry.
  record_ = 0;
}

void KeyWalk::ToLast() {
  place_ = Place::kEnd;
  key_.clear();
  record_ = 0;
}

Status KeyWalk::Seek(std::span<const uint8_t> buffer) {
  Status s = table_->CheckKey(k_);
  if (!s.ok()) return s;
  if (buffer.size() != table_->record_length()) return WrongLength();
  return table_->ReadOperation([&] {
    key_ = table_->keys()->ProbeKey(k_, buffer);
    // An empty probe comes from a dynamic index that is not defined; the walk then stands at the
    // start, and StepHere finds no tree and reports the end.
    place_ = key_.empty() ? Place::kStart : Place::kBefore;
    record_ = 0;
    return Status::OK();
  });
}

Status KeyWalk::Step(bool forward, std::span<uint8_t>* buffer, bool watch) {
  Status s = table_->CheckKey(k_);
  if (!s.ok()) return s;
  // The buffer is checked before the step, so a wrong length leaves the walk where it stood.
  if (buffer != nullptr && buffer->size() != table_->record_length()) return WrongLength();
  return table_->ReadOperation([&]() -> Status {
    Status step = StepHere(forward);
    // The record is read only when the step reached an entry; a failed read leaves the walk
    // stepped.
    if (step.ok() && buffer != nullptr) return table_->FetchInOperation(record_, *buffer, watch);
    return step;
  });
}

Status KeyWalk::NextMany(size_t n, bool records, const Take& take) {
  Status s = table_->CheckKey(k_);
  if (!s.ok()) return s;
  return table_->ReadOperation([&]() -> Status {
    // One buffer is reused for every record; the span handed to `take` is valid only during that
    // call.
    std::vector<uint8_t> bytes;
    for (size_t i = 0; i < n; ++i) {
      Status step = StepHere(true);
      if (!step.ok()) return step;
      if (records) {
        bool found = false;
        step = table_->FetchStored(record_, &bytes, &found);
        if (!step.ok()) return step;
        // An entry whose record is gone stops the run with the walk standing on that entry.
        if (!found) return Status::Of(err::kRecordNotFound);
      }
      if (!take(record_, records ? std::span<const uint8_t>(bytes)
                                 : std::span<const uint8_t>())) {
        // The walk stays on the entry just handed over, so the next call continues after it.
        break;
      }
    }
    return Status::OK();
  });
}

Status KeyWalk::StepHere(bool forward) {
  TableKeys& keys = *table_->keys();
  TsrTree* tree = keys.TreeOf(k_);  // none: a dynamic index never built
  const auto prefix = keys.Prefix(k_);
  TsrRecord* r = nullptr;
  if (tree != nullptr) {
    switch (place_) {
      case Place::kStart:
        // From the start, the first record after the prefix is the key's first entry, if the key
        // has any.
        if (forward) r = tree->Next(prefix);
        break;
      case Place::kEnd:
        if (!forward) {
          // Raising the prefix's last byte gives a bound just above every entry of this key; the
          // last record below it is the key's last entry.
          auto after = prefix;
          ++after[TableKeys::kPrefixSize - 1];  // keys number at most 240
          r = tree->Previous(after);
        }
        break;
      case Place::kBefore:
        if (forward) {
          // The bound is looked up first because a record may carry exactly the probe key; only
          // when none does is the next record taken.
          r = tree->Find(key_);
          if (r == nullptr) r = tree->Next(key_);
        } else {
          r = tree->Previous(key_);
        }
        break;
      case Place::kOn: {
        TsrCursor* cursor = CursorOn(tree);
        r = forward ? cursor->Next() : cursor->Previous();
        break;
      }
    }
  }
  // The step ends when there is no record, when the record belongs to another key or table, or
  // when its key is the prefix alone; the walk then stands past the end in the step's direction.
  if (r == nullptr || !StartsWith(r->key(), prefix) || r->key_size() == prefix.size()) {
    place_ = forward ? Place::kEnd : Place::kStart;
    key_.clear();
    record_ = 0;
    return NotAvailable();
  }
  record_ = TableKeys::RecordNumberOf(*r);
  place_ = Place::kOn;
  // The cursor now marks the entry, so the next kOn step moves from it without a new descent.
  CursorOn(tree)->Place(r);  // the cursor holds the place from here on
  return Status::OK();
}

Status KeyWalk::Fetch(std::span<uint8_t> buffer, bool watch) {
  // Without an entry to stand on there is no record number, so this is refused before any read.
  if (record_ == 0) return NotAvailable();
  return table_->Fetch(record_, buffer, watch);
}

}  // namespace tessera
