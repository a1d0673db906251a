#include "platform/report/page_painter.h"

#include <QFontMetricsF>
#include <cmath>

namespace platform::report {

QFont DesktopFont(const FontSpec& wanted, double pixel_size) {
  QFont font;
  QStringList families{wanted.face};
  // Faces drawn to Arial's metrics come first where Arial itself is missing.
  for (const char* f : {"Arial", "Liberation Sans", "Helvetica", "Nimbus Sans", "DejaVu Sans"})
    if (!families.contains(QLatin1StringView(f), Qt::CaseInsensitive))
      families << QString::fromLatin1(f);
  font.setFamilies(families);
  font.setStyleHint(QFont::SansSerif);
  font.setPixelSize(std::max(1, static_cast<int>(std::lround(pixel_size))));
  font.setBold(wanted.bold);
  font.setItalic(wanted.italic);
  font.setKerning(false);
  font.setHintingPreference(QFont::PreferNoHinting);
  return font;
}

namespace {

// Lines thinner than one device pixel are drawn one pixel wide, so that a
// fine frame stays visible on a screen.
QPen Pen(const QColor& color, Mils width, double pixels_per_mil) {
  QPen pen(color);
  if (width <= 0 || width * pixels_per_mil < 1.0) {
    pen.setWidth(0);  // cosmetic: one device pixel
  } else {
    pen.setWidthF(width);
  }
  pen.setCapStyle(Qt::FlatCap);
  pen.setJoinStyle(Qt::MiterJoin);
  return pen;
}

// Draws in units of a tenth of a mil so that font sizes, which Qt keeps in
// whole pixels, come out within a hundredth of a percent.
constexpr double kUnit = 10.0;

}  // namespace

void PaintPage(QPainter& painter, const Page& page, double pixels_per_mil) {
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing, true);
  painter.setRenderHint(QPainter::TextAntialiasing, true);
  painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
  painter.scale(pixels_per_mil, pixels_per_mil);
  for (const PageOp& op : page.ops) {
    if (const auto* t = std::get_if<TextOp>(&op)) {
      if (t->background) painter.fillRect(t->box, *t->background);
      if (t->text.isEmpty()) continue;
      painter.save();
      if (t->clip) painter.setClipRect(t->box, Qt::IntersectClip);
      painter.translate(t->x, t->baseline);
      painter.scale(1.0 / kUnit, 1.0 / kUnit);
      const QFont font = DesktopFont(t->font, PointsToMils(t->font.points) * kUnit);
      const double drawn = QFontMetricsF(font).horizontalAdvance(t->text);
      const double wanted = t->width * kUnit;
      if (drawn > 0 && wanted > 0 && std::fabs(drawn - wanted) > wanted * 0.002)
        painter.scale(wanted / drawn, 1.0);
      painter.setFont(font);
      painter.setPen(t->font.color);
      painter.drawText(QPointF(0, 0), t->text);
      painter.restore();
    } else if (const auto* r = std::get_if<RectOp>(&op)) {
      painter.setPen(r->frame ? Pen(*r->frame, r->frame_width, pixels_per_mil) : QPen(Qt::NoPen));
      painter.setBrush(r->fill ? QBrush(*r->fill) : QBrush(Qt::NoBrush));
      painter.drawRect(QRectF(r->box));
    } else if (const auto* l = std::get_if<LineOp>(&op)) {
      painter.setPen(Pen(l->color, l->width, pixels_per_mil));
      painter.drawLine(QLineF(l->from, l->to));
    } else if (const auto* i = std::get_if<ImageOp>(&op)) {
      if (!i->image.isNull()) painter.drawImage(QRectF(i->box), i->image);
    }
  }
  painter.restore();
}

}  // namespace platform::report
