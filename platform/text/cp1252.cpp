/*
 * Converts between QString and Windows-1252 bytes. Encode first brings the text into composed
 * form, then maps each code point through Cp1252Byte and stops at the first one with no byte.
 * Decode maps each byte back through Cp1252Char. CheckStringField builds on Encode by trimming
 * trailing spaces and comparing the length with the capacity. WriteStringField writes only after
 * that check passes, and ReadStringField strips the padding before decoding.
 */
#include "platform/text/cp1252.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace platform::text {
namespace {

// Bytes 0x80-0x9F. The five bytes the code page leaves undefined stand for
// the C1 control of the same value, which keeps every byte's round trip.
constexpr std::array<char16_t, 32> kHigh = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,  // 80
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,  // 88
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  // 90
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,  // 98
};

// Combining marks start here; text below it is already in composed form.
constexpr char16_t kFirstCombining = 0x0300;

// A single unit at or above U+0300, any surrogate included, sends the whole text through NFC.
QString Composed(QStringView text) {
  const bool plain = std::all_of(text.begin(), text.end(),
                                 [](QChar c) { return c.unicode() < kFirstCombining; });
  if (plain) return text.toString();
  return text.toString().normalized(QString::NormalizationForm_C);
}

qsizetype WithoutTrailingBlanks(std::string_view bytes) {
  qsizetype n = static_cast<qsizetype>(bytes.size());
  while (n > 0 && bytes[n - 1] == ' ') --n;
  return n;
}

QString UnstorableMessage(const Unstorable& u, QStringView label) {
  // The hex code is padded to at least four digits: U+E9 shows as "00E9", while 0x1F600 keeps its
  // five. The message counts the position from 1.
  const QString code =
      QString::number(static_cast<uint>(u.code_point), 16).toUpper().rightJustified(4, u'0');
  QString where = QStringLiteral(" at position %1").arg(u.position + 1);
  if (!label.isEmpty()) where += QStringLiteral(" of ") + label.toString();
  return QStringLiteral("The character \"%1\" (U+%2)%3 cannot be stored.")
      .arg(u.character, code, where);
}

}  // namespace

std::optional<uint8_t> Cp1252Byte(char32_t code_point) {
  // ASCII and 0xA0-0xFF map to themselves. Anything else is searched for among kHigh's 32 entries,
  // so C1 controls absent from it return nullopt.
  if (code_point < 0x80 || (code_point >= 0xA0 && code_point <= 0xFF))
    return static_cast<uint8_t>(code_point);
  for (size_t i = 0; i < kHigh.size(); ++i)
    if (kHigh[i] == code_point) return static_cast<uint8_t>(0x80 + i);
  return std::nullopt;
}

char16_t Cp1252Char(uint8_t byte) {
  if (byte >= 0x80 && byte < 0xA0) return kHigh[byte - 0x80];
  return byte;
}

Encoded Encode(QStringView input) {
  const QString text = Composed(input);
  Encoded out;
  out.bytes.reserve(static_cast<size_t>(text.size()));
  qsizetype position = 0;
  // position advances once per character while i advances by the UTF-16 units used, so after an
  // emoji position is 1 and i is 2.
  for (qsizetype i = 0; i < text.size(); ++position) {
    const QChar c = text.at(i);
    char32_t cp = c.unicode();
    qsizetype units = 1;
    if (c.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
      cp = QChar::surrogateToUcs4(c, text.at(i + 1));
      units = 2;
    }
    // A lone surrogate is no character at all; it falls through as unstorable.
    const std::optional<uint8_t> b = c.isSurrogate() && units == 1 ? std::nullopt
                                                                    : Cp1252Byte(cp);
    if (!b) {
      // The partial bytes are dropped, so a refused result never carries bytes.
      out.bytes.clear();
      out.unstorable = Unstorable{position, cp, text.mid(i, units)};
      return out;
    }
    out.bytes.push_back(static_cast<char>(*b));
    i += units;
  }
  return out;
}

QString Decode(std::string_view bytes) {
  // One QChar per byte, so the result has exactly as many units as there are bytes.
  QString out(static_cast<qsizetype>(bytes.size()), Qt::Uninitialized);
  QChar* p = out.data();
  for (char b : bytes) *p++ = QChar(Cp1252Char(static_cast<uint8_t>(b)));
  return out;
}

QString Decode(std::span<const uint8_t> bytes) {
  return Decode(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

std::optional<qsizetype> StoredLength(QStringView text) {
  Encoded e = Encode(text);
  if (!e.ok()) return std::nullopt;
  return static_cast<qsizetype>(e.bytes.size());
}

FieldCheck CheckStringField(QStringView text, qsizetype capacity, QStringView label) {
  FieldCheck check;
  Encoded e = Encode(text);
  if (!e.ok()) {
    check.problem = FieldCheck::Problem::kUnstorable;
    check.unstorable = e.unstorable;
    check.message = UnstorableMessage(*e.unstorable, label);
    return check;
  }
  // Trailing blanks are the field's padding: they are never lost.
  e.bytes.resize(static_cast<size_t>(WithoutTrailingBlanks(e.bytes)));
  check.length = static_cast<qsizetype>(e.bytes.size());
  if (check.length > capacity) {
    check.problem = FieldCheck::Problem::kTooLong;
    check.message = QStringLiteral("%1 is longer than %2 characters.")
                        .arg(label.isEmpty() ? QStringLiteral("The text") : label.toString())
                        .arg(capacity);
    return check;
  }
  check.bytes = std::move(e.bytes);
  return check;
}

FieldCheck WriteStringField(QStringView text, std::span<uint8_t> field, QStringView label) {
  FieldCheck check = CheckStringField(text, static_cast<qsizetype>(field.size()), label);
  if (!check.ok()) return check;
  // The whole field is blanked, then the trimmed bytes overwrite its start: "Hi" in a 5-byte field
  // becomes 'H', 'i' and three spaces.
  std::memset(field.data(), ' ', field.size());
  std::memcpy(field.data(), check.bytes.data(), check.bytes.size());
  return check;
}

QString ReadStringField(std::span<const uint8_t> field) {
  const std::string_view bytes(reinterpret_cast<const char*>(field.data()), field.size());
  // Only spaces are stripped; a trailing tab or NUL byte decodes as a character.
  return Decode(bytes.substr(0, static_cast<size_t>(WithoutTrailingBlanks(bytes))));
}

}  // namespace platform::text
