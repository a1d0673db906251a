/*
 * Checks picture strings that format a value for a report. @s cuts text to a width, and @n rounds
 * a number to a width and decimal count with thousands grouping. Picture::Parse splits a picture
 * into kind, width and decimals, returning kNone for a malformed one. An empty picture shows the
 * text with trailing blanks dropped, and an unknown one shows it as given.
 */
#include "platform/report/picture_format.h"

#include <gtest/gtest.h>

namespace platform::report {
namespace {

TEST(PictureFormat, Cases) {
  struct Case {
    const char* picture;
    QVariant value;
    const char* shown;
  } cases[] = {
      {"@s5", QStringLiteral("Kitchen"), "Kitch"},
      {"@s40", QStringLiteral("Home     "), "Home"},          // padding dropped
      {"@S20", QStringLiteral("  lead"), "  lead"},           // leading blanks stay
      {"@n2", 7.0, "7"},
      {"@n2", 99.0, "99"},
      {"@n2", 2.5, "3"},                                      // half away from zero
      {"@n2", 2.49, "2"},
      {"@n2", 100.0, "##"},                                   // does not fit
      {"@n5", 12345.0, "#####"},                              // grouped it needs 6
      {"@n6", 12345.0, "12,345"},
      {"@n5", -3.0, "-3"},
      {"@n6.2", 3.14159, "3.14"},
      {"@n5.1", 0.05, "0.1"},
      {"@n3", QStringLiteral("x"), "0"},                      // not a number
      {"", QStringLiteral("as is "), "as is"},
      {"@q9", QStringLiteral("unknown"), "unknown"},
  };
  // Grouping separators count toward the width: 12345 needs six places as 12,345, so @n5 fills its
  // five places with # instead.
  for (const Case& c : cases)
    EXPECT_EQ(FormatPicture(QString::fromLatin1(c.picture), c.value), QString::fromUtf8(c.shown))
        << c.picture << " " << c.value.toString().toStdString();
}

TEST(PictureFormat, Parse) {
  EXPECT_EQ(Picture::Parse("@s60").kind, Picture::Kind::kString);
  EXPECT_EQ(Picture::Parse("@s60").width, 60);
  const Picture n = Picture::Parse("@n7.2");
  EXPECT_EQ(n.kind, Picture::Kind::kNumber);
  EXPECT_EQ(n.width, 7);
  EXPECT_EQ(n.decimals, 2);
  // Each bad picture lacks a width, has a zero width, puts five decimals in a width of two, misses
  // the leading @ or has a non-digit width.
  for (const char* bad : {"@n", "@s0", "@n2.5", "n2", "@nx"})
    EXPECT_EQ(Picture::Parse(bad).kind, Picture::Kind::kNone) << bad;
}

}  // namespace
}  // namespace platform::report
