/*
 * Holds the metrics of the four faces and measures a text by adding each character's Windows-1252
 * width.
 */
#include "platform/pdf/standard_faces.h"

#include <QList>

#include "platform/pdf/win_ansi.h"

namespace platform::pdf {
namespace {

const StandardFace kFaces[4] = {
#include "platform/pdf/standard_faces.inc"
};

}  // namespace

int StandardFace::Advance(const QString& text) const {
  int total = 0;
  for (char32_t c : text.toUcs4()) {
    const auto code = ToWindows1252(c);
    total += Width(code ? *code : static_cast<unsigned char>('?'));
  }
  return total;
}

const StandardFace& StandardFaceFor(bool bold, bool italic) {
  // Bold adds 1 and italic adds 2, so bold italic picks entry 3.
  return kFaces[(bold ? 1 : 0) + (italic ? 2 : 0)];
}

}  // namespace platform::pdf
