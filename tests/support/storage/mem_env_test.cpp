// MemEnv: the rules of the real Env kept in memory -- bytes, access, open
// errors, share modes and byte-range locks between handles, temporary files,
// copy, rename and delete, the virtual clock -- and the engine working on it.
#include "tests/support/storage/mem_env.h"

#include <gtest/gtest.h>

#include <cstring>

#include "storage/check/check.h"
#include "storage/file/file_registry.h"
#include "storage/keys/keyed_table.h"
#include "tests/support/storage/items_declaration.h"

namespace tessera {
namespace {

constexpr uint64_t kLockBase = uint64_t{1} << 31;

// Each test gets a fresh MemEnv, so no file or handle carries over.
class MemEnvTest : public ::testing::Test {
 protected:
  MemEnv env;
  const std::string file = "/data/DATA.TSR";

  // An empty name stands for the fixture's file. When the open fails, the failure is recorded and
  // the returned handle is null.
  std::unique_ptr<FileHandle> MustOpen(uint32_t m, const std::string& name = "") {
    std::unique_ptr<FileHandle> h;
    Status s = env.Open(name.empty() ? file : name, m, &h);
    EXPECT_TRUE(s.ok()) << s.ToString();
    return h;
  }
  // The handle is destroyed at return, so this open leaves nothing open; only the status code is
  // kept.
  int OpenCode(const std::string& name, uint32_t m) {
    std::unique_ptr<FileHandle> h;
    return env.Open(name, m, &h).code();
  }
};

TEST_F(MemEnvTest, BytesReadWriteSizeTruncate) {
  auto h = MustOpen(mode::kCreate | mode::kReadWrite);
  size_t n = 0;
  ASSERT_TRUE(h->Write(4, "abcd", 4, &n).ok());
  EXPECT_EQ(n, 4u);
  EXPECT_EQ(env.Contents(file), (std::vector<uint8_t>{0, 0, 0, 0, 'a', 'b', 'c', 'd'}))
      << "a write past the end fills the gap with zeros";
  char buf[16] = {};
  // Asking 16 bytes at offset 6 of an 8-byte file yields the last 2.
  ASSERT_TRUE(h->Read(6, buf, sizeof buf, &n).ok());
  EXPECT_EQ(std::string(buf, n), "cd") << "a read past the end is short";
  ASSERT_TRUE(h->Read(100, buf, sizeof buf, &n).ok());
  EXPECT_EQ(n, 0u);
  ASSERT_TRUE(h->Sync().ok());
  // Cutting 8 bytes to 5 keeps the four zeros and 'a'.
  ASSERT_TRUE(h->Truncate(5).ok());
  uint64_t size = 0;
  ASSERT_TRUE(h->Size(&size).ok());
  EXPECT_EQ(size, 5u);
}

TEST_F(MemEnvTest, AccessAndOpenErrors) {
  EXPECT_EQ(OpenCode(file, mode::kReadWrite), err::kFileNotFound);
  EXPECT_EQ(OpenCode("", mode::kCreate | mode::kReadWrite), err::kInvalidFilename);
  EXPECT_FALSE(env.Exists(file)) << "a failed open makes nothing";
  // Closed at once, so the opens below are checked only against each other.
  MustOpen(mode::kCreate | mode::kReadWrite).reset();
  EXPECT_TRUE(env.Exists(file));
  EXPECT_FALSE(env.Exists("/data/")) << "no folders";
  auto ro = MustOpen(mode::kReadOnly);
  auto wo = MustOpen(mode::kWriteOnly);
  size_t n = 0;
  uint8_t b = 1;
  EXPECT_EQ(ro->Write(0, &b, 1, &n).code(), err::kAccessDenied);
  EXPECT_EQ(ro->Truncate(0).code(), err::kAccessDenied);
  EXPECT_EQ(wo->Read(0, &b, 1, &n).code(), err::kAccessDenied);
  // Lock checks no access mode.
  EXPECT_TRUE(ro->Lock(kLockBase, 1).ok()) << "a reader takes locks too";
}

// The same table PosixEnv keeps between processes.
TEST_F(MemEnvTest, ShareModesBetweenHandles) {
  MustOpen(mode::kCreate | mode::kReadWrite).reset();
  using namespace mode;
  // allowed says whether the second open succeeds while the first is still open.
  struct Case {
    uint32_t first, second;
    bool allowed;
  } cases[] = {
      {kReadWrite | kDenyNone, kReadWrite | kDenyNone, true},
      {kReadWrite, kReadOnly, true},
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
      {kCreate | kReadOnly | kDenyRead, kWriteOnly | kDenyNone, false},
      {kCreate | kReadWrite | kDenyNone, kReadOnly | kDenyNone, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << std::hex << "first 0x" << c.first << " second 0x"
                                      << c.second);
    // h lives to the end of the iteration, so each case starts with no other handle open.
    auto h = MustOpen(c.first);
    EXPECT_EQ(OpenCode(file, c.second), c.allowed ? 0 : err::kAccessDenied);
  }
  // All case handles are closed by now, so even an exclusive open succeeds.
  EXPECT_EQ(OpenCode(file, mode::kReadWrite | mode::kDenyAll), 0) << "every handle is gone";
}

TEST_F(MemEnvTest, LocksBelongToTheirHandle) {
  auto a = MustOpen(mode::kCreate | mode::kReadWrite);
  auto b = MustOpen(mode::kReadWrite);
  const uint64_t at = kLockBase + 100;
  ASSERT_TRUE(a->Lock(at, 10).ok());
  // a now holds [at, at+5) and [at+5, at+15), the first range trimmed by Lock's cut-and-add.
  EXPECT_TRUE(a->Lock(at + 5, 10).ok()) << "a handle's own ranges do not conflict";
  EXPECT_EQ(b->Lock(at + 9, 1).code(), err::kAccessDenied);
  EXPECT_TRUE(b->Lock(at + 15, 1).ok()) << "the byte after a's ranges is free";
  // Leaves a holding only [at+5, at+15).
  ASSERT_TRUE(a->Unlock(at, 5).ok());
  EXPECT_TRUE(b->Lock(at, 5).ok()) << "the unlocked part only";
  EXPECT_EQ(b->Lock(at + 5, 1).code(), err::kAccessDenied);
  MustOpen(mode::kReadOnly).reset();  // another handle closing drops nothing of a's
  EXPECT_EQ(b->Lock(at + 5, 1).code(), err::kAccessDenied);
  a.reset();
  // Only b's own ranges remain near this span, and they never refuse b.
  EXPECT_TRUE(b->Lock(at + 5, 10).ok()) << "closing the holder frees its ranges";
}

TEST_F(MemEnvTest, TempFilesCopyRenameDelete) {
  std::string t1, t2;
  std::unique_ptr<FileHandle> h1, h2;
  // Both temp handles stay open, so the exclusive check below meets h1.
  ASSERT_TRUE(env.CreateTempFile(&t1, &h1).ok());
  ASSERT_TRUE(env.CreateTempFile(&t2, &h2).ok());
  EXPECT_NE(t1, t2);
  EXPECT_NE(t1.find("/TMP"), std::string::npos) << t1;
  EXPECT_EQ(OpenCode(t1, mode::kReadOnly), err::kAccessDenied) << "exclusive";

  auto h = MustOpen(mode::kCreate | mode::kReadWrite);
  size_t n = 0;
  ASSERT_TRUE(h->Write(0, "hello", 5, &n).ok());
  ASSERT_TRUE(env.Copy(file, "/data/COPY.TSR").ok());
  ASSERT_TRUE(env.Rename("/data/COPY.TSR", "/data/MOVED.TSR").ok());
  EXPECT_FALSE(env.Exists("/data/COPY.TSR"));
  EXPECT_EQ(env.Contents("/data/MOVED.TSR"), (std::vector<uint8_t>{'h', 'e', 'l', 'l', 'o'}));
  // h is still open, so it keeps the File after the name goes.
  ASSERT_TRUE(env.Delete(file).ok());
  EXPECT_FALSE(env.Exists(file));
  char buf[8] = {};
  ASSERT_TRUE(h->Read(0, buf, sizeof buf, &n).ok());
  EXPECT_EQ(std::string(buf, n), "hello") << "an open handle keeps the bytes of a deleted file";
  // With the name gone, every call by name reports it missing.
  EXPECT_EQ(env.Delete(file).code(), err::kFileNotFound);
  EXPECT_EQ(env.Rename(file, "/x").code(), err::kFileNotFound);
  EXPECT_EQ(env.Copy(file, "/x").code(), err::kFileNotFound);
}

TEST_F(MemEnvTest, VirtualClock) {
  const uint32_t t0 = env.ClockHundredths();
  env.SleepMillis(250);
  // 250 ms is 25 hundredths.
  EXPECT_EQ(env.ClockHundredths() - t0, 25u);
  EXPECT_GE(env.Now().year, 2024);
}

TEST_F(MemEnvTest, TheEngineWorksOnIt) {
  // The registry and the table are given env as their Env, so the table file lives in memory.
  TsrFileRegistry registry(&env);
  TableServices services{&env, &registry, &registry, nullptr};
  const TableDeclaration items = testing::ItemsDeclaration();
  // 128-byte records of spaces, refilled before each name is copied in at offset 68.
  std::vector<uint8_t> r(128, ' ');
  {
    KeyedTable t(services);
    ASSERT_TRUE(t.Create("/data/ITEMS", items).ok());
    for (const char* name : {"Milk", "Bread", "Eggs"}) {
      std::fill(r.begin(), r.end(), ' ');
      std::memcpy(r.data() + 68, name, std::strlen(name));
      ASSERT_TRUE(t.Add(r).ok());
    }
    // A second exclusive open is refused, as between processes.
    TsrFileRegistry other(&env);
    // A rival with its own registry asks env for the file as a separate opener would, and meets
    // t's open handle.
    KeyedTable rival(TableServices{&env, &other, &other, nullptr});
    OpenOptions exclusive;
    exclusive.mode = mode::kReadWrite | mode::kDenyAll;
    EXPECT_EQ(rival.Open("/data/ITEMS", nullptr, exclusive).code(), err::kAccessDenied);
    ASSERT_TRUE(t.Close().ok());
  }
  // Create on /data/ITEMS made /data/ITEMS.TSR, and no other file is left behind.
  EXPECT_EQ(env.Names(), (std::vector<std::string>{"/data/ITEMS.TSR"}));
  CheckReport report;
  // CheckFile reads the file through the same env.
  ASSERT_TRUE(CheckFile("/data/ITEMS.TSR", "", &report, &env).ok());
  EXPECT_TRUE(report.sound());
  KeyedTable t(services);
  ASSERT_TRUE(t.Open("/data/ITEMS", &items).ok());
  std::fill(r.begin(), r.end(), ' ');
  std::memcpy(r.data() + 68, "Eggs", 4);
  ASSERT_TRUE(t.Find(0, r).ok());
  EXPECT_EQ(t.current(), 4u);
  ASSERT_TRUE(t.Close().ok());
}

}  // namespace
}  // namespace tessera
