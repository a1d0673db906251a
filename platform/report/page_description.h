// PageDescription: a report laid out once, as drawing operations per page.
//
// The report writer (report_writer.h) produces it; the page painter
// (page_painter.h) draws it on any QPainter (preview, printer) and the PDF
// writer (platform/pdf/pdf_writer.h) turns the same list into a PDF file, so
// every output shows the same pages.
//
// Units: every position and size is in thousandths of an inch ("mils") from
// the top-left corner of the paper, y growing downwards. Text carries its
// origin on the baseline and its advance width as measured by the standard
// face metrics (platform/pdf/standard_faces.h): outputs that draw with other
// fonts fit the text to that width so that the geometry stays the same.
//
// Band markers: MarkBegin/MarkEnd bracket the operations of one printed band
// and name its kind ("HEADER", "DETAIL", "FOOTER", "FORM", "BREAK"). They
// nest no deeper than one level and always pair up within a page.
#pragma once

#include <QColor>
#include <QImage>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QString>
#include <optional>
#include <variant>
#include <vector>

namespace platform::report {

using Mils = int;

// A font as the report designs name it. Sizes are in points.
struct FontSpec {
  QString face = QStringLiteral("Arial");
  double points = 10;
  bool bold = false;
  bool italic = false;
  QColor color = Qt::black;

  bool operator==(const FontSpec&) const = default;
};

struct TextOp {
  QString text;
  FontSpec font;
  Mils x = 0;         // left end of the text
  Mils baseline = 0;  // baseline
  Mils width = 0;     // advance width of the text by the standard metrics
  QRect box;          // the control's box
  bool clip = false;  // clip the text to `box`
  std::optional<QColor> background;  // opaque controls fill `box` first
};

// A rectangle. A frame width of 0 is the thinnest line the output can draw.
struct RectOp {
  QRect box;
  std::optional<QColor> frame;
  Mils frame_width = 0;
  std::optional<QColor> fill;
};

struct LineOp {
  QPoint from;
  QPoint to;
  QColor color = Qt::black;
  Mils width = 0;  // 0: the thinnest line
};

// A picture scaled to `box`. `image` holds the pixels drawn into the page;
// `marker` names the picture's file so that an output able to place the file
// itself (the PDF writer) can do so. Either may be empty, as the process-wide
// picture print mode says (pictures.h).
struct ImageOp {
  QRect box;
  QImage image;
  QString marker;
};

struct MarkBegin {
  QString kind;
};
struct MarkEnd {};

using PageOp = std::variant<TextOp, RectOp, LineOp, ImageOp, MarkBegin, MarkEnd>;

struct Page {
  std::vector<PageOp> ops;
};

struct PageDescription {
  QSize paper{8500, 11000};  // US Letter
  std::vector<Page> pages;
};

// Moves an operation by (dx, dy).
void Translate(PageOp& op, Mils dx, Mils dy);

// Mils <-> PostScript points.
inline double MilsToPoints(double mils) { return mils * 72.0 / 1000.0; }
inline double PointsToMils(double points) { return points * 1000.0 / 72.0; }

}  // namespace platform::report
