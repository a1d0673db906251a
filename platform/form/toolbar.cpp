/*
 * Routes each toolbar button to the control registered for it, replacing any earlier one. A
 * destroyed control counts as absent, so its button reads as disabled and triggers nothing.
 */
#include "platform/form/toolbar.h"

#include <QAbstractButton>

namespace platform {

void Toolbar::Register(ToolButton button, QAbstractButton* control) {
  controls_.insert(static_cast<int>(button), control);
}

bool Toolbar::Enabled(ToolButton button) const {
  const QAbstractButton* control = controls_.value(static_cast<int>(button));
  return control && control->isEnabled();
}

bool Toolbar::Trigger(ToolButton button) {
  QAbstractButton* control = controls_.value(static_cast<int>(button));
  if (!control || !control->isEnabled()) return false;
  control->click();
  return true;
}

}  // namespace platform
