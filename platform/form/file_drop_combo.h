// FileDropCombo: a drop-down combo whose list is a table's names (the
// Categories names of the item form), which completes what the user types
// and adds a name it does not know to the table.
//
// NameList is the combo's logic, kept apart from the widget:
//   - entries are kept in ascending order of the name compared without
//     regard to case; equal names are all kept, a later one after the
//     earlier;
//   - Lookup(typed): the entry equal to the typed text (without regard to
//     case and trailing blanks), else the first entry that sorts after it
//     and begins with it, else none;
//   - Completion(prefix): the first entry that begins with the prefix.
//
// The combo: while the user types, the text is completed from the first
// entry beginning with what has been typed, the completed part selected so
// that typing on replaces it. When the user leaves the combo after typing,
// the text is looked up: a found entry is selected and shown whole; a text
// no entry begins with is added to the table at once, without a question
// (the blank record with the name set), the list is refilled and the new
// entry selected. A failed add shows message 4 and returns the combo to the
// name it had, with the focus back in the combo. Whenever the selection
// changes, the update rule copies the name to the record the combo serves
// (CAT:Category -> ITE:ChecklistName). During the pass over all controls
// that OK starts, the lookup is skipped (SetSkipLookup). A name check
// (SetNameCheck) runs before a name is added; when it refuses (having said
// why), nothing is added and the combo returns to its name as after a failed
// add, without message 4.
#pragma once

#include <QComboBox>
#include <functional>
#include <vector>

#include "platform/data/record_source.h"
#include "platform/data/record_store.h"

namespace platform {

class ErrorManager;

class NameList {
 public:
  struct Entry {
    QString name;
    RecordId id = kNoRecord;
  };
  void Clear() { entries_.clear(); }
  // Inserts in order; returns the entry's index.
  int Add(const QString& name, RecordId id);
  const std::vector<Entry>& entries() const { return entries_; }
  int size() const { return static_cast<int>(entries_.size()); }

  int Lookup(const QString& typed) const;
  int Completion(const QString& prefix) const;
  // The first entry exactly equal to `name` (trailing blanks aside), or -1.
  int IndexOfExact(const QString& name) const;

 private:
  std::vector<Entry> entries_;
};

class FileDropCombo : public QComboBox {
  Q_OBJECT
 public:
  explicit FileDropCombo(QWidget* parent = nullptr);

  // The table behind the list: its source (no key, no filter), the column
  // holding the name, and the store that adds names.
  void Bind(RecordSource* source, int column, RecordStore* store, ErrorManager* errors);
  void SetBlankRecord(const QVariantList& values) { blank_ = values; }
  void SetUpdateRule(std::function<void(const QString& name)> rule) { rule_ = std::move(rule); }
  void SetMaxLength(int characters);
  void SetNameCheck(std::function<bool(const QString& name)> check) { check_ = std::move(check); }

  // Reads the names again.
  void Refill();
  const NameList& names() const { return names_; }

  // Shows the entry exactly equal to `name`, or nothing when none is.
  void SelectName(const QString& name);
  // The combo's variable (CAT:Category).
  QString value() const { return value_; }

  void SetSkipLookup(bool on) { skip_lookup_ = on; }
  // What leaving the combo after typing does; false when an add failed.
  bool Accept();
  bool typed() const { return typed_; }

 signals:
  void nameAdded(const QString& name);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void Completing(const QString& text);
  void Choose(int index);
  void ReturnToValue();

  RecordSource* source_ = nullptr;
  int column_ = 0;
  RecordStore* store_ = nullptr;
  ErrorManager* errors_ = nullptr;
  QVariantList blank_;
  std::function<void(const QString&)> rule_;
  std::function<bool(const QString&)> check_;
  NameList names_;
  QString value_;
  QString last_typed_;
  bool typed_ = false;
  bool skip_lookup_ = false;
  bool accepting_ = false;
};

}  // namespace platform
