/*
 * Lays out a window's registered child controls whenever the window is resized, starting each time
 * from the geometry each control had when it was registered. The constructor makes the design size
 * the minimum and filters the window's resize events. Apply() takes the growth beyond the design
 * size and grows, moves or keeps each control by its strategy.
 */
#include "platform/form/resizer.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QComboBox>
#include <QEvent>
#include <QLineEdit>
#include <QTabWidget>
#include <QWidget>

namespace platform {

Resizer::Resizer(QWidget* window, QSize design_size, QObject* parent)
    : QObject(parent), window_(window), design_size_(design_size) {
  window_->setMinimumSize(design_size_);
  window_->installEventFilter(this);
}

Resizer::Strategy Resizer::AutoStrategy(const QWidget* control) {
  if (qobject_cast<const QAbstractItemView*>(control) || qobject_cast<const QTabWidget*>(control))
    return Strategy::kResize;
  if (qobject_cast<const QLineEdit*>(control) || qobject_cast<const QComboBox*>(control))
    return Strategy::kResizeWidth;
  if (qobject_cast<const QAbstractButton*>(control)) return Strategy::kMove;
  return Strategy::kFixed;
}

void Resizer::RegisterAll() {
  // Only direct children are taken, and children that are windows of their own are left alone.
  for (QWidget* child : window_->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
    if (!child->isWindow()) Register(child);
}

void Resizer::Register(QWidget* control, Strategy strategy) {
  for (Control& c : controls_)
    if (c.widget == control) return;
  // The present geometry becomes the design place, so registration must come before any resize. A
  // second registration of the same control is ignored.
  controls_.push_back({control, control->geometry(),
                       strategy == Strategy::kAuto ? AutoStrategy(control) : strategy});
}

void Resizer::SetStrategy(QWidget* control, Strategy strategy) {
  for (Control& c : controls_)
    if (c.widget == control) c.strategy = strategy;
}

void Resizer::Apply() {
  // Growth is clamped at zero, so a window smaller than its design keeps the design layout.
  const int dx = std::max(0, window_->width() - design_size_.width());
  const int dy = std::max(0, window_->height() - design_size_.height());
  // The controls that grow downwards decide what lies below them.
  std::vector<int> growing_bottoms;
  for (const Control& c : controls_)
    if (c.strategy == Strategy::kResize) growing_bottoms.push_back(c.design.bottom());
  auto below = [&](const QRect& r) {
    for (int bottom : growing_bottoms)
      if (r.top() >= bottom) return true;
    return false;
  };
  for (const Control& c : controls_) {
    if (!c.widget) continue;
    QRect r = c.design;
    switch (c.strategy) {
      case Strategy::kResize:
        r.setSize(r.size() + QSize(dx, dy));
        break;
      case Strategy::kResizeWidth:
        r.setWidth(r.width() + dx);
        if (below(c.design)) r.translate(0, dy);
        break;
      case Strategy::kMove: {
        // Example: in a 400-wide design, a button centred at x 300 has a share of 0.75, so 100
        // extra pixels move it 75 to the right.
        const double share =
            design_size_.width() > 0 ? double(c.design.center().x()) / design_size_.width() : 0;
        r.translate(int(dx * share), below(c.design) ? dy : 0);
        break;
      }
      case Strategy::kFixed:
      // A kAuto set later through SetStrategy is never resolved and acts as kFixed.
      case Strategy::kAuto:
        if (below(c.design)) r.translate(0, dy);
        break;
    }
    c.widget->setGeometry(r);
  }
}

bool Resizer::eventFilter(QObject* watched, QEvent* event) {
  if (watched == window_ && event->type() == QEvent::Resize) Apply();
  // Returning the base result lets the window handle the resize itself as well.
  return QObject::eventFilter(watched, event);
}

}  // namespace platform
