// Tables: the table catalogue of a Tessera file, the record kinds of a
// table, and the table-level and record-level operations on them.
//
// A Tessera file holds any number of tables. Everything of a table is a
// record of the file's tree whose key starts with the table number T and a
// kind byte: its name record, data records, counters, definition blocks,
// collation record, memo pieces and key entries. Their keys and layouts,
// with the codec of each, are in record_kinds.h.
//
// Table and record numbers come from the file's one sequence counter, so a
// table number never equals a record number of the same file, and record
// numbers are never reused. Every table number's first byte is below FE, so
// all table records precede the name records. Within a table: key entries,
// data records, counters, definition, collation record, memo pieces.
//
// Names: "file" or "file\!table". The split is at the first "\!" whose
// preceding text is not an existing directory; a file name without an
// extension gets ".TSR"; without "\!" the table is "UNNAMED". On this
// platform the path separator is "/"; "\!" still separates the table.
//
// Invariants:
//  1. A table that exists has its name record, its definition blocks 0..n,
//     its data counter [T, F6, F3] and one counter per key.
//  2. The data counter's count equals the number of its data records.
//  3. A memo with trailing spaces only has no pieces; the stored pieces of a
//     memo are numbered 0, 1, ... without holes and all but the last hold
//     256 bytes (10240 data bytes for a blob, plus the length in piece 0).
//  4. String fields (not overlays) and non-binary memos of an OEM table are
//     stored in the OEM code page and held in the ANSI one in memory.
//
// Keys: this layer knows key entries only as records of the table. Add,
// append, change and delete tell a KeyMaintainer (the services name it) what
// happened to each record, and the maintainer keeps the entries; the key
// layer's KeyedTable (storage/keys/keyed_table.h) is a Table that carries its
// own. A table without a maintainer refuses to change the records of a
// table that has keys (80), so that no key can silently fall behind.
//
// FULLBUILD's first step is here (RenewCollation): the collation record is
// renewed from the platform's current tables; when they differ, indexes
// are marked stale from record 1, because their entries were made with the
// old tables, and the maintainer is attached anew.
//
// Remove, copy, rename and the list of tables: table_catalogue.h. The
// interactive choice of a table: table_chooser.h.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "storage/table/collation.h"
#include "storage/table/declaration.h"
#include "storage/table/definition.h"
#include "storage/table/record_kinds.h"
#include "storage/env/env.h"
#include "storage/base/status.h"

namespace tessera {

class TsrCursor;
class TsrFile;
class TsrFileRegistry;
class TsrTree;

// --- names ---------------------------------------------------------------------

inline constexpr std::string_view kTableSeparator = "\\!";
inline constexpr std::string_view kUnnamedTable = "UNNAMED";
inline constexpr std::string_view kDefaultExtension = ".TSR";

struct TableName {
  std::string file;   // OS file name, with its extension
  std::string table;  // "UNNAMED" when the name had no table part
  bool has_table_part = false;

  // file, or file "\!" table unless the table is UNNAMED.
  std::string full() const;
};

// Splits a table name (see the header comment); `env` answers whether a
// prefix is an existing directory.
TableName SplitTableName(const std::string& name, Env* env);

// --- memo and blob content -------------------------------------------------------
//
// Record kinds and their keys: record_kinds.h.

inline constexpr size_t kMemoPieceSize = 256;
inline constexpr size_t kBlobPieceSize = 10240;

// A memo's or blob's stored pieces, and the content read back from them.
// Text memos lose their trailing spaces; ReadMemo fills to `size` with
// spaces and cuts anything longer. A blob's first piece carries its length;
// ReadBlob refuses (false) pieces that do not add up to it.
std::vector<std::vector<uint8_t>> CutMemo(std::span<const uint8_t> memo);
std::vector<std::vector<uint8_t>> CutBlob(std::span<const uint8_t> blob);
std::vector<uint8_t> ReadMemo(const std::vector<std::vector<uint8_t>>& pieces, size_t size);
bool ReadBlob(const std::vector<std::vector<uint8_t>>& pieces, std::vector<uint8_t>* blob);

// --- key maintenance -------------------------------------------------------------

// What a key maintainer works on: the open table's file and tree, number,
// definition and string treatment. Valid for the duration of one call.
struct KeyTable {
  TsrFile* file = nullptr;
  TsrTree* tree = nullptr;
  TableNumber number{};
  const TableDefinition* definition = nullptr;
  const CollationTables* tables = nullptr;
  bool oem = false;
};

// The table layer calls these inside the file's write intent, in the order
// the operations need. Each `record` is the record buffer in memory form
// (ANSI strings), record_length bytes. They may raise internal failures
// (which end the table operation with 90).
class KeyMaintainer {
 public:
  virtual ~KeyMaintainer() = default;

  // A new record N. `maintain` false (append): insert nothing, only lower
  // every key's rebuild point to N. On a duplicate in a key without
  // duplicates, removes the entries already added for N and returns 40.
  virtual Status AddEntries(const KeyTable& table, uint32_t record,
                            std::span<const uint8_t> buffer, bool maintain) = 0;
  // Record N changes from `old_buffer` to `new_buffer`. On 40 every key is
  // left as it was (the old entries stand).
  virtual Status UpdateEntries(const KeyTable& table, uint32_t record,
                               std::span<const uint8_t> old_buffer,
                               std::span<const uint8_t> new_buffer) = 0;
  // Record N with `buffer` is gone: remove its entries (missing ones are no
  // error: a deferred key may not have them yet).
  virtual void DeleteEntries(const KeyTable& table, uint32_t record,
                             std::span<const uint8_t> buffer) = 0;
  // Every record of the table number is about to be deleted (create over an
  // old table, empty, remove, rename away, an add finding its counter
  // gone): drop whatever is held in memory for the table.
  virtual void DropTable(const KeyTable& table) = 0;

  // The table was opened or created, emptied, or given new collation
  // tables: whatever the maintainer keeps for it is made anew (dynamic
  // indexes go). The view's pointers stay valid until Detach.
  virtual void Attach(const KeyTable&) {}
  // The table is about to let go of its file: nothing may stand on its
  // pages any more.
  virtual void Detach() {}
  // Key k's count when the maintainer holds it itself (a dynamic index lives
  // only in memory): true, with the result in *status. False: the table
  // reads the key's counter record.
  virtual bool CountHeld(int /*k*/, int32_t* /*count*/, Status* /*status*/) { return false; }
};

// --- services --------------------------------------------------------------------

// Where tables get their OS services, open files and key maintenance. Null
// registries mean the process's (and the thread's) own.
struct TableServices {
  Env* env = Env::Default();
  TsrFileRegistry* files = nullptr;         // tables without the per-thread flag
  TsrFileRegistry* thread_files = nullptr;  // tables with it
  KeyMaintainer* keys = nullptr;            // null: no record of a keyed table changes

  TsrFileRegistry& Registry(bool per_thread) const;
};

// Open modes the engine uses for its own operations.
inline constexpr uint32_t kListMode = 0x40;
inline constexpr uint32_t kChangeMode = 0x42;
inline constexpr uint32_t kCreateMode = 0x142;

// --- the table -------------------------------------------------------------------

struct OpenOptions {
  uint32_t mode = mode::kReadWrite | mode::kDenyNone;
  std::string password;
  bool per_thread = false;
  bool decimal_check = true;  // the DecimalCheck driver option
  bool defer_memos = false;   // memos are not read with records
};

class Table {
 public:
  explicit Table(TableServices services = {});
  ~Table();  // closes the table if open
  Table(const Table&) = delete;
  Table& operator=(const Table&) = delete;

  // Opens an existing table. With a declaration that has fields or memos
  // the stored definition is compared with it (47 and `report` on a
  // difference); without one the stored definition is loaded. 2 when the
  // table does not exist; 36 for a damaged definition.
  Status Open(const std::string& name, const TableDeclaration* declaration,
              const OpenOptions& options = {}, DefinitionReport* report = nullptr);
  // Creates the table (mode 0x142), replacing one of the same name.
  Status Create(const std::string& name, const TableDeclaration& declaration,
                const OpenOptions& options = {}, DefinitionReport* report = nullptr);
  // Commits and gives the file back to its registry.
  Status Close();

  // Deletes every record of the table and writes its definition and
  // counters again.
  Status Empty();

  // Record level. Buffers are record_length() bytes in memory form.
  Status Add(std::span<const uint8_t> buffer) { return AddRecord(buffer, true); }
  Status Append(std::span<const uint8_t> buffer) { return AddRecord(buffer, false); }
  // Changes the current record; with `watch` set by the fetch, 89 when the
  // stored record or a stored memo changed since it was read. The record
  // lock of the current record (an application lock named by its number,
  // tsr_file.h) is taken for the change unless `held` says the caller holds
  // it already; 5 when another process holds it. Afterwards, whatever the
  // result, the lock is given back: a hold ends with the change.
  Status Change(std::span<const uint8_t> buffer, bool held = false);
  // Deletes the current record, under its record lock like Change (33 when
  // another process holds it); the lock is given back and a hold ends.
  Status Delete(bool held = false);
  // Reads record N into `buffer` and makes it current; 35 when it does not
  // exist. `watch` arms the check of the next Change.
  Status Fetch(uint32_t record, std::span<uint8_t> buffer, bool watch = false);
  // The count of the data records (index 243) or of key k (a dynamic
  // index: of its entries in memory, 0 before its first build).
  Status Records(uint8_t index, int32_t* count);
  // The numbers of the table's data records, in record order.
  Status RecordNumbers(std::vector<uint32_t>* out);

  // Batches: between BeginBatch and EndBatch the changes of every operation
  // stay in memory and go to disk in one commit at EndBatch (many adds, one
  // commit). DropBatch throws the uncommitted changes away instead. A batch
  // ends with the table's close too (which commits it).
  Status BeginBatch();
  Status EndBatch();
  void DropBatch();
  bool in_batch() const { return batch_; }

  int key_count() const { return static_cast<int>(definition_.keys.size()); }

  // Working memo buffers (declaration order): a memo is its declared size,
  // space filled; a blob any length. Written by Add and Change, read by
  // Fetch.
  std::vector<uint8_t>& memo(size_t i) { return memos_[i]; }
  size_t memo_count() const { return memos_.size(); }

  bool is_open() const { return file_ != nullptr; }
  const std::string& name() const { return full_name_; }
  const TableName& split_name() const { return name_; }
  const TableDefinition& definition() const { return definition_; }
  uint32_t record_length() const { return definition_.record_length; }
  uint32_t number() const { return NumberValue(number_); }
  uint32_t current() const { return current_; }
  bool oem() const { return oem_; }
  bool has_collation_record() const { return has_collation_; }
  const CollationTables& collation() const { return tables_; }
  TsrFile* file() const { return file_; }

 protected:
  // For the layers above: one reading operation on the open table (37 when
  // it is closed), and FULLBUILD's first step (see the header comment), in
  // the caller's write intent.
  Status ReadOperation(const std::function<Status()>& body);
  Status RenewCollation();
  const TableServices& services() const { return services_; }

 private:
  friend class TableCatalogue;
  enum class Purpose { kOpen, kCreate, kRemove, kRenameSource, kCopySource };

  Status OpenAs(const std::string& name, const TableDeclaration* declaration,
                const OpenOptions& options, DefinitionReport* report, Purpose purpose);
  Status OpenBody(const TableDeclaration* declaration, DefinitionReport* report,
                  Purpose purpose);
  Status WriteTableRecords();  // definition blocks and counters
  Status AddRecord(std::span<const uint8_t> buffer, bool maintain_keys);
  // 80 when records of a table with keys would change without a maintainer.
  Status CheckMaintained() const;
  void AttachKeys();
  Status ChangeCounter(uint8_t index, int delta, bool* missing);
  void DeleteEverything();
  void MakeWorkAreas();
  KeyTable KeyView();
  // Runs a changing operation in write intent and ends it.
  template <class F>
  Status Write(F&& body);
  template <class F>
  Status Read(F&& body);

  // Data record bytes <-> memory form (OEM conversion of string fields).
  void ToStored(std::span<uint8_t> buffer) const;
  void FromStored(std::span<uint8_t> buffer) const;
  void ConvertMemo(std::vector<uint8_t>* memo, size_t i, bool to_oem) const;
  Status ReadMemos(uint32_t record, std::vector<std::vector<uint8_t>>* out);
  void WriteMemos(uint32_t record);
  void RewriteMemos(uint32_t record);
  void DeleteMemos(uint32_t record);
  std::vector<std::vector<uint8_t>> StoredPieces(uint32_t record, size_t i);
  std::vector<std::vector<uint8_t>> PiecesOf(size_t i) const;
  Status FetchStored(uint32_t record, std::vector<uint8_t>* buffer, bool* found);
  // The stored copy of the current record; 33 when there is none or it is gone.
  Status FetchCurrent(std::vector<uint8_t>* stored);
  void Reset();

  TableServices services_;
  TsrFileRegistry* registry_ = nullptr;
  TsrFile* file_ = nullptr;
  std::unique_ptr<TsrTree> tree_;
  TableName name_;
  std::string full_name_;
  OpenOptions options_;
  TableNumber number_{};
  TableDefinition definition_;
  bool declared_ = false;
  bool has_collation_ = false;
  bool oem_ = false;
  CollationTables tables_;

  bool batch_ = false;
  uint32_t current_ = 0;  // 0: none
  bool watch_ = false;
  std::vector<uint8_t> saved_;                  // the current record as read
  std::vector<std::vector<uint8_t>> memos_;     // working buffers
  std::vector<std::vector<uint8_t>> memos_read_;  // as read, for watch
};

// The string fields of a record buffer between the code pages, as an OEM
// table stores them: the text of each string field that is not an overlay
// (a STRING whole, a CSTRING to its terminator, a PSTRING's text after its
// length byte, never the bytes beyond).
void StringsToOem(const TableDefinition& definition, std::span<uint8_t> buffer);
void StringsFromOem(const TableDefinition& definition, std::span<uint8_t> buffer);

}  // namespace tessera
