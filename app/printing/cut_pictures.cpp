#include "app/printing/cut_pictures.h"

#include <QPainter>
#include <QPainterPath>

#include "platform/report/pictures.h"

namespace ravelin {
namespace {

constexpr int kLine = 2;     // stroke width in pixels
constexpr int kDash = 6;     // dash and gap length
constexpr int kEdge = 3;     // the vertical lines' distance from the sides
constexpr int kScissorsX = 9;  // where the scissors start
constexpr int kLineStart = 50;  // where the dashed line starts, right of them

QImage Blank() {
  QImage image(kCutPictureWidth, kCutPictureHeight, QImage::Format_RGB32);
  image.fill(Qt::white);
  return image;
}

void DashedHorizontal(QPainter& p, int x1, int x2, int y) {
  for (int x = x1; x < x2; x += 2 * kDash)
    p.fillRect(x, y, std::min(kDash, x2 - x), kLine, Qt::black);
}

void DashedVertical(QPainter& p, int x, int y1, int y2) {
  for (int y = y1; y < y2; y += 2 * kDash)
    p.fillRect(x, y, kLine, std::min(kDash, y2 - y), Qt::black);
}

// Open scissors lying on the cut line at height `y`, blades pointing right,
// finger rings on the left, the pivot at x = 20.
void Scissors(QPainter& p, int y) {
  p.save();
  p.translate(kScissorsX, 0);
  p.setRenderHint(QPainter::Antialiasing, false);
  p.setPen(QPen(Qt::black, kLine));
  p.setBrush(Qt::NoBrush);
  // Rings.
  p.drawEllipse(QRect(2, y - 14, 10, 9));
  p.drawEllipse(QRect(2, y + 6, 10, 9));
  // Handles from the rings to the pivot.
  p.drawLine(11, y - 8, 20, y);
  p.drawLine(11, y + 9, 20, y);
  // Blades: filled wedges opening to the right.
  p.setBrush(Qt::black);
  QPainterPath upper;
  upper.moveTo(20, y);
  upper.lineTo(34, y - 9);
  upper.lineTo(36, y - 8);
  upper.lineTo(22, y + 1);
  upper.closeSubpath();
  QPainterPath lower;
  lower.moveTo(20, y + 1);
  lower.lineTo(34, y + 10);
  lower.lineTo(36, y + 9);
  lower.lineTo(22, y);
  lower.closeSubpath();
  p.drawPath(upper);
  p.drawPath(lower);
  // The pivot screw, left white.
  p.fillRect(19, y - 1, 3, 3, Qt::white);
  p.restore();
}

}  // namespace

QImage CutTopPicture() {
  QImage image = Blank();
  QPainter p(&image);
  const int y = 16;
  DashedHorizontal(p, kLineStart, kCutPictureWidth - kEdge, y);
  DashedVertical(p, kEdge, y, kCutPictureHeight);
  DashedVertical(p, kCutPictureWidth - kEdge - kLine, y, kCutPictureHeight);
  Scissors(p, y);
  return image;
}

QImage CutBottomPicture() {
  QImage image = Blank();
  QPainter p(&image);
  const int y = kCutPictureHeight - 18;
  DashedVertical(p, kEdge, 0, y);
  DashedVertical(p, kCutPictureWidth - kEdge - kLine, 0, y + kLine);
  DashedHorizontal(p, kLineStart, kCutPictureWidth - kEdge, y);
  Scissors(p, y);
  return image;
}

void RegisterCutPictures() {
  platform::report::RegisterPicture(QStringLiteral("newcuttop.GIF"), CutTopPicture());
  platform::report::RegisterPicture(QStringLiteral("newcut.GIF"), CutBottomPicture());
}

}  // namespace ravelin
