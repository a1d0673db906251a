// Key entries and their maintenance; the layout and invariants are in keys.h.
#include "storage/base/coding.h"
#include "storage/keys/keys.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "storage/table/collation.h"
#include "storage/tree/cursor.h"
#include "storage/base/internal_failure.h"
#include "storage/keys/key_codec.h"
#include "storage/tree/memory_page_store.h"
#include "storage/tree/page.h"
#include "storage/tree/record.h"
#include "storage/tree/tree.h"
#include "storage/file/tsr_file.h"
#include "storage/table/record_kinds.h"

namespace tessera {
namespace {


using Bytes = std::span<const uint8_t>;

// A rebuild point of 0 counts as above every record number.
bool Below(uint32_t n, uint32_t rebuild_point) {
  // A rebuild point of 0 means the key is complete. Otherwise records from the point on are left
  // for a build; with point 5, record 4 is below and record 7 is not.
  return rebuild_point == 0 || n < rebuild_point;
}

// Keys are numbered from 1 in the message, so k = 0 reports "key 1".
Status DuplicateKey(int k) {
  return Status::Error(err::kCreatesDuplicateKey,
                       "Creates Duplicate Key (key " + std::to_string(k + 1) + ")");
}

// Compares field names without regard to case; "name" matches "NAME".
bool NameEquals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::toupper(static_cast<unsigned char>(a[i])) !=
        std::toupper(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

// The counter record under its cursor. A cursor whose record was deleted
// through another cursor stays on the page standing on nothing; the record
// may have been written again since (a table emptied), so look once more.
TsrRecord* CounterRecord(TsrCursor* cursor) {
  // The cursor's saved key is copied before Set, since Set may change what key() refers to.
  if (TsrRecord* r = cursor->Current()) return r;
  const std::vector<uint8_t> key(cursor->key().begin(), cursor->key().end());
  cursor->Set(key);
  return cursor->Current();
}

}  // namespace

// Parses a comma-separated list of field names, each optionally prefixed with '+' or '-', into key
// columns. For example, "-Name, Age" gives Name descending and then Age ascending. On any unknown
// or empty name the output is cleared and kInvalidIndexString is returned, so callers never see a
// partial list.
Status ParseIndexComponents(std::string_view text, std::span<const NamedField> fields,
                            std::vector<KeyColumn>* out) {
  out->clear();
  auto invalid = [&](std::string_view what) {
    out->clear();
    return Status::Of(err::kInvalidIndexString, std::string(what));
  };
  if (text.empty()) return invalid("no components");
  size_t at = 0;
  for (;;) {
    while (at < text.size() && text[at] == ' ') ++at;
    bool descending = false;
    if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
      descending = text[at] == '-';
      ++at;
    }
    const size_t comma = text.find(',', at);
    const std::string_view name =
        text.substr(at, comma == std::string_view::npos ? std::string_view::npos : comma - at);
    auto match = std::find_if(fields.begin(), fields.end(),
                              [&](const NamedField& f) { return NameEquals(f.name, name); });
    // The field's own column is copied, so type, offset and size come from the definition; only
    // the direction is taken from the text.
    if (match == fields.end()) return invalid(name.empty() ? "empty name" : name);
    KeyColumn column = match->column;
    column.descending = descending;
    out->push_back(column);
    if (comma == std::string_view::npos) return Status::OK();
    at = comma + 1;
  }
}

// --- per-key state -------------------------------------------------------------

struct TableKeys::KeyState {
  KeyLayout layout;
  std::vector<CodecComponent> codec;  // the columns as the codec takes them
  StringTreatment strings;
  size_t width = 0;  // components size

  // A dynamic index's own tree in memory (destroyed in reverse order:
  // cursor, tree, pages).
  std::unique_ptr<MemoryPageStore> memory;
  std::unique_ptr<TsrTree> memory_tree;
  // Kept on the counter record so that counts change in place cheaply.
  std::unique_ptr<TsrCursor> counter;

  // A key that is not dynamic is always defined; a dynamic index is defined only once ResetDynamic
  // has given it a memory tree.
  bool defined() const { return !layout.dynamic() || memory_tree != nullptr; }

  // The codec list is rebuilt in step with the columns, and width is recomputed, so MakeItem and
  // ProbeKey size their items from the same columns.
  void SetColumns(std::vector<KeyColumn> columns) {
    layout.columns = std::move(columns);
    codec.clear();
    for (const KeyColumn& c : layout.columns) {
      codec.push_back(CodecComponent{c.type, c.offset, c.size, c.descending});
    }
    width = ComponentsSize(codec);
  }
};

struct TableKeys::Journal {
  // Records each change made by UpdateKey so that Revert can undo the changes in reverse order
  // when a later key fails.
  enum class Kind { kInserted, kDeleted, kCounter };
  struct Step {
    Kind kind;
    int key;
    Entry entry;  // kInserted: its key; kDeleted: key and data
    KeyCounter counter;  // kCounter: the value before
  };
  std::vector<Step> steps;
};

TableKeys::TableKeys(TsrFile* file, uint32_t table, uint32_t record_length,
                     std::vector<KeyLayout> keys, KeyStrings strings)
    : file_(file),
      table_(table),
      record_length_(record_length),
      strings_(strings),
      tree_(std::make_unique<TsrTree>(file)) {
  // Without tables from the caller, every key collates with the platform's tables.
  const CollationTables* tables = strings.tables ? strings.tables : &PlatformCollation();
  for (KeyLayout& layout : keys) {
    auto state = std::make_unique<KeyState>();
    state->layout.attributes = layout.attributes;
    state->SetColumns(std::move(layout.columns));
    state->strings = StringTreatment{tables, layout.case_insensitive(), strings.oem, nullptr};
    state->strings.Prepare();
    keys_.push_back(std::move(state));
  }
  for (int k = 0; k < key_count(); ++k) {
    // Each key gets a cursor on its counter key in the file's tree. A counter record may not exist
    // yet (CreateCounters writes them), which is why CounterRecord looks again.
    keys_[k]->counter = std::make_unique<TsrCursor>(tree_.get());
    keys_[k]->counter->Set(EncodeCounterKey(table_, static_cast<uint8_t>(k)));
  }
}

TableKeys::~TableKeys() = default;

TableKeys::KeyState& TableKeys::state(int k) const {
  // An out-of-range k is an internal failure here; callers check the key number beforehand
  // (KeyedTable::CheckKey).
  Check(k >= 0 && k < key_count(), failure::kNoSuchKey);
  return *keys_[k];
}

const KeyLayout& TableKeys::layout(int k) const { return state(k).layout; }
size_t TableKeys::components_size(int k) const { return state(k).width; }
bool TableKeys::defined(int k) const { return state(k).defined(); }

TsrTree* TableKeys::TreeOf(int k) {
  KeyState& s = state(k);
  // A dynamic index lives in its own memory tree, which is null until ResetDynamic; every other
  // key shares the file's tree.
  return s.layout.dynamic() ? s.memory_tree.get() : tree_.get();
}

std::array<uint8_t, TableKeys::kPrefixSize> TableKeys::Prefix(int k) const {
  return EncodeKeyEntryPrefix(table_, static_cast<uint8_t>(k));
}

// The record number is always the entry's last 4 bytes, big-endian: in the key for keys with
// duplicates, in the data otherwise (see EntryFromItem).
uint32_t TableKeys::RecordNumberOf(const TsrRecord& entry) {
  Bytes all = entry.bytes();
  Check(all.size() >= kPrefixSize + 4, failure::kKeyShortEntry);
  return DecodeBigEndian32(all.data() + all.size() - 4);
}

void TableKeys::ResetDynamic(int k, std::vector<KeyColumn> columns) {
  KeyState& s = state(k);
  // Torn down as cursor, then tree, then pages, because each depends on the next one.
  s.counter.reset();
  s.memory_tree.reset();
  s.memory.reset();
  s.SetColumns(std::move(columns));
  s.memory = std::make_unique<MemoryPageStore>();
  s.memory_tree = std::make_unique<TsrTree>(s.memory.get());
  const auto key = EncodeCounterKey(table_, static_cast<uint8_t>(k));
  // The fresh memory tree starts with a zero counter, so counts of the dynamic index begin at 0.
  Status st = s.memory_tree->Insert(TsrRecord::Make(key, EncodeCounter(Counter{})));
  Check(st.ok(), failure::kKeyBadCounter);  // an empty tree takes a 14-byte record
  s.counter = std::make_unique<TsrCursor>(s.memory_tree.get());
  s.counter->Set(key);
}

// --- counters ------------------------------------------------------------------

Status TableKeys::CreateCounters() {
  return file_->Guard([&]() -> Status {
    const auto zero = EncodeCounter(Counter{});
    for (int k = 0; k < key_count(); ++k) {
      // Dynamic indexes keep their counter in their own memory tree (ResetDynamic), not in the
      // file.
      if (state(k).layout.dynamic()) continue;
      Status s = tree_->Insert(TsrRecord::Make(state(k).counter->key(), zero));
      if (!s.ok()) return s;
    }
    return Status::OK();
  });
}

Status TableKeys::ReadCounterIn(int k, KeyCounter* out) {
  KeyState& s = state(k);
  if (s.counter == nullptr) {  // a dynamic index never built
    *out = KeyCounter{};
    return Status::OK();
  }
  TsrRecord* r = CounterRecord(s.counter.get());
  if (r == nullptr) {
    return Status::Error(err::kAccessDenied,
                         "counter record of key " + std::to_string(k + 1) + " is missing");
  }
  Counter stored;
  Check(DecodeCounter(r->data(), &stored), failure::kKeyBadCounter);
  out->count = stored.count;
  out->rebuild_point = stored.rebuild_point;
  return Status::OK();
}

Status TableKeys::WriteCounterIn(int k, const KeyCounter& counter) {
  KeyState& s = state(k);
  Check(s.counter != nullptr, failure::kKeyBadCounter);
  TsrRecord* r = CounterRecord(s.counter.get());
  if (r == nullptr) {
    return Status::Error(err::kAccessDenied,
                         "counter record of key " + std::to_string(k + 1) + " is missing");
  }
  // The length is checked so that the in-place copy below cannot run past the stored data.
  Check(r->data().size() == kCounterDataSize, failure::kKeyBadCounter);
  // The counter keeps its length, so it is rewritten where it stands: the
  // bytes belong to the record object (never const), and marking the page
  // dirty makes the next commit encode it again.
  const auto data = EncodeCounter(Counter{counter.count, counter.rebuild_point});
  std::memcpy(const_cast<uint8_t*>(r->data().data()), data.data(), data.size());
  TsrTree* tree = s.counter->tree();
  // Writing is allowed only inside a write intent; touching the page makes the next commit encode
  // the changed bytes.
  Check(tree->store()->InWriteIntent(), failure::kKeyBadCounter);
  tree->Touch(s.counter->page());
  return Status::OK();
}

Status TableKeys::ReadCounter(int k, KeyCounter* out) {
  return file_->Guard([&] { return ReadCounterIn(k, out); });
}

Status TableKeys::WriteCounter(int k, const KeyCounter& counter) {
  return file_->Guard([&] { return WriteCounterIn(k, counter); });
}

Status TableKeys::Count(int k, int32_t* count) {
  KeyCounter c;
  Status s = ReadCounter(k, &c);
  *count = c.count;
  return s;
}

Status TableKeys::DataCount(int32_t* count) {
  *count = 0;
  return file_->Guard([&]() -> Status {
    // The data records' counter sits under the table's counter key with kDataCounterIndex in place
    // of a key number.
    TsrRecord* r = tree_->Find(EncodeCounterKey(table_, kDataCounterIndex));
    if (r == nullptr) {
      return Status::Error(err::kAccessDenied, "counter record of the data records is missing");
    }
    Counter stored;
    Check(DecodeCounter(r->data(), &stored), failure::kKeyBadCounter);
    *count = stored.count;
    return Status::OK();
  });
}

// --- entries -------------------------------------------------------------------

bool TableKeys::MakeItem(int k, Bytes record, uint32_t n, uint8_t* item) const {
  const KeyState& s = state(k);
  if (s.layout.optional() && AllComponentsBlank(s.codec, record)) return false;
  Check(EncodeComponents(s.codec, s.strings, record, std::span<uint8_t>(item, s.width)),
        failure::kKeyShortRecord);
  EncodeBigEndian32(item + s.width, n);
  return true;
}

void TableKeys::EntryFromItem(int k, const uint8_t* item, Entry* out) const {
  const KeyState& s = state(k);
  // With duplicates the key is prefix, components and record number, and the data is empty.
  // Otherwise the key is prefix and components, and the data is the record number, so equal
  // components collide.
  const size_t key_size = kPrefixSize + s.width + (s.layout.duplicates() ? 4 : 0);
  out->key.resize(key_size);
  const auto prefix = EncodeKeyEntryPrefix(table_, static_cast<uint8_t>(k));
  std::memcpy(out->key.data(), prefix.data(), prefix.size());
  std::memcpy(out->key.data() + kPrefixSize, item, key_size - kPrefixSize);
  if (s.layout.duplicates()) {
    out->data.clear();
  } else {
    out->data.assign(item + s.width, item + s.width + 4);
  }
}

bool TableKeys::MakeEntry(int k, Bytes record, uint32_t n, Entry* out) const {
  const KeyState& s = state(k);
  std::vector<uint8_t> item(s.width + 4);
  if (!MakeItem(k, record, n, item.data())) return false;
  EntryFromItem(k, item.data(), out);
  return true;
}

Status TableKeys::Update(Bytes new_record, Bytes old_record, uint32_t n, bool defer_all) {
  return file_->Guard([&]() -> Status {
    Journal journal;
    // The journal spans all keys, so a failure in a later key also undoes the changes already made
    // to earlier keys.
    for (int k = 0; k < key_count(); ++k) {
      if (state(k).layout.dynamic()) continue;
      Status s = UpdateKey(k, new_record, old_record, n, defer_all, &journal);
      if (!s.ok()) {
        Revert(&journal);
        return s;
      }
    }
    return Status::OK();
  });
}

Status TableKeys::RemoveEntries(Bytes old_record, uint32_t n) {
  return file_->Guard([&]() -> Status {
    // A delete goes through every key even after a failure, and the first error is the one
    // reported.
    Status first;
    for (int k = 0; k < key_count(); ++k) {
      if (state(k).layout.dynamic()) continue;
      Journal journal;  // a single key's delete has nothing to undo
      Status s = UpdateKey(k, {}, old_record, n, false, &journal);
      if (!s.ok() && first.ok()) first = s;
    }
    return first;
  });
}

Status TableKeys::UpdateKey(int k, Bytes new_record, Bytes old_record, uint32_t n,
                            bool defer_all, Journal* journal) {
  const KeyState& s = state(k);
  KeyCounter counter;
  Status st = ReadCounterIn(k, &counter);
  if (!st.ok()) return st;
  const bool deferred = s.layout.index() || defer_all;
  // A key whose maintenance is deferred is left alone for records at or above its rebuild point,
  // because a build will cover them.
  if (deferred && !Below(n, counter.rebuild_point)) return Status::OK();

  Entry made_new, made_old;
  const bool has_new = !new_record.empty() && MakeEntry(k, new_record, n, &made_new);
  const bool has_old = !old_record.empty() && MakeEntry(k, old_record, n, &made_old);
  // Equal keys for the same record number mean the entry would not change, so nothing is written.
  if (has_new && has_old && made_new.key == made_old.key) return Status::OK();

  if (deferred) {
    journal->steps.push_back({Journal::Kind::kCounter, k, {}, counter});
    // The entry is not written now; lowering the rebuild point to n leaves this record and every
    // later one to a build. With point 0 and n = 12 the point becomes 12.
    counter.rebuild_point = n;  // below the old point (step above)
    return WriteCounterIn(k, counter);
  }

  int delta = 0;
  if (has_new) {
    if (!s.layout.duplicates() && tree_->Find(made_new.key) != nullptr) {
      return DuplicateKey(k);
    }
    // The new entry is inserted before the old one is removed, so a failed insert leaves this key
    // unchanged.
    st = tree_->Insert(TsrRecord::Make(made_new.key, made_new.data));
    if (!st.ok()) return st;
    journal->steps.push_back({Journal::Kind::kInserted, k, {made_new.key, {}}, {}});
    ++delta;
  }
  if (has_old) {
    // Only the record's own entry goes: after an append the entry may not
    // exist yet, and in a key without duplicates the equal key may belong to
    // another record.
    TsrRecord* r = tree_->Find(made_old.key);
    if (r != nullptr && RecordNumberOf(*r) == n) {
      journal->steps.push_back({Journal::Kind::kDeleted, k, std::move(made_old), {}});
      tree_->Delete(r);
      --delta;
    }
  }
  // A change that both inserted and deleted leaves the count as it was, so the counter is not
  // rewritten.
  if (delta == 0) return Status::OK();
  journal->steps.push_back({Journal::Kind::kCounter, k, {}, counter});
  counter.count += delta;
  return WriteCounterIn(k, counter);
}

void TableKeys::Revert(Journal* journal) {
  // Walks the steps from newest to oldest, so a counter returns to the value read before any of
  // its changes.
  for (auto it = journal->steps.rbegin(); it != journal->steps.rend(); ++it) {
    switch (it->kind) {
      case Journal::Kind::kInserted: {
        TsrRecord* r = tree_->Find(it->entry.key);
        Check(r != nullptr, failure::kKeyRevert);
        tree_->Delete(r);
        break;
      }
      case Journal::Kind::kDeleted: {
        Status s = tree_->Insert(TsrRecord::Make(it->entry.key, it->entry.data));
        Check(s.ok(), failure::kKeyRevert);  // it fitted a moment ago
        break;
      }
      case Journal::Kind::kCounter: {
        Status s = WriteCounterIn(it->key, it->counter);
        Check(s.ok(), failure::kKeyRevert);  // it was read a moment ago
        break;
      }
    }
  }
  journal->steps.clear();
}

// --- finds -----------------------------------------------------------------------

std::vector<uint8_t> TableKeys::ProbeKey(int k, Bytes record) const {
  const KeyState& s = state(k);
  if (!s.defined()) return {};
  // The item is zero-filled, so the record number is 0. In a key with duplicates the probe then
  // sorts before every real entry with the same components.
  std::vector<uint8_t> item(s.width + 4);
  Check(EncodeComponents(s.codec, s.strings, record, std::span<uint8_t>(item.data(), s.width)),
        failure::kKeyShortRecord);
  Entry probe;
  EntryFromItem(k, item.data(), &probe);  // N = 0: before every real entry
  return std::move(probe.key);
}

Status TableKeys::FindByKey(int k, Bytes record, uint32_t* n, bool* found) {
  *found = false;
  *n = 0;
  return file_->Guard([&]() -> Status {
    const KeyState& s = state(k);
    if (!s.defined()) return Status::OK();
    Entry probe;
    probe.key = ProbeKey(k, record);
    TsrTree* tree = TreeOf(k);
    TsrRecord* r = nullptr;
    // Without duplicates the probe is the exact entry key. With duplicates, the next entry must
    // have the same length and the same bytes apart from the trailing record number.
    if (!s.layout.duplicates()) {
      r = tree->Find(probe.key);
    } else {
      r = tree->Next(probe.key);
      const size_t compared = probe.key.size() - 4;
      if (r != nullptr && (r->key_size() != probe.key.size() ||
                           std::memcmp(r->key().data(), probe.key.data(), compared) != 0)) {
        r = nullptr;
      }
    }
    if (r != nullptr) {
      *found = true;
      *n = RecordNumberOf(*r);
    }
    return Status::OK();
  });
}

Status TableKeys::FindByPosition(int k, uint32_t n, Bytes components, bool* found) {
  *found = false;
  return file_->Guard([&]() -> Status {
    const KeyState& s = state(k);
    // A component run of any other width cannot form an entry of this key and is reported as not
    // found.
    if (!s.defined() || components.size() != s.width) return Status::OK();
    std::vector<uint8_t> item(components.begin(), components.end());
    item.resize(s.width + 4);
    EncodeBigEndian32(item.data() + s.width, n);
    Entry probe;
    EntryFromItem(k, item.data(), &probe);
    TsrRecord* r = TreeOf(k)->Find(probe.key);
    *found = r != nullptr && RecordNumberOf(*r) == n;
    return Status::OK();
  });
}

Status TableKeys::WouldDuplicate(int k, Bytes record, std::optional<uint32_t> n,
                                 bool* duplicate) {
  *duplicate = false;
  return file_->Guard([&]() -> Status {
    const KeyState& s = state(k);
    // Keys with duplicates never collide, and an undefined dynamic index has no entries to collide
    // with.
    if (!s.defined() || s.layout.duplicates()) return Status::OK();
    Entry entry;
    // A record without an entry in this key, such as an optional key left blank, cannot duplicate
    // anything.
    if (!MakeEntry(k, record, n.value_or(0), &entry)) return Status::OK();
    TsrRecord* r = TreeOf(k)->Find(entry.key);
    *duplicate = r != nullptr && (!n.has_value() || RecordNumberOf(*r) != *n);
    return Status::OK();
  });
}

Status TableKeys::WouldDuplicate(Bytes record, std::optional<uint32_t> n, int* key) {
  *key = -1;
  // Returns the lowest-numbered key that would collide, or -1 when none would.
  for (int k = 0; k < key_count(); ++k) {
    bool duplicate = false;
    Status s = WouldDuplicate(k, record, n, &duplicate);
    if (!s.ok()) return s;
    if (duplicate) {
      *key = k;
      return Status::OK();
    }
  }
  return Status::OK();
}

Status TableKeys::Walk(int k, const std::function<void(uint32_t, Bytes)>& visit) {
  return file_->Guard([&]() -> Status {
    const KeyState& s = state(k);
    if (!s.defined()) return Status::OK();
    const auto prefix = Prefix(k);
    TsrTree* tree = TreeOf(k);
    // Visits the entries in key order until the first record outside this key's prefix.
    for (TsrRecord* r = tree->Next(prefix); r != nullptr; r = tree->Next(*r)) {
      if (r->key_size() < kPrefixSize ||
          std::memcmp(r->key().data(), prefix.data(), kPrefixSize) != 0) {
        break;
      }
      Check(r->size() >= kPrefixSize + s.width + 4, failure::kKeyShortEntry);
      // The visitor gets the record number and the encoded components, without the prefix and the
      // trailing record number.
      visit(RecordNumberOf(*r), r->key().subspan(kPrefixSize, s.width));
    }
    return Status::OK();
  });
}

}  // namespace tessera
