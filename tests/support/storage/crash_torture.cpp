// The crash torture: see crash_torture.h.
#include "tests/support/storage/crash_torture.h"

#include <unistd.h>

#include <cstring>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <thread>

#include "storage/check/check.h"
#include "storage/file/file_header.h"
#include "storage/file/file_registry.h"
#include "storage/file/tsr_file.h"
#include "storage/keys/keyed_table.h"
#include "storage/txn/transaction.h"
#include "tests/support/storage/child_process.h"
#include "tests/support/storage/items_declaration.h"

namespace tessera::testing {
namespace {

// Runs rounds in which a forked writer child makes random adds, changes and deletes on two table
// files, either singly or as transaction groups over both, and the parent kills it with SIGKILL
// after a random delay. The child sends a "B" line naming each group before touching the files and
// a "C" line after it commits, so the parent can rebuild the committed state plus at most one
// group in flight. After each kill, readers must find exactly one of those two states in the
// files, and the file check must find both files sound. Then each file is settled by a writer, and
// readers must still see the same records. Record and memo contents depend only on id and version,
// so any record can be checked by itself.
constexpr int kFiles = 2;
constexpr int kIds = 150;
// 4 bytes of ID, 4 of VERSION and 20 of TAG, matching the offsets given in Declaration.
constexpr uint32_t kRecordSize = 28;
constexpr uint32_t kMemoSize = 3000;
constexpr uint32_t kShareMode = mode::kReadWrite | mode::kDenyNone;
constexpr uint32_t kReadMode = mode::kReadOnly | mode::kDenyNone;

// ID LONG, VERSION LONG, TAG STRING(20); NOTE MEMO(3000); keys BYID
// (unique) and BYTAG (duplicates, case-insensitive).
TableDeclaration Declaration() {
  TableDeclaration d;
  d.attributes = kTableCreate;
  d.record_size = kRecordSize;
  testing::AddField(&d, "TOR:ID", FieldType::kLong, 0, 4);
  testing::AddField(&d, "TOR:VERSION", FieldType::kLong, 4, 4);
  testing::AddField(&d, "TOR:TAG", FieldType::kString, 8, 20);
  d.memos.push_back(MemoDescription{"TOR:NOTE", "", kMemoSize, 0});
  KeyDescription by_id{"TOR:BYID", "", 0, {KeyComponent::Ascending(0)}};
  // Component 2 is the TAG field. Record makes only 13 distinct tags, so this key must allow
  // duplicates.
  KeyDescription by_tag{"TOR:BYTAG", "", kKeyDuplicates | kKeyNoCase, {KeyComponent::Ascending(2)}};
  d.keys = {by_id, by_tag};
  return d;
}

std::string FileName(const std::string& folder, int f) {
  // f = 0 gives "<folder>/T1". Sound and Pending add ".TSR" to this name themselves.
  return folder + "/T" + std::to_string(f + 1);
}

// The content of record `id` at `version`: a function of the two alone.
std::vector<uint8_t> Record(int32_t id, int32_t version) {
  // The tag is space-padded within its 20 bytes. For example, id 3 at version 5 gives (21 + 5) %
  // 13 = 0, so the tag is "Tag0".
  std::vector<uint8_t> r(kRecordSize, ' ');
  std::memcpy(r.data(), &id, 4);
  std::memcpy(r.data() + 4, &version, 4);
  const std::string tag = "Tag" + std::to_string((id * 7 + version) % 13);
  std::memcpy(r.data() + 8, tag.data(), tag.size());
  return r;
}

std::vector<uint8_t> Memo(int32_t id, int32_t version) {
  std::vector<uint8_t> m(kMemoSize, ' ');
  // For example, id 10 at version 2000 gives (1310 + 34000) % 2600 = 1510 letters. Id 1 at version
  // 1 gives 148, which is under 300, so the memo is all spaces. The length is at most 2599, so the
  // memo always ends in spaces.
  uint32_t length = (static_cast<uint32_t>(id) * 131u + static_cast<uint32_t>(version) * 17u) % 2600u;
  if (length < 300) length = 0;  // an all-space memo: no pieces
  for (uint32_t i = 0; i < length; ++i) {
    m[i] = static_cast<uint8_t>('a' + (static_cast<uint32_t>(id) + i * static_cast<uint32_t>(version)) % 26);
  }
  return m;
}

struct Op {
  int file;
  int32_t id;
  char kind;  // 'a' add, 'c' change, 'd' delete
  int32_t version;
};

using Model = std::map<int32_t, int32_t>;  // id -> version

// For example, a group holding op {0, 7, 'c', 42} encodes as "B 0,7,c,42". The leading "B" marks a
// group as begun.
std::string Encode(const std::vector<Op>& group) {
  std::ostringstream out;
  out << "B";
  for (const Op& op : group) out << ' ' << op.file << ',' << op.id << ',' << op.kind << ',' << op.version;
  return out.str();
}

std::vector<Op> Decode(const std::string& line) {
  std::vector<Op> group;
  std::istringstream in(line.substr(1));
  std::string item;
  while (in >> item) {
    Op op{};
    char c1, c2, c3;
    std::istringstream f(item);
    // c1, c2 and c3 take in the commas between the four values.
    f >> op.file >> c1 >> op.id >> c2 >> op.kind >> c3 >> op.version;
    group.push_back(op);
  }
  return group;
}

// `models` is indexed by op.file. Ops apply in order, so a later op on the same id overrides an
// earlier one.
void Apply(const std::vector<Op>& group, Model* models) {
  for (const Op& op : group) {
    if (op.kind == 'd') {
      models[op.file].erase(op.id);
    } else {
      models[op.file][op.id] = op.version;
    }
  }
}

// Every record of a table file: id -> version. False (with `fault`) when a
// record or memo is not what its id and version make.
bool ReadState(const std::string& name, Model* out, std::string* fault) {
  out->clear();
  TsrFileRegistry registry;
  TableServices services{Env::Default(), &registry, &registry, nullptr};
  KeyedTable t(services);
  OpenOptions o;
  o.mode = kReadMode;
  Status s = t.Open(name, nullptr, o);
  if (!s.ok()) {
    *fault = name + ": open: " + s.ToString();
    return false;
  }
  std::vector<uint32_t> numbers;
  s = t.RecordNumbers(&numbers);
  std::vector<uint8_t> buffer(kRecordSize);
  for (uint32_t n : numbers) {
    if (s.ok()) s = t.Fetch(n, buffer);
    if (!s.ok()) break;
    int32_t id, version;
    std::memcpy(&id, buffer.data(), 4);
    std::memcpy(&version, buffer.data() + 4, 4);
    // Compares every record byte and memo 0 with what id and version regenerate, so a torn or
    // mixed write shows up here.
    if (buffer != Record(id, version) || t.memo(0) != Memo(id, version)) {
      *fault = name + ": record " + std::to_string(n) + " (id " + std::to_string(id) +
               ") does not hold what was written";
      return false;
    }
    // A second record with the same id is a fault, even if its contents match.
    if (!out->emplace(id, version).second) {
      *fault = name + ": id " + std::to_string(id) + " twice";
      return false;
    }
  }
  int32_t count = -1;
  // The data counter must agree with the number of records listed.
  if (s.ok()) s = t.Records(kDataCounterIndex, &count);
  if (s.ok() && count != static_cast<int32_t>(numbers.size())) {
    *fault = name + ": the counter says " + std::to_string(count);
    return false;
  }
  if (!s.ok()) {
    *fault = name + ": " + s.ToString();
    return false;
  }
  return t.Close().ok();
}

// For example, want {5:3} against got {5:4, 9:1} gives " 5@4 for @3 extra 9@1".
std::string Difference(const Model& want, const Model& got) {
  std::ostringstream out;
  for (const auto& [id, v] : want) {
    auto it = got.find(id);
    if (it == got.end()) out << " missing " << id << "@" << v;
    else if (it->second != v) out << " " << id << "@" << it->second << " for @" << v;
  }
  for (const auto& [id, v] : got) {
    if (!want.count(id)) out << " extra " << id << "@" << v;
  }
  return out.str();
}

bool Sound(const std::string& name, std::string* fault) {
  CheckReport report;
  Status s = CheckFile(name + ".TSR", "", &report);
  if (!s.ok()) {
    *fault = name + ": check: " + s.ToString();
    return false;
  }
  if (!report.sound()) {
    *fault = name + ": " + report.problems.front();
    return false;
  }
  return true;
}

bool Pending(const std::string& name) {
  std::ifstream in(name + ".TSR", std::ios::binary);
  std::array<uint8_t, kHeaderSize> b{};
  in.read(reinterpret_cast<char*>(b.data()), b.size());
  // A file shorter than a header counts as having nothing pending.
  if (in.gcount() != static_cast<std::streamsize>(b.size())) return false;
  const FileHeader h = FileHeader::Decode(b);
  // The log is pending when its start and end differ in the header.
  return h.log_start != h.log_end;
}

// A writer settles the file: replays or discards a pending log.
bool Settle(const std::string& name, std::string* fault) {
  TsrFile f;
  Status s = f.Open(name + ".TSR", kShareMode);
  if (s.ok()) s = f.BeginWriteIntent();
  if (s.ok() && !f.ValidateHeader()) s = Status::Error(err::kFileSystemError, "validation");
  // Close runs even after a failure. Its status is kept only when every earlier step succeeded.
  Status closed = f.Close();
  if (s.ok()) s = closed;
  if (!s.ok()) *fault = name + ": settling: " + s.ToString();
  return s.ok();
}

// --- the writer child ------------------------------------------------------------

int Writer(const std::string& folder, uint32_t seed, bool spill, ChildProcess& me) {
  TsrFileRegistry registry;
  TableServices services{Env::Default(), &registry, &registry, nullptr};
  KeyedTable tables[kFiles] = {KeyedTable(services), KeyedTable(services)};
  const TableDeclaration d = Declaration();
  Model models[kFiles];
  std::string fault;
  for (int f = 0; f < kFiles; ++f) {
    OpenOptions o;
    o.mode = kShareMode;
    if (!tables[f].Open(FileName(folder, f), &d, o).ok()) return 10;
    if (spill) tables[f].file()->set_dirty_bytes_held(1, 1);
    // The model starts from what is on disk, because the files carry over from earlier rounds.
    if (!ReadState(FileName(folder, f), &models[f], &fault)) return 11;
  }
  std::mt19937 rng(seed);
  // About one child in three uses only file 0, so its groups never span both files.
  const int used = rng() % 3 == 0 ? 1 : 2;
  int32_t version = static_cast<int32_t>(seed % 100000) * 1000;
  std::vector<uint8_t> buffer(kRecordSize);
  // Sent once both tables are open. The parent starts its kill delay only after reading it.
  me.Send("R");
  for (;;) {
    // About 4 passes in 10 build a group of 2 to 6 ops committed in one transaction. Otherwise a
    // single op runs outside any transaction.
    const bool group = rng() % 10 < 4;
    const int n = group ? 2 + static_cast<int>(rng() % 5) : 1;
    std::vector<Op> ops;
    // Ops are planned against copies, so a change or delete always targets an id that exists at
    // that point in the group, including one added earlier in it.
    Model planned[kFiles] = {models[0], models[1]};
    for (int i = 0; i < n; ++i) {
      Op op{static_cast<int>(rng() % used), 1 + static_cast<int32_t>(rng() % kIds), 'a', ++version};
      // An existing id is changed or deleted at even odds. An absent id is added.
      if (planned[op.file].count(op.id)) op.kind = rng() % 2 ? 'c' : 'd';
      Apply({op}, planned);
      ops.push_back(op);
    }
    // The group is announced before any write, so a kill at any later point leaves it known to the
    // parent as in flight.
    me.Send(Encode(ops));
    if (group) {
      for (int f = 0; f < used; ++f) {
        // Every used file joins the transaction before the first op, even a file the group never
        // touches.
        if (!TransactionAdd(*tables[f].file()).ok()) return 20;
      }
    }
    for (const Op& op : ops) {
      KeyedTable& t = tables[op.file];
      Status s;
      if (op.kind != 'a') {
        std::memcpy(buffer.data(), &op.id, 4);
        // Key 0 (BYID) with the id in the first 4 bytes positions the table on the record to
        // change or delete.
        s = t.Find(0, buffer);
        if (!s.ok()) {
          me.Send("X find " + std::to_string(op.id) + ": " + s.ToString());
          return 21;
        }
      }
      if (op.kind == 'd') {
        s = t.Delete();
      } else {
        buffer = Record(op.id, op.version);
        t.memo(0) = Memo(op.id, op.version);
        s = op.kind == 'a' ? t.Add(buffer) : t.Change(buffer);
      }
      if (!s.ok()) {
        me.Send(std::string("X ") + op.kind + " " + std::to_string(op.id) + ": " + s.ToString());
        return 22;
      }
    }
    if (group) {
      for (int f = 0; f < used; ++f) {
        if (tables[f].file()->spilled_count() > 0) {
          // At most one "S" is sent per commit, whichever file spilled.
          me.Send("S");  // this commit places pages from the spill file
          break;
        }
      }
      Status s = TransactionCommitAll();
      if (!s.ok()) {
        me.Send("X commit: " + s.ToString());
        return 23;
      }
    }
    // The model moves on only after the commit, matching the "C" line that follows.
    models[0] = planned[0];
    models[1] = planned[1];
    me.Send(group && used > 1 ? "C T" : "C");
  }
}

}  // namespace

TortureResult RunCrashTorture(const TortureOptions& options) {
  TortureResult result;
  auto fail = [&](const std::string& what) { result.faults.push_back(what); };
  std::string fault;
  {
    // The two files, each with its table.
    TsrFileRegistry registry;
    TableServices services{Env::Default(), &registry, &registry, nullptr};
    const TableDeclaration d = Declaration();
    for (int f = 0; f < kFiles; ++f) {
      KeyedTable t(services);
      Status s = t.Create(FileName(options.folder, f), d);
      if (s.ok()) s = t.Close();
      if (!s.ok()) {
        fail("create: " + s.ToString());
        return result;
      }
    }
  }
  Model models[kFiles];
  std::mt19937 rng(options.seed);
  // Rounds stop at the first fault.
  for (int round = 0; round < options.kills && result.faults.empty(); ++round) {
    const uint32_t child_seed = rng();
    // When spilling is enabled, only odd rounds spill.
    const bool spill = options.spill && round % 2 == 1;
    if (spill) ++result.spilling_rounds;
    ChildProcess child(
        [&](ChildProcess& me) { return Writer(options.folder, child_seed, spill, me); });
    std::string line;
    if (!child.Read(&line, 30000) || line != "R") {
      fail("round " + std::to_string(round) + ": the writer did not start (" + line + ")");
      break;
    }
    // The delay is uniform from 0 to max_delay_ms * 1000 microseconds.
    std::this_thread::sleep_for(
        std::chrono::microseconds(rng() % (1000 * static_cast<uint32_t>(options.max_delay_ms) + 1)));
    child.Kill();
    const int code = child.Wait();
    // Any other code means the writer ended on its own, for example with one of its codes 10 to
    // 23.
    if (code != 128 + SIGKILL) {
      fail("round " + std::to_string(round) + ": the writer ended with " + std::to_string(code) +
           ": " + child.ReadRest());
      break;
    }
    ++result.kills;

    // What the writer said: committed groups, and at most one begun after.
    std::vector<Op> in_flight;
    // After the kill, every line the child wrote is still in the pipe. Each "C" applies the latest
    // "B" group, and a trailing "B" with no "C" is the group in flight.
    std::istringstream lines(child.ReadRest());
    int committed_here = 0;
    while (std::getline(lines, line)) {
      if (line.empty()) continue;
      if (line[0] == 'B') {
        in_flight = Decode(line);
      } else if (line[0] == 'C') {
        Apply(in_flight, models);
        in_flight.clear();
        ++committed_here;
        ++result.commits;
        if (line == "C T") ++result.transactions;
      } else if (line[0] == 'S') {
        ++result.spilled_commits;
      } else if (line[0] == 'X') {
        fail("round " + std::to_string(round) + ": the writer failed: " + line);
      }
    }
    // `with` is the committed state plus the group in flight. It equals `models` when nothing is
    // in flight.
    Model with[kFiles] = {models[0], models[1]};
    Apply(in_flight, with);

    // Readers first: a pending log is read, not replayed.
    bool pending = false;
    for (int f = 0; f < kFiles; ++f) pending |= Pending(FileName(options.folder, f));
    if (pending) ++result.pending_logs;
    Model seen[kFiles];
    // Pass 0 reads before settling, and pass 1 reads after settling.
    for (int pass = 0; pass < 2 && result.faults.empty(); ++pass) {
      for (int f = 0; f < kFiles; ++f) {
        const std::string name = FileName(options.folder, f);
        Model got;
        if (!ReadState(name, &got, &fault) || !Sound(name, &fault)) {
          fail("round " + std::to_string(round) + (pass ? " after recovery: " : ": ") + fault);
          break;
        }
        if (pass == 0) {
          seen[f] = got;
        } else if (got != seen[f]) {
          fail("round " + std::to_string(round) + ": recovery changed what readers saw:" +
               Difference(seen[f], got));
        }
      }
      if (pass == 0 && result.faults.empty()) {
        // Both files old, or both new: never half of the last group.
        const bool absent = seen[0] == models[0] && seen[1] == models[1];
        const bool applied = seen[0] == with[0] && seen[1] == with[1];
        if (!absent && !applied) {
          fail("round " + std::to_string(round) + ": the files hold neither the committed state" +
               " nor it with the last group begun; file 1:" + Difference(models[0], seen[0]) +
               " file 2:" + Difference(models[1], seen[1]));
          break;
        }
        if (!in_flight.empty()) (applied ? result.in_flight_applied : result.in_flight_absent) += 1;
        for (int f = 0; f < kFiles; ++f) {
          // Settling happens only after pass 0 has matched one of the two states.
          if (!Settle(FileName(options.folder, f), &fault)) fail(fault);
        }
      }
    }
    // The next round's committed state is what readers saw, since it passed as either the old or
    // the new state.
    models[0] = seen[0];
    models[1] = seen[1];
    if (options.log) {
      *options.log << "round " << round << ": " << committed_here << " commits"
                   << (in_flight.empty() ? "" : ", last group ")
                   << (in_flight.empty() ? "" : (seen[0] == with[0] && seen[1] == with[1] ? "applied" : "absent"))
                   << (pending ? ", log pending" : "") << ", records " << models[0].size() << "+"
                   << models[1].size() << "\n";
    }
  }
  return result;
}

}  // namespace tessera::testing
