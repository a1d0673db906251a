// The cursor layer through the table operations: position modes, sequential
// and direct reads, positions, holds, watches and the changes of the
// current record.
#include "storage/ops/cursor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "tests/storage/ops/ops_fixture.h"

namespace tessera {
namespace {

using testing::Declared;
using testing::InOtherProcess;
using testing::Items;
using testing::ScratchDir;

class OpsCursorTest : public ::testing::Test {
 protected:
  ScratchDir dir;
  std::string path = dir.File("ITEMS.TSR");
  Items t{path};

  void SetUp() override {
    ASSERT_TRUE(t.ops().Create().ok());
    ASSERT_TRUE(t.ops().Open(kOpenShared).ok());
  }
  // Every record read by `step` until it fails: their item texts.
  std::vector<std::string> Walk(Status (TableOps::*step)()) {
    std::vector<std::string> out;
    TableOps o = t.ops();
    while ((o.*step)().ok()) out.push_back(t.item());
    return out;
  }
};

TEST_F(OpsCursorTest, EmptyTableNextAnswers33AndEofIsTrue) {
  ASSERT_TRUE(t.ops().SetRecordOrder().ok());
  EXPECT_TRUE(t.ops().Eof());
  EXPECT_TRUE(t.ops().Bof());
  Status s = t.ops().Next();
  EXPECT_EQ(s.code(), err::kRecordNotAvailable);
  EXPECT_EQ(LastError().code, err::kRecordNotAvailable);
  EXPECT_EQ(LastError().text, "Record Not Available");
  ASSERT_TRUE(t.ops().SetKey(0).ok());
  EXPECT_EQ(t.ops().Next().code(), err::kRecordNotAvailable);
  EXPECT_EQ(t.ops().Previous().code(), err::kRecordNotAvailable);
}

TEST_F(OpsCursorTest, ReadWithoutPositioningAnswers33) {
  t.Add("Home", "a");
  EXPECT_EQ(t.ops().Next().code(), err::kRecordNotAvailable);
  EXPECT_EQ(t.ops().Skip(1).code(), err::kRecordNotAvailable);
}

}  // namespace
}  // namespace tessera
