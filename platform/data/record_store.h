// RecordStore: how a window writes records, as the table managers will do it
// for a table (insert, write back with the check that no other station
// changed the record since it was read, delete). Values come in the column
// order of the source the store is paired with (see record_source.h).
//
// A store never shows a message: it answers what happened and the caller's
// form or browse shows the numbered message with the store's message name
// (%File, or StoreResult::file when the failure lay in another table) and
// the error text (%ErrorText).
//
// Writes that span several records (a cascade) are all or nothing: a result
// other than kDone means no record of any table was changed.
#pragma once

#include <QString>
#include <QVariant>
#include <optional>

#include "platform/data/record_source.h"

namespace platform {

enum class StoreOutcome {
  kDone,
  kChangedElsewhere,  // another station changed the record since it was read
  kNotFound,          // the record is gone
  kFailed,            // any other failure; error_code/error_text say which
  kNotBegun,          // a cascade's transaction could not begin; nothing was tried
};

struct StoreResult {
  StoreOutcome outcome = StoreOutcome::kDone;
  RecordId id = kNoRecord;  // the record written (for an insert: the new one)
  int error_code = 0;
  QString error_text;
  QVariantList current;     // kChangedElsewhere: the values stored now
  bool related = false;     // the failure was in a related record of a cascade
  QString file;             // the table the failure lay in (%File); empty: the store's own
  bool ok() const { return outcome == StoreOutcome::kDone; }
};

class RecordStore {
 public:
  virtual ~RecordStore() = default;
  // The table's name in messages ("items", "Categories").
  virtual QString message_name() const = 0;
  virtual StoreResult Insert(const QVariantList& values) = 0;
  // Writes `values` over record `id` if it still holds `as_read`.
  virtual StoreResult Change(RecordId id, const QVariantList& as_read,
                             const QVariantList& values) = 0;
  virtual StoreResult Delete(RecordId id) = 0;
};

}  // namespace platform
