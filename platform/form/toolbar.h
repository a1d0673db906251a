// Toolbar: the window's toolbar object. Toolbar buttons (of a frame's
// toolbar, or keys standing for them) do what the window's own controls do:
// each button is routed to the control registered for it, and is enabled
// exactly while that control is. A window registers its controls when it is
// set up; the frame asks the active window's toolbar.
#pragma once

#include <QHash>
#include <QAbstractButton>
#include <QObject>
#include <QPointer>



namespace platform {

enum class ToolButton { kInsert, kChange, kDelete, kView, kSelect, kQuery, kHistory, kHelp };

class Toolbar : public QObject {
  Q_OBJECT
 public:
  explicit Toolbar(QObject* parent = nullptr) : QObject(parent) {}

  void Register(ToolButton button, QAbstractButton* control);
  bool Enabled(ToolButton button) const;
  // Presses the control for `button`; false when there is none or it is disabled.
  bool Trigger(ToolButton button);

 private:
  QHash<int, QPointer<QAbstractButton>> controls_;
};

}  // namespace platform
