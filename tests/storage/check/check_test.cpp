// The integrity check: each kind of damage is found and named, and no
// damaged file makes the check crash or hang.
#include "storage/check/check.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include "tests/support/storage/raw_records.h"
#include "storage/file/tsr_file.h"
#include "storage/keys/keyed_table.h"
#include "tests/support/storage/items_declaration.h"
#include "tests/support/storage/mem_env.h"
#include "tests/support/storage/scratch_dir.h"

#if defined(__SANITIZE_ADDRESS__)
// Set under AddressSanitizer, detected through GCC's macro or Clang's __has_feature. It shrinks
// the random-damage run.
#define TSR_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TSR_SANITIZED 1
#endif
#endif

namespace tessera {
namespace {

using testing::AddField;
using testing::ScratchDir;
using Bytes = std::vector<uint8_t>;

// I:LIST STRING(20), I:PRIORITY REAL, I:ITEM STRING(40), I:NOTES MEMO(300);
// KEY I:BYITEM DUP NOCASE (I:LIST, -I:PRIORITY, I:ITEM); KEY I:BYNAME (I:ITEM)
TableDeclaration Items() {
  // The fields are laid out as list 0-19, priority 20-27 and item 28-67, so the record is 68
  // bytes. The memo is declared apart from the record. Key component indices refer to the fields
  // in the order they are added.
  TableDeclaration d;
  d.attributes = kTableCreate;
  d.record_size = 68;
  AddField(&d, "I:LIST", FieldType::kString, 0, 20);
  AddField(&d, "I:PRIORITY", FieldType::kReal, 20, 8);
  AddField(&d, "I:ITEM", FieldType::kString, 28, 40);
  MemoDescription notes;
  notes.label = "I:NOTES";
  notes.size = 300;
  d.memos = {notes};
  // I:BYITEM allows duplicates and ignores case; it sorts by list, then priority descending, then
  // item. I:BYNAME has no flags, and the fixture keeps its item values unique.
  KeyDescription by_item{"I:BYITEM", "", kKeyDuplicates | kKeyNoCase,
                         {KeyComponent::Ascending(0), KeyComponent::Descending(1),
                          KeyComponent::Ascending(2)}};
  KeyDescription by_name{"I:BYNAME", "", 0, {KeyComponent::Ascending(2)}};
  d.keys = {by_item, by_name};
  return d;
}

// Puts one problem per line, so tests can search for substrings and print the whole report when an
// expectation fails.
std::string Joined(const CheckReport& r) {
  std::string s;
  for (const auto& p : r.problems) s += p + "\n";
  return s;
}

class CheckerTest : public ::testing::Test {
 protected:
  // Builds the sound file that every test starts from: 300 records whose list cycles through 7
  // values, with priority i % 11 and unique names from "Item 0" to "Item 299". The file's bytes
  // are kept in `original`, so each test can write damaged copies or restore it.
  CheckerTest() {
    file = dir.File("ITEMS.TSR");
    KeyedTable t;
    const TableDeclaration d = Items();
    Status s = t.Create(file, d);
    EXPECT_TRUE(s.ok()) << s.ToString();
    EXPECT_TRUE(t.BeginBatch().ok());
    for (int i = 0; i < 300; ++i) {
      // The record starts as spaces, and the text is copied over them. The double's 8 bytes are
      // copied raw, in host byte order.
      Bytes r(d.record_size, ' ');
      const std::string list = "List " + std::to_string(i % 7);
      const std::string item = "Item " + std::to_string(i);
      const double priority = i % 11;
      std::copy(list.begin(), list.end(), r.begin());
      std::memcpy(r.data() + 20, &priority, 8);
      std::copy(item.begin(), item.end(), r.begin() + 28);
      // The memo buffer is reused from one Add to the next, so it is blanked first. Then every
      // fifth record, 60 in all, gets 280 'n' bytes.
      std::fill(t.memo(0).begin(), t.memo(0).end(), ' ');
      if (i % 5 == 0) std::fill(t.memo(0).begin(), t.memo(0).begin() + 280, 'n');
      s = t.Add(r);
      EXPECT_TRUE(s.ok()) << s.ToString();
    }
    EXPECT_TRUE(t.EndBatch().ok());
    EXPECT_TRUE(t.Close().ok());
    original = Read(file);
  }

  static Bytes Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
  }
  // Truncates first, so shorter contents fully replace a longer earlier file.
  void WriteFile(const Bytes& bytes) {
    std::ofstream(file, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  CheckReport Check() {
    CheckReport r;
    // Damage is expected in the report, not in the status: the status must stay ok for every test
    // that uses this helper.
    Status s = CheckFile(file, "", &r);
    EXPECT_TRUE(s.ok()) << s.ToString();
    return r;
  }
  // Changes the file's records through the engine: `edit` gets the records
  // and the file in write intent.
  void Edit(const std::function<void(RawRecords&)>& edit) {
    // Opens deny-all and read-write, and begins write intent before RawRecords touches the file.
    // Commit must succeed before Close.
    TsrFile f;
    ASSERT_TRUE(f.Open(file, mode::kReadWrite | mode::kDenyAll).ok());
    ASSERT_TRUE(f.BeginWriteIntent().ok());
    RawRecords raw(&f);
    edit(raw);
    ASSERT_TRUE(raw.Commit().ok());
    ASSERT_TRUE(f.Close().ok());
  }
  // The first record whose key passes `match`.
  static RawRecords::Entry Find(RawRecords& raw, const std::function<bool(const Bytes&)>& match) {
    // Keeps only the first match in walk order. If nothing matches, the returned entry has an
    // empty key and the EXPECT below fails.
    RawRecords::Entry found;
    EXPECT_TRUE(raw.Walk([&](RawRecords::Bytes k, RawRecords::Bytes d) {
                     if (found.key.empty() && match(Bytes(k.begin(), k.end()))) {
                       found = {Bytes(k.begin(), k.end()), Bytes(d.begin(), d.end())};
                     }
                   }).ok());
    EXPECT_FALSE(found.key.empty());
    return found;
  }

  ScratchDir dir;
  MemEnv mem;
  std::string file;
  Bytes original;
};

TEST_F(CheckerTest, SoundFileHasNoProblems) {
  const CheckReport r = Check();
  EXPECT_TRUE(r.problems.empty()) << Joined(r);
}

TEST_F(CheckerTest, FindsAndNamesEachFault) {
  // A flipped byte inside a block: the record count of the first block.
  {
    Bytes b = original;
    // Zone starts are read from offset 32 and zone ends from 272, 4 bytes per zone. The first zone
    // whose end exceeds its start gives the unit. A block at unit u begins at 512 + 256 * u, so
    // for unit 0 the flipped byte is at 522.
    int32_t start = 0;
    int zone = 1;
    for (; zone < 60; ++zone) {
      int32_t s, e;
      std::memcpy(&s, &b[32 + 4 * zone], 4);
      std::memcpy(&e, &b[272 + 4 * zone], 4);
      if (e > s) {
        start = s;
        break;
      }
    }
    b[512 + 256 * start + 10] ^= 0x5A;
    WriteFile(b);
    const std::string p = Joined(Check());
    EXPECT_NE(p.find("block at unit " + std::to_string(start)), std::string::npos) << p;
  }
  // A truncated file.
  {
    // Cutting 700 bytes removes more than two 256-byte units, so the header still points at blocks
    // past the new end.
    WriteFile(Bytes(original.begin(), original.end() - 700));
    const std::string p = Joined(Check());
    EXPECT_NE(p.find("the file is truncated"), std::string::npos) << p;
    EXPECT_NE(p.find("beyond the end of the file"), std::string::npos) << p;
  }
  // A file cut to nothing (which the engine would take for a new one).
  {
    WriteFile({});
    EXPECT_NE(Joined(Check()).find("the file is empty"), std::string::npos);
  }
  // A key entry removed.
  {
    WriteFile(original);
    Bytes removed;
    Edit([&](RawRecords& raw) {
      // The expected messages below name I:BYNAME, so these byte tests must select one of its
      // entries.
      auto e = Find(raw, [](const Bytes& k) { return k.size() > 9 && k[0] < 0xFE && k[4] == 1; });
      removed = e.data;  // the unique key's data: the record number
      bool found = false;
      ASSERT_TRUE(raw.Delete(e.key, &found).ok());
    });
    const std::string p = Joined(Check());
    // Reads the first four data bytes as a big-endian number. For example, 00 00 01 2C gives 300.
    const uint32_t n = uint32_t{removed[0]} << 24 | removed[1] << 16 | removed[2] << 8 | removed[3];
    EXPECT_NE(p.find("key I:BYNAME: record " + std::to_string(n) + " has no entry"), std::string::npos) << p;
    EXPECT_NE(p.find("key I:BYNAME: the counter says 300, there are 299"), std::string::npos) << p;
  }
  // A counter changed.
  {
    WriteFile(original);
    Edit([&](RawRecords& raw) {
      // The entry is deleted and then inserted again with its first data byte raised by one; the
      // report must then read 301 where there are 300.
      auto e = Find(raw, [](const Bytes& k) { return k.size() == 6 && k[4] == 0xF6 && k[5] == 0xF3; });
      bool found = false;
      ASSERT_TRUE(raw.Delete(e.key, &found).ok());
      e.data[0] += 1;
      ASSERT_TRUE(raw.Insert(e.key, e.data).ok());
    });
    const std::string p = Joined(Check());
    EXPECT_NE(p.find("the data counter says 301, there are 300"), std::string::npos) << p;
  }
  // An entry that names a record which is gone.
  {
    WriteFile(original);
    Edit([&](RawRecords& raw) {
      // The expected messages show that removing this entry leaves key entries pointing at a
      // missing record and a memo with no owner.
      auto e = Find(raw, [](const Bytes& k) { return k.size() == 9 && k[4] == 0xF3; });
      bool found = false;
      ASSERT_TRUE(raw.Delete(e.key, &found).ok());
    });
    const std::string p = Joined(Check());
    EXPECT_NE(p.find("which does not exist"), std::string::npos) << p;
    EXPECT_NE(p.find("belongs to no record"), std::string::npos) << p << "(its memo)";
  }
}

// Thousands of randomly damaged copies: the check always returns -- with
// problems or an error -- and never crashes or hangs.
TEST_F(CheckerTest, SurvivesRandomDamage) {
#ifdef TSR_SANITIZED
  // Fewer copies under the sanitizer keep the run time down.
  const int kCopies = 300;
#else
  const int kCopies = 2000;
#endif
  // A fixed seed makes every damaged copy the same from run to run.
  std::mt19937 rng(20261211);
  // Returns a value in [0, n - 1]. The `!b.empty()` guard below keeps n above zero.
  auto pick = [&](size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(rng); };
  int found = 0, refused = 0;
  for (int copy = 0; copy < kCopies; ++copy) {
    Bytes b = original;
    const int damages = 1 + static_cast<int>(pick(3));
    for (int d = 0; d < damages && !b.empty(); ++d) {
      switch (pick(5)) {
        case 0: b[pick(b.size())] ^= static_cast<uint8_t>(1u << pick(8)); break;
        case 1: b[pick(b.size())] = static_cast<uint8_t>(pick(256)); break;
        // The new size can be zero, which ends the damage loop for this copy.
        case 2: b.resize(pick(b.size())); break;
        case 3: {
          const size_t at = pick(b.size());
          for (size_t i = at; i < std::min(b.size(), at + 16); ++i) b[i] = static_cast<uint8_t>(pick(256));
          break;
        }
        default: {
          // Rounds down to a multiple of 256 and clips at the end, so one whole unit-aligned span
          // is zeroed. For example, a pick of 1000 zeroes bytes 768 to 1023.
          const size_t at = pick(b.size()) / 256 * 256;
          std::fill(b.begin() + at, b.begin() + std::min(b.size(), at + 256), 0);
        }
      }
    }
    // In memory: the check reads through its Env, so the copies need no disk.
    mem.SetContents(file, b);
    CheckReport r;
    Status s = CheckFile(file, "", &r, &mem);
    // A non-ok status counts as refused and a non-empty report as found. A copy with neither went
    // unnoticed.
    if (!s.ok()) {
      ++refused;
    } else if (!r.problems.empty()) {
      ++found;
    }
  }
  // Only copies whose report is non-empty count; refused copies do not.
  EXPECT_GT(found, kCopies / 2) << "most damage is found";
  (void)refused;
}

}  // namespace
}  // namespace tessera
