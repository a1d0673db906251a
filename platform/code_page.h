// The code page of stored text, Windows-1252, and QString.
//
// Records, table names and passwords hold Windows-1252 bytes; the program
// holds QStrings. Text crosses at the edges, here: every byte has its
// character (the five bytes 1252 leaves undefined come back as the C1
// controls of the same number, so nothing read is lost), and a QString
// converts only when every character has a byte.
#pragma once

#include <QString>

#include <string>
#include <string_view>

namespace platform {

QString FromStored(std::string_view bytes);
// False (and *out untouched) when a character has no Windows-1252 byte.
bool ToStored(const QString& text, std::string* out);

}  // namespace platform
