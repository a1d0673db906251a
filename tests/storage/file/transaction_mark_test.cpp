// The transaction mark's control-file names and the control file's keys.
#include "storage/file/transaction_mark.h"

#include <gtest/gtest.h>

namespace tessera {
namespace {

// When the mark equals the placeholder exactly, the control file is tessera.tcf in the data file's
// folder, or bare when the data file has no folder. Any other mark is used unchanged as the
// control file name, and that includes the placeholder written in another case.
TEST(TransactionMarkTest, ControlFileNames) {
  struct Case {
    const char* data_file;
    const char* mark;
    const char* control_file;
  } cases[] = {
      {"ITEMS.TSR", "C:\\teSSerA.TCF", "tessera.tcf"},
      {"data/ITEMS.TSR", "C:\\teSSerA.TCF", "data/tessera.tcf"},
      {"/srv/lists/A.TSR", "C:\\teSSerA.TCF", "/srv/lists/tessera.tcf"},
      {"/srv/lists/A.TSR", "/srv/other/tessera.tcf", "/srv/other/tessera.tcf"},
      {"A.TSR", "LEDGER.TCF", "LEDGER.TCF"},
      // The placeholder is matched exactly, as it is stored.
      {"d/A.TSR", "c:\\tessera.tcf", "c:\\tessera.tcf"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.data_file);
    EXPECT_EQ(ControlFileOfMark(c.mark, c.data_file), c.control_file);
  }
  EXPECT_EQ(FolderControlFile("x/y/Z.TSR"), "x/y/tessera.tcf");
  EXPECT_EQ(kControlFilePlaceholder, "C:\\teSSerA.TCF");
}

// EncodeTransactionId stores an id in 4 bytes, least significant first. Round trips cover the
// extremes, and a 3-byte key does not decode. The last-id key has a different length from an id
// key, so it can never be read as one.
TEST(TransactionMarkTest, TransactionIdsAreLittleEndianKeys) {
  const auto key = EncodeTransactionId(0x01020304);
  EXPECT_EQ(std::vector<uint8_t>(key.begin(), key.end()), (std::vector<uint8_t>{4, 3, 2, 1}));
  uint32_t id = 0;
  for (uint32_t v : {0u, 1u, 0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFFu}) {
    ASSERT_TRUE(DecodeTransactionId(EncodeTransactionId(v), &id));
    EXPECT_EQ(id, v);
  }
  const uint8_t short_key[] = {1, 2, 3};
  EXPECT_FALSE(DecodeTransactionId(short_key, &id));
  EXPECT_NE(kLastTransactionIdKey.size(), key.size()) << "the last id's key is no id";
}

}  // namespace
}  // namespace tessera
