// KeyedTable: a Table (table/table.h) that keeps its keys -- the table as
// the layers above the keys use it.
//
// It carries its own TableKeyMaintainer, attached from open or create to
// close, so every add, append, change and delete keeps the key entries, and
// dynamic indexes live in it. On top of the table's record operations it
// finds records by key, counts and builds keys, and walks a key's order
// (KeyWalk).
//
// Builds: BuildKey builds one key of any kind, BuildAllKeys every key that
// is neither an index nor a dynamic index, BuildDynamicIndex defines and
// builds a dynamic index; the steps are key_build.h's. Each takes the
// table's progress hook and FULLBUILD setting; every build turns FULLBUILD
// off afterwards, whatever its result, and commits what it did. With
// FULLBUILD on, BuildAllKeys first renews the collation record
// (Table::RenewCollation), which may attach the maintainer anew.
//
// Key numbers k count from 0; 76 ("Invalid Index String") for a key the
// table does not have, 37 when the table is not open.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "storage/keys/key_build.h"
#include "storage/keys/key_maintainer.h"
#include "storage/keys/keys.h"
#include "storage/table/table.h"

namespace tessera {

class KeyedTable : public Table {
 public:
  // `services.keys` is ignored: the table carries its own maintainer.
  explicit KeyedTable(TableServices services = {});
  ~KeyedTable();  // closes the table first: the maintainer goes with this object

  // The table's keys, null when the table is not open.
  TableKeys* keys() const { return maintainer_.keys(); }

  // Reads into `buffer` the first record, in key k's order, whose key
  // components equal the buffer's, and makes it current; 35 when there is
  // none. `buffer` is untouched then.
  Status Find(int k, std::span<uint8_t> buffer, bool watch = false);
  // Key k's counter: its count and rebuild point (0: the key is complete).
  Status ReadKeyCounter(int k, KeyCounter* counter);
  // The first key in which `buffer` would duplicate another record's entry
  // (*key = -1: none).
  Status WouldDuplicate(std::span<const uint8_t> buffer, int* key);

  // Progress reports of builds: the hook and the setting (1..100), as
  // BuildOptions takes them.
  void set_build_progress(BuildProgress* progress, int setting) {
    progress_ = progress;
    progress_setting_ = setting;
  }
  // The FULLBUILD setting (see the header comment); builds turn it off.
  void set_full_build(bool on) { full_build_ = on; }
  bool full_build() const { return full_build_; }
  // Builds key k; 5 unless the table is open for reading and writing.
  Status BuildKey(int k);
  // Builds every key that is neither an index nor a dynamic index.
  Status BuildAllKeys();
  // Gives dynamic index k the columns of `components` (field names, see
  // ParseIndexComponents) and builds it from the records `filter` accepts.
  Status BuildDynamicIndex(int k, std::string_view components, const RecordFilter& filter = {});

 private:
  friend class KeyWalk;

  static TableServices WithKeys(TableServices services, KeyMaintainer* keys);
  Status CheckKey(int k) const;
  BuildOptions MakeBuildOptions() const;
  template <class F>
  Status Build(F&& body);

  TableKeyMaintainer maintainer_;
  bool full_build_ = false;
  BuildProgress* progress_ = nullptr;
  int progress_setting_ = 0;
};

// KeyWalk: the entries of key k in key order, one step at a time, each step
// an operation of its own. The walk stands on an entry through a tree
// cursor, which holds the entry's place (its key, copied once the cursor
// leaves the entry), or before a bound it keeps itself. The cursor lets a
// step go to the next entry of the same page without a descent; it leaves
// its page whenever the page splits, has a record deleted through the tree
// or leaves memory, and then finds its place again by the key. So adds, changes and deletes between steps -- through this
// table or any other -- cannot invalidate the walk: a step takes the entry
// after (or before) its place in the tree as it is then. An entry deleted
// under the walk is simply not met again; an entry added ahead of it is met.
class KeyWalk {
 public:
  // Stands before the first entry.
  KeyWalk(KeyedTable* table, int k);
  ~KeyWalk();
  KeyWalk(const KeyWalk&) = delete;
  KeyWalk& operator=(const KeyWalk&) = delete;

  void ToFirst();  // before the first entry
  void ToLast();   // after the last entry
  // Stands before the first entry whose components are not below the
  // buffer's (the place KeyedTable::Find starts from).
  Status Seek(std::span<const uint8_t> buffer);

  // Steps to the next (previous) entry; 33 ("Record Not Available") past
  // the last (first) one, where the walk then stands.
  Status Next() { return Step(true); }
  Status Previous() { return Step(false); }
  // The same step, then the record of the entry reached read into `buffer`
  // as Fetch reads it -- in the step's own operation, so one reader slot and
  // one header validation serve both. The walk has stepped also when the
  // read fails (35: the entry outlived its record); a buffer of the wrong
  // length is refused before the step.
  Status Next(std::span<uint8_t> buffer, bool watch = false) {
    return Step(true, &buffer, watch);
  }
  Status Previous(std::span<uint8_t> buffer, bool watch = false) {
    return Step(false, &buffer, watch);
  }
  // Up to `n` forward steps in one operation, as a query reads its rows:
  // one reader slot and one header validation serve them all, and what
  // they see is the table as it stood during that operation. Each entry
  // reached goes to `take` with its record number and, when `records` is
  // set, its record as stored in memory form (memos are not read and the
  // table's current record does not change; Fetch makes one current);
  // otherwise with an empty span. Stops when `take` returns false (the walk
  // stands on the entry it handed over), at the end (33, standing after the
  // last entry) or at an entry that outlived its record (35, standing on
  // it). A long run keeps writers of other processes waiting for its
  // reader slot: callers take a few hundred steps at a time.
  using Take = std::function<bool(uint32_t record, std::span<const uint8_t> bytes)>;
  Status NextMany(size_t n, bool records, const Take& take);

  // The record number of the entry stood on (0 when none).
  uint32_t record() const { return record_; }
  // Reads that record into `buffer` (Table::Fetch: it becomes current);
  // 35 when the entry outlived its record.
  Status Fetch(std::span<uint8_t> buffer, bool watch = false);

 private:
  Status Step(bool forward, std::span<uint8_t>* buffer = nullptr, bool watch = false);
  // One step inside the caller's operation: OK standing on the entry
  // reached, or 33 standing past the end.
  Status StepHere(bool forward);

  enum class Place { kStart, kEnd, kBefore, kOn };

  // The cursor on `tree` (made anew when the key's tree is another one).
  TsrCursor* CursorOn(TsrTree* tree);

  KeyedTable* table_;
  int k_;
  std::unique_ptr<TsrCursor> cursor_;
  Place place_ = Place::kStart;
  std::vector<uint8_t> key_;  // kBefore: the bound (kOn: the cursor holds the place)
  uint32_t record_ = 0;
};

}  // namespace tessera
