// Tessera through its table operations against SQLite, side by side in one
// run, on the program's items-shaped records: checklist name (40 bytes),
// sub-category (20), priority (REAL, 8) and item text (60), with one
// four-component, case-insensitive key that allows duplicates.
//
//   build/bench/compare_bench [--rows=N] [--mode=0x42] [--dir=PATH]
//                             [benchmark flags]
//
// Phases, in order, each on both engines:
//   a  2,000 single-record adds, each committed on its own (SQLite in
//      autocommit with synchronous=FULL, once with the rollback journal and
//      once in WAL mode)
//   b  N adds (--rows, default 1,000,000) in one transaction
//   c  200,000 lookups by key of random existing records (whole record)
//   d  a full walk in key order, reading every record
//   e  all items of 100 checklists, each by its key range
//   f  deleting every third record in one transaction (Tessera walks the
//      records and deletes each; SQLite deletes by rowid % 3 in one
//      statement)
// Every phase runs in a child process of its own, so that its peak memory
// (the child's maximum resident set) is its own; the files stay on disk
// between phases. After each phase the Tessera file is checked with the
// engine's integrity check. The table at the end gives operations per
// second, the Tessera/SQLite ratio from this run, file sizes and peak
// memory.
//
// Tessera opens its table with the program's mode (0x42, read and write,
// deny none) unless --mode says otherwise.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "storage/check/check.h"
#include "storage/ops/table_ops.h"
#include "tests/support/storage/items_declaration.h"
#include "tests/support/storage/scratch_dir.h"

namespace {

using Clock = std::chrono::steady_clock;
using tessera::Status;
using tessera::TableOps;

// --- settings --------------------------------------------------------------------

int64_t g_rows = 1000000;
// The default open mode. --mode replaces it and is parsed with base 0, so a value such as 0x42 is
// accepted.
uint32_t g_mode = tessera::kOpenShared;
// The folder for every file, set in main from --dir or a scratch folder.
std::string g_dir;
constexpr int kSingleCommits = 2000;
constexpr int kLookups = 200000;
// Records are spread over this many checklist names. Phase e reads every tenth name (kLists /
// kRangeLists = 10 apart), 100 in all.
constexpr int kLists = 1000;
constexpr int kRangeLists = 100;

// Each phase's file names. The single-commit phase has files of its own, so the load in phase b
// starts on an empty file.
std::string TessFile() { return g_dir + "/ITEMS.TSR"; }
std::string TessSingles() { return g_dir + "/SINGLES.TSR"; }
std::string SqlFile() { return g_dir + "/items.db"; }
std::string SqlSingles(bool wal) { return g_dir + (wal ? "/singles-wal.db" : "/singles.db"); }

// --- the records -------------------------------------------------------------------

uint64_t Mix(uint64_t x) {
  // A deterministic 64-bit mix: the same input always gives the same output. Every child process
  // and both engines therefore build identical records, and a lookup can rebuild an existing
  // record from its index alone.
  x += 0x9E3779B97F4A7C15ull;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  return x ^ (x >> 31);
}

struct Row {
  std::string list, sub, item;
  double priority = 0;
};

// The name of checklist `id` as stored: every other one in upper case, so
// that the key's case folding matters.
std::string ListName(int id) {
  std::string name = "Checklist " + std::to_string(id);
  // Odd ids are upper-cased: id 7 gives "CHECKLIST 7" and id 8 gives "Checklist 8".
  if (id % 2 == 1) {
    for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  return name;
}

// Record i of the load (the same every run).
Row RowOf(int64_t i) {
  // Separate slices of one hash choose the fields. h % 1000 picks the checklist, the bits from 20
  // up pick the sub-category letter A to E, and the bits from 32 up pick the priority 0 to 99. The
  // whole hash appears in the item text as 16 hex digits.
  const uint64_t h = Mix(static_cast<uint64_t>(i));
  Row r;
  r.list = ListName(static_cast<int>(h % kLists));
  r.sub = std::string("Sub ") + static_cast<char>('A' + (h >> 20) % 5);
  r.priority = static_cast<double>((h >> 32) % 100);
  char item[64];
  std::snprintf(item, sizeof item, "Item %016llx to be done", static_cast<unsigned long long>(h));
  r.item = item;
  return r;
}

// Lays a row into the 128-byte items record: name at 0 (40 bytes), sub-category at 40 (20),
// priority as a raw 8-byte double at 60, and item at 68 (60). Longer strings are cut and shorter
// ones are space-padded.
void Put(const Row& r, std::span<uint8_t> b) {
  std::fill(b.begin(), b.end(), ' ');
  std::memcpy(b.data(), r.list.data(), std::min<size_t>(r.list.size(), 40));
  std::memcpy(b.data() + 40, r.sub.data(), std::min<size_t>(r.sub.size(), 20));
  std::memcpy(b.data() + 60, &r.priority, 8);
  std::memcpy(b.data() + 68, r.item.data(), std::min<size_t>(r.item.size(), 60));
}

// --- results -----------------------------------------------------------------------

struct Measured {
  // Wall time of the phase's body, measured inside the child.
  double seconds = 0;
  int64_t ops = 0;
  // The child's maximum resident set, taken from wait4 by the parent.
  long peak_kb = 0;
  int failed = 0;  // not 0: the phase failed (the child's code)
};

// Runs `body` in a child process; its time, operation count and peak memory.
Measured InChild(const std::function<int64_t()> body) {
  // The child times body, writes the Measured struct through the pipe, and leaves with _exit, so
  // no destructors or atexit handlers run on its copy of the parent's state. The parent reads the
  // struct and adds the peak memory from wait4.
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) return Measured{0, 0, 0, 1};
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(pipe_fds[0]);
    const auto began = Clock::now();
    const int64_t ops = body();
    const double seconds = std::chrono::duration<double>(Clock::now() - began).count();
    // A negative count from body marks the phase as failed with code 2; peak_kb is filled in by
    // the parent.
    Measured m{seconds, ops, 0, ops < 0 ? 2 : 0};
    (void)!::write(pipe_fds[1], &m, sizeof m);
    ::_exit(0);
  }
  ::close(pipe_fds[1]);
  Measured m;
  m.failed = 3;
  // A full read replaces the whole struct, including the failure code. A short read, for example
  // when the child died before writing, gives code 4.
  if (::read(pipe_fds[0], &m, sizeof m) != static_cast<ssize_t>(sizeof m)) m.failed = 4;
  ::close(pipe_fds[0]);
  int status = 0;
  struct rusage usage {};
  ::wait4(pid, &status, 0, &usage);
  // On Linux ru_maxrss is in kilobytes and is the waited child's own peak, not the parent's.
  m.peak_kb = usage.ru_maxrss;
  return m;
}

uint64_t FileBytes(const std::string& path) {
  std::error_code ec;
  uint64_t total = 0;
  // SQLite's side files are added in, so a WAL database also counts its -wal and -shm files; a
  // missing file counts as zero.
  for (const char* suffix : {"", "-wal", "-journal", "-shm"}) {
    const auto size = std::filesystem::file_size(path + suffix, ec);
    if (!ec) total += size;
  }
  return total;
}

struct Line {
  std::string phase, engine;
  Measured m;
  uint64_t bytes = 0;
  std::string check;  // the integrity check's verdict (Tessera)
};
std::vector<Line> g_lines;

// The engine's integrity check of a Tessera file, in a child process of its
// own (so that its memory counts for no phase).
std::string Check(const std::string& path) {
  // The check also runs in a child. Its number of problems comes back as the op count, or -1 when
  // the check could not run.
  const Measured m = InChild([path]() -> int64_t {
    tessera::CheckReport report;
    Status s = tessera::CheckFile(path, "", &report);
    if (!s.ok()) {
      std::fprintf(stderr, "check %s: %s\n", path.c_str(), s.ToString().c_str());
      return -1;
    }
    for (const std::string& p : report.problems) std::fprintf(stderr, "check: %s\n", p.c_str());
    return static_cast<int64_t>(report.problems.size());
  });
  if (m.failed != 0) return "cannot check";
  // Zero problems gives "sound"; an op count of 2 gives "2 problem(s)".
  return m.ops == 0 ? "sound" : std::to_string(m.ops) + " problem(s)";
}

// --- Tessera -----------------------------------------------------------------------

// The items table through the table operations, opened in g_mode.
class Tess {
 public:
  // The record buffer is owned here and its address is put into the declaration, so every TableOps
  // made by ops() reads and writes this buffer.
  explicit Tess(const std::string& path) : d_(tessera::testing::ItemsDeclaration(path)) {
    buffer_.resize(d_.record_size);
    d_.record = buffer_.data();
  }
  // Releases the handle even when a phase returns early without calling Close.
  ~Tess() { (void)ops().ReleaseHandle(); }
  TableOps ops() { return TableOps(d_); }
  bool Open() {
    Status s = ops().Open(g_mode);
    // Only a missing file is created and then opened again; any other open error fails the phase.
    if (s.code() == tessera::err::kFileNotFound) {
      s = ops().Create();
      if (s.ok()) s = ops().Open(g_mode);
    }
    if (!s.ok()) std::fprintf(stderr, "tessera: %s\n", s.ToString().c_str());
    return s.ok();
  }
  std::span<uint8_t> buffer() { return buffer_; }

 private:
  tessera::TableDeclaration d_;
  std::vector<uint8_t> buffer_;
};

bool Ok(const Status& s, const char* what) {
  if (!s.ok()) std::fprintf(stderr, "tessera %s: %s\n", what, s.ToString().c_str());
  return s.ok();
}

int64_t TessSingleAdds() {
  Tess t(TessSingles());
  if (!t.Open()) return -1;
  for (int i = 0; i < kSingleCommits; ++i) {
    Put(RowOf(i), t.buffer());
    if (!Ok(t.ops().Add(), "add")) return -1;
  }
  return Ok(t.ops().Close(), "close") ? kSingleCommits : -1;
}

int64_t TessLoad() {
  Tess t(TessFile());
  // Logout before the loop and Commit after it put all g_rows adds in one transaction.
  if (!t.Open() || !Ok(t.ops().Logout(), "logout")) return -1;
  for (int64_t i = 0; i < g_rows; ++i) {
    Put(RowOf(i), t.buffer());
    if (!Ok(t.ops().Add(), "add")) return -1;
  }
  if (!Ok(t.ops().Commit(), "commit")) return -1;
  return Ok(t.ops().Close(), "close") ? g_rows : -1;
}

int64_t TessLookups() {
  Tess t(TessFile());
  if (!t.Open()) return -1;
  for (int i = 0; i < kLookups; ++i) {
    // Takes an index from a mix of ~i modulo g_rows and rebuilds that record, so every lookup
    // targets a row the load added. The SQLite lookup phase draws the same indices.
    const Row r = RowOf(static_cast<int64_t>(Mix(~static_cast<uint64_t>(i)) % g_rows));
    Put(r, t.buffer());
    // Looks up by key 0, whose four components come from the rebuilt record in the buffer.
    if (!Ok(t.ops().GetByKey(0), "get")) return -1;
  }
  return Ok(t.ops().Close(), "close") ? kLookups : -1;
}

int64_t TessWalk() {
  Tess t(TessFile());
  if (!t.Open() || !Ok(t.ops().SetKey(0), "set")) return -1;
  int64_t n = 0;
  Status s;
  while ((s = t.ops().Next()).ok()) ++n;
  // The walk must end with kRecordNotAvailable; any other ending status fails the phase.
  if (s.code() != tessera::err::kRecordNotAvailable) {
    (void)Ok(s, "next");
    return -1;
  }
  return Ok(t.ops().Close(), "close") ? n : -1;
}

int64_t TessRanges() {
  Tess t(TessFile());
  if (!t.Open()) return -1;
  int64_t n = 0;
  for (int l = 0; l < kRangeLists; ++l) {
    // Picks every tenth checklist, l * 10 for l = 0 to 99. For example, l = 3 gives checklist 30,
    // stored as "Checklist 30" because 30 is even.
    std::string wanted = ListName(l * (kLists / kRangeLists));
    // Lower-cased, so that the comparison below ignores the stored case as the key does.
    for (char& c : wanted) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (!Ok(t.ops().Clear(-1), "clear")) return -1;  // the lowest of every component...
    std::memset(t.buffer().data(), ' ', 40);           // ...under this checklist's name
    std::memcpy(t.buffer().data(), wanted.data(), wanted.size());
    if (!Ok(t.ops().SetKeyFromValue(0), "set")) return -1;
    while (t.ops().Next().ok()) {
      std::string name(t.buffer().begin(), t.buffer().begin() + 40);
      while (!name.empty() && name.back() == ' ') name.pop_back();
      for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      // The first record of another checklist ends this range. Names are compared with trailing
      // spaces removed and in lower case.
      if (name != wanted) break;
      ++n;
    }
  }
  return Ok(t.ops().Close(), "close") ? n : -1;
}

int64_t TessDeleteThirds() {
  Tess t(TessFile());
  // Walks in stored record order inside one transaction and deletes the 3rd, 6th, 9th and
  // following records seen.
  if (!t.Open() || !Ok(t.ops().Logout(), "logout") || !Ok(t.ops().SetRecordOrder(), "set")) {
    return -1;
  }
  int64_t seen = 0, deleted = 0;
  while (t.ops().Next().ok()) {
    if (++seen % 3 != 0) continue;
    if (!Ok(t.ops().Delete(), "delete")) return -1;
    ++deleted;
  }
  if (!Ok(t.ops().Commit(), "commit")) return -1;
  return Ok(t.ops().Close(), "close") ? deleted : -1;
}

// --- SQLite ------------------------------------------------------------------------

class Sql {
 public:
  // A failed open leaves db_ null, which ok() reports. Otherwise each open sets the journal mode
  // and synchronous=FULL, then creates the table and its index if absent. The index follows
  // Tessera's key, with the three text columns in NOCASE collation.
  explicit Sql(const std::string& path, bool wal = false) {
    if (sqlite3_open(path.c_str(), &db_) != SQLITE_OK) return;
    Exec(wal ? "PRAGMA journal_mode=WAL" : "PRAGMA journal_mode=DELETE");
    Exec("PRAGMA synchronous=FULL");
    Exec("CREATE TABLE IF NOT EXISTS items(checklistname TEXT, subcategory TEXT, priority REAL, "
         "item TEXT)");
    Exec("CREATE INDEX IF NOT EXISTS byitem ON items(checklistname COLLATE NOCASE, "
         "subcategory COLLATE NOCASE, priority, item COLLATE NOCASE)");
  }
  ~Sql() {
    // Statements made by Prepare are finalized first; sqlite3_close refuses to close a connection
    // that still has unfinalized statements.
    for (sqlite3_stmt* s : statements_) sqlite3_finalize(s);
    sqlite3_close(db_);
  }
  bool Exec(const char* sql) {
    char* error = nullptr;
    if (sqlite3_exec(db_, sql, nullptr, nullptr, &error) != SQLITE_OK) {
      std::fprintf(stderr, "sqlite %s: %s\n", sql, error ? error : "?");
      sqlite3_free(error);
      return false;
    }
    return true;
  }
  sqlite3_stmt* Prepare(const char* sql) {
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v2(db_, sql, -1, &s, nullptr) != SQLITE_OK) {
      std::fprintf(stderr, "sqlite prepare: %s\n", sqlite3_errmsg(db_));
      return nullptr;
    }
    statements_.push_back(s);
    return s;
  }
  static void Bind(sqlite3_stmt* s, const Row& r) {
    // SQLITE_TRANSIENT makes SQLite copy the text, because the Row passed in is often a temporary.
    sqlite3_bind_text(s, 1, r.list.data(), static_cast<int>(r.list.size()), SQLITE_TRANSIENT);
    sqlite3_bind_text(s, 2, r.sub.data(), static_cast<int>(r.sub.size()), SQLITE_TRANSIENT);
    sqlite3_bind_double(s, 3, r.priority);
    sqlite3_bind_text(s, 4, r.item.data(), static_cast<int>(r.item.size()), SQLITE_TRANSIENT);
  }
  // Reads a result row's columns, as a program would.
  static void Read(sqlite3_stmt* s, std::vector<uint8_t>* into) {
    Row r;
    r.list.assign(reinterpret_cast<const char*>(sqlite3_column_text(s, 0)));
    r.sub.assign(reinterpret_cast<const char*>(sqlite3_column_text(s, 1)));
    r.priority = sqlite3_column_double(s, 2);
    r.item.assign(reinterpret_cast<const char*>(sqlite3_column_text(s, 3)));
    // The row is rebuilt into the same 128-byte layout as Tessera's record, so both engines fill a
    // record buffer per row read.
    into->resize(128);
    Put(r, *into);
  }
  bool ok() const { return db_ != nullptr; }

 private:
  sqlite3* db_ = nullptr;
  std::vector<sqlite3_stmt*> statements_;
};

constexpr const char* kInsert =
    "INSERT INTO items(checklistname, subcategory, priority, item) VALUES(?1, ?2, ?3, ?4)";
constexpr const char* kOrder =
    " ORDER BY checklistname COLLATE NOCASE, subcategory COLLATE NOCASE, priority, "
    "item COLLATE NOCASE";

// Runs in autocommit, so each step commits on its own, in the journal mode chosen by wal.
int64_t SqlSingleAdds(bool wal) {
  Sql db(SqlSingles(wal), wal);
  sqlite3_stmt* insert = db.Prepare(kInsert);
  if (insert == nullptr) return -1;
  for (int i = 0; i < kSingleCommits; ++i) {
    Sql::Bind(insert, RowOf(i));
    if (sqlite3_step(insert) != SQLITE_DONE) return -1;
    sqlite3_reset(insert);
  }
  return kSingleCommits;
}

int64_t SqlLoad() {
  Sql db(SqlFile());
  sqlite3_stmt* insert = db.Prepare(kInsert);
  if (insert == nullptr || !db.Exec("BEGIN")) return -1;
  for (int64_t i = 0; i < g_rows; ++i) {
    Sql::Bind(insert, RowOf(i));
    if (sqlite3_step(insert) != SQLITE_DONE) return -1;
    sqlite3_reset(insert);
  }
  return db.Exec("COMMIT") ? g_rows : -1;
}

int64_t SqlLookups() {
  Sql db(SqlFile());
  // An exact match on all four key columns, first row only; if no row is found, the phase fails.
  const std::string sql =
      std::string("SELECT checklistname, subcategory, priority, item FROM items WHERE "
                  "checklistname = ?1 COLLATE NOCASE AND subcategory = ?2 COLLATE NOCASE AND "
                  "priority = ?3 AND item = ?4 COLLATE NOCASE") + kOrder + " LIMIT 1";
  sqlite3_stmt* find = db.Prepare(sql.c_str());
  if (find == nullptr) return -1;
  std::vector<uint8_t> record;
  for (int i = 0; i < kLookups; ++i) {
    Sql::Bind(find, RowOf(static_cast<int64_t>(Mix(~static_cast<uint64_t>(i)) % g_rows)));
    if (sqlite3_step(find) != SQLITE_ROW) return -1;
    Sql::Read(find, &record);
    sqlite3_reset(find);
  }
  return kLookups;
}

int64_t SqlWalk() {
  Sql db(SqlFile());
  const std::string sql =
      std::string("SELECT checklistname, subcategory, priority, item FROM items") + kOrder;
  sqlite3_stmt* walk = db.Prepare(sql.c_str());
  if (walk == nullptr) return -1;
  std::vector<uint8_t> record;
  int64_t n = 0;
  while (sqlite3_step(walk) == SQLITE_ROW) {
    Sql::Read(walk, &record);
    ++n;
  }
  return n;
}

int64_t SqlRanges() {
  Sql db(SqlFile());
  const std::string sql =
      std::string("SELECT checklistname, subcategory, priority, item FROM items WHERE "
                  "checklistname = ?1 COLLATE NOCASE") + kOrder;
  sqlite3_stmt* range = db.Prepare(sql.c_str());
  if (range == nullptr) return -1;
  std::vector<uint8_t> record;
  int64_t n = 0;
  for (int l = 0; l < kRangeLists; ++l) {
    std::string wanted = ListName(l * (kLists / kRangeLists));
    for (char& c : wanted) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // Uses the same lower-cased names as Tessera's phase; COLLATE NOCASE also matches the names
    // stored in upper case.
    sqlite3_bind_text(range, 1, wanted.data(), static_cast<int>(wanted.size()), SQLITE_TRANSIENT);
    while (sqlite3_step(range) == SQLITE_ROW) {
      Sql::Read(range, &record);
      ++n;
    }
    sqlite3_reset(range);
  }
  return n;
}

int64_t SqlDeleteThirds() {
  Sql db(SqlFile());
  // Deletes by rowid in one statement. The count comes from changes(), read inside the same
  // transaction before COMMIT.
  if (!db.Exec("BEGIN") || !db.Exec("DELETE FROM items WHERE rowid % 3 = 0")) return -1;
  sqlite3_stmt* changes = db.Prepare("SELECT changes()");
  int64_t n = 0;
  if (changes != nullptr && sqlite3_step(changes) == SQLITE_ROW) n = sqlite3_column_int64(changes, 0);
  return db.Exec("COMMIT") ? n : -1;
}

// --- the phases as benchmarks ---------------------------------------------------------

void Phase(benchmark::State& state, const std::string& phase, const std::string& engine,
           const std::function<int64_t()>& body, const std::string& file, bool tessera) {
  // The body runs once, in a child process, and its own measured time is reported as the iteration
  // time, because benchmarks are registered with UseManualTime.
  Line line{phase, engine, {}, 0, ""};
  for (auto _ : state) {
    line.m = InChild(body);
    state.SetIterationTime(line.m.seconds);
  }
  // The file size and the integrity check are taken in the parent after the child has finished.
  line.bytes = FileBytes(file);
  if (tessera) line.check = Check(file);
  if (line.m.failed != 0) state.SkipWithError("the phase failed (see stderr)");
  // A zero-length measurement gives a rate of 0 instead of dividing by zero.
  state.counters["ops_per_s"] = line.m.seconds > 0 ? line.m.ops / line.m.seconds : 0;
  state.counters["ops"] = static_cast<double>(line.m.ops);
  state.counters["peak_MB"] = line.m.peak_kb / 1024.0;
  state.counters["file_MB"] = line.bytes / 1e6;
  g_lines.push_back(line);
}

void Register(const std::string& phase, const std::string& engine,
              std::function<int64_t()> body, std::string file, bool tessera) {
  // Benchmarks run in registration order, so each Tessera phase runs before its SQLite partner,
  // and phases c to f find the files that phase b loaded.
  benchmark::RegisterBenchmark((phase + "/" + engine).c_str(),
                               [=](benchmark::State& s) { Phase(s, phase, engine, body, file, tessera); })
      ->Iterations(1)
      ->UseManualTime()
      ->Unit(benchmark::kMillisecond);
}

void PrintTable() {
  std::map<std::string, double> tessera_ops;
  std::printf("\n%-26s %-16s %12s %12s %10s %10s %10s  %s\n", "phase", "engine", "ops", "ops/s",
              "T/S ratio", "file MB", "peak MB", "check");
  for (const Line& l : g_lines) {
    // Each Tessera rate is remembered by phase, and the other engines' lines of that phase print
    // Tessera's rate divided by theirs. For example, 50,000 against 25,000 ops/s prints 2.00.
    const double rate = l.m.seconds > 0 ? l.m.ops / l.m.seconds : 0;
    if (l.engine == "tessera") tessera_ops[l.phase] = rate;
    std::string ratio = "";
    if (l.engine != "tessera" && rate > 0 && tessera_ops.count(l.phase)) {
      char b[32];
      std::snprintf(b, sizeof b, "%.2f", tessera_ops[l.phase] / rate);
      ratio = b;
    }
    std::printf("%-26s %-16s %12lld %12.0f %10s %10.2f %10.1f  %s%s\n", l.phase.c_str(),
                l.engine.c_str(), static_cast<long long>(l.m.ops), rate, ratio.c_str(),
                l.bytes / 1e6, l.m.peak_kb / 1024.0, l.check.c_str(),
                l.m.failed ? " FAILED" : "");
  }
  std::printf("rows %lld, Tessera open mode 0x%x, folder %s\n", static_cast<long long>(g_rows),
              g_mode, g_dir.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<char*> rest;
  std::string dir_flag;
  // The program's own flags are taken out; everything else, argv[0] included, is passed on to the
  // benchmark library.
  for (int i = 0; i < argc; ++i) {
    std::string a = argv[i];
    if (a.rfind("--rows=", 0) == 0) {
      g_rows = std::stoll(a.substr(7));
    } else if (a.rfind("--mode=", 0) == 0) {
      g_mode = static_cast<uint32_t>(std::stoul(a.substr(7), nullptr, 0));
    } else if (a.rfind("--dir=", 0) == 0) {
      dir_flag = a.substr(6);
    } else {
      rest.push_back(argv[i]);
    }
  }
  // g_rows below 3 is raised to 3; the lookups take indices modulo g_rows, which must not be zero.
  if (g_rows < 3) g_rows = 3;
  tessera::testing::ScratchDir scratch;
  g_dir = dir_flag.empty() ? scratch.path() : dir_flag;
  std::filesystem::create_directories(g_dir);
  // Files left by an earlier run, SQLite side files included, are removed, so the single commits
  // and the load start on empty files.
  for (const std::string& f : {TessFile(), TessSingles(), SqlFile(), SqlSingles(false), SqlSingles(true)}) {
    std::error_code ec;
    for (const char* suffix : {"", "-wal", "-journal", "-shm"}) std::filesystem::remove(f + suffix, ec);
  }

  Register("a single commits", "tessera", TessSingleAdds, TessSingles(), true);
  Register("a single commits", "sqlite journal", [] { return SqlSingleAdds(false); }, SqlSingles(false), false);
  Register("a single commits", "sqlite wal", [] { return SqlSingleAdds(true); }, SqlSingles(true), false);
  Register("b adds, one transaction", "tessera", TessLoad, TessFile(), true);
  Register("b adds, one transaction", "sqlite", SqlLoad, SqlFile(), false);
  Register("c lookups by key", "tessera", TessLookups, TessFile(), true);
  Register("c lookups by key", "sqlite", SqlLookups, SqlFile(), false);
  Register("d walk in key order", "tessera", TessWalk, TessFile(), true);
  Register("d walk in key order", "sqlite", SqlWalk, SqlFile(), false);
  Register("e 100 checklist ranges", "tessera", TessRanges, TessFile(), true);
  Register("e 100 checklist ranges", "sqlite", SqlRanges, SqlFile(), false);
  Register("f delete every third", "tessera", TessDeleteThirds, TessFile(), true);
  Register("f delete every third", "sqlite", SqlDeleteThirds, SqlFile(), false);

  int rest_argc = static_cast<int>(rest.size());
  benchmark::Initialize(&rest_argc, rest.data());
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // The summary table is printed after all benchmarks have run, from the lines collected in
  // g_lines.
  PrintTable();
  return 0;
}
