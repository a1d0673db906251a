/*
 * Draws the platform's component icons at run time. Painted runs a drawing function on transparent
 * 16, 24 and 32 pixel pixmaps and collects them in one QIcon. StandardIcon picks the drawing for
 * each IconKind, with the find and query-menu pictures sharing Glass.
 */
#include "platform/ui/icons.h"

#include <QPainter>
#include <QPainterPath>

namespace platform {
namespace {

template <typename Draw>
QIcon Painted(Draw draw) {
  QIcon icon;
  for (int size : {16, 24, 32}) {
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    // Drawings use a 32 by 32 space; at 16 pixels the scale is 0.5, so a point at (13, 13) lands
    // at (6.5, 6.5).
    p.scale(size / 32.0, size / 32.0);
    draw(p);
    p.end();
    icon.addPixmap(pixmap);
  }
  return icon;
}

// A magnifying glass.
void Glass(QPainter& p, QPointF centre, qreal radius) {
  p.setPen(QPen(QColor(60, 60, 70), 3, Qt::SolidLine, Qt::RoundCap));
  p.setBrush(QColor(200, 225, 250));
  p.drawEllipse(centre, radius, radius);
  // The handle runs diagonally from 0.7 to 1.7 radii along each axis. For the find icon (centre
  // 13, radius 8) that is (18.6, 18.6) to (26.6, 26.6).
  p.drawLine(centre + QPointF(radius * 0.7, radius * 0.7),
             centre + QPointF(radius * 1.7, radius * 1.7));
}

}  // namespace

QIcon StandardIcon(IconKind kind) {
  switch (kind) {
    case IconKind::kFind:
      return Painted([](QPainter& p) { Glass(p, QPointF(13, 13), 8); });
    case IconKind::kQueryMenu:
      return Painted([](QPainter& p) {
        p.setPen(QPen(QColor(90, 90, 90), 2));
        p.setBrush(QColor(250, 250, 240));
        p.drawRect(QRectF(3, 4, 18, 22));
        for (int y = 10; y <= 20; y += 5) p.drawLine(7, y, 17, y);
        Glass(p, QPointF(21, 19), 5);
      });
    case IconKind::kQueryLoad:
      return Painted([](QPainter& p) {
        p.setPen(QPen(QColor(120, 90, 30), 2));
        p.setBrush(QColor(240, 200, 100));
        QPainterPath folder;
        folder.moveTo(3, 10);
        folder.lineTo(12, 10);
        folder.lineTo(14, 13);
        folder.lineTo(29, 13);
        folder.lineTo(29, 27);
        folder.lineTo(3, 27);
        folder.closeSubpath();
        p.drawPath(folder);
        p.setPen(QPen(QColor(30, 110, 40), 3, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(16, 3), QPointF(16, 21));
        p.drawLine(QPointF(11, 16), QPointF(16, 21));
        p.drawLine(QPointF(21, 16), QPointF(16, 21));
      });
  }
  // Reached only for a value outside the enum's cases, giving a null icon.
  return {};
}

}  // namespace platform
