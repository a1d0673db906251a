/*
 * Lists, removes, copies and renames tables by name, working on the shared file registry and the
 * record tree. List and Remove walk the name records that follow the one-byte name-kind key.
 * Remove deletes either the whole OS file or only the table's records. Copy and Rename both run
 * Transfer, which opens the destination in write intent, clears any table already under the
 * destination name, renumbers each source record into it through Renumber, then inserts the
 * destination name record and commits. Each path ends the intent and releases or closes what it
 * opened, and returns the earliest error.
 */
#include "storage/table/table_catalogue.h"

#include <cstring>

#include "storage/base/coding.h"
#include "storage/file/file_registry.h"
#include "storage/tree/record.h"
#include "storage/tree/tree.h"
#include "storage/file/tsr_file.h"

namespace tessera {
namespace {

using Bytes = std::span<const uint8_t>;

// A key of the kind byte alone, which sorts below every longer name key, so Next from it reaches
// the first name record.
constexpr uint8_t kNamesStart[] = {kNameKind};
constexpr uint32_t kHighestNumber = 0xFDFFFFFFu;

// Renumbers one record of a copied table: table number `a`, record numbers
// moved up by `offset`. False when a record number would pass the highest
// number a file can hand out. `*highest` keeps the largest record number.
// The record is rewritten through the codec of its kind, so a key of a
// kind this does not know keeps its bytes after T.
bool Renumber(std::vector<uint8_t>* key, std::vector<uint8_t>* data, uint32_t a,
              uint32_t offset, uint32_t* highest) {
  auto shift = [&](uint32_t n, uint32_t* out) {
    // Compared as n > highest - offset so the test cannot overflow; e.g. offset 100 refuses any n
    // above 0xFDFFFF9B.
    if (n > kHighestNumber - offset) return false;
    *out = n + offset;
    *highest = std::max(*highest, *out);
    return true;
  };
  uint32_t table = 0, n = 0;
  MemoPiece piece;
  uint8_t index = 0, k = 0;
  Counter counter;
  if (DecodeDataRecordKey(*key, &table, &n)) {
    if (!shift(n, &n)) return false;
    const auto renumbered = EncodeDataRecordKey(a, n);
    key->assign(renumbered.begin(), renumbered.end());
  } else if (DecodeMemoPieceKey(*key, &piece)) {
    if (!shift(piece.record, &piece.record)) return false;
    piece.table = a;
    const auto renumbered = EncodeMemoPieceKey(piece);
    key->assign(renumbered.begin(), renumbered.end());
  } else if (DecodeCounterKey(*key, &table, &index) && DecodeCounter(*data, &counter)) {
    // A zero rebuild point stays zero and is not shifted or counted in highest.
    if (counter.rebuild_point != 0 && !shift(counter.rebuild_point, &counter.rebuild_point)) {
      return false;
    }
    const auto renumbered = EncodeCounter(counter);
    data->assign(renumbered.begin(), renumbered.end());
  } else if (DecodeKeyEntry(*key, *data, &table, &k, &n)) {
    // N is the record's last four bytes: in the data for keys without
    // duplicates, at the end of the key for the others.
    if (!shift(n, &n)) return false;
    std::vector<uint8_t>* holder = data->empty() ? key : data;
    EncodeBigEndian32(holder->data() + holder->size() - 4, n);
  }
  // Every branch, including a key of unknown kind, ends with the first four key bytes set to table
  // a; Transfer passes only keys of at least four bytes.
  const TableNumber t = NumberBytes(a);
  std::copy(t.begin(), t.end(), key->begin());
  return true;
}

}  // namespace

// Name collection stops at the first record whose key does not decode as a name. A walk error wins
// over an EndOperation error, which wins over a Release error.
Status TableCatalogue::List(const TableServices& services, const std::string& file_name,
                            std::vector<std::string>* names, const std::string& password) {
  names->clear();
  const TableName name = SplitTableName(file_name, services.env);
  TsrFileRegistry& registry = services.Registry(false);
  TsrFile* file = nullptr;
  Status s = registry.OpenShared(name.file, kListMode, password, &file);
  if (!s.ok()) return s;
  s = file->Guard([&] {
    TsrTree tree(file);
    std::string name;
    for (TsrRecord* r = tree.Next(Bytes(kNamesStart));
         r != nullptr && DecodeNameRecordKey(r->key(), &name); r = tree.Next(*r)) {
      names->push_back(name);
    }
    return Status::OK();
  });
  Status end = file->EndOperation();
  Status released = registry.Release(file);
  if (!s.ok()) return s;
  return end.ok() ? released : end;
}

Status TableCatalogue::Remove(const TableServices& services, const std::string& name,
                              const OpenOptions& options) {
  Table table(services);
  Status s = table.OpenAs(name, nullptr, options, nullptr, Table::Purpose::kRemove);
  if (!s.ok()) return s;
  TsrFile* file = table.file_;
  bool last = false;
  s = file->Guard([&] {
    TsrRecord* other = table.tree_->Next(Bytes(kNamesStart));
    std::string other_name;
    // last holds when no name record is found from the name prefix on.
    last = other == nullptr || !DecodeNameRecordKey(other->key(), &other_name);
    if (services.keys != nullptr) services.keys->DropTable(table.KeyView());
    // The OS file can only go when no other table of this process holds
    // it; otherwise the records go and the (empty) file stays.
    if (!last || table.registry_->UseCount(table.name_.file) > 1) {
      table.tree_->DeleteTableRecords(table.number_);
      last = false;
    }
    return Status::OK();
  });
  if (s.ok() && last) {
    // Delete takes the whole file, so no EndWriteIntent follows; the Close status is ignored.
    s = file->Delete();
    (void)table.Close();
    return s;
  }
  // A failed guard rolls back the record deletions before the intent ends.
  if (!s.ok()) file->Rollback();
  Status end = file->EndWriteIntent();
  Status closed = table.Close();
  if (!s.ok()) return s;
  return end.ok() ? closed : end;
}

Status TableCatalogue::Copy(const TableServices& services, const std::string& source,
                            const std::string& destination, const OpenOptions& options) {
  return Transfer(services, source, destination, options, false);
}

Status TableCatalogue::Rename(const TableServices& services, const std::string& source,
                              const std::string& destination, const OpenOptions& options) {
  return Transfer(services, source, destination, options, true);
}

Status TableCatalogue::Transfer(const TableServices& services, const std::string& source,
                                const std::string& destination, const OpenOptions& options,
                                bool rename) {
  Env* env = services.env;
  const TableName from = SplitTableName(source, env);
  const TableName to = SplitTableName(destination, env);
  // The whole-file copy or rename runs only when neither name has a table part; if it fails, its
  // error is dropped and the table-level path below runs.
  if (!from.has_table_part && !to.has_table_part) {
    Status s = rename ? env->Rename(from.file, to.file) : env->Copy(from.file, to.file);
    if (s.ok()) return s;
  }

  TsrFileRegistry& registry = services.Registry(options.per_thread);
  TsrFile* dest = nullptr;
  Status s = registry.OpenShared(to.file, kCreateMode, options.password, &dest);
  if (!s.ok()) return s;
  // Undoes everything written to dest, ends its intent and releases it, then returns the error
  // unchanged.
  auto give_up = [&](Status error) {
    dest->Rollback();
    (void)dest->EndWriteIntent();
    (void)registry.Release(dest);
    return error;
  };
  s = dest->BeginWriteIntent();
  if (!s.ok()) return give_up(s);
  TsrTree dest_tree(dest);
  const std::vector<uint8_t> dest_name = EncodeNameRecordKey(to.table);
  s = dest->Guard([&] {
    // If a table already has the destination name, rename stops with access denied. Copy requires
    // four bytes of table number, then deletes the name record, the table's key tables and every
    // record under that number.
    TsrRecord* r = dest_tree.Find(dest_name);
    if (r == nullptr) return Status::OK();
    if (rename) return Status::Of(err::kAccessDenied);
    if (r->data().size() != 4) return Status::Of(err::kInvalidDataFile);
    TableNumber old;
    std::copy_n(r->data().begin(), 4, old.begin());
    dest_tree.Delete(r);
    KeyTable gone;
    gone.file = dest;
    gone.tree = &dest_tree;
    gone.number = old;
    if (services.keys != nullptr) services.keys->DropTable(gone);
    dest_tree.DeleteTableRecords(old);
    return Status::OK();
  });
  if (!s.ok()) return give_up(s);

  Table table(services);
  OpenOptions source_options = options;
  s = table.OpenAs(source, nullptr, source_options, nullptr,
                   rename ? Table::Purpose::kRenameSource : Table::Purpose::kCopySource);
  if (!s.ok()) return give_up(s);
  TsrFile* src = table.file_;
  // Equal pointers mean source and destination are one open file, which decides the rename
  // shortcut and which rollbacks run.
  const bool same_file = src == dest;
  TableNumber number = table.number_;
  // A rename drops the source's key tables before moving; a copy leaves them in place.
  if (rename && services.keys != nullptr) services.keys->DropTable(table.KeyView());

  // A rename inside one file keeps every record and number; only the name record below changes.
  if (!(rename && same_file)) {
    s = dest->Guard([&] {
      // Two sequence numbers of dest are taken: the first becomes the new table number, the second
      // the base added to every record number.
      Status t = dest->TakeSequenceNumber(&number);
      TableNumber offset_bytes{};
      if (t.ok()) t = dest->TakeSequenceNumber(&offset_bytes);
      if (!t.ok()) return t;
      const uint32_t offset = NumberValue(offset_bytes);
      // highest starts at the offset, so the raise below covers the second taken number even for
      // an empty table.
      uint32_t highest = offset;
      TsrTree& src_tree = *table.tree_;
      const Bytes prefix(table.number_.data(), 4);
      std::vector<uint8_t> key, data;
      for (TsrRecord* r = src_tree.Next(prefix);
           r != nullptr && r->key_size() >= 4 && std::memcmp(r->key().data(), prefix.data(), 4) == 0;) {
        key.assign(r->key().begin(), r->key().end());
        data.assign(r->data().begin(), r->data().end());
        // The unmodified key is kept because Renumber rewrites key in place.
        const std::vector<uint8_t> source_key = key;
        if (!Renumber(&key, &data, NumberValue(number), offset, &highest)) {
          return Status::Error(err::kFileSystemError, "record numbers of " + to.file +
                                                          " are exhausted");
        }
        t = dest_tree.Insert(TsrRecord::Make(key, data));
        if (!t.ok()) return t;
        // The insert may have moved the source record (same file): find it
        // again by its key.
        if (rename) {
          if (TsrRecord* gone = src_tree.Find(source_key)) src_tree.Delete(gone);
        }
        // Stepping from the saved key, not from r, finds the next source record even after r was
        // moved or deleted.
        r = src_tree.Next(source_key);
      }
      // Raising the sequence to the largest renumbered record keeps numbers dest hands out later
      // above every copied one.
      return dest->RaiseSequenceNumber(highest);
    });
  }
  if (s.ok()) {
    // The name record goes in last and maps the destination name to the new table number, or to
    // the unchanged number for a rename inside one file.
    s = dest->Guard(
        [&] {
          return dest_tree.Insert(
              TsrRecord::Make(dest_name, EncodeNameRecordData(NumberValue(number))));
        });
  }
  if (!s.ok()) {
    // Roll back before the source is released: releasing ends its write
    // intent, which would commit half a copy when both are one file.
    dest->Rollback();
    // With one file, the dest rollback already undoes the source changes.
    if (!same_file) src->Rollback();
    (void)table.Close();
    return give_up(s);
  }
  s = dest->EndWriteIntent();
  // If the dest commit fails, the source's deletions are rolled back so the source table stays
  // whole.
  if (!s.ok() && !same_file) src->Rollback();
  Status closed = table.Close();
  Status released = registry.Release(dest);
  if (!s.ok()) return s;
  return closed.ok() ? released : closed;
}

}  // namespace tessera
