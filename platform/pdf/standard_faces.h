// The four standard sans-serif faces of PDF (Helvetica and its bold,
// oblique and bold-oblique faces), which every PDF viewer has, with the
// metrics the PDF writer declares for them and the report writer measures
// with. The reports' Arial is printed in these faces: the widths were
// measured from a face drawn to Arial's metrics (tools/font_widths), so text
// laid out with them takes the same room in the preview and in the PDF.
#pragma once

#include <QString>
#include <cstdint>

namespace platform::pdf {

struct StandardFace {
  const char* base_font;
  int ascent;        // thousandths of the em, above the baseline
  int descent;       // thousandths of the em, below the baseline (negative)
  int cap_height;
  int x_height;
  int italic_angle;  // degrees
  int stem_v;
  int bbox[4];       // llx lly urx ury
  uint16_t widths[224];  // Windows-1252 codes 32..255

  // Advance of Windows-1252 byte `code` (control codes have none).
  int Width(unsigned char code) const { return code < 32 ? 0 : widths[code - 32]; }
  // Advance of `text` in thousandths of the em; characters Windows-1252
  // lacks count as "?", which is what the PDF shows for them.
  int Advance(const QString& text) const;
};

const StandardFace& StandardFaceFor(bool bold, bool italic);

}  // namespace platform::pdf
