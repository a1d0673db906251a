// The table operations: the engine's one entry for the program.
//
// The program describes each table by a TableDeclaration (name, owner
// password, driver string, record buffer, fields, memos, keys, attribute
// byte; table/declaration.h) and works on it through a TableOps, a small
// value that names the declaration. Every member function is one table
// operation: the statement of the program (OPEN, SET, NEXT, PUT, LOGOUT
// ...) with its arguments, numbered by Op for errors and traces.
//
//   TableDeclaration items = ...;          // record buffer, fields, keys
//   TableOps t(items);
//   if (!t.Open(kOpenShared).ok()) ...;    // 0x42: read and write, deny none
//   t.SetKey(0);                           // key order of the first key
//   while (t.Next().ok()) { ... items.record ... }
//   (void)t.Close();
//
// Handles. The engine attaches a table handle to the declaration at its
// first operation: one per declaration, or, for a declaration with the
// per-thread attribute, one per declaration and thread, whose files are
// the thread's own (a per-thread file registry). The handle keeps the open
// table, the current record and reading position, the memo buffers and the
// settings; ReleaseHandle (104) closes and frees it, and a thread's handles
// go when the thread ends. A declaration must outlive its handles: release
// them before it goes (a handle whose declaration's record buffer moved is
// built afresh).
//
// Framing of every call (except Nothing, 74):
//   1. The transaction gate is taken in sharing mode (exclusively by
//      BeginTransactionPhase, 35; EndTransactionPhase, 39, takes nothing),
//      then the process-wide table lock: the operations of all threads run
//      one at a time. The operation's number is kept per thread.
//   2. An internal failure inside the call ends it here with 90.
//   3. The handle is found (built from the declaration if there is none, or
//      anew when it carries the rebuild mark).
//   4. A handle with an internal failure pending refuses everything but
//      Close, Name and Remove with 90.
//   5. Open, Share, Create, Remove, Copy, Rename, Empty, Build, Pack, Name,
//      Bytes, Send and GetProperty take the name, owner and driver string
//      afresh from the declaration (unless a property replaced them).
//   6. The operation runs; then the open table's file is committed and its
//      write intent ended (not inside a multi-file transaction, not while a
//      deferred build runs). Reads and writes of records clear the touched
//      marks of blob memos.
//   7. A result other than 0 is posted for this thread (LastError) with the
//      declaration's name as the failing file; 47, and any failure of Create,
//      mark the handle to be built afresh before its next operation.
// Waiting (Lock, a held read) never keeps the table lock or the gate:
// other threads' operations go on while one thread waits.
//
// Results: a member returns a [[nodiscard]] Status, or a Result<T> holding
// the value and the Status. Keys are counted from 0 (the declaration's key
// list); record numbers are those of POINTER.
//
// User-interface text is not the engine's: where the engine would show a
// message (the warning of the "IMPORTFILE" command) it calls the program's
// WarningHook with the caption and text below, and a deferred build tells
// its window through BuildEvents.
//
// A public header of the engine, the one the program's table managers and
// tools work through (scripts/check-layers lists them).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "storage/base/status.h"
#include "storage/table/declaration.h"
#include "storage/table/definition.h"

namespace tessera {

// --- operation numbers ------------------------------------------------------

enum class Op : int {
  kAdd = 1,
  kBof = 2,
  kBuild = 3,
  kAppend = 4,
  kBuildIndex = 5,
  kBuildKey = 6,
  kClose = 7,
  kCommit = 8,
  kCopy = 9,
  kCreate = 10,
  kDelete = 11,
  kDuplicate = 12,
  kEmpty = 13,
  kEof = 14,
  kGetByKey = 15,
  kGetByNumber = 16,
  kGetByKeyAndNumber = 17,
  kHold = 18,
  kHoldTimeout = 19,
  kLock = 20,
  kLockTimeout = 21,
  kLogout = 22,
  kName = 23,
  kNext = 24,
  kOpen = 25,
  kPack = 26,
  kPointer = 27,
  kPointerKey = 28,
  kFlush = 29,
  kPut = 30,
  kPrevious = 31,
  kRecords = 32,
  kRecordsKey = 33,
  kBuildIndexFilter = 34,
  kTransactionBegin = 35,
  kRelease = 36,
  kRemove = 37,
  kRename = 38,
  kTransactionEnd = 39,
  kRollback = 40,
  kSetRecordOrder = 41,
  kSetKeyValueRecordOrder = 42,
  kSetAtNumber = 43,
  kSetKey = 44,
  kSetKeyFromValue = 45,
  kSetKeyAtNumber = 46,
  kSetKeyAtValueAndNumber = 47,
  kShare = 48,
  kSkip = 49,
  kUnlock = 50,
  kBytes = 52,
  kPutAtNumber = 54,
  kAccepted56 = 56,
  kDuplicateKey = 57,
  kWatch = 58,
  kSend = 60,
  kPosition = 61,
  kPositionKey = 62,
  kReset = 63,
  kResetKey = 64,
  kNoMemo = 65,
  kReget = 66,
  kRegetKey = 67,
  kSetProperty = 71,
  kGetProperty = 72,
  kCurrentKey = 73,
  kNothing = 74,
  kReadMemoPart = 75,
  kWriteMemoPart = 76,
  kMemoSize = 77,
  kSetMemoProperty = 78,
  kGetMemoProperty = 79,
  kClear = 82,
  kRunDeferredBuild = 84,
  kSetKeyProperty = 85,
  kGetKeyProperty = 86,
  kEntryQuery = 91,
  kStream = 92,
  kEndStream = 93,
  kMoreRecordsThan = 95,
  kSaveState = 98,
  kRestoreState = 99,
  kFreeState = 102,
  kReleaseHandle = 104,
  kFreeHandle = 107,
  kAccepted108 = 108,
};

// The statement's name ("NEXT", "SET", ...), for traces; "?" for others.
const char* OpName(Op op);

// --- open modes ---------------------------------------------------------------
// The access-mode word: bits 0-1 access (0 read, 1 write only, 2 read and
// write), bits 4-6 sharing (0x10 deny all, 0x20 deny write, 0x30 deny read,
// 0x40 deny none).
inline constexpr uint32_t kOpenShared = 0x42;      // the table managers' mode
inline constexpr uint32_t kOpenDenyWrite = 0x22;   // read and write, deny write
inline constexpr uint32_t kOpenExclusive = 0x12;   // read and write, deny all
inline constexpr uint32_t kOpenReadShared = 0x40;  // read only, deny none
inline constexpr uint32_t kOpenAccessBits = 0x03;  // 0: read only

// --- results ---------------------------------------------------------------------

template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : value_(std::move(value)) {}  // NOLINT: a value is a success
  Result(Status status, T value = T{}) : value_(std::move(value)), status_(std::move(status)) {}

  bool ok() const { return status_.ok(); }
  const Status& status() const { return status_; }
  const T& value() const { return value_; }
  T& value() { return value_; }
  const T& operator*() const { return value_; }

 private:
  T value_{};
  Status status_;
};

// --- the posted error -----------------------------------------------------------

// The last failure of a table operation on this thread, as the program's
// error manager shows it: %ErrorText is ErrorText(), %File the declaration's
// name. Every operation but Nothing (74) clears it first and posts its own
// failure.
struct PostedError {
  int code = 0;            // 0: the last operation succeeded
  Op operation = Op::kNothing;
  std::string text;        // the code's text, errors.h
  std::string file_error_code;  // the failure number of a 90, a definition
                                // report's "KIND : n : ATTRIBUTE : Dccccc"
  std::string file_error;       // "Possible data corruption in file", a
                                // definition report's text
  std::string file;             // the declaration's name
  std::string detail;           // the engine's own words, for logs

  // "File System Error (Possible data corruption in file 2172)": the text,
  // and the file error with its code in brackets when there is one.
  std::string ErrorText() const;
};

const PostedError& LastError();

// --- the program's hooks --------------------------------------------------------

// The system's own texts of the "IMPORTFILE" command's warning box: the
// program shows them (caption, text, one OK button) through its hook.
inline constexpr std::string_view kImportFileCaption = "File Import";
inline constexpr std::string_view kImportFileWarning = "File Driver does not support File Import";

// Shows a warning box; called with no engine lock held.
using WarningHook = std::function<void(std::string_view caption, std::string_view text)>;
void SetWarningHook(WarningHook hook);

// Translates an engine message by number (4101: the internal-failure text);
// an empty answer keeps the engine's own text.
using MessageTranslator = std::function<std::string(int number)>;
void SetMessageTranslator(MessageTranslator translator);
inline constexpr int kCorruptionMessageNumber = 4101;

// Decides which records a dynamic index built with a filter text takes
// (BuildIndex with a filter, 34): compiles the text against the table's
// definition. Without a compiler a filter text gives 80.
using RecordPredicate = std::function<bool(std::span<const uint8_t> record, uint32_t n)>;
using FilterCompiler = std::function<Status(std::string_view text, const TableDefinition& table,
                                            RecordPredicate* out)>;
void SetFilterCompiler(FilterCompiler compiler);

// A window that builds keys with progress events (the progress-events
// property): a build operation is not run at once but posted to it; it
// runs the build later with RunDeferredBuild and hears its progress. Set
// per thread (the thread's current window); called with the table lock
// given up, so they may run table operations of their own.
class BuildEvents {
 public:
  virtual ~BuildEvents() = default;
  // A build of `table` waits for RunDeferredBuild.
  virtual void BuildPosted(TableDeclaration& table) = 0;
  // `percent` of the build is done. True cancels it (93).
  virtual bool Progress(TableDeclaration& table, int percent) = 0;
  // The build ended with `code`. True turns a success into a cancel (93).
  virtual bool Completed(TableDeclaration& table, int code) = 0;
};
void SetThreadBuildEvents(BuildEvents* events);

// --- table names ----------------------------------------------------------------
// "file" or "file\!table": the OS file (".TSR" added when the name has no
// extension; a "\!" after an existing directory's name belongs to the
// path), the table ("UNNAMED" without a table part), and the table's full
// name as the engine reports it (the file, and "\!table" unless UNNAMED).
struct TableNameParts {
  std::string file;
  std::string table;
  std::string full;
};
TableNameParts SplitName(const std::string& name);

// --- properties -----------------------------------------------------------------
// The engine's numbers for what SetProperty/GetProperty, the key and memo
// properties answer. `index` counts fields, memos and keys from 1.
enum class Property : int {
  kLabel = 1,          // get: the declaration's name as given
  kName = 2,           // get/set: the name (a set replaces the declaration's)
  kOwner = 3,          // get/set
  kDriver = 4,         // get/set: the driver string
  kFullName = 5,       // get: the open table's full name
  kAttributes = 6,     // get: the engine's table flags (bits 1-6 of the byte)
  kAttributeBit1 = 7,  // get/set: "1" or ""
  kOem = 8,            // get/set: "1" or ""
  kFieldCount = 10,
  kMemoCount = 11,
  kKeyCount = 12,
  kBlobCount = 13,
  kFieldLabel = 14,     // index: field
  kFieldType = 15,      // the type code
  kFieldSize = 16,
  kFieldPlaces = 17,
  kFieldElements = 18,
  kFieldOffset = 19,
  kFieldValue = 20,     // set: value "NAME=text" puts text into that field
  kMemoLabel = 21,      // get/set; index: memo
  kKeyLabel = 22,       // index: key
  kKeyComponents = 23,  // index: key; the number of components
  kSupportedOperations = 24,  // the operation numbers, comma separated
  kSupportedTypes = 25,       // the field type codes, comma separated
  kFullBuild = 26,      // get: "1" or ""; set: non-empty on, empty off
  kProgressEvents = 27, // set: see the header comment of BuildEvents
  kBuildPercent = 28,   // get: the share of the running build done
  kTraceFile = 29,      // get/set: trace log file name (empty stops it)
  kTraceLine = 30,      // set: writes a line to the trace log
  kTraceOperations = 31,  // get/set: "1" logs every operation
  kTraceLocks = 32,       // get/set: "1" logs lock failures
  kTableNumber = 33,      // get: the open table's number in its file
};

enum class KeyProperty : int {
  kLabel = 1,
  kExternalName = 2,
  kComponents = 3,      // their number
  kDuplicates = 4,      // "1" or "0"
  kOptional = 5,
  kNoCase = 6,
  kPrimary = 7,
  kComponentField = 8,      // component (from 1): its field number, from 1
  kComponentAscending = 9,  // "1" or "0"
  kKind = 10,           // "INDEX" or "KEY"
  kEntries = 11,        // the key's count of entries
  kRebuildPoint = 12,   // 0, or the record the key is stale from
};

enum class MemoProperty : int {
  kTouched = 1,  // get
  kSize = 2,     // get; set: resizes
  kHandle = 3,   // get: "1" when the memo holds content; set: see SetMemo
};

// A saved state of a table handle (SaveState); empty when default-made.
class TableState {
 public:
  TableState();
  ~TableState();
  TableState(TableState&&) noexcept;
  TableState& operator=(TableState&&) noexcept;
  bool empty() const { return data_ == nullptr; }

  // The engine's side; what a state holds is not the program's business.
  struct Data;
  explicit TableState(std::unique_ptr<Data> data);
  const Data* data() const { return data_.get(); }

 private:
  std::unique_ptr<Data> data_;
};

// Phases of a multi-file transaction's framing.
enum class TransactionPhase : int { kLogout = 1, kCommit = 2, kRollback = 3 };

// --- the operations -------------------------------------------------------------

class TableOps {
 public:
  explicit TableOps(TableDeclaration& declaration) : declaration_(&declaration) {}
  TableDeclaration& declaration() const { return *declaration_; }

  // The record buffer: the declaration's, or for a declaration without
  // fields and memos (a table opened as stored) the handle's own, sized
  // from the stored definition at open. Empty without a handle.
  std::span<uint8_t> Record() const;
  // The definition the open table is read with: the declaration's, or the
  // stored one. Empty without a handle.
  TableDefinition Definition() const;

  // --- tables (25, 48, 7, 10, 37, 9, 38, 13) ---------------------------------
  // 45 for an empty name, 5 for write-only access; the driver string's
  // options are applied first.
  [[nodiscard]] Status Open(uint32_t mode = kOpenDenyWrite);
  [[nodiscard]] Status Share(uint32_t mode = kOpenShared);
  [[nodiscard]] Status Close();
  // 54 without the create attribute; otherwise the table is made afresh
  // (an existing one of the name is replaced) and closed.
  [[nodiscard]] Status Create();
  [[nodiscard]] Status Remove();
  [[nodiscard]] Status Copy(const std::string& destination);
  [[nodiscard]] Status Rename(const std::string& destination);
  [[nodiscard]] Status Empty();

  // --- builds (3, 26, 6, 5, 34, 84) ------------------------------------------
  [[nodiscard]] Status Build();
  [[nodiscard]] Status Pack();
  [[nodiscard]] Status BuildKey(int key);
  // A dynamic index's components: field names separated by ",", each may
  // start with "+" or "-" (descending); 76 for an unknown name.
  [[nodiscard]] Status BuildIndex(int key, std::string_view components);
  [[nodiscard]] Status BuildIndex(int key, std::string_view components,
                                  std::string_view filter);
  [[nodiscard]] Status BuildIndex(int key, std::string_view components,
                                  RecordPredicate filter);
  [[nodiscard]] Status RunDeferredBuild();

  // --- records (1, 4, 11, 30, 54, 12, 57) -------------------------------------
  [[nodiscard]] Status Add();
  [[nodiscard]] Status Append();
  [[nodiscard]] Status Delete();
  [[nodiscard]] Status Put();
  [[nodiscard]] Status PutAtNumber(uint32_t record);
  Result<bool> Duplicate();
  Result<bool> Duplicate(int key);

  // --- positions and reading (41-47, 63, 64, 24, 31, 49, 14, 2) --------------
  [[nodiscard]] Status SetRecordOrder();
  [[nodiscard]] Status SetKeyValueThenRecordOrder(int key);
  [[nodiscard]] Status SetAtNumber(int64_t record);
  [[nodiscard]] Status SetKey(int key);
  [[nodiscard]] Status SetKeyFromValue(int key);
  [[nodiscard]] Status SetKeyAtNumber(int key, int64_t record);
  [[nodiscard]] Status SetKeyAtValueAndNumber(int key, int64_t record);
  [[nodiscard]] Status Reset(const std::string& position);
  [[nodiscard]] Status ResetKey(int key, const std::string& position);
  [[nodiscard]] Status Next();
  [[nodiscard]] Status Previous();
  [[nodiscard]] Status Skip(int64_t count);
  // True when a step forward (backward) would find nothing; true on error.
  bool Eof();
  bool Bof();

  // --- direct reads (15, 16, 17, 66, 67) -------------------------------------
  [[nodiscard]] Status GetByKey(int key);
  [[nodiscard]] Status GetByNumber(int64_t record);
  [[nodiscard]] Status GetByKeyAndNumber(int key, int64_t record);
  [[nodiscard]] Status Reget(const std::string& position);
  [[nodiscard]] Status RegetKey(int key, const std::string& position);

  // --- the current record (61, 62, 27, 28, 73) -------------------------------
  Result<std::string> Position();
  Result<std::string> PositionKey(int key);
  Result<uint32_t> Pointer();
  Result<uint32_t> PointerKey(int key);
  // The key of the current sequence, counted from 1; 0 for record order.
  Result<int> CurrentKey();

  // --- requests for the next read (18, 19, 58, 65, 36) -----------------------
  [[nodiscard]] Status Hold();
  [[nodiscard]] Status Hold(int seconds);
  [[nodiscard]] Status Watch();
  [[nodiscard]] Status NoMemo();
  [[nodiscard]] Status Release();

  // --- locks and transactions (20, 21, 50, 22, 8, 40, 35, 39) ----------------
  [[nodiscard]] Status Lock();
  [[nodiscard]] Status Lock(int seconds);
  [[nodiscard]] Status Unlock();
  [[nodiscard]] Status Logout();
  [[nodiscard]] Status Commit();
  [[nodiscard]] Status Rollback();
  [[nodiscard]] Status BeginTransactionPhase(TransactionPhase phase);
  [[nodiscard]] Status EndTransactionPhase(TransactionPhase phase);

  // --- counts and facts (32, 33, 95, 52, 23) ---------------------------------
  Result<uint32_t> Records();
  Result<uint32_t> RecordsByKey(int key);
  Result<bool> MoreRecordsThan(int64_t n);
  Result<uint64_t> Bytes();
  Result<std::string> Name();

  // --- commits (29, 92, 93) ----------------------------------------------------
  [[nodiscard]] Status Flush();
  [[nodiscard]] Status Stream();
  [[nodiscard]] Status EndStream();

  // --- options and properties (60, 71, 72, 85, 86) ----------------------------
  // A driver option or command; the answer text. "PNMQ" fills `list` with
  // the names of the file's tables when it is given.
  Result<std::string> Send(std::string_view command, std::vector<std::string>* list = nullptr);
  [[nodiscard]] Status SetProperty(Property property, std::string_view value, int index = 0);
  Result<std::string> GetProperty(Property property, int index = 0);
  [[nodiscard]] Status SetKeyProperty(int key, KeyProperty property, std::string_view value);
  Result<std::string> GetKeyProperty(int key, KeyProperty property, int component = 0);

  // --- memos (75-79) -----------------------------------------------------------
  // Memos and blobs are counted from 0 in declaration order.
  Result<std::string> ReadMemoPart(int memo, int64_t from, int64_t to);
  [[nodiscard]] Status WriteMemoPart(int memo, int64_t from, int64_t to, std::string_view text);
  Result<uint64_t> MemoSize(int memo);
  [[nodiscard]] Status SetMemoProperty(int memo, MemoProperty property, std::string_view value);
  Result<std::string> GetMemoProperty(int memo, MemoProperty property);
  // The memory-handle property in this program's terms: the whole content.
  Result<std::vector<uint8_t>> Memo(int memo);
  [[nodiscard]] Status SetMemo(int memo, std::span<const uint8_t> content);

  // --- the record buffer and state (82, 98, 99, 102, 104, 107) ---------------
  // fill: 0 blanks and zeros, -1 the lowest values, 1 the highest.
  [[nodiscard]] Status Clear(int fill = 0);
  Result<TableState> SaveState();
  // `restore_buffer` other than 0: the saved record buffer and memos come
  // back; 0: they stay as they were. 78 for an empty state, 47 for one
  // saved from another declaration.
  [[nodiscard]] Status RestoreState(const TableState& state, int restore_buffer = 1);
  [[nodiscard]] Status FreeState(TableState& state);
  [[nodiscard]] Status ReleaseHandle();

  // An operation by number with no arguments of its own: the ones above
  // that take none, 56 and 108 (accepted, nothing done), 74 (nothing, no
  // locks), 91 (0), and 80 for any other number; 107 also frees the handle.
  Result<int64_t> Call(int number);

 private:
  TableDeclaration* declaration_;
};

}  // namespace tessera
