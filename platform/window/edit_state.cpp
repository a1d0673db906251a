/*
 * Works out which Edit commands apply to the focused widget from its selection, read-only flag and
 * echo mode, and from whether the clipboard holds non-empty text.
 */
#include "platform/window/edit_state.h"

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QLineEdit>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QTextEdit>

namespace platform {
namespace {

// A clipboard with no mime data, with non-text data or with an empty string offers nothing to
// paste.
bool ClipboardHasText() {
  const QMimeData* data = QApplication::clipboard()->mimeData();
  return data && data->hasText() && !data->text().isEmpty();
}

}  // namespace

EditState EditStateOf(const QWidget* focus) {
  EditState state;
  // An editable combo is judged by its line edit. A non-editable one has none and keeps all three
  // commands false.
  if (const auto* combo = qobject_cast<const QComboBox*>(focus); combo && combo->lineEdit())
    focus = combo->lineEdit();
  if (const auto* edit = qobject_cast<const QLineEdit*>(focus)) {
    // Any echo mode but Normal hides the text, so its selection cannot be copied or cut. Paste
    // still depends only on the read-only flag.
    const bool secret = edit->echoMode() != QLineEdit::Normal;
    state.copy = edit->hasSelectedText() && !secret;
    state.cut = state.copy && !edit->isReadOnly();
    state.paste = !edit->isReadOnly() && ClipboardHasText();
  } else if (const auto* text = qobject_cast<const QTextEdit*>(focus)) {
    state.copy = text->textCursor().hasSelection();
    state.cut = state.copy && !text->isReadOnly();
    state.paste = !text->isReadOnly() && ClipboardHasText();
  } else if (const auto* plain = qobject_cast<const QPlainTextEdit*>(focus)) {
    state.copy = plain->textCursor().hasSelection();
    state.cut = state.copy && !plain->isReadOnly();
    state.paste = !plain->isReadOnly() && ClipboardHasText();
  }
  return state;
}

}  // namespace platform
