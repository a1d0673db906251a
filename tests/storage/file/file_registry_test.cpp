// TsrFileRegistry: sharing one TsrFile by name without regard to case, use
// counts, mode merging with reopen, and per-thread registries.
#include "storage/file/file_registry.h"

#include <gtest/gtest.h>

#include <thread>

#include "tests/support/storage/raw_records.h"
#include "tests/support/storage/scratch_dir.h"

namespace tessera {
namespace {

using testing::ScratchDir;
using namespace mode;

// MergeModes joins two open modes. The access rights are unioned, so write-only with read-only
// gives read-write. The deny bits are unioned too, so deny-write with deny-read gives deny-all. A
// mode with no share bits counts as deny-none, and the create bit is dropped. Each case is checked
// in both orders.
TEST(FileRegistryTest, MergeModesTable) {
  struct Case {
    uint32_t a, b, merged;
  } cases[] = {
      {kReadOnly | kDenyNone, kReadOnly | kDenyNone, kReadOnly | kDenyNone},
      {kReadOnly | kDenyNone, kReadWrite | kDenyNone, kReadWrite | kDenyNone},
      {kWriteOnly | kDenyNone, kReadOnly | kDenyNone, kReadWrite | kDenyNone},
      {kReadWrite | kDenyNone, kReadWrite | kDenyWrite, kReadWrite | kDenyWrite},
      {kReadWrite | kDenyAll, kReadWrite | kDenyNone, kReadWrite | kDenyAll},
      {kReadWrite | kDenyWrite, kReadWrite | kDenyRead, kReadWrite | kDenyAll},
      {kReadWrite, kReadOnly | kDenyWrite, kReadWrite | kDenyWrite},  // no bits: deny none
      {kCreate | kReadWrite | kDenyNone, kReadWrite | kDenyNone, kReadWrite | kDenyNone},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TsrFileRegistry::MergeModes(c.a, c.b), c.merged) << std::hex << c.a << " " << c.b;
    EXPECT_EQ(TsrFileRegistry::MergeModes(c.b, c.a), c.merged) << "symmetric";
  }
}

// Each test gets a fresh registry, so its size and use counts start at zero.
class FileRegistryFileTest : public ::testing::Test {
 protected:
  ScratchDir dir;
  TsrFileRegistry registry;
};

TEST_F(FileRegistryFileTest, NamesShareOneFileWithoutRegardToCase) {
  // Three spellings of one name, Data.tsr, DATA.TSR and data.tsr, all reach the same entry, so the
  // second open returns the same TsrFile and the use count is 2.
  TsrFile *a = nullptr, *b = nullptr;
  ASSERT_TRUE(registry.OpenShared(dir.File("Data.tsr"), kCreate | kReadWrite | kDenyNone, "", &a).ok());
  ASSERT_TRUE(registry.OpenShared(dir.File("DATA.TSR"), kReadWrite | kDenyNone, "", &b).ok());
  EXPECT_EQ(a, b);
  EXPECT_EQ(registry.size(), 1u);
  EXPECT_EQ(registry.UseCount(dir.File("data.tsr")), 2);

  // Write intent is begun and a record inserted, leaving uncommitted changes in the file for the
  // release below.
  ASSERT_TRUE(a->BeginWriteIntent().ok());
  RawRecords r(a);
  ASSERT_TRUE(r.Insert(RawRecords::Bytes(reinterpret_cast<const uint8_t*>("key"), 3), {}).ok());
  // This release is not the last, because b still uses the file; the file stays open, its use
  // count drops to 1, and the change is committed.
  ASSERT_TRUE(registry.Release(a).ok());
  EXPECT_TRUE(a->read_intent()) << "a release that is not the last ends write intent";
  EXPECT_FALSE(a->dirty()) << "and commits";
  EXPECT_EQ(registry.UseCount(dir.File("Data.tsr")), 1);
  ASSERT_TRUE(registry.Release(b).ok());
  EXPECT_EQ(registry.size(), 0u);
  // After the last release the entry is gone, so releasing the same pointer again fails.
  EXPECT_FALSE(registry.Release(b).ok()) << "no longer registered";
}

TEST_F(FileRegistryFileTest, AnotherModeReopensWithTheMergedMode) {
  const std::string name = dir.File("M.TSR");
  TsrFile *a = nullptr, *b = nullptr;
  // The file is opened read-only first; the masks strip the create bit before the compare.
  ASSERT_TRUE(registry.OpenShared(name, kCreate | kReadOnly | kDenyNone, "", &a).ok());
  EXPECT_EQ(a->open_mode() & (kAccessMask | kShareMask), kReadOnly | kDenyNone);
  // A second open with another mode returns the same TsrFile, reopened with the merged mode:
  // read-only deny-none and read-write deny-write give read-write deny-write, with no create bit.
  ASSERT_TRUE(registry.OpenShared(name, kReadWrite | kDenyWrite, "", &b).ok());
  EXPECT_EQ(a, b);
  EXPECT_EQ(a->open_mode(), kReadWrite | kDenyWrite);
  // The reopened handle enforces the merged sharing against others.
  std::unique_ptr<FileHandle> other;
  // The merged deny-write now refuses a read-write open from outside the registry.
  EXPECT_EQ(Env::Default()->Open(name, kReadWrite | kDenyNone, &other).code(), err::kAccessDenied);
  EXPECT_TRUE(registry.Release(a).ok());
  EXPECT_TRUE(registry.Release(b).ok());
  // With both uses released the file's handle is closed, so the same open now succeeds.
  EXPECT_TRUE(Env::Default()->Open(name, kReadWrite | kDenyNone, &other).ok());
}

TEST_F(FileRegistryFileTest, FailedOpensRegisterNothing) {
  TsrFile* f = nullptr;
  // There is no create bit and the file is missing, so the open fails with kFileNotFound and the
  // out pointer stays null.
  EXPECT_EQ(registry.OpenShared(dir.File("NONE.TSR"), kReadWrite, "", &f).code(), err::kFileNotFound);
  EXPECT_EQ(f, nullptr);
  EXPECT_EQ(registry.size(), 0u);
}

TEST_F(FileRegistryFileTest, EachThreadHasItsOwnRegistry) {
  const std::string name = dir.File("P.TSR");
  // ThisThread on the test thread and For(true) on another thread are expected to give different
  // registries.
  TsrFileRegistry* mine = &TsrFileRegistry::ThisThread();
  TsrFileRegistry* theirs = nullptr;
  TsrFile* their_file = nullptr;
  std::thread t([&] {
    theirs = &TsrFileRegistry::For(/*per_thread=*/true);
    // A failed ASSERT inside the thread lambda ends only the lambda.
    ASSERT_TRUE(theirs->OpenShared(name, kCreate | kReadWrite | kDenyNone, "", &their_file).ok());
    ASSERT_TRUE(theirs->Release(their_file).ok());
  });
  t.join();
  EXPECT_NE(mine, theirs);
  // For(false) gives the process-wide registry.
  EXPECT_EQ(&TsrFileRegistry::For(false), &TsrFileRegistry::Process());
  // The file was opened and released only through the other thread's registry, so this thread's
  // registry has no use of it.
  EXPECT_EQ(mine->UseCount(name), 0);
}

}  // namespace
}  // namespace tessera
