// Windows-1252 and QString: every byte round-trips, the 0x80-0x9F block is
// 1252's and not Latin-1's, and text 1252 cannot hold is refused.
#include "platform/code_page.h"

#include <gtest/gtest.h>

namespace platform {
namespace {

TEST(CodePageTest, EveryByteRoundTrips) {
  std::string all;
  for (int b = 0; b < 256; ++b) all.push_back(static_cast<char>(b));
  const QString text = FromStored(all);
  ASSERT_EQ(text.size(), 256);
  std::string back;
  ASSERT_TRUE(ToStored(text, &back));
  EXPECT_EQ(back, all);
}

TEST(CodePageTest, TheWindowsBlockAndWhatCannotBeStored) {
  EXPECT_EQ(FromStored("Caf\xE9"), QString::fromUtf8("Café"));
  EXPECT_EQ(FromStored("\x80\x93\x94\x9F"), QString::fromUtf8("€“”Ÿ"));
  std::string out = "kept";
  ASSERT_TRUE(ToStored(QString::fromUtf8("Grüße €"), &out));
  EXPECT_EQ(out, "Gr\xFC\xDF" "e \x80");
  out = "kept";
  EXPECT_FALSE(ToStored(QString::fromUtf8("東京"), &out));
  EXPECT_FALSE(ToStored(QString::fromUtf8("ok 🙂"), &out));
  EXPECT_EQ(out, "kept");
}

}  // namespace
}  // namespace platform
