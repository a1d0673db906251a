/*
 * Implements NameList, a list of names with their record ids kept sorted without regard to case,
 * and FileDropCombo, the editable combo that shows it. Refill reads the bound source page by page
 * into the NameList and mirrors it as combo items, so item and entry indexes agree; completion,
 * lookup and selection all work on those indexes. Typing sets typed_ and completes the text in
 * place. A later focus-out runs Accept, which finds the name, or inserts a record through the
 * store and refills. Choose sets value_ and runs the update rule; SelectName sets value_ without
 * running it.
 */
#include "platform/form/file_drop_combo.h"

#include <QFocusEvent>
#include <QLineEdit>
#include <QTimer>
#include <algorithm>

#include "platform/error_manager.h"

namespace platform {
namespace {

// Only spaces are removed, not tabs.
QString TrimmedRight(const QString& text) {
  qsizetype end = text.size();
  while (end > 0 && text.at(end - 1) == u' ') --end;
  return text.left(end);
}

}  // namespace

int NameList::Add(const QString& name, RecordId id) {
  const QString n = TrimmedRight(name);
  // upper_bound places a new name after every entry equal to it without regard to case, so adding
  // "home" to [Home, Work] gives [Home, home, Work] and returns 1.
  auto it = std::upper_bound(entries_.begin(), entries_.end(), n,
                             [](const QString& value, const Entry& e) {
                               return value.compare(e.name, Qt::CaseInsensitive) < 0;
                             });
  it = entries_.insert(it, Entry{n, id});
  return static_cast<int>(it - entries_.begin());
}

// An entry equal to the typed text wins over one that merely begins with it; otherwise the first
// entry in list order that begins with it is taken. Typing "ho " over [Garden, Home, House] gives
// 1 (Home).
int NameList::Lookup(const QString& typed) const {
  const QString t = TrimmedRight(typed);
  if (t.isEmpty()) return -1;
  for (int i = 0; i < size(); ++i)
    if (entries_[i].name.compare(t, Qt::CaseInsensitive) == 0) return i;
  for (int i = 0; i < size(); ++i)
    if (entries_[i].name.compare(t, Qt::CaseInsensitive) > 0 &&
        entries_[i].name.startsWith(t, Qt::CaseInsensitive))
      return i;
  return -1;
}

// The prefix is not trimmed, so a trailing blank must match too; an empty prefix completes
// nothing.
int NameList::Completion(const QString& prefix) const {
  if (prefix.isEmpty()) return -1;
  for (int i = 0; i < size(); ++i)
    if (entries_[i].name.startsWith(prefix, Qt::CaseInsensitive)) return i;
  return -1;
}

int NameList::IndexOfExact(const QString& name) const {
  const QString n = TrimmedRight(name);
  // Unlike Lookup, this comparison respects case; entries were already trimmed by Add.
  for (int i = 0; i < size(); ++i)
    if (entries_[i].name == n) return i;
  return -1;
}

FileDropCombo::FileDropCombo(QWidget* parent) : QComboBox(parent) {
  setEditable(true);
  // NoInsert stops Return from adding items to the combo itself; new names reach the list only
  // through Accept and the store.
  setInsertPolicy(QComboBox::NoInsert);
  setMaxVisibleItems(5);
  setCompleter(nullptr);  // completion is the combo's own, from its list
  lineEdit()->installEventFilter(this);
  // The filter watches both the combo and its line edit, because the focus may leave from either.
  installEventFilter(this);
  connect(lineEdit(), &QLineEdit::textEdited, this, &FileDropCombo::Completing);
  connect(this, &QComboBox::activated, this, [this](int index) {
    // A pick from the drop-down clears typed_ first, so the focus-out that follows does not run
    // Accept on the chosen text.
    typed_ = false;
    Choose(index);
  });
}

void FileDropCombo::Bind(RecordSource* source, int column, RecordStore* store,
                         ErrorManager* errors) {
  source_ = source;
  column_ = column;
  store_ = store;
  errors_ = errors;
  Refill();
}

void FileDropCombo::SetMaxLength(int characters) { lineEdit()->setMaxLength(characters); }

// Pages of 256 rows are read until the reader reports its end or returns an empty page; a row
// without the column gives an empty name.
void FileDropCombo::Refill() {
  names_.Clear();
  if (source_) {
    std::unique_ptr<RowReader> reader = source_->Read();
    while (!reader->AtEnd()) {
      const std::vector<Row> page = reader->Next(256);
      if (page.empty()) break;
      for (const Row& row : page) names_.Add(row.values.value(column_).toString(), row.id);
    }
  }
  const QString shown = lineEdit()->text();
  // clear() and addItem would change the edit text and emit index signals; with signals blocked,
  // no item selected and the text put back, the user's text survives a refill.
  QSignalBlocker block(this);
  clear();
  for (const NameList::Entry& e : names_.entries()) addItem(e.name);
  setCurrentIndex(-1);
  lineEdit()->setText(shown);
}

void FileDropCombo::SelectName(const QString& name) {
  const int index = names_.IndexOfExact(name);
  QSignalBlocker block(this);
  setCurrentIndex(index);
  // With no equal entry, the index is -1 and both the edit and value_ become empty.
  if (index < 0) lineEdit()->clear();
  value_ = index >= 0 ? names_.entries()[index].name : QString();
  typed_ = false;
}

void FileDropCombo::Choose(int index) {
  // An index that is out of range is ignored, so nothing changes and the rule does not run.
  if (index < 0 || index >= names_.size()) return;
  {
    QSignalBlocker block(this);
    setCurrentIndex(index);
  }
  lineEdit()->setText(names_.entries()[index].name);
  value_ = names_.entries()[index].name;
  if (rule_) rule_(value_);
}

void FileDropCombo::Completing(const QString& text) {
  typed_ = true;
  // Only what grows by typing is completed; deleting must stay possible.
  const bool growing = text.size() > last_typed_.size() && text.startsWith(last_typed_, Qt::CaseInsensitive);
  last_typed_ = text;
  if (!growing) return;
  const int index = names_.Completion(text);
  if (index < 0) return;
  const QString whole = names_.entries()[index].name;
  // An entry no longer than the text matches it exactly, so there is nothing to add or select.
  if (whole.size() <= text.size()) return;
  lineEdit()->setText(whole);
  lineEdit()->setSelection(text.size(), whole.size() - text.size());
}

void FileDropCombo::ReturnToValue() {
  // Back to the name the record has, the focus in the combo.
  QSignalBlocker block(this);
  // value_ may match no entry, and then no item is selected.
  setCurrentIndex(names_.IndexOfExact(value_));
  lineEdit()->setText(value_);
  setFocus();
}

bool FileDropCombo::Accept() {
  // accepting_ makes any call made while one is running return true at once. Clearing typed_ first
  // means a second focus-out does not look the text up again.
  if (!typed_ || skip_lookup_ || accepting_) return true;
  accepting_ = true;
  typed_ = false;
  last_typed_.clear();
  const QString text = TrimmedRight(lineEdit()->text());
  bool ok = true;
  // An empty text looks nothing up: the value stays as it was and the result is true.
  if (!text.isEmpty()) {
    int index = names_.Lookup(text);
    if (index < 0 && check_ && !check_(text)) {
      ReturnToValue();
      ok = false;
    } else if (index < 0 && store_) {
      QVariantList record = blank_;
      while (record.size() <= column_) record << QVariant(QString());
      record[column_] = text;
      const StoreResult r = store_->Insert(record);
      if (r.ok()) {
        Refill();
        // After the refill, the entry with the inserted record's id is preferred over the first
        // one with an equal name, so among duplicate names the new one is chosen.
        index = names_.IndexOfExact(text);
        for (int i = 0; i < names_.size(); ++i)
          if (names_.entries()[i].id == r.id) index = i;
        emit nameAdded(text);
      } else {
        MessageArgs args;
        args.file = r.file.isEmpty() ? store_->message_name() : r.file;
        args.error_text = r.error_text;
        args.error_code = r.error_code;
        if (errors_) errors_->Throw(4, args);
        ReturnToValue();
        ok = false;
      }
    }
    // When the check refused or the insert failed, index stays -1, so nothing is chosen and the
    // rule does not run. With no store, an unknown text stays in the edit and the result is true.
    if (index >= 0) Choose(index);
  }
  accepting_ = false;
  return ok;
}

bool FileDropCombo::eventFilter(QObject* watched, QEvent* event) {
  if ((watched == this || watched == lineEdit()) && event->type() == QEvent::FocusOut) {
    const auto reason = static_cast<QFocusEvent*>(event)->reason();
    // The drop-down list and other windows taking the focus do not leave the combo.
    if (reason != Qt::PopupFocusReason && reason != Qt::ActiveWindowFocusReason && typed_ &&
        !hasFocus() && !lineEdit()->hasFocus())
      Accept();
  }
  return QComboBox::eventFilter(watched, event);
}

}  // namespace platform
