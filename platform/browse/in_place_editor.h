// InPlaceEditor: inserts and changes a record by editing one cell of its row
// in the browse list, and deletes the highlighted record.
//
// An edit ends
//   - explicitly: Enter saves, Esc abandons;
//   - otherwise (focus leaves the field, Up/Down, a click elsewhere): an
//     unchanged value is abandoned; a changed one asks message 38 "Save
//     Record" (Yes, No, Cancel; Yes the default): Yes saves, No abandons,
//     Cancel returns to the field.
// Saving inserts (the blank record with the edited column set) or writes
// back the record as read with the new value. A record changed by another
// station since it was read shows message 7 and is not written; other
// failures show message 4 (insert) or 28 (change). A delete, asked or not
// (message 11), that fails shows message 13 and then asks message 36 whether
// to try again - unless the failure was in a related record of a cascade.
// A cascade whose transaction cannot begin (kNotBegun) shows message 24 and
// is not tried again. Messages name the table the failure lay in.
// A value check (SetValueCheck) runs before anything is written: when it
// refuses (having said why), nothing is written and the edit stays open.
// A view (StartView) shows the value in a read-only field and ends without
// writing, however it ends.
// finished() carries the record to highlight afterwards.
#pragma once

#include <QLineEdit>
#include <QObject>
#include <QPointer>
#include <QVariant>
#include <functional>

#include "platform/data/record_source.h"
#include "platform/data/record_store.h"


class QTableView;

namespace platform {

class BrowseModel;
class ErrorManager;

class InPlaceEditor : public QObject {
  Q_OBJECT
 public:
  InPlaceEditor(QTableView* list, BrowseModel* model, RecordStore* store, ErrorManager* errors,
                int edit_column, QObject* parent = nullptr);
  ~InPlaceEditor() override;

  void SetDeleteWithoutAsking(bool on) { delete_without_asking_ = on; }
  // The record an insert starts from (blank texts and zeros by default).
  void SetBlankRecord(const QVariantList& values) { blank_ = values; }
  // Decides whether the edited text may be written; shows its own message.
  void SetValueCheck(std::function<bool(const QString& text)> check) {
    check_ = std::move(check);
  }

  bool StartInsert();
  bool StartChange(int row, const Row& record);
  // The same edit field, read-only: it shows the value and writes nothing.
  bool StartView(int row, const Row& record);
  bool Delete(const Row& record);

  bool editing() const { return !field_.isNull(); }
  QLineEdit* field() const { return field_; }
  // Explicit save (Enter) and explicit abandon (Esc).
  bool Complete();
  void Abandon();
  // The edit ends without an explicit choice.
  void EndImplicitly();

 signals:
  void finished(platform::RecordId saved);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  bool Open(const QRect& cell, const QString& text);
  void Close(RecordId saved);
  QVariantList Blank() const;

  QTableView* list_;
  BrowseModel* model_;
  RecordStore* store_;
  ErrorManager* errors_;
  int edit_column_;
  bool delete_without_asking_ = false;
  QVariantList blank_;
  std::function<bool(const QString&)> check_;
  QPointer<QLineEdit> field_;
  bool inserting_ = false;
  bool viewing_ = false;
  Row record_;
  QString original_;
  bool asking_ = false;
};

}  // namespace platform
