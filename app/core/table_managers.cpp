/*
 * Implements the table managers: the open sequence with its recovery steps, the counted open of
 * one table over the engine's table operations, the multi-table transaction, and the relation
 * manager's inserts, updates and deletes with their cascades. Delete and Update collect the
 * participating tables, wrap them in a CascadeTransaction that sorts them into the fixed lock
 * order, and begin it only when a cascade will run. The cascade then walks each child through its
 * key (Linked), collecting record numbers first, and changes or deletes those records. Last,
 * Committed commits, or the failing step rolls back. The walks use and move the record buffers and
 * current records of the child tables' instances, so callers must not rely on a child's buffer or
 * position afterwards.
 */
#include "app/core/table_managers.h"

#include <algorithm>
#include <cstring>

#include "platform/error_manager.h"
#include "storage/table/collation.h"

namespace ravelin {
namespace {

// The access bits of an open mode; clearing them keeps the sharing bits, so 0x42 becomes 0x40.
constexpr uint32_t kAccessBits = 0x3;

// The tables of a transaction in the order they are always taken, so that two
// processes framing cascades never wait for each other in a circle.
constexpr TableId kFixedOrder[] = {TableId::kItems, TableId::kCategories, TableId::kCheckLists};

// A table not in kFixedOrder ranks 3 and sorts after the three known ones.
int Rank(TableId id) {
  for (int i = 0; i < 3; ++i)
    if (kFixedOrder[i] == id) return i;
  return 3;
}

QString FromEngine(const std::string& text) { return QString::fromStdString(text); }

platform::MessageArgs Args(const QString& file, const QString& error_text = {}) {
  platform::MessageArgs args;
  args.file = file;
  args.error_text = error_text;
  return args;
}

// One STRING field as a case-insensitive key component holds it: case
// folded, multi-character rules expanded, then weighed (the key codec's
// treatment, for equality only).
std::vector<uint8_t> KeyImage(std::span<const uint8_t> text) {
  // Bytes are folded to upper case first, so the multi-character rules are looked up on folded
  // bytes only.
  const tessera::CollationTables& t = tessera::PlatformCollation();
  std::vector<uint8_t> folded(text.begin(), text.end());
  for (uint8_t& b : folded)
    if (t.classes[b] & tessera::char_class::kLower) b = t.upper[b];
  std::vector<uint8_t> out;
  out.reserve(folded.size());
  // The image never grows past the input's length, as in a fixed-width key: in a 3-byte field
  // whose second byte expands to two weights, the third byte's weight is cut off.
  for (size_t i = 0; i < folded.size() && out.size() < folded.size(); ++i) {
    const uint8_t* rule = nullptr;
    // Rules are 4-byte entries whose first byte is the character they apply to; a zero first byte
    // ends the list early.
    for (size_t r = 0; r < tessera::kMaxCollationRules && t.rules[4 * r] != 0; ++r) {
      if (t.rules[4 * r] == folded[i]) {
        rule = &t.rules[4 * r];
        break;
      }
    }
    if (rule == nullptr) {
      out.push_back(t.sort_order[folded[i]]);
      continue;
    }
    out.push_back(t.sort_order[rule[1]]);
    // A rule's second replacement is optional (0 means none) and is dropped when the image is
    // already full.
    if (rule[2] != 0 && out.size() < folded.size()) out.push_back(t.sort_order[rule[2]]);
  }
  return out;
}

}  // namespace

bool KeyEqualText(std::span<const uint8_t> a, std::span<const uint8_t> b) {
  // Different lengths are never equal, so both images cover the same number of bytes and compare
  // byte for byte.
  return a.size() == b.size() && KeyImage(a) == KeyImage(b);
}

QString EngineErrorText() { return FromEngine(tessera::LastError().ErrorText()); }

// --- the open sequence --------------------------------------------------------

OpenOutcome OpenWithRecovery(TableOpener& table, const ManagerSettings& settings,
                             const QString& message_name, platform::ErrorManager* errors,
                             bool allow_repair) {
  // Messages go to the error manager only when one is given; the outcome is the same without one.
  auto show = [&](int number, const QString& error_text = {}) {
    if (errors) errors->Throw(number, Args(message_name, error_text));
  };
  uint32_t mode = settings.open_mode;
  bool created = false;
  bool repaired = false;
  // Each continue starts the next pass; a continue on pass 2 leaves the loop and ends in message
  // 26 below.
  for (int pass = 1; pass <= 2; ++pass) {
    int result = table.OpenTable(mode);
    // The returned mode may be read-only after step 4, which is how FileManager::read_only learns
    // of it.
    if (result == 0) return {true, mode};
    // 2. Access denied: the lock-recovery command, and once more.
    if (result == code::kAccessDenied && settings.lock_recovery > 0) {
      table.SendCommand("Recover=" + std::to_string(settings.lock_recovery));
      // The retry's result, not the first one, goes on through the steps below, so a file missing
      // after recovery still gets created.
      result = table.OpenTable(mode);
      if (result == 0) return {true, mode};
    }
    // 3. No file: create it and start again.
    if (result == code::kFileNotFound && settings.create && !created) {
      // The create is tried once: a second "file not found" after it falls to step 6.
      created = true;
      if (table.CreateTable() != 0) {
        show(platform::msg::kCreateError, table.LastErrorText());
        return {};
      }
      continue;
    }
    // 4. Still denied: read-only, keeping the sharing.
    if (result == code::kAccessDenied && (mode & kAccessBits) != 0) {
      show(platform::msg::kAccessDenied);
      mode &= ~kAccessBits;
      continue;
    }
    // 5. The keys must be rebuilt.
    if (result == code::kKeyFileMustBeRebuilt) {
      // Message 30 shows even when no rebuild follows; without repair allowed, or after one
      // rebuild, the code falls to step 6 and message 26 shows too.
      show(platform::msg::kInvalidKey);
      if (allow_repair && !repaired) {
        repaired = true;
        if (table.RebuildKeys() != 0) {
          show(platform::msg::kKeyNotBuilt, table.LastErrorText());
          return {};
        }
        continue;
      }
    }
    // 6. Anything else.
    show(platform::msg::kFileAccessError, table.LastErrorText());
    return {};
  }
  // A third start would only repeat what failed.
  show(platform::msg::kFileAccessError, table.LastErrorText());
  return {};
}

// --- FileManager --------------------------------------------------------------------

FileManager::FileManager(TableInstance& table, platform::ErrorManager* errors)
    : table_(table), ops_(table.declaration()), errors_(errors) {}

FileManager::~FileManager() = default;

QString FileManager::message_name() const {
  return QString::fromStdString(table_.shape().message_name);
}

int FileManager::Note(const tessera::Status& status) {
  // The text is cleared on success, so LastErrorText always belongs to the latest step that
  // failed.
  last_error_ = status.ok() ? QString() : EngineErrorText();
  return status.code();
}

bool FileManager::Open() {
  // Only the first open runs the sequence and its messages; later ones only count.
  if (uses_ > 0) {
    ++uses_;
    return true;
  }
  const OpenOutcome outcome =
      OpenWithRecovery(*this, TableManagerSettings(), message_name(), errors_);
  if (!outcome.open) return false;
  mode_ = outcome.mode;
  // The mode is stored so read_only() reflects a fallback to read-only.
  uses_ = 1;
  return true;
}

void FileManager::Close() {
  // A Close with no open left is ignored, so the count cannot go below 0.
  if (uses_ == 0) return;
  if (--uses_ == 0) (void)ops_.Close();
}

std::string FileManager::Send(const std::string& command) { return ops_.Send(command).value(); }

void FileManager::Release() {
  // The count drops to 0 without the engine close, so a later Open runs the whole sequence again.
  uses_ = 0;
  (void)ops_.ReleaseHandle();
}

int FileManager::OpenTable(uint32_t mode) { return Note(ops_.Open(mode)); }

int FileManager::CreateTable() { return Note(ops_.Create()); }

void FileManager::SendCommand(const std::string& command) { (void)Send(command); }

int FileManager::RebuildKeys() { return Note(ops_.Build()); }

// --- CascadeTransaction ---------------------------------------------------------------

CascadeTransaction::CascadeTransaction(std::vector<FileManager*> tables)
    : tables_(std::move(tables)) {
  // Stable, so tables of equal rank keep the caller's order; every transaction then locks in one
  // order.
  std::stable_sort(tables_.begin(), tables_.end(),
                   [](FileManager* a, FileManager* b) { return Rank(a->id()) < Rank(b->id()); });
}

CascadeTransaction::~CascadeTransaction() {
  // A transaction left active, e.g. by an early return, is rolled back and its locks freed.
  if (active_) Rollback();
}

CascadeTransaction::Begun CascadeTransaction::Begin(WriteOutcome* failure) {
  using tessera::TransactionPhase;
  // Nothing to frame; Frame treats this like an engine that cannot frame.
  if (tables_.empty()) return Begun::kUnsupported;
  tessera::TableOps& first = tables_.front()->ops();
  (void)first.BeginTransactionPhase(TransactionPhase::kLogout);
  Begun begun = Begun::kFramed;
  std::vector<FileManager*> logged_out;
  for (FileManager* t : tables_) {
    tessera::Status s = t->ops().Lock(kTransactionLockSeconds);
    if (s.ok()) {
      // Recorded as locked before the logout, so a table whose logout fails is still unlocked
      // afterwards.
      locked_.push_back(t);
      s = t->ops().Logout();
      if (s.ok()) {
        logged_out.push_back(t);
        continue;
      }
    }
    // Code 80 leaves `failure` untouched: the work goes on unframed and nothing is reported.
    if (s.code() == code::kUnsupportedFunction) {
      begun = Begun::kUnsupported;
    } else {
      begun = Begun::kFailed;
      failure->code = s.code();
      failure->error_text = EngineErrorText();
      failure->table = t->id();
      failure->not_begun = true;
    }
    break;
  }
  if (begun != Begun::kFramed && !logged_out.empty()) {
    // Those already in the transaction leave it again, untouched.
    (void)logged_out.front()->ops().Rollback();
  }
  (void)first.EndTransactionPhase(TransactionPhase::kLogout);
  if (begun != Begun::kFramed) {
    Unlock();
    return begun;
  }
  active_ = true;
  return begun;
}

tessera::Status CascadeTransaction::Commit(QString* error_text) {
  using tessera::TransactionPhase;
  // A transaction never begun (no cascade, or framing off) commits nothing and reports success.
  if (!active_) return tessera::Status::OK();
  tessera::TableOps& first = tables_.front()->ops();
  (void)first.BeginTransactionPhase(TransactionPhase::kCommit);
  tessera::Status result;
  // Every table is committed even after one fails; the first failure's code and text are the ones
  // reported.
  for (FileManager* t : tables_) {
    tessera::Status s = t->ops().Commit();
    if (result.ok() && !s.ok()) {
      result = s;
      *error_text = EngineErrorText();
    }
  }
  (void)first.EndTransactionPhase(TransactionPhase::kCommit);
  active_ = false;
  if (!result.ok()) {
    // What did not reach the disk must not stay in memory either.
    active_ = true;
    Rollback();
  }
  // After a failed commit Rollback has already unlocked; this second call finds locked_ empty.
  Unlock();
  return result;
}

void CascadeTransaction::Rollback() {
  using tessera::TransactionPhase;
  if (!active_) return;
  tessera::TableOps& first = tables_.front()->ops();
  (void)first.BeginTransactionPhase(TransactionPhase::kRollback);
  for (FileManager* t : tables_) (void)t->ops().Rollback();
  (void)first.EndTransactionPhase(TransactionPhase::kRollback);
  active_ = false;
  Unlock();
}

void CascadeTransaction::Unlock() {
  for (FileManager* t : locked_) (void)t->ops().Unlock();
  locked_.clear();
}

// --- RelationManager --------------------------------------------------------------------

RelationManager::RelationManager(FileManager& file, std::vector<FileManager*> all_files)
    : file_(file), all_files_(std::move(all_files)) {}

void RelationManager::AddRelation(const RelationLink& link, RelationManager* related) {
  relations_.push_back({link, related});
}

void RelationManager::CollectOpen(std::vector<RelationManager*>* seen) {
  // CheckLists and its children are registered in both directions, so the seen list stops the walk
  // from looping.
  if (std::find(seen->begin(), seen->end(), this) != seen->end()) return;
  seen->push_back(this);
  for (const Relation& r : relations_) r.related->CollectOpen(seen);
}

bool RelationManager::Open() {
  std::vector<RelationManager*> tables;
  CollectOpen(&tables);
  for (size_t i = 0; i < tables.size(); ++i) {
    // FileManager::Open counts, so a table already open elsewhere in the context only gains a use
    // here.
    if (!tables[i]->file_.Open()) {
      while (i > 0) tables[--i]->file_.Close();
      return false;
    }
  }
  return true;
}

void RelationManager::Close() {
  std::vector<RelationManager*> tables;
  CollectOpen(&tables);
  // Closes in reverse of Open's order; each close only decrements unless the count reaches 0.
  for (auto it = tables.rbegin(); it != tables.rend(); ++it) (*it)->file_.Close();
}

bool RelationManager::Cascades(Rule rule) const {
  for (const Relation& r : relations_) {
    if (!r.link.related_is_child) continue;
    const RelationRule applies = rule == Rule::kDelete ? r.link.on_delete : r.link.on_update;
    if (applies == RelationRule::kCascade) return true;
  }
  return false;
}

void RelationManager::Participants(Rule rule, std::vector<FileManager*>* out) {
  // Each table joins once even when reachable through several relations.
  if (std::find(out->begin(), out->end(), &file_) != out->end()) return;
  out->push_back(&file_);
  for (const Relation& r : relations_) {
    if (!r.link.related_is_child) continue;
    const RelationRule applies = rule == Rule::kDelete ? r.link.on_delete : r.link.on_update;
    if (applies == RelationRule::kCascade) r.related->Participants(rule, out);
  }
}

WriteOutcome RelationManager::Failure(const tessera::Status& status, bool related) const {
  WriteOutcome w;
  w.code = status.code();
  w.error_text = EngineErrorText();
  w.table = file_.id();
  w.related = related;
  return w;
}

WriteOutcome RelationManager::Committed(CascadeTransaction& transaction) const {
  QString text;
  const tessera::Status s = transaction.Commit(&text);
  if (s.ok()) return {};
  WriteOutcome w;
  w.code = s.code();
  w.error_text = text;
  w.table = file_.id();
  return w;
}

WriteOutcome RelationManager::Insert() {
  const tessera::Status s = file_.ops().Add();
  return s.ok() ? WriteOutcome{} : Failure(s, false);
}

WriteOutcome RelationManager::Linked(int field, int key, std::span<const uint8_t> value,
                                     std::vector<uint32_t>* numbers) {
  TableInstance& t = file_.table();
  tessera::TableOps& ops = file_.ops();
  const tessera::FieldDescription& f = t.declaration().fields.at(static_cast<size_t>(field));
  std::span<uint8_t> own(t.record() + f.offset, f.size());
  // From the first entry the value can have: the linking field, then the
  // lowest values of the key's other components.
  tessera::Status s = ops.Clear(-1);
  if (s.ok()) {
    std::fill(own.begin(), own.end(), static_cast<uint8_t>(' '));
    // The linking field is blank-padded as the engine stores it; a value longer than the field is
    // cut to its size.
    std::memcpy(own.data(), value.data(), std::min(value.size(), own.size()));
    s = ops.SetKeyFromValue(key);
  }
  if (!s.ok()) return Failure(s, true);
  // The padded value is kept because Next overwrites the buffer with each record read.
  std::vector<uint8_t> wanted(own.begin(), own.end());
  for (;;) {
    s = ops.Next();
    if (s.code() == code::kRecordNotAvailable) break;  // the end
    if (!s.ok()) return Failure(s, true);
    // The key keeps all spellings of the name together ("Home", "HOME"):
    // the walk ends where the key's value moves on; only the exact name
    // counts.
    if (!KeyEqualText(own, wanted)) break;
    // Example: for "Home" the walk reads "HOME", "Home" and "home" (one key value) but collects
    // only "Home"; "Homework" has another key value and ends the walk.
    if (std::equal(own.begin(), own.end(), wanted.begin()))
      numbers->push_back(ops.Pointer().value());
  }
  return {};
}

WriteOutcome RelationManager::DeleteWithChildren() {
  tessera::TableOps& ops = file_.ops();
  // A copy of the parent, so its linking values stay fixed while the cascade runs.
  const std::vector<uint8_t> parent(file_.table().record(),
                                    file_.table().record() + file_.table().declaration().record_size);
  const uint32_t self = ops.Pointer().value();
  for (const Relation& r : relations_) {
    if (!r.link.related_is_child || r.link.on_delete != RelationRule::kCascade) continue;
    // Only the relation's first field pair is used to link.
    const auto [parent_field, child_field] = r.link.fields.front();
    const tessera::FieldDescription& pf =
        file_.table().declaration().fields.at(static_cast<size_t>(parent_field));
    std::span<const uint8_t> value(parent.data() + pf.offset, pf.size());
    std::vector<uint32_t> doomed;
    WriteOutcome w = r.related->Linked(child_field, r.link.child_key, value, &doomed);
    if (!w.ok()) return w;
    for (uint32_t n : doomed) {
      tessera::Status s = r.related->file_.ops().GetByNumber(n);
      // Fetching by number makes each doomed record current before it is deleted with its own
      // children.
      if (!s.ok()) return r.related->Failure(s, true);
      w = r.related->DeleteWithChildren();
      if (!w.ok()) {
        // A failure deeper down counts as in a related record, whichever table it came from.
        w.related = true;
        return w;
      }
    }
  }
  // The record itself, current again (its children's walks did not move it).
  tessera::Status s = ops.Pointer().value() == self ? tessera::Status::OK() : ops.GetByNumber(self);
  if (s.ok()) s = ops.Delete();
  return s.ok() ? WriteOutcome{} : Failure(s, false);
}

bool RelationManager::Frame(CascadeTransaction& transaction, WriteOutcome* failure) {
  // With framing off no transaction is begun; the work runs and Committed reports success.
  if (!framing_) return true;
  switch (transaction.Begin(failure)) {
    case CascadeTransaction::Begun::kFailed:
      return false;
    case CascadeTransaction::Begun::kUnsupported:
      // Set on the manager, so every later write of this manager also runs unframed.
      framing_ = false;  // the engine cannot frame: go on without, from now on
      return true;
    case CascadeTransaction::Begun::kFramed:
      return true;
  }
  return true;
}

WriteOutcome RelationManager::Delete() {
  const bool cascades = Cascades(Rule::kDelete);
  std::vector<FileManager*> tables;
  Participants(Rule::kDelete, &tables);
  // Built even without a cascade; unbegun, its Rollback and Commit do nothing.
  CascadeTransaction transaction(tables);
  if (cascades) {
    WriteOutcome failure;
    if (!Frame(transaction, &failure)) return failure;
  }
  WriteOutcome w = DeleteWithChildren();
  if (!w.ok()) {
    transaction.Rollback();
    return w;
  }
  return Committed(transaction);
}

WriteOutcome RelationManager::UpdateChildren(std::span<const uint8_t> old_record,
                                             std::span<const uint8_t> new_record) {
  for (const Relation& r : relations_) {
    if (!r.link.related_is_child || r.link.on_update != RelationRule::kCascade) continue;
    const auto [parent_field, child_field] = r.link.fields.front();
    const tessera::FieldDescription& pf =
        file_.table().declaration().fields.at(static_cast<size_t>(parent_field));
    std::span<const uint8_t> old_value = old_record.subspan(pf.offset, pf.size());
    std::span<const uint8_t> new_value = new_record.subspan(pf.offset, pf.size());
    // An unchanged linking value needs no cascade through this relation.
    if (std::equal(old_value.begin(), old_value.end(), new_value.begin())) continue;
    std::vector<uint32_t> linked;
    // Children are found by the old value, as they still hold it.
    WriteOutcome w = r.related->Linked(child_field, r.link.child_key, old_value, &linked);
    if (!w.ok()) return w;
    FileManager& child = r.related->file_;
    const tessera::FieldDescription& cf =
        child.table().declaration().fields.at(static_cast<size_t>(child_field));
    for (uint32_t n : linked) {
      tessera::Status s = child.ops().GetByNumber(n);
      if (s.ok()) {
        // The child's record before the change, so its own cascading children can compare old and
        // new values.
        const std::vector<uint8_t> before(
            child.table().record(), child.table().record() + child.table().declaration().record_size);
        std::memset(child.table().record() + cf.offset, ' ', cf.size());
        std::memcpy(child.table().record() + cf.offset, new_value.data(),
                    std::min<size_t>(new_value.size(), cf.size()));
        // The grandchildren are updated before the child is written; their walks use the
        // grandchild table, so the child's buffer and current record stay as set.
        w = r.related->UpdateChildren(before, std::span<const uint8_t>(
                                                  child.table().record(),
                                                  child.table().declaration().record_size));
        if (!w.ok()) return w;
        s = child.ops().Put();
      }
      // Reached both when the fetch and when the Put fails.
      if (!s.ok()) return r.related->Failure(s, true);
    }
  }
  return {};
}

WriteOutcome RelationManager::Update(std::span<const uint8_t> as_read) {
  TableInstance& t = file_.table();
  const size_t size = t.declaration().record_size;
  // A copy of the buffer to write, the new values that UpdateChildren hands down.
  const std::vector<uint8_t> record(t.record(), t.record() + size);
  bool linking_changed = false;
  for (const Relation& r : relations_) {
    if (!r.link.related_is_child || r.link.on_update != RelationRule::kCascade) continue;
    const tessera::FieldDescription& pf =
        t.declaration().fields.at(static_cast<size_t>(r.link.fields.front().first));
    // Example: renaming a checklist from "Home" to "House" sets linking_changed, so the
    // transaction is framed and items holding exactly "Home" get "House".
    if (!std::equal(record.begin() + pf.offset, record.begin() + pf.offset + pf.size(),
                    as_read.begin() + pf.offset))
      linking_changed = true;
  }
  std::vector<FileManager*> tables;
  Participants(Rule::kUpdate, &tables);
  CascadeTransaction transaction(tables);
  if (linking_changed) {
    WriteOutcome failure;
    if (!Frame(transaction, &failure)) return failure;
  }
  // The parent is written first; a refusal (e.g. 89 after a watched read) rolls back before any
  // child is touched.
  tessera::Status s = file_.ops().Put();
  if (!s.ok()) {
    WriteOutcome w = Failure(s, false);
    transaction.Rollback();
    return w;
  }
  if (linking_changed) {
    WriteOutcome w = UpdateChildren(as_read, record);
    if (!w.ok()) {
      transaction.Rollback();
      return w;
    }
  }
  return Committed(transaction);
}

}  // namespace ravelin
