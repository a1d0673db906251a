// TableKeyMaintainer: the table layer's KeyMaintainer (table/table.h)
// carried out by the key layer (keys.h).
//
// One maintainer serves one table: attached when the table is opened or
// created, it keeps the table's TableKeys -- made once from the definition
// and the collation tables -- until the table is emptied, gets new
// collation tables (attached anew) or closes (detached). Dynamic indexes
// live only there, in memory, and go with it. A call that comes while
// nothing is attached runs on a TableKeys made for that call alone.
//
//   AddEntries(maintain)    -> Update(buffer, none, N, defer all = !maintain)
//   UpdateEntries(old, new) -> Update(new, old, N, false)
//   DeleteEntries(buffer)   -> RemoveEntries(buffer, N)
//   CountHeld(k)            -> the count of dynamic index k, in memory
//
// Invariant: an add or change that returns 40 (or 5 for a key counter that
// is gone) has left every key as it was.
#pragma once

#include <memory>
#include <span>
#include <vector>

#include "storage/keys/keys.h"
#include "storage/table/definition.h"
#include "storage/table/table.h"

namespace tessera {

// The key layer's description of a definition's keys: each component's
// field type, offset and size, and the stored attribute byte.
std::vector<KeyLayout> KeyLayoutsOf(const TableDefinition& definition);

// The key layer's view of an open table (valid while the view's file is).
std::unique_ptr<TableKeys> KeysOf(const KeyTable& table);

class TableKeyMaintainer final : public KeyMaintainer {
 public:
  Status AddEntries(const KeyTable& table, uint32_t record, std::span<const uint8_t> buffer,
                    bool maintain) override;
  Status UpdateEntries(const KeyTable& table, uint32_t record,
                       std::span<const uint8_t> old_buffer,
                       std::span<const uint8_t> new_buffer) override;
  // A key whose counter is gone is passed by; the others lose the entry.
  void DeleteEntries(const KeyTable& table, uint32_t record,
                     std::span<const uint8_t> buffer) override;
  // Nothing to do: the table attaches the maintainer anew afterwards.
  void DropTable(const KeyTable&) override {}
  void Attach(const KeyTable& table) override;
  void Detach() override;
  bool CountHeld(int k, int32_t* count, Status* status) override;

  // The attached table's keys (null when detached).
  TableKeys* keys() const { return keys_.get(); }

 private:
  // The attached keys, or a view made for one call.
  class KeysFor;

  std::unique_ptr<TableKeys> keys_;
};

}  // namespace tessera
