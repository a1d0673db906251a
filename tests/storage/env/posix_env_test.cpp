// The real OS layer: files, error codes, share modes and byte-range locks,
// with second processes made by fork.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "storage/env/env.h"
#include "tests/support/storage/scratch_dir.h"
#include "tests/support/storage/unprivileged.h"

namespace tessera {
namespace {

using testing::ScratchDir;

constexpr uint64_t kLockBase = uint64_t{1} << 31;

// Runs `body` in a child process and returns its exit code.
int InChild(const std::function<int()>& body) {
  pid_t pid = ::fork();
  if (pid == 0) ::_exit(body());
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 255;
}

int OpenCode(const std::string& name, uint32_t m) {
  std::unique_ptr<FileHandle> h;
  return Env::Default()->Open(name, m, &h).code();
}

class PosixEnvTest : public ::testing::Test {
 protected:
  Env* env = Env::Default();
  ScratchDir dir;
  std::string file = dir.File("DATA.TSR");

  std::unique_ptr<FileHandle> MustOpen(uint32_t m) {
    std::unique_ptr<FileHandle> h;
    Status s = env->Open(file, m, &h);
    EXPECT_TRUE(s.ok()) << s.ToString();
    return h;
  }
};

TEST_F(PosixEnvTest, ReadWriteSizeTruncateRoundTrip) {
  auto h = MustOpen(mode::kCreate | mode::kReadWrite);
  std::vector<uint8_t> data(1000);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7);
  size_t n = 0;
  ASSERT_TRUE(h->Write(512, data.data(), data.size(), &n).ok());
  EXPECT_EQ(n, data.size());
  ASSERT_TRUE(h->Sync().ok());
  uint64_t size = 0;
  ASSERT_TRUE(h->Size(&size).ok());
  EXPECT_EQ(size, 1512u);

  std::vector<uint8_t> back(2000, 0xEE);
  ASSERT_TRUE(h->Read(512, back.data(), back.size(), &n).ok());
  EXPECT_EQ(n, 1000u) << "a read past the end is short, not an error";
  EXPECT_TRUE(std::equal(data.begin(), data.end(), back.begin()));

  ASSERT_TRUE(h->Truncate(700).ok());
  ASSERT_TRUE(h->Size(&size).ok());
  EXPECT_EQ(size, 700u);
}

TEST_F(PosixEnvTest, AccessIsEnforcedByTheHandle) {
  MustOpen(mode::kCreate | mode::kReadWrite).reset();
  auto ro = MustOpen(mode::kReadOnly);
  size_t n = 0;
  uint8_t b = 1;
  EXPECT_EQ(ro->Write(0, &b, 1, &n).code(), err::kAccessDenied);
  EXPECT_EQ(ro->Truncate(0).code(), err::kAccessDenied);
  // A read-only handle still takes exclusive locks (reader slots need them).
  EXPECT_TRUE(ro->Lock(kLockBase, 1).ok());
}

TEST_F(PosixEnvTest, OpenErrorsMapToEngineCodes) {
  MustOpen(mode::kCreate | mode::kReadWrite).reset();  // a plain file
  struct Case {
    std::string name;
    uint32_t mode;
    int code;
  } cases[] = {
      {dir.File("MISSING.TSR"), mode::kReadWrite, err::kFileNotFound},
      {dir.File("NOFOLDER/X.TSR"), mode::kReadWrite, err::kPathNotFound},
      {dir.File("NOFOLDER/X.TSR"), mode::kCreate | mode::kReadWrite, err::kPathNotFound},
      {file + "/X.TSR", mode::kReadWrite, err::kPathNotFound},  // ENOTDIR
      {dir.File(std::string(300, 'N')), mode::kCreate | mode::kReadWrite, err::kInvalidFilename},
      {dir.path(), mode::kReadWrite, err::kAccessDenied},
      {"", mode::kReadWrite, err::kInvalidFilename},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<FileHandle> h;
    EXPECT_EQ(env->Open(c.name, c.mode, &h).code(), c.code);
    EXPECT_EQ(h, nullptr);
  }
}

// The errno stays beside the code; an errno no engine code describes is 90,
// never its own number (EIO is 5, "Access Denied").
TEST(OsErrorTest, ErrnoMapsToEngineCodes) {
  struct Case {
    int os_error, code;
  } cases[] = {
      {ENOENT, err::kFileNotFound},     {ENOTDIR, err::kPathNotFound},
      {EACCES, err::kAccessDenied},     {EROFS, err::kAccessDenied},
      {EMFILE, err::kTooManyOpenFiles}, {ENAMETOOLONG, err::kInvalidFilename},
      {EIO, err::kFileSystemError},     {ENOSPC, err::kFileSystemError},
      {EDQUOT, err::kFileSystemError},  {EFBIG, err::kFileSystemError},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.os_error);
    const Status s = OsError(c.os_error, "write X");
    EXPECT_EQ(s.code(), c.code);
    EXPECT_EQ(s.os_error(), c.os_error);
    EXPECT_EQ(s.message().rfind("write X: ", 0), 0u) << s.message();
  }
}

TEST_F(PosixEnvTest, AFullDeviceIsAFileSystemErrorWithItsErrno) {
  std::unique_ptr<FileHandle> h;
  if (!env->Open("/dev/full", mode::kReadWrite | mode::kDenyNone, &h).ok()) {
    GTEST_SKIP() << "no /dev/full";
  }
  size_t written = 0;
  const Status s = h->Write(0, "x", 1, &written);
  EXPECT_EQ(s.code(), err::kFileSystemError) << s.ToString();
  EXPECT_EQ(s.os_error(), ENOSPC);
  EXPECT_EQ(written, 0u);
}

TEST_F(PosixEnvTest, PermissionDeniedIsAccessDenied) {
  MustOpen(mode::kCreate | mode::kReadWrite).reset();
  ::chmod(file.c_str(), 0);
  testing::MakeReachable(dir.path());
  EXPECT_EQ(testing::RunUnprivileged([&] { return OpenCode(file, mode::kReadOnly); }),
            err::kAccessDenied);
}

// A file this user may only read (no write permission; a read-only mount
// is the same to the OS layer) opens for reading in every sharing mode,
// share modes still hold between its readers, and opening it for writing
// is 5 with the OS's reason. It used to fail every open with "share gate:
// Bad file descriptor": the gate lock was exclusive, which Linux grants only
// through a writable descriptor.
TEST_F(PosixEnvTest, ReadOnlyFileIsReadableAndRefusesWriting) {
  {
    auto h = MustOpen(mode::kCreate | mode::kReadWrite);
    size_t n = 0;
    ASSERT_TRUE(h->Write(0, "tEsS", 4, &n).ok());
  }
  ::chmod(file.c_str(), 0444);
  testing::MakeReachable(dir.path());
  const int result = testing::RunUnprivileged([&] {
    using namespace mode;
    Env* env = Env::Default();
    std::unique_ptr<FileHandle> a, b;
    for (uint32_t m : {kReadOnly | kDenyNone, kReadOnly | kDenyWrite, kReadOnly | kDenyAll,
                       uint32_t{kReadOnly}}) {
      if (!env->Open(file, m, &a).ok()) return 10;
      char buf[4];
      size_t got = 0;
      if (!a->Read(0, buf, 4, &got).ok() || got != 4 || std::memcmp(buf, "tEsS", 4) != 0) return 11;
      a.reset();
    }
    for (uint32_t m : {kReadWrite | kDenyNone, kWriteOnly | kDenyAll, kCreate | kReadWrite}) {
      Status s = env->Open(file, m, &b);
      if (s.code() != err::kAccessDenied || s.os_error() != EACCES) return 20;
    }
    // Between read-only handles the share modes still hold, both ways.
    if (!env->Open(file, kReadOnly | kDenyNone, &a).ok()) return 30;
    if (env->Open(file, kReadOnly | kDenyAll, &b).code() != err::kAccessDenied) return 31;
    a.reset();
    if (!env->Open(file, kReadOnly | kDenyAll, &a).ok()) return 32;
    if (env->Open(file, kReadOnly | kDenyNone, &b).code() != err::kAccessDenied) return 33;
    return 0;
  });
  EXPECT_EQ(result, 0) << "the step that failed (254: could not become nobody)";
  if (::geteuid() == 0) {
    EXPECT_EQ(OpenCode(file, mode::kReadWrite | mode::kDenyNone), 0) << "root writes it still";
  }
}

// Second opener against a first open handle; the same answer is expected
// from another handle of this process and from another process.
TEST_F(PosixEnvTest, ShareModesBetweenHandlesAndProcesses) {
  MustOpen(mode::kCreate | mode::kReadWrite).reset();
  using namespace mode;
  struct Case {
    uint32_t first, second;
    bool allowed;
  } cases[] = {
      {kReadWrite | kDenyNone, kReadWrite | kDenyNone, true},
      {kReadWrite, kReadOnly, true},  // no sharing bits: deny none
      {kReadWrite | kDenyNone, kReadOnly | kDenyWrite, false},
      {kReadOnly | kDenyNone, kReadOnly | kDenyWrite, true},
      {kReadOnly | kDenyWrite, kReadWrite | kDenyNone, false},
      {kReadOnly | kDenyWrite, kReadOnly | kDenyNone, true},
      {kReadOnly | kDenyWrite, kReadOnly | kDenyWrite, true},
      {kReadWrite | kDenyWrite, kReadWrite | kDenyWrite, false},
      {kReadWrite | kDenyAll, kReadOnly | kDenyNone, false},
      {kReadOnly | kDenyNone, kReadOnly | kDenyAll, false},
      {kReadOnly | kDenyRead, kReadOnly | kDenyNone, false},
      {kReadOnly | kDenyRead, kWriteOnly | kDenyNone, true},
      {kWriteOnly | kDenyNone, kReadOnly | kDenyRead, true},
      // Opened with create, deny read shares nothing.
      {kCreate | kReadOnly | kDenyRead, kWriteOnly | kDenyNone, false},
      {kCreate | kReadWrite | kDenyNone, kReadOnly | kDenyNone, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << std::hex << "first 0x" << c.first
                                      << " second 0x" << c.second);
    auto h = MustOpen(c.first);
    int want = c.allowed ? 0 : err::kAccessDenied;
    EXPECT_EQ(OpenCode(file, c.second), want) << "same process";
    EXPECT_EQ(InChild([&] { return OpenCode(file, c.second); }), want) << "other process";
  }
  // Once every handle is gone, anything goes again.
  EXPECT_EQ(OpenCode(file, mode::kReadWrite | mode::kDenyAll), 0);
}

TEST_F(PosixEnvTest, LocksBelongToTheirHandle) {
  auto a = MustOpen(mode::kCreate | mode::kReadWrite);
  auto b = MustOpen(mode::kReadWrite);
  const uint64_t byte = kLockBase + 1023;

  ASSERT_TRUE(a->Lock(byte, 1).ok());
  EXPECT_EQ(b->Lock(byte, 1).code(), err::kAccessDenied) << "second handle, same process";
  EXPECT_TRUE(b->Lock(byte + 1, 1).ok()) << "a neighbouring byte is free";
  EXPECT_EQ(InChild([&] {
              std::unique_ptr<FileHandle> h;
              if (!Env::Default()->Open(file, mode::kReadWrite, &h).ok()) return 99;
              return h->Lock(byte, 1).code();
            }),
            err::kAccessDenied);

  // The trap of process-owned locks: closing some other descriptor of the
  // file must not drop a's lock.
  MustOpen(mode::kReadOnly).reset();
  EXPECT_EQ(b->Lock(byte, 1).code(), err::kAccessDenied);

  ASSERT_TRUE(a->Unlock(byte, 1).ok());
  EXPECT_TRUE(b->Lock(byte, 1).ok());
  ASSERT_TRUE(b->Unlock(byte, 1).ok());

  // Locks far above 2^32 (application locks of large numbers) work too, and
  // closing the holder frees them for another process.
  const uint64_t high = kLockBase + 1024 + 0xFDFFFFFFull + 1;
  ASSERT_TRUE(a->Lock(high, 1).ok());
  a.reset();
  EXPECT_EQ(InChild([&] {
              std::unique_ptr<FileHandle> h;
              if (!Env::Default()->Open(file, mode::kReadWrite, &h).ok()) return 99;
              return h->Lock(high, 1).code();
            }),
            0);
}

TEST_F(PosixEnvTest, LocksOfAnEndedProcessAreGone) {
  // A lock held by a process that has ended is gone.
  ASSERT_EQ(InChild([&] {
              std::unique_ptr<FileHandle> h;
              if (!Env::Default()->Open(file, mode::kCreate | mode::kReadWrite, &h).ok())
                return 99;
              return h->Lock(kLockBase, 1023).code();
            }),
            0);
  auto h = MustOpen(mode::kReadWrite);
  EXPECT_TRUE(h->Lock(kLockBase, 1023).ok());
}

TEST_F(PosixEnvTest, TempFilesAreExclusiveAndNamedTmp) {
  ::setenv("TMPDIR", dir.path().c_str(), 1);
  std::string name;
  std::unique_ptr<FileHandle> h;
  Status s = env->CreateTempFile(&name, &h);
  ::unsetenv("TMPDIR");
  ASSERT_TRUE(s.ok()) << s.ToString();
  EXPECT_EQ(name.rfind(dir.path() + "/TMP", 0), 0u) << name;
  EXPECT_TRUE(env->Exists(name));
  EXPECT_EQ(OpenCode(name, mode::kReadOnly), err::kAccessDenied);
  size_t n = 0;
  EXPECT_TRUE(h->Write(0, "abc", 3, &n).ok());
  h.reset();
  EXPECT_TRUE(env->Delete(name).ok());
  EXPECT_FALSE(env->Exists(name));
}

TEST_F(PosixEnvTest, CopyRenameDelete) {
  {
    auto h = MustOpen(mode::kCreate | mode::kReadWrite);
    size_t n = 0;
    ASSERT_TRUE(h->Write(0, "hello", 5, &n).ok());
  }
  std::string copy = dir.File("COPY.TSR"), moved = dir.File("MOVED.TSR");
  ASSERT_TRUE(env->Copy(file, copy).ok());
  ASSERT_TRUE(env->Rename(copy, moved).ok());
  EXPECT_FALSE(env->Exists(copy));
  std::unique_ptr<FileHandle> h;
  ASSERT_TRUE(env->Open(moved, mode::kReadOnly, &h).ok());
  char buf[8] = {};
  size_t n = 0;
  ASSERT_TRUE(h->Read(0, buf, sizeof buf, &n).ok());
  EXPECT_EQ(std::string(buf, n), "hello");
  h.reset();
  EXPECT_TRUE(env->Delete(moved).ok());
  EXPECT_EQ(env->Delete(moved).code(), err::kFileNotFound);
  EXPECT_EQ(env->Copy(moved, copy).code(), err::kFileNotFound);
}

TEST_F(PosixEnvTest, ClockAndLocalTime) {
  uint32_t t0 = env->ClockHundredths();
  env->SleepMillis(30);
  uint32_t t1 = env->ClockHundredths();
  EXPECT_GE(t1 - t0, 2u);
  EXPECT_LT(t1 - t0, 100u);
  LocalTime now = env->Now();
  EXPECT_GE(now.year, 2024);
  EXPECT_GE(now.month, 1);
  EXPECT_LE(now.month, 12);
  EXPECT_GE(now.day, 1);
  EXPECT_LE(now.day, 31);
}

}  // namespace
}  // namespace tessera
