// TsrFile between processes: reader slots and the commit lock, which locks
// each sharing mode takes, processes killed in the middle of a commit, the
// commit state machine and the internal-failure lock-out -- with real
// processes (fork), real files and real syncs.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <set>
#include <string>

#include "storage/file/tsr_file.h"
#include "tests/support/storage/child_process.h"
#include "tests/support/storage/counting_env.h"
#include "tests/support/storage/fault_env.h"
#include "tests/support/storage/file_probe.h"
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

// Create, read-write, deny-none is the mode that uses reader slots, the writer byte and the commit
// lock; once the file exists the tests drop kCreate.
constexpr uint32_t kShared = mode::kCreate | mode::kReadWrite | mode::kDenyNone;
// Read-only deny-none is the mode of the reader processes, which hold a reader slot during an
// operation.
constexpr uint32_t kReader = mode::kReadOnly | mode::kDenyNone;
constexpr uint32_t kDenyWrite = mode::kReadWrite | mode::kDenyWrite;
// The cases below expect deny-all to take no slot, no writer byte and no commit lock.
constexpr uint32_t kExclusive = mode::kReadWrite | mode::kDenyAll;

// Keys are zero-padded to seven digits, so their byte order matches numeric order from 0 to
// 9999999.
std::string Key(int i) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "k%07d", i);
  return buf;
}

using Contents = std::map<std::string, std::string>;

class SharingTest : public ::testing::Test {
 protected:
  ScratchDir dir;
  std::string path = dir.File("S.TSR");

  // Adds records [from, to) in one commit, through `env`.
  static Status Add(TsrFile& f, int from, int to, char fill = 'a', size_t len = 300) {
    Status s = f.BeginWriteIntent();
    RawRecords r(&f);
    for (int i = from; s.ok() && i < to; ++i) {
      s = r.Insert(Bytes(Key(i)), Bytes(std::string(len, fill)));
    }
    if (!s.ok()) return s;
    return f.EndWriteIntent();
  }
  // Each call opens, commits and closes its own TsrFile, so the records are committed and the
  // handle is gone before the test goes on.
  void Fill(int from, int to) {
    TsrFile f;
    ASSERT_TRUE(f.Open(path, kShared).ok());
    ASSERT_TRUE(Add(f, from, to).ok());
    ASSERT_TRUE(f.Close().ok());
  }
  // Walks every record into a map, then ends the operation the walk started; that lets the reader
  // slot go, so a waiting commit is not held up by it.
  static Contents Read(TsrFile& f) {
    Contents out;
    RawRecords r(&f);
    Status s = r.Walk([&](RawRecords::Bytes k, RawRecords::Bytes d) {
      out[std::string(k.begin(), k.end())] = std::string(d.begin(), d.end());
    });
    EXPECT_TRUE(s.ok()) << s.ToString();
    (void)f.EndOperation();
    return out;
  }
  Contents Read(uint32_t m = kReader) {
    TsrFile f;
    EXPECT_TRUE(f.Open(path, m).ok());
    Contents out = Read(f);
    EXPECT_TRUE(f.Close().ok());
    return out;
  }
  // Slots of the reader area that another handle cannot lock now.
  std::set<int> HeldSlots() {
    std::unique_ptr<FileHandle> h;
    EXPECT_TRUE(Env::Default()->Open(path, kReader, &h).ok());
    std::set<int> held;
    for (int slot = 0; slot < 1023; ++slot) {
      if (h->Lock(lock::kBase + slot, 1).ok()) {
        (void)h->Unlock(lock::kBase + slot, 1);
      } else {
        held.insert(slot);
      }
    }
    return held;
  }
  // Decodes the header stored at offset 0; bytes must hold at least kHeaderSize bytes.
  static FileHeader HeaderAt0(const std::vector<uint8_t>& bytes) {
    return FileHeader::Decode(std::span<const uint8_t, kHeaderSize>(bytes.data(), kHeaderSize));
  }
};

// A reader process: starts an operation, says which slot it holds, and
// ends the operation when told.
int HoldRead(const std::string& path, ChildProcess& me) {
  // ValidateHeader starts the operation that takes the reader slot; the slot number is reported,
  // and the slot is held until the parent sends a line. Exit codes 1 and 2 tell which step failed.
  TsrFile f;
  if (!f.Open(path, kReader).ok()) return 1;
  if (!f.ValidateHeader()) return 2;
  me.Send(std::to_string(f.reader_slot()));
  (void)me.Receive();
  (void)f.EndOperation();
  (void)f.Close();
  return 0;
}

TEST_F(SharingTest, TwoReadersHoldDifferentSlotsWhileACommitWaitsForBoth) {
  Fill(0, 50);
  // Two child processes, each holding a slot in an open operation.
  ChildProcess reader1([&](ChildProcess& me) { return HoldRead(path, me); });
  ChildProcess reader2([&](ChildProcess& me) { return HoldRead(path, me); });
  std::string slot1, slot2;
  ASSERT_TRUE(reader1.Read(&slot1, 10000));
  ASSERT_TRUE(reader2.Read(&slot2, 10000));
  EXPECT_NE(slot1, slot2);
  // Only the two children hold slots, so the set must be exactly their two slot numbers.
  EXPECT_EQ(HeldSlots(), (std::set<int>{std::stoi(slot1), std::stoi(slot2)}))
      << "each reader holds exactly its own slot";

  ChildProcess writer([&](ChildProcess& me) {
    TsrFile f;
    if (!f.Open(path, kShared).ok()) return 1;
    if (!f.BeginWriteIntent().ok()) return 2;
    RawRecords r(&f);
    if (!r.Insert(Bytes(Key(1000)), Bytes("new")).ok()) return 3;
    me.Send("changed");
    Status s = f.EndWriteIntent();  // commits: waits for the commit lock
    me.Send(s.ok() ? "committed" : s.ToString());
    return f.Close().ok() ? 0 : 4;
  });
  std::string line;
  ASSERT_TRUE(writer.Read(&line, 10000));
  ASSERT_EQ(line, "changed");
  // A Read that times out at 400 means no line came, so the commit is still waiting while both
  // readers hold their slots.
  EXPECT_FALSE(writer.Read(&line, 400)) << "committed while two readers read: " << line;
  reader1.Tell("end");
  EXPECT_EQ(reader1.Wait(), 0);
  EXPECT_FALSE(writer.Read(&line, 400)) << "committed while a reader reads: " << line;
  // While the commit waits, a fresh reader in this process still sees the old state.
  EXPECT_EQ(Read().count(Key(1000)), 0u) << "a new reader waits too: nothing committed yet";
  reader2.Tell("end");
  EXPECT_EQ(reader2.Wait(), 0);
  // Once the last slot is let go the commit lock is granted and the writer reports.
  ASSERT_TRUE(writer.Read(&line, 20000));
  EXPECT_EQ(line, "committed");
  EXPECT_EQ(writer.Wait(), 0);
  EXPECT_EQ(Read().count(Key(1000)), 1u);
}

TEST_F(SharingTest, EachSharingModeTakesItsLocks) {
  Fill(0, 10);
  struct Case {
    uint32_t mode;
    // Which locks each mode is expected to take: a slot during a read operation, the writer byte
    // once a change is made, and the commit lock in phase 1.
    bool slot_for_reads, writer_byte_for_writes, commit_lock;
  } cases[] = {
      {kShared & ~mode::kCreate, true, true, true},
      {kDenyWrite, false, false, true},
      {kExclusive, false, false, false},
      {mode::kReadWrite | mode::kDenyRead, false, false, false},
  };
  // Each case inserts its own key, 100, 101 and so on, so every commit has a change.
  int key = 100;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    TsrFile f;
    ASSERT_TRUE(f.Open(path, c.mode).ok());
    EXPECT_EQ(f.state(), CommitState::kIdle);
    // An open alone takes no slot; the ValidateHeader below starts the operation that does.
    EXPECT_FALSE(f.locks().held(lock::kReaderSlot)) << "an open is an operation of its own";
    ASSERT_TRUE(f.ValidateHeader());
    EXPECT_EQ(f.state(), CommitState::kOperating);
    EXPECT_EQ(f.locks().held(lock::kReaderSlot), c.slot_for_reads);
    ASSERT_TRUE(f.EndOperation().ok());
    EXPECT_FALSE(f.locks().held(lock::kReaderSlot));

    ASSERT_TRUE(f.BeginWriteIntent().ok());
    RawRecords r(&f);
    ASSERT_TRUE(r.Insert(Bytes(Key(key++)), Bytes("x")).ok());
    EXPECT_EQ(f.locks().held(lock::kWriter), c.writer_byte_for_writes);
    EXPECT_FALSE(f.locks().held(lock::kReaderSlot)) << "a writer holds no slot";
    // Phase 1 moves the file to kPrepared and takes the commit lock if the mode uses it; phase 2
    // lets that lock go.
    ASSERT_TRUE(f.CommitPhase1().ok());
    EXPECT_EQ(f.state(), CommitState::kPrepared);
    EXPECT_EQ(f.locks().held(lock::kCommit), c.commit_lock);
    ASSERT_TRUE(f.CommitPhase2().ok());
    EXPECT_FALSE(f.locks().held(lock::kCommit));
    ASSERT_TRUE(f.EndWriteIntent().ok());
    EXPECT_EQ(f.state(), CommitState::kIdle);
    EXPECT_FALSE(f.locks().held(lock::kWriter));
    ASSERT_TRUE(f.Close().ok());
  }
}

TEST_F(SharingTest, DenyWriteCommitWaitsForASharingReader) {
  Fill(0, 10);
  // The reader holds its slot until it is told to end.
  ChildProcess reader([&](ChildProcess& me) { return HoldRead(path, me); });
  std::string line;
  ASSERT_TRUE(reader.Read(&line, 10000));
  ChildProcess writer([&](ChildProcess& me) {
    TsrFile f;
    if (!f.Open(path, kDenyWrite).ok()) return 1;
    if (!Add(f, 20, 21).ok()) return 2;  // commits
    me.Send("committed");
    return f.Close().ok() ? 0 : 3;
  });
  // A deny-write writer takes no writer byte, but its commit lock spans the reader slots, so the
  // commit waits for the reader.
  EXPECT_FALSE(writer.Read(&line, 400)) << "the commit lock waits for the reader's slot";
  reader.Tell("end");
  ASSERT_TRUE(writer.Read(&line, 20000));
  EXPECT_EQ(line, "committed");
  EXPECT_EQ(writer.Wait(), 0);
  EXPECT_EQ(reader.Wait(), 0);
}

// A commit of 100 changed and 100 new records over 200 committed ones: the
// log holds the rewritten pages and the header.
int ChangeAndDie(const std::string& path, CountingEnv::Call call, int n) {
  // KillAt is armed only after the changes, so n counts the commit's calls alone; the callers
  // expect the child to die by SIGKILL at that call.
  CountingEnv env;
  TsrFile f(&env);
  if (!f.Open(path, kShared & ~mode::kCreate).ok()) return 1;
  if (!f.BeginWriteIntent().ok()) return 2;
  RawRecords r(&f);
  bool found;
  // Deletes the 100 even keys from 0 to 198, then adds the 100 keys from 200 to 299.
  for (int i = 0; i < 200; i += 2) {
    if (!r.Delete(Bytes(Key(i)), &found).ok()) return 3;
  }
  for (int i = 200; i < 300; ++i) {
    if (!r.Insert(Bytes(Key(i)), Bytes(std::string(300, 'n'))).ok()) return 4;
  }
  env.KillAt(call, n);
  (void)f.EndWriteIntent();
  return 0;  // not killed: the commit had fewer calls
}

TEST_F(SharingTest, KilledAfterPhaseOneTheLogIsReadThenReplayed) {
  Fill(0, 200);
  const Contents old_state = Read();
  Contents new_state = old_state;
  for (int i = 0; i < 200; i += 2) new_state.erase(Key(i));
  for (int i = 200; i < 300; ++i) new_state[Key(i)] = std::string(300, 'n');

  // Phase 1 syncs twice: the log, then the header at offset 0.
  ChildProcess child([&](ChildProcess&) {
    return ChangeAndDie(path, CountingEnv::Call::kSync, 2);
  });
  // Wait reports the kill as 128 plus the signal number.
  ASSERT_EQ(child.Wait(), 128 + SIGKILL);
  const auto prepared = ReadAll(path);
  const FileHeader at0 = HeaderAt0(prepared);
  // A non-empty log range in the header on disk means phase 1 finished and phase 2 did not.
  ASSERT_NE(at0.log_start, at0.log_end) << "killed after phase 1: the log is pending";

  {
    // A reader before any writer: the committed state, through the log.
    TsrFile f;
    ASSERT_TRUE(f.Open(path, kReader).ok());
    // The reader sees the new state by reading pages through the log map, not by replaying the
    // log.
    EXPECT_EQ(Read(f), new_state);
    EXPECT_FALSE(f.log_map().empty());
    ASSERT_TRUE(f.Close().ok());
  }
  EXPECT_EQ(ReadAll(path), prepared) << "a reader writes nothing";

  // The next writer (another process) replays and resets the log.
  ChildProcess writer([&](ChildProcess&) {
    TsrFile f;
    if (!f.Open(path, kShared & ~mode::kCreate).ok()) return 1;
    // As a writer, BeginWriteIntent followed by ValidateHeader replays the log into place and
    // empties it.
    if (!f.BeginWriteIntent().ok() || !f.ValidateHeader()) return 2;
    return f.Close().ok() ? 0 : 3;
  });
  ASSERT_EQ(writer.Wait(), 0);
  const auto after = ReadAll(path);
  const FileHeader clean = HeaderAt0(after);
  EXPECT_EQ(clean.log_start, clean.log_end);
  // Replay raises the change count, which is what tells readers that the file has changed.
  EXPECT_GT(clean.change_count, at0.change_count);
  TsrFile f;
  ASSERT_TRUE(f.Open(path, kReader).ok());
  EXPECT_EQ(Read(f), new_state);
  EXPECT_TRUE(f.log_map().empty());
  ExpectSoundFile(f);
  ASSERT_TRUE(f.Close().ok());
}

TEST_F(SharingTest, AReaderOfTheLogKeepsItWhileAWriterReplaysAndTruncates) {
  Fill(0, 200);
  ChildProcess killed([&](ChildProcess&) {
    return ChangeAndDie(path, CountingEnv::Call::kSync, 2);
  });
  ASSERT_EQ(killed.Wait(), 128 + SIGKILL);
  // A reader starts an operation on the prepared file (through the log).
  ChildProcess reader([&](ChildProcess& me) {
    TsrFile f;
    // The reader begins its operation on the prepared file and finds a log to read through.
    if (!f.Open(path, kReader).ok() || !f.ValidateHeader()) return 1;
    me.Send(f.log_map().empty() ? "no log" : "reading");
    (void)me.Receive();
    Contents got;
    RawRecords r(&f);
    Status s = r.Walk([&](RawRecords::Bytes k, RawRecords::Bytes d) {
      got[std::string(k.begin(), k.end())] = std::string(d.begin(), d.end());
    });
    if (!s.ok()) return 2;
    (void)f.EndOperation();
    // 200 committed records, minus 100 deleted, plus 100 added, gives 200, and key 299 is among
    // them.
    return got.size() == 200 && got.count(Key(299)) ? 0 : 3;
  });
  std::string line;
  ASSERT_TRUE(reader.Read(&line, 10000));
  ASSERT_EQ(line, "reading");
  // A deny-write writer replays, then closes: its cut of the file waits
  // for the reader, who still reads the log beyond the end of data.
  ChildProcess writer([&](ChildProcess& me) {
    TsrFile f;
    // Deny-write: the writer replays at ValidateHeader, then on Close cuts the file back to the
    // end of data, and that cut has to wait for the reader's slot.
    if (!f.Open(path, kDenyWrite).ok() || !f.BeginWriteIntent().ok() || !f.ValidateHeader()) {
      return 1;
    }
    me.Send("replayed");
    Status s = f.Close();
    me.Send("closed");
    return s.ok() ? 0 : 2;
  });
  ASSERT_TRUE(writer.Read(&line, 10000));
  EXPECT_EQ(line, "replayed");
  // No "closed" within 400 shows that the cut waits while the reader holds its slot.
  EXPECT_FALSE(writer.Read(&line, 400)) << "cut the file under a reader: " << line;
  reader.Tell("go");
  EXPECT_EQ(reader.Wait(), 0) << "the reader read the committed state to its end";
  ASSERT_TRUE(writer.Read(&line, 20000));
  EXPECT_EQ(line, "closed");
  EXPECT_EQ(writer.Wait(), 0);
  const auto after = ReadAll(path);
  const FileHeader h = HeaderAt0(after);
  EXPECT_EQ(h.log_start, h.log_end);
  // After the cut the file ends exactly at the header's end of data, and the log is gone.
  EXPECT_EQ(static_cast<int64_t>(after.size()), h.EndOfData()) << "cut to the end of data";
}

TEST_F(SharingTest, KilledWhileWritingTheLogLeavesTheOldState) {
  Fill(0, 200);
  const Contents old_state = Read();
  const auto before = ReadAll(path);
  // Kills the child at the first, third and sixth write of the commit. The header stays untouched
  // each time, so every round starts again from the old state.
  for (int write : {1, 3, 6}) {
    SCOPED_TRACE(write);
    ChildProcess child([&](ChildProcess&) {
      return ChangeAndDie(path, CountingEnv::Call::kWrite, write);
    });
    ASSERT_EQ(child.Wait(), 128 + SIGKILL);
    const auto killed = ReadAll(path);
    // The first kHeaderSize bytes are compared with the file as it was before any kill.
    EXPECT_TRUE(std::equal(before.begin(), before.begin() + kHeaderSize, killed.begin()))
        << "the header at offset 0 is untouched";
    EXPECT_EQ(Read(), old_state) << "a reader";
    // A writer's validation finds no complete log, so nothing is replayed and the old state stays.
    EXPECT_EQ(Read(kShared & ~mode::kCreate), old_state) << "a writer replays nothing";
  }
}

TEST_F(SharingTest, CommitStatesAndTheStickyErrorOfAFailedPhaseTwo) {
  Fill(0, 200);
  // FaultEnv lets calls through until it is armed below.
  FaultEnv env;
  TsrFile f(&env);
  ASSERT_TRUE(f.Open(path, kShared & ~mode::kCreate).ok());
  EXPECT_EQ(f.state(), CommitState::kIdle);
  ASSERT_TRUE(f.BeginWriteIntent().ok());
  RawRecords r(&f);
  bool found;
  for (int i = 0; i < 200; i += 3) ASSERT_TRUE(r.Delete(Bytes(Key(i)), &found).ok());
  EXPECT_EQ(f.state(), CommitState::kOperating);
  ASSERT_TRUE(f.CommitPhase1().ok());
  EXPECT_EQ(f.state(), CommitState::kPrepared);

  env.Arm(FaultKind::kFailWrite, 1, EIO);  // the first page written home
  // The phase 2 write fails with EIO, which leaves the file in kError.
  Status s = f.CommitPhase2();
  EXPECT_EQ(s.os_error(), EIO) << s.ToString();
  EXPECT_EQ(f.state(), CommitState::kError);
  // In kError every call fails until Rollback: validation fails, a new write intent returns the
  // same EIO, and Commit answers kFileSystemError.
  EXPECT_FALSE(f.ValidateHeader()) << "nothing goes on before a rollback";
  EXPECT_EQ(f.BeginWriteIntent().os_error(), EIO);
  EXPECT_EQ(f.Commit().code(), err::kFileSystemError) << "a commit in ERROR reports the error";
  env.Disarm();

  // Rollback returns the file to kIdle and lets the commit lock go.
  f.Rollback();
  EXPECT_EQ(f.state(), CommitState::kIdle);
  EXPECT_FALSE(f.locks().held(lock::kCommit));
  // Revalidation finds the complete log and, as a writer, replays it.
  ASSERT_TRUE(f.ValidateHeader());
  EXPECT_EQ(f.header().log_start, f.header().log_end);
  Contents got = Read(f);
  // Phase 1 completed, so the deletes of keys 0, 3 and so on up to 198 survive: that is 67 keys,
  // leaving 133 of the 200.
  EXPECT_EQ(got.size(), 200u - 67u);
  ExpectSoundFile(f);
  ASSERT_TRUE(f.Close().ok());
}

TEST_F(SharingTest, AfterAnInternalFailureEveryOperationAnswers90AndCloseWritesNothing) {
  Fill(0, 200);
  ChildProcess child([&](ChildProcess& me) {
    TsrFile f;
    if (!f.Open(path, kShared & ~mode::kCreate).ok()) return 1;
    if (!f.BeginWriteIntent().ok()) return 2;
    RawRecords r(&f);
    for (int i = 300; i < 400; ++i) (void)r.Insert(Bytes(Key(i)), Bytes("new"));
    Status dup = r.Insert(Bytes(Key(3)), Bytes("again"));  // equal key: 706
    // Each status is reported as its code and its failure number on one line.
    me.Send(std::to_string(dup.code()) + " " + std::to_string(dup.failure()));
    bool found = false;
    std::vector<uint8_t> data;
    std::array<uint8_t, 4> n;
    // Every kind of call is tried after the failure: read, write, commit control, sequence number,
    // truncate and application lock.
    const Status later[] = {r.Find(Bytes(Key(1)), &data, &found),
                            r.Insert(Bytes("zz"), Bytes("x")),
                            f.Commit(),
                            f.BeginWriteIntent(),
                            f.EndWriteIntent(),
                            f.EndOperation(),
                            f.TakeSequenceNumber(&n),
                            f.Truncate(),
                            f.TakeApplicationLock(5)};
    for (const Status& s : later) {
      me.Send(std::to_string(s.code()) + " " + std::to_string(s.failure()));
    }
    me.Send("end");
    (void)me.Receive();
    Status closed = f.Close();
    me.Send(closed.ok() ? "closed" : closed.ToString());
    return 0;
  });
  std::string line;
  ASSERT_TRUE(child.Read(&line, 10000));
  EXPECT_EQ(line, "90 706");
  for (;;) {
    ASSERT_TRUE(child.Read(&line, 10000));
    if (line == "end") break;
    EXPECT_EQ(line, "90 706") << "the same failure, every time";
  }
  // The failed operation let its locks go: another process writes on.
  {
    // This process commits 10 records while the failed child still has the file open.
    TsrFile f;
    ASSERT_TRUE(f.Open(path, kShared & ~mode::kCreate).ok());
    ASSERT_TRUE(Add(f, 500, 510).ok());
    ASSERT_TRUE(f.Close().ok());
  }
  const auto before_close = ReadAll(path);
  child.Tell("close");
  ASSERT_TRUE(child.Read(&line, 10000));
  EXPECT_EQ(line, "closed");
  EXPECT_EQ(child.Wait(), 0);
  EXPECT_EQ(ReadAll(path), before_close) << "close after an internal failure writes nothing";
  // The 200 committed records plus these 10; the child's 100 inserts never reach the file.
  EXPECT_EQ(Read().size(), 210u);
}

TEST_F(SharingTest, AReopenKeepsTheApplicationLocksAndWaitsForCommittedChanges) {
  Fill(0, 10);
  TsrFile f;
  ASSERT_TRUE(f.Open(path, kReader).ok());
  // Application lock 42 is taken before the reopen.
  ASSERT_TRUE(f.TakeApplicationLock(42).ok());
  // The registry merges another table's mode: a new handle, the lock kept.
  ASSERT_TRUE(f.Reopen(mode::kReadWrite | mode::kDenyNone).ok());
  EXPECT_EQ(f.application_lock_count(42), 1);
  ChildProcess other([&](ChildProcess&) {
    TsrFile g;
    if (!g.Open(path, kReader).ok()) return 1;
    // The child's exit code is the status code of its take, so kAccessDenied shows the lock is
    // still held.
    return g.TakeApplicationLock(42).code();
  });
  EXPECT_EQ(other.Wait(), err::kAccessDenied) << "still held through the new handle";
  // Uncommitted changes rest on the writer byte: no reopen under them.
  ASSERT_TRUE(Add(f, 100, 101).ok());
  ASSERT_TRUE(f.BeginWriteIntent().ok());
  RawRecords r(&f);
  ASSERT_TRUE(r.Insert(Bytes(Key(200)), Bytes("x")).ok());
  // With a change still uncommitted the reopen is refused with kAccessDenied.
  EXPECT_EQ(f.Reopen(kReader).code(), err::kAccessDenied);
  ASSERT_TRUE(f.EndWriteIntent().ok());
  EXPECT_TRUE(f.ReleaseApplicationLock(42));
  ASSERT_TRUE(f.Close().ok());
  // The change made under write intent was committed by EndWriteIntent.
  EXPECT_EQ(Read().count(Key(200)), 1u);
}

TEST_F(SharingTest, ReaderCacheFollowsAnotherProcessCommits) {
  Fill(0, 20);
  TsrFile reader;
  // One reader stays open across all three rounds and keeps its cache between reads.
  ASSERT_TRUE(reader.Open(path, kReader).ok());
  EXPECT_EQ(Read(reader).size(), 20u);
  for (int round = 1; round <= 3; ++round) {
    ChildProcess writer([&](ChildProcess&) {
      TsrFile f;
      if (!f.Open(path, kShared & ~mode::kCreate).ok()) return 1;
      // Round r adds the keys from 100r to 100r + 4, five records each round.
      if (!Add(f, 100 * round, 100 * round + 5).ok()) return 2;
      return f.Close().ok() ? 0 : 3;
    });
    ASSERT_EQ(writer.Wait(), 0);
    // The counts run 25, 30 and 35: the reader's next operation sees each commit.
    EXPECT_EQ(Read(reader).size(), 20u + 5u * round) << "the change counter moved";
  }
  ASSERT_TRUE(reader.Close().ok());
}

// Leaves kept beyond the idle rule are dropped with the rest of the cache
// when another process commits: the reader sees every rewritten record.
TEST_F(SharingTest, KeptLeavesGoWhenAnotherProcessCommits) {
  constexpr int kRecords = 3000;  // several hundred leaves
  Fill(0, kRecords);
  TsrFile reader;
  ASSERT_TRUE(reader.Open(path, kReader).ok());
  // A leaf budget of 16 MiB, so leaves that the idle rule lets go are kept.
  reader.set_leaf_cache_bytes(size_t{16} << 20);
  ASSERT_EQ(Read(reader).size(), size_t{kRecords});
  // After the walk more than 100 leaves are kept.
  ASSERT_GT(reader.cache().kept_count(), 100u);
  ChildProcess writer([&](ChildProcess&) {
    TsrFile f;
    if (!f.Open(path, kShared & ~mode::kCreate).ok()) return 1;
    if (!f.BeginWriteIntent().ok()) return 2;
    RawRecords r(&f);
    for (int i = 0; i < kRecords; ++i) {
      bool found = false;
      if (!r.Delete(Bytes(Key(i)), &found).ok() || !found) return 3;
      // Every record is deleted and inserted again with 'z' data, so every leaf is rewritten.
      if (!r.Insert(Bytes(Key(i)), Bytes(std::string(300, 'z'))).ok()) return 4;
    }
    if (!f.EndWriteIntent().ok()) return 5;
    return f.Close().ok() ? 0 : 6;
  });
  ASSERT_EQ(writer.Wait(), 0);
  const Contents after = Read(reader);
  ASSERT_EQ(after.size(), size_t{kRecords});
  // Every record reads as 'z', so no kept leaf served old data.
  for (const auto& [key, data] : after) ASSERT_EQ(data, std::string(300, 'z')) << key;
  ASSERT_TRUE(reader.Close().ok());
}

}  // namespace
}  // namespace tessera
