// FormManager: the rules of a form window over one record - its fields,
// history, save and cancel - so that the window only configures them.
//
// Record: the values in the column order of the form's RecordStore. Fields
// are entry controls bound to a column through a picture; other columns are
// set by the window (SetValue, e.g. a combo's update rule). Prime() shows a
// record and remembers it as read: that copy decides whether the record was
// changed and is what a change is checked against when it is written back.
//
// History: a record kept by the caller (one per thread and form kind) that
// takes the form's record at every OK that passes its checks. Ctrl+H in a
// history field copies that field's value back from it.
//
// OK:
//   1. the fields are written to the record;
//   2. the window's pre-check runs (the item form's "Alert" for a missing
//      name); false stops here, nothing saved;
//   3. every field is accepted again in order, its validator run; the first
//      that fails stops the pass with the focus on it;
//   4. the record is copied to the history;
//   5. insert: the record is added (failure: message 4, the form stays with
//      the focus on its first field); in batch-insert mode the form is
//      primed again for the next record and stays open;
//      change: an unchanged record closes without writing; otherwise it is
//      written back with the check that nobody changed it since it was read.
//      Changed elsewhere: message 8, the stored values are shown (and become
//      the record as read), the form stays; Ctrl+H brings the user's values
//      back. Other failure: message 28, then message 37 (Yes, No, Cancel;
//      Cancel the default): Yes tries again, No closes the form (cancelled),
//      Cancel stays.
// Cancel rule (Cancel, close box, Esc): a changed record asks message 10;
// No keeps the form open with the focus on its first field.
#pragma once

#include <QLineEdit>
#include <QObject>
#include <QPointer>
#include <QVariant>
#include <functional>

#include "platform/data/picture.h"
#include "platform/data/record_source.h"
#include "platform/data/record_store.h"
#include "platform/error_manager.h"


class QWidget;

namespace platform {

class FormManager : public QObject {
  Q_OBJECT
 public:
  enum class Outcome {
    kStay,       // the form stays open (a check failed, a save failed, batch insert)
    kCompleted,  // the request is done; the form closes with "completed"
    kCancelled,  // the form closes with "cancelled"
  };
  using Validator = std::function<Level(const QVariantList& record)>;

  FormManager(QWidget* window, RecordStore* store, ErrorManager* errors,
              QObject* parent = nullptr);

  void SetRequest(uint8_t request) { request_ = request; }
  uint8_t request() const { return request_; }
  void SetBatchInsert(bool on) { batch_insert_ = on; }
  void SetFirstField(QWidget* field) { first_field_ = field; }
  void SetHistory(QVariantList* history) { history_ = history; }
  void SetPreCheck(std::function<bool()> check) { pre_check_ = std::move(check); }
  // Runs around the accept pass of OK (a combo skips its lookup then).
  void SetAcceptPassHook(std::function<void(bool running)> hook) { pass_hook_ = std::move(hook); }

  void BindField(int column, QLineEdit* field, const Picture& picture, bool history);
  void SetValidator(int column, Validator validator);

  void Prime(const Row& record);
  const Row& as_read() const { return as_read_; }
  // The record with the fields' current values.
  QVariantList record() const;
  QVariant value(int column) const;
  void SetValue(int column, const QVariant& value);
  bool changed() const;

  Outcome Ok();
  // The cancel rule: whether the form may close now.
  bool MayCancel();
  // Ctrl+H in `field`: its value from the history; false when it has none.
  bool RecallHistory(QWidget* field);
  // Checks one field as when it is accepted; false stops with the focus on it.
  bool AcceptField(int column, bool report = true);

  RecordId saved() const { return saved_; }

 signals:
  void primed();
  void savedRecord(platform::RecordId id);

 private:
  struct Field {
    int column;
    QPointer<QLineEdit> control;
    Picture picture;
    bool history;
  };
  const Field* FieldOf(const QWidget* control) const;
  void Show(int column);
  void FocusFirst();
  Outcome Save();

  QWidget* window_;
  RecordStore* store_;
  ErrorManager* errors_;
  uint8_t request_ = 0;
  bool batch_insert_ = false;
  QPointer<QWidget> first_field_;
  QVariantList* history_ = nullptr;
  std::function<bool()> pre_check_;
  std::function<void(bool)> pass_hook_;
  std::vector<Field> fields_;
  QHash<int, Validator> validators_;
  Row as_read_;
  QVariantList record_;
  RecordId saved_ = kNoRecord;
};

}  // namespace platform
