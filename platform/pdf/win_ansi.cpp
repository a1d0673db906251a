#include "platform/pdf/win_ansi.h"

#include <QList>

#include "platform/text/cp1252.h"

namespace platform {

std::optional<unsigned char> ToWindows1252(char32_t c) {
  // The five unassigned codes have no glyph in WinAnsiEncoding: the C1
  // controls that stand for them in stored text are not printable.
  if (c >= 0x80 && c < 0xA0) return std::nullopt;
  return text::Cp1252Byte(c);
}

char32_t FromWindows1252(unsigned char b) {
  const char16_t c = text::Cp1252Char(b);
  // The unassigned codes decode to C1 controls, which no font draws.
  return c >= 0x80 && c < 0xA0 ? char32_t(0xFFFD) : char32_t(c);
}

QByteArray EncodeWindows1252(const QString& text, char replacement, bool* lossy) {
  QByteArray out;
  out.reserve(text.size());
  bool lost = false;
  for (char32_t c : text.toUcs4()) {
    if (auto b = ToWindows1252(c)) {
      out.append(static_cast<char>(*b));
    } else {
      out.append(replacement);
      lost = true;
    }
  }
  if (lossy) *lossy = lost;
  return out;
}

QString DecodeWindows1252(const QByteArray& bytes) {
  QString out;
  out.reserve(bytes.size());
  for (char b : bytes) {
    const char32_t c = FromWindows1252(static_cast<unsigned char>(b));
    out.append(QChar(static_cast<char16_t>(c)));
  }
  return out;
}

}  // namespace platform
