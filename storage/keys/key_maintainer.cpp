// The table layer's key maintenance over the key layer; see key_maintainer.h.
#include "storage/keys/key_maintainer.h"

namespace tessera {

std::vector<KeyLayout> KeyLayoutsOf(const TableDefinition& definition) {
  std::vector<KeyLayout> layouts;
  layouts.reserve(definition.keys.size());
  // There is one layout per key in definition order, so layout k describes key k.
  for (const KeyDefinition& key : definition.keys) {
    KeyLayout layout;
    layout.attributes = key.attributes;
    for (const KeyPart& part : key.parts) {
      const FieldDefinition& field = definition.fields[part.field];
      // Each part takes its field's type, offset and size, together with the part's own direction.
      layout.columns.push_back(KeyColumn{field.type, field.offset, field.size, part.descending});
    }
    layouts.push_back(std::move(layout));
  }
  return layouts;
}

std::unique_ptr<TableKeys> KeysOf(const KeyTable& table) {
  // A new TableKeys is built on every call, from the table's file, number, record length, key
  // layouts and collation settings.
  return std::make_unique<TableKeys>(table.file, NumberValue(table.number),
                                     table.definition->record_length,
                                     KeyLayoutsOf(*table.definition),
                                     KeyStrings{table.tables, table.oem});
}

class TableKeyMaintainer::KeysFor {
 public:
  // made_ is declared before keys_, so it is built first. keys_ then points either to the attached
  // keys or to the view made just for this call.
  KeysFor(const TableKeyMaintainer& m, const KeyTable& table)
      : made_(m.keys_ != nullptr ? nullptr : KeysOf(table)),
        keys_(m.keys_ != nullptr ? m.keys_.get() : made_.get()) {}
  TableKeys* operator->() const { return keys_; }

 private:
  std::unique_ptr<TableKeys> made_;
  TableKeys* keys_;
};

void TableKeyMaintainer::Attach(const KeyTable& table) {
  keys_.reset();  // its cursors leave the pages before the new ones come
  keys_ = KeysOf(table);
}

void TableKeyMaintainer::Detach() { keys_.reset(); }

bool TableKeyMaintainer::CountHeld(int k, int32_t* count, Status* status) {
  // A false return tells the caller that no held count exists: nothing is attached, k is past the
  // last key, or key k is not dynamic.
  if (keys_ == nullptr || k >= keys_->key_count() || !keys_->layout(k).dynamic()) return false;
  *status = keys_->Count(k, count);
  return true;
}

Status TableKeyMaintainer::AddEntries(const KeyTable& table, uint32_t record,
                                      std::span<const uint8_t> buffer, bool maintain) {
  // There is no old buffer, so this is a pure insert. All keys are deferred when maintain is
  // false.
  return KeysFor(*this, table)->Update(buffer, {}, record, !maintain);
}

Status TableKeyMaintainer::UpdateEntries(const KeyTable& table, uint32_t record,
                                         std::span<const uint8_t> old_buffer,
                                         std::span<const uint8_t> new_buffer) {
  // Nothing is deferred here. The old buffer lets Update remove the entries under the old key
  // values.
  return KeysFor(*this, table)->Update(new_buffer, old_buffer, record, false);
}

void TableKeyMaintainer::DeleteEntries(const KeyTable& table, uint32_t record,
                                       std::span<const uint8_t> buffer) {
  // The data record is already gone, so the entries go with it even where
  // another key cannot be updated (a table removed by another process).
  (void)KeysFor(*this, table)->RemoveEntries(buffer, record);
}

}  // namespace tessera
