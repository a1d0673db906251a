// Keyed tables shared by processes: four writer processes adding to one
// table in deny-none mode, with a fifth process checking the file over and
// over while they write. Every record arrives, every key is sound, no
// internal failure, and every check in between sees a sound file.
//
// Each writer adds 2,000 records, some committed one by one and some in
// batches. TSR_EVERY_ADD_COMMITS=1 commits every add on its own (the CTest
// entry ConcurrentWritersLong, label "long").
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <random>
#include <set>
#include <string>

#include "storage/check/check.h"
#include "storage/file/file_registry.h"
#include "storage/keys/keyed_table.h"
#include "tests/support/storage/child_process.h"
#include "tests/support/storage/items_declaration.h"
#include "tests/support/storage/scratch_dir.h"

namespace tessera {
namespace {

using testing::ChildProcess;
using testing::ScratchDir;

constexpr int kWriters = 4;
constexpr int kAdds = 2000;
constexpr uint32_t kShared = mode::kReadWrite | mode::kDenyNone;

// WRITER LONG, SEQ LONG, NAME STRING(24); keys BYWRITER (unique: writer,
// sequence) and BYNAME (duplicates, case-insensitive).
TableDeclaration Declaration() {
  TableDeclaration d;
  d.attributes = kTableCreate;
  d.record_size = 32;
  testing::AddField(&d, "CW:WRITER", FieldType::kLong, 0, 4);
  testing::AddField(&d, "CW:SEQ", FieldType::kLong, 4, 4);
  testing::AddField(&d, "CW:NAME", FieldType::kString, 8, 24);
  d.keys.push_back({"CW:BYWRITER", "", 0, {KeyComponent::Ascending(0), KeyComponent::Ascending(1)}});
  d.keys.push_back({"CW:BYNAME", "", kKeyDuplicates | kKeyNoCase, {KeyComponent::Ascending(2)}});
  return d;
}

std::vector<uint8_t> Record(int32_t writer, int32_t seq) {
  std::vector<uint8_t> r(32, ' ');
  std::memcpy(r.data(), &writer, 4);
  std::memcpy(r.data() + 4, &seq, 4);
  const std::string name = (seq % 2 ? "name " : "NAME ") + std::to_string(seq % 97);
  std::memcpy(r.data() + 8, name.data(), name.size());
  return r;
}

int Writer(const std::string& table, int32_t writer, bool every_add_commits) {
  TsrFileRegistry registry;
  KeyedTable t(TableServices{Env::Default(), &registry, &registry, nullptr});
  const TableDeclaration d = Declaration();
  OpenOptions o;
  o.mode = kShared;
  if (!t.Open(table, &d, o).ok()) return 10;
  std::mt19937 rng(static_cast<uint32_t>(writer) * 7919u);
  int32_t seq = 0;
  while (seq < kAdds) {
    // Half the time one add committed on its own, else a batch of adds
    // committed together (holding the writer byte meanwhile).
    const int n = every_add_commits || rng() % 2 ? 1 : 2 + static_cast<int>(rng() % 40);
    const bool batch = n > 1;
    if (batch && !t.BeginBatch().ok()) return 11;
    for (int i = 0; i < n && seq < kAdds; ++i) {
      Status s = t.Add(Record(writer, seq++));
      if (!s.ok()) return s.failure() != 0 ? 12 : 13;
    }
    if (batch && !t.EndBatch().ok()) return 14;
  }
  return t.Close().ok() ? 0 : 15;
}

// Checks the file again and again until a file named like it with
// ".stop" appears; answers the number of checks and the first problem.
int Checker(const std::string& file, ChildProcess& me) {
  int checks = 0;
  std::string problem;
  for (;;) {
    CheckReport report;
    Status s = CheckFile(file, "", &report);
    ++checks;
    if (!s.ok() && problem.empty()) problem = s.ToString();
    if (!report.sound() && problem.empty()) problem = report.problems.front();
    if (::access((file + ".stop").c_str(), F_OK) == 0) break;
    ::usleep(10 * 1000);
  }
  me.Send(std::to_string(checks) + " " + (problem.empty() ? "sound" : problem));
  return 0;
}

TEST(KeyedTableSharingTest, FourWritersInDenyNoneModeAddEveryRecord) {
  ScratchDir dir;
  const std::string table = dir.File("SHARED");
  const std::string file = table + ".TSR";
  {
    KeyedTable t;
    ASSERT_TRUE(t.Create(table, Declaration()).ok());
    ASSERT_TRUE(t.Close().ok());
  }
  const char* every = std::getenv("TSR_EVERY_ADD_COMMITS");
  const bool every_add_commits = every != nullptr && *every == '1';
  ChildProcess checker([&](ChildProcess& me) { return Checker(file, me); });
  std::vector<std::unique_ptr<ChildProcess>> writers;
  for (int w = 0; w < kWriters; ++w) {
    writers.push_back(std::make_unique<ChildProcess>(
        [&, w](ChildProcess&) { return Writer(table, w, every_add_commits); }));
  }
  for (int w = 0; w < kWriters; ++w) EXPECT_EQ(writers[w]->Wait(), 0) << "writer " << w;
  { std::ofstream stop(file + ".stop"); }
  std::string line;
  ASSERT_TRUE(checker.Read(&line, 120000));
  EXPECT_EQ(checker.Wait(), 0);
  EXPECT_NE(line.find(" sound"), std::string::npos) << line;
  std::cout << "checks made while the writers wrote: " << line << "\n";

  KeyedTable t;
  ASSERT_TRUE(t.Open(table, nullptr).ok());
  int32_t count = 0;
  ASSERT_TRUE(t.Records(kDataCounterIndex, &count).ok());
  EXPECT_EQ(count, kWriters * kAdds);
  std::vector<uint32_t> numbers;
  ASSERT_TRUE(t.RecordNumbers(&numbers).ok());
  EXPECT_EQ(numbers.size(), static_cast<size_t>(kWriters * kAdds));
  std::set<std::pair<int32_t, int32_t>> seen;
  std::vector<uint8_t> buffer(32);
  for (uint32_t n : numbers) {
    ASSERT_TRUE(t.Fetch(n, buffer).ok()) << n;
    int32_t writer, seq;
    std::memcpy(&writer, buffer.data(), 4);
    std::memcpy(&seq, buffer.data() + 4, 4);
    EXPECT_EQ(buffer, Record(writer, seq));
    EXPECT_TRUE(seen.emplace(writer, seq).second) << writer << "/" << seq;
  }
  EXPECT_EQ(seen.size(), static_cast<size_t>(kWriters * kAdds)) << "every add, once";
  // Each record is found by its unique key; each key walks every record.
  for (int32_t w = 0; w < kWriters; ++w) {
    for (int32_t seq : {0, kAdds / 2, kAdds - 1}) {
      std::vector<uint8_t> probe = Record(w, seq);
      ASSERT_TRUE(t.Find(0, probe).ok());
      EXPECT_EQ(probe, Record(w, seq));
    }
  }
  for (int k = 0; k < 2; ++k) {
    KeyWalk walk(&t, k);
    int entries = 0;
    while (walk.Next().ok()) ++entries;
    EXPECT_EQ(entries, kWriters * kAdds) << "key " << k;
  }
  ASSERT_TRUE(t.Close().ok());
  CheckReport report;
  ASSERT_TRUE(CheckFile(file, "", &report).ok());
  EXPECT_TRUE(report.sound()) << report.problems.front();
}

}  // namespace
}  // namespace tessera
