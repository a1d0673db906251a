// Windows-1252 text at the program's boundary.
//
// Records hold Windows-1252 bytes; the program works in QString. Everything
// that crosses between the two goes through this file, so that text the data
// files cannot hold is refused with a clear message before anything is
// written, and nothing read back is ever altered.
//
// The code page, byte by byte:
//   0x00-0x7F  U+0000-U+007F (ASCII)
//   0x80-0x9F  the Windows-1252 characters (euro sign, curly quotes, dashes,
//              S/Z/OE with caron or ligature, ...), see kHigh in cp1252.cpp
//   0xA0-0xFF  U+00A0-U+00FF (Latin-1)
// The five bytes Windows-1252 leaves undefined, 0x81, 0x8D, 0x8F, 0x90 and
// 0x9D, decode to the C1 control characters of the same value (U+0081, ...)
// and those five characters encode back to them. So every byte string
// decodes and encodes back to itself, and every text that encodes decodes
// back to itself: the round trip is lossless both ways. The other C1
// controls (U+0080, U+0082, ...) have no byte of their own (their byte
// values belong to the euro sign and the like) and are refused.
//
// Encoding first brings the text into Unicode composed form (NFC), so an
// "e" followed by a combining acute accent is stored as the one byte 0xE9.
// Positions reported for a refused character count characters (code points,
// an emoji is one) of that composed text, from 0.
//
// STRING(n) fields are n bytes, padded with spaces, without terminator.
// Writing refuses a text whose stored bytes, trailing blanks aside, exceed n;
// reading removes the trailing blanks (spaces only). A text of exactly n
// characters is kept whole.
#pragma once

#include <QString>
#include <QStringView>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace platform::text {

// The byte Windows-1252 stores `code_point` as, if it has one.
std::optional<uint8_t> Cp1252Byte(char32_t code_point);
// The character `byte` stands for (defined for every byte, see above).
char16_t Cp1252Char(uint8_t byte);

// The first character of a text that Windows-1252 cannot store.
struct Unstorable {
  qsizetype position = 0;  // in characters, from 0
  char32_t code_point = 0;
  QString character;  // two UTF-16 units for a character outside the BMP
};

struct Encoded {
  std::string bytes;                      // when ok()
  std::optional<Unstorable> unstorable;   // when not
  bool ok() const { return !unstorable.has_value(); }
};

// The Windows-1252 bytes of `text`, or the first character it cannot store.
Encoded Encode(QStringView text);
QString Decode(std::string_view bytes);
QString Decode(std::span<const uint8_t> bytes);

// Stored length of `text` in bytes, or nullopt when it cannot be stored.
std::optional<qsizetype> StoredLength(QStringView text);

// Result of checking (or writing) a text for a STRING(n) field.
struct FieldCheck {
  enum class Problem { kNone, kUnstorable, kTooLong };
  Problem problem = Problem::kNone;
  std::string bytes;  // the stored bytes without trailing blanks (kNone)
  qsizetype length = 0;  // stored length, trailing blanks aside
  std::optional<Unstorable> unstorable;  // kUnstorable
  // For the windows to show; empty when the text fits.
  //   The character "東" (U+6771) at position 1 cannot be stored.
  //   Item is longer than 60 characters.
  QString message;
  bool ok() const { return problem == Problem::kNone; }
};

// Checks that `text` can be stored in a STRING(`capacity`) field. `label`
// names the field in the message ("Item"); without one the message speaks of
// "The text".
FieldCheck CheckStringField(QStringView text, qsizetype capacity,
                            QStringView label = {});

// Writes `text` into the STRING field `field`, space padded. When the check
// fails the field is left exactly as it was.
FieldCheck WriteStringField(QStringView text, std::span<uint8_t> field,
                            QStringView label = {});

// The text of a STRING field, trailing blanks removed.
QString ReadStringField(std::span<const uint8_t> field);

}  // namespace platform::text
