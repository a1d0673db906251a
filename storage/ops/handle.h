// TableHandle: what the engine keeps for one declaration (or one
// declaration and thread) between table operations.
//
//   name, owner, driver   copies of the declaration's, each with a mark
//                         telling whether a property set replaced it (then
//                         the declaration is no longer read for it)
//   definition            the declaration described (Describe), or empty for
//                         a declaration without fields and memos, whose
//                         table is opened as stored
//   table                 the engine table (a KeyedTable) while open
//   mode flags            the access mode of the last open, write access
//                         asked for, restrictive sharing
//   cursor                current record, saved copy, position mode and
//                         cursor image, one-shot requests, held and
//                         watching marks (cursor.h)
//   memo marks            a touched mark per memo
//   failure               pending internal failure number (0 = none)
//   rebuild               free the handle and build it afresh before the
//                         next operation
//   busy                  a deferred build waits for its window's answer
//   deferred build        progress switch and step, the stored build
//   settings              DecimalCheck, FULLBUILD, stream mark, trace log
//
// Invariants:
//  1. `table` is non-null exactly while the table is open.
//  2. cursor.current != 0 only while the table is open; then it is also the
//     engine table's current record.
//  3. `held` is set exactly while the handle holds the record lock of
//     cursor.current on the table's file; `table_locked` exactly while it
//     holds the table lock.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "storage/keys/keyed_table.h"
#include "storage/ops/table_ops.h"

namespace tessera::ops {

// The engine table as the operations layer uses it: a KeyedTable with its
// one-operation helpers opened up.
class HandleTable final : public KeyedTable {
 public:
  using KeyedTable::KeyedTable;
  Status RunRead(const std::function<Status()>& body) { return ReadOperation(body); }
  Status RunWrite(const std::function<Status()>& body) { return WriteOperation(body); }
  Status FetchHere(uint32_t record, std::span<uint8_t> buffer, bool watch) {
    return FetchInOperation(record, buffer, watch);
  }
  Status StoredHere(uint32_t record, std::vector<uint8_t>* buffer, bool* found) {
    return FetchStored(record, buffer, found);
  }
};

// Position modes of the cursor.
enum class Mode : int {
  kRecordOn = 0,        // record order, on the cursor's record number
  kKeyOn = 1,           // key order, on the cursor image
  kRecordEnds = 2,      // record order, before the first / after the last
  kRecordAt = 3,        // record order, at record n
  kValueThenRecord = 4, // the key value in the buffer, then record order
  kKeyEnds = 5,         // key order, before the first / after the last entry
  kKeyAt = 6,           // key order, at the image's value and number
  kKeyFromValue = 7,    // key order, from the key value in the buffer
  kKeyAtRecord = 8,     // key order, at the entry of record n
};

struct CursorState {
  bool made = false;  // a positioning operation came after the open
  Mode mode = Mode::kRecordOn;
  int key = -1;        // key of the current sequence (-1: record order)
  int image_key = -1;  // the key the image is made for
  std::vector<uint8_t> image;  // the encoded components
  uint32_t record = 0;  // the image's record number, or the cursor's record
};

struct DeferredBuild {
  Op op = Op::kBuild;
  int key = -1;
  std::string components;
  std::optional<std::string> filter_text;
  RecordPredicate filter;
};

// What SaveState keeps (TableState::Data).
struct SavedState;

class TableHandle {
 public:
  explicit TableHandle(TableDeclaration* declaration) : declaration(declaration) {}
  ~TableHandle();

  bool open() const { return table != nullptr; }
  // The record buffer: the declaration's, or the handle's own for a table
  // opened as stored.
  std::span<uint8_t> buffer();
  bool declared() const { return declared_layout; }
  const TableDefinition& layout() const { return table ? table->definition() : definition; }

  TableDeclaration* declaration;
  uint64_t serial = 0;  // tells a handle from a later one at the same place
  // The declaration's handle tag when the handle was built: a declaration
  // with another tag is another declaration at the same address.
  uint64_t tag = 0;
  // The declaration's record buffer when the handle was built: a declaration
  // whose buffer moved is another declaration at the same address.
  uint8_t* built_record = nullptr;
  size_t built_record_size = 0;

  std::string name, owner, driver;
  bool name_set = false, owner_set = false, driver_set = false;
  uint8_t attributes = 0;  // the declaration's byte, bits 1 and 5 settable
  bool declared_layout = false;
  TableDefinition definition;
  std::vector<std::string> memo_labels;  // settable labels

  std::unique_ptr<HandleTable> table;
  std::vector<uint8_t> own_buffer;  // a table opened as stored
  uint32_t access_mode = 0;
  bool write_access = false;
  bool restrictive = false;

  CursorState cursor;
  uint32_t current = 0;          // N, 0 = none
  std::vector<uint8_t> saved;    // the record as last read
  bool want_hold = false;
  int hold_seconds = -1;         // -1: no timeout
  bool want_watch = false;
  bool want_nomemo = false;
  bool held = false;
  bool watching = false;
  bool memos_not_loaded = false;
  uint32_t wait_began = 0;       // hundredths
  bool table_locked = false;

  std::vector<bool> touched;  // per memo

  int failure = 0;
  bool rebuild = false;
  bool busy = false;
  bool close_after_build = false;
  bool release_after_build = false;

  bool progress_events = false;
  int progress_step = 1;
  std::optional<DeferredBuild> deferred;
  bool building = false;  // a deferred build runs: the commit waits
  int percent = 0;

  bool stream = false;
  bool decimal_check = true;
  bool full_build = false;

  std::string trace_file;
  bool trace_operations = false;
  bool trace_locks = false;

  Op last_op = Op::kNothing;
  int last_result = 0;
  // Left by RestoreState: the position the next sequential read must find
  // the handle on.
  std::optional<std::string> resync;
  // The last positioning and the last sequential operation, for SaveState.
  struct Positioning {
    Op op = Op::kNothing;
    int key = -1;
    int64_t number = 0;
    std::string position;
    std::vector<uint8_t> buffer;  // the record buffer it was given
  } last_positioning;
  Op last_sequential = Op::kNothing;
};

// The name text a declaration gives (its name variable or its name).
std::string DeclaredName(const TableDeclaration& declaration);

}  // namespace tessera::ops
