// tsr's Windows-1252 conversion: every stored byte comes out as its
// character and goes back unchanged; text the code page cannot store is
// refused with the character and its place.
#include "tools/tsr/cp1252.h"

#include <gtest/gtest.h>

namespace tsr {
namespace {

std::string In(std::string_view utf8) {
  std::string out, fault;
  EXPECT_TRUE(Utf8ToCp1252(utf8, &out, &fault)) << fault;
  return out;
}

std::string Fault(std::string_view utf8) {
  std::string out, fault;
  EXPECT_FALSE(Utf8ToCp1252(utf8, &out, &fault)) << utf8;
  return fault;
}

TEST(Cp1252Test, EveryByteRoundTrips) {
  std::string all;
  for (int b = 0; b < 256; ++b) all.push_back(static_cast<char>(b));
  EXPECT_EQ(In(Cp1252ToUtf8(all)), all);
}

TEST(Cp1252Test, CharactersOfTheCodePage) {
  struct Case {
    std::string_view utf8;
    std::string_view stored;
  } cases[] = {
      {"Café", "Caf\xE9"},
      {"Grüße", "Gr\xFC\xDF" "e"},
      {"€ „quoted“ – ‰ Š œ Ÿ ™", "\x80 \x84quoted\x93 \x96 \x89 \x8A \x9C \x9F \x99"},
      {"\u00A0¿ÿ", "\xA0\xBF\xFF"},
      // The five undefined bytes stand for the C1 controls of their value.
      {"\u0081\u008D\u008F\u0090\u009D", "\x81\x8D\x8F\x90\x9D"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(In(c.utf8), c.stored) << c.utf8;
    EXPECT_EQ(Cp1252ToUtf8(c.stored), c.utf8);
  }
}

TEST(Cp1252Test, WhatCannotBeStoredIsNamed) {
  EXPECT_EQ(Fault("東京"), "character 1, \"東\" (U+6771), cannot be stored in Windows-1252");
  EXPECT_EQ(Fault("ok \U0001F600"), "character 4, \"\U0001F600\" (U+1F600), cannot be stored in Windows-1252");
  EXPECT_EQ(Fault("e\u0301"), "character 2, \"\u0301\" (U+0301), cannot be stored in Windows-1252");
  // The C1 controls whose bytes belong to other characters.
  EXPECT_NE(Fault("\u0080").find("U+0080"), std::string::npos);
  EXPECT_NE(Fault("\u009F").find("U+009F"), std::string::npos);
  // Not UTF-8: a Latin-1 byte, a cut sequence, an overlong form, a surrogate.
  EXPECT_EQ(Fault("Caf\xE9"), "character 4 is not UTF-8 (byte 0xE9)");
  EXPECT_EQ(Fault("ab\xC3"), "character 3 is not UTF-8 (byte 0xC3)");
  EXPECT_EQ(Fault("\xC0\xAF"), "character 1 is not UTF-8 (byte 0xC0)");
  EXPECT_EQ(Fault("\xED\xA0\x80"), "character 1 is not UTF-8 (byte 0xED)");
  EXPECT_EQ(Fault("\xF4\x90\x80\x80"), "character 1 is not UTF-8 (byte 0xF4)");
}

}  // namespace
}  // namespace tsr
