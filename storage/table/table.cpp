/*
 * Opens one named table inside a shared file and maps its records, memos and counters onto keyed
 * records of the file's tree. OpenAs gets the file from a registry. OpenBody then finds the table
 * number through the name record, and either writes the definition blocks, counters and collation
 * record or loads and checks them. The record calls (add, change, delete, fetch) run their bodies
 * through Write or Read, which wrap the file's Guard with a write intent or an operation end.
 * These calls share the current record number, the bytes last fetched or written, and the memo
 * work areas. Keys are kept by services_.keys, which is attached after open, create, empty and
 * collation renewal and detached on close. A closed table (null file_) answers NotOpen.
 */
#include "storage/table/table.h"

#include <algorithm>
#include <cstring>

#include "storage/base/coding.h"
#include "storage/file/file_registry.h"
#include "storage/base/internal_failure.h"
#include "storage/tree/record.h"
#include "storage/tree/tree.h"
#include "storage/file/tsr_file.h"

namespace tessera {
namespace {

using Bytes = std::span<const uint8_t>;

// A memo piece the tree refuses (pieces are far below the record limit).
constexpr uint32_t kHighestNumber = 0xFDFFFFFFu;
// The most pieces a blob can have: piece numbers are two bytes.
constexpr size_t kMaxBlobLength = kBlobPieceSize * 0xFFFF;

Status NotOpen() { return Status::Of(err::kFileNotOpen); }
Status NotAvailable() { return Status::Of(err::kRecordNotAvailable); }
// All damage found in the table's own records becomes an invalid-data-file status that names the
// part.
Status Damaged(const std::string& what) {
  return Status::Of(err::kInvalidDataFile, what);
}

// The size is compared first, so memcmp never reads past a shorter key.
bool StartsWith(Bytes bytes, Bytes prefix) {
  return bytes.size() >= prefix.size() &&
         std::memcmp(bytes.data(), prefix.data(), prefix.size()) == 0;
}

Status Put(TsrTree* tree, Bytes key, Bytes data) {
  return tree->Insert(TsrRecord::Make(key, data));
}

// memo and piece are narrowed to the key's one-byte memo field and two-byte piece field.
std::array<uint8_t, kMemoPieceKeySize> PieceKey(uint32_t table, uint32_t record, size_t memo,
                                                size_t piece) {
  return EncodeMemoPieceKey(MemoPiece{table, record, static_cast<uint8_t>(memo),
                                      static_cast<uint16_t>(piece)});
}

// Deletes `name` when it holds nothing: the file a failed create made
// (its commit rolled back to the empty file). A file that holds anything --
// another process's first commit -- stays.
void RemoveIfEmpty(Env* env, const std::string& name) {
  std::unique_ptr<FileHandle> h;
  // size starts out nonzero, so a failed Size() counts as not empty and the file stays.
  uint64_t size = 1;
  if (!env->Open(name, mode::kReadOnly | mode::kDenyNone, &h).ok() || !h->Size(&size).ok() ||
      size != 0) {
    return;
  }
  // The handle is closed before the delete. The result of Delete is ignored, because the only
  // caller is already returning a failure.
  h.reset();
  (void)env->Delete(name);
}

bool IsStringField(uint8_t type) {
  return type == field_type::kString || type == field_type::kCString ||
         type == field_type::kPString;
}

// The record lock of a change or delete: taken unless the caller holds the
// record, given back (ending a hold) when the operation's body ends,
// whatever its result.
class RecordLock {
 public:
  RecordLock(TsrFile* file, uint32_t record, bool held)
      : file_(file), record_(record), held_(held) {}
  ~RecordLock() {
    if (held_) (void)file_->ReleaseApplicationLock(record_);
  }
  RecordLock(const RecordLock&) = delete;
  RecordLock& operator=(const RecordLock&) = delete;

  // If the caller holds the record, held_ is already true: nothing is taken, and the destructor
  // still releases the lock, which ends the hold. After a failed take held_ stays false, so
  // nothing is released.
  Status Take() {
    if (held_) return Status::OK();
    Status s = file_->TakeApplicationLock(record_);
    held_ = s.ok();
    return s;
  }

 private:
  TsrFile* file_;
  uint32_t record_;
  bool held_;
};

}  // namespace

// --- names -------------------------------------------------------------------------

std::string TableName::full() const {
  // The unnamed table is addressed by the file name alone.
  if (table == kUnnamedTable) return file;
  return file + std::string(kTableSeparator) + table;
}

// Tries each separator from the left and skips any split whose left part is an existing directory.
// The split therefore falls at the first separator whose left part is not a directory. Example:
// with directory a present, a<sep>b<sep>c splits into file a<sep>b and table c. When no separator
// applies, the whole name is the file and the table is the unnamed one.
TableName SplitTableName(const std::string& name, Env* env) {
  TableName out;
  std::string file = name;
  size_t from = 0;
  for (size_t at; (at = name.find(kTableSeparator, from)) != std::string::npos;
       from = at + kTableSeparator.size()) {
    const std::string before = name.substr(0, at);
    // A path that names a directory answers for "before/" only; a file of
    // that name does not.
    if (!before.empty() && env->Exists(before + "/")) continue;
    file = before;
    out.table = name.substr(at + kTableSeparator.size());
    out.has_table_part = true;
    break;
  }
  // An empty table part would give the one-byte key that starts the list
  // of names: it is the unnamed table.
  if (out.table.empty()) out.table = std::string(kUnnamedTable);
  // The dot is looked for only after the last slash, so a dotted directory name does not count as
  // an extension. The default extension is added only when the file part has none.
  const size_t slash = file.find_last_of('/');
  const size_t base = slash == std::string::npos ? 0 : slash + 1;
  if (file.find('.', base) == std::string::npos) file += kDefaultExtension;
  out.file = file;
  return out;
}

// --- memo and blob content -------------------------------------------------------

std::vector<std::vector<uint8_t>> CutMemo(std::span<const uint8_t> memo) {
  // Trailing spaces are not stored, and ReadMemo pads them back. A memo of only spaces therefore
  // has no pieces. Example: with a piece size of 256, a 600-byte memo whose last 100 bytes are
  // spaces is cut into pieces of 256 and 244 bytes.
  size_t end = memo.size();
  while (end > 0 && memo[end - 1] == ' ') --end;
  std::vector<std::vector<uint8_t>> pieces;
  for (size_t at = 0; at < end; at += kMemoPieceSize) {
    const size_t n = std::min(kMemoPieceSize, end - at);
    pieces.emplace_back(memo.begin() + at, memo.begin() + at + n);
  }
  return pieces;
}

// Each piece carries up to kBlobPieceSize bytes of content, and the first carries four more for
// the length. An empty blob gives no pieces, which ReadBlob reads back as an empty blob. The
// length is cast to 32 bits; AddRecord refuses blobs longer than kMaxBlobLength before any
// cutting.
std::vector<std::vector<uint8_t>> CutBlob(std::span<const uint8_t> blob) {
  std::vector<std::vector<uint8_t>> pieces;
  for (size_t at = 0; at < blob.size(); at += kBlobPieceSize) {
    const size_t n = std::min(kBlobPieceSize, blob.size() - at);
    // The first piece leads with the blob's length.
    const size_t head = at == 0 ? kBlobLengthSize : 0;
    std::vector<uint8_t> piece(head + n);
    if (head != 0) EncodeBlobLength(piece.data(), static_cast<uint32_t>(blob.size()));
    std::copy_n(blob.begin() + at, n, piece.begin() + head);
    pieces.push_back(std::move(piece));
  }
  return pieces;
}

// The result is always exactly size bytes. Bytes past size are dropped (n can reach zero), and a
// shortfall is padded with spaces, as CutMemo's trimming expects.
std::vector<uint8_t> ReadMemo(const std::vector<std::vector<uint8_t>>& pieces, size_t size) {
  std::vector<uint8_t> memo;
  memo.reserve(size);
  for (const auto& piece : pieces) {
    const size_t n = std::min(piece.size(), size - memo.size());
    memo.insert(memo.end(), piece.begin(), piece.begin() + n);
  }
  memo.resize(size, ' ');
  return memo;
}

bool ReadBlob(const std::vector<std::vector<uint8_t>>& pieces, std::vector<uint8_t>* blob) {
  blob->clear();
  if (pieces.empty()) return true;
  uint32_t length = 0;
  if (!DecodeBlobLength(pieces[0], &length)) return false;
  // The length is only believed once the pieces hold that many bytes: a
  // damaged length must not allocate more than is stored.
  size_t stored = pieces[0].size() - kBlobLengthSize;
  for (size_t i = 1; i < pieces.size(); ++i) stored += pieces[i].size();
  // Example: a first piece of 4 + 10 bytes and a second piece of 5 bytes give stored = 15. A
  // length field of 15 passes, and any other value refuses the pieces.
  if (stored != length) return false;
  blob->reserve(length);
  blob->insert(blob->end(), pieces[0].begin() + kBlobLengthSize, pieces[0].end());
  for (size_t i = 1; i < pieces.size(); ++i) {
    blob->insert(blob->end(), pieces[i].begin(), pieces[i].end());
  }
  return true;
}

// --- services ----------------------------------------------------------------------

TsrFileRegistry& TableServices::Registry(bool per_thread) const {
  // A registry given in the services is used; otherwise the thread's or the process's default
  // registry is used.
  if (per_thread) return thread_files != nullptr ? *thread_files : TsrFileRegistry::ThisThread();
  return files != nullptr ? *files : TsrFileRegistry::Process();
}

// --- the table ---------------------------------------------------------------------

Table::Table(TableServices services) : services_(services) {}

// Closing in the destructor drops the status, so a failed commit of an open batch goes unreported
// here.
Table::~Table() { (void)Close(); }

Status Table::ReadOperation(const std::function<Status()>& body) { return Read(body); }

Status Table::WriteOperation(const std::function<Status()>& body) { return Write(body); }

template <class F>
Status Table::Write(F&& body) {
  if (file_ == nullptr) return NotOpen();
  Status s = file_->BeginWriteIntent();
  if (!s.ok()) return s;
  s = file_->Guard(std::forward<F>(body));
  Status end = file_->EndWriteIntent();
  return s.ok() ? end : s;
}

template <class F>
Status Table::Read(F&& body) {
  if (file_ == nullptr) return NotOpen();
  Status s = file_->Guard(std::forward<F>(body));
  Status end = file_->EndOperation();
  return s.ok() ? end : s;
}

// The table number and the OEM flag are copied by value, so a view taken earlier keeps the old
// values. AttachKeys hands the key service a fresh view after each change to them.
KeyTable Table::KeyView() {
  KeyTable k;
  k.file = file_;
  k.tree = tree_.get();
  k.number = number_;
  k.definition = &definition_;
  k.tables = &tables_;
  k.oem = oem_;
  return k;
}

void Table::AttachKeys() {
  if (services_.keys != nullptr) services_.keys->Attach(KeyView());
}

// With no key service, changes are allowed only when every key is a dynamic index. A table without
// keys always passes.
Status Table::CheckMaintained() const {
  if (services_.keys != nullptr) return Status::OK();
  for (const KeyDefinition& k : definition_.keys) {
    if ((k.attributes & key_attr::kDynamicIndex) == 0) {
      return Status::Of(err::kUnsupportedFunction,
                        "the table has keys and nothing to maintain them");
    }
  }
  return Status::OK();
}

// Returns the table to its closed state. definition_, number_, name_, tables_, oem_, declared_ and
// batch_ keep their values.
void Table::Reset() {
  if (services_.keys != nullptr) services_.keys->Detach();
  tree_.reset();
  file_ = nullptr;
  registry_ = nullptr;
  current_ = 0;
  watch_ = false;
  saved_.clear();
  memos_.clear();
  memos_read_.clear();
  has_collation_ = false;
}

Status Table::Open(const std::string& name, const TableDeclaration* declaration,
                   const OpenOptions& options, DefinitionReport* report) {
  // A declaration is only checked against the file when it lays out a
  // record (fields) or memos; otherwise the file's definition is taken.
  const bool declared =
      declaration != nullptr && (!declaration->fields.empty() || !declaration->memos.empty());
  if (declared) {
    Status s = Describe(*declaration, &definition_, report);
    if (!s.ok()) return s;
  }
  declared_ = declared;
  // A declaration that lays out nothing is passed on as null, so OpenBody loads the stored
  // definition instead of comparing against it.
  return OpenAs(name, declared ? declaration : nullptr, options, report, Purpose::kOpen);
}

Status Table::Create(const std::string& name, const TableDeclaration& declaration,
                     const OpenOptions& options, DefinitionReport* report) {
  Status s = Describe(declaration, &definition_, report);
  if (!s.ok()) return s;
  declared_ = true;
  return OpenAs(name, &declaration, options, report, Purpose::kCreate);
}

Status Table::OpenAs(const std::string& name, const TableDeclaration* declaration,
                     const OpenOptions& options, DefinitionReport* report, Purpose purpose) {
  // Opening an open table closes it first, which also ends any open batch.
  if (file_ != nullptr) (void)Close();
  if (name.empty()) return Status::Of(err::kInvalidFilename);
  options_ = options;
  name_ = SplitTableName(name, services_.env);
  uint32_t open_mode = options.mode;
  // Create always opens the file in create mode, and remove and the sources of rename and copy
  // always open it in change mode, whatever options.mode says.
  if (purpose == Purpose::kCreate) open_mode = kCreateMode;
  if (purpose == Purpose::kRemove || purpose == Purpose::kRenameSource ||
      purpose == Purpose::kCopySource) {
    open_mode = kChangeMode;
  }
  registry_ = &services_.Registry(options.per_thread);
  // A create that fails (a full disk) must not leave behind a file it made.
  const std::string file_name = name_.file;
  // Checked before OpenShared can make the file, so on failure only a file that this create
  // brought into being is removed.
  const bool new_file = purpose == Purpose::kCreate && !services_.env->Exists(file_name);
  Status s = registry_->OpenShared(name_.file, open_mode, options.password, &file_);
  if (!s.ok()) {
    Reset();
    return s;
  }
  tree_ = std::make_unique<TsrTree>(file_);
  // The copy source is opened in change mode but begins no write intent here.
  const bool writes = purpose == Purpose::kCreate || purpose == Purpose::kRemove ||
                      purpose == Purpose::kRenameSource;
  if (writes) s = file_->BeginWriteIntent();
  if (s.ok()) s = file_->Guard([&] { return OpenBody(declaration, report, purpose); });
  // Open and create are whole operations; remove and the sources of copy and
  // rename go on in the same write, which their callers end.
  if (purpose == Purpose::kCreate) {
    // On success the create's write intent is ended. On failure it is rolled back and not ended.
    Status end = s.ok() ? file_->EndWriteIntent() : Status::OK();
    if (!s.ok()) file_->Rollback();
    if (s.ok()) s = end;
  } else if (purpose == Purpose::kOpen) {
    Status end = file_->EndOperation();
    if (s.ok()) s = end;
  } else if (!s.ok() && writes) {
    file_->Rollback();
  }
  // Every failure gives the file back and resets the table. After a create, the file it made is
  // deleted if it is still empty.
  if (!s.ok()) {
    (void)registry_->Release(file_);
    Reset();
    if (new_file) RemoveIfEmpty(services_.env, file_name);
    return s;
  }
  full_name_ = name_.full();
  // Only open and create attach the key service; the other purposes leave it detached.
  if (purpose == Purpose::kOpen || purpose == Purpose::kCreate) AttachKeys();
  return s;
}

Status Table::OpenBody(const TableDeclaration* declaration, DefinitionReport* report,
                       Purpose purpose) {
  const std::vector<uint8_t> name_key = EncodeNameRecordKey(name_.table);
  TsrRecord* name_record = tree_->Find(name_key);
  TableNumber old{};
  const bool existed = name_record != nullptr;
  if (existed) {
    uint32_t stored = 0;
    if (!DecodeNameRecordData(name_record->data(), &stored)) return Damaged("table name record");
    old = NumberBytes(stored);
    // Create, remove and rename source delete the name record. Create then writes a new one under
    // a new number.
    if (purpose == Purpose::kCreate || purpose == Purpose::kRemove ||
        purpose == Purpose::kRenameSource) {
      tree_->Delete(name_record);
    }
  }
  if (purpose == Purpose::kCreate) {
    // For a table that already exists, number_ is set to the old number first, so that DropTable's
    // view and DeleteTableRecords reach the old records. A new sequence number then replaces it,
    // so no new record shares the old prefix.
    if (existed) {
      number_ = old;
      if (services_.keys != nullptr) services_.keys->DropTable(KeyView());
      tree_->DeleteTableRecords(old);
    }
    Status s = file_->TakeSequenceNumber(&number_);
    if (!s.ok()) return s;
    s = Put(tree_.get(), name_key, EncodeNameRecordData(number()));
    if (!s.ok()) return s;
    s = WriteTableRecords();
    if (!s.ok()) return s;
    CollationRecord collation;
    // declaration is not null here, because Create always passes its declaration.
    collation.oem = (declaration->attributes & kTableOem) != 0;
    collation.tables = PlatformCollation();
    std::array<uint8_t, kCollationRecordSize> data;
    EncodeCollationRecord(collation, &data);
    s = Put(tree_.get(), EncodeCollationRecordKey(number()), data);
    if (!s.ok()) return s;
    tables_ = collation.tables;
    oem_ = collation.oem;
    has_collation_ = true;
    MakeWorkAreas();
    return Status::OK();
  }
  // Every purpose other than create needs the name record.
  if (!existed) return Status::Of(err::kFileNotFound);
  number_ = old;
  if (purpose == Purpose::kOpen) {
    // A missing block reads as empty data with an OK status. What an empty block means is left to
    // the definition reader.
    DefinitionBlockReader read = [&](uint16_t block, std::vector<uint8_t>* data) {
      data->clear();
      if (TsrRecord* r = tree_->Find(EncodeDefinitionBlockKey(number(), block))) {
        data->assign(r->data().begin(), r->data().end());
      }
      return Status::OK();
    };
    // With a declaration, the stored blocks are compared against the definition_ that Describe
    // built. Without one, definition_ is loaded from them.
    Status s = declaration != nullptr
                   ? CompareDefinition(read, definition_, options_.decimal_check, report)
                   : LoadDefinition(read, &definition_);
    if (!s.ok()) return s;
  }
  // These are the defaults when no collation record is stored: the platform tables, and OEM only
  // if the declaration asks for it.
  tables_ = PlatformCollation();
  oem_ = declaration != nullptr && (declaration->attributes & kTableOem) != 0;
  if (TsrRecord* r = tree_->Find(EncodeCollationRecordKey(number()))) {
    // Remove deletes the collation record along with the name record, and the collation fields
    // keep their defaults.
    if (purpose == Purpose::kRemove) {
      tree_->Delete(r);
    } else {
      CollationRecord collation;
      Status s = DecodeCollationRecord(r->data(), &collation);
      if (!s.ok()) return Damaged("collation record");
      tables_ = collation.tables;
      oem_ = collation.oem;
      has_collation_ = true;
    }
  }
  MakeWorkAreas();
  return Status::OK();
}

void Table::MakeWorkAreas() {
  memos_.clear();
  for (const MemoDefinition& m : definition_.memos) {
    // Blobs start empty and text memos start as size spaces, the same as ReadMemo gives for a memo
    // with no pieces. memos_read_ is the baseline that a watched Change compares with.
    memos_.push_back(m.blob() ? std::vector<uint8_t>() : std::vector<uint8_t>(m.size, ' '));
  }
  memos_read_ = memos_;
  saved_.clear();
  current_ = 0;
  watch_ = false;
}

Status Table::WriteTableRecords() {
  // Definition blocks are numbered from 0. The counters come next: one for the data records (index
  // F3) and one for each key 0..n-1, all with count 0 and rebuild point 0.
  const auto blocks = CutDefinitionBlocks(EncodeDefinition(definition_));
  for (size_t b = 0; b < blocks.size(); ++b) {
    Status s = Put(tree_.get(), EncodeDefinitionBlockKey(number(), static_cast<uint16_t>(b)), blocks[b]);
    if (!s.ok()) return s;
  }
  const auto zero = EncodeCounter(Counter{});
  Status s = Put(tree_.get(), EncodeCounterKey(number(), kDataCounterIndex), zero);
  for (size_t k = 0; s.ok() && k < definition_.keys.size(); ++k) {
    s = Put(tree_.get(), EncodeCounterKey(number(), static_cast<uint8_t>(k)), zero);
  }
  return s;
}

Status Table::Close() {
  if (file_ == nullptr) return Status::OK();
  // Nothing may stand on the file's pages once it is given back.
  if (services_.keys != nullptr) services_.keys->Detach();
  // An open batch is committed, not dropped, on close. The release status is reported only if the
  // batch ended well.
  Status s = batch_ ? EndBatch() : Status::OK();
  Status released = registry_->Release(file_);
  if (s.ok()) s = released;
  Reset();
  return s;
}

Status Table::Empty() {
  return Write([&] {
    if (services_.keys != nullptr) services_.keys->DropTable(KeyView());
    // Only records under the table number go, so the name record (FE, name) stays and the table
    // keeps its number.
    tree_->DeleteTableRecords(number_);
    Status s = WriteTableRecords();
    // The table goes on with the collation tables it has: keep them stored
    // too, so that keys built after a reopen match keys built before it.
    if (s.ok() && has_collation_) {
      CollationRecord collation{oem_, tables_};
      std::array<uint8_t, kCollationRecordSize> data;
      EncodeCollationRecord(collation, &data);
      s = Put(tree_.get(), EncodeCollationRecordKey(number()), data);
    }
    AttachKeys();  // dynamic indexes go with the records
    current_ = 0;
    watch_ = false;
    return s;
  });
}

// --- conversion --------------------------------------------------------------------

namespace {

// Converts the text of each string field that stores its own bytes (not an
// overlay) between the code pages.
void ConvertStrings(const TableDefinition& def, std::span<uint8_t> buffer, bool to_oem) {
  auto convert = [to_oem](std::span<uint8_t> text) {
    if (to_oem) {
      AnsiToOem(text);
    } else {
      OemToAnsi(text);
    }
  };
  for (const FieldDefinition& f : def.fields) {
    // Overlay fields and zero-width elements are skipped. Any field that would run past the buffer
    // is skipped whole rather than converted in part.
    if (f.over || !IsStringField(f.type) || f.element_length == 0) continue;
    if (uint64_t{f.offset} + f.size > buffer.size()) continue;
    for (uint32_t e = 0; e < f.element_count; ++e) {
      std::span<uint8_t> element = buffer.subspan(f.offset + e * f.element_length,
                                                  f.element_length);
      // kString converts its whole width, padding included. kCString converts up to the first
      // zero, or the whole width if it has none. kPString converts as many bytes as its length
      // byte gives, capped at width - 1. Example: an 11-byte pstring with length byte 20 converts
      // bytes 1..10.
      if (f.type == field_type::kString) {
        convert(element);
      } else if (f.type == field_type::kCString) {
        const auto end = std::find(element.begin(), element.end(), uint8_t{0});
        convert(element.first(static_cast<size_t>(end - element.begin())));
      } else {
        const size_t length = std::min<size_t>(element[0], element.size() - 1);
        convert(element.subspan(1, length));
      }
    }
  }
}

}  // namespace

void StringsToOem(const TableDefinition& definition, std::span<uint8_t> buffer) {
  ConvertStrings(definition, buffer, true);
}

void StringsFromOem(const TableDefinition& definition, std::span<uint8_t> buffer) {
  ConvertStrings(definition, buffer, false);
}

void Table::ToStored(std::span<uint8_t> buffer) const {
  // Only OEM tables convert. Callers pass copies, so the caller's own buffer keeps its ANSI text.
  if (oem_) ConvertStrings(definition_, buffer, true);
}

void Table::FromStored(std::span<uint8_t> buffer) const {
  if (oem_) ConvertStrings(definition_, buffer, false);
}

void Table::ConvertMemo(std::vector<uint8_t>* memo, size_t i, bool to_oem) const {
  // Binary memos are never converted.
  if (!oem_ || definition_.memos[i].binary()) return;
  if (to_oem) {
    AnsiToOem(*memo);
  } else {
    OemToAnsi(*memo);
  }
}

// --- memos -------------------------------------------------------------------------

std::vector<std::vector<uint8_t>> Table::PiecesOf(size_t i) const {
  // Works on a copy, so memos_ is left unchanged. A text memo longer than its declared size is cut
  // to that size. The content is converted to OEM before cutting, because pieces are stored
  // converted.
  std::vector<uint8_t> content = memos_[i];
  if (!definition_.memos[i].blob() && content.size() > definition_.memos[i].size) {
    content.resize(definition_.memos[i].size);
  }
  ConvertMemo(&content, i, true);
  return definition_.memos[i].blob() ? CutBlob(content) : CutMemo(content);
}

std::vector<std::vector<uint8_t>> Table::StoredPieces(uint32_t record, size_t i) {
  const auto first = PieceKey(number(), record, i, 0);
  // The 10-byte prefix selects one memo of one record. Big-endian piece numbers make the walk run
  // in piece order. Gaps in the piece numbers are not detected; the pieces found are simply
  // listed.
  const Bytes prefix(first.data(), kMemoPrefixSize);
  std::vector<std::vector<uint8_t>> pieces;
  for (TsrRecord* r = tree_->Next(prefix); r != nullptr && StartsWith(r->key(), prefix);
       r = tree_->Next(*r)) {
    pieces.emplace_back(r->data().begin(), r->data().end());
  }
  return pieces;
}

Status Table::ReadMemos(uint32_t record, std::vector<std::vector<uint8_t>>* out) {
  out->clear();
  // Returns one entry per memo, in definition order. Any damaged blob fails the whole read, and
  // what was gathered so far stays in *out.
  for (size_t i = 0; i < definition_.memos.size(); ++i) {
    const auto pieces = StoredPieces(record, i);
    std::vector<uint8_t> content;
    if (definition_.memos[i].blob()) {
      if (!ReadBlob(pieces, &content)) return Damaged("blob of record " + std::to_string(record));
    } else {
      content = ReadMemo(pieces, definition_.memos[i].size);
    }
    ConvertMemo(&content, i, false);
    out->push_back(std::move(content));
  }
  return Status::OK();
}

void Table::WriteMemos(uint32_t record) {
  for (size_t i = 0; i < definition_.memos.size(); ++i) {
    // Writes pieces for a freshly added record, numbering them from 0. A failed insert is reported
    // through Check, not returned as a status.
    const auto pieces = PiecesOf(i);
    for (size_t p = 0; p < pieces.size(); ++p) {
      Status s = Put(tree_.get(),
                     PieceKey(number(), record, i, p),
                     pieces[p]);
      Check(s.ok(), failure::kMemoPiece);
    }
  }
}

void Table::RewriteMemos(uint32_t record) {
  for (size_t i = 0; i < definition_.memos.size(); ++i) {
    const auto pieces = PiecesOf(i);
    const auto stored = StoredPieces(record, i);
    const uint8_t memo = static_cast<uint8_t>(i);
    // Pieces equal to what is stored stay; only the others are replaced.
    for (size_t p = 0; p < pieces.size(); ++p) {
      // A piece equal to the stored one at the same number stays. Any other piece is deleted, if
      // present, before the insert, since the key can already exist.
      if (p < stored.size() && stored[p] == pieces[p]) continue;
      const auto key = PieceKey(number(), record, memo, p);
      if (TsrRecord* r = tree_->Find(key)) tree_->Delete(r);
      Check(Put(tree_.get(), key, pieces[p]).ok(), failure::kMemoPiece);
    }
    // Stored pieces past the new count are deleted. Example: a memo shrinking from 3 pieces to 1
    // loses pieces 1 and 2.
    for (size_t p = pieces.size(); p < stored.size(); ++p) {
      if (TsrRecord* r = tree_->Find(PieceKey(number(), record, memo, p))) {
        tree_->Delete(r);
      }
    }
  }
}

void Table::DeleteMemos(uint32_t record) {
  const auto first = PieceKey(number(), record, 0, 0);
  const Bytes prefix(first.data(), kMemoRecordPrefixSize);
  // Each step searches again from the record's 9-byte prefix, because the deleted record cannot be
  // used to step on. The loop ends when the first key at or after the prefix lies outside it.
  for (TsrRecord* r = tree_->Next(prefix); r != nullptr && StartsWith(r->key(), prefix);
       r = tree_->Next(prefix)) {
    tree_->Delete(r);
  }
}

// --- records -----------------------------------------------------------------------

Status Table::FetchCurrent(std::vector<uint8_t>* stored) {
  // current_ == 0 means there is no current record.
  if (current_ == 0) return NotAvailable();
  bool found = false;
  Status s = FetchStored(current_, stored, &found);
  if (!s.ok()) return s;
  return found ? Status::OK() : NotAvailable();
}

Status Table::FetchStored(uint32_t record, std::vector<uint8_t>* buffer, bool* found) {
  *found = false;
  TsrRecord* r = tree_->Find(EncodeDataRecordKey(number(), record));
  if (r == nullptr) return Status::OK();
  *found = true;
  // A stored record of another length (the record length is not part of
  // the declaration check) is cut or zero-filled to this table's length.
  buffer->assign(definition_.record_length, 0);
  std::copy_n(r->data().begin(), std::min<size_t>(r->data().size(), buffer->size()),
              buffer->begin());
  // Converts a copy, so the stored record's bytes stay in OEM.
  FromStored(*buffer);
  return Status::OK();
}

Status Table::ChangeCounter(uint8_t index, int delta, bool* missing) {
  *missing = false;
  const auto key = EncodeCounterKey(number(), index);
  TsrRecord* r = tree_->Find(key);
  if (r == nullptr) {
    *missing = true;
    return Status::OK();
  }
  Counter c;
  if (!DecodeCounter(r->data(), &c)) return Damaged("counter record");
  c.count += delta;
  const auto data = EncodeCounter(c);
  if (r->data().size() != data.size()) {
    tree_->Delete(r);
    return Put(tree_.get(), key, data);
  }
  // The counter keeps its length, so it is rewritten where it stands (the
  // record's bytes are its own); the page, marked dirty, is encoded again
  // by the next commit. A delete and an insert cost a descent each.
  std::memcpy(const_cast<uint8_t*>(r->data().data()), data.data(), data.size());
  tree_->Touch(r->page());
  return Status::OK();
}

Status Table::AddRecord(std::span<const uint8_t> buffer, bool maintain_keys) {
  if (file_ == nullptr) return NotOpen();
  if (Status s = CheckMaintained(); !s.ok()) return s;
  if (buffer.size() != definition_.record_length) {
    return Status::Error(err::kInvalidRecordDeclaration, "record buffer of the wrong length");
  }
  for (size_t i = 0; i < memos_.size(); ++i) {
    // Checked before the write starts, so an over-long blob changes nothing.
    if (definition_.memos[i].blob() && memos_[i].size() > kMaxBlobLength) {
      return Status::Error(err::kInsufficientMemory, "blob longer than a record can store");
    }
  }
  return Write([&] {
    TableNumber taken;
    Status s = file_->TakeSequenceNumber(&taken);
    if (!s.ok()) return s;
    const uint32_t record = NumberValue(taken);
    if (services_.keys != nullptr) {
      // The key service gets the new record number and the caller's unconverted bytes before the
      // data record is inserted.
      s = services_.keys->AddEntries(KeyView(), record, buffer, maintain_keys);
      if (!s.ok()) return s;
    }
    // current_ stays 0 until the insert succeeds, so a failed add leaves no current record.
    current_ = 0;
    watch_ = false;
    // saved_ keeps the caller's bytes and the stored copy is converted, matching what FetchStored
    // later gives back.
    saved_.assign(buffer.begin(), buffer.end());
    std::vector<uint8_t> stored = saved_;
    ToStored(stored);
    s = Put(tree_.get(), EncodeDataRecordKey(number(), record), stored);
    if (!s.ok()) return s;
    current_ = record;
    bool missing = false;
    s = ChangeCounter(kDataCounterIndex, +1, &missing);
    if (!s.ok()) return s;
    if (missing) {
      // Another process removed the table under us: leave nothing behind.
      if (services_.keys != nullptr) services_.keys->DropTable(KeyView());
      tree_->DeleteTableRecords(number_);
      current_ = 0;
      return Status::Of(err::kAccessDenied);
    }
    WriteMemos(record);
    // After the memos are written, the work areas become the new baseline for a watched change.
    memos_read_ = memos_;
    return Status::OK();
  });
}

Status Table::Change(std::span<const uint8_t> buffer, bool held) {
  if (file_ == nullptr) return NotOpen();
  if (Status s = CheckMaintained(); !s.ok()) return s;
  if (buffer.size() != definition_.record_length) {
    return Status::Error(err::kInvalidRecordDeclaration, "record buffer of the wrong length");
  }
  // The watch is used up before the write, so it covers only this one change, even if the change
  // fails.
  const bool watch = watch_;
  watch_ = false;
  return Write([&] {
    if (current_ == 0) return NotAvailable();
    RecordLock lock(file_, current_, held);
    if (Status s = lock.Take(); !s.ok()) {
      // A locked record becomes access-denied with a message, while Delete maps the same case to
      // record-not-available.
      return s.code() == err::kAccessDenied ? Status::Of(err::kAccessDenied, "the record is locked")
                                            : s;
    }
    std::vector<uint8_t> stored;
    Status s = FetchCurrent(&stored);
    if (!s.ok()) return s;
    // The record counts as changed if its stored bytes differ from those last fetched or written,
    // or if a text memo's stored pieces differ from the cut of the memo as read. Blobs are not
    // compared, and with deferred memos no memo is.
    if (watch) {
      bool changed = stored != saved_;
      for (size_t i = 0; !changed && !options_.defer_memos && i < memos_read_.size(); ++i) {
        if (definition_.memos[i].blob()) continue;
        std::vector<uint8_t> as_read = memos_read_[i];
        ConvertMemo(&as_read, i, true);
        changed = StoredPieces(current_, i) != CutMemo(as_read);
      }
      if (changed) {
        return Status::Of(err::kRecordChangedByAnotherStation);
      }
    }
    // An unchanged buffer updates no key and rewrites no data record, but memos are still
    // rewritten below.
    if (!std::equal(buffer.begin(), buffer.end(), stored.begin(), stored.end())) {
      if (services_.keys != nullptr) {
        s = services_.keys->UpdateEntries(KeyView(), current_, stored, buffer);
        if (!s.ok()) return s;
      }
      const auto key = EncodeDataRecordKey(number(), current_);
      // Delete then insert, with the key service updated first from the old and new bytes.
      if (TsrRecord* r = tree_->Find(key)) tree_->Delete(r);
      std::vector<uint8_t> data(buffer.begin(), buffer.end());
      ToStored(data);
      s = Put(tree_.get(), key, data);
      if (!s.ok()) return s;
      saved_.assign(buffer.begin(), buffer.end());
    }
    if (!options_.defer_memos) {
      // With deferred memos, memos are neither rewritten nor rebaselined.
      RewriteMemos(current_);
      memos_read_ = memos_;
    }
    return Status::OK();
  });
}

Status Table::Delete(bool held) {
  if (file_ == nullptr) return NotOpen();
  if (Status s = CheckMaintained(); !s.ok()) return s;
  return Write([&] {
    if (current_ == 0) return NotAvailable();
    RecordLock lock(file_, current_, held);
    if (Status s = lock.Take(); !s.ok()) {
      return s.code() == err::kAccessDenied ? Status::Of(err::kRecordNotAvailable, "the record is locked")
                                            : s;
    }
    std::vector<uint8_t> stored;
    Status s = FetchCurrent(&stored);
    if (!s.ok()) return s;
    // Order: data record, key entries from the fetched bytes, counter, then memo pieces. The
    // counter's missing flag is ignored here.
    tree_->Delete(tree_->Find(EncodeDataRecordKey(number(), current_)));
    if (services_.keys != nullptr) services_.keys->DeleteEntries(KeyView(), current_, stored);
    bool missing = false;
    s = ChangeCounter(kDataCounterIndex, -1, &missing);
    if (!s.ok()) return s;
    DeleteMemos(current_);
    current_ = 0;
    watch_ = false;
    return Status::OK();
  });
}

Status Table::Fetch(uint32_t record, std::span<uint8_t> buffer, bool watch) {
  if (file_ == nullptr) return NotOpen();
  if (buffer.size() != definition_.record_length) {
    return Status::Error(err::kInvalidRecordDeclaration, "record buffer of the wrong length");
  }
  // Fetch runs its own operation, while FetchInOperation serves callers already inside one.
  return Read([&] { return FetchInOperation(record, buffer, watch); });
}

Status Table::FetchInOperation(uint32_t record, std::span<uint8_t> buffer, bool watch) {
  if (file_ == nullptr) return NotOpen();
  if (buffer.size() != definition_.record_length) {
    return Status::Error(err::kInvalidRecordDeclaration, "record buffer of the wrong length");
  }
  std::vector<uint8_t> stored;
  bool found = false;
  Status s = FetchStored(record, &stored, &found);
  if (!s.ok()) return s;
  if (!found) return Status::Of(err::kRecordNotFound);
  // With deferred memos, the memo work areas keep whatever they held before.
  if (!options_.defer_memos) {
    std::vector<std::vector<uint8_t>> memos;
    s = ReadMemos(record, &memos);
    if (!s.ok()) return s;
    memos_ = memos;
    memos_read_ = std::move(memos);
  }
  std::copy(stored.begin(), stored.end(), buffer.begin());
  // saved_ becomes the baseline that a watched Change compares with, and the caller's buffer gets
  // the converted bytes.
  saved_ = std::move(stored);
  current_ = record;
  watch_ = watch;
  return Status::OK();
}

Status Table::Records(uint8_t index, int32_t* count) {
  *count = 0;
  return Read([&] {
    Status held;
    // For a key it holds, the key service may answer the count itself (CountHeld returns true)
    // together with its own status. Otherwise, and for index F3 (the data records), the stored
    // counter is read.
    if (services_.keys != nullptr && index < key_count() &&
        services_.keys->CountHeld(index, count, &held)) {
      return held;
    }
    TsrRecord* r = tree_->Find(EncodeCounterKey(number(), index));
    if (r == nullptr) return Status::Of(err::kRecordNotFound);
    Counter c;
    if (!DecodeCounter(r->data(), &c)) return Damaged("counter record");
    *count = c.count;
    return Status::OK();
  });
}

Status Table::RecordNumbers(std::vector<uint32_t>* out) {
  out->clear();
  return Read([&] {
    const auto first = EncodeDataRecordKey(number(), 0);
    const Bytes prefix(first.data(), 5);
    // Starts at record 0's key and stops once a key leaves the T, F3 prefix. Keys of another
    // length under that prefix are skipped by the decode.
    for (TsrRecord* r = tree_->Next(Bytes(first)); r != nullptr && StartsWith(r->key(), prefix);
         r = tree_->Next(*r)) {
      uint32_t table = 0, record = 0;
      if (DecodeDataRecordKey(r->key(), &table, &record)) out->push_back(record);
    }
    return Status::OK();
  });
}

// --- batches ---------------------------------------------------------------------

Status Table::BeginBatch() {
  if (file_ == nullptr) return NotOpen();
  // The file stays in a transaction until EndBatch or DropBatch. Writes in between are held in
  // memory and committed together.
  batch_ = true;
  file_->set_in_transaction(true);
  return Status::OK();
}

Status Table::EndBatch() {
  if (file_ == nullptr) return NotOpen();
  if (!batch_) return Status::OK();
  batch_ = false;
  // The transaction flag is cleared before the empty write intent, so that its end can commit.
  file_->set_in_transaction(false);
  // An empty write intent: its end commits what the batch left in memory.
  Status s = file_->BeginWriteIntent();
  Status end = file_->EndWriteIntent();
  return s.ok() ? end : s;
}

void Table::DropBatch() {
  if (file_ == nullptr || !batch_) return;
  batch_ = false;
  file_->set_in_transaction(false);
  // After the rollback the current record may no longer exist, so it is cleared.
  file_->Rollback();
  current_ = 0;
  watch_ = false;
}

// --- FULLBUILD's collation record ---------------------------------------------------

Status Table::RenewCollation() {
  // Only a read-write open may renew. The collation record is rewritten with the platform's
  // current tables even when they match the ones in use.
  if (mode::Access(file_->open_mode()) != mode::kReadWrite) {
    return Status::Of(err::kAccessDenied, "the table is not open for writing");
  }
  Status s = file_->BeginWriteIntent();
  if (!s.ok()) return s;
  return file_->Guard([&]() -> Status {
    const CollationTables& now = PlatformCollation();
    const auto key = EncodeCollationRecordKey(number());
    if (TsrRecord* r = tree_->Find(key)) tree_->Delete(r);
    std::array<uint8_t, kCollationRecordSize> data;
    EncodeCollationRecord(CollationRecord{oem_, now}, &data);
    s = Put(tree_.get(), key, data);
    if (!s.ok()) return s;
    has_collation_ = true;
    if (tables_ == now) return Status::OK();
    // Entries made with the old tables do not match keys made with the new
    // ones: the build that follows remakes every ordinary key; indexes are
    // marked stale from the first record so that their next build remakes
    // them; dynamic indexes are dropped with the old key view.
    tables_ = now;
    for (int k = 0; k < key_count(); ++k) {
      const uint8_t attributes = definition_.keys[k].attributes;
      // Only non-dynamic indexes are marked. Ordinary keys are remade by the build that follows,
      // and dynamic indexes go with the new key view from AttachKeys.
      if ((attributes & key_attr::kIndex) == 0 || (attributes & key_attr::kDynamicIndex) != 0) {
        continue;
      }
      const auto counter_key = EncodeCounterKey(number(), static_cast<uint8_t>(k));
      TsrRecord* r = tree_->Find(counter_key);
      if (r == nullptr) {
        return Status::Error(err::kAccessDenied,
                             "counter record of key " + std::to_string(k + 1) + " is missing");
      }
      Counter counter;
      if (!DecodeCounter(r->data(), &counter)) return Damaged("counter record");
      // A rebuild point of 1 marks the index stale from the first record (0 means complete). The
      // counter is then deleted and inserted again.
      counter.rebuild_point = 1;
      tree_->Delete(r);
      s = Put(tree_.get(), counter_key, EncodeCounter(counter));
      if (!s.ok()) return s;
    }
    AttachKeys();
    return Status::OK();
  });
}

}  // namespace tessera
