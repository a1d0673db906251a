/*
 * Edits one column of a browse row in a QLineEdit laid over the list's viewport, for insert,
 * change or read-only view, and deletes records after asking. A Start call fills record_ and opens
 * the field. Enter runs Complete, which writes through the RecordStore; Escape abandons; the arrow
 * keys and losing the focus go through EndImplicitly, which asks whether to save changed text.
 * Every ending goes through Close, which emits finished with the saved record's id or kNoRecord.
 * Store failures are reported through the ErrorManager when there is one.
 */
#include "platform/browse/in_place_editor.h"

#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QTableView>
#include <QTimer>

#include "platform/browse/browse_model.h"
#include "platform/error_manager.h"

namespace platform {

InPlaceEditor::InPlaceEditor(QTableView* list, BrowseModel* model, RecordStore* store,
                             ErrorManager* errors, int edit_column, QObject* parent)
    : QObject(parent), list_(list), model_(model), store_(store), errors_(errors),
      edit_column_(edit_column) {}

// Close sets field_ to null after its deleteLater, so this delete only reaches a field that is
// still open.
InPlaceEditor::~InPlaceEditor() { delete field_; }

QVariantList InPlaceEditor::Blank() const {
  // A preset blank_ is used when set; otherwise each source column starts as 0.0 for numbers and
  // as an empty string for other types.
  if (!blank_.isEmpty()) return blank_;
  QVariantList values;
  for (const ColumnInfo& c : model_->source()->columns())
    values << (c.type == ColumnType::kNumber ? QVariant(0.0) : QVariant(QString()));
  return values;
}

bool InPlaceEditor::StartInsert() {
  if (editing()) return false;
  inserting_ = true;
  viewing_ = false;
  record_ = Row{kNoRecord, Blank()};
  // The new row opens under the highlighted one (at the top of an empty list).
  const int row = list_->currentIndex().isValid() ? list_->currentIndex().row() : -1;
  // Example: with row 3 highlighted, the field covers row 4's cell, one row height lower.
  QRect cell;
  if (row >= 0) {
    cell = list_->visualRect(model_->index(row, edit_column_));
    cell.translate(0, cell.height());
  } else {
    // An empty list has no cell to offset from, so the field takes the column's position and the
    // default row height at the top.
    cell = QRect(list_->columnViewportPosition(edit_column_), 0,
                 list_->columnWidth(edit_column_), list_->verticalHeader()->defaultSectionSize());
  }
  return Open(cell, QString());
}

bool InPlaceEditor::StartView(int row, const Row& record) {
  // View reuses the change path and then makes the field read-only, so Complete closes without
  // writing.
  if (!StartChange(row, record)) return false;
  viewing_ = true;
  field_->setReadOnly(true);
  return true;
}

bool InPlaceEditor::StartChange(int row, const Row& record) {
  // Refused while an edit is open or when nothing is highlighted (row -1).
  if (editing() || row < 0) return false;
  inserting_ = false;
  viewing_ = false;
  record_ = record;
  const int source_column = model_->browse_columns()[edit_column_].source_column;
  return Open(list_->visualRect(model_->index(row, edit_column_)),
              record.values.value(source_column).toString());
}

bool InPlaceEditor::Open(const QRect& cell, const QString& text) {
  original_ = text;
  // The field is a child of the viewport, so the rectangles from visualRect are already in its
  // coordinates.
  field_ = new QLineEdit(list_->viewport());
  const int source_column = model_->browse_columns()[edit_column_].source_column;
  const Picture& picture = model_->browse_columns()[edit_column_].picture;
  Q_UNUSED(source_column);
  // Text pictures with a width limit how much can be typed.
  if (picture.kind() == Picture::Kind::kText && picture.width() > 0)
    field_->setMaxLength(picture.width());
  field_->setText(text);
  // An invalid cell falls back to a strip 20 pixels high across the top of the viewport.
  field_->setGeometry(cell.isValid() ? cell : QRect(0, 0, list_->viewport()->width(), 20));
  field_->installEventFilter(this);
  field_->show();
  field_->setFocus();
  field_->selectAll();
  return true;
}

void InPlaceEditor::Close(RecordId saved) {
  if (field_) {
    field_->removeEventFilter(this);
    field_->hide();
    // deleteLater is used because Close can run from this object's filter while the field's own
    // key event is still being delivered.
    field_->deleteLater();
    field_ = nullptr;
  }
  list_->setFocus();
  emit finished(saved);
}

bool InPlaceEditor::Complete() {
  if (!editing()) return false;
  const int source_column = model_->browse_columns()[edit_column_].source_column;
  QVariantList values = record_.values;
  values[source_column] = field_->text();
  // A change with unchanged text closes as saved without writing; an insert always writes, even
  // empty text.
  if (viewing_ || (!inserting_ && field_->text() == original_)) {
    Close(record_.id);
    return true;
  }
  // When the check refuses the text, the field stays open for another try.
  if (check_ && !check_(field_->text())) {
    if (field_) field_->setFocus();
    return false;
  }
  auto args = [this](const StoreResult& r) {
    MessageArgs a;
    a.file = r.file.isEmpty() ? store_->message_name() : r.file;
    a.error_text = r.error_text;
    a.error_code = r.error_code;
    return a;
  };
  if (inserting_) {
    const StoreResult r = store_->Insert(values);
    if (!r.ok()) {
      // A failed insert keeps the field open for correcting the text; a not-begun outcome gets its
      // own message number.
      if (errors_) errors_->Throw(r.outcome == StoreOutcome::kNotBegun ? 24 : 4, args(r));
      field_->setFocus();
      return false;
    }
    Close(r.id);
    return true;
  }
  const StoreResult r = store_->Change(record_.id, record_.values, values);
  // A record changed elsewhere since it was read ends the edit without saving; the list is then
  // read again and shows the other change.
  if (r.outcome == StoreOutcome::kChangedElsewhere) {
    if (errors_) errors_->Throw(7, args(r));
    Close(record_.id);
    return false;
  }
  if (!r.ok()) {
    if (errors_) errors_->Throw(r.outcome == StoreOutcome::kNotBegun ? 24 : 28, args(r));
    Close(record_.id);
    return false;
  }
  Close(record_.id);
  return true;
}

void InPlaceEditor::Abandon() {
  // An abandoned insert reports kNoRecord, so the manager keeps the highlighted record.
  if (editing()) Close(inserting_ ? kNoRecord : record_.id);
}

void InPlaceEditor::EndImplicitly() {
  // asking_ keeps a second prompt from opening while the first message box is up, for example from
  // the focus change that the box itself causes.
  if (!editing() || asking_) return;
  if (viewing_ || field_->text() == original_) {
    Abandon();
    return;
  }
  asking_ = true;
  const MessageButton answer =
      errors_ ? errors_->Ask(38, {}, kButtonYes | kButtonNo | kButtonCancel, kButtonYes)
              : kButtonYes;
  asking_ = false;
  // The edit can end while the message box is open, so it is checked again before acting on the
  // answer.
  if (!editing()) return;
  if (answer == kButtonYes)
    Complete();
  else if (answer == kButtonNo)
    Abandon();
  else
    field_->setFocus();
}

bool InPlaceEditor::Delete(const Row& record) {
  // Unless asking is turned off, any answer to the confirmation other than benign refuses the
  // delete.
  if (!delete_without_asking_ && errors_ && errors_->Throw(11) != Level::kBenign) return false;
  for (;;) {
    const StoreResult r = store_->Delete(record.id);
    if (r.ok()) return true;
    MessageArgs args;
    args.file = r.file.isEmpty() ? store_->message_name() : r.file;
    args.error_text = r.error_text;
    args.error_code = r.error_code;
    if (r.outcome == StoreOutcome::kNotBegun) {
      if (errors_) errors_->Throw(24, args);
      return false;
    }
    if (errors_) errors_->Throw(13, args);
    // After a failure, the loop tries again only when the failure was not about related records
    // and the retry message answers benign.
    if (r.related || !errors_ || errors_->Throw(36) != Level::kBenign) return false;
  }
}

bool InPlaceEditor::eventFilter(QObject* watched, QEvent* event) {
  if (watched == field_) {
    if (event->type() == QEvent::KeyPress) {
      auto* key = static_cast<QKeyEvent*>(event);
      switch (key->key()) {
        case Qt::Key_Return:
        case Qt::Key_Enter:
          Complete();
          return true;
        case Qt::Key_Escape:
          Abandon();
          return true;
        case Qt::Key_Up:
        case Qt::Key_Down:
          EndImplicitly();
          return true;
        default:
          break;
      }
    } else if (event->type() == QEvent::FocusOut && !asking_) {
      // Other focus losses end the edit on the next pass of the event loop, once the focus has
      // settled.
      auto* focus = static_cast<QFocusEvent*>(event);
      // A message box or a menu taking the focus does not end the edit.
      if (focus->reason() != Qt::PopupFocusReason && focus->reason() != Qt::ActiveWindowFocusReason)
        QTimer::singleShot(0, this, &InPlaceEditor::EndImplicitly);
    }
  }
  return QObject::eventFilter(watched, event);
}

}  // namespace platform
