// Windows-1252 text for tsr: records hold Windows-1252 bytes, the terminal
// and CSV files speak UTF-8. Text is converted here on its way in (import,
// declarations, table names) and on its way out (dumps, schemas, names).
//
// The code page, byte by byte:
//   0x00-0x7F  U+0000-U+007F (ASCII)
//   0x80-0x9F  the Windows-1252 characters: euro sign, curly quotes, dashes,
//              S/Z/OE with caron or ligature, ... (kHigh in cp1252.cpp)
//   0xA0-0xFF  U+00A0-U+00FF (Latin-1)
// The five bytes Windows-1252 leaves undefined, 0x81, 0x8D, 0x8F, 0x90 and
// 0x9D, stand for the C1 controls of the same value (U+0081, ...) both ways,
// as the program has them. So every stored byte string comes out and goes
// back in unchanged, and every text that goes in comes out unchanged.
//
// Text is taken as it is: no Unicode normalisation (an "e" followed by a
// combining accent is refused, where the program would compose it first).
#pragma once

#include <string>
#include <string_view>

namespace tsr {

// The stored bytes of UTF-8 text. False, with `fault` saying what and where
// (characters counted from 1), when the text is not UTF-8 or holds a
// character Windows-1252 cannot store:
//   character 3, "東" (U+6771), cannot be stored in Windows-1252
bool Utf8ToCp1252(std::string_view utf8, std::string* out, std::string* fault);

// UTF-8 text of stored bytes; every byte has its character.
std::string Cp1252ToUtf8(std::string_view stored);

}  // namespace tsr
