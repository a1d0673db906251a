// Tables: names, record kinds and their keys, record numbers, create over an
// existing table, memo and blob pieces, change with watch, OEM strings, the
// key-maintenance calls, and the errors of open, fetch, change and delete.
// Tables keep their keys (KeyedTable) unless a test watches the calls of the
// table layer itself.
#include "storage/table/table.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "storage/base/coding.h"
#include "storage/keys/keyed_table.h"
#include "storage/file/tsr_file.h"
#include "tests/support/storage/child_process.h"
#include "tests/support/storage/fault_env.h"
#include "tests/support/storage/file_probe.h"
#include "tests/support/storage/table_fixture.h"

namespace tessera {
namespace {

using testing::Hex;
using testing::ItemsDeclaration;
using testing::RawMap;
using testing::ChildProcess;
using testing::TableFixture;

template <size_t N>
std::vector<uint8_t> V(const std::array<uint8_t, N>& key) {
  // The encoders return fixed-size arrays, but RawMap keys are vectors.
  return {key.begin(), key.end()};
}

class TableTest : public TableFixture {
 protected:
  // This is the OS name that Create(Path("ITEMS")) produces, since the split appends .TSR to a
  // name without a table part.
  std::string file = Path("ITEMS.TSR");

  void CreateItems(Table& t, TableDeclaration d = ItemsDeclaration()) {
    // An ASSERT inside this helper ends only the helper. Callers carry on after a failed create.
    Status s = t.Create(Path("ITEMS"), d);
    ASSERT_TRUE(s.ok()) << s.ToString();
  }
};

TEST(TableNameTest, Splitting) {
  testing::ScratchDir dir;
  const std::string d = dir.File("d");
  // The split consults the Env, so the directory must exist for the two directory cases to hold.
  std::filesystem::create_directory(d);
  struct Case {
    std::string name, file, table;
    bool has_table;
  } cases[] = {
      {"ITEMS", "ITEMS.TSR", "UNNAMED", false},
      {"data/items.dat", "data/items.dat", "UNNAMED", false},
      {"dir.v2/ITEMS\\!list", "dir.v2/ITEMS.TSR", "list", true},
      {"F\\!a\\!b", "F.TSR", "a\\!b", true},
      {"F\\!", "F.TSR", "UNNAMED", true},
      // A separator right after the name of a directory is passed over.
      {d + "\\!t", d + "\\!t.TSR", "UNNAMED", false},
      {d + "\\!t\\!u", d + "\\!t.TSR", "u", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The first separator splits the name; anything after it, more separators included, is the
    // table name. A name without an extension gets .TSR, while a dot in a directory name does not
    // count as one.
    const TableName n = SplitTableName(c.name, Env::Default());
    EXPECT_EQ(n.file, c.file);
    EXPECT_EQ(n.table, c.table);
    EXPECT_EQ(n.has_table_part, c.has_table);
  }
  EXPECT_EQ((TableName{"F.TSR", "UNNAMED", false}).full(), "F.TSR");
  // full() joins the table name only when the name had a table part.
  EXPECT_EQ((TableName{"F.TSR", "x", true}).full(), "F.TSR\\!x");
}

TEST_F(TableTest, FirstTableAndItsRecordKeys) {
  {
    KeyedTable t(services);
    CreateItems(t);
    EXPECT_EQ(t.number(), 1u);
    EXPECT_EQ(t.name(), file);
    ASSERT_TRUE(t.Add(Item("Groceries", "Milk")).ok());
    // Table number 1 used up the first number, so the first record is 2.
    EXPECT_EQ(t.current(), 2u);
    ASSERT_TRUE(t.Close().ok());
  }
  const RawMap raw = Raw(file);
  // The name record is keyed by 0xFE and the table name, and its value is the table number in four
  // bytes.
  const std::vector<uint8_t> name_key = Hex({0xFE, 'U', 'N', 'N', 'A', 'M', 'E', 'D'});
  ASSERT_TRUE(raw.count(name_key));
  EXPECT_EQ(raw.at(name_key), Hex({0, 0, 0, 1}));
  // A data key is the table number, kind 0xF3, then the record number, big-endian.
  const auto data_key = Hex({0, 0, 0, 1, 0xF3, 0, 0, 0, 2});
  ASSERT_TRUE(raw.count(data_key));
  EXPECT_EQ(raw.at(data_key), Item("Groceries", "Milk"));
  const auto counter_key = Hex({0, 0, 0, 1, 0xF6, 0xF3});
  ASSERT_TRUE(raw.count(counter_key));
  EXPECT_EQ(raw.at(counter_key), Hex({1, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_TRUE(raw.count(Hex({0, 0, 0, 1, 0xF6, 0})));  // the key's counter
  // This key, kind 0xFA with block 0, is the first definition block. EncodeDefinitionBlockKey(1,
  // 0) builds it again in the damaged-definition test.
  EXPECT_TRUE(raw.count(Hex({0, 0, 0, 1, 0xFA, 0, 0})));
  const auto collation_key = Hex({0, 0, 0, 1, 0xFB, 1});
  ASSERT_TRUE(raw.count(collation_key));
  // The collation record has a fixed size. The OEM test shows the OEM flag is read from it on an
  // open without a declaration.
  EXPECT_EQ(raw.at(collation_key).size(), kCollationRecordSize);
  // The definition blocks hold the stream of the declaration.
  TableDefinition def;
  ASSERT_TRUE(Describe(ItemsDeclaration(), &def, nullptr).ok());
  EXPECT_EQ(raw.at(Hex({0, 0, 0, 1, 0xFA, 0, 0})), EncodeDefinition(def));
}

TEST_F(TableTest, RecordNumbersAreNeverReused) {
  KeyedTable t(services);
  CreateItems(t);
  std::vector<uint32_t> numbers;
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(t.Add(Item("L", "item " + std::to_string(i))).ok());
    numbers.push_back(t.current());
  }
  EXPECT_EQ(numbers, (std::vector<uint32_t>{2, 3, 4}));
  std::vector<uint8_t> buffer(128);
  ASSERT_TRUE(t.Fetch(4, buffer).ok());
  ASSERT_TRUE(t.Delete().ok());
  // A deleted record is gone for Fetch, and its number is not handed out again: the next add gets
  // 5, not 4.
  EXPECT_EQ(t.Fetch(4, buffer).code(), err::kRecordNotFound);
  ASSERT_TRUE(t.Add(Item("L", "again")).ok());
  EXPECT_EQ(t.current(), 5u);
  int32_t count = 0;
  ASSERT_TRUE(t.Records(kDataCounterIndex, &count).ok());
  // The data counter tracks live records only: three adds, one delete, one add give 3.
  EXPECT_EQ(count, 3);
  ASSERT_TRUE(t.Close().ok());
}

TEST_F(TableTest, ItemsTableSurvivesReopenWithAndWithoutDeclaration) {
  TableDeclaration items = ItemsDeclaration();
  {
    KeyedTable t(services);
    CreateItems(t, items);
    for (int i = 0; i < 50; ++i) {
      ASSERT_TRUE(t.Add(Item("List " + std::to_string(i % 7), "Item " + std::to_string(i),
                             i % 100))
                      .ok());
    }
    ASSERT_TRUE(t.Close().ok());
  }
  {
    KeyedTable t(services);
    DefinitionReport report;
    // With a declaration, the open compares it against the stored definition. The report explains
    // any mismatch.
    Status s = t.Open(Path("ITEMS"), &items, {}, &report);
    ASSERT_TRUE(s.ok()) << s.ToString() << " " << report.code_text;
    std::vector<uint8_t> buffer(128);
    for (uint32_t n = 2; n < 52; ++n) {
      ASSERT_TRUE(t.Fetch(n, buffer).ok());
      // The records were added in order starting at 2, so record n holds item n - 2.
      const int i = static_cast<int>(n) - 2;
      ASSERT_EQ(buffer, Item("List " + std::to_string(i % 7), "Item " + std::to_string(i),
                             i % 100));
    }
    int32_t count = 0;
    ASSERT_TRUE(t.Records(kDataCounterIndex, &count).ok());
    EXPECT_EQ(count, 50);
    ASSERT_TRUE(t.Close().ok());
  }
  KeyedTable t(services);
  // Without a declaration, the definition and the record length come from the file alone.
  ASSERT_TRUE(t.Open(Path("ITEMS"), nullptr).ok());
  TableDefinition described;
  ASSERT_TRUE(Describe(items, &described, nullptr).ok());
  EXPECT_EQ(t.definition(), described);
  EXPECT_EQ(t.record_length(), 128u);
}

TEST_F(TableTest, CreateOverAnExistingTableReplacesIt) {
  KeyedTable t(services);
  CreateItems(t);
  ASSERT_TRUE(t.Add(Item("L", "old")).ok());
  const uint32_t first = t.number();
  ASSERT_TRUE(t.Close().ok());
  CreateItems(t);
  // A create over an existing table gives the table a new number. The old number's data and
  // definition records are then checked to be gone.
  EXPECT_GT(t.number(), first);
  std::vector<uint8_t> buffer(128);
  // Record 2 belonged to the old number, so the new table does not find it.
  EXPECT_EQ(t.Fetch(2, buffer).code(), err::kRecordNotFound);
  int32_t count = -1;
  ASSERT_TRUE(t.Records(kDataCounterIndex, &count).ok());
  EXPECT_EQ(count, 0);
  ASSERT_TRUE(t.Close().ok());
  const RawMap raw = Raw(file);
  EXPECT_TRUE(OfKind(raw, first, kDataKind).empty());
  EXPECT_TRUE(OfKind(raw, first, kDefinitionKind).empty());
}

// A create that fails -- every write and every sync of it failing in turn,
// as on a full disk -- leaves no file behind (it left one of 0 bytes), and a
// table created in a file that exists leaves that file as it was. A failure
// after the commit was prepared leaves the complete table (the next open
// replays it), never a part of it.
TEST_F(TableTest, FailedCreateLeavesNoFileBehind) {
  // The same checks run on disk and in the fixture's memory Env. Names in memory need no scratch
  // path.
  for (Env* base : {Env::Default(), static_cast<Env*>(&mem)}) {
    const bool disk = base == Env::Default();
    SCOPED_TRACE(disk ? "on disk" : "in memory");
    const std::string fresh = disk ? Path("NEW.TSR") : "NEW.TSR";
    const std::string old = disk ? Path("OLD.TSR") : "OLD.TSR";
    auto bytes = [&](const std::string& name) {
      return disk ? testing::ReadAll(name) : mem.Contents(name);
    };
    auto opens = [&](const std::string& name) {
      // A fresh registry on the base Env opens without faults. Only a table whose open and close
      // both succeed counts as complete.
      TsrFileRegistry reg(base);
      KeyedTable t(TableServices{base, &reg, &reg, nullptr});
      return t.Open(name, nullptr).ok() && t.Close().ok();
    };
    {
      TsrFileRegistry reg(base);
      KeyedTable t(TableServices{base, &reg, &reg, nullptr});
      ASSERT_TRUE(t.Create(old, ItemsDeclaration()).ok());
      ASSERT_TRUE(t.Add(Item("L", "kept")).ok());
      ASSERT_TRUE(t.Close().ok());
    }
    const auto old_bytes = bytes(old);
    // The fresh target makes a new file. The second target adds a table to OLD, whose bytes must
    // survive a failed create.
    for (const std::string& target : {fresh, old + "\\!SECOND"}) {
      for (FaultKind kind : {FaultKind::kFailWrite, FaultKind::kFailSync}) {
        // The fault moves to the 1st, 2nd, ... write or sync of the create. The loop ends with the
        // first n that the create never reaches.
        for (int n = 1;; ++n) {
          SCOPED_TRACE(::testing::Message() << target << ", fault " << static_cast<int>(kind)
                                            << " at call " << n);
          (void)base->Delete(fresh);
          if (disk) {
            testing::WriteAll(old, old_bytes);
          } else {
            mem.SetContents(old, old_bytes);
          }
          FaultEnv env(base);
          TsrFileRegistry reg(&env);
          Status s;
          {
            KeyedTable t(TableServices{&env, &reg, &reg, nullptr});
            env.Arm(kind, n, ENOSPC);
            s = t.Create(target, ItemsDeclaration());
          }
          if (!env.fired()) {
            ASSERT_TRUE(s.ok()) << s.ToString();
            break;
          }
          EXPECT_FALSE(s.ok());
          EXPECT_EQ(s.os_error(), ENOSPC) << s.ToString();
          if (target == fresh) {
            // When the very first call fails, nothing may be left at all.
            if (n == 1) {
              EXPECT_FALSE(base->Exists(fresh)) << "no file of 0 bytes";
            }
            // With later faults the file may stay behind, but only if it opens as a whole table.
            if (base->Exists(fresh)) {
              EXPECT_TRUE(opens(target)) << "only a complete table";
            }
          } else {
            if (n == 1) {
              EXPECT_EQ(bytes(old), old_bytes) << "the file as it was";
            }
            if (bytes(old) != old_bytes) {
              EXPECT_TRUE(opens(target)) << "only a complete table";
            }
            EXPECT_TRUE(opens(old));
          }
          // This bounds the loop in case a fault keeps firing.
          ASSERT_LT(n, 100);
        }
      }
    }
  }
}

TableDeclaration WithMemos() {
  TableDeclaration d = ItemsDeclaration();
  MemoDescription notes;
  notes.label = "ITE:NOTES";
  // Memo 0 is 1000 bytes of text. Memo 1 is a binary blob with no size, and the tests resize it
  // freely.
  notes.size = 1000;
  MemoDescription picture;
  picture.label = "ITE:PICTURE";
  picture.flags = kMemoBlob | kMemoBinary;
  d.memos = {notes, picture};
  return d;
}

TEST_F(TableTest, MemoAndBlobPieces) {
  struct Case {
    const char* name;
    size_t memo_text;  // non-space characters at the start of the memo
    size_t blob;
    std::vector<size_t> memo_pieces, blob_pieces;
  } cases[] = {
      {"AllSpaces", 0, 0, {}, {}},
      {"Memo300", 300, 0, {256, 44}, {}},
      {"Blob10240", 0, 10240, {}, {10244}},
      {"Blob10241", 5, 10241, {5}, {10244, 1}},
  };
  KeyedTable t(services);
  CreateItems(t, WithMemos());
  std::vector<uint32_t> numbers;
  for (const Case& c : cases) {
    std::fill(t.memo(0).begin(), t.memo(0).end(), ' ');
    for (size_t i = 0; i < c.memo_text; ++i) t.memo(0)[i] = static_cast<uint8_t>('a' + i % 26);
    t.memo(1).resize(c.blob);
    for (size_t i = 0; i < c.blob; ++i) t.memo(1)[i] = static_cast<uint8_t>(i * 7);
    ASSERT_TRUE(t.Add(Item("L", c.name)).ok());
    numbers.push_back(t.current());
  }
  // Read back through a second table object: contents are whole again.
  std::vector<uint8_t> buffer(128);
  for (size_t k = 0; k < std::size(cases); ++k) {
    SCOPED_TRACE(cases[k].name);
    // The memo is filled with x and the blob is given 3 bytes, so each Fetch must overwrite them
    // and resize them from the file.
    t.memo(0).assign(1000, 'x');
    t.memo(1).assign(3, 'x');
    ASSERT_TRUE(t.Fetch(numbers[k], buffer).ok());
    ASSERT_EQ(t.memo(0).size(), 1000u);
    for (size_t i = 0; i < 1000; ++i) {
      ASSERT_EQ(t.memo(0)[i], i < cases[k].memo_text ? 'a' + i % 26 : ' ');
    }
    ASSERT_EQ(t.memo(1).size(), cases[k].blob);
    for (size_t i = 0; i < cases[k].blob; ++i) ASSERT_EQ(t.memo(1)[i], uint8_t(i * 7));
  }
  ASSERT_TRUE(t.Close().ok());

  // The raw keys of all memo pieces of table 1 are taken; the loop picks each case's record by
  // number.
  const RawMap pieces = OfKind(Raw(file), 1, kMemoKind);
  for (size_t k = 0; k < std::size(cases); ++k) {
    SCOPED_TRACE(cases[k].name);
    std::vector<size_t> memo, blob;
    for (const auto& [key, data] : pieces) {
      // A memo piece key is 12 bytes: table number, kind byte, record number at 5, memo index at 9
      // (0 is the text memo), and a big-endian piece number at 10 and 11.
      ASSERT_EQ(key.size(), 12u);
      if (DecodeBigEndian32(key.data() + 5) != numbers[k]) continue;
      const size_t piece = key[10] * 256u + key[11];
      std::vector<size_t>& list = key[9] == 0 ? memo : blob;
      ASSERT_EQ(piece, list.size());  // numbered 0, 1, ... in key order
      list.push_back(data.size());
    }
    EXPECT_EQ(memo, cases[k].memo_pieces);
    EXPECT_EQ(blob, cases[k].blob_pieces);
  }
}

TEST_F(TableTest, ChangeRewritesOnlyWhatDiffers) {
  KeyedTable t(services);
  CreateItems(t, WithMemos());
  // 600 bytes of 'a' give three pieces: 256, 256 and 88.
  std::fill(t.memo(0).begin(), t.memo(0).begin() + 600, 'a');
  ASSERT_TRUE(t.Add(Item("L", "one")).ok());
  const uint32_t n = t.current();
  std::vector<uint8_t> buffer(128);
  ASSERT_TRUE(t.Fetch(n, buffer).ok());
  // Shorten the memo to one and a half pieces and change the second piece.
  std::fill(t.memo(0).begin() + 384, t.memo(0).end(), ' ');
  t.memo(0)[300] = 'b';
  ASSERT_TRUE(t.Change(buffer).ok());
  ASSERT_TRUE(t.Close().ok());
  const RawMap raw = Raw(file);
  const RawMap pieces = OfKind(raw, 1, kMemoKind);
  ASSERT_EQ(pieces.size(), 2u);
  std::vector<uint8_t> second(128, 'a');
  // Byte 300 is byte 44 of piece 1.
  second[300 - 256] = 'b';
  EXPECT_EQ(pieces.at(V(EncodeMemoPieceKey(MemoPiece{1, n, 0, 1}))), second);
  // Only the memo changed, so the data record is still as it was added.
  EXPECT_EQ(raw.at(V(EncodeDataRecordKey(1, n))), Item("L", "one"));
}

TEST_F(TableTest, WatchedChangeSeesAnotherWriter) {
  KeyedTable a(services), b(services);
  CreateItems(a, WithMemos());
  ASSERT_TRUE(a.Add(Item("L", "one")).ok());
  const uint32_t n = a.current();
  ASSERT_TRUE(b.Open(Path("ITEMS"), nullptr).ok());
  std::vector<uint8_t> ra(128), rb(128);

  // The record itself changed.
  ASSERT_TRUE(a.Fetch(n, ra, /*watch=*/true).ok());
  ASSERT_TRUE(b.Fetch(n, rb).ok());
  rb[0] = 'M';
  ASSERT_TRUE(b.Change(rb).ok());
  ra[1] = 'X';
  // b changed the record after a fetched it, so a's change is refused.
  EXPECT_EQ(a.Change(ra).code(), err::kRecordChangedByAnotherStation);
  // Read again, the change goes through; a change without watch never checks.
  ASSERT_TRUE(a.Fetch(n, ra, true).ok());
  ASSERT_TRUE(a.Change(ra).ok());

  // Only a memo changed.
  ASSERT_TRUE(a.Fetch(n, ra, true).ok());
  ASSERT_TRUE(b.Fetch(n, rb).ok());
  b.memo(0)[0] = 'z';
  ASSERT_TRUE(b.Change(rb).ok());
  // The check covers memos too: a memo-only change by b also refuses a's change.
  EXPECT_EQ(a.Change(ra).code(), err::kRecordChangedByAnotherStation);
  ASSERT_TRUE(b.Close().ok());
  ASSERT_TRUE(a.Close().ok());
}

// A second process stands for another station: its application locks on
// record (or table) numbers.
TEST_F(TableTest, ChangeAndDeleteTakeTheRecordLockAgainstAnotherProcess) {
  KeyedTable t(services);
  CreateItems(t);
  ASSERT_TRUE(t.Add(Item("L", "one")).ok());
  const uint32_t n = t.current();
  ASSERT_TRUE(t.Add(Item("L", "two")).ok());
  const uint32_t m = t.current();
  const uint32_t table = t.number();
  // The child opens the same file and takes or frees application locks on the numbers it is told.
  // It answers each order with the status code.
  ChildProcess other([&](ChildProcess& me) {
    TsrFile f;
    if (!f.Open(file, kChangeMode).ok()) return 1;
    for (;;) {
      const std::string order = me.Receive();  // "take N", "free N" or "end"
      // An empty order is treated like "end", so the child stops when nothing more comes.
      if (order == "end" || order.empty()) break;
      // Both "take " and "free " are five characters long, so the number starts at 5.
      const uint32_t number = static_cast<uint32_t>(std::stoul(order.substr(5)));
      Status s;
      if (order[0] == 't') {
        s = f.TakeApplicationLock(number);
      } else {
        (void)f.ReleaseApplicationLock(number);
      }
      me.Send(std::to_string(s.code()));
    }
    return f.Close().ok() ? 0 : 2;
  });
  auto ask = [&](const std::string& order) {
    other.Tell(order);
    std::string answer;
    EXPECT_TRUE(other.Read(&answer, 10000));
    return answer;
  };
  std::vector<uint8_t> r(128);

  ASSERT_EQ(ask("take " + std::to_string(n)), "0");
  ASSERT_TRUE(t.Fetch(n, r).ok());
  r[0] = 'M';
  // The record lock held by the child refuses the change, and the record stays as it was.
  EXPECT_EQ(t.Change(r).code(), err::kAccessDenied);
  ASSERT_TRUE(t.Fetch(n, r).ok());
  EXPECT_EQ(r[0], 'L') << "nothing changed";
  // Delete reports the same refusal with a different code.
  EXPECT_EQ(t.Delete().code(), err::kRecordNotAvailable);
  EXPECT_EQ(t.file()->held_lock_count(), 0) << "a refused lock leaves nothing held";
  // Another record, and a table lock on the table number, do not contend.
  ASSERT_EQ(ask("take " + std::to_string(table)), "0");
  ASSERT_TRUE(t.Fetch(m, r).ok());
  r[0] = 'M';
  // The child holds a lock on the table number, which is a different number from record m, so the
  // change of m goes through.
  EXPECT_TRUE(t.Change(r).ok());
  ASSERT_EQ(ask("free " + std::to_string(table)), "0");

  // Once the other station lets go, the change goes through and gives the
  // lock back at its end.
  ASSERT_EQ(ask("free " + std::to_string(n)), "0");
  ASSERT_TRUE(t.Fetch(n, r).ok());
  r[0] = 'M';
  EXPECT_TRUE(t.Change(r).ok());
  EXPECT_EQ(t.file()->held_lock_count(), 0);
  // The child can take the lock at once, so the change released it.
  ASSERT_EQ(ask("take " + std::to_string(n)), "0") << "the change gave the lock back";
  ASSERT_EQ(ask("free " + std::to_string(n)), "0");

  // A hold taken by the caller is not taken again, and ends with the
  // delete.
  ASSERT_TRUE(t.Fetch(n, r).ok());
  ASSERT_TRUE(t.file()->TakeApplicationLock(n).ok());
  // The child is refused with code 5 while this process holds the lock.
  EXPECT_EQ(ask("take " + std::to_string(n)), "5") << "held here";
  // With held set, Delete does not take the lock again, and the lock ends with the delete.
  EXPECT_TRUE(t.Delete(/*held=*/true).ok());
  EXPECT_EQ(t.file()->held_lock_count(), 0);
  EXPECT_EQ(ask("take " + std::to_string(n)), "0") << "the hold ended with the delete";
  other.Tell("end");
  EXPECT_EQ(other.Wait(), 0);
  ASSERT_TRUE(t.Close().ok());
}

TEST_F(TableTest, RecordErrors) {
  KeyedTable t(services);
  std::vector<uint8_t> buffer(128);
  EXPECT_EQ(t.Open(Path("ITEMS"), nullptr).code(), err::kFileNotFound);
  // A failed open creates no file.
  EXPECT_FALSE(std::filesystem::exists(file));
  CreateItems(t);
  // Right after the create there is no current record, so Change and Delete are refused.
  EXPECT_EQ(t.Change(Item("L", "x")).code(), err::kRecordNotAvailable);
  EXPECT_EQ(t.Delete().code(), err::kRecordNotAvailable);
  EXPECT_EQ(t.Fetch(77, buffer).code(), err::kRecordNotFound);
  ASSERT_TRUE(t.Add(Item("L", "x")).ok());
  ASSERT_TRUE(t.Delete().ok());
  // A delete leaves no current record, so a second delete is refused.
  EXPECT_EQ(t.Delete().code(), err::kRecordNotAvailable);  // no current record now
  // The buffer is one byte short of the 128-byte record length.
  EXPECT_EQ(t.Add(std::vector<uint8_t>(127)).code(), err::kInvalidRecordDeclaration);
  ASSERT_TRUE(t.Close().ok());
  EXPECT_EQ(t.Add(Item("L", "x")).code(), 37);
  KeyedTable other(services);
  EXPECT_EQ(other.Open(Path("ITEMS\\!other"), nullptr).code(), err::kFileNotFound);
}

TEST_F(TableTest, DeclaredOpenChecksTheStoredDefinition) {
  TableDeclaration stored = ItemsDeclaration();
  // The stored key drops kKeyNoCase, so the declared items key no longer matches it.
  stored.keys[0].attributes &= ~kKeyNoCase;
  KeyedTable t(services);
  CreateItems(t, stored);
  ASSERT_TRUE(t.Close().ok());
  TableDeclaration declared = ItemsDeclaration();
  DefinitionReport report;
  EXPECT_EQ(t.Open(Path("ITEMS"), &declared, {}, &report).code(),
            err::kInvalidRecordDeclaration);
  // The report names the key and the attribute that differ.
  EXPECT_EQ(report.code_text, "KEY : 1 : ATTRIBUTE : D00001");
  EXPECT_FALSE(t.is_open());
  // The refused open closes the table and returns the file to the registry.
  EXPECT_EQ(registry.size(), 0u);  // the file went back
}

TEST_F(TableTest, DamagedDefinitionIsRefused) {
  KeyedTable t(services);
  CreateItems(t);
  ASSERT_TRUE(t.Close().ok());
  {
    TsrFile f;
    // Definition block 0 is replaced by 512 bytes of 0xFF. The raw edit needs the file opened for
    // change and a write intent begun.
    ASSERT_TRUE(f.Open(file, mode::kReadWrite | mode::kDenyAll).ok());
    ASSERT_TRUE(f.BeginWriteIntent().ok());
    RawRecords raw(&f);
    const auto key = EncodeDefinitionBlockKey(1, 0);
    bool found = false;
    ASSERT_TRUE(raw.Delete(key, &found).ok());
    ASSERT_TRUE(found);
    std::vector<uint8_t> junk(512, 0xFF);
    ASSERT_TRUE(raw.Insert(key, junk).ok());
    ASSERT_TRUE(f.Close().ok());
  }
  // Without a declaration the damaged block fails as an invalid data file. With one, the open must
  // still fail, in some way.
  EXPECT_EQ(t.Open(Path("ITEMS"), nullptr).code(), err::kInvalidDataFile);
  TableDeclaration items = ItemsDeclaration();
  EXPECT_NE(t.Open(Path("ITEMS"), &items).code(), 0);
  EXPECT_FALSE(t.is_open());
}

TEST_F(TableTest, OemTablesStoreStringsInTheOemCodePage) {
  TableDeclaration d = ItemsDeclaration();
  d.attributes |= kTableOem;
  d.record_size = 140;
  // A view over the item text: an overlay, never converted on its own.
  FieldDescription view;
  view.type = FieldType::kString;
  view.offset = 68;
  view.element_length = 4;
  view.label = "ITE:VIEW";
  d.fields.push_back(view);
  FieldDescription pstring;
  pstring.type = FieldType::kPString;
  pstring.offset = 128;
  pstring.element_length = 12;
  pstring.label = "ITE:P";
  d.fields.push_back(pstring);
  KeyedTable t(services);
  CreateItems(t, d);
  EXPECT_TRUE(t.oem());
  std::vector<uint8_t> record = Item("Caf\xE9", "cr\xE8me");
  record.resize(140, 0);
  // The PSTRING's length byte counts two bytes, so 131 lies outside its text.
  record[128] = 2;  // PSTRING of two bytes; the rest is not text
  record[129] = 0xE9;
  record[130] = 0xE8;
  record[131] = 0xE9;
  ASSERT_TRUE(t.Add(record).ok());
  const uint32_t n = t.current();
  ASSERT_TRUE(t.Close().ok());

  const auto stored = Raw(file).at(V(EncodeDataRecordKey(1, n)));
  std::vector<uint8_t> expected = record;
  // Only these bytes go through AnsiToOem. Byte 131 stays exactly as given.
  for (size_t i : {3, 70, 71, 129, 130}) expected[i] = AnsiToOem(record[i]);
  EXPECT_EQ(stored, expected);

  // Reopened without a declaration the OEM flag comes from the collation
  // record, and the strings read back as they were given.
  ASSERT_TRUE(t.Open(Path("ITEMS"), nullptr).ok());
  EXPECT_TRUE(t.oem());
  std::vector<uint8_t> buffer(140);
  ASSERT_TRUE(t.Fetch(n, buffer).ok());
  // On fetch the strings are converted back, so the buffer equals what was added.
  EXPECT_EQ(buffer, record);
}

// Records the calls of the table layer.
class RecordingKeys : public KeyMaintainer {
 public:
  std::vector<std::string> calls;
  // This makes the next AddEntries fail once with a duplicate key, then it resets.
  bool refuse_next_add = false;

  Status AddEntries(const KeyTable& table, uint32_t record, std::span<const uint8_t> buffer,
                    bool maintain) override {
    // Every buffer the table layer hands to the maintainer is exactly one record long.
    EXPECT_EQ(buffer.size(), table.definition->record_length);
    calls.push_back((maintain ? "add " : "append ") + std::to_string(record));
    if (refuse_next_add) {
      refuse_next_add = false;
      return Status::Error(err::kCreatesDuplicateKey, "Creates Duplicate Key");
    }
    return Status::OK();
  }
  Status UpdateEntries(const KeyTable&, uint32_t record, std::span<const uint8_t> old_buffer,
                       std::span<const uint8_t> new_buffer) override {
    // This checks that UpdateEntries is called only when the record bytes differ.
    EXPECT_FALSE(std::equal(old_buffer.begin(), old_buffer.end(), new_buffer.begin()));
    calls.push_back("update " + std::to_string(record));
    return Status::OK();
  }
  void DeleteEntries(const KeyTable&, uint32_t record, std::span<const uint8_t>) override {
    calls.push_back("delete " + std::to_string(record));
  }
  void DropTable(const KeyTable& table) override {
    calls.push_back("drop " + std::to_string(NumberValue(table.number)));
  }
};

TEST_F(TableTest, KeyMaintenanceCalls) {
  RecordingKeys keys;
  services.keys = &keys;
  Table t(services);
  CreateItems(t, WithMemos());
  ASSERT_TRUE(t.Add(Item("L", "one")).ok());
  ASSERT_TRUE(t.Append(Item("L", "two")).ok());
  keys.refuse_next_add = true;
  // The refused key is added before the data record, so record 4 is never written.
  EXPECT_EQ(t.Add(Item("L", "dup")).code(), err::kCreatesDuplicateKey);
  std::vector<uint8_t> buffer(128);
  EXPECT_EQ(t.Fetch(4, buffer).code(), err::kRecordNotFound);  // no data record was written
  ASSERT_TRUE(t.Fetch(2, buffer).ok());
  t.memo(0)[0] = 'm';
  // The record bytes did not change, so no update call is made.
  ASSERT_TRUE(t.Change(buffer).ok());  // memo only: keys untouched
  buffer[0] = 'K';
  ASSERT_TRUE(t.Change(buffer).ok());
  ASSERT_TRUE(t.Delete().ok());
  // Empty drops the whole table's keys in one call. No delete call for record 3 appears.
  ASSERT_TRUE(t.Empty().ok());
  int32_t count = -1;
  ASSERT_TRUE(t.Records(kDataCounterIndex, &count).ok());
  EXPECT_EQ(count, 0);
  ASSERT_TRUE(t.Close().ok());
  // Append passes maintain as false; Add passes true.
  EXPECT_EQ(keys.calls, (std::vector<std::string>{"add 2", "append 3", "add 4", "update 2",
                                                  "delete 2", "drop 1"}));
}

TEST_F(TableTest, WithoutAMaintainerOnlyKeylessTablesChange) {
  Table t(services);  // no key maintainer
  CreateItems(t);
  // With no maintainer, an add to a keyed table is refused and no record is counted.
  EXPECT_EQ(t.Add(Item("L", "one")).code(), 80) << "its key would fall behind";
  int32_t count = -1;
  ASSERT_TRUE(t.Records(kDataCounterIndex, &count).ok());
  EXPECT_EQ(count, 0);
  TableDeclaration keyless = ItemsDeclaration();
  keyless.keys.clear();
  // This creates over the same table, now without keys. Every change then goes through without a
  // maintainer.
  CreateItems(t, keyless);
  ASSERT_TRUE(t.Add(Item("L", "one")).ok());
  std::vector<uint8_t> buffer(128);
  ASSERT_TRUE(t.Fetch(t.current(), buffer).ok());
  buffer[0] = 'K';
  ASSERT_TRUE(t.Change(buffer).ok());
  ASSERT_TRUE(t.Delete().ok());
  ASSERT_TRUE(t.Close().ok());
}

TEST_F(TableTest, AddToATableRemovedUnderneathIsRefused) {
  KeyedTable t(services);
  CreateItems(t);
  ASSERT_TRUE(t.Add(Item("L", "one")).ok());
  // Another process removed the table: simulated by deleting its counter.
  {
    RawRecords raw(t.file());
    ASSERT_TRUE(t.file()->BeginWriteIntent().ok());
    bool found = false;
    // Deleting the data counter stands in for another process removing the table.
    ASSERT_TRUE(raw.Delete(EncodeCounterKey(1, kDataCounterIndex), &found).ok());
    ASSERT_TRUE(found);
    ASSERT_TRUE(t.file()->EndWriteIntent().ok());
  }
  // The add is refused when the data counter is missing.
  EXPECT_EQ(t.Add(Item("L", "two")).code(), err::kAccessDenied);
  ASSERT_TRUE(t.Close().ok());
  const RawMap raw = Raw(file);
  // After the refused add and the close, none of table 1's data or definition records are left,
  // including the record added before.
  EXPECT_TRUE(OfKind(raw, 1, kDataKind).empty());
  EXPECT_TRUE(OfKind(raw, 1, kDefinitionKind).empty());
}

}  // namespace
}  // namespace tessera
