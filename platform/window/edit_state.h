// Which of the Edit commands (cut, copy, paste) apply to a control: cut and
// copy need selected text (cut and paste also an editable control; nothing
// is copied out of a password field), paste needs text on the clipboard.
// Line edits, editable combos (through their line edit) and text editors
// take part; any other control takes none.
#pragma once

class QWidget;

namespace platform {

struct EditState {
  bool cut = false;
  bool copy = false;
  bool paste = false;
};

EditState EditStateOf(const QWidget* focus);

}  // namespace platform
