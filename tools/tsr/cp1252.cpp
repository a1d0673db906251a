/*
 * Converts between UTF-8 text and Windows-1252 bytes. Decoding maps each stored byte to a code
 * point through CharOf (the kHigh table for 0x80-0x9F, identity otherwise) and encodes it with
 * AppendUtf8. Encoding takes one validated UTF-8 sequence at a time from NextChar and looks up its
 * byte with ByteOf. Utf8ToCp1252 stops at the first fault and reports the 1-based character
 * position.
 */
#include "tools/tsr/cp1252.h"

#include <cstdint>
#include <cstdio>

namespace tsr {
namespace {

// The characters of bytes 0x80-0x9F; the undefined five stand for
// themselves.
constexpr char32_t kHigh[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,  // 80-87
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,  // 88-8F
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  // 90-97
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,  // 98-9F
};

// Every byte outside 0x80-0x9F is its own code point, e.g. 0xE9 gives U+00E9.
char32_t CharOf(uint8_t b) { return b >= 0x80 && b < 0xA0 ? kHigh[b - 0x80] : b; }

// The byte of a character; -1 when Windows-1252 has none.
int ByteOf(char32_t c) {
  // Code points 0x80-0x9F are not taken as themselves here; they must be found in kHigh, so U+0081
  // gives 0x81 but U+0080 gives -1.
  if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) return static_cast<int>(c);
  // Linear search of the 32 entries, e.g. U+20AC is entry 0 and gives 0x80.
  for (int i = 0; i < 32; ++i) {
    if (kHigh[i] == c) return 0x80 + i;
  }
  return -1;
}

// Values coming from CharOf are at most U+2122, so at most three bytes come out; U+20AC becomes E2
// 82 AC.
void AppendUtf8(char32_t c, std::string* out) {
  if (c < 0x80) {
    out->push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out->push_back(static_cast<char>(0xC0 | (c >> 6)));
    out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out->push_back(static_cast<char>(0xE0 | (c >> 12)));
    out->push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out->push_back(static_cast<char>(0xF0 | (c >> 18)));
    out->push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

// Decodes the UTF-8 sequence at text[i]; false when it is malformed
// (overlong forms, surrogates and values past U+10FFFF included).
bool NextChar(std::string_view text, size_t* i, char32_t* c) {
  // Reads bytes as unsigned so the masks and comparisons work where char is signed.
  const auto b = [&](size_t k) { return static_cast<uint8_t>(text[k]); };
  const uint8_t lead = b(*i);
  // n is the count of continuation bytes; least is the smallest value that form may encode, used
  // to refuse overlong forms.
  int n = 0;
  char32_t v = 0, least = 0;
  if (lead < 0x80) {
    *c = lead;
    ++*i;
    return true;
  } else if ((lead & 0xE0) == 0xC0) {
    n = 1, v = lead & 0x1F, least = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    n = 2, v = lead & 0x0F, least = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    n = 3, v = lead & 0x07, least = 0x10000;
  } else {
    // Stray continuation bytes (0x80-0xBF) and leads from 0xF8 up land here.
    return false;
  }
  // All n continuation bytes must lie inside text: with size 3, i 1 and n 2, bytes 2 and 3 are
  // needed, so it fails.
  if (*i + n >= text.size()) return false;  // cut short
  for (int k = 1; k <= n; ++k) {
    if ((b(*i + k) & 0xC0) != 0x80) return false;
    v = v << 6 | (b(*i + k) & 0x3F);
  }
  // C0 80 decodes to 0, below 0x80, and is refused; ED A0 80 is the surrogate U+D800.
  if (v < least || v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) return false;
  *c = v;
  *i += n + 1;
  return true;
}

}  // namespace

// out is cleared first and holds a partial result on failure; each character yields one byte, so
// reserving utf8.size() is enough.
bool Utf8ToCp1252(std::string_view utf8, std::string* out, std::string* fault) {
  out->clear();
  out->reserve(utf8.size());
  size_t position = 0;
  for (size_t i = 0; i < utf8.size();) {
    // position counts decoded characters, not bytes.
    ++position;
    const size_t at = i;
    char32_t c = 0;
    if (!NextChar(utf8, &i, &c)) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "0x%02X", static_cast<uint8_t>(utf8[at]));
      *fault = "character " + std::to_string(position) + " is not UTF-8 (byte " + hex + ")";
      return false;
    }
    const int byte = ByteOf(c);
    if (byte < 0) {
      char code[16];
      std::snprintf(code, sizeof code, "U+%04X", static_cast<unsigned>(c));
      *fault = "character " + std::to_string(position) + ", \"" +
               std::string(utf8.substr(at, i - at)) + "\" (" + code +
               "), cannot be stored in Windows-1252";
      return false;
    }
    out->push_back(static_cast<char>(byte));
  }
  return true;
}

// Cannot fail; each byte grows to one to three UTF-8 bytes, so the reserve is a lower bound.
std::string Cp1252ToUtf8(std::string_view stored) {
  std::string out;
  out.reserve(stored.size());
  for (char ch : stored) AppendUtf8(CharOf(static_cast<uint8_t>(ch)), &out);
  return out;
}

}  // namespace tsr
