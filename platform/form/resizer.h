// Resizer: moves and resizes a window's controls when the window is resized,
// from their places in the design. The design size is the window's minimum.
//
// Strategies (chosen per control by its kind unless set):
//   kResize       list boxes and sheets grow with the window in both directions;
//   kResizeWidth  entries and combos grow in width only;
//   kMove         buttons keep their place relative to the window: across in
//                 proportion to where their centre lies, down by the growth
//                 when they lie below a growing control;
//   kFixed        prompts and labels stay, or move down with the growth when
//                 they lie below a growing control.
// A control "lies below" a growing control when its top is at or under that
// control's bottom in the design.
#pragma once

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QRect>
#include <QSize>

class QWidget;

namespace platform {

class Resizer : public QObject {
  Q_OBJECT
 public:
  enum class Strategy { kAuto, kResize, kResizeWidth, kMove, kFixed };

  Resizer(QWidget* window, QSize design_size, QObject* parent = nullptr);

  // Registers every child control of the window at its present geometry.
  void RegisterAll();
  void Register(QWidget* control, Strategy strategy = Strategy::kAuto);
  void SetStrategy(QWidget* control, Strategy strategy);
  // Lays the controls out for the window's present size.
  void Apply();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  struct Control {
    QPointer<QWidget> widget;
    QRect design;
    Strategy strategy;
  };
  static Strategy AutoStrategy(const QWidget* control);

  QWidget* window_;
  QSize design_size_;
  std::vector<Control> controls_;
};

}  // namespace platform
