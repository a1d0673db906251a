// FileLocks: the lock bytes, the attempts and waits, the application lock
// counts and the numbered failures of bad requests -- against real files,
// other handles and forked processes.
#include "storage/file/file_locks.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "storage/base/internal_failure.h"
#include "tests/support/storage/child_process.h"
#include "tests/support/storage/fake_page_store.h"
#include "tests/support/storage/scratch_dir.h"

namespace tessera {
namespace {

using testing::ChildProcess;
using testing::FailureOf;
using testing::ScratchDir;

// Create, read-write and deny-none, so every handle these tests open on the one lock file can be
// open at the same time without the sharing mode refusing it.
constexpr uint32_t kShared = mode::kCreate | mode::kReadWrite | mode::kDenyNone;

// Each test gets its own scratch directory and lock file, and env is the default Env, so every
// handle here is a separate open of the same path.
class FileLocksTest : public ::testing::Test {
 protected:
  ScratchDir dir;
  std::string path = dir.File("L.TSR");
  Env* env = Env::Default();

  // Each call opens one more separate handle on the same file; a failed open is reported with the
  // status text.
  std::unique_ptr<FileHandle> OpenHandle() {
    std::unique_ptr<FileHandle> h;
    Status s = env->Open(path, kShared, &h);
    EXPECT_TRUE(s.ok()) << s.ToString();
    return h;
  }

  // Whether another handle can lock the byte (and lets it go again).
  bool Free(uint64_t byte) {
    // The probe uses a brand-new handle, so a refusal can only come from a lock held through some
    // other handle, even one in this same process.
    auto h = OpenHandle();
    if (!h->Lock(byte, 1).ok()) return false;
    (void)h->Unlock(byte, 1);
    return true;
  }
};

TEST_F(FileLocksTest, EachRegionLocksItsBytes) {
  auto handle = OpenHandle();
  // 5 * 1023 + 17 = 5132, and the expected slot 17 is 5132 modulo the 1023 reader slots, numbered
  // 0 to 1022.
  FileLocks locks(env, 5 * 1023 + 17);  // the clock picks slot 17
  locks.set_handle(handle.get());
  EXPECT_EQ(locks.reader_slot(), 17);

  // A reader slot covers its own byte only, base + 17, so the neighbours at 16 and 18 stay free.
  ASSERT_TRUE(locks.Take(lock::kReaderSlot, 0, false).ok());
  EXPECT_FALSE(Free(lock::kBase + 17));
  EXPECT_TRUE(Free(lock::kBase + 16));
  EXPECT_TRUE(Free(lock::kBase + 18));
  locks.Release(lock::kReaderSlot, 0);
  EXPECT_TRUE(Free(lock::kBase + 17));

  // The commit lock spans every reader slot, so slots 0, 17 and 1022 are all refused, while the
  // writer byte at base + 1023 lies outside that span.
  ASSERT_TRUE(locks.Take(lock::kCommit, 0, false).ok());
  for (uint64_t slot : {0, 17, 1022}) EXPECT_FALSE(Free(lock::kBase + slot)) << slot;
  EXPECT_TRUE(Free(lock::kWriterByte)) << "the writer byte lies beyond the slots";
  locks.Release(lock::kCommit, 0);

  // The writer lock is the single byte just after the last slot, base + 1023, so slot 1022 stays
  // free.
  ASSERT_TRUE(locks.Take(lock::kWriter, 0, false).ok());
  EXPECT_FALSE(Free(lock::kBase + 1023));
  EXPECT_TRUE(Free(lock::kBase + 1022));
  locks.Release(lock::kWriter, 0);

  // Application lock n is byte 2^31 + 1024 + n + 1.
  for (uint32_t n : {0u, 1u, 2u, 0xFDFFFFFFu}) {
    // For the largest n, 0xFDFFFFFF, the byte is 2^31 + 1024 + 0xFDFFFFFF + 1 = 0x17E000400, which
    // is past 32 bits, so the sums below are formed in 64 bits.
    ASSERT_TRUE(locks.TakeApplication(n).ok());
    EXPECT_FALSE(Free(lock::kBase + 1024 + uint64_t{n} + 1)) << n;
    EXPECT_TRUE(Free(lock::kBase + 1024 + uint64_t{n} + 2)) << n;
    // With this the only application lock held, the release answers true.
    EXPECT_TRUE(locks.ReleaseApplication(n));
    EXPECT_TRUE(Free(lock::kBase + 1024 + uint64_t{n} + 1)) << n;
  }
}

TEST_F(FileLocksTest, ReaderSlotMovesOnAfterEachRefusal) {
  auto other = OpenHandle();
  // Another reader holds slots 17 and 18.
  ASSERT_TRUE(other->Lock(lock::kBase + 17, 2).ok());
  auto handle = OpenHandle();
  // Starting at slot 17, the attempts go 17 (refused), 18 (refused) and then 19 (taken).
  FileLocks locks(env, 17);
  locks.set_handle(handle.get());
  std::vector<std::string> trace;
  // The trace sink gets one line per refused attempt, so the two refusals give two lines.
  locks.set_trace([&](std::string_view line) { trace.emplace_back(line); });
  ASSERT_TRUE(locks.Take(lock::kReaderSlot, 0, false).ok());
  EXPECT_EQ(locks.reader_slot(), 19);
  EXPECT_EQ(trace.size(), 2u);
  locks.Release(lock::kReaderSlot, 0);
  EXPECT_TRUE(Free(lock::kBase + 19)) << "released at the slot it holds";

  // Slots wrap around after 1022.
  ASSERT_TRUE(other->Lock(lock::kBase + 1022, 1).ok());
  // Starting at 1022, which the other handle holds, the next attempt wraps to slot 0, which
  // nothing holds.
  FileLocks last(env, 1022);
  last.set_handle(handle.get());
  ASSERT_TRUE(last.Take(lock::kReaderSlot, 0, false).ok());
  EXPECT_EQ(last.reader_slot(), 0);
}

TEST_F(FileLocksTest, ApplicationLocksGiveUpAfterThreeAttemptsAndTraceEach) {
  auto other = OpenHandle();
  // ApplicationByte(42) is the byte that TakeApplication(42) locks, and another handle holds it
  // here.
  ASSERT_TRUE(other->Lock(lock::ApplicationByte(42), 1).ok());
  auto handle = OpenHandle();
  FileLocks locks(env, 0);
  locks.set_handle(handle.get());

  // Off by default: nothing is traced.
  Status s = locks.TakeApplication(42);
  EXPECT_EQ(s.code(), err::kAccessDenied);
  EXPECT_EQ(locks.held_count(), 0);

  std::vector<std::string> trace;
  locks.set_trace([&](std::string_view line) { trace.emplace_back(line); });
  EXPECT_EQ(locks.TakeApplication(42).code(), err::kAccessDenied);
  ASSERT_EQ(trace.size(), 3u) << "three attempts, one line each";
  // The first traced line carries the same OS error that the untraced call returned, so both calls
  // met the same refusal.
  EXPECT_EQ(trace[0], "LockFile failed with error " + std::to_string(s.os_error()));
  EXPECT_NE(s.os_error(), 0) << "the OS error, not the engine code";

  // A commit lock over a held slot is refused the same way without waiting.
  ASSERT_TRUE(other->Lock(lock::kBase + 500, 1).ok());
  trace.clear();
  EXPECT_EQ(locks.Take(lock::kCommit, 0, false).code(), err::kAccessDenied);
  EXPECT_EQ(trace.size(), 3u);
  EXPECT_FALSE(locks.held(lock::kCommit));
}

TEST_F(FileLocksTest, WaitsRetryUntilTheOtherProcessLetsGo) {
  auto handle = OpenHandle();
  // The child takes the writer byte through its own handle, reports "held" and blocks in Receive;
  // returning ends the process, and the test counts on its lock ending with it.
  ChildProcess holder([&](ChildProcess& me) {
    std::unique_ptr<FileHandle> h;
    if (!Env::Default()->Open(path, kShared, &h).ok()) return 1;
    if (!h->Lock(lock::kWriterByte, 1).ok()) return 2;
    me.Send("held");
    (void)me.Receive();  // until the parent says so
    return 0;  // the lock goes with the process
  });
  std::string line;
  // Waiting for the child's line makes sure the byte is held before the parent tries to take it.
  ASSERT_TRUE(holder.Read(&line, 10000));
  FileLocks locks(env, 0);
  locks.set_handle(handle.get());
  // Without waiting, the held byte gives a plain kAccessDenied.
  EXPECT_EQ(locks.Take(lock::kWriter, 0, false).code(), err::kAccessDenied);
  const auto start = std::chrono::steady_clock::now();
  holder.Tell("go");
  // With wait true the take keeps retrying until the child, told to go, exits and its lock is
  // gone; the check below bounds the whole wait to under ten seconds.
  ASSERT_TRUE(locks.Take(lock::kWriter, 0, /*wait=*/true).ok());
  EXPECT_TRUE(locks.held(lock::kWriter));
  EXPECT_EQ(holder.Wait(), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
}

TEST_F(FileLocksTest, ApplicationLocksCountPerNumber) {
  auto handle = OpenHandle();
  FileLocks locks(env, 0);
  locks.set_handle(handle.get());
  // Two takes of number 7 lock one byte but count twice, so together with 9 the held_count is 3.
  ASSERT_TRUE(locks.TakeApplication(7).ok());   // table lock 7
  ASSERT_TRUE(locks.TakeApplication(7).ok());   // again: counted only
  ASSERT_TRUE(locks.TakeApplication(9).ok());   // record 9 locks its own byte
  EXPECT_EQ(locks.held_count(), 3);
  EXPECT_FALSE(Free(lock::ApplicationByte(9))) << "a second number is a lock of its own";

  // The test expects false while any application lock is still held (the count going 3, 2 and then
  // 1) and true once none is; that is why the second release of 7 frees its byte yet still answers
  // false.
  EXPECT_FALSE(locks.ReleaseApplication(7));
  EXPECT_FALSE(Free(lock::ApplicationByte(7))) << "still counted once";
  EXPECT_FALSE(locks.ReleaseApplication(7));
  EXPECT_TRUE(Free(lock::ApplicationByte(7)));
  EXPECT_FALSE(locks.ReleaseApplication(8)) << "a number not held changes nothing";
  EXPECT_EQ(locks.held_count(), 1);
  EXPECT_TRUE(locks.ReleaseApplication(9));
  EXPECT_TRUE(Free(lock::ApplicationByte(9)));
  EXPECT_TRUE(locks.ReleaseApplication(9)) << "releasing again is harmless";
}

TEST_F(FileLocksTest, RequestsOfSeveralRegionsAreInternalFailures) {
  auto handle = OpenHandle();
  FileLocks locks(env, 0);
  locks.set_handle(handle.get());
  // Each entry names more than one region, or none at all (0).
  const unsigned bad[] = {lock::kApplication | lock::kReaderSlot,
                          lock::kApplication | lock::kCommit, lock::kReaderSlot | lock::kWriter, 0};
  for (unsigned regions : bad) {
    SCOPED_TRACE(regions);
    // For such a request Take raises internal failure 2328 and Release raises 2352; FailureOf
    // returns the number raised inside the lambda.
    EXPECT_EQ(FailureOf([&] { (void)locks.Take(regions, 3, false); }), 2328);
    EXPECT_EQ(FailureOf([&] { locks.Release(regions, 3); }), 2352);
  }
  // A request for a single region raises nothing, which FailureOf reports as 0.
  EXPECT_EQ(FailureOf([&] { (void)locks.Take(lock::kWriter, 0, false); }), 0);
}

TEST_F(FileLocksTest, WithoutAHandleNothingIsTakenOrHeld) {
  // No set_handle call here: Take and TakeApplication both succeed without locking anything, so
  // nothing is held and the application byte stays free.
  FileLocks locks(env, 0);
  EXPECT_TRUE(locks.Take(lock::kCommit, 0, false).ok());
  EXPECT_FALSE(locks.held(lock::kCommit));
  EXPECT_TRUE(locks.TakeApplication(3).ok());
  EXPECT_TRUE(Free(lock::ApplicationByte(3)));
}

}  // namespace
}  // namespace tessera
