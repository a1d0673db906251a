// The integrity check; what it checks and in which order is in check.h.
#include "storage/check/check.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <span>

#include "storage/base/coding.h"
#include "storage/base/internal_failure.h"
#include "storage/file/tsr_file.h"
#include "storage/file/zones.h"
#include "storage/keys/key_maintainer.h"
#include "storage/keys/keys.h"
#include "storage/table/collation.h"
#include "storage/table/definition.h"
#include "storage/table/record_kinds.h"
#include "storage/table/table.h"
#include "storage/tree/page.h"
#include "storage/tree/record.h"

namespace tessera {

using Bytes = std::span<const uint8_t>;

namespace {

// This bounds the recursion of Visit. A page deeper than this is reported and not descended.
constexpr int kMaxTreeDepth = 64;
constexpr size_t kListLimit = 5;  // problems of one kind listed in full
constexpr int kBadRunLimit = 256;  // damaged blocks in a row before a zone is given up

bool Equal(Bytes a, Bytes b) { return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin()); }

// Collects problems; a kind of problem that repeats is listed kListLimit
// times and then counted.
class Problems {
 public:
  explicit Problems(CheckReport* report) : report_(report) {}
  // The summaries are written when the collector is destroyed, after all listed problems. With
  // kListLimit 5, a kind added 8 times lists 5 texts and then "<kind>: 3 more like the above".
  ~Problems() {
    for (const auto& [kind, n] : counts_) {
      if (n > kListLimit) {
        report_->problems.push_back(kind + ": " + std::to_string(n - kListLimit) +
                                    " more like the above");
      }
    }
  }
  // Counts per kind. Only the first kListLimit texts of a kind reach the report, and the rest are
  // summed by the destructor.
  void Add(const std::string& kind, const std::string& text) {
    if (++counts_[kind] <= kListLimit) report_->problems.push_back(text);
  }
  // This overload is uncounted, so each call lists its text.
  void Add(const std::string& text) { report_->problems.push_back(text); }
  // Notes go to the report's notes, not its problems: they describe a state, such as a pending
  // log, that is not damage.
  void Note(const std::string& text) { report_->notes.push_back(text); }

 private:
  CheckReport* report_;
  std::map<std::string, size_t> counts_;
};

// These are non-owning views of a record's key and data. RecordCheck reads them while the
// TreeCheck that collected them still exists.
struct Rec {
  Bytes key, data;
};

// Steps 1-3: header, zones, blocks, tree.
class TreeCheck {
 public:
  TreeCheck(TsrFile* file, Problems* p) : file_(file), p_(p) {}

  // The order is: the empty file, the header fault, a pending log, the zone table, truncation,
  // reading every block of each sound zone, the tree walk from the root, and finally blocks the
  // walk never reached.
  void Run() {
    const FileHeader& h = file_->header();
    const uint64_t size = file_->Size();
    if (size == 0) {
      // The engine takes an empty file for a new one, but a file the
      // program made always has its header: this one lost everything.
      p_->Add("the file is empty (0 bytes): it has no header and holds no tables");
      return;
    }
    // The engine refuses such a header; the check was let in to say why.
    if (!file_->header_fault().empty()) p_->Add(file_->header_fault());
    if (h.log_start != h.log_end) {
      p_->Note("a commit log is pending (offsets " + std::to_string(h.log_start) + " to " +
               std::to_string(h.log_end) + "); the next writer recovers it");
    }
    bool zones_sound = true;
    // Zone z holds blocks of z units each, so its span must be a multiple of z. For zone 3, units
    // 100 to 112 are four blocks, while 100 to 110 is reported. A zone with a negative or reversed
    // range is left out of ReadBlocks; the other faults still let it be read.
    for (int z = 1; z <= kMaxZone; ++z) {
      const int32_t s = h.zone_start[z], e = h.zone_end[z];
      if (s < 0 || e < s) {
        p_->Add("header: zone " + std::to_string(z) + " runs from unit " + std::to_string(s) +
                " to " + std::to_string(e));
        zones_sound = false;
        continue;
      }
      if ((e - s) % z != 0) {
        p_->Add("header: zone " + std::to_string(z) + " (" + std::to_string(e - s) +
                " units) is not a whole number of blocks");
        zones_sound = false;
      }
      // The overlap is tested only against the next zone, and only when that zone's start is not
      // negative.
      if (z < kMaxZone && e > h.zone_start[z + 1] && h.zone_start[z + 1] >= 0) {
        p_->Add("header: zone " + std::to_string(z) + " overlaps zone " + std::to_string(z + 1));
        zones_sound = false;
      }
      valid_zone_[z] = true;
    }
    // Truncation is reported only when no zone fault was found.
    const int64_t end = h.EndOfData();
    if (zones_sound && end > static_cast<int64_t>(size)) {
      p_->Add("the file is truncated: its data ends at byte " + std::to_string(end) +
              " but the file has " + std::to_string(size) + " bytes");
    }
    ReadBlocks(size);
    // A negative root unit means there is no tree. That is reported only when the file still holds
    // blocks.
    if (h.root_unit < 0) {
      if (!blocks_.empty()) p_->Add("header: the root unit is " + std::to_string(h.root_unit));
      return;
    }
    // A root that failed to read or lies in a skipped range has already been reported. Only a root
    // that names no block at all adds a problem.
    if (!pages_.count(h.root_unit)) {
      if (!bad_units_.count(h.root_unit) && !Skipped(h.root_unit)) {
        p_->Add("header: root unit " + std::to_string(h.root_unit) + " is not a block of the file");
      }
      return;
    }
    static const std::vector<uint8_t> empty;
    // The root has no expected level (-1), an empty expected first key, no upper bound and no
    // parent (-1).
    Visit(h.root_unit, -1, empty, nullptr, 0, -1);
    // A block that failed to decode is not in pages_ and was reported while reading. Only decoded
    // blocks the walk never reached count as orphans.
    for (int32_t unit : blocks_) {
      if (!visited_.count(unit) && pages_.count(unit)) {
        p_->Add("orphan block", "block at unit " + std::to_string(unit) + " is not part of the tree");
      }
    }
  }

  std::vector<Rec>& records() { return records_; }

 private:
  void ReadBlocks(uint64_t size) {
    const FileHeader& h = file_->header();
    for (int z = 1; z <= kMaxZone; ++z) {
      if (!valid_zone_[z]) continue;
      const size_t length = size_t{static_cast<size_t>(z)} * kUnitSize;
      int bad_run = 0;
      // u steps z units per block. The loop stops when a whole block no longer fits before
      // zone_end.
      for (int64_t u = h.zone_start[z]; u + z <= h.zone_end[z]; u += z) {
        if (bad_run == kBadRunLimit) {
          // Damaged figures can name millions of blocks in a file that is
          // mostly holes: the check's time follows what the file holds, not
          // what its header claims.
          p_->Add("zone " + std::to_string(z) + ": " + std::to_string((h.zone_end[z] - u) / z) +
                  " more block(s) from unit " + std::to_string(u) + " on not read after " +
                  std::to_string(kBadRunLimit) + " damaged blocks in a row");
          skipped_.push_back({u, h.zone_end[z]});
          break;
        }
        // bad_run rises on every block and returns to 0 only after a successful decode, so it
        // counts consecutive failures.
        ++bad_run;
        const int32_t unit = static_cast<int32_t>(u);
        const int64_t offset = UnitOffset(unit);
        // A pending commit log holds the current copy of some blocks: read
        // those where the log keeps them, as every reader of the file does.
        auto logged = file_->log_map().find(offset);
        // The block is read at its logged copy when there is one. Its own-offset check below still
        // compares against the home offset.
        const int64_t at = logged == file_->log_map().end() ? offset : logged->second;
        // The comparison uses the read position, so a logged copy beyond the file's end also
        // counts the rest of the zone as missing.
        if (at + static_cast<int64_t>(length) > static_cast<int64_t>(size)) {
          // Everything from here to the zone's end is missing: say so once
          // (a damaged zone table may claim billions of units).
          const int64_t missing = (h.zone_end[z] - u) / z;
          p_->Add("missing block", "zone " + std::to_string(z) + ": " + std::to_string(missing) +
                                       " block(s) from unit " + std::to_string(unit) +
                                       " on lie beyond the end of the file");
          // At most 4096 missing blocks are marked bad, so Visit does not also call them dangling
          // children. For z = 2 from unit 1000, the units marked are 1000, 1002 and so on up to
          // 9190.
          for (int64_t m = u; m + z <= h.zone_end[z] && m < u + 4096 * int64_t{z}; m += z) {
            bad_units_.insert(static_cast<int32_t>(m));
          }
          break;
        }
        blocks_.push_back(unit);
        std::vector<uint8_t> block(length);
        try {
          const size_t got = file_->ReadBlock(at, block.data(), length);
          if (got != length) {
            p_->Add("missing block", "block at unit " + std::to_string(unit) + " reads short");
            bad_units_.insert(unit);
            continue;
          }
          // The block's first four bytes hold the byte offset it was written for. Any other value
          // means it is reported and not decoded.
          const uint32_t own = DecodeFixed32(block.data());
          if (own != static_cast<uint64_t>(offset)) {
            p_->Add("bad block", "block at unit " + std::to_string(unit) + " says it belongs at byte " +
                                     std::to_string(own) + ", not " + std::to_string(offset));
            bad_units_.insert(unit);
            continue;
          }
          const uint16_t stored = BlockStoredLength(block);
          // The stored length must fall in the size class of the zone the block lies in.
          if (Zones::ClassOf(stored) != z) {
            p_->Add("bad block", "block at unit " + std::to_string(unit) + " has stored length " +
                                     std::to_string(stored) + ", which does not fit zone " +
                                     std::to_string(z));
            bad_units_.insert(unit);
            continue;
          }
          // Decode can raise InternalFailure. That is caught below and counts toward the run of
          // damaged blocks.
          pages_[unit] = TsrPage::Decode(unit, block, file_->Sentinel());
          bad_run = 0;
        } catch (const InternalFailure& f) {
          p_->Add("bad block", "block at unit " + std::to_string(unit) + " does not decode (failure " +
                                   std::to_string(f.number()) + ")");
          bad_units_.insert(unit);
        }
      }
    }
  }

  // level -1 means the level is not checked. first_key is the separator the parent holds for this
  // page. high is the next sibling's separator, or null when the page is unbounded above.
  void Visit(int32_t unit, int level, Bytes first_key, const Bytes* high, int depth,
             int32_t parent) {
    const std::string where = "page at unit " + std::to_string(unit);
    auto it = pages_.find(unit);
    if (it == pages_.end()) {
      if (!bad_units_.count(unit) && !Skipped(unit)) {
        p_->Add("dangling child", "page at unit " + std::to_string(parent) + " names child unit " +
                                      std::to_string(unit) + ", which is no block of the file");
      }
      return;
    }
    // Insertion comes before every other test, so a page reached twice is reported and not walked
    // again. That also ends any cycle of child links.
    if (!visited_.insert(unit).second) {
      p_->Add("shared page", where + " is reached twice in the tree");
      return;
    }
    TsrPage* page = it->second.get();
    if (depth > kMaxTreeDepth) {
      p_->Add(where + " lies deeper than " + std::to_string(kMaxTreeDepth) + " levels");
      return;
    }
    if (level >= 0 && page->level != level) {
      p_->Add("bad level", where + " is at level " + std::to_string(page->level) +
                               ", its parent expects " + std::to_string(level));
      return;
    }
    const std::vector<TsrRecord*> recs = page->Records();
    if (recs.empty()) {
      p_->Add("empty page", where + " holds no records");
      return;
    }
    // The parent's entry for a page must equal the page's first key, and the root's first key must
    // be empty.
    if (!Equal(recs.front()->key(), first_key)) {
      p_->Add("separator", "separator of " + where + " differs from the page's first key");
    }
    for (size_t i = 0; i < recs.size(); ++i) {
      const Bytes key = recs[i]->key();
      if (i > 0 && CompareKeys(recs[i - 1]->key(), key) >= 0) {
        p_->Add("order", "records out of order in " + where);
      }
      if (high != nullptr && CompareKeys(key, *high) >= 0) {
        p_->Add("order", where + " holds a key beyond its parent's next separator");
      }
    }
    // Leaves feed records_ in walk order. That order must ascend across leaves as well as within
    // one.
    if (page->level == 0) {
      for (TsrRecord* r : recs) {
        // The first leaf record of the walk may be the tree's empty smallest record. It is skipped
        // once and never collected.
        if (r->size() == 0 && records_.empty() && !seen_smallest_) {
          seen_smallest_ = true;  // the tree's empty smallest record
          continue;
        }
        if (!records_.empty() && CompareKeys(records_.back().key, r->key()) >= 0) {
          p_->Add("order", "records out of order across leaves at " + where);
        }
        records_.push_back({r->key(), r->data()});
      }
      return;
    }
    for (size_t i = 0; i < recs.size(); ++i) {
      // Each child is bounded by its own separator below and by the next separator above, and the
      // last child inherits the parent's bound. next lives in the loop body, so the pointer stays
      // valid through the recursive call.
      const Bytes next = i + 1 < recs.size() ? recs[i + 1]->key() : Bytes();
      Visit(recs[i]->child, page->level - 1, recs[i]->key(),
            i + 1 < recs.size() ? &next : high, depth + 1, unit);
    }
  }

  bool Skipped(int32_t unit) const {
    for (const auto& [from, to] : skipped_) {
      if (from <= unit && unit < to) return true;
    }
    return false;
  }

  TsrFile* file_;
  Problems* p_;
  // These are half-open ranges [from, to) of units that ReadBlocks gave up on. Skipped checks them
  // so those units are not reported again.
  std::vector<std::pair<int64_t, int64_t>> skipped_;  // units left unread
  bool valid_zone_[kZoneCount] = {};
  std::vector<int32_t> blocks_;
  std::set<int32_t> bad_units_, visited_;
  std::map<int32_t, std::unique_ptr<TsrPage>> pages_;
  std::vector<Rec> records_;
  bool seen_smallest_ = false;
};

struct TableRecords {
  std::map<uint32_t, Bytes> data;                  // N -> record
  std::map<uint8_t, Bytes> counters;               // index -> counter data
  std::map<uint16_t, Bytes> definition;            // block -> bytes
  std::optional<Bytes> collation;
  std::map<std::pair<uint32_t, uint8_t>, std::vector<std::pair<uint16_t, Bytes>>> memos;
  std::map<uint8_t, std::vector<Rec>> entries;     // key -> entries
  bool any = false;
};

// An entry that does not decode yields 0, so it is reported later as naming record 0.
uint32_t EntryRecord(const Rec& e) {
  uint32_t table = 0, record = 0;
  uint8_t k = 0;
  return DecodeKeyEntry(e.key, e.data, &table, &k, &record) ? record : 0;
}

// Step 4.
class RecordCheck {
 public:
  RecordCheck(TsrFile* file, Problems* p) : file_(file), p_(p) {}

  // Records are first sorted by their key's leading kind into table names, the transaction mark
  // and per-table groups. Each named table is then checked against its own group.
  void Run(const std::vector<Rec>& records) {
    const uint32_t sequence = file_->header().SequenceValue();
    std::map<uint32_t, std::string> names;
    std::map<uint32_t, TableRecords> tables;
    for (const Rec& r : records) {
      if (!r.key.empty() && r.key[0] == kNameKind) {
        std::string name;
        uint32_t t = 0;
        if (!DecodeNameRecordKey(r.key, &name)) {
          p_->Add("name", "a table name record holds no name");
          continue;
        }
        if (!DecodeNameRecordData(r.data, &t)) {
          p_->Add("name", "table name " + name + ": its record does not hold a table number");
          continue;
        }
        // A second name for the same number is reported, and the last one read is kept.
        if (names.count(t)) p_->Add("name", "table number " + std::to_string(t) + " has two names");
        names[t] = name;
        continue;
      }
      if (!r.key.empty() && r.key[0] == kTransactionMarkKind) {
        // The mark of the last multi-file transaction.
        uint32_t id = 0;
        std::string control_file;
        if (!DecodeTransactionMarkKey(r.key) ||
            !DecodeTransactionMarkData(r.data, &id, &control_file)) {
          p_->Add("the transaction mark is malformed");
        }
        continue;
      }
      uint32_t t = 0;
      uint8_t kind = 0;
      if (!DecodeTableRecordKey(r.key, &t, &kind)) {
        p_->Add("short key", "a record with a key of " + std::to_string(r.key.size()) +
                                 " bytes belongs to no table");
        continue;
      }
      TableRecords& tr = tables[t];
      tr.any = true;
      const std::string in = " of table number " + std::to_string(t);
      auto bad = [&](const char* what) { p_->Add("bad record", std::string(what) + in + " has a malformed key"); };
      uint32_t table = 0, n = 0;
      if (kind == kDataKind) {
        if (!DecodeDataRecordKey(r.key, &table, &n)) { bad("a data record"); continue; }
        tr.data[n] = r.data;
      } else if (kind == kCounterKind) {
        uint8_t index = 0;
        if (!DecodeCounterKey(r.key, &table, &index)) { bad("a counter"); continue; }
        tr.counters[index] = r.data;
      } else if (kind == kDefinitionKind) {
        uint16_t block = 0;
        if (!DecodeDefinitionBlockKey(r.key, &table, &block)) { bad("a definition block"); continue; }
        tr.definition[block] = r.data;
      } else if (kind == kCollationKind) {
        if (!DecodeCollationRecordKey(r.key, &table)) { bad("a collation record"); continue; }
        tr.collation = r.data;
      } else if (kind == kMemoKind) {
        MemoPiece piece;
        if (!DecodeMemoPieceKey(r.key, &piece)) { bad("a memo piece"); continue; }
        tr.memos[{piece.record, piece.memo}].push_back({piece.piece, r.data});
      } else if (kind < kKeyKinds) {
        tr.entries[kind].push_back(r);
      } else {
        p_->Add("bad record", "a record" + in + " has unknown kind " + std::to_string(kind));
      }
    }
    for (const auto& [t, name] : names) {
      // Table numbers are taken from the sequence counter, so none may exceed its current value.
      if (t > sequence) {
        p_->Add("sequence", "table " + name + " has number " + std::to_string(t) +
                                ", beyond the sequence counter " + std::to_string(sequence));
      }
      if (!tables.count(t)) p_->Add("table " + name + " (number " + std::to_string(t) + ") has no records at all");
    }
    for (auto& [t, tr] : tables) {
      auto it = names.find(t);
      if (it == names.end()) {
        p_->Add("orphan table", "records of table number " + std::to_string(t) + " belong to no table name");
        continue;
      }
      CheckTable(it->second, t, tr, sequence);
    }
  }

 private:
  void CheckTable(const std::string& name, uint32_t t, const TableRecords& tr, uint32_t sequence) {
    const std::string table = "table " + name;
    TableDefinition def;
    // Definition blocks are served from the collected records. A missing block comes back empty
    // with OK, and LoadDefinition decides whether that is a fault.
    DefinitionBlockReader read = [&](uint16_t block, std::vector<uint8_t>* data) {
      data->clear();
      auto it = tr.definition.find(block);
      if (it != tr.definition.end()) data->assign(it->second.begin(), it->second.end());
      return Status::OK();
    };
    if (tr.definition.empty()) {
      p_->Add(table + ": its definition is missing");
      return;
    }
    Status s = LoadDefinition(read, &def);
    if (!s.ok()) {
      p_->Add(table + ": its definition does not load (" + s.message() + ")");
      return;
    }
    CollationRecord collation;
    // Entries are rebuilt with the platform collation unless the table's own record decodes. A
    // damaged record falls back to the platform collation without OEM strings.
    collation.tables = PlatformCollation();
    if (tr.collation && !DecodeCollationRecord(*tr.collation, &collation).ok()) {
      p_->Add(table + ": its collation record is damaged");
      collation.tables = PlatformCollation();
      collation.oem = false;
    }
    // Data records and their counter.
    for (const auto& [n, data] : tr.data) {
      if (n > sequence) {
        p_->Add("sequence", table + ": record " + std::to_string(n) +
                                " lies beyond the sequence counter " + std::to_string(sequence));
      }
      if (data.size() != def.record_length) {
        p_->Add("record length", table + ": record " + std::to_string(n) + " has " +
                                     std::to_string(data.size()) + " bytes, not " +
                                     std::to_string(def.record_length));
      }
    }
    // The data counter sits at kDataCounterIndex and must equal the number of data records found.
    CheckCount(table + ": the data counter", tr, kDataCounterIndex, tr.data.size(), nullptr);
    // Keys.
    TableKeys keys(file_, t, def.record_length, KeyLayoutsOf(def),
                            KeyStrings{&collation.tables, collation.oem});
    for (const auto& [k, entries] : tr.entries) {
      if (k >= def.keys.size()) {
        p_->Add(table + ": " + std::to_string(entries.size()) + " entries of key " +
                std::to_string(k + 1) + ", which the definition does not have");
      }
    }
    for (size_t k = 0; k < def.keys.size(); ++k) {
      const auto& kd = def.keys[k];
      // Dynamic-index keys are not compared against stored entries.
      if (kd.attributes & key_attr::kDynamicIndex) continue;
      const std::string key = table + " key " + kd.label;
      static const std::vector<Rec> none;
      auto found = tr.entries.find(static_cast<uint8_t>(k));
      const std::vector<Rec>& entries = found == tr.entries.end() ? none : found->second;
      uint32_t point = 0;
      // A missing or damaged counter is reported and the key's entries are skipped, because its
      // rebuild point is unknown.
      if (!CheckCount(key + ": the counter", tr, static_cast<uint8_t>(k), entries.size(), &point)) {
        continue;
      }
      // A nonzero rebuild point means the entries are complete only below it. With a point of 500,
      // records 1 to 499 are compared, and 500 and above are ignored.
      const bool stale = point != 0;
      auto checked = [&](uint32_t n) { return !stale || n < point; };
      // This maps each key the records should produce to its entry data. Matched entries are
      // erased, so what is left lacks a stored entry.
      std::map<std::vector<uint8_t>, std::vector<uint8_t>> expected;
      for (const auto& [n, data] : tr.data) {
        if (!checked(n) || data.size() != def.record_length) continue;
        std::vector<uint8_t> buffer(data.begin(), data.end());
        // Records of an OEM table are converted first, so their keys match the entries the engine
        // wrote.
        if (collation.oem) StringsFromOem(def, buffer);
        TableKeys::Entry e;
        if (keys.MakeEntry(static_cast<int>(k), buffer, n, &e)) expected[e.key] = e.data;
      }
      for (const Rec& e : entries) {
        const uint32_t n = EntryRecord(e);
        if (n > sequence) {
          p_->Add("sequence", key + ": an entry names record " + std::to_string(n) +
                                  ", beyond the sequence counter");
        }
        if (!checked(n)) continue;
        if (!tr.data.count(n)) {
          p_->Add("entry without record", key + ": an entry names record " + std::to_string(n) +
                                              ", which does not exist");
          continue;
        }
        // After a match the expected entry is erased. A duplicate entry for the same key then
        // finds nothing and is reported as a mismatch.
        auto it = expected.find(std::vector<uint8_t>(e.key.begin(), e.key.end()));
        if (it == expected.end() || !Equal(it->second, e.data)) {
          p_->Add("entry mismatch", key + ": the entry for record " + std::to_string(n) +
                                        " does not match the record");
          continue;
        }
        expected.erase(it);
      }
      for (const auto& [k2, data] : expected) {
        std::vector<uint8_t> whole = k2;
        whole.insert(whole.end(), data.begin(), data.end());
        // The record number is taken as the last four big-endian bytes of the key and data
        // together. A tail of 00 00 01 F4 gives 500.
        const uint32_t n = DecodeBigEndian32(whole.data() + whole.size() - 4);
        p_->Add("missing entry", key + ": record " + std::to_string(n) + " has no entry");
      }
    }
    // Memo pieces.
    for (const auto& [at, pieces] : tr.memos) {
      const auto [n, m] = at;
      // m counts from 0 and is shown from 1.
      const std::string memo = table + ": memo " + std::to_string(m + 1) + " of record " + std::to_string(n);
      if (!tr.data.count(n)) {
        p_->Add("orphan memo", memo + " belongs to no record");
        continue;
      }
      if (m >= def.memos.size()) {
        p_->Add("orphan memo", memo + " is not in the definition");
        continue;
      }
      std::vector<std::vector<uint8_t>> bytes;
      bool holes = false;
      for (size_t i = 0; i < pieces.size(); ++i) {
        // Pieces arrive in key order, so piece i must be at position i. Pieces 0, 1 and 3 put 3 at
        // position 2, which is reported as missing pieces.
        if (pieces[i].first != i) holes = true;
        bytes.emplace_back(pieces[i].second.begin(), pieces[i].second.end());
      }
      std::vector<uint8_t> blob;
      if (holes) {
        p_->Add("memo", memo + " has missing pieces");
      } else if (def.memos[m].blob() && !ReadBlob(bytes, &blob)) {
        p_->Add("memo", memo + ": its pieces do not add up to its length");
      }
    }
  }

  // Compares a counter with the count of its records. False when the
  // counter is missing or damaged.
  bool CheckCount(const std::string& what, const TableRecords& tr, uint8_t index, size_t actual,
                  uint32_t* point) {
    auto it = tr.counters.find(index);
    if (it == tr.counters.end()) {
      p_->Add(what + " is missing");
      return false;
    }
    Counter c;
    if (!DecodeCounter(it->second, &c)) {
      p_->Add(what + " is damaged");
      return false;
    }
    // A negative count never matches, and it is reported with its value.
    if (c.count < 0 || static_cast<size_t>(c.count) != actual) {
      p_->Add(what + " says " + std::to_string(c.count) + ", there are " + std::to_string(actual));
    }
    // The rebuild point is handed back only when the counter decoded.
    if (point) *point = c.rebuild_point;
    return true;
  }

  TsrFile* file_;
  Problems* p_;
};

}  // namespace

Status CheckFile(const std::string& path, const std::string& password, CheckReport* report,
                 Env* env) {
  TsrFile file(env);
  // Inspecting lets Open accept a header that the engine would refuse, so TreeCheck can report the
  // fault.
  file.set_inspecting(true);
  Status s;
  try {
    s = file.Open(path, mode::kReadOnly | mode::kDenyNone, password);
  } catch (const std::exception& e) {
    s = Status::Error(err::kInvalidDataFile, e.what());
  }
  // Open reports 36 both for a foreign file and for a wrong password. An exception from Open is
  // mapped to 36 too.
  if (s.code() == err::kInvalidDataFile) {
    return Status::Error(s.code(), "not a Tessera file or wrong password");
  }
  if (!s.ok()) return s;
  CheckOpenFile(&file, report);
  (void)file.Close();
  return Status::OK();
}

void CheckOpenFile(TsrFile* file, CheckReport* report, bool tables) {
  Problems problems(report);
  // The check is one operation: a shared file holds its reader slot
  // throughout, so no other process commits under it and it sees one
  // committed state.
  const bool own_operation = !file->header_current();
  // The destructor runs on every exit, including the early return and a caught exception, so the
  // reader slot is released whenever the check began the operation.
  struct End {
    TsrFile* file;
    bool own;
    ~End() {
      if (own) (void)file->EndOperation();
    }
  } end{file, own_operation};
  try {
    if (own_operation && !file->ValidateHeader()) {
      problems.Add("the header cannot be read (" + std::string(kCorruptionText) + ")");
      return;
    }
    TreeCheck tree(file, &problems);
    tree.Run();
    // RecordCheck reads views collected by tree, which stays alive until this block ends.
    if (tables) RecordCheck(file, &problems).Run(tree.records());
  } catch (const InternalFailure& f) {
    problems.Add("the check stopped at internal failure " + std::to_string(f.number()) + " (" +
                 kCorruptionText + ")");
  } catch (const std::bad_alloc&) {
    // Damaged figures can ask for huge allocations. Running out of memory is reported as damage,
    // not passed on.
    problems.Add("the check ran out of memory (the file's structure is damaged)");
  } catch (const std::exception& e) {
    problems.Add(std::string("the check stopped: ") + e.what());
  }
}

}  // namespace tessera
