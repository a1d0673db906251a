// The tsr program end to end: the data dictionary's tables created from
// declarations, items imported and dumped back, refused rows, and bad input
// that must leave files unchanged.
#include "tools/tsr/commands.h"

#include <gtest/gtest.h>

#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <random>
#include <thread>

#include "storage/check/check.h"
#include "storage/file/file_header.h"
#include "storage/keys/keyed_table.h"
#include "tests/support/storage/scratch_dir.h"
#include "tests/support/storage/unprivileged.h"
#include "tests/tools/support/run_tsr.h"
#include "tools/tsr/declaration_text.h"

namespace tsr {
namespace {

using tessera::testing::ScratchDir;
using testing::Outcome;
using testing::ReadAll;
using testing::RunTsr;

constexpr char kItems[] =
    "ITE:CHECKLISTNAME STRING(40), ITE:SUBCATEGORY STRING(20), ITE:PRIORITY REAL, "
    "ITE:ITEM STRING(60); KEY ITE:BYITEM DUP OPT NOCASE (ITE:CHECKLISTNAME, ITE:SUBCATEGORY, "
    "ITE:PRIORITY, ITE:ITEM)";

class TsrCommandTest : public ::testing::Test {
 protected:
  std::string Path(const std::string& name) const { return dir.File(name); }
  Outcome Tsr(const std::vector<std::string>& args, testing::Limits limits = {}) {
    return RunTsr(args, dir.path(), limits);
  }
  void Write(const std::string& name, const std::string& text) {
    std::ofstream(Path(name), std::ios::binary) << text;
  }
  // Runs a command expected to succeed.
  std::string Ok(const std::vector<std::string>& args) {
    const Outcome o = Tsr(args);
    EXPECT_EQ(o.code, 0) << args[0] << ": " << o.err;
    return o.out;
  }

  ScratchDir dir;
};

// The three tables of the data dictionary; 10,000 items imported from CSV
// come back from a dump in key order exactly as they went in.
TEST_F(TsrCommandTest, DataDictionaryRoundTrip) {
  const std::string lists = Path("CHECKLIS.TSR"), cats = Path("CATEGORI.TSR"),
                    items = Path("ITEMS.TSR");
  Ok({"create", lists, "CHE:CHECKLISTNAME STRING(40); KEY CHE:BYNAME DUP OPT NOCASE (CHE:CHECKLISTNAME)"});
  Ok({"create", cats, "CAT:CATEGORY STRING(40); KEY CAT:BYCATEGORY DUP OPT NOCASE (CAT:CATEGORY)"});
  Ok({"create", items, kItems});

  // Generated in key order: every component ascends with the loops.
  const char* priorities[] = {"-3", "-1.5", "0", "0.25", "1", "2", "10", "100.5", "1000000", "1e+30"};
  std::string csv = "ITE:CHECKLISTNAME,ITE:SUBCATEGORY,ITE:PRIORITY,ITE:ITEM\n";
  for (char list = 'A'; list < 'A' + 10; ++list) {
    for (char sub = 'A'; sub < 'A' + 10; ++sub) {
      for (const char* priority : priorities) {
        for (char item = 'A'; item < 'A' + 10; ++item) {
          csv += std::string("CHECKLIST ") + list + ",SUB " + sub + "," + priority + ",";
          csv += item % 3 == 0 ? std::string("\"ITEM ") + item + ", with \"\"quotes\"\"\""
                               : std::string("ITEM ") + item;
          csv += "\n";
        }
      }
    }
  }
  Write("items.csv", csv);
  Write("lists.csv", "CHE:CHECKLISTNAME\nGarden\nTravel\n");
  EXPECT_EQ(Ok({"import", items, "--csv", Path("items.csv")}), "10000 record(s) added, 0 refused\n");
  Ok({"import", lists, "--csv", Path("lists.csv")});

  EXPECT_EQ(Ok({"dump", items, "--csv", "--key", "ite:byitem"}), csv);
  EXPECT_EQ(Ok({"dump", lists, "--key", "CHE:BYNAME"}), "CHE:CHECKLISTNAME\nGarden\nTravel\n");
  EXPECT_EQ(Ok({"dump", cats, "--json"}), "[]\n");
  const std::string tables = Ok({"tables", items});
  EXPECT_NE(tables.find("records 10000"), std::string::npos) << tables;
  EXPECT_NE(tables.find("key ITE:BYITEM DUP OPT NOCASE  entries 10000"), std::string::npos) << tables;
  for (const auto& f : {lists, cats, items}) {
    const Outcome o = Tsr({"check", f});
    EXPECT_EQ(o.code, 0) << f << "\n" << o.out << o.err;
  }
  // A rebuild gives the same keys.
  Ok({"rebuild", items});
  EXPECT_EQ(Ok({"dump", items, "--key", "ITE:BYITEM"}), csv);
  EXPECT_EQ(Tsr({"check", items}).code, 0);
}

// An OEM table stores the text of its string fields in the OEM code page: a
// PSTRING's text after its length byte, a CSTRING's text up to its
// terminator, nothing else. A rebuild must turn the stored records back as
// the table does, or the entries of a key over those bytes (a GROUP) stop
// matching the records: the check finds them, and finds by key miss.
TEST_F(TsrCommandTest, RebuildOfAnOemTableConvertsOnlyTheText) {
  const std::string file = Path("OEM.TSR");
  tessera::TableDeclaration d;
  std::string error;
  ASSERT_TRUE(ParseDeclaration("G GROUP(2), P PSTRING(200), C CSTRING(20), N LONG; KEY K DUP (G)",
                               &d, &error))
      << error;
  d.attributes = tessera::kTableCreate | tessera::kTableOem;
  std::vector<uint8_t> buffer(d.record_size);
  d.record = buffer.data();
  {
    tessera::KeyedTable t;
    ASSERT_TRUE(t.Create(file, d).ok());
    for (int i = 0; i < 3; ++i) {
      std::fill(buffer.begin(), buffer.end(), 0);
      buffer[0] = static_cast<uint8_t>(130 + i);  // a length byte above 0x7F
      std::fill(buffer.begin() + 1, buffer.begin() + 131 + i, 0xE9);
      buffer[201] = 'a';  // "a", its terminator, then bytes that are no text
      std::fill(buffer.begin() + 203, buffer.begin() + 221, 0xE9);
      buffer[221] = static_cast<uint8_t>(i);
      ASSERT_TRUE(t.Add(buffer).ok());
    }
    ASSERT_TRUE(t.Close().ok());
  }
  auto sound = [&](const char* when) {
    tessera::CheckReport report;
    ASSERT_TRUE(tessera::CheckFile(file, "", &report).ok());
    std::string problems;
    for (const std::string& p : report.problems) problems += p + "\n";
    EXPECT_TRUE(report.sound()) << when << ":\n" << problems;
  };
  sound("as the table wrote it");
  Ok({"rebuild", file});
  sound("after the rebuild");
  tessera::KeyedTable t;
  ASSERT_TRUE(t.Open(file, nullptr).ok());
  for (int i = 0; i < 3; ++i) {
    std::fill(buffer.begin(), buffer.end(), 0);
    buffer[0] = static_cast<uint8_t>(130 + i);
    std::fill(buffer.begin() + 1, buffer.begin() + 131 + i, 0xE9);
    buffer[201] = 'a';
    std::fill(buffer.begin() + 203, buffer.begin() + 221, 0xE9);
    const tessera::Status s = t.Find(0, buffer);
    ASSERT_TRUE(s.ok()) << "record " << i << ": " << s.ToString();
    EXPECT_EQ(buffer[221], i);
  }
  ASSERT_TRUE(t.Close().ok());
}

// A rebuild draws its progress bar only when stderr is a terminal.
TEST_F(TsrCommandTest, RebuildShowsProgressOnATerminal) {
  const std::string f = Path("P.TSR");
  Ok({"create", f, "P:N LONG; KEY P:BYN DUP (P:N)"});
  std::string csv = "P:N\n";
  for (int i = 0; i < 2000; ++i) csv += std::to_string(i % 97) + "\n";
  Write("p.csv", csv);
  Ok({"import", f, "--csv", Path("p.csv")});
  const Outcome plain = Tsr({"rebuild", f});
  EXPECT_EQ(plain.code, 0);
  EXPECT_EQ(plain.err, "");
  EXPECT_EQ(plain.out, "key P:BYN: 2000 entries\n");

  int master = -1, slave = -1;
  ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  const pid_t pid = fork();
  if (pid == 0) {
    close(master);
    dup2(slave, 2);
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    execl(TSR_BINARY, TSR_BINARY, "rebuild", f.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  close(slave);
  std::string screen;
  char buffer[512];
  for (ssize_t n; (n = read(master, buffer, sizeof buffer)) > 0;) screen.append(buffer, n);
  close(master);
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_NE(screen.find("P:BYN [          "), std::string::npos) << screen;
  EXPECT_NE(screen.find("P:BYN [" + std::string(30, '#') + "] 100%"), std::string::npos) << screen;
}

// Two imports into one file at the same time (two processes): both succeed,
// taking turns batch by batch, and the file holds both.
TEST_F(TsrCommandTest, TwoImportsIntoOneFileAtOnce) {
  const std::string f = Path("BOTH.TSR");
  Ok({"create", f, "B:N LONG, B:TEXT STRING(30), B:NOTE MEMO(400); KEY B:BYN (B:N); "
                   "KEY B:BYTEXT DUP NOCASE (B:TEXT)"});
  constexpr int kRows = 3000;
  for (int part : {0, 1}) {
    std::string csv = "B:N,B:TEXT,B:NOTE\n";
    for (int i = 0; i < kRows; ++i) {
      const int n = part * kRows + i;
      csv += std::to_string(n) + ",text " + std::to_string(n % 101) + "," +
             std::string(static_cast<size_t>(n % 300), 'x') + "\n";
    }
    Write("part" + std::to_string(part) + ".csv", csv);
    std::filesystem::create_directory(Path("run" + std::to_string(part)));
  }
  Outcome outcomes[2];
  std::thread runs[2];
  for (int part : {0, 1}) {
    runs[part] = std::thread([&, part] {
      outcomes[part] = RunTsr({"import", f, "--csv", Path("part" + std::to_string(part) + ".csv")},
                              Path("run" + std::to_string(part)));
    });
  }
  for (std::thread& t : runs) t.join();
  for (const Outcome& o : outcomes) {
    EXPECT_EQ(o.code, 0) << o.err;
    EXPECT_EQ(o.out, std::to_string(kRows) + " record(s) added, 0 refused\n");
  }
  EXPECT_EQ(Ok({"check", f}), f + ": sound\n");
  const std::string dump = Ok({"dump", f, "--key", "B:BYN"});
  EXPECT_EQ(std::count(dump.begin(), dump.end(), '\n'), 1 + 2 * kRows);
  EXPECT_NE(dump.find("\n5999,text 40,"), std::string::npos);
}

// The schema prints the stored definition in the declaration syntax, which
// creates the same table again.
TEST_F(TsrCommandTest, SchemaRecreatesTheTable) {
  Ok({"create", Path("A.TSR"), std::string(kItems) + ", ITE:NOTES MEMO(200), ITE:PHOTO BLOB"});
  const std::string schema = Ok({"schema", Path("A.TSR")});
  EXPECT_NE(schema.find("ITE:PRIORITY REAL;"), std::string::npos) << schema;
  EXPECT_NE(schema.find("offset 60, size 8"), std::string::npos) << schema;
  Ok({"create", Path("B.TSR"), schema});
  const auto body = [](const std::string& s) { return s.substr(s.find('\n')); };
  EXPECT_EQ(body(Ok({"schema", Path("B.TSR")})), body(schema));

  // Memos and blobs come out of a dump; blobs as base64.
  Write("m.csv", "ITE:ITEM,ITE:NOTES,ITE:PHOTO\nx,\"two\nlines\",AAEC/w==\n");
  Ok({"import", Path("A.TSR"), "--csv", Path("m.csv")});
  EXPECT_EQ(Ok({"dump", Path("A.TSR"), "--json"}),
            "[\n  {\"ITE:CHECKLISTNAME\": \"\", \"ITE:SUBCATEGORY\": \"\", \"ITE:PRIORITY\": 0, "
            "\"ITE:ITEM\": \"x\", \"ITE:NOTES\": \"two\\nlines\", \"ITE:PHOTO\": \"AAEC/w==\"}\n]\n");
}

// Rows that do not fit are refused one by one with their line; the others
// go in and the exit code says not all did.
TEST_F(TsrCommandTest, ImportRefusesRowsThatDoNotFit) {
  const std::string f = Path("U.TSR");
  Ok({"create", f, "U:CODE STRING(4), U:N LONG, U:AMOUNT DECIMAL(5,2); KEY U:BYCODE (U:CODE)"});
  Write("u.csv",
        "U:CODE,U:N,U:AMOUNT\n"
        "AA,1,1.5\n"
        "TOOLONG,2,0\n"  // line 3
        "BB,x,0\n"       // line 4
        "AA,3,0\n"       // line 5: duplicate
        "CC,4,1.234\n"   // line 6: too many places
        "DD,99999999999,0\n"  // line 7: out of range
        "EE,5,-123.45\n");
  const Outcome o = Tsr({"import", f, "--csv", Path("u.csv")});
  EXPECT_EQ(o.code, 1);
  EXPECT_EQ(o.out, "2 record(s) added, 5 refused\n");
  for (const char* line : {"line 3: U:CODE: longer than 4", "line 4: U:N: not a whole number",
                           "line 5: duplicate in key U:BYCODE", "line 6: U:AMOUNT: more than 2",
                           "line 7: U:N: out of range"}) {
    EXPECT_NE(o.err.find(line), std::string::npos) << line << "\n" << o.err;
  }
  EXPECT_EQ(Ok({"dump", f}), "U:CODE,U:N,U:AMOUNT\nAA,1,1.50\nEE,5,-123.45\n");
  EXPECT_EQ(Tsr({"check", f}).code, 0);
}

// Bad input of every kind: one line on stderr, exit 2, and the file stays
// byte for byte as it was.
// Damaged copies through the program: `check` exits 1 (problems, printed)
// or 2 (one error line), and never writes.
TEST_F(TsrCommandTest, CheckOfDamagedCopies) {
  const std::string items = Path("ITEMS.TSR");
  Ok({"create", items, kItems});
  std::string csv = "ITE:CHECKLISTNAME,ITE:PRIORITY,ITE:ITEM\n";
  for (int i = 0; i < 300; ++i) {
    csv += "List " + std::to_string(i % 7) + "," + std::to_string(i % 11) + ",Item " +
           std::to_string(i) + "\n";
  }
  Write("items.csv", csv);
  Ok({"import", items, "--csv", Path("items.csv")});
  EXPECT_EQ(Ok({"check", items}), items + ": sound\n");
  const std::string original = ReadAll(items);
  std::mt19937 rng(20261211);
  for (int copy = 0; copy < 5; ++copy) {
    std::string b = original;
    for (int i = 0; i < 8; ++i) b[512 + rng() % (b.size() - 512)] ^= '\xFF';
    Write("ITEMS.TSR", b);
    const Outcome o = Tsr({"check", items});
    EXPECT_TRUE(o.code == 1 || o.code == 2) << o.code << o.out << o.err;
    EXPECT_FALSE((o.code == 1 ? o.out : o.err).empty());
    EXPECT_EQ(ReadAll(items), b) << "the check never writes";
  }
}

// One damaged zone-table byte: `import` refuses the file before writing
// anything (it used to add the row and grow the file to 180 GB, sparse),
// and `check` names the damage. A header whose figures are consistent but
// claim 60 GB of blocks in a sparse file of that size is checked in time
// that follows what the file holds (it used to read every hole).
TEST_F(TsrCommandTest, DamagedHeaderIsRefusedAndCheckedInTime) {
  const std::string f = Path("D.TSR");
  Ok({"create", f, "D:NAME STRING(20); KEY D:BYNAME DUP (D:NAME)"});
  Write("d.csv", "D:NAME\nx\ny\n");
  Write("one.csv", "D:NAME\nz\n");
  Ok({"import", f, "--csv", Path("d.csv")});
  const std::string good = ReadAll(f);
  std::string b = good;
  b[511] = '\x2a';  // the high byte of zoneEnd[59]
  Write("D.TSR", b);
  Outcome o = Tsr({"import", f, "--csv", Path("one.csv")}, {.seconds = 10});
  EXPECT_EQ(o.code, 2) << o.out << o.err;
  EXPECT_NE(o.err.find("D.TSR: Invalid Data File: damaged header: zone 59"), std::string::npos) << o.err;
  ASSERT_EQ(std::filesystem::file_size(f), b.size());
  EXPECT_EQ(ReadAll(f), b) << "nothing written";
  o = Tsr({"check", f}, {.seconds = 10});
  EXPECT_EQ(o.code, 1) << o.out << o.err;
  EXPECT_NE(o.out.find("problem: damaged header: zone 59"), std::string::npos) << o.out;

  // Zone 59 made to hold four million blocks that are holes of a sparse file.
  tessera::FileHeader h = tessera::FileHeader::Decode(
      std::span<const uint8_t, tessera::kHeaderSize>(reinterpret_cast<const uint8_t*>(good.data()),
                                                     tessera::kHeaderSize));
  ASSERT_EQ(h.zone_start[59], h.zone_end[59]);
  h.zone_end[59] += 59 * 4'000'000;
  std::array<uint8_t, tessera::kHeaderSize> header;
  h.Encode(header);
  b = good;
  std::copy(header.begin(), header.end(), b.begin());
  Write("D.TSR", b);
  const auto sparse = static_cast<uintmax_t>(h.EndOfData());
  std::filesystem::resize_file(f, sparse);
  o = Tsr({"check", f}, {.seconds = 10});
  EXPECT_EQ(o.signal, 0) << "the check finishes";
  EXPECT_EQ(o.code, 1) << o.out << o.err;
  EXPECT_NE(o.out.find("not read after 256 damaged blocks in a row"), std::string::npos) << o.out;
  o = Tsr({"import", f, "--csv", Path("one.csv")}, {.seconds = 10});
  EXPECT_EQ(o.signal, 0);
  EXPECT_EQ(std::filesystem::file_size(f), sparse) << o.out << o.err;
}

// Runs tsr in a child process that file permissions apply to (see
// unprivileged.h), in-process: the child needs to reach only the scratch
// folder, not the program.
Outcome TsrUnprivileged(const std::vector<std::string>& args) {
  int pipes[2][2];
  if (::pipe(pipes[0]) != 0 || ::pipe(pipes[1]) != 0) return {};
  Outcome o;
  o.code = tessera::testing::RunUnprivileged([&] {
    std::ostringstream out, err;
    const int code = Run(args, out, err);
    const std::string texts[2] = {out.str(), err.str()};
    for (int i = 0; i < 2; ++i) {
      if (::write(pipes[i][1], texts[i].data(), texts[i].size()) < 0) return 99;
    }
    return code;
  });
  for (int i = 0; i < 2; ++i) {
    ::close(pipes[i][1]);
    std::string& text = i == 0 ? o.out : o.err;
    char buffer[4096];
    for (ssize_t n; (n = ::read(pipes[i][0], buffer, sizeof buffer)) > 0;) text.append(buffer, n);
    ::close(pipes[i][0]);
  }
  return o;
}

// A file the user may only read (mode 0444; as root, the commands run as
// nobody): every reading command works -- they used to fail with "share
// gate: Bad file descriptor" -- and a writing one says why it may not.
TEST_F(TsrCommandTest, ReadOnlyFileIsReadable) {
  const std::string f = Path("RO.TSR");
  Ok({"create", f, "R:NAME STRING(20); KEY R:BYNAME DUP (R:NAME)"});
  Write("r.csv", "R:NAME\nx\ny\n");
  Ok({"import", f, "--csv", Path("r.csv")});
  const std::string before = ReadAll(f);
  ::chmod(f.c_str(), 0444);
  tessera::testing::MakeReachable(dir.path());
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"tables", f}, {"schema", f}, {"dump", f, "--key", "R:BYNAME"}, {"check", f}}) {
    const Outcome o = TsrUnprivileged(args);
    EXPECT_EQ(o.code, 0) << args[0] << ": " << o.err;
    EXPECT_EQ(o.err, "") << args[0];
  }
  EXPECT_EQ(TsrUnprivileged({"dump", f}).out, "R:NAME\nx\ny\n");
  Outcome o = TsrUnprivileged({"import", f, "--csv", Path("r.csv")});
  EXPECT_EQ(o.code, 2);
  EXPECT_EQ(o.err, "tsr: " + f + ": access denied: you may not write this file (Permission denied)\n");
  o = TsrUnprivileged({"rebuild", f});
  EXPECT_EQ(o.code, 2);
  EXPECT_NE(o.err.find("access denied: you may not write"), std::string::npos) << o.err;
  EXPECT_EQ(ReadAll(f), before);
}

// A full disk, for real: the program runs with a file size limit, so the
// OS refuses its writes past it (EFBIG). A create leaves no file behind (it
// left one of 0 bytes); an import says why its commit failed -- the OS's
// words -- and how many rows were committed, and those are all there.
TEST_F(TsrCommandTest, FullDiskLeavesNoFileAndNamesTheOsError) {
  const std::string f = Path("FULL.TSR");
  Outcome o = Tsr({"create", f, kItems}, {.file_bytes = 1024});
  EXPECT_EQ(o.code, 2) << o.out << o.err;
  EXPECT_NE(o.err.find("File too large"), std::string::npos) << o.err;
  EXPECT_FALSE(std::filesystem::exists(f)) << "no file of 0 bytes";

  Ok({"create", f, kItems});
  std::string csv = "ITE:CHECKLISTNAME,ITE:ITEM\n";
  for (int i = 0; i < 3000; ++i) csv += "List " + std::to_string(i % 7) + ",Item " + std::to_string(i) + "\n";
  Write("items.csv", csv);
  // How much 1000 rows take, measured on a copy.
  std::filesystem::copy_file(f, Path("COPY.TSR"));
  Write("first.csv", csv.substr(0, csv.find("Item 999\n") + 9));
  Ok({"import", Path("COPY.TSR"), "--csv", Path("first.csv")});
  const uint64_t empty = std::filesystem::file_size(f);
  const uint64_t batch = std::filesystem::file_size(Path("COPY.TSR")) - empty;
  o = Tsr({"import", f, "--csv", Path("items.csv")}, {.file_bytes = empty + batch * 3 / 2});
  EXPECT_EQ(o.code, 2) << o.out << o.err;
  EXPECT_NE(o.err.find("commit failed: write " + f + ": File too large (error 90); 1000 row(s) "
                       "committed, the rows from line 1002 on are not written"),
            std::string::npos)
      << o.err;
  const std::string dump = Ok({"dump", f});
  EXPECT_EQ(std::count(dump.begin(), dump.end(), '\n'), 1001) << "the header and 1000 rows";
  EXPECT_EQ(Tsr({"check", f}).code, 0);
}

// Text in and out is UTF-8, stored as Windows-1252: "Café" takes 4 bytes, a
// 40-character name with one "ü" fits 40, accented names sort with their
// letters, and dumps show them as they went in (they showed "CafÃ©"). A row
// holding a character the code page cannot store, or NaN or infinity for a
// REAL, is refused with its line.
TEST_F(TsrCommandTest, TextIsStoredInWindows1252) {
  const std::string f = Path("TEXT.TSR");
  Ok({"create", f,
      "T:NAME STRING(40) PICTURE('@s40 – ä'), T:R REAL, T:NOTES MEMO(10); KEY T:K DUP NOCASE (T:NAME)"});
  const std::string forty = "Müller " + std::string(33, 'x');  // 40 characters, 41 UTF-8 bytes
  Write("t.csv", "T:NAME,T:R,T:NOTES\n"
                 "Zebra,1,\n"
                 "Émile,2,Grüße €\n"
                 "東京,3,\n"                  // line 4
                 "Apfel,nan,\n"               // line 5
                 "Apfel,-inf,\n"              // line 6
                 "Smile \xF0\x9F\x98\x80,4,\n"  // line 7
                 "Café,5,\n"
                 "Apfel,6,\n"
                 "Ölkanne,7,1234567890ü\n"     // line 10: 11 characters for 10
                 "Emil,8,\n" +
                     forty + ",9,\n");
  const Outcome o = Tsr({"import", f, "--csv", Path("t.csv")});
  EXPECT_EQ(o.code, 1) << o.err;
  EXPECT_EQ(o.out, "6 record(s) added, 5 refused\n");
  for (const char* line :
       {"line 4: T:NAME: character 1, \"東\" (U+6771), cannot be stored in Windows-1252",
        "line 5: T:R: not a finite number", "line 6: T:R: not a finite number",
        "line 7: T:NAME: character 7, \"\xF0\x9F\x98\x80\" (U+1F600), cannot be stored",
        "line 10: T:NOTES: longer than 10 characters"}) {
    EXPECT_NE(o.err.find(line), std::string::npos) << line << "\n" << o.err;
  }
  EXPECT_EQ(Ok({"dump", f, "--key", "T:K"}),
            "T:NAME,T:R,T:NOTES\nApfel,6,\nCafé,5,\nEmil,8,\nÉmile,2,Grüße €\n" + forty +
                ",9,\nZebra,1,\n");
  const std::string json = Ok({"dump", f, "--json"});
  EXPECT_NE(json.find("{\"T:NAME\": \"Émile\", \"T:R\": 2, \"T:NOTES\": \"Grüße €\"}"), std::string::npos)
      << json;
  const std::string stored = ReadAll(f);
  EXPECT_NE(stored.find("Caf\xE9"), std::string::npos) << "one byte for é";
  EXPECT_EQ(stored.find("Caf\xC3\xA9"), std::string::npos);
  EXPECT_NE(Ok({"schema", f}).find("PICTURE('@s40 – ä')"), std::string::npos);
  EXPECT_EQ(Tsr({"check", f}).code, 0);

  // A table name with an accent, given and shown in UTF-8.
  Ok({"create", f + "\\!Bücher", "B:TITLE STRING(20)"});
  EXPECT_NE(Ok({"tables", f}).find("Bücher  number"), std::string::npos);
  Write("b.csv", "B:TITLE\nÜber\n");
  Ok({"import", f + "\\!Bücher", "--csv", Path("b.csv")});
  EXPECT_EQ(Ok({"dump", f + "\\!Bücher"}), "B:TITLE\nÜber\n");
}

// Smaller matters of tsr's messages: an empty file has no tables, a file is
// named with its extension, and a directory is not "access denied".
TEST_F(TsrCommandTest, MessagesSayWhatTheyFound) {
  Write("EMPTY.TSR", "");
  EXPECT_EQ(Ok({"tables", Path("EMPTY.TSR")}), Path("EMPTY.TSR") + ": no tables (the file is empty)\n");
  Ok({"create", Path("ITEMS"), kItems});
  EXPECT_EQ(Tsr({"create", Path("ITEMS"), kItems}).err,
            "tsr: " + Path("ITEMS.TSR") + ": the table exists already\n");
  std::filesystem::create_directory(Path("FOLDER.TSR"));
  for (const char* command : {"tables", "dump", "import", "check"}) {
    std::vector<std::string> args = {command, Path("FOLDER")};
    if (std::string(command) == "import") args.insert(args.end(), {"--csv", Path("x.csv")});
    Write("x.csv", "A\n");
    const Outcome o = Tsr(args);
    EXPECT_EQ(o.code, 2) << command;
    EXPECT_EQ(o.err, "tsr: " + Path("FOLDER.TSR") + ": is a directory, not a Tessera file\n") << command;
  }
}

TEST_F(TsrCommandTest, BadInputLeavesFilesUnchanged) {
  const std::string f = Path("ITEMS.TSR");
  const std::string secret = Path("SECRET.TSR");
  Ok({"create", f, kItems});
  Ok({"create", secret, "S:X STRING(10)", "--password", "open sesame"});
  Write("bad.csv", "ITE:ITEM\n\"unclosed\n");
  Write("unknown.csv", "ITE:ITEM,ITE:COLOUR\na,b\n");
  Write("ok.csv", "ITE:ITEM\na\n");
  Write("short.csv", "");
  const std::string before = ReadAll(f), secret_before = ReadAll(secret);

  struct Case {
    std::vector<std::string> args;
    const char* message;
  } cases[] = {
      {{"tables", Path("MISSING.TSR")}, "no such file"},
      {{"schema", f + "\\!NOPE"}, "no table NOPE"},
      {{"create", f + "\\!NEW", "N:A STRING("}, "declaration, column 12: expected the length at the end"},
      {{"create", f + "\\!NEW", "N:A STRING(4) N:B LONG"}, "column 15: expected ',' or ';'"},
      {{"create", f + "\\!NEW", "N:A STRING(4); KEY N:K (N:Z)"}, "column 25: key component N:Z is no field"},
      {{"create", f, kItems}, "exists already"},
      {{"import", f, "--csv", Path("bad.csv")}, "line 2: a quoted value is not closed"},
      {{"import", f, "--csv", Path("unknown.csv")}, "has no field ITE:COLOUR"},
      {{"import", f, "--csv", Path("none.csv")}, "cannot be read"},
      {{"import", f, "--csv", Path("short.csv")}, "no header line"},
      {{"import", f}, "import needs --csv"},
      {{"dump", f, "--key", "NOPE"}, "no key named NOPE"},
      {{"dump", f, "--csv", "--json"}, "choose --csv or --json"},
      {{"schema", secret}, "not a Tessera file or wrong password"},
      {{"dump", secret, "--password", "wrong"}, "not a Tessera file or wrong password"},
      {{"check", secret, "--password", "wrong"}, "not a Tessera file or wrong password"},
      {{"import", secret, "--csv", Path("ok.csv")}, "not a Tessera file or wrong password"},
      {{"frobnicate", f}, "unknown command frobnicate"},
      {{"dump", f, "--colour"}, "unknown option --colour"},
      {{}, "usage:"},
  };
  for (const Case& c : cases) {
    const Outcome o = Tsr(c.args);
    const std::string what = c.args.empty() ? "(none)" : c.args[0] + " " + c.message;
    EXPECT_EQ(o.code, 2) << what;
    EXPECT_EQ(o.err.rfind("tsr: ", 0), 0u) << what << ": " << o.err;
    EXPECT_EQ(std::count(o.err.begin(), o.err.end(), '\n'), 1) << what << ": " << o.err;
    EXPECT_NE(o.err.find(c.message), std::string::npos) << what << ": " << o.err;
  }
  EXPECT_EQ(ReadAll(f), before);
  EXPECT_EQ(ReadAll(secret), secret_before);
  // The right password opens it.
  Write("s.csv", "S:X\nhidden\n");
  Ok({"import", secret, "--csv", Path("s.csv"), "--password", "open sesame"});
  EXPECT_EQ(Ok({"dump", secret, "--password", "open sesame"}), "S:X\nhidden\n");
  EXPECT_EQ(Tsr({"check", secret, "--password", "open sesame"}).code, 0);
  EXPECT_EQ(ReadAll(secret).find("hidden"), std::string::npos) << "stored enciphered";
}

}  // namespace
}  // namespace tsr
