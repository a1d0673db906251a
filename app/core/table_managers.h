// The table managers: per window context, one FileManager and one
// RelationManager for each of the three tables. Every window reaches the
// tables through them; they call the engine's table operations
// (storage/ops/table_ops.h) on the context's own instances (record buffer,
// current record, position, open state: the DictionaryInstance's
// declarations, each of which the engine gives a handle of its own).
//
// FileManager: one table. Opens it with the open sequence below, counting
// opens (the table closes when the count returns to 0), sends driver
// commands, and names the table in messages ("CheckLists", "Categories",
// "items").
//
// Opening (OpenWithRecovery), at most two passes of:
//   1. open in the manager's mode (0x42: read and write, deny none);
//   2. "Access Denied" (5): send "Recover=10" and open once more;
//   3. "File Not Found" (2): create the file and start again; a failed
//      create shows message 12 (fatal);
//   4. still 5: with write access asked for, message 2, then start again
//      read-only (0x40, still deny none); already read-only: message 26;
//   5. "Key File Must Be Rebuilt" (46): message 30; with repair allowed the
//      keys are rebuilt and the open starts again (a failed rebuild: 29);
//   6. anything else: message 26 (fatal).
// %File is the message name, %ErrorText the engine's text of the step that
// failed. A start again beyond the second pass ends in 26.
//
// RelationManager: one table and the relations registered for it, in order
// (CheckLists: items, then Categories, as its children; Categories and items:
// CheckLists as their parent). Open() opens its table and, through the
// relations, every table related to it directly or through another, so
// opening any one opens all three; Close() is the matching close. Insert,
// change and delete work on the table's record buffer and current record and
// apply the relation rules:
//   Delete()  deletes the current record. Children whose delete rule is
//             cascade lose every record whose linking field equals the
//             parent's (all its bytes: "Home" never takes "Homework" or
//             "HOME"), found through the child key, items first, then
//             Categories; then the record itself.
//   Update()  writes the buffer over the current record (with the watch check
//             when the read watched). When a linking field changed, children
//             whose update rule is cascade take the new value (items;
//             Categories keeps the old name).
// A cascade runs in one multi-file transaction over its tables, taken in the
// fixed order items, Categories, CheckLists: each table's lock with a
// 2-second wait, then LOGOUT. When that fails nothing is tried (not_begun:
// the caller shows 24); when the engine cannot frame a table (80) framing is
// switched off for this manager and the work runs unframed. Any failing step
// rolls the whole transaction back.
//
// Nothing here shows a message except the open sequence: writes answer a
// WriteOutcome and the caller shows the numbered message (4, 7/8, 13 and 36,
// 24, 28).
#pragma once

#include <QString>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "app/core/data_dictionary.h"
#include "storage/ops/table_ops.h"

namespace platform {
class ErrorManager;
}

namespace ravelin {

// The engine codes the managers tell apart.
namespace code {
inline constexpr int kFileNotFound = 2;
inline constexpr int kAccessDenied = 5;
inline constexpr int kRecordNotAvailable = 33;
inline constexpr int kRecordNotFound = 35;
inline constexpr int kKeyFileMustBeRebuilt = 46;
inline constexpr int kUnsupportedFunction = 80;
inline constexpr int kRecordChanged = 89;
}  // namespace code

// The steps the open sequence asks of a table, so that it can be run on the
// engine (FileManager) or on a script (tests).
class TableOpener {
 public:
  virtual ~TableOpener() = default;
  // Each answers the engine code (0 = success).
  virtual int OpenTable(uint32_t mode) = 0;
  virtual int CreateTable() = 0;
  virtual void SendCommand(const std::string& command) = 0;
  virtual int RebuildKeys() = 0;
  // %ErrorText of the step that failed last.
  virtual QString LastErrorText() const = 0;
};

struct OpenOutcome {
  bool open = false;
  uint32_t mode = 0;  // the mode the table opened in
};

OpenOutcome OpenWithRecovery(TableOpener& table, const ManagerSettings& settings,
                             const QString& message_name, platform::ErrorManager* errors,
                             bool allow_repair = true);

// The engine's last failure on this thread as %ErrorText shows it:
// "File System Error (Possible data corruption in file 2172)".
QString EngineErrorText();

class FileManager : public TableOpener {
 public:
  FileManager(TableInstance& table, platform::ErrorManager* errors);
  ~FileManager() override;
  FileManager(const FileManager&) = delete;
  FileManager& operator=(const FileManager&) = delete;

  TableInstance& table() { return table_; }
  TableId id() const { return table_.id(); }
  tessera::TableOps& ops() { return ops_; }
  QString message_name() const;

  // Counted open: the first runs the open sequence (messages included).
  bool Open();
  // The matching close; the table closes when the count returns to 0.
  void Close();
  int use_count() const { return uses_; }
  bool is_open() const { return uses_ > 0; }
  // Opened without write access (after message 2).
  bool read_only() const { return is_open() && (mode_ & 0x3) == 0; }

  // A driver command; its answer.
  std::string Send(const std::string& command);
  // Closes the table whatever the count and frees the engine's handle (the
  // context ends).
  void Release();

  // TableOpener
  int OpenTable(uint32_t mode) override;
  int CreateTable() override;
  void SendCommand(const std::string& command) override;
  int RebuildKeys() override;
  QString LastErrorText() const override { return last_error_; }

 private:
  int Note(const tessera::Status& status);

  TableInstance& table_;
  tessera::TableOps ops_;
  platform::ErrorManager* errors_;
  int uses_ = 0;
  uint32_t mode_ = 0;
  QString last_error_;
};

// What a write through a relation manager came to.
struct WriteOutcome {
  int code = 0;               // the engine code; 0: done
  QString error_text;         // %ErrorText
  TableId table = TableId::kCheckLists;  // where it failed
  bool related = false;       // in a related record of a cascade
  bool not_begun = false;     // the cascade's transaction could not begin
  bool ok() const { return code == 0 && !not_begun; }
};

class CascadeTransaction;

class RelationManager {
 public:
  RelationManager(FileManager& file, std::vector<FileManager*> all_files);
  RelationManager(const RelationManager&) = delete;
  RelationManager& operator=(const RelationManager&) = delete;

  FileManager& file() { return file_; }
  // Registers a relation of this table (in order).
  void AddRelation(const RelationLink& link, RelationManager* related);

  // Opens this table and every related table; false (and nothing left open
  // by this call) when one cannot be opened.
  bool Open();
  void Close();

  // Adds the record buffer as a new record (it becomes current).
  WriteOutcome Insert();
  // Writes the buffer over the current record. `as_read` is the record as it
  // was read (the linking fields' old values come from it). When the read
  // was watched (WATCH before it) the engine checks that no other station
  // changed the record meanwhile (89, nothing written).
  WriteOutcome Update(std::span<const uint8_t> as_read);
  // Deletes the current record with its cascades.
  WriteOutcome Delete();

  bool framing() const { return framing_; }

 private:
  struct Relation {
    RelationLink link;
    RelationManager* related;
  };
  enum class Rule { kUpdate, kDelete };

  void CollectOpen(std::vector<RelationManager*>* seen);
  // This table and, recursively, every child whose rule cascades.
  void Participants(Rule rule, std::vector<FileManager*>* out);
  bool Cascades(Rule rule) const;
  // Begins the cascade's transaction while framing is on. False (with the
  // failure to report) when it cannot begin; an engine that cannot frame
  // switches framing off for good.
  bool Frame(CascadeTransaction& transaction, WriteOutcome* failure);
  // Record numbers of the records of this table whose field `field` holds
  // exactly `value`, visited through `key` (whose first component it is).
  WriteOutcome Linked(int field, int key, std::span<const uint8_t> value,
                      std::vector<uint32_t>* numbers);
  // Deletes the current record of this table and its children's linked
  // records, inside the caller's transaction.
  WriteOutcome DeleteWithChildren();
  WriteOutcome UpdateChildren(std::span<const uint8_t> old_record,
                              std::span<const uint8_t> new_record);
  WriteOutcome Failure(const tessera::Status& status, bool related) const;
  WriteOutcome Committed(CascadeTransaction& transaction) const;

  FileManager& file_;
  std::vector<FileManager*> all_files_;  // the context's three, by TableId
  std::vector<Relation> relations_;
  bool framing_ = true;
};

// A multi-file transaction over tables in the fixed order items, Categories,
// CheckLists.
class CascadeTransaction {
 public:
  explicit CascadeTransaction(std::vector<FileManager*> tables);
  ~CascadeTransaction();  // rolls back what is not committed

  enum class Begun { kFramed, kUnsupported, kFailed };
  // Locks (2-second wait) and logs out every table. kUnsupported: a table
  // cannot take part (80); nothing is framed. kFailed: `failure` says where.
  Begun Begin(WriteOutcome* failure);
  // Commits; a failure rolls everything back (`error_text`: %ErrorText).
  tessera::Status Commit(QString* error_text);
  void Rollback();

 private:
  void Unlock();

  std::vector<FileManager*> tables_;
  std::vector<FileManager*> locked_;
  bool active_ = false;
};

inline constexpr int kTransactionLockSeconds = 2;

// True when two STRING field images are equal as a case-insensitive key
// compares them (the platform's collation: case folded, expansions applied).
bool KeyEqualText(std::span<const uint8_t> a, std::span<const uint8_t> b);

}  // namespace ravelin
