// Multi-file transactions: the id, the control file and the marks, commit
// all and roll back all, the refusals, and processes killed at every write
// and sync of a multi-file commit (both files old or both new).
#include "storage/txn/transaction.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <map>
#include <string>

#include "storage/file/transaction_mark.h"
#include "storage/file/tsr_file.h"
#include "tests/support/storage/child_process.h"
#include "tests/support/storage/counting_env.h"
#include "tests/support/storage/file_probe.h"
#include "tests/support/storage/mem_env.h"
#include "tests/support/storage/raw_records.h"
#include "tests/support/storage/scratch_dir.h"

namespace tessera {
namespace {

using testing::Bytes;
using testing::ChildProcess;
using testing::CountingEnv;
using testing::ExpectSoundFile;
using testing::ReadAll;
using testing::ScratchDir;
using testing::WriteAll;

// Writers open with create and read-write access while denying nothing to others, so several
// handles, also in other processes, can share a file; readers take read-only access.
constexpr uint32_t kShared = mode::kCreate | mode::kReadWrite | mode::kDenyNone;
constexpr uint32_t kReader = mode::kReadOnly | mode::kDenyNone;

using Contents = std::map<std::string, std::string>;

// Zero-padded to seven digits, so Key(42) is k0000042 and byte order matches numeric order; the
// 16-byte buffer holds the eight characters and the terminator.
std::string Key(int i) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "k%07d", i);
  return buf;
}

// Fixed ids pin the arithmetic of TransactionIdAt. The differences at the end check month lengths
// by subtraction, so they hold whatever the starting point of the count.
TEST(TransactionIdTest, LocalTimeInSeconds) {
  struct Case {
    LocalTime t;
    uint32_t id;
  } cases[] = {
      {{2000, 1, 1, 0, 0, 0}, 2985571456u},
      {{2026, 7, 15, 13, 45, 30}, 3823009786u},
      {{2023, 12, 31, 23, 59, 59}, 3742953855u},
      {{2024, 2, 29, 23, 59, 59}, 3748137855u},
      {{2024, 3, 1, 0, 0, 0}, 3748137856u},   // the next second, over a leap day
      {{2100, 3, 1, 12, 0, 0}, 1851591360u},  // wrapped; 2100 counts as a leap year
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.t.year);
    EXPECT_EQ(TransactionIdAt(c.t), c.id);
  }
  // March follows February's 28 days in a common year, 29 in a leap year.
  EXPECT_EQ(TransactionIdAt({2023, 3, 1, 0, 0, 0}) - TransactionIdAt({2023, 2, 28, 0, 0, 0}),
            86400u);
  EXPECT_EQ(TransactionIdAt({2024, 3, 1, 0, 0, 0}) - TransactionIdAt({2024, 2, 28, 0, 0, 0}),
            2 * 86400u);
}

// Each test gets a fresh folder holding A.TSR and B.TSR, each with keys Key(0) to Key(99) whose
// data is old, plus the path of the folder's default control file.
class TransactionTest : public ::testing::Test {
 protected:
  ScratchDir dir;
  std::string a = dir.File("A.TSR");
  std::string b = dir.File("B.TSR");
  std::string ledger = dir.File("tessera.tcf");

  void SetUp() override {
    // Each file is filled under one write intent; Close stores the 100 records before any test
    // starts.
    for (const std::string& p : {a, b}) {
      TsrFile f;
      ASSERT_TRUE(f.Open(p, kShared).ok());
      ASSERT_TRUE(f.BeginWriteIntent().ok());
      RawRecords r(&f);
      for (int i = 0; i < 100; ++i) ASSERT_TRUE(r.Insert(Bytes(Key(i)), Bytes("old")).ok());
      ASSERT_TRUE(f.Close().ok());
    }
  }
  void TearDown() override {
    // The transaction functions take no object, so a transaction or a configured control file left
    // over by one test would reach the next. Rolling back and setting an empty name reset both.
    TransactionRollbackAll();
    SetTransactionControlFile("");
  }

  // Changes records [from, to) of an open file (in the transaction).
  static void Change(TsrFile& f, int from, int to, const std::string& data) {
    // Deleting and then inserting each key replaces its data inside the open transaction.
    RawRecords r(&f);
    bool found;
    for (int i = from; i < to; ++i) {
      ASSERT_TRUE(r.Delete(Bytes(Key(i)), &found).ok());
      ASSERT_TRUE(r.Insert(Bytes(Key(i)), Bytes(data)).ok());
    }
    // The end of the operation keeps a transaction's changes and lock.
    ASSERT_TRUE(f.EndWriteIntent().ok());
    ASSERT_TRUE(f.EndOperation().ok());
  }
  // Opens its own read-only handle, so the result is what another reader sees, not what is pending
  // in a writer's handle.
  static Contents Read(const std::string& path, Env* env = Env::Default()) {
    TsrFile f(env);
    EXPECT_TRUE(f.Open(path, kReader).ok());
    Contents out;
    RawRecords r(&f);
    EXPECT_TRUE(r.Walk([&](RawRecords::Bytes k, RawRecords::Bytes d) {
                   out[std::string(k.begin(), k.end())] = std::string(d.begin(), d.end());
                 }).ok());
    (void)f.Close();
    return out;
  }
  // The transaction mark of a file: id and name; false without one.
  static bool Mark(const std::string& path, uint32_t* id, std::string* name) {
    // The mark is the record whose key is the single byte 0xFF; its data decodes into the
    // transaction id and the control file name.
    Contents c = Read(path);
    auto it = c.find(std::string(1, '\xFF'));
    if (it == c.end()) return false;
    return DecodeTransactionMarkData(Bytes(it->second), id, name);
  }
  // The container check (the records here belong to no table).
  static void ExpectSound(const std::string& path) {
    TsrFile f;
    ASSERT_TRUE(f.Open(path, kReader).ok());
    ExpectSoundFile(f);
    ASSERT_TRUE(f.Close().ok());
  }
  static std::string Value(const Contents& c, int i) {
    auto it = c.find(Key(i));
    return it == c.end() ? "" : it->second;
  }
};

TEST_F(TransactionTest, OneChangedFileCommitsAloneWithoutAControlFile) {
  TsrFile fa, fb;
  ASSERT_TRUE(fa.Open(a, kShared).ok());
  ASSERT_TRUE(fb.Open(b, kShared).ok());
  // Both files join, but only A is changed below, so the commit needs no control file even though
  // a name was reserved for the folder.
  ASSERT_TRUE(TransactionAdd(fa).ok());
  ASSERT_TRUE(TransactionAdd(fb).ok());
  EXPECT_TRUE(fa.in_transaction());
  EXPECT_EQ(TransactionControlFileNames(), std::vector<std::string>{ledger})
      << "one name for the one folder";
  Change(fa, 0, 10, "new");
  EXPECT_EQ(Value(Read(a), 0), "old") << "nothing is committed before commit all";
  ASSERT_TRUE(TransactionCommitAll().ok());
  EXPECT_FALSE(fa.in_transaction());
  // After the commit the file falls back to read intent and the idle state, and the transaction
  // list is empty.
  EXPECT_TRUE(fa.read_intent());
  EXPECT_EQ(fa.state(), CommitState::kIdle);
  EXPECT_TRUE(TransactionFiles().empty());
  EXPECT_EQ(Value(Read(a), 9), "new");
  EXPECT_FALSE(Env::Default()->Exists(ledger)) << "no control file for one changed file";
  uint32_t id;
  std::string name;
  EXPECT_FALSE(Mark(a, &id, &name)) << "and no mark";
  ASSERT_TRUE(fa.Close().ok());
  ASSERT_TRUE(fb.Close().ok());
}

TEST_F(TransactionTest, SeveralChangedFilesCommitThroughTheControlFile) {
  TsrFile fa, fb;
  ASSERT_TRUE(fa.Open(a, kShared).ok());
  ASSERT_TRUE(fb.Open(b, kShared).ok());
  // The id must lie between the clock-derived ids taken before and after the commit, with one of
  // slack above.
  const uint32_t before = TransactionIdAt(Env::Default()->Now());
  ASSERT_TRUE(TransactionAdd(fa).ok());
  ASSERT_TRUE(TransactionAdd(fb).ok());
  Change(fa, 0, 50, "new");
  Change(fb, 50, 100, "new");
  ASSERT_TRUE(TransactionCommitAll().ok());
  const uint32_t after = TransactionIdAt(Env::Default()->Now());

  EXPECT_EQ(Value(Read(a), 49), "new");
  EXPECT_EQ(Value(Read(b), 50), "new");
  EXPECT_EQ(Value(Read(b), 49), "old");
  ASSERT_TRUE(Env::Default()->Exists(ledger));
  uint32_t id_a, id_b;
  std::string name_a, name_b;
  ASSERT_TRUE(Mark(a, &id_a, &name_a));
  ASSERT_TRUE(Mark(b, &id_b, &name_b));
  // Both marks carry the same id, the one the commit took from the control file and then removed
  // from it.
  EXPECT_EQ(id_a, id_b);
  const auto key = EncodeTransactionId(id_a);
  EXPECT_EQ(Read(ledger).count(std::string(key.begin(), key.end())), 0u)
      << "the id left the control file at the commit point";
  EXPECT_GE(id_a, before);
  EXPECT_LE(id_a, after + 1);
  EXPECT_EQ(name_a, "C:\\teSSerA.TCF") << "the placeholder for the folder's control file";
  EXPECT_EQ(name_b, name_a);

  // A second transaction replaces the marks.
  ASSERT_TRUE(TransactionAdd(fa).ok());
  ASSERT_TRUE(TransactionAdd(fb).ok());
  Change(fa, 0, 1, "newer");
  Change(fb, 0, 1, "newer");
  ASSERT_TRUE(TransactionCommitAll().ok());
  uint32_t id2;
  ASSERT_TRUE(Mark(a, &id2, &name_a));
  EXPECT_EQ(Read(a).count(std::string(1, '\xFF')), 1u);
  ASSERT_TRUE(fa.Close().ok());
  ASSERT_TRUE(fb.Close().ok());
  // The control file is a record file too and must pass the same container check.
  for (const std::string& p : {a, b, ledger}) ExpectSound(p);
}

TEST_F(TransactionTest, NoIdIsHandedOutTwice) {
  TsrFile fa, fb;
  ASSERT_TRUE(fa.Open(a, kShared).ok());
  ASSERT_TRUE(fb.Open(b, kShared).ok());
  std::vector<uint32_t> ids;
  for (int round = 0; round < 3; ++round) {
    ASSERT_TRUE(TransactionAdd(fa).ok());
    ASSERT_TRUE(TransactionAdd(fb).ok());
    Change(fa, round, round + 1, "r" + std::to_string(round));
    Change(fb, round, round + 1, "r" + std::to_string(round));
    ASSERT_TRUE(TransactionCommitAll().ok());
    uint32_t id;
    std::string name;
    ASSERT_TRUE(Mark(a, &id, &name));
    ids.push_back(id);
  }
  // Three transactions within a second or two: each id after the last.
  EXPECT_EQ(ids[1], ids[0] + 1);
  EXPECT_EQ(ids[2], ids[1] + 1);
  Contents ledger_records = Read(ledger);
  // After three commits the control file holds a single record, so used ids do not pile up.
  ASSERT_EQ(ledger_records.size(), 1u) << "only the last id is kept";
  EXPECT_EQ(ledger_records.begin()->first, std::string(1, '\0'));
  ASSERT_TRUE(fa.Close().ok());
  ASSERT_TRUE(fb.Close().ok());
}

TEST_F(TransactionTest, AControlFileThatCannotBeCreatedFailsWithTheOpensError) {
  ASSERT_EQ(::mkdir(ledger.c_str(), 0755), 0);  // its name is taken by a folder
  std::unique_ptr<FileHandle> h;
  // The error the environment gives for opening that path is the one the commit must return.
  const int open_error = Env::Default()->Open(ledger, kShared, &h).code();
  ASSERT_NE(open_error, 0);
  const auto bytes_a = ReadAll(a), bytes_b = ReadAll(b);

  TsrFile fa, fb;
  ASSERT_TRUE(fa.Open(a, kShared).ok());
  ASSERT_TRUE(fb.Open(b, kShared).ok());
  ASSERT_TRUE(TransactionAdd(fa).ok());
  ASSERT_TRUE(TransactionAdd(fb).ok());
  Change(fa, 0, 50, "new");
  Change(fb, 0, 50, "new");
  // The failed commit leaves both files byte-for-byte as they were.
  EXPECT_EQ(TransactionCommitAll().code(), open_error);
  EXPECT_EQ(ReadAll(a), bytes_a);
  EXPECT_EQ(ReadAll(b), bytes_b);
  // The files' own objects read the old state too, and are free again.
  RawRecords ra(&fa);
  std::vector<uint8_t> data;
  bool found;
  ASSERT_TRUE(ra.Find(Bytes(Key(1)), &data, &found).ok());
  EXPECT_EQ(std::string(data.begin(), data.end()), "old");
  // The rolled-back handle is clean, and its Close writes nothing: the bytes still match after it.
  EXPECT_FALSE(fa.dirty());
  ASSERT_TRUE(fa.Close().ok());
  ASSERT_TRUE(fb.Close().ok());
  EXPECT_EQ(ReadAll(a), bytes_a);
}

TEST_F(TransactionTest, AConfiguredControlFileServesEveryFile) {
  const std::string configured = dir.File("LEDGER.TCF");
  SetTransactionControlFile(configured);
  EXPECT_EQ(TransactionControlFile(), configured);
  TsrFile fa, fb;
  ASSERT_TRUE(fa.Open(a, kShared).ok());
  ASSERT_TRUE(fb.Open(b, kShared).ok());
  ASSERT_TRUE(TransactionAdd(fa).ok());
  ASSERT_TRUE(TransactionAdd(fb).ok());
  // With a configured control file there is no per-folder name to reserve.
  EXPECT_TRUE(TransactionControlFileNames().empty());
  Change(fa, 0, 5, "new");
  Change(fb, 0, 5, "new");
  ASSERT_TRUE(TransactionCommitAll().ok());
  EXPECT_TRUE(Env::Default()->Exists(configured));
  EXPECT_FALSE(Env::Default()->Exists(ledger));
  uint32_t id;
  std::string name;
  ASSERT_TRUE(Mark(b, &id, &name));
  // The mark names the configured file by its full path, and the folder's default control file is
  // never created.
  EXPECT_EQ(name, configured);
  ASSERT_TRUE(fa.Close().ok());
  ASSERT_TRUE(fb.Close().ok());
}

TEST_F(TransactionTest, FilesInTwoFoldersAreDecidedByOneControlFile) {
  ASSERT_EQ(::mkdir(dir.File("other").c_str(), 0755), 0);
  // C lives in a second folder, so the transaction reserves one control file name for each folder.
  const std::string c = dir.File("other/C.TSR");
  {
    TsrFile f;
    ASSERT_TRUE(f.Open(c, kShared).ok());
    ASSERT_TRUE(f.BeginWriteIntent().ok());
    RawRecords r(&f);
    for (int i = 0; i < 10; ++i) ASSERT_TRUE(r.Insert(Bytes(Key(i)), Bytes("old")).ok());
    ASSERT_TRUE(f.Close().ok());
  }
  TsrFile fa, fc;
  ASSERT_TRUE(fa.Open(a, kShared).ok());
  ASSERT_TRUE(fc.Open(c, kShared).ok());
  ASSERT_TRUE(TransactionAdd(fa).ok());
  ASSERT_TRUE(TransactionAdd(fc).ok());
  EXPECT_EQ(TransactionControlFileNames().size(), 2u);
  Change(fa, 0, 5, "new");
  Change(fc, 0, 5, "new");
  ASSERT_TRUE(TransactionCommitAll().ok());
  // Only the control file in A's folder is written; the other folder never gets one.
  EXPECT_TRUE(Env::Default()->Exists(ledger));
  EXPECT_FALSE(Env::Default()->Exists(dir.File("other/tessera.tcf")));
  uint32_t id;
  std::string name;
  ASSERT_TRUE(Mark(a, &id, &name));
  // A's mark, in the deciding file's own folder, holds the placeholder, while C's mark names the
  // deciding file in full.
  EXPECT_EQ(name, "C:\\teSSerA.TCF");
  ASSERT_TRUE(Mark(c, &id, &name));
  EXPECT_EQ(name, ledger) << "the deciding control file, by its full name";
  ASSERT_TRUE(fa.Close().ok());
  ASSERT_TRUE(fc.Close().ok());
}

TEST_F(TransactionTest, RollbackAllForgetsEveryChangeAndLetsTheFilesGo) {
  TsrFile fa, fb;
  ASSERT_TRUE(fa.Open(a, kShared).ok());
  ASSERT_TRUE(fb.Open(b, kShared).ok());
  ASSERT_TRUE(TransactionAdd(fa).ok());
  ASSERT_TRUE(TransactionAdd(fb).ok());
  Change(fa, 0, 50, "new");
  Change(fb, 0, 50, "new");
  EXPECT_TRUE(fa.locks().held(lock::kWriter)) << "a transaction keeps its writer byte";
  TransactionRollbackAll();
  EXPECT_FALSE(fa.in_transaction());
  EXPECT_FALSE(fa.dirty());
  EXPECT_EQ(fa.state(), CommitState::kIdle);
  // Rollback clears the transaction flag, the dirty state and the writer byte together.
  EXPECT_FALSE(fa.locks().held(lock::kWriter));
  // Another process writes at once.
  ChildProcess writer([&](ChildProcess&) {
    TsrFile f;
    if (!f.Open(a, kShared).ok() || !f.BeginWriteIntent().ok()) return 1;
    RawRecords r(&f);
    if (!r.Insert(Bytes("other"), Bytes("x")).ok()) return 2;
    return f.Close().ok() ? 0 : 3;
  });
  EXPECT_EQ(writer.Wait(), 0);
  EXPECT_EQ(Value(Read(a), 0), "old");
  EXPECT_EQ(Read(a).count("other"), 1u);
  EXPECT_EQ(Value(Read(b), 0), "old");
  ASSERT_TRUE(fa.Close().ok());
  ASSERT_TRUE(fb.Close().ok());
}

TEST_F(TransactionTest, AFileClosedWithChangesStopsTheCommit) {
  auto fa = std::make_unique<TsrFile>();
  TsrFile fb;
  ASSERT_TRUE(fa->Open(a, kShared).ok());
  ASSERT_TRUE(fb.Open(b, kShared).ok());
  ASSERT_TRUE(TransactionAdd(*fa).ok());
  ASSERT_TRUE(TransactionAdd(fb).ok());
  Change(*fa, 0, 5, "new");
  Change(fb, 0, 5, "new");
  // Closing A with pending changes drops it from the transaction list. The commit then fails with
  // kFileNotOpen and applies nothing to B either.
  ASSERT_TRUE(fa->Close().ok());
  fa.reset();
  EXPECT_EQ(TransactionFiles().size(), 1u);
  EXPECT_EQ(TransactionCommitAll().code(), err::kFileNotOpen);
  EXPECT_EQ(Value(Read(a), 0), "old");
  EXPECT_EQ(Value(Read(b), 0), "old") << "no half of the transaction";
  ASSERT_TRUE(fb.Close().ok());
}

TEST_F(TransactionTest, AHundredControlFilesAtMost) {
  MemEnv mem;
  std::vector<std::unique_ptr<TsrFile>> files;
  for (int i = 0; i < 101; ++i) {
    auto f = std::make_unique<TsrFile>(&mem);
    // Each file sits in its own folder, d0 to d100, so each one adds its own control file name.
    ASSERT_TRUE(f->Open("d" + std::to_string(i) + "/F.TSR", kShared).ok());
    files.push_back(std::move(f));
  }
  for (int i = 0; i < 100; ++i) ASSERT_TRUE(TransactionAdd(*files[i]).ok()) << i;
  // Adding files[0] a second time must not count as a further name.
  ASSERT_TRUE(TransactionAdd(*files[0]).ok()) << "a file added again adds no name";
  EXPECT_EQ(TransactionControlFileNames().size(), 100u);
  // The 101st folder is over the limit. The add fails with kFileSystemError, failure 2183 is
  // recorded on the file too, and the file stays outside the transaction.
  Status s = TransactionAdd(*files[100]);
  EXPECT_EQ(s.code(), err::kFileSystemError);
  EXPECT_EQ(s.failure(), 2183);
  EXPECT_EQ(files[100]->failure(), 2183) << "the file is locked out";
  EXPECT_FALSE(files[100]->in_transaction());
  TransactionRollbackAll();
  for (auto& f : files) EXPECT_TRUE(f->Close().ok());
}

// A prepared file as a process killed inside a multi-file commit leaves it:
// records changed, the mark naming `id`, phase 1 done, never phase 2.
void Prepare(const std::string& path, uint32_t id) {
  TsrFile f;
  ASSERT_TRUE(f.Open(path, kShared).ok());
  ASSERT_TRUE(f.BeginWriteIntent().ok());
  RawRecords r(&f);
  bool found;
  ASSERT_TRUE(r.Delete(Bytes(Key(0)), &found).ok());
  ASSERT_TRUE(r.Insert(Bytes(Key(0)), Bytes("new")).ok());
  // The mark holds kControlFilePlaceholder, the form used when the control file is in the same
  // folder as the file.
  const auto mark = EncodeTransactionMarkData(id, kControlFilePlaceholder);
  ASSERT_TRUE(r.Insert(RawRecords::Bytes(EncodeTransactionMarkKey()), mark).ok());
  // Phase 1 alone leaves the change pending in the file's log; recovery decides by the control
  // file whether it applies.
  ASSERT_TRUE(f.CommitPhase1().ok());
  // Destroyed without phase 2, as a kill would leave it.
}

TEST_F(TransactionTest, RecoveryAsksTheControlFile) {
  constexpr uint32_t kId = 77;
  const auto original = ReadAll(a);
  // Runs once with the id still in the control file and once without it, each time starting from
  // the same bytes of A.
  for (bool in_ledger : {true, false}) {
    SCOPED_TRACE(in_ledger);
    WriteAll(a, original);
    {
      TsrFile l;
      ASSERT_TRUE(l.Open(ledger, kShared).ok());
      ASSERT_TRUE(l.BeginWriteIntent().ok());
      RawRecords r(&l);
      bool found;
      // Deleting first makes the control file's content depend only on in_ledger, whatever the
      // previous pass left there.
      ASSERT_TRUE(r.Delete(RawRecords::Bytes(EncodeTransactionId(kId)), &found).ok());
      if (in_ledger) {
        ASSERT_TRUE(r.Insert(RawRecords::Bytes(EncodeTransactionId(kId)), {}).ok());
      }
      ASSERT_TRUE(l.Close().ok());
    }
    Prepare(a, kId);
    const auto prepared = ReadAll(a);
    // An id still in the control file means the commit point was never reached, so the change is
    // discarded and key 0 reads old. An absent id means it committed, so key 0 reads new.
    const std::string want = in_ledger ? "old" : "new";
    EXPECT_EQ(Value(Read(a), 0), want) << "a reader";
    // A reader resolves the log without writing: the file's bytes are unchanged.
    EXPECT_EQ(ReadAll(a), prepared);
    TsrFile w;
    ASSERT_TRUE(w.Open(a, kShared).ok());
    // Write intent settles the log, whether by replay or by discard, so its start and end meet
    // afterwards.
    ASSERT_TRUE(w.BeginWriteIntent().ok());
    ASSERT_TRUE(w.ValidateHeader());
    EXPECT_EQ(w.header().log_start, w.header().log_end) << "a writer settles the log";
    ASSERT_TRUE(w.Close().ok());
    EXPECT_EQ(Value(Read(a), 0), want);
    uint32_t id;
    std::string name;
    // The mark remains only when the change was applied.
    EXPECT_EQ(Mark(a, &id, &name), !in_ledger);
    ExpectSound(a);
  }
}

TEST_F(TransactionTest, RecoveryWaitsWhileTheControlFileIsHeldExclusively) {
  {
    TsrFile l;
    ASSERT_TRUE(l.Open(ledger, kShared).ok());
    ASSERT_TRUE(l.BeginWriteIntent().ok());
    RawRecords r(&l);
    ASSERT_TRUE(r.Insert(RawRecords::Bytes(EncodeTransactionId(5)), {}).ok());
    ASSERT_TRUE(l.Close().ok());
  }
  Prepare(a, 5);
  // The child opens the control file denying all sharing, sends held, and keeps it open for about
  // a second.
  ChildProcess holder([&](ChildProcess& me) {
    std::unique_ptr<FileHandle> h;
    if (!Env::Default()->Open(ledger, mode::kReadWrite | mode::kDenyAll, &h).ok()) return 1;
    me.Send("held");
    ::usleep(1000 * 1000);
    return 0;
  });
  std::string line;
  // Waiting for held before starting the clock ensures the reader runs while the control file is
  // denied.
  ASSERT_TRUE(holder.Read(&line, 10000));
  const auto start = std::chrono::steady_clock::now();
  // Id 5 is still in the control file, so the reader, once it gets in, discards the change and
  // reads old; 300 ms stays well below the one-second hold.
  EXPECT_EQ(Value(Read(a), 0), "old");
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(300))
      << "the reader waited for the control file";
  EXPECT_EQ(holder.Wait(), 0);
}

// --- processes killed inside a multi-file commit ---------------------------------

class KilledTransactionTest : public TransactionTest,
                              public ::testing::WithParamInterface<bool> {};

// The child: both files in one transaction, half of each changed, killed
// before its nth write or right after its nth sync of the commit. 0 when
// the commit ended before that call.
int CommitAndDie(const std::string& first, const std::string& second, CountingEnv::Call call,
                 int n) {
  // Both files use the counting environment, so KillAt counts every write and sync of the commit
  // across the two of them.
  CountingEnv env;
  TsrFile f1(&env), f2(&env);
  if (!f1.Open(first, kShared).ok() || !f2.Open(second, kShared).ok()) return 1;
  if (!TransactionAdd(f1).ok() || !TransactionAdd(f2).ok()) return 2;
  // Every even key of both files gets 200 bytes of n, 50 records per file, so half of each file
  // changes.
  for (TsrFile* f : {&f1, &f2}) {
    RawRecords r(f);
    bool found;
    for (int i = 0; i < 100; i += 2) {
      if (!r.Delete(Bytes(Key(i)), &found).ok()) return 3;
      if (!r.Insert(Bytes(Key(i)), Bytes(std::string(200, 'n'))).ok()) return 4;
    }
  }
  // The kill is armed only now, so opening, adding and changing are never interrupted; exit codes
  // 1 to 5 tell which step failed instead.
  env.KillAt(call, n);
  Status s = TransactionCommitAll();
  return s.ok() ? 0 : 5;
}

TEST_P(KilledTransactionTest, EveryWriteAndSyncLeavesBothOldOrBothNew) {
  std::string second = b;
  // With the parameter set, the second file is copied into another folder, so the commit spans two
  // control file names.
  if (GetParam()) {
    // The second file in another folder: one control file decides both.
    ASSERT_EQ(::mkdir(dir.File("other").c_str(), 0755), 0);
    second = dir.File("other/B.TSR");
    WriteAll(second, ReadAll(b));
  }
  const auto bytes_a = ReadAll(a), bytes_b = ReadAll(second);
  int old_states = 0, new_states = 0;
  // Syncs come first, then writes. For each, n rises from 1 until the child completes the commit,
  // and each run starts from restored files and no control file.
  for (CountingEnv::Call call : {CountingEnv::Call::kSync, CountingEnv::Call::kWrite}) {
    for (int n = 1;; ++n) {
      SCOPED_TRACE(::testing::Message() << (call == CountingEnv::Call::kSync ? "sync " : "write ")
                                        << n);
      WriteAll(a, bytes_a);
      WriteAll(second, bytes_b);
      (void)Env::Default()->Delete(ledger);
      ChildProcess child([&](ChildProcess&) { return CommitAndDie(a, second, call, n); });
      const int code = child.Wait();
      // 128 + SIGKILL is taken as a killed child; any other nonzero code means a step in the child
      // failed.
      ASSERT_TRUE(code == 0 || code == 128 + SIGKILL) << code;
      // Readers first (through the logs, deciding by the control file),
      // then writers (replaying or discarding).
      for (uint32_t m : {kReader, kShared}) {
        SCOPED_TRACE(m);
        // Key 0 is even, so it is among the changed records and shows which state each file is in.
        const std::string va = Value(Read(a, Env::Default()), 0);
        TsrFile f;
        ASSERT_TRUE(f.Open(second, m).ok());
        if (m == kShared) {
          ASSERT_TRUE(f.BeginWriteIntent().ok());
          ASSERT_TRUE(f.ValidateHeader());
          EXPECT_EQ(f.header().log_start, f.header().log_end);
        }
        ASSERT_TRUE(f.Close().ok());
        const std::string vb = Value(Read(second), 0);
        // Both files must agree, and the value must be wholly the old data or wholly the new data.
        ASSERT_EQ(va, vb) << "half a transaction";
        ASSERT_TRUE(va == "old" || va == std::string(200, 'n')) << va;
        // Only the reader pass counts states, once per run.
        if (m == kReader) (va == "old" ? old_states : new_states) += 1;
        // After the writer pass on the second file, A is opened for writing as well, so both logs
        // are settled before the soundness check.
        if (m == kShared) {
          TsrFile fa;
          ASSERT_TRUE(fa.Open(a, kShared).ok());
          ASSERT_TRUE(fa.BeginWriteIntent().ok());
          ASSERT_TRUE(fa.ValidateHeader());
          ASSERT_TRUE(fa.Close().ok());
        }
      }
      for (const std::string& p : {a, second}) ExpectSound(p);
      // A clean exit means the kill point lay past the commit's last call of this kind, which ends
      // the loop for it.
      if (code == 0) break;  // the commit ran to its end
      // Bounds the loop in case the commit never completes.
      ASSERT_LT(n, 500);
    }
  }
  // Both outcomes must occur more than three times, so kills have landed on both sides of the
  // commit point.
  EXPECT_GT(old_states, 3);
  EXPECT_GT(new_states, 3);
}

// Runs once with both files in one folder and once across two folders.
INSTANTIATE_TEST_SUITE_P(Folders, KilledTransactionTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "TwoFolders" : "OneFolder"; });

}  // namespace
}  // namespace tessera
