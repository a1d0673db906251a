// MemoryTable: a table kept in memory that is both a RecordSource and a
// RecordStore. Tests drive the browse and form components over it; it also
// shows what a table-backed source must do.
//
// Stored order is insertion order; record numbers count up from 1 and are
// never reused. Reading in stored order is lazy: a reader takes rows from
// the table only as its pages are asked for, and rows_read() counts them, so
// a test can show that a browse reads one page and not the table. A reader
// with an ordering sorts the filtered rows when its first page is asked for.
//
// For failure tests: FailNext() makes a coming write fail with the given
// outcome; ChangeBehind() changes a record as another station would.
// rows()/Restore() take and put back the table's records, for callers that
// roll a group of writes back.
//
// MemoryTableView is another window's view of the same table: its own
// ordering and filter over the shared records, writes going to the table.
// Two views over one table behave like two windows over one shared file.
#pragma once

#include <QList>
#include <vector>

#include "platform/data/record_source.h"
#include "platform/data/record_store.h"

namespace platform {

class MemoryTable : public RecordSource, public RecordStore {
 public:
  MemoryTable(QString message_name, QList<ColumnInfo> columns);

  // RecordSource
  QList<ColumnInfo> columns() const override { return columns_; }
  void SetOrdering(const Ordering& ordering) override { ordering_ = ordering; }
  Ordering ordering() const override { return ordering_; }
  void SetFilter(const RowFilter& filter) override { filter_ = filter; }
  RowFilter filter() const override { return filter_; }
  std::unique_ptr<RowReader> Read() override;
  std::optional<Row> Fetch(RecordId id) override;
  // A reader with an ordering and filter of the caller's (a view's).
  std::unique_ptr<RowReader> ReadWith(const Ordering& ordering, const RowFilter& filter);

  // RecordStore
  QString message_name() const override { return message_name_; }
  StoreResult Insert(const QVariantList& values) override;
  StoreResult Change(RecordId id, const QVariantList& as_read,
                     const QVariantList& values) override;
  StoreResult Delete(RecordId id) override;

  // Every row in stored order, unfiltered.
  const std::vector<Row>& rows() const { return rows_; }
  qint64 rows_read() const { return rows_read_; }
  void ResetReadCount() { rows_read_ = 0; }

  // The write after `skip` further successful writes fails with `outcome`.
  void FailNext(StoreOutcome outcome, int error_code, QString error_text, int skip = 0);
  // Puts the records back as rows() gave them (record numbers are not
  // handed out again).
  void Restore(std::vector<Row> rows);
  // Writes `values` over `id` without any check, as another station would.
  void ChangeBehind(RecordId id, const QVariantList& values);

 private:
  class Reader;
  std::optional<StoreResult> TakeFailure();
  std::vector<Row>::iterator Find(RecordId id);
  QVariantList Normalised(const QVariantList& values) const;

  QString message_name_;
  QList<ColumnInfo> columns_;
  Ordering ordering_;
  RowFilter filter_;
  std::vector<Row> rows_;  // ascending record numbers = stored order
  RecordId next_id_ = 1;
  qint64 rows_read_ = 0;
  std::optional<StoreResult> failure_;
  int failure_skip_ = 0;
};

class MemoryTableView : public RecordSource, public RecordStore {
 public:
  explicit MemoryTableView(MemoryTable& table) : table_(table) {}

  MemoryTable& table() const { return table_; }

  // RecordSource
  QList<ColumnInfo> columns() const override { return table_.columns(); }
  void SetOrdering(const Ordering& ordering) override { ordering_ = ordering; }
  Ordering ordering() const override { return ordering_; }
  void SetFilter(const RowFilter& filter) override { filter_ = filter; }
  RowFilter filter() const override { return filter_; }
  std::unique_ptr<RowReader> Read() override { return table_.ReadWith(ordering_, filter_); }
  std::optional<Row> Fetch(RecordId id) override { return table_.Fetch(id); }

  // RecordStore
  QString message_name() const override { return table_.message_name(); }
  StoreResult Insert(const QVariantList& values) override { return table_.Insert(values); }
  StoreResult Change(RecordId id, const QVariantList& as_read,
                     const QVariantList& values) override {
    return table_.Change(id, as_read, values);
  }
  StoreResult Delete(RecordId id) override { return table_.Delete(id); }

 private:
  MemoryTable& table_;
  Ordering ordering_;
  RowFilter filter_;
};

}  // namespace platform
