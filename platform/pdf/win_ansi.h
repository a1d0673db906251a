// Windows-1252 ("WinAnsi"): the code page of stored records and of the
// standard PDF fonts' WinAnsiEncoding. Bytes 0x00-0x7F and 0xA0-0xFF are the
// Latin-1 characters of the same value; 0x80-0x9F hold 27 further characters
// (euro sign, typographic quotes, dashes, Š š Ž ž Œ œ Ÿ, ...), and the five
// codes 0x81 0x8D 0x8F 0x90 0x9D are unassigned.
#pragma once

#include <QByteArray>
#include <QString>
#include <optional>

namespace platform {

// The byte of `c` in Windows-1252, or nothing when the code page lacks it.
std::optional<unsigned char> ToWindows1252(char32_t c);
// The character of byte `b`; U+FFFD for the five unassigned codes.
char32_t FromWindows1252(unsigned char b);

// Whole texts. EncodeWindows1252 puts `replacement` for characters the code
// page lacks and reports whether any were replaced.
QByteArray EncodeWindows1252(const QString& text, char replacement = '?',
                             bool* lossy = nullptr);
QString DecodeWindows1252(const QByteArray& bytes);

}  // namespace platform
