// TsrFile: opening and validating files, the sequence counter, passwords,
// page moves, commit through the log, crash recovery, fault injection and
// the internal-failure lock-out.
#include "storage/file/tsr_file.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <limits>
#include <map>
#include <random>
#include <string>

#include "storage/tree/cursor.h"
#include "tests/support/storage/counting_env.h"
#include "tests/support/storage/fault_env.h"
#include "storage/tree/page.h"
#include "tests/support/storage/raw_records.h"
#include "storage/tree/record.h"
#include "tests/support/storage/file_probe.h"
#include "tests/support/storage/scratch_dir.h"

namespace tessera {
namespace {

using testing::Bytes;
using testing::ExpectSoundFile;
using testing::ReadAll;
using testing::ScratchDir;
using testing::WriteAll;

constexpr uint32_t kExclusive = mode::kCreate | mode::kReadWrite | mode::kDenyAll;
constexpr uint32_t kShared = mode::kCreate | mode::kReadWrite | mode::kDenyNone;

std::string Key(int i) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "k%07d", i);
  return buf;
}

class TsrFileTest : public ::testing::Test {
 protected:
  ScratchDir dir;
  std::string path = dir.File("T.TSR");

  // Opens, writes records [from, to) with data of `len` bytes, commits and
  // closes.
  void Fill(int from, int to, size_t len = 40, Env* env = Env::Default(),
            std::string_view password = {}) {
    TsrFile f(env);
    ASSERT_TRUE(f.Open(path, kExclusive, password).ok());
    ASSERT_TRUE(f.BeginWriteIntent().ok());
    RawRecords r(&f);
    for (int i = from; i < to; ++i) {
      std::string data(len, static_cast<char>('a' + i % 26));
      ASSERT_TRUE(r.Insert(Bytes(Key(i)), Bytes(data)).ok());
    }
    ASSERT_TRUE(f.Close().ok());
  }

  // The records of the file as key -> data.
  std::map<std::string, std::string> Contents(TsrFile& f) {
    std::map<std::string, std::string> out;
    RawRecords r(&f);
    Status s = r.Walk([&](RawRecords::Bytes k, RawRecords::Bytes d) {
      out[std::string(k.begin(), k.end())] = std::string(d.begin(), d.end());
    });
    EXPECT_TRUE(s.ok()) << s.ToString();
    return out;
  }
  std::map<std::string, std::string> Contents(uint32_t m = kExclusive,
                                              std::string_view password = {}) {
    TsrFile f;
    Status s = f.Open(path, m, password);
    EXPECT_TRUE(s.ok()) << s.ToString();
    auto out = Contents(f);
    EXPECT_TRUE(f.Close().ok());
    return out;
  }
};

// --- opening ---------------------------------------------------------------------

TEST_F(TsrFileTest, EmptyFileIsAValidNewFile) {
  WriteAll(path, {});
  TsrFile f;
  ASSERT_TRUE(f.Open(path, mode::kReadWrite | mode::kDenyNone).ok());
  EXPECT_TRUE(f.read_intent());
  EXPECT_TRUE(f.header().HasMagic());
  RawRecords r(&f);
  bool found = true;
  std::vector<uint8_t> data;
  EXPECT_TRUE(r.Find(Bytes("x"), &data, &found).ok());
  EXPECT_FALSE(found);
  RawRecords::Entry e;
  EXPECT_TRUE(r.Previous(Bytes("zzz"), &e, &found).ok());
  EXPECT_FALSE(found) << "the smallest record stays hidden";
  EXPECT_TRUE(f.Close().ok());
  EXPECT_EQ(ReadAll(path).size(), 0u) << "reading writes nothing";
}

TEST_F(TsrFileTest, NonTesseraBytesAreRefusedWith36) {
  std::vector<uint8_t> good_size(512, 0);
  std::vector<uint8_t> wrong_magic(2048, 0);
  std::memcpy(wrong_magic.data() + 14, "tEsT", 4);
  const std::vector<std::vector<uint8_t>> cases = {
      std::vector<uint8_t>(1, 'x'), std::vector<uint8_t>(100, 0),
      std::vector<uint8_t>(511, 0), good_size, wrong_magic};
  for (const auto& bytes : cases) {
    SCOPED_TRACE(bytes.size());
    WriteAll(path, bytes);
    TsrFile f;
    Status s = f.Open(path, mode::kReadWrite);
    EXPECT_EQ(s.code(), err::kInvalidDataFile);
    EXPECT_FALSE(f.is_open());
    EXPECT_EQ(ReadAll(path), bytes) << "a refused file is left alone";
  }
}

TEST_F(TsrFileTest, MissingFileIsTheOsError) {
  TsrFile f;
  EXPECT_EQ(f.Open(dir.File("NONE.TSR"), mode::kReadWrite).code(), err::kFileNotFound);
}

// A header whose figures are out of range or inconsistent is refused as
// damaged before anything is read or written through it: at open with 36,
// and on an open file (another process wrote it) with 90 and failure 1015.
// Left in, a zone-table byte made an import place a block 180 GB into the
// file.
TEST_F(TsrFileTest, DamagedHeaderFiguresAreRefusedBeforeAnyWrite) {
  Fill(0, 600);
  const auto good = ReadAll(path);
  const FileHeader h = FileHeader::Decode(std::span<const uint8_t, kHeaderSize>(good.data(), kHeaderSize));
  const int32_t gap = h.EndUnit();  // the unit after the last block
  struct Case {
    const char* what;
    size_t offset;
    uint8_t value;
  } cases[] = {
      {"own offset", 0, 0x40},
      {"header size 256", 5, 0x01},
      {"log start beyond log end", 9, 0x2a},
      {"sequence counter past its highest number", 20, 0xFE},
      {"root unit far outside the zones", 30, 0x2a},
      {"root unit in no block", 28, static_cast<uint8_t>(gap)},
      {"zone 2 starts after it ends", 42, 0x2a},
      {"zone 1 end overlaps zone 2", 279, 0x10},
      {"zone 59 ends 180 GB into the file", 511, 0x2a},
      {"zone 59 a few blocks longer than the file", 508, static_cast<uint8_t>(good[508] + 59)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto bytes = good;
    ASSERT_NE(bytes[c.offset], c.value);
    bytes[c.offset] = c.value;
    if (c.offset == 28) {
      ASSERT_LT(gap, 256);
      ASSERT_EQ(h.root_unit >> 8, 0);
    }
    for (uint32_t m : {kExclusive, kShared, uint32_t{mode::kReadOnly | mode::kDenyNone}}) {
      WriteAll(path, bytes);
      TsrFile f;
      Status s = f.Open(path, m);
      EXPECT_EQ(s.code(), err::kInvalidDataFile) << s.ToString();
      EXPECT_NE(s.message().find("damaged header"), std::string::npos) << s.message();
      EXPECT_FALSE(f.is_open());
      EXPECT_EQ(ReadAll(path), bytes) << "a refused file is left alone";
    }
    // Damaged while a shared file is open: its next operation refuses it.
    WriteAll(path, good);
    TsrFile f;
    ASSERT_TRUE(f.Open(path, kShared).ok());
    ASSERT_TRUE(f.BeginWriteIntent().ok());
    RawRecords r(&f);
    ASSERT_TRUE(r.Insert(Bytes("new"), Bytes("x")).ok());
    ASSERT_TRUE(f.EndOperation().ok());
    const auto committed = ReadAll(path);
    auto damaged = committed;
    damaged[c.offset] = c.value;
    WriteAll(path, damaged);
    Status s = r.Insert(Bytes("newer"), Bytes("y"));
    EXPECT_EQ(s.code(), err::kFileSystemError);
    EXPECT_EQ(s.failure(), failure::kHeaderFigures);
    EXPECT_TRUE(f.Close().ok());
    EXPECT_EQ(ReadAll(path), damaged) << "nothing written";
  }
  WriteAll(path, good);
  EXPECT_EQ(Contents().size(), 600u);
}

// --- sequence counter ------------------------------------------------------------

TEST_F(TsrFileTest, SequenceCounterCountsAndStops) {
  {
    TsrFile f;
    ASSERT_TRUE(f.Open(path, kExclusive).ok());
    std::array<uint8_t, 4> n;
    Status s = f.TakeSequenceNumber(&n);
    EXPECT_EQ(s.code(), err::kFileSystemError) << "read intent";
    EXPECT_EQ(s.failure(), 1163);
    EXPECT_EQ(s.os_error(), 0) << "an internal failure is no OS error";
    EXPECT_EQ(f.BeginWriteIntent().code(), err::kFileSystemError) << "locked out";
    ASSERT_TRUE(f.Close().ok());
  }
  {
    TsrFile f;
    ASSERT_TRUE(f.Open(path, kExclusive).ok());
    ASSERT_TRUE(f.BeginWriteIntent().ok());
    std::array<uint8_t, 4> n;
    for (uint8_t want = 1; want <= 3; ++want) {
      ASSERT_TRUE(f.TakeSequenceNumber(&n).ok());
      EXPECT_EQ(n, (std::array<uint8_t, 4>{0, 0, 0, want}));
    }
    ASSERT_TRUE(f.Close().ok());
  }
  // The counter is stored big-endian at offset 20; set it to FD FF FF FF.
  auto bytes = ReadAll(path);
  ASSERT_EQ(bytes[23], 3);
  bytes[20] = 0xFD;
  bytes[21] = bytes[22] = bytes[23] = 0xFF;
  WriteAll(path, bytes);
  TsrFile f;
  ASSERT_TRUE(f.Open(path, kExclusive).ok());
  ASSERT_TRUE(f.BeginWriteIntent().ok());
  std::array<uint8_t, 4> n;
  Status s = f.TakeSequenceNumber(&n);
  EXPECT_EQ(s.code(), err::kFileSystemError);
  EXPECT_EQ(s.failure(), 1173);
  EXPECT_EQ(s.message(), kCorruptionText);
  ASSERT_TRUE(f.Close().ok());
  EXPECT_EQ(ReadAll(path), bytes) << "close after a failure writes nothing";
}

// --- round trips -----------------------------------------------------------------

TEST_F(TsrFileTest, RecordsSurviveCloseAndReopen) {
  Fill(0, 2000);
  auto got = Contents();
  ASSERT_EQ(got.size(), 2000u);
  EXPECT_EQ(got[Key(0)], std::string(40, 'a'));
  EXPECT_EQ(got[Key(1999)], std::string(40, 'a' + 1999 % 26));
  TsrFile f;
  ASSERT_TRUE(f.Open(path, kExclusive).ok());
  EXPECT_GE(f.header().change_count, 2);
  EXPECT_EQ(f.header().log_start, f.header().log_end);
  EXPECT_EQ(ReadAll(path).size(), static_cast<size_t>(f.header().EndOfData()))
      << "close cuts the file to its end of data";
  ExpectSoundFile(f);
  ASSERT_TRUE(f.Close().ok());
}

TEST_F(TsrFileTest, PasswordProtectedFileRoundTrips) {
  Fill(0, 300, 40, Env::Default(), "Open Sesame");
  auto bytes = ReadAll(path);
  std::string text(bytes.begin(), bytes.end());
  EXPECT_EQ(text.find("tEsS"), std::string::npos) << "the header is enciphered too";
  EXPECT_EQ(text.find(Key(7)), std::string::npos);
  EXPECT_EQ(Contents(kExclusive, "Open Sesame").size(), 300u);

  for (std::string_view wrong : {"open sesame", "", "x"}) {
    TsrFile f;
    EXPECT_EQ(f.Open(path, kExclusive, wrong).code(), err::kInvalidDataFile) << wrong;
  }
  EXPECT_EQ(ReadAll(path), bytes);
}

// A long transaction holds a bounded number of dirty pages: leaves beyond
// the bound go to the spill file and come back when used again, and the
// commit writes them as if they had stayed. Random inserts, deletes and
// finds against a map, on a file that already has records (so blocks go
// through the log as well as beyond the old end), with and without a
// password; the spill file is enciphered like the file; a rollback forgets
// spilled pages.
TEST_F(TsrFileTest, LongTransactionsSpillDirtyLeavesAndCommitThem) {
  for (std::string_view password : {std::string_view(), std::string_view("Open Sesame")}) {
    SCOPED_TRACE(password.empty() ? "plain" : "with a password");
    Fill(0, 3000, 40, Env::Default(), password);
    std::map<std::string, std::string> model = Contents(kExclusive, password);
    std::mt19937 rng(password.empty() ? 3 : 4);
    auto run = [&](TsrFile& f, int steps, std::map<std::string, std::string>* m) {
      RawRecords r(&f);
      size_t most_spilled = 0;
      for (int step = 0; step < steps; ++step) {
        ASSERT_TRUE(f.BeginWriteIntent().ok());
        const int i = static_cast<int>(rng() % 12000);
        const std::string key = Key(i);
        const uint32_t what = rng() % 10;
        if (what < 6 && !m->count(key)) {
          std::string data(10 + rng() % 120, static_cast<char>('A' + step % 26));
          ASSERT_TRUE(r.Insert(Bytes(key), Bytes(data)).ok());
          (*m)[key] = data;
        } else if (what < 8) {
          bool found = false;
          ASSERT_TRUE(r.Delete(Bytes(key), &found).ok());
          ASSERT_EQ(found, m->erase(key) == 1) << key;
        } else {
          std::vector<uint8_t> data;
          bool found = false;
          ASSERT_TRUE(r.Find(Bytes(key), &data, &found).ok());
          ASSERT_EQ(found, m->count(key) == 1) << key;
          if (found) {
            ASSERT_EQ(std::string(data.begin(), data.end()), (*m)[key]);
          }
        }
        ASSERT_TRUE(f.EndWriteIntent().ok());  // spills past the bound
        most_spilled = std::max(most_spilled, f.spilled_count());
        ASSERT_LE(f.cache().dirty_count(), 120u) << "dirty pages held stay bounded";
      }
      EXPECT_GT(most_spilled, 20u);
    };

    {
      TsrFile f;
      ASSERT_TRUE(f.Open(path, kExclusive, password).ok());
      f.set_dirty_bytes_held(64 << 10);
      f.set_in_transaction(true);
      std::map<std::string, std::string> changed = model;
      run(f, 3000, &changed);
      f.Rollback();
      f.set_in_transaction(false);
      EXPECT_EQ(f.spilled_count(), 0u);
      EXPECT_EQ(Contents(f), model) << "a rollback forgets spilled pages";
      ASSERT_TRUE(f.Close().ok());
    }
    {
      TsrFile f;
      ASSERT_TRUE(f.Open(path, kExclusive, password).ok());
      f.set_dirty_bytes_held(64 << 10);
      f.set_in_transaction(true);
      run(f, 6000, &model);
      f.set_in_transaction(false);
      ASSERT_TRUE(f.BeginWriteIntent().ok());
      ASSERT_TRUE(f.EndWriteIntent().ok());  // the commit
      EXPECT_EQ(f.spilled_count(), 0u);
      EXPECT_EQ(Contents(f), model);
      ExpectSoundFile(f);
      ASSERT_TRUE(f.Close().ok());
    }
    EXPECT_EQ(Contents(kExclusive, password), model);
    if (!password.empty()) {
      auto bytes = ReadAll(path);
      EXPECT_EQ(std::string(bytes.begin(), bytes.end()).find(Key(7)), std::string::npos);
    }
    std::filesystem::remove(path);
  }
}

TEST_F(TsrFileTest, OverlongRecordsAreRefusedWithoutHarm) {
  TsrFile f;
  ASSERT_TRUE(f.Open(path, kExclusive).ok());
  ASSERT_TRUE(f.BeginWriteIntent().ok());
  RawRecords r(&f);
  std::vector<uint8_t> data(15000, 'd');
  ASSERT_TRUE(r.Insert(Bytes("123456789"), data).ok()) << "15,009 bytes fit";
  std::vector<uint8_t> big(kMaxRecordLength, 'e');
  Status s = r.Insert(Bytes("k"), big);
  EXPECT_EQ(s.code(), err::kFileSystemError);
  EXPECT_EQ(f.failure(), 0) << "a refusal, not a failure";
  ASSERT_TRUE(r.Insert(Bytes("k"), std::span(big).first(kMaxRecordLength - 1)).ok());
  ASSERT_TRUE(f.Close().ok());
  auto got = Contents();
  EXPECT_EQ(got.size(), 2u);
  EXPECT_EQ(got["123456789"].size(), 15000u);
}


// --- commit faults and crashes ---------------------------------------------------

// A committed file of 600 records, and a change that rewrites committed
// pages (so the commit uses its log), grows the file and deletes records.
class CommitFaultTest : public TsrFileTest {
 protected:
  std::vector<uint8_t> base;
  std::map<std::string, std::string> old_state, new_state;
  // Before its commit the change sends every dirty leaf it can to the spill
  // file (as a long transaction does), so that the commit places and writes
  // them from there.
  bool spill = false;

  void SetUp() override {
    Fill(0, 600);
    base = ReadAll(path);
    old_state = Contents();
    new_state = old_state;
    for (int i = 0; i < 600; i += 7) new_state.erase(Key(i));
    for (int i = 600; i < 700; ++i) new_state[Key(i)] = std::string(300, 'n');
    new_state[Key(5) + "x"] = std::string(15000, 'B');
  }

  // Fails the nth I/O call of the change and its commit for n = 1, 2, ...
  // until one runs through without meeting the fault (*calls is that n):
  // every failure is reported, and recovery finds the old state or the new
  // one whole.
  void FailEachIoCall(int* calls) {
    for (int n = 1;; ++n) {
      *calls = n;
      SCOPED_TRACE(::testing::Message() << "I/O call " << n);
      WriteAll(path, base);
      FaultEnv env;
      Status s = ChangeAndCommit(&env, [&] { env.Arm(FaultKind::kFailIo, n, EIO); });
      auto got = RecoveredContents();
      if (!env.fired()) {
        ASSERT_TRUE(s.ok()) << s.ToString();
        ASSERT_EQ(got, new_state);
        return;
      }
      EXPECT_FALSE(s.ok()) << "a failed I/O call is never reported as success";
      ASSERT_TRUE(got == old_state || got == new_state);
      ASSERT_LT(n, 1000);
    }
  }

  // Opens through `env`, makes the change and commits; returns the commit's
  // status. The file object is closed afterwards whatever happened.
  Status ChangeAndCommit(Env* env, const std::function<void()>& before_commit = {}) {
    TsrFile f(env);
    Status s = f.Open(path, kExclusive);
    if (!s.ok()) return s;
    EXPECT_TRUE(f.BeginWriteIntent().ok());
    RawRecords r(&f);
    bool found;
    for (int i = 0; i < 600; i += 7) EXPECT_TRUE(r.Delete(Bytes(Key(i)), &found).ok());
    for (int i = 600; i < 700; ++i)
      EXPECT_TRUE(r.Insert(Bytes(Key(i)), Bytes(std::string(300, 'n'))).ok());
    EXPECT_TRUE(r.Insert(Bytes(Key(5) + "x"), Bytes(std::string(15000, 'B'))).ok());
    if (spill) {
      f.set_dirty_bytes_held(1);
      f.SpillIfOver();
      EXPECT_GT(f.spilled_count(), 10u);
    }
    if (before_commit) before_commit();
    s = f.Commit();
    EXPECT_EQ(f.spilled_count(), 0u) << "the commit (or its rollback) leaves no spilled page";
    EXPECT_TRUE(f.state() == CommitState::kOperating || f.state() == CommitState::kIdle)
        << CommitStateName(f.state());
    (void)f.Close();
    return s;
  }

  // Reopens as a writer (which replays or discards a pending log) and
  // returns the contents, checking the file is sound and clean.
  std::map<std::string, std::string> RecoveredContents() {
    TsrFile f;
    EXPECT_TRUE(f.Open(path, kExclusive).ok());
    EXPECT_TRUE(f.BeginWriteIntent().ok());
    auto got = Contents(f);
    EXPECT_EQ(f.header().log_start, f.header().log_end) << "the log was dealt with";
    ExpectSoundFile(f);
    EXPECT_TRUE(f.Close().ok());
    return got;
  }

  int PhaseOneWrites() {
    FaultEnv env;
    EXPECT_FALSE(ChangeAndCommit(&env, [&] { env.Arm(FaultKind::kCrashAfterSync, 2); }).ok());
    int n = env.writes();
    WriteAll(path, base);
    return n;
  }
};

TEST_F(CommitFaultTest, PhaseOneFaultsLeaveTheFileByteForByte) {
  const int writes = PhaseOneWrites();
  ASSERT_GT(writes, 5);
  struct Case {
    FaultKind kind;
    int last;       // N = 1..last
    int want_code;  // the status the commit reports
    int os_error;   // the errno injected, and reported beside the code
  } cases[] = {
      {FaultKind::kFailWrite, writes, err::kFileSystemError, ENOSPC},
      {FaultKind::kShortWrite, writes, err::kAccessDenied, 0},
      {FaultKind::kFailSync, 2, err::kFileSystemError, EIO},
  };
  for (const Case& c : cases) {
    for (int n = 1; n <= c.last; ++n) {
      SCOPED_TRACE(::testing::Message() << "kind " << static_cast<int>(c.kind) << " n " << n);
      FaultEnv env;
      Status s = ChangeAndCommit(&env, [&] { env.Arm(c.kind, n, c.os_error); });
      ASSERT_TRUE(env.fired());
      EXPECT_EQ(s.code(), c.want_code) << s.ToString();
      EXPECT_EQ(s.os_error(), c.os_error) << s.ToString();
      ASSERT_EQ(ReadAll(path), base) << "the file must be exactly as before";
    }
  }
  EXPECT_EQ(Contents(), old_state);
}

TEST_F(CommitFaultTest, FaultLoopGivesWhollyOldOrWhollyNew) {
  int n = 0;
  ASSERT_NO_FATAL_FAILURE(FailEachIoCall(&n));
  EXPECT_GT(n, 10);
}

TEST_F(CommitFaultTest, CrashesAtEachSyncOfTheCommit) {
  struct Case {
    FaultKind kind;
    int sync;
    bool survives;  // the new state stands after recovery
  } cases[] = {
      {FaultKind::kCrashBeforeSync, 1, false},  // log not durable
      {FaultKind::kCrashAfterSync, 1, false},   // log durable, header not
      {FaultKind::kCrashBeforeSync, 2, false},  // header at 0 not durable
      {FaultKind::kCrashAfterSync, 2, true},    // prepared: replayed
      {FaultKind::kCrashBeforeSync, 3, true},   // phase 2 writes lost
      {FaultKind::kCrashAfterSync, 3, true},
      {FaultKind::kCrashBeforeSync, 4, true},   // log reset lost
      {FaultKind::kCrashAfterSync, 4, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "kind " << static_cast<int>(c.kind) << " sync " << c.sync);
    WriteAll(path, base);
    FaultEnv env;
    (void)ChangeAndCommit(&env, [&] { env.Arm(c.kind, c.sync); });
    ASSERT_TRUE(env.crashed());
    if (c.sync == 1 && c.kind == FaultKind::kCrashBeforeSync) {
      EXPECT_EQ(ReadAll(path), base) << "nothing of the commit reached the disk";
    }
    EXPECT_EQ(RecoveredContents(), c.survives ? new_state : old_state);
  }
}

// Spilled pages are placed and written by the commit's rules: a failure at
// any write or sync, or a crash at any sync, leaves the old state or the
// new one whole, and a file that gives up freed blocks of the committed
// state keeps them until the commit is through.
TEST_F(CommitFaultTest, SpilledPagesFollowTheCommitsRules) {
  spill = true;
  int n = 0;
  ASSERT_NO_FATAL_FAILURE(FailEachIoCall(&n));
  EXPECT_GT(n, 10);
  for (FaultKind kind : {FaultKind::kCrashBeforeSync, FaultKind::kCrashAfterSync}) {
    for (int sync = 1; sync <= 4; ++sync) {
      SCOPED_TRACE(::testing::Message() << "kind " << static_cast<int>(kind) << " sync " << sync);
      WriteAll(path, base);
      FaultEnv env;
      (void)ChangeAndCommit(&env, [&] { env.Arm(kind, sync); });
      ASSERT_TRUE(env.crashed());
      const bool prepared = sync > 2 || (sync == 2 && kind == FaultKind::kCrashAfterSync);
      EXPECT_EQ(RecoveredContents(), prepared ? new_state : old_state);
    }
  }
  // Phase 1 alone, then discarded: nothing below the committed end of data
  // was written but through the log.
  WriteAll(path, base);
  {
    TsrFile f;
    ASSERT_TRUE(f.Open(path, kExclusive).ok());
    ASSERT_TRUE(f.BeginWriteIntent().ok());
    RawRecords r(&f);
    bool found;
    for (int i = 100; i < 600; ++i) ASSERT_TRUE(r.Delete(Bytes(Key(i)), &found).ok());
    for (int i = 0; i < 40; ++i) {
      ASSERT_TRUE(r.Insert(Bytes("n" + Key(i)), Bytes(std::string(3000, 'N'))).ok());
    }
    f.set_dirty_bytes_held(1);
    f.SpillIfOver();
    ASSERT_GT(f.spilled_count(), 0u);
    ASSERT_TRUE(f.CommitPhase1().ok());
    EXPECT_EQ(f.state(), CommitState::kPrepared);
    EXPECT_EQ(f.spilled_count(), 0u);
    ASSERT_TRUE(f.DiscardPrepared().ok());
    ASSERT_TRUE(f.Close().ok());
  }
  EXPECT_EQ(RecoveredContents(), old_state);
}

// An Env whose temporary files refuse writes once `full` is set (a spill
// file on a full device).
class FullTempEnv : public EnvWrapper {
 public:
  FullTempEnv() : EnvWrapper(Env::Default()) {}
  bool full = false;

  Status CreateTempFile(std::string* name, std::unique_ptr<FileHandle>* out) override {
    std::unique_ptr<FileHandle> base;
    Status s = target()->CreateTempFile(name, &base);
    if (s.ok()) *out = std::make_unique<Handle>(std::move(base), &full);
    return s;
  }

 private:
  class Handle : public FileHandle {
   public:
    Handle(std::unique_ptr<FileHandle> base, const bool* full) : base_(std::move(base)), full_(full) {}
    Status Read(uint64_t o, void* b, size_t n, size_t* r) override { return base_->Read(o, b, n, r); }
    Status Write(uint64_t o, const void* b, size_t n, size_t* w) override {
      if (*full_) {
        *w = 0;
        return OsError(ENOSPC, "no space");
      }
      return base_->Write(o, b, n, w);
    }
    Status Sync() override { return base_->Sync(); }
    Status Truncate(uint64_t n) override { return base_->Truncate(n); }
    Status Size(uint64_t* n) override { return base_->Size(n); }
    Status Lock(uint64_t o, uint64_t n) override { return base_->Lock(o, n); }
    Status Unlock(uint64_t o, uint64_t n) override { return base_->Unlock(o, n); }

   private:
    std::unique_ptr<FileHandle> base_;
    const bool* full_;
  };
};

// The commit rewrites spilled blocks in their final form before it places
// them; a spill file that cannot take them fails the commit with the OS's
// error before the file is touched, and the change is rolled back.
TEST_F(CommitFaultTest, SpillFileThatCannotTakeTheFinalBlocksFailsTheCommitCleanly) {
  spill = true;
  FullTempEnv env;
  Status s = ChangeAndCommit(&env, [&] { env.full = true; });
  EXPECT_EQ(s.code(), err::kFileSystemError) << s.ToString();
  EXPECT_EQ(s.os_error(), ENOSPC) << s.ToString();
  EXPECT_EQ(ReadAll(path), base) << "the file must be exactly as before";
  EXPECT_EQ(RecoveredContents(), old_state);
}

// A new file whose first commit is cut short by a crash (a process killed,
// or power lost, at any sync) opens again: empty, or with the commit whole.
// It never keeps pages behind a header of zeros, which no open would take.
TEST_F(TsrFileTest, NewFileCrashedInItsFirstCommitOpensAgain) {
  for (FaultKind kind : {FaultKind::kCrashBeforeSync, FaultKind::kCrashAfterSync}) {
    for (int sync = 1; sync <= 5; ++sync) {
      SCOPED_TRACE(::testing::Message() << "kind " << static_cast<int>(kind) << " sync " << sync);
      std::filesystem::remove(path);
      std::map<std::string, std::string> written;
      FaultEnv env;
      {
        TsrFile f(&env);
        ASSERT_TRUE(f.Open(path, kShared).ok());
        ASSERT_TRUE(f.BeginWriteIntent().ok());
        RawRecords r(&f);
        for (int i = 0; i < 200; ++i) {
          written[Key(i)] = std::string(60, 'w');
          ASSERT_TRUE(r.Insert(Bytes(Key(i)), Bytes(written[Key(i)])).ok());
        }
        env.Arm(kind, sync);
        (void)f.Commit();
        (void)f.Close();
      }
      if (!env.crashed()) continue;  // the commit needed fewer syncs
      TsrFile f;
      Status s = f.Open(path, kShared);
      ASSERT_TRUE(s.ok()) << s.ToString();
      ASSERT_TRUE(f.BeginWriteIntent().ok());
      const auto got = Contents(f);
      EXPECT_TRUE(got.empty() || got == written) << got.size() << " records";
      if (std::filesystem::file_size(path) > 0) ExpectSoundFile(f);
      ASSERT_TRUE(f.Close().ok());
    }
  }
}

TEST_F(CommitFaultTest, PreparedFileIsReadThroughTheLogThenReplayed) {
  FaultEnv env;
  (void)ChangeAndCommit(&env, [&] { env.Arm(FaultKind::kCrashAfterSync, 2); });
  ASSERT_TRUE(env.crashed());
  const auto prepared = ReadAll(path);
  FileHeader at0 = FileHeader::Decode(std::span<const uint8_t, kHeaderSize>(prepared.data(), kHeaderSize));
  ASSERT_NE(at0.log_start, at0.log_end) << "the header at 0 points at the log";
  // The header at 0 is the old committed one but for the log pointers.
  FileHeader old0 = FileHeader::Decode(std::span<const uint8_t, kHeaderSize>(base.data(), kHeaderSize));
  old0.log_start = at0.log_start;
  old0.log_end = at0.log_end;
  EXPECT_EQ(at0, old0);

  {
    // A reader sees the committed state through the log and writes nothing.
    TsrFile f;
    ASSERT_TRUE(f.Open(path, mode::kReadOnly | mode::kDenyNone).ok());
    EXPECT_EQ(Contents(f), new_state);
    EXPECT_FALSE(f.log_map().empty());
    ASSERT_TRUE(f.Close().ok());
    EXPECT_EQ(ReadAll(path), prepared);
  }
  EXPECT_EQ(RecoveredContents(), new_state);
  auto after = ReadAll(path);
  FileHeader clean = FileHeader::Decode(std::span<const uint8_t, kHeaderSize>(after.data(), kHeaderSize));
  EXPECT_EQ(clean.log_start, clean.log_end);
  EXPECT_EQ(static_cast<int64_t>(after.size()), clean.EndOfData());
}

TEST_F(CommitFaultTest, DiscardedPreparedFileKeepsItsOldZones) {
  // Prepare, then discard instead of replaying (what a multi-file
  // transaction does when it does not reach its commit point).
  {
    TsrFile f;
    ASSERT_TRUE(f.Open(path, kExclusive).ok());
    ASSERT_TRUE(f.BeginWriteIntent().ok());
    RawRecords r(&f);
    bool found;
    for (int i = 0; i < 600; i += 3) ASSERT_TRUE(r.Delete(Bytes(Key(i)), &found).ok());
    std::array<uint8_t, 4> n;
    ASSERT_TRUE(f.TakeSequenceNumber(&n).ok());
    ASSERT_TRUE(f.CommitPhase1().ok());
    ASSERT_TRUE(f.DiscardPrepared().ok());
    ASSERT_TRUE(f.Close().ok());
  }
  EXPECT_EQ(RecoveredContents(), old_state);
}

// Deletes that empty whole pages shrink the zones in memory, below the end
// of data that the committed state on disk still uses. A commit that then
// fails to reach its end (discarded, or killed while writing its log) must
// have written nothing over the blocks of the committed state.
TEST_F(CommitFaultTest, FreedBlocksOfTheCommittedStateAreNotOverwritten) {
  for (int crash_at_sync : {0, 1}) {
    SCOPED_TRACE(crash_at_sync);
    WriteAll(path, base);
    FaultEnv env;
    {
      TsrFile f(&env);
      ASSERT_TRUE(f.Open(path, kExclusive).ok());
      ASSERT_TRUE(f.BeginWriteIntent().ok());
      RawRecords r(&f);
      bool found;
      const int64_t committed_end = f.header().EndOfData();
      for (int i = 100; i < 600; ++i) ASSERT_TRUE(r.Delete(Bytes(Key(i)), &found).ok());
      ASSERT_LT(f.header().EndOfData(), committed_end) << "the zones shrank in memory";
      for (int i = 0; i < 40; ++i) {
        ASSERT_TRUE(r.Insert(Bytes("n" + Key(i)), Bytes(std::string(3000, 'N'))).ok());
      }
      if (crash_at_sync == 0) {
        ASSERT_TRUE(f.CommitPhase1().ok());
        ASSERT_TRUE(f.DiscardPrepared().ok());
      } else {
        env.Arm(FaultKind::kCrashBeforeSync, crash_at_sync);  // the log's sync: lost writes undone
        (void)f.Commit();
        ASSERT_TRUE(env.crashed());
      }
      (void)f.Close();
    }
    EXPECT_EQ(RecoveredContents(), old_state);
  }
}

TEST_F(CommitFaultTest, DamagedLogIsDiscardedByTheNextWriter) {
  FaultEnv env;
  (void)ChangeAndCommit(&env, [&] { env.Arm(FaultKind::kCrashAfterSync, 2); });
  auto bytes = ReadAll(path);
  FileHeader at0 = FileHeader::Decode(std::span<const uint8_t, kHeaderSize>(bytes.data(), kHeaderSize));
  bytes.resize(at0.log_end - 300);  // the log's tail is gone
  WriteAll(path, bytes);
  EXPECT_EQ(Contents(mode::kReadOnly | mode::kDenyNone), old_state);
  EXPECT_EQ(RecoveredContents(), old_state);
}

// A complete log that describes an impossible state (a damaged logged
// header, a page bound for a place that is no block of its size) is refused
// as damaged, by readers and writers alike, and nothing of it is written
// home. (A log that cannot be read to its end is discarded, above.)
TEST_F(CommitFaultTest, DamagedLoggedStateIsRefused) {
  FaultEnv env;
  (void)ChangeAndCommit(&env, [&] { env.Arm(FaultKind::kCrashAfterSync, 2); });
  ASSERT_TRUE(env.crashed());
  const auto prepared = ReadAll(path);
  const FileHeader at0 =
      FileHeader::Decode(std::span<const uint8_t, kHeaderSize>(prepared.data(), kHeaderSize));
  ASSERT_NE(at0.log_start, at0.log_end);
  const size_t logged_header = at0.log_end - kHeaderSize;
  struct Case {
    const char* what;
    size_t offset;
    uint8_t value;
  } cases[] = {
      {"logged header: zone 59 ends far beyond the file", logged_header + 511, 0x2a},
      {"logged header: root unit outside the zones", logged_header + 30, 0x2a},
      {"logged header names another log", logged_header + 13, 0x01},
      {"a logged page bound for 256 MB into the file", at0.log_start + 3, 0x10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto bytes = prepared;
    ASSERT_NE(bytes[c.offset], c.value);
    bytes[c.offset] = c.value;
    for (uint32_t m : {kExclusive, uint32_t{mode::kReadOnly | mode::kDenyNone}}) {
      WriteAll(path, bytes);
      TsrFile f;
      Status s = f.Open(path, m);
      EXPECT_EQ(s.code(), err::kInvalidDataFile) << s.ToString();
      EXPECT_NE(s.message().find("damaged commit log"), std::string::npos) << s.message();
      EXPECT_EQ(ReadAll(path), bytes) << "nothing replayed";
    }
  }
  WriteAll(path, prepared);
  EXPECT_EQ(RecoveredContents(), new_state) << "the undamaged log is replayed";
}

// --- internal failures -------------------------------------------------------------

TEST_F(TsrFileTest, InternalFailureLocksTheFileOutAndCloseWritesNothing) {
  Fill(0, 300);
  const auto before = ReadAll(path);
  TsrFile f;
  ASSERT_TRUE(f.Open(path, kExclusive).ok());
  ASSERT_TRUE(f.BeginWriteIntent().ok());
  RawRecords r(&f);
  for (int i = 300; i < 400; ++i) ASSERT_TRUE(r.Insert(Bytes(Key(i)), Bytes("new")).ok());
  Status dup = r.Insert(Bytes(Key(3)), Bytes("again"));
  EXPECT_EQ(dup.code(), err::kFileSystemError);
  EXPECT_EQ(dup.failure(), 706);
  EXPECT_EQ(dup.message(), "Possible data corruption in file");

  bool found = false;
  std::vector<uint8_t> data;
  for (Status s : {r.Find(Bytes(Key(1)), &data, &found), f.Commit(), f.BeginWriteIntent(),
                   f.EndWriteIntent(), r.Insert(Bytes("zz"), Bytes("x"))}) {
    EXPECT_EQ(s.code(), err::kFileSystemError);
    EXPECT_EQ(s.failure(), 706) << "the same number every time";
  }
  EXPECT_TRUE(f.Close().ok());
  EXPECT_EQ(ReadAll(path), before);
  EXPECT_EQ(Contents().size(), 300u) << "usable again after close";
}

// Each case damages or misuses an open file and expects the numbered
// failure, reported as 90 and locking the file out.
TEST_F(TsrFileTest, NumberedFailuresOfTheContainer) {
  Fill(0, 500);
  const auto good = ReadAll(path);
  std::vector<uint8_t> buf(128);
  struct Case {
    const char* what;
    uint32_t mode;
    std::function<Status(TsrFile&, RawRecords&)> act;
    int number;
  } cases[] = {
      {"read length not a multiple of 64", kExclusive,
       [&](TsrFile& f, RawRecords&) {
         return f.Guard([&] { f.ReadBlock(0, buf.data(), 100); return Status::OK(); });
       }, 2272},
      {"write length not a multiple of 64", kExclusive,
       [&](TsrFile& f, RawRecords&) {
         return f.Guard([&] { f.WriteBlock(0, buf.data(), 65); return Status::OK(); });
       }, 2286},
      {"exact read past the end", kExclusive,
       [&](TsrFile& f, RawRecords&) {
         return f.Guard([&] { f.ReadExact(f.header().EndOfData(), buf.data(), 128); return Status::OK(); });
       }, 2172},
      {"insert in read intent", kExclusive,
       [&](TsrFile&, RawRecords& r) { return r.Insert(Bytes("new"), Bytes("x")); }, 1194},
      {"delete in read intent", kExclusive,
       [&](TsrFile&, RawRecords& r) { bool found; return r.Delete(Bytes(Key(1)), &found); }, 1203},
      {"root needed but the header is gone", kShared,
       [&](TsrFile& f, RawRecords& r) {
         EXPECT_TRUE(f.EndOperation().ok());
         WriteAll(path, std::vector<uint8_t>(100, 0));
         std::vector<uint8_t> d;
         bool found;
         return r.Find(Bytes(Key(1)), &d, &found);
       }, 1013},
      {"block length does not fit its zone", kExclusive,
       [&](TsrFile& f, RawRecords& r) {
         auto bytes = ReadAll(path);
         int64_t at = UnitOffset(f.header().root_unit);
         bytes[at + 4] = 0x00;
         bytes[at + 5] = 0x30;  // 12288 bytes: 48 units
         WriteAll(path, bytes);
         std::vector<uint8_t> d;
         bool found;
         return r.Find(Bytes(Key(1)), &d, &found);
       }, 1477},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteAll(path, good);
    TsrFile f;
    ASSERT_TRUE(f.Open(path, c.mode).ok());
    RawRecords r(&f);
    Status s = c.act(f, r);
    EXPECT_EQ(s.code(), err::kFileSystemError);
    EXPECT_EQ(s.failure(), c.number);
    EXPECT_EQ(f.failure(), c.number);
    std::vector<uint8_t> d;
    bool found;
    EXPECT_EQ(r.Find(Bytes(Key(2)), &d, &found).failure(), c.number) << "locked out";
    EXPECT_TRUE(f.Close().ok());
  }
}

TEST_F(TsrFileTest, DeleteRemovesTheOsFile) {
  Fill(0, 10);
  TsrFile f;
  ASSERT_TRUE(f.Open(path, kExclusive).ok());
  EXPECT_GT(f.Size(), 512u);
  EXPECT_TRUE(f.Delete().ok());
  EXPECT_FALSE(f.is_open());
  EXPECT_EQ(f.Size(), 0u);
  EXPECT_FALSE(Env::Default()->Exists(path));
}

// --- page moves and the cache -------------------------------------------------------

TEST_F(TsrFileTest, MovesUpdateRootUnitOrExactlyOneParentEntry) {
  Fill(0, 3000);
  TsrFile f;
  ASSERT_TRUE(f.Open(path, kExclusive).ok());
  ASSERT_TRUE(f.BeginWriteIntent().ok());
  const auto before = Contents(f);
  ASSERT_GE(f.GetRootPage()->level, 1);

  // Every page by unit, and how many entries name each unit.
  auto census = [&] {
    std::map<int32_t, int> refs;
    std::vector<int32_t> todo{f.header().root_unit}, pages;
    while (!todo.empty()) {
      int32_t u = todo.back();
      todo.pop_back();
      pages.push_back(u);
      TsrPage* p = f.GetPage(u);
      if (p->level > 0)
        for (TsrRecord* e : p->Records()) {
          ++refs[e->child];
          todo.push_back(e->child);
        }
    }
    return std::make_pair(pages, refs);
  };
  auto [pages, refs] = census();
  int32_t far = f.header().EndUnit() + 100;
  int moved = 0;
  for (size_t i = 1; i < pages.size(); i += 5, far += 60) {
    int32_t from = pages[i];
    f.MoveBlock(from, far);
    auto [after_pages, after_refs] = census();
    EXPECT_EQ(after_refs[far], 1) << "exactly one entry names the new place";
    EXPECT_EQ(after_refs.count(from), 0u);
    EXPECT_EQ(after_pages.size(), pages.size());
    ++moved;
  }
  EXPECT_GT(moved, 3);
  int32_t root = f.header().root_unit;
  f.MoveBlock(root, far);
  EXPECT_EQ(f.header().root_unit, far);
  EXPECT_EQ(Contents(f), before);
  f.Rollback();  // the moves went nowhere
  ASSERT_TRUE(f.Close().ok());
  EXPECT_EQ(Contents(), before);
}

TEST_F(TsrFileTest, EvictionDetachesCursorsWhichFindTheirPlaceAgain) {
  Fill(0, 5000, 60);
  TsrFile f;
  ASSERT_TRUE(f.Open(path, kExclusive).ok());
  f.set_leaf_cache_bytes(0);  // the idle rule alone
  RawRecords r(&f);
  TsrCursor cursor(r.tree());
  cursor.Set(Bytes(Key(17)));
  ASSERT_NE(cursor.Current(), nullptr);
  ASSERT_NE(cursor.page(), nullptr);
  // Reading the whole file pushes the cursor's clean page out of the cache.
  ASSERT_EQ(Contents(f).size(), 5000u);
  EXPECT_LT(f.cache().clean_count(), PageCache::kMaxClean);
  EXPECT_EQ(cursor.page(), nullptr) << "detached when its page was dropped";
  TsrRecord* again = cursor.Current();
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(std::string(again->key().begin(), again->key().end()), Key(17));
  ASSERT_TRUE(f.Close().ok());
}

// A commit whose dirty pages pass half the spill bound sets aside the
// blocks of the leaves that go home once they are placed, and encodes each
// again when it writes it. It writes the same bytes as a commit that keeps
// every block: a new file's pages, then a growing file's, then changes to
// pages that already exist (which go through the log).
TEST_F(TsrFileTest, ACommitThatSetsBlocksAsideWritesTheSameBytes) {
  auto image = [](const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    return std::vector<char>(std::istreambuf_iterator<char>(in), {});
  };
  const std::string kept = dir.File("KEPT.TSR"), aside = dir.File("ASIDE.TSR");
  auto run = [&](const std::string& file, size_t bound, int round) {
    TsrFile f;
    ASSERT_TRUE(f.Open(file, kExclusive).ok());
    // No spilling in either: the check never comes; only the bound differs.
    f.set_dirty_bytes_held(bound, std::numeric_limits<int>::max());
    f.set_in_transaction(true);
    ASSERT_TRUE(f.BeginWriteIntent().ok());
    RawRecords r(&f);
    for (int i = 0; i < 3000; ++i) {
      const int k = (i * 7919) % 3000;
      if (round < 2) {
        const int key = k + 3000 * round;
        ASSERT_TRUE(r.Insert(Bytes(Key(key)), Bytes(std::string(50 + k % 40, 'a' + k % 26))).ok());
      } else if (k % 3 == 0) {
        bool found = false;
        ASSERT_TRUE(r.Delete(Bytes(Key(k)), &found).ok());
        ASSERT_TRUE(r.Insert(Bytes(Key(k)), Bytes(std::string(20, 'Z'))).ok());
      }
    }
    f.set_in_transaction(false);
    ASSERT_TRUE(f.EndWriteIntent().ok());
    ASSERT_TRUE(f.Close().ok());
  };
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round == 0 ? "a new file" : round == 1 ? "a growing file" : "pages through the log");
    run(kept, size_t{1} << 40, round);
    run(aside, 4096, round);
    EXPECT_EQ(image(kept), image(aside));
  }
  TsrFile g;
  ASSERT_TRUE(g.Open(aside, kShared).ok());
  ExpectSoundFile(g);
  ASSERT_TRUE(g.Close().ok());
}

// Finds in an order scattered over the whole file (as a key-order walk
// fetches data records): within a leaf budget that holds the file every
// block is read once; with the idle rule alone most are read again and
// again.
TEST_F(TsrFileTest, KeptLeavesLetScatteredFindsReadEachBlockOnce) {
  constexpr int kRecords = 20000;
  Fill(0, kRecords, 60);
  for (const bool keep : {true, false}) {
    SCOPED_TRACE(keep ? "within the budget" : "no budget");
    testing::CountingEnv env;
    TsrFile f(&env);
    ASSERT_TRUE(f.Open(path, kExclusive).ok());
    constexpr size_t kBudget = size_t{16} << 20;
    if (keep) f.set_leaf_cache_bytes(kBudget);
    RawRecords r(&f);
    for (int pass = 0; pass < 2; ++pass) {
      for (int i = 0; i < kRecords; ++i) {
        const int k = static_cast<int>((int64_t{i} * 7919 + pass * 101) % kRecords);
        std::vector<uint8_t> data;
        bool found = false;
        ASSERT_TRUE(r.Find(Bytes(Key(k)), &data, &found).ok());
        ASSERT_TRUE(found) << k;
        ASSERT_EQ(data.size(), 60u);
        ASSERT_EQ(data[0], static_cast<uint8_t>('a' + k % 26));
      }
    }
    int blocks = 0, again = 0;
    for (const auto& [offset, n] : env.reads_at()) {
      if (offset < kHeaderSize) continue;  // the header
      ++blocks;
      again += n - 1;
    }
    EXPECT_GT(blocks, 300);
    if (keep) {
      EXPECT_EQ(again, 0);
      EXPECT_LE(f.cache().kept_bytes(), kBudget);
    } else {
      EXPECT_GT(again, kRecords) << "the default: the idle rule alone reads again";
      EXPECT_EQ(f.cache().kept_count(), 0u);
    }
    ASSERT_TRUE(f.Close().ok());
  }
}

// A file larger than the budget: the kept leaves stay within it, and a
// cursor whose page left the kept list detaches and finds its place again.
TEST_F(TsrFileTest, KeptLeavesStayWithinASmallBudget) {
  constexpr int kRecords = 20000;
  constexpr size_t kBudget = 64 << 10;
  Fill(0, kRecords, 60);
  TsrFile f;
  ASSERT_TRUE(f.Open(path, kExclusive).ok());
  f.set_leaf_cache_bytes(kBudget);
  RawRecords r(&f);
  TsrCursor cursor(r.tree());
  cursor.Set(Bytes(Key(17)));
  ASSERT_NE(cursor.Current(), nullptr);
  ASSERT_NE(cursor.page(), nullptr);
  size_t most = 0;
  for (int i = 0; i < kRecords; ++i) {
    const int k = static_cast<int>((int64_t{i} * 7919) % kRecords);
    std::vector<uint8_t> data;
    bool found = false;
    ASSERT_TRUE(r.Find(Bytes(Key(k)), &data, &found).ok());
    ASSERT_TRUE(found);
    ASSERT_LE(f.cache().kept_bytes(), kBudget) << i;
    most = std::max(most, f.cache().kept_bytes());
  }
  EXPECT_GT(most, kBudget / 2) << "the kept list was used";
  EXPECT_EQ(cursor.page(), nullptr) << "detached when its page was freed";
  TsrRecord* again = cursor.Current();
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(std::string(again->key().begin(), again->key().end()), Key(17));
  ASSERT_TRUE(f.Close().ok());
}

}  // namespace
}  // namespace tessera
