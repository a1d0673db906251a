/*
 * Lays out a report's bands into a page description as records arrive. PrintDetail() renders the
 * detail band for each record, first emitting the group footer when the break field changes.
 * Place() stacks rendered bands in the detail area; when a band no longer fits, it closes the page
 * and starts a new one, carrying kept bands along. Each page's form and header are rendered when
 * the page starts and its footer when it closes, each moved to its area on the paper. Finish() or
 * TakePages() prints the last group footer and closes the last page.
 */
#include "platform/report/report_writer.h"

#include <algorithm>
#include <cmath>

#include "platform/pdf/standard_faces.h"
#include "platform/report/picture_format.h"
#include "platform/report/pictures.h"

namespace platform::report {

namespace {

// Only bold and italic choose the face, so every family is measured with the same standard
// metrics.
const pdf::StandardFace& Face(const FontSpec& font) {
  return pdf::StandardFaceFor(font.bold, font.italic);
}

double EmToMils(double thousandths, const FontSpec& font) {
  // Metrics are in thousandths of an em: 500 units at 12 points are 6 points, which are then
  // turned into mils.
  return PointsToMils(thousandths * font.points / 1000.0);
}

int Round(double v) { return static_cast<int>(std::lround(v)); }

}  // namespace

double TextAdvance(const QString& text, const FontSpec& font) {
  return EmToMils(Face(font).Advance(text), font);
}
double FontAscent(const FontSpec& font) { return EmToMils(Face(font).ascent, font); }
// Negated so that ascent plus FontDescent gives the line height Render uses.
double FontDescent(const FontSpec& font) { return EmToMils(-Face(font).descent, font); }

void Translate(PageOp& op, Mils dx, Mils dy) {
  // Moves one drawing operation by (dx, dy); the begin and end marks have no position and are left
  // unchanged.
  std::visit(
      [&](auto& o) {
        using T = std::decay_t<decltype(o)>;
        if constexpr (std::is_same_v<T, TextOp>) {
          o.x += dx;
          o.baseline += dy;
          o.box.translate(dx, dy);
        } else if constexpr (std::is_same_v<T, RectOp> || std::is_same_v<T, ImageOp>) {
          o.box.translate(dx, dy);
        } else if constexpr (std::is_same_v<T, LineOp>) {
          o.from += QPoint(dx, dy);
          o.to += QPoint(dx, dy);
        }
      },
      op);
}

ReportWriter::ReportWriter(ReportLayout layout) : layout_(std::move(layout)) {
  pages_.paper = layout_.paper;
}

// Renders a band's controls in band coordinates between begin and end marks labelled `kind`; the
// caller moves the result to its place on the page.
ReportWriter::Rendered ReportWriter::Render(const Band& band, const FieldValues& record,
                                            const QString& kind) const {
  Rendered out;
  out.ops.push_back(MarkBegin{kind});
  Mils reach = 0;
  for (const Control& control : band.controls) {
    if (const auto* t = std::get_if<TextControl>(&control)) {
      const FontSpec font = t->font.value_or(layout_.font);
      const Picture picture = Picture::Parse(t->picture);
      // A field name selects the record's value, formatted through the picture; without one, the
      // fixed text is shown.
      const QString text = t->field.isEmpty() ? t->text
                                              : FormatPicture(picture, record.Value(t->field));
      const double advance = TextAdvance(text, font);
      const double ascent = FontAscent(font);
      const double line = ascent + FontDescent(font);
      double natural = advance;
      // A number picture takes its natural width from its digit count so columns line up: a width
      // of 6 with a "0" advance of 50 mils gives 300.
      if (picture.kind == Picture::Kind::kNumber)
        natural = picture.width * TextAdvance(QStringLiteral("0"), font);
      const int width = t->place.width == kNatural ? Round(natural) : t->place.width;
      const int height = t->place.height == kNatural ? Round(line) : t->place.height;
      double x = t->place.x;
      switch (t->align) {
        case Align::kLeft:
          x += t->offset;
          break;
        case Align::kRight:
          // For example, width 1000, offset 50 and advance 300 start the text 650 in, so it ends
          // 50 short of the right edge.
          x += width - t->offset - advance;
          break;
        case Align::kCenter:
          x += (width - advance) / 2.0;
          break;
        case Align::kDecimal: {
          const qsizetype dot = text.indexOf(u'.');
          // Only the part before the point is measured, so both "12.50" and "7" have their point,
          // or their end, `offset` short of the right edge.
          const double before = dot < 0 ? advance : TextAdvance(text.left(dot), font);
          x += width - t->offset - before;
          break;
        }
      }
      TextOp op;
      op.text = text;
      op.font = font;
      op.x = Round(x);
      // The baseline sits one ascent below the top of the box.
      op.baseline = t->place.y + Round(ascent);
      op.width = Round(advance);
      // Only an explicit width clips; the clip keeps the whole line height
      // so that a box a little lower than the font cuts no descenders.
      op.clip = t->place.width != kNatural &&
                (x < t->place.x || x + advance > t->place.x + width + 0.5);
      op.box = QRect(t->place.x, t->place.y, width, op.clip ? std::max(height, Round(line)) : height);
      if (!t->transparent) op.background = QColor(Qt::white);
      out.ops.push_back(std::move(op));
      // reach is the lowest bottom edge of any control, which becomes the band's natural height.
      reach = std::max(reach, t->place.y + height);
    } else if (const auto* b = std::get_if<BoxControl>(&control)) {
      // kNatural (-1), or any negative size, becomes zero for boxes, lines and pictures.
      const int w = std::max(0, b->place.width), h = std::max(0, b->place.height);
      out.ops.push_back(RectOp{QRect(b->place.x, b->place.y, w, h), b->frame, b->frame_width, b->fill});
      reach = std::max(reach, b->place.y + h);
    } else if (const auto* l = std::get_if<LineControl>(&control)) {
      const int w = std::max(0, l->place.width), h = std::max(0, l->place.height);
      out.ops.push_back(LineOp{QPoint(l->place.x, l->place.y),
                               QPoint(l->place.x + w, l->place.y + h), l->color, l->width});
      reach = std::max(reach, l->place.y + h);
    } else if (const auto* i = std::get_if<ImageControl>(&control)) {
      const int w = std::max(0, i->place.width), h = std::max(0, i->place.height);
      ImageOp op;
      op.box = QRect(i->place.x, i->place.y, w, h);
      const int mode = PicturePrintMode();
      // The print mode decides whether the picture is loaded for drawing, named for the PDF
      // writer, or both.
      if (mode & kDrawPictures) op.image = LoadPicture(i->name);
      if (mode & kMarkPictures) op.marker = i->name;
      out.ops.push_back(std::move(op));
      reach = std::max(reach, i->place.y + h);
    }
  }
  out.ops.push_back(MarkEnd{});
  // An explicit band height wins even when controls reach lower.
  out.height = band.height == kNatural ? reach : band.height;
  return out;
}

// `record` is the record that opens the page, and it fills any fields in the form and header.
void ReportWriter::StartPage(const FieldValues& record) {
  page_open_ = true;
  used_ = 0;
  placed_.clear();
  page_head_.clear();
  auto place = [this](Rendered r, const QRect& area) {
    for (PageOp& op : r.ops) {
      Translate(op, area.x(), area.y());
      page_head_.push_back(std::move(op));
    }
  };
  // The form is placed first and then the header, so the header's ops come after the form's.
  place(Render(layout_.form, record, QStringLiteral("FORM")), layout_.form_area);
  place(Render(layout_.header, record, QStringLiteral("HEADER")), layout_.header_area);
}

void ReportWriter::ClosePage() {
  if (!page_open_) return;
  Page page;
  page.ops = std::move(page_head_);
  Mils y = 0;
  // Bands are stacked down from the top of the detail area in the order they were placed.
  for (Placed& p : placed_) {
    for (PageOp& op : p.band.ops) {
      Translate(op, layout_.detail_area.x(), layout_.detail_area.y() + y);
      page.ops.push_back(std::move(op));
    }
    y += p.band.height;
  }
  // The footer shows the page's last record; a page with no band falls back to the last record
  // printed.
  const FieldValues last = placed_.empty() ? previous_ : placed_.back().record;
  Rendered footer = Render(layout_.footer, last, QStringLiteral("FOOTER"));
  for (PageOp& op : footer.ops) {
    Translate(op, layout_.footer_area.x(), layout_.footer_area.y());
    page.ops.push_back(std::move(op));
  }
  pages_.pages.push_back(std::move(page));
  placed_.clear();
  page_head_.clear();
  page_open_ = false;
}

void ReportWriter::Place(Rendered band, const FieldValues& record, int keep_with_prior) {
  if (!page_open_) StartPage(record);
  // Overflow is checked only when something is already on the page, so a band taller than the area
  // still gets a page of its own.
  const Mils room = layout_.detail_area.height();
  if (used_ + band.height > room && !placed_.empty()) {
    // Bands kept with this one move along, as long as one stays behind.
    std::vector<Placed> moving;
    // At least one band stays behind: with keep 2 and 2 bands placed, only the last one moves.
    const int can_move = std::min<int>(keep_with_prior, static_cast<int>(placed_.size()) - 1);
    for (int i = 0; i < can_move; ++i) {
      // Inserted at the front, so the moved bands keep their order.
      moving.insert(moving.begin(), std::move(placed_.back()));
      placed_.pop_back();
    }
    ClosePage();
    // The new page's form and header use the record that caused the break.
    StartPage(record);
    for (Placed& p : moving) {
      // Moved bands count against the new page's room before the new band is added.
      used_ += p.band.height;
      placed_.push_back(std::move(p));
    }
  }
  used_ += band.height;
  placed_.push_back(Placed{std::move(band), record});
}

void ReportWriter::PrintGroupFooter(const FieldValues& record) {
  if (!layout_.group || !layout_.group->footer) return;
  // A group footer is kept with no band before it.
  Place(Render(*layout_.group->footer, record, QStringLiteral("BREAK")), record, 0);
}

void ReportWriter::PrintDetail(const FieldValues& record) {
  // The first record has nothing to compare with; after that, a change of the group field closes
  // the group, and its footer shows that group's last record.
  if (layout_.group && records_ > 0 &&
      record.Value(layout_.group->field) != previous_.Value(layout_.group->field))
    PrintGroupFooter(previous_);
  Place(Render(layout_.detail, record, QStringLiteral("DETAIL")), record,
        layout_.detail.keep_with_prior);
  // previous_ keeps the last record for the next comparison, for the final footer and for the
  // footer of a page with no band.
  previous_ = record;
  ++records_;
}

void ReportWriter::Finish() {
  // Repeat calls do nothing, so TakePages() can follow an explicit Finish().
  if (finished_) return;
  finished_ = true;
  // The last group gets its footer; with no records there is none, and since no page is open, no
  // page is made.
  if (records_ > 0) PrintGroupFooter(previous_);
  ClosePage();
}

PageDescription ReportWriter::TakePages() {
  Finish();
  // The writer's pages are moved out, so only the first call hands them over.
  return std::move(pages_);
}

}  // namespace platform::report
