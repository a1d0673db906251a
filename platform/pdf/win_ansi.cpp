#include "platform/pdf/win_ansi.h"

#include <QList>

namespace platform {
namespace {

// 0x80..0x9F; 0 marks an unassigned code.
constexpr char16_t kHigh[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0,      0x017D, 0,
    0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178,
};

}  // namespace

std::optional<unsigned char> ToWindows1252(char32_t c) {
  if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) return static_cast<unsigned char>(c);
  for (int i = 0; i < 32; ++i)
    if (kHigh[i] != 0 && kHigh[i] == c) return static_cast<unsigned char>(0x80 + i);
  return std::nullopt;
}

char32_t FromWindows1252(unsigned char b) {
  if (b >= 0x80 && b < 0xA0) {
    const char16_t c = kHigh[b - 0x80];
    return c == 0 ? char32_t(0xFFFD) : char32_t(c);
  }
  return b;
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
