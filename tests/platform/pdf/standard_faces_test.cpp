/*
 * Checks the built-in standard PDF faces: their base-font names for each bold and oblique pairing,
 * their advance widths in thousandths of an em, their ascent and descent, and how a string's
 * advance is summed from per-character widths. A second test measures the regular and bold tables
 * again against an installed metric-compatible font through QRawFont. It skips when that font is
 * absent.
 */
#include "platform/pdf/standard_faces.h"

#include <gtest/gtest.h>

#include <QFontDatabase>
#include <QRawFont>

#include "platform/pdf/win_ansi.h"

namespace platform::pdf {
namespace {

TEST(StandardFaces, KnownAdvances) {
  const StandardFace& regular = StandardFaceFor(false, false);
  const StandardFace& bold = StandardFaceFor(true, false);
  EXPECT_STREQ(regular.base_font, "Helvetica");
  EXPECT_STREQ(bold.base_font, "Helvetica-Bold");
  EXPECT_STREQ(StandardFaceFor(false, true).base_font, "Helvetica-Oblique");
  EXPECT_STREQ(StandardFaceFor(true, true).base_font, "Helvetica-BoldOblique");
  EXPECT_EQ(regular.Width(' '), 278);
  EXPECT_EQ(regular.Width('0'), 556);  // every digit
  EXPECT_EQ(regular.Width('9'), 556);
  EXPECT_EQ(regular.Width('A'), 667);
  EXPECT_EQ(bold.Width('A'), 722);
  // Advance adds the width of each character by its Windows-1252 byte, so the accented e is looked
  // up at 0xE9.
  EXPECT_EQ(regular.Advance("Caf\u00e9"), regular.Width('C') + regular.Width('a') + regular.Width('f') + regular.Width(0xE9));
  // A character outside the code page is measured as a question mark.
  EXPECT_EQ(regular.Advance(QString::fromUtf8("東")), regular.Width('?'));
  EXPECT_EQ(regular.ascent, 905);
  EXPECT_EQ(regular.descent, -212);
}

// The table is what tools/font_widths measured: measuring again gives it.
TEST(StandardFaces, TableMatchesTheMetricCompatibleFace) {
  if (!QFontDatabase::families().contains("Liberation Sans")) GTEST_SKIP() << "Liberation Sans is not installed";
  for (bool bold : {false, true}) {
    QFont font("Liberation Sans");
    font.setBold(bold);
    QRawFont raw = QRawFont::fromFont(font);
    // With the pixel size equal to units-per-em, advances come back in font units, so multiplying
    // by 1000 and dividing by units-per-em gives thousandths of an em; an advance of 1139 units in
    // a 2048-unit em gives 556.2.
    raw.setPixelSize(raw.unitsPerEm());
    const StandardFace& face = StandardFaceFor(bold, false);
    // The loop runs from the space upward; bytes that FromWindows1252 gives as U+FFFD are skipped.
    for (int code = 32; code < 256; ++code) {
      const char32_t c = FromWindows1252(static_cast<unsigned char>(code));
      if (c == 0xFFFD) continue;
      const auto glyphs = raw.glyphIndexesForString(QString::fromUcs4(&c, 1));
      const double advance = raw.advancesForGlyphIndexes(glyphs).value(0).x() * 1000.0 / raw.unitsPerEm();
      // The 0.51 tolerance accepts a table entry that is the measured advance rounded to the
      // nearest whole unit.
      EXPECT_NEAR(face.Width(static_cast<unsigned char>(code)), advance, 0.51) << code << " bold " << bold;
    }
  }
}

}  // namespace
}  // namespace platform::pdf
