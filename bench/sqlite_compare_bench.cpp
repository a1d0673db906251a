// Tessera against SQLite on the program's workloads, side by side in one run.
//
//   build/bench/sqlite_compare_bench [--rows N] [--runs R] [--only LETTERS]
//                                     [--engine tessera|sqlite|both] [--no-check]
//                                     [--keep DIR]
//
// With --keep, a later run without b reuses the folder's base files.
//
// Records are shaped like the program's items: a 40-byte checklist name, a
// 20-byte subcategory, an 8-byte REAL priority and a 60-byte item text, with
// one key over all four, case-insensitive, duplicates allowed. SQLite gets the
// same rows (its texts without the padding a fixed-length field carries) in
// a table with one index of the same order (COLLATE NOCASE), synchronous=FULL
// and the rollback journal; single-record commits are also run with WAL.
//
// Workloads (letters for --only):
//   a  2,000 single-record commits into an empty table
//   b  N adds in one transaction (key maintained), peak memory and file size
//   t  N adds committed every 10,000
//   l  N records loaded without the key, then one key build
//   c  200,000 finds by the whole key, reading the record
//   d  the whole table in key order, reading every record
//   w  the whole key in key order, entries alone (record numbers / rowids)
//   e  all items of 100 checklists by key range, reading the records
//   f  every third record deleted in one transaction
//   D, W, E  d, w and e again, with runs of 256 steps in one operation
//      (KeyWalk::NextMany) where d, w and e take one operation a step
// c to f run on a file filled by b (f on a copy of it).
//
// Each workload runs in a forked child, so its peak memory (VmHWM) is its
// own; the parent prints operations per second (median of the runs; wall
// clock and CPU), the peak memory and the file size, and the ratio
// Tessera/SQLite of operations per second. Every Tessera file a workload
// wrote goes through the engine's integrity check (unless --no-check).
//
// Wall-clock times on a shared machine are noisy: compare the ratios of one
// run, and use callgrind for the engine's own costs.
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "storage/check/check.h"
#include "storage/file/file_registry.h"
#include "storage/keys/keyed_table.h"
#include "tests/support/storage/items_declaration.h"

namespace {

using namespace tessera;
namespace fs = std::filesystem;

// --- the rows ------------------------------------------------------------------------

constexpr size_t kItemsPerList = 100;

const char* const kWords[16] = {"garden", "travel", "kitchen", "office", "garage", "school",
                                "winter", "summer", "party", "moving", "camping", "health",
                                "books", "music", "repairs", "shopping"};

struct Row {
  std::string name, sub;
  double prio = 0;
  std::string item;
};

std::string Cased(std::string s, uint64_t how) {
  if (how % 3 == 1) {
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  } else if (how % 3 == 2 && !s.empty()) {
    s[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(s[0])));
  }
  return s;
}

size_t ListCount(size_t rows) { return std::max<size_t>(1, rows / kItemsPerList); }

std::string ListName(uint64_t c) {
  return Cased(std::string(kWords[c % 16]) + " " + kWords[(c / 16) % 16] + " list " +
                   std::to_string(c),
               c);
}

// Row i of a table of `rows`: rows are added in this order, which scatters
// them over the checklists (and so over the key).
Row MakeRow(uint64_t i, size_t rows) {
  const uint64_t c = (i * 7919) % ListCount(rows);
  Row r;
  r.name = ListName(c);
  r.sub = "Section " + std::to_string(i % 7);
  r.prio = static_cast<double>((i * 37) % 100);
  r.item = Cased("Item " + std::to_string(i) + " " + kWords[i % 16] + " " +
                     kWords[(i / 16) % 16] + " to check",
                 i / 7);
  return r;
}

std::vector<uint8_t> Record(const Row& r) {
  std::vector<uint8_t> b(128, ' ');
  std::memcpy(b.data(), r.name.data(), std::min<size_t>(40, r.name.size()));
  std::memcpy(b.data() + 40, r.sub.data(), std::min<size_t>(20, r.sub.size()));
  std::memcpy(b.data() + 60, &r.prio, 8);
  std::memcpy(b.data() + 68, r.item.data(), std::min<size_t>(60, r.item.size()));
  return b;
}

bool SameNameNoCase(std::span<const uint8_t> record, const std::string& name) {
  std::string stored(reinterpret_cast<const char*>(record.data()), 40);
  while (!stored.empty() && stored.back() == ' ') stored.pop_back();
  return strcasecmp(stored.c_str(), name.c_str()) == 0;
}

// --- measuring -----------------------------------------------------------------------

struct Result {
  bool ok = false;
  double ops = 0;      // operations done
  double wall = 0;     // seconds
  double cpu = 0;      // seconds, user + system
  long peak_kb = 0;    // VmHWM of the child
  char error[200] = {};
};

long PeakKb() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
  }
  return 0;
}

double CpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// What a workload does: returns the operation count, or an error text.
using Work = std::function<std::string(double* ops)>;

// Runs `work` in a child process and returns what it measured.
Result RunForked(const Work& work) {
  int fd[2];
  if (pipe(fd) != 0) return {};
  const pid_t pid = fork();
  if (pid == 0) {
    close(fd[0]);
    Result r;
    const double cpu0 = CpuSeconds();
    const auto t0 = std::chrono::steady_clock::now();
    std::string error = work(&r.ops);
    r.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    r.cpu = CpuSeconds() - cpu0;
    r.peak_kb = PeakKb();
    r.ok = error.empty();
    std::snprintf(r.error, sizeof r.error, "%s", error.c_str());
    if (write(fd[1], &r, sizeof r) != static_cast<ssize_t>(sizeof r)) _exit(2);
    _exit(0);
  }
  close(fd[1]);
  Result r;
  if (read(fd[0], &r, sizeof r) != static_cast<ssize_t>(sizeof r)) {
    std::snprintf(r.error, sizeof r.error, "child died");
    r.ok = false;
  }
  close(fd[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  return r;
}

// --- Tessera -------------------------------------------------------------------------

struct TessEngine {
  TsrFileRegistry registry{Env::Default()};
  TableServices services{Env::Default(), &registry, &registry, nullptr};
  KeyedTable table{services};

  std::string Create(const std::string& path) {
    Status s = table.Create(path, testing::ItemsDeclaration());
    return s.ok() ? "" : "create: " + s.ToString();
  }
  std::string Open(const std::string& path) {
    TableDeclaration d = testing::ItemsDeclaration();
    d.attributes &= ~kTableCreate;
    Status s = table.Open(path, &d);
    return s.ok() ? "" : "open: " + s.ToString();
  }
  std::string Close() {
    Status s = table.Close();
    return s.ok() ? "" : "close: " + s.ToString();
  }
};

#define TRY(expr)                                   \
  do {                                              \
    std::string e_ = (expr);                        \
    if (!e_.empty()) return e_;                     \
  } while (0)
#define TRY_S(expr, what)                                         \
  do {                                                            \
    Status s_ = (expr);                                           \
    if (!s_.ok()) return std::string(what) + ": " + s_.ToString(); \
  } while (0)

std::string TessAdds(const std::string& path, size_t rows, size_t per_commit, double* ops) {
  TessEngine e;
  TRY(e.Create(path));
  for (size_t i = 0; i < rows;) {
    if (per_commit > 1) TRY_S(e.table.BeginBatch(), "begin");
    const size_t end = std::min(rows, i + per_commit);
    for (; i < end; ++i) TRY_S(e.table.Add(Record(MakeRow(i, rows))), "add");
    if (per_commit > 1) TRY_S(e.table.EndBatch(), "end batch");
  }
  *ops = static_cast<double>(rows);
  return e.Close();
}

std::string TessLoadThenBuild(const std::string& path, size_t rows, double* ops) {
  TessEngine e;
  TRY(e.Create(path));
  TRY_S(e.table.BeginBatch(), "begin");
  for (size_t i = 0; i < rows; ++i) TRY_S(e.table.Append(Record(MakeRow(i, rows))), "append");
  TRY_S(e.table.EndBatch(), "end batch");
  TRY_S(e.table.BuildKey(0), "build");
  *ops = static_cast<double>(rows);
  return e.Close();
}

std::string TessFinds(const std::string& path, size_t rows, size_t finds, double* ops) {
  TessEngine e;
  TRY(e.Open(path));
  std::vector<uint8_t> buffer;
  for (size_t j = 0; j < finds; ++j) {
    const uint64_t i = (j * 104729) % rows;
    const Row r = MakeRow(i, rows);
    buffer = Record(r);
    TRY_S(e.table.Find(0, buffer), "find");
    if (std::memcmp(buffer.data() + 68, r.item.data(), r.item.size()) != 0) return "wrong record";
  }
  *ops = static_cast<double>(finds);
  return e.Close();
}

// Runs of `run` steps in one operation each (KeyWalk::NextMany), handing
// each entry (and its record, with `records`) to `take`; 33 at the end.
Status WalkInRuns(KeyWalk* walk, size_t run, bool records, const KeyWalk::Take& take) {
  Status s;
  bool more = true;
  while (s.ok() && more) {
    s = walk->NextMany(run, records, [&](uint32_t r, std::span<const uint8_t> bytes) {
      more = take(r, bytes);
      return more;
    });
  }
  return s;
}

// The whole key in order: each entry with its record (`records`) or alone.
// run 0: each step is an operation of its own (and reads its record in it,
// as the table operations' NEXT does); otherwise runs of `run` steps.
std::string TessWalk(const std::string& path, size_t rows, bool records, size_t run,
                     double* ops) {
  TessEngine e;
  TRY(e.Open(path));
  std::vector<uint8_t> buffer(128);
  size_t seen = 0;
  double check = 0;
  KeyWalk walk(&e.table, 0);
  auto look = [&](uint32_t record, std::span<const uint8_t> bytes) {
    if (records) {
      double p;
      std::memcpy(&p, bytes.data() + 60, 8);
      check += p;
    } else {
      check += record;
    }
    ++seen;
    return true;
  };
  if (run == 0) {
    auto step = [&] { return records ? walk.Next(buffer) : walk.Next(); };
    for (Status s = step(); s.ok(); s = step()) look(walk.record(), buffer);
  } else {
    Status s = WalkInRuns(&walk, run, records, look);
    if (s.code() != err::kRecordNotAvailable) return "walk: " + s.ToString();
  }
  if (seen != rows) return "walk saw " + std::to_string(seen) + " of " + std::to_string(rows);
  *ops = static_cast<double>(seen);
  return e.Close();
}

std::string TessRanges(const std::string& path, size_t rows, size_t lists, size_t run,
                       double* ops) {
  TessEngine e;
  TRY(e.Open(path));
  std::vector<uint8_t> buffer(128);
  size_t seen = 0;
  for (size_t j = 0; j < lists; ++j) {
    const std::string name = ListName((j * 7919 + 13) % ListCount(rows));
    Row probe;
    probe.name = name;
    probe.prio = -1e300;
    KeyWalk walk(&e.table, 0);
    TRY_S(walk.Seek(Record(probe)), "seek");
    if (run == 0) {
      for (Status s = walk.Next(buffer); s.ok(); s = walk.Next(buffer)) {
        if (!SameNameNoCase(buffer, name)) break;
        ++seen;
      }
    } else {
      // A checklist's items are a few runs at most; the last reads a little
      // past the range.
      Status s = WalkInRuns(&walk, run, true, [&](uint32_t, std::span<const uint8_t> r) {
        if (!SameNameNoCase(r, name)) return false;
        ++seen;
        return true;
      });
      if (!s.ok() && s.code() != err::kRecordNotAvailable) return "range: " + s.ToString();
    }
  }
  if (seen == 0) return "no items found";
  *ops = static_cast<double>(seen);
  return e.Close();
}

std::string TessDeleteThird(const std::string& path, size_t rows, double* ops) {
  TessEngine e;
  TRY(e.Open(path));
  std::vector<uint32_t> numbers;
  TRY_S(e.table.RecordNumbers(&numbers), "record numbers");
  std::vector<uint8_t> buffer(128);
  size_t done = 0;
  TRY_S(e.table.BeginBatch(), "begin");
  for (size_t i = 2; i < numbers.size(); i += 3) {
    TRY_S(e.table.Fetch(numbers[i], buffer), "fetch");
    TRY_S(e.table.Delete(), "delete");
    ++done;
  }
  TRY_S(e.table.EndBatch(), "end batch");
  (void)rows;
  *ops = static_cast<double>(done);
  return e.Close();
}

// --- SQLite --------------------------------------------------------------------------

struct Lite {
  sqlite3* db = nullptr;
  ~Lite() {
    if (db != nullptr) sqlite3_close(db);
  }
  std::string Exec(const char* sql) {
    char* msg = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &msg) != SQLITE_OK) {
      std::string e = std::string(sql) + ": " + (msg ? msg : "?");
      sqlite3_free(msg);
      return e;
    }
    return "";
  }
  std::string Open(const std::string& path, bool wal) {
    if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) return "sqlite open";
    TRY(Exec("PRAGMA synchronous=FULL"));
    TRY(Exec(wal ? "PRAGMA journal_mode=WAL" : "PRAGMA journal_mode=DELETE"));
    return "";
  }
  std::string CreateTable(bool index) {
    TRY(Exec("CREATE TABLE items(name TEXT, sub TEXT, prio REAL, item TEXT)"));
    if (index) TRY(CreateIndex());
    return "";
  }
  std::string CreateIndex() {
    return Exec(
        "CREATE INDEX byitem ON items(name COLLATE NOCASE, sub COLLATE NOCASE, prio, "
        "item COLLATE NOCASE)");
  }
  sqlite3_stmt* Prepare(const char* sql) {
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &st, nullptr) != SQLITE_OK) return nullptr;
    return st;
  }
};

void BindRow(sqlite3_stmt* st, const Row& r) {
  sqlite3_bind_text(st, 1, r.name.data(), static_cast<int>(r.name.size()), SQLITE_TRANSIENT);
  sqlite3_bind_text(st, 2, r.sub.data(), static_cast<int>(r.sub.size()), SQLITE_TRANSIENT);
  sqlite3_bind_double(st, 3, r.prio);
  sqlite3_bind_text(st, 4, r.item.data(), static_cast<int>(r.item.size()), SQLITE_TRANSIENT);
}

constexpr const char* kOrder =
    " ORDER BY name COLLATE NOCASE, sub COLLATE NOCASE, prio, item COLLATE NOCASE";

std::string LiteAdds(const std::string& path, size_t rows, size_t per_commit, bool wal,
                     bool index, double* ops) {
  Lite l;
  TRY(l.Open(path, wal));
  TRY(l.CreateTable(index));
  sqlite3_stmt* ins = l.Prepare("INSERT INTO items VALUES(?,?,?,?)");
  if (ins == nullptr) return "prepare insert";
  for (size_t i = 0; i < rows;) {
    if (per_commit > 1) TRY(l.Exec("BEGIN"));
    const size_t end = std::min(rows, i + per_commit);
    for (; i < end; ++i) {
      BindRow(ins, MakeRow(i, rows));
      if (sqlite3_step(ins) != SQLITE_DONE) return "insert";
      sqlite3_reset(ins);
    }
    if (per_commit > 1) TRY(l.Exec("COMMIT"));
  }
  sqlite3_finalize(ins);
  if (!index) TRY(l.CreateIndex());
  *ops = static_cast<double>(rows);
  return "";
}

void ReadColumns(sqlite3_stmt* st, double* check) {
  *check += static_cast<double>(sqlite3_column_bytes(st, 0) + sqlite3_column_bytes(st, 1) +
                                sqlite3_column_bytes(st, 3));
  (void)sqlite3_column_text(st, 0);
  (void)sqlite3_column_text(st, 1);
  (void)sqlite3_column_text(st, 3);
  *check += sqlite3_column_double(st, 2);
}

std::string LiteFinds(const std::string& path, size_t rows, size_t finds, double* ops) {
  Lite l;
  TRY(l.Open(path, false));
  const std::string sql =
      "SELECT name, sub, prio, item FROM items WHERE name=?1 COLLATE NOCASE AND sub=?2 "
      "COLLATE NOCASE AND prio=?3 AND item=?4 COLLATE NOCASE" +
      std::string(kOrder) + " LIMIT 1";
  sqlite3_stmt* st = l.Prepare(sql.c_str());
  if (st == nullptr) return "prepare find";
  double check = 0;
  for (size_t j = 0; j < finds; ++j) {
    const uint64_t i = (j * 104729) % rows;
    BindRow(st, MakeRow(i, rows));
    if (sqlite3_step(st) != SQLITE_ROW) return "not found";
    ReadColumns(st, &check);
    sqlite3_reset(st);
  }
  sqlite3_finalize(st);
  *ops = static_cast<double>(finds);
  return "";
}

// The whole key in order: the four columns of each row (`records`), or
// its rowid alone (the index holds it).
std::string LiteWalk(const std::string& path, size_t rows, bool records, double* ops) {
  Lite l;
  TRY(l.Open(path, false));
  const std::string sql = std::string(records ? "SELECT name, sub, prio, item" : "SELECT rowid") +
                          " FROM items" + kOrder;
  sqlite3_stmt* st = l.Prepare(sql.c_str());
  if (st == nullptr) return "prepare walk";
  size_t seen = 0;
  double check = 0;
  while (sqlite3_step(st) == SQLITE_ROW) {
    if (records) {
      ReadColumns(st, &check);
    } else {
      check += static_cast<double>(sqlite3_column_int64(st, 0));
    }
    ++seen;
  }
  sqlite3_finalize(st);
  if (seen != rows) return "walk saw " + std::to_string(seen);
  *ops = static_cast<double>(seen);
  return "";
}

std::string LiteRanges(const std::string& path, size_t rows, size_t lists, double* ops) {
  Lite l;
  TRY(l.Open(path, false));
  const std::string sql =
      "SELECT name, sub, prio, item FROM items WHERE name=?1 COLLATE NOCASE" +
      std::string(kOrder);
  sqlite3_stmt* st = l.Prepare(sql.c_str());
  if (st == nullptr) return "prepare range";
  size_t seen = 0;
  double check = 0;
  for (size_t j = 0; j < lists; ++j) {
    const std::string name = ListName((j * 7919 + 13) % ListCount(rows));
    sqlite3_bind_text(st, 1, name.data(), static_cast<int>(name.size()), SQLITE_TRANSIENT);
    while (sqlite3_step(st) == SQLITE_ROW) {
      ReadColumns(st, &check);
      ++seen;
    }
    sqlite3_reset(st);
  }
  sqlite3_finalize(st);
  *ops = static_cast<double>(seen);
  return "";
}

std::string LiteDeleteThird(const std::string& path, double* ops) {
  Lite l;
  TRY(l.Open(path, false));
  std::vector<int64_t> ids;
  sqlite3_stmt* all = l.Prepare("SELECT rowid FROM items ORDER BY rowid");
  while (sqlite3_step(all) == SQLITE_ROW) ids.push_back(sqlite3_column_int64(all, 0));
  sqlite3_finalize(all);
  sqlite3_stmt* del = l.Prepare("DELETE FROM items WHERE rowid=?");
  if (del == nullptr) return "prepare delete";
  TRY(l.Exec("BEGIN"));
  size_t done = 0;
  for (size_t i = 2; i < ids.size(); i += 3) {
    sqlite3_bind_int64(del, 1, ids[i]);
    if (sqlite3_step(del) != SQLITE_DONE) return "delete";
    sqlite3_reset(del);
    ++done;
  }
  TRY(l.Exec("COMMIT"));
  sqlite3_finalize(del);
  *ops = static_cast<double>(done);
  return "";
}

// --- the table of results ------------------------------------------------------------

struct Options {
  size_t rows = 100'000;
  int runs = 3;
  std::string only = "abtlcdwefDWE";
  bool tessera = true, sqlite = true, check = true;
  std::string keep;
};

uint64_t FileBytes(const std::string& path) {
  std::error_code ec;
  const auto n = fs::file_size(path, ec);
  return ec ? 0 : n;
}

// The check runs in a child too: it holds the whole tree of the file in
// memory, which the children forked later would otherwise inherit.
std::string CheckTessera(const std::string& path) {
  const Result r = RunForked([&](double*) -> std::string {
    CheckReport report;
    Status s = CheckFile(path, "", &report);
    if (!s.ok()) return "check: " + s.ToString();
    if (!report.sound()) return "check: " + report.problems.front();
    return "";
  });
  return r.ok ? "sound" : r.error;
}

struct Measured {
  std::vector<Result> runs;
  uint64_t bytes = 0;
  std::string check;

  Result Median() const {
    std::vector<Result> ok;
    for (const Result& r : runs) {
      if (r.ok) ok.push_back(r);
    }
    if (ok.empty()) return runs.empty() ? Result{} : runs.front();
    std::sort(ok.begin(), ok.end(),
              [](const Result& a, const Result& b) { return a.ops / a.wall > b.ops / b.wall; });
    return ok[ok.size() / 2];
  }
};

void PrintRow(const char* letter, const char* what, const Measured& t, const Measured& l) {
  const Result a = t.Median(), b = l.Median();
  auto rate = [](const Result& r) { return r.ok && r.wall > 0 ? r.ops / r.wall : 0.0; };
  auto cpu_rate = [](const Result& r) { return r.ok && r.cpu > 0 ? r.ops / r.cpu : 0.0; };
  std::printf("%-2s %-34s %12.0f %12.0f %12.0f %12.0f %7.3f %7.3f %8.1f %8.1f %9.2f %9.2f  %s%s%s\n",
              letter, what, rate(a), rate(b), cpu_rate(a), cpu_rate(b),
              rate(b) > 0 ? rate(a) / rate(b) : 0.0,
              cpu_rate(b) > 0 ? cpu_rate(a) / cpu_rate(b) : 0.0, a.peak_kb / 1024.0,
              b.peak_kb / 1024.0, t.bytes / 1048576.0, l.bytes / 1048576.0, t.check.c_str(),
              a.ok || t.runs.empty() ? "" : (std::string(" T: ") + a.error).c_str(),
              b.ok || l.runs.empty() ? "" : (std::string(" S: ") + b.error).c_str());
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto next = [&]() -> std::string { return i + 1 < argc ? argv[++i] : ""; };
    if (a == "--rows") {
      o.rows = std::stoul(next());
    } else if (a == "--runs") {
      o.runs = std::stoi(next());
    } else if (a == "--only") {
      o.only = next();
    } else if (a == "--engine") {
      const std::string e = next();
      o.tessera = e != "sqlite";
      o.sqlite = e != "tessera";
    } else if (a == "--no-check") {
      o.check = false;
    } else if (a == "--keep") {
      o.keep = next();
    } else {
      std::fprintf(stderr,
                   "usage: %s [--rows N] [--runs R] [--only abtlcdwefDWE] "
                   "[--engine tessera|sqlite|both] [--no-check] [--keep DIR]\n",
                   argv[0]);
      return 2;
    }
  }
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/tsrcmpXXXXXX";
  std::string dir = o.keep;
  if (dir.empty()) {
    if (mkdtemp(pattern.data()) == nullptr) return 2;
    dir = pattern;
  } else {
    fs::create_directories(dir);
  }
  const size_t rows = o.rows;
  const std::string tbase = dir + "/BASE.TSR", lbase = dir + "/base.db";
  auto wants = [&](char c) { return o.only.find(c) != std::string::npos; };

  std::printf("rows %zu, runs %d, folder %s\n", rows, o.runs, dir.c_str());
  std::printf("%-2s %-34s %12s %12s %12s %12s %7s %7s %8s %8s %9s %9s  %s\n", "", "workload",
              "T ops/s", "S ops/s", "T ops/cpu-s", "S ops/cpu-s", "ratio", "cpu-rt", "T MB",
              "S MB", "T file MB", "S file MB", "check");

  // Runs one workload for both engines. `tfile`/`lfile` name the file each
  // run leaves (fresh for writers; measured and checked after the runs).
  auto measure = [&](const char* letter, const char* what, const std::function<std::string(
                                                               const std::string&, double*)>& tw,
                     const std::function<std::string(const std::string&, double*)>& lw,
                     const std::string& tfile, const std::string& lfile,
                     const std::function<void()>& before_tessera,
                     const std::function<void()>& before_sqlite) {
    Measured t, l;
    for (int run = 0; run < o.runs; ++run) {
      if (o.tessera && tw) {
        if (before_tessera) before_tessera();
        t.runs.push_back(RunForked([&](double* ops) { return tw(tfile, ops); }));
      }
      if (o.sqlite && lw) {
        if (before_sqlite) before_sqlite();
        l.runs.push_back(RunForked([&](double* ops) { return lw(lfile, ops); }));
      }
    }
    t.bytes = FileBytes(tfile);
    l.bytes = FileBytes(lfile);
    if (o.tessera && tw && o.check) t.check = CheckTessera(tfile);
    PrintRow(letter, what, t, l);
  };
  auto fresh = [](const std::string& path) {
    return [path] {
      std::error_code ec;
      fs::remove(path, ec);
      fs::remove(path + "-journal", ec);
      fs::remove(path + "-wal", ec);
      fs::remove(path + "-shm", ec);
    };
  };

  if (wants('a')) {
    const size_t n = 2000;
    measure("a", "2,000 single-record commits",
            [&](const std::string& f, double* ops) { return TessAdds(f, n, 1, ops); },
            [&](const std::string& f, double* ops) { return LiteAdds(f, n, 1, false, true, ops); },
            dir + "/A.TSR", dir + "/a.db", fresh(dir + "/A.TSR"), fresh(dir + "/a.db"));
    measure("a", "  (SQLite with WAL)", nullptr,
            [&](const std::string& f, double* ops) { return LiteAdds(f, n, 1, true, true, ops); },
            "", dir + "/aw.db", nullptr, fresh(dir + "/aw.db"));
  }
  // b also leaves the base files of c, d, e and f.
  // A kept folder whose base files are there already is reused for c to f
  // (so a profiler can watch one reading workload alone).
  const bool reuse = !o.keep.empty() && !wants('b') && fs::exists(tbase) && fs::exists(lbase);
  if (!reuse &&
      (wants('b') || wants('c') || wants('d') || wants('w') || wants('e') || wants('f') ||
       wants('D') || wants('W') || wants('E'))) {
    const bool b = wants('b');
    Options keep = o;
    if (!b) o.runs = 1;
    measure("b", "adds in one transaction",
            [&](const std::string& f, double* ops) { return TessAdds(f, rows, rows, ops); },
            [&](const std::string& f, double* ops) {
              return LiteAdds(f, rows, rows, false, true, ops);
            },
            tbase, lbase, fresh(tbase), fresh(lbase));
    o.runs = keep.runs;
  }
  if (wants('t')) {
    measure("t", "adds committed every 10,000",
            [&](const std::string& f, double* ops) { return TessAdds(f, rows, 10000, ops); },
            [&](const std::string& f, double* ops) {
              return LiteAdds(f, rows, 10000, false, true, ops);
            },
            dir + "/T.TSR", dir + "/t.db", fresh(dir + "/T.TSR"), fresh(dir + "/t.db"));
  }
  if (wants('l')) {
    measure("l", "bulk load, then one key build",
            [&](const std::string& f, double* ops) { return TessLoadThenBuild(f, rows, ops); },
            [&](const std::string& f, double* ops) {
              return LiteAdds(f, rows, rows, false, false, ops);
            },
            dir + "/L.TSR", dir + "/l.db", fresh(dir + "/L.TSR"), fresh(dir + "/l.db"));
  }
  if (wants('c')) {
    const size_t n = 200'000;
    measure("c", "200,000 finds by key",
            [&](const std::string& f, double* ops) { return TessFinds(f, rows, n, ops); },
            [&](const std::string& f, double* ops) { return LiteFinds(f, rows, n, ops); },
            tbase, lbase, nullptr, nullptr);
  }
  // Lower case: a step per operation; upper case: runs of kRun steps in one
  // operation (KeyWalk::NextMany), as SQLite's query reads its rows.
  constexpr size_t kRun = 256;
  for (const size_t run : {size_t{0}, kRun}) {
    const bool runs = run != 0;
    if (wants(runs ? 'D' : 'd')) {
      measure(runs ? "D" : "d",
              runs ? "  the same, 256 steps an operation" : "key-order walk reading records",
              [&](const std::string& f, double* ops) { return TessWalk(f, rows, true, run, ops); },
              [&](const std::string& f, double* ops) { return LiteWalk(f, rows, true, ops); }, tbase,
              lbase, nullptr, nullptr);
    }
    if (wants(runs ? 'W' : 'w')) {
      measure(runs ? "W" : "w",
              runs ? "  the same, 256 steps an operation" : "key-order walk, entries alone",
              [&](const std::string& f, double* ops) { return TessWalk(f, rows, false, run, ops); },
              [&](const std::string& f, double* ops) { return LiteWalk(f, rows, false, ops); },
              tbase, lbase, nullptr, nullptr);
    }
    if (wants(runs ? 'E' : 'e')) {
      measure(runs ? "E" : "e",
              runs ? "  the same, 256 steps an operation" : "100 checklists by key range",
              [&](const std::string& f, double* ops) {
                return TessRanges(f, rows, 100, run, ops);
              },
              [&](const std::string& f, double* ops) { return LiteRanges(f, rows, 100, ops); },
              tbase, lbase, nullptr, nullptr);
    }
  }
  if (wants('f')) {
    const std::string tf = dir + "/F.TSR", lf = dir + "/f.db";
    measure("f", "delete every third, one transaction",
            [&](const std::string& f, double* ops) { return TessDeleteThird(f, rows, ops); },
            [&](const std::string& f, double* ops) { return LiteDeleteThird(f, ops); }, tf, lf,
            [&] { fs::copy_file(tbase, tf, fs::copy_options::overwrite_existing); },
            [&] {
              fresh(lf)();
              fs::copy_file(lbase, lf, fs::copy_options::overwrite_existing);
            });
  }
  if (o.keep.empty()) {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  return 0;
}
