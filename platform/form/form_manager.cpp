/*
 * Keeps one record for a form window. Line edits are bound to columns through pictures, and
 * record() lays their text over the working copy record_. as_read_ holds the row given to Prime;
 * it decides whether the record changed and is sent along when a change is written back. Ok()
 * snapshots the fields, runs the window's pre-check and the column validators, copies the record
 * into the caller's history, and then Save() inserts or changes it through the RecordStore,
 * reporting failures through the ErrorManager.
 */
#include "platform/form/form_manager.h"

#include <QApplication>
#include <QLineEdit>
#include <QShortcut>
#include <QValidator>
#include <limits>

#include "platform/window_context.h"

namespace platform {

FormManager::FormManager(QWidget* window, RecordStore* store, ErrorManager* errors,
                         QObject* parent)
    : QObject(parent), window_(window), store_(store), errors_(errors) {
  // The shortcut belongs to the window and, in this context, fires only while the focus is inside
  // it. The focused widget decides which field is recalled.
  auto* history_key = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_H), window_);
  history_key->setContext(Qt::WidgetWithChildrenShortcut);
  connect(history_key, &QShortcut::activated, this,
          [this] { RecallHistory(QApplication::focusWidget()); });
}

void FormManager::BindField(int column, QLineEdit* field, const Picture& picture, bool history) {
  fields_.push_back({column, field, picture, history});
  field->setMaxLength(picture.max_length());
  if (QValidator* v = picture.MakeValidator(field)) field->setValidator(v);
  if (picture.kind() == Picture::Kind::kNumber)
    field->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  // A field is accepted when the user leaves it after changing it.
  connect(field, &QLineEdit::editingFinished, this, [this, column, field] {
    // Leaving a field that was not edited runs no validator. Clearing the flag keeps a second
    // editingFinished, as from Return followed by a focus change, from checking the same edit
    // twice.
    if (!field->isModified()) return;
    field->setModified(false);
    AcceptField(column);
  });
}

void FormManager::SetValidator(int column, Validator validator) {
  validators_.insert(column, std::move(validator));
}

const FormManager::Field* FormManager::FieldOf(const QWidget* control) const {
  for (const Field& f : fields_)
    if (f.control == control) return &f;
  return nullptr;
}

void FormManager::Show(int column) {
  for (const Field& f : fields_) {
    if (f.column != column || !f.control) continue;
    const QVariant v = record_.value(column);
    f.control->setText(f.picture.kind() == Picture::Kind::kNumber
                           ? f.picture.Format(v).trimmed()
                           : v.toString());
    // Text set by the program is not a user edit, so leaving the field afterwards runs no
    // validator.
    f.control->setModified(false);
  }
}

void FormManager::Prime(const Row& record) {
  as_read_ = record;
  record_ = record.values;
  for (const Field& f : fields_) Show(f.column);
  emit primed();
}

QVariantList FormManager::record() const {
  QVariantList values = record_;
  for (const Field& f : fields_) {
    if (!f.control) continue;
    while (values.size() <= f.column) values << QVariant();
    const auto v = f.picture.Deformat(f.control->text());
    // Text the picture refuses is no number at all, and no validator passes it.
    if (v)
      values[f.column] = *v;
    else if (f.picture.kind() == Picture::Kind::kNumber)
      values[f.column] = std::numeric_limits<double>::quiet_NaN();
    else
      values[f.column] = f.control->text();
  }
  // A refused number arrives as NaN, which is unequal to every number, so changed() always counts
  // it as a change.
  return values;
}

QVariant FormManager::value(int column) const { return record().value(column); }

void FormManager::SetValue(int column, const QVariant& value) {
  // The fields' current text is folded into record_ first, so record_ matches the screen before
  // one column is overwritten.
  record_ = record();
  while (record_.size() <= column) record_ << QVariant();
  record_[column] = value;
  Show(column);
}

bool FormManager::changed() const {
  const QVariantList now = record();
  // Comparison runs to the longer list, and a missing value is an invalid QVariant. A double on
  // either side compares numerically, so int 5 equals 5.0; anything else compares as text, so 5
  // equals "5".
  for (int i = 0; i < std::max(now.size(), as_read_.values.size()); ++i) {
    const QVariant a = now.value(i);
    const QVariant b = as_read_.values.value(i);
    if (a.typeId() == QMetaType::Double || b.typeId() == QMetaType::Double) {
      if (a.toDouble() != b.toDouble()) return true;
    } else if (a.toString() != b.toString()) {
      return true;
    }
  }
  return false;
}

void FormManager::FocusFirst() {
  if (first_field_) first_field_->setFocus();
}

bool FormManager::AcceptField(int column, bool report) {
  Q_UNUSED(report);
  const auto it = validators_.constFind(column);
  if (it == validators_.constEnd()) return true;
  // The validator sees the whole record, so it can check one column against others. Any level
  // other than kBenign fails.
  if ((*it)(record()) == Level::kBenign) return true;
  for (const Field& f : fields_)
    if (f.column == column && f.control) {
      f.control->setFocus();
      f.control->selectAll();
    }
  return false;
}

FormManager::Outcome FormManager::Ok() {
  record_ = record();
  if (pre_check_ && !pre_check_()) return Outcome::kStay;
  if (pass_hook_) pass_hook_(true);
  bool passed = true;
  for (const Field& f : fields_)
    if (!AcceptField(f.column)) {
      passed = false;
      break;
    }
  // This is reached also when the pass breaks early, so the hook always gets its closing false
  // call.
  if (pass_hook_) pass_hook_(false);
  if (!passed) return Outcome::kStay;
  // The record is copied before saving, so a failed or conflicting save still leaves the user's
  // values in the history for Ctrl+H.
  if (history_) *history_ = record_;
  return Save();
}

FormManager::Outcome FormManager::Save() {
  MessageArgs args;
  args.file = store_ ? store_->message_name() : QString();
  if (request_ == request::kInsertRecord) {
    const StoreResult r = store_->Insert(record_);
    if (!r.ok()) {
      args.error_text = r.error_text;
      if (errors_) errors_->Throw(4, args);
      FocusFirst();
      return Outcome::kStay;
    }
    saved_ = r.id;
    emit savedRecord(r.id);
    return batch_insert_ ? Outcome::kStay : Outcome::kCompleted;
  }
  // Any request other than insert or change writes nothing and closes as cancelled.
  if (request_ != request::kChangeRecord) return Outcome::kCancelled;
  if (!changed()) {
    saved_ = as_read_.id;
    return Outcome::kCompleted;
  }
  for (;;) {
    // The as-read values go along so the store can detect a change made since the record was read.
    const StoreResult r = store_->Change(as_read_.id, as_read_.values, record_);
    if (r.ok()) {
      saved_ = as_read_.id;
      emit savedRecord(saved_);
      return Outcome::kCompleted;
    }
    if (r.outcome == StoreOutcome::kChangedElsewhere) {
      if (errors_) errors_->Throw(8, args);
      // The other station's values are shown and become the record as read;
      // the user's own are in the history.
      Prime(Row{as_read_.id, r.current});
      FocusFirst();
      return Outcome::kStay;
    }
    args.error_text = r.error_text;
    if (errors_) errors_->Throw(28, args);
    const MessageButton answer =
        errors_ ? errors_->Ask(37, {}, kButtonYes | kButtonNo | kButtonCancel, kButtonCancel)
                : kButtonCancel;
    // Yes retries the same record. Without an ErrorManager the answer is Cancel, and the form
    // stays.
    if (answer == kButtonYes) continue;
    if (answer == kButtonNo) return Outcome::kCancelled;
    return Outcome::kStay;
  }
}

bool FormManager::MayCancel() {
  if (!changed()) return true;
  if (errors_ && errors_->Throw(10) == Level::kBenign) return true;
  FocusFirst();
  return false;
}

bool FormManager::RecallHistory(QWidget* field) {
  const Field* f = FieldOf(field);
  // This fails when the widget is not a bound field, the field is not a history field, no history
  // is set, or the history has no value at its column.
  if (!f || !f->history || !history_ || history_->size() <= f->column) return false;
  record_ = record();
  record_[f->column] = history_->value(f->column);
  Show(f->column);
  // The field is marked modified so that leaving it runs its validator on the recalled value.
  f->control->setModified(true);
  return true;
}

}  // namespace platform
