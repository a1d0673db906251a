/*
 * Checks the Windows-1252 conversions: single bytes and characters each way, whole strings, and
 * the five bytes the code page leaves undefined, which map to their C1 controls both ways. It also
 * checks agreement with the storage engine's collation tables. Fixed-width string fields pad with
 * blanks on write, drop trailing blanks on read, and refuse text that is too long or holds a
 * character the code page lacks. Encode and the field checks report the first unstorable character
 * with its position and code point, and the messages built from them.
 */
#include "platform/text/cp1252.h"

#include <gtest/gtest.h>

#include <QChar>
#include <array>
#include <vector>

#include "storage/table/collation.h"

namespace platform::text {
namespace {

std::vector<uint8_t> Bytes(std::string_view s) { return {s.begin(), s.end()}; }

TEST(Cp1252, EveryByteRoundTrips) {
  std::string all;
  // All 256 byte values, including the undefined ones, decode to 256 characters and encode back to
  // the same bytes.
  for (int b = 0; b < 256; ++b) all.push_back(static_cast<char>(b));
  const QString text = Decode(all);
  ASSERT_EQ(text.size(), 256);
  const Encoded back = Encode(text);
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(back.bytes, all);
}

TEST(Cp1252, MapsTheUpperHalfAsTheCodePageDoes) {
  struct Case {
    uint8_t byte;
    char16_t ch;
  } cases[] = {
      {0x41, u'A'},    {0x80, 0x20AC}, {0x82, 0x201A}, {0x85, 0x2026}, {0x8A, 0x0160},
      {0x8C, 0x0152},  {0x8E, 0x017D}, {0x91, 0x2018}, {0x93, 0x201C}, {0x96, 0x2013},
      {0x97, 0x2014},  {0x99, 0x2122}, {0x9C, 0x0153}, {0x9F, 0x0178}, {0xA0, 0x00A0},
      {0xE9, 0x00E9},  {0xFF, 0x00FF},
      // The five bytes the code page leaves undefined: the C1 control of
      // the same value, both ways.
      {0x81, 0x0081},  {0x8D, 0x008D}, {0x8F, 0x008F}, {0x90, 0x0090}, {0x9D, 0x009D},
  };
  for (const Case& c : cases) {
    // Cp1252Char maps a byte to its UTF-16 unit and Cp1252Byte maps back, giving an empty optional
    // when no byte exists.
    EXPECT_EQ(int(Cp1252Char(c.byte)), int(c.ch)) << int(c.byte);
    EXPECT_EQ(Cp1252Byte(c.ch), c.byte) << int(c.byte);
  }
  // The other C1 controls have no byte: theirs belong to the euro sign etc.
  for (uint32_t cp : {0x80u, 0x82u, 0x8Au, 0x9Fu}) EXPECT_FALSE(Cp1252Byte(cp)) << cp;
}

TEST(Cp1252, AgreesWithTheEnginesCharacterTables) {
  // The engine's tables were written separately; a slip in either shows here.
  const tessera::CollationTables& t = tessera::PlatformCollation();
  for (int b = 0; b < 256; ++b) {
    const char16_t c = Cp1252Char(static_cast<uint8_t>(b));
    // A byte is undefined when it lies in 0x80 to 0x9F yet decodes to the same value, its C1
    // control.
    const bool undefined = b >= 0x80 && b < 0xA0 && c == b;
    // The engine must flag exactly those bytes as unassigned, no more and no fewer.
    EXPECT_EQ((t.classes[b] & tessera::char_class::kUnassigned) != 0, undefined) << b;
    // For each lowercase byte whose upper-case partner differs, Qt's upper-casing of the decoded
    // character must match the decoded partner.
    if ((t.classes[b] & tessera::char_class::kLower) && t.upper[b] != b) {
      EXPECT_EQ(QChar(c).toUpper(), QChar(Cp1252Char(t.upper[b]))) << b;
    }
  }
}

TEST(Cp1252, EncodeRefusesTheFirstCharacterItCannotStore) {
  struct Case {
    QString text;
    qsizetype position;
    char32_t code_point;
    QString character;
  } cases[] = {
      {QStringLiteral("東京"), 0, 0x6771, QStringLiteral("東")},
      {QStringLiteral("Tokyo 東京"), 6, 0x6771, QStringLiteral("東")},
      // An emoji is one character of two UTF-16 units.
      {QStringLiteral("ab\U0001F600c\U0001F600"), 2, 0x1F600, QStringLiteral("\U0001F600")},
      // Positions count characters of the composed text: "e" + accent is one.
      {QStringLiteral("Cafe\u0301 東"), 5, 0x6771, QStringLiteral("東")},
      {QString(QChar(0x0080)), 0, 0x80, QString(QChar(0x0080))},
      {QStringLiteral("x") + QChar(0xD800) + QStringLiteral("y"), 1, 0xD800, QString(QChar(0xD800))},
      {QStringLiteral("Ω"), 0, 0x03A9, QStringLiteral("Ω")},
  };
  // On refusal no bytes come back. The report gives a zero-based position counted in characters
  // after composition, plus the code point and the character as text; a lone surrogate is reported
  // as itself.
  for (const Case& c : cases) {
    const Encoded e = Encode(c.text);
    ASSERT_FALSE(e.ok()) << c.text.toStdString();
    EXPECT_TRUE(e.bytes.empty());
    EXPECT_EQ(e.unstorable->position, c.position) << c.text.toStdString();
    EXPECT_EQ(uint32_t(e.unstorable->code_point), uint32_t(c.code_point)) << c.text.toStdString();
    EXPECT_EQ(e.unstorable->character, c.character) << c.text.toStdString();
  }
}

TEST(Cp1252, EncodeStoresWhatTheCodePageHas) {
  struct Case {
    QString text;
    std::string bytes;
  } cases[] = {
      {QStringLiteral("Home"), "Home"},
      {QStringLiteral("€5 – “quoted” Œuvre…"), "\x80" "5 \x96 \x93quoted\x94 \x8Cuvre\x85"},
      {QStringLiteral("Café Ÿ"), "Caf\xE9 \x9F"},
      // A decomposed accent is brought into its composed form first.
      {QStringLiteral("Cafe\u0301"), "Caf\xE9"},
      {QString(), ""},
  };
  for (const Case& c : cases) {
    const Encoded e = Encode(c.text);
    ASSERT_TRUE(e.ok()) << c.text.toStdString();
    EXPECT_EQ(e.bytes, c.bytes) << c.text.toStdString();
    // StoredLength gives the byte count of a storable text, 0 for an empty one, and nullopt when
    // any character cannot be stored.
    EXPECT_EQ(StoredLength(c.text), static_cast<qsizetype>(c.bytes.size()));
  }
  EXPECT_EQ(StoredLength(QStringLiteral("東")), std::nullopt);
}

TEST(Cp1252StringField, WritesPaddedOrRefusesLeavingTheFieldAlone) {
  const QString forty(40, u'n');
  const QString forty_accented(40, QChar(0xE9));  // 80 bytes in UTF-8, 40 stored
  struct Case {
    QString text;
    FieldCheck::Problem problem;
    std::string stored;  // the 40 bytes after the write ("" = untouched)
  } cases[] = {
      {forty, FieldCheck::Problem::kNone, std::string(40, 'n')},
      {forty_accented, FieldCheck::Problem::kNone, std::string(40, '\xE9')},
      {forty + QStringLiteral("   "), FieldCheck::Problem::kNone, std::string(40, 'n')},
      {QStringLiteral("  Home"), FieldCheck::Problem::kNone,
       "  Home" + std::string(34, ' ')},
      {QString(), FieldCheck::Problem::kNone, std::string(40, ' ')},
      {forty + QStringLiteral("x"), FieldCheck::Problem::kTooLong, ""},
      {QStringLiteral("東京"), FieldCheck::Problem::kUnstorable, ""},
      {QString(39, u'a') + QStringLiteral("\U0001F600"), FieldCheck::Problem::kUnstorable, ""},
  };
  // Trailing blanks beyond the width are dropped before the length check, so forty n plus three
  // blanks fits while a forty-first x is too long; an emoji as the fortieth character fits the
  // length but is refused as unstorable.
  for (const Case& c : cases) {
    // The field starts as 40 x bytes, so a refused write can be seen to leave it untouched.
    std::vector<uint8_t> field(40, 'x');
    const FieldCheck check = WriteStringField(c.text, field);
    EXPECT_EQ(check.problem, c.problem) << c.text.toStdString();
    const std::string expected = c.stored.empty() ? std::string(40, 'x') : c.stored;
    EXPECT_EQ(std::string(field.begin(), field.end()), expected) << c.text.toStdString();
    // The message is empty exactly when the check passed.
    EXPECT_EQ(check.ok(), check.message.isEmpty());
  }
}

TEST(Cp1252StringField, ReadsBackWithoutTrailingBlanks) {
  struct Case {
    std::string bytes;
    QString text;
  } cases[] = {
      {"Home" + std::string(36, ' '), QStringLiteral("Home")},
      {"  a b  ", QStringLiteral("  a b")},
      {std::string(40, ' '), QString()},
      {"Caf\xE9 \x80", QStringLiteral("Café €")},
      {std::string(40, 'n'), QString(40, u'n')},
  };
  // Reading drops trailing blanks only, so a field of all blanks reads as an empty string.
  for (const Case& c : cases)
    EXPECT_EQ(ReadStringField(Bytes(c.bytes)), c.text) << c.bytes;

  // A 40-character name survives the trip whole.
  const QString name = QStringLiteral("A checklist name of exactly forty chars.");
  ASSERT_EQ(name.size(), 40);
  std::vector<uint8_t> field(40);
  ASSERT_TRUE(WriteStringField(name, field).ok());
  EXPECT_EQ(ReadStringField(field), name);
}

TEST(Cp1252StringField, MessagesSayWhatCannotBeStored) {
  // Message positions are one-based: 東 at index 0 is position 1, and the emoji after "ok " is
  // position 4.
  EXPECT_EQ(CheckStringField(QStringLiteral("東京"), 40).message,
            QStringLiteral("The character \"東\" (U+6771) at position 1 cannot be stored."));
  // A field name, when given, appears in the message; without one, the too-long message says "The
  // text".
  EXPECT_EQ(CheckStringField(QStringLiteral("ok \U0001F600"), 60, u"Item").message,
            QStringLiteral("The character \"\U0001F600\" (U+1F600) at position 4 of Item "
                           "cannot be stored."));
  EXPECT_EQ(CheckStringField(QString(41, u'x'), 40, u"Ravelin Name").message,
            QStringLiteral("Ravelin Name is longer than 40 characters."));
  EXPECT_EQ(CheckStringField(QString(61, u'x'), 60).message,
            QStringLiteral("The text is longer than 60 characters."));
  // The limit counts stored characters, so the four-character Café fits a limit of 4 and reports
  // length 4.
  const FieldCheck fits = CheckStringField(QStringLiteral("Café"), 4);
  EXPECT_TRUE(fits.ok());
  EXPECT_EQ(fits.length, 4);
}

}  // namespace
}  // namespace platform::text
