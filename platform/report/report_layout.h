// ReportLayout: a report's design, as data.
//
// Paper and every position are in thousandths of an inch. Page areas
// (detail, header, footer, form) are placed absolutely on the paper; the
// controls of a band are placed relative to the band's top-left corner.
// kNatural as a width or height means "the size the content needs":
//   - text: the advance width of the text shown (for a numeric picture, the
//     width of as many digits as the picture holds, so that a column of
//     numbers lines up) and the height of the font's line (ascent + descent);
//   - a band: as tall as its controls reach.
//
// Text controls show fixed text, or the value of a record field through a
// picture (picture_format.h). They are transparent unless `transparent` is
// off, in which case they paint their box white first. Alignment places the
// text in the box: left (starting `offset` in), right (ending `offset` short
// of the right edge), centred, or decimal (the decimal point, or the end of a
// whole number, `offset` short of the right edge). Text wider than an
// explicit width is clipped to the box.
//
// The detail band prints once per record; keep_with_prior = n keeps it on one
// page with the n bands printed before it (a page break moves them along).
// The page header prints at the top of each page before its first band, the
// page footer at the bottom of each page, the form (which may be empty) on
// every page. One optional break group on a field prints its footer when the
// field's value changes and after the last record.
#pragma once

#include <QColor>
#include <QRect>
#include <QSize>
#include <QString>
#include <optional>
#include <variant>
#include <vector>

#include "platform/report/page_description.h"

namespace platform::report {

inline constexpr Mils kNatural = -1;

struct Place {
  Mils x = 0;
  Mils y = 0;
  Mils width = kNatural;
  Mils height = kNatural;
};

enum class Align { kLeft, kCenter, kRight, kDecimal };

struct TextControl {
  Place place;
  QString text;     // shown when `field` is empty
  QString field;    // e.g. "ITE:ITEM" (matched without regard to case)
  QString picture;  // e.g. "@s60", "@n2"; empty: the value as it is
  std::optional<FontSpec> font;  // empty: the report font
  Align align = Align::kLeft;
  Mils offset = 0;
  bool transparent = true;
};

struct BoxControl {
  Place place;
  std::optional<QColor> frame = QColor(Qt::black);
  Mils frame_width = 0;  // 0: the thinnest line
  std::optional<QColor> fill;
};

// A straight line from (x, y) to (x + width, y + height).
struct LineControl {
  Place place;
  QColor color = Qt::black;
  Mils width = 0;  // 0: the thinnest line
};

// A picture (pictures.h) scaled to its box.
struct ImageControl {
  Place place;
  QString name;
};

using Control = std::variant<TextControl, BoxControl, LineControl, ImageControl>;

struct Band {
  Mils width = kNatural;
  Mils height = kNatural;
  int keep_with_prior = 0;
  std::vector<Control> controls;
};

struct BreakGroup {
  QString field;
  std::optional<Band> footer;
};

struct ReportLayout {
  QSize paper{8500, 11000};
  FontSpec font;  // the report font
  QRect detail_area;
  QRect header_area;
  Band header;
  QRect footer_area;
  Band footer;
  QRect form_area;
  Band form;
  Band detail;
  std::optional<BreakGroup> group;
};

}  // namespace platform::report
