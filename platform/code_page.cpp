#include "platform/code_page.h"

#include "platform/text/cp1252.h"

namespace platform {

// One table of the code page serves the whole program: platform/text/cp1252.

QString FromStored(std::string_view bytes) { return text::Decode(bytes); }

bool ToStored(const QString& text, std::string* out) {
  text::Encoded encoded = text::Encode(text);
  if (!encoded.ok()) return false;
  *out = std::move(encoded.bytes);
  return true;
}

}  // namespace platform
