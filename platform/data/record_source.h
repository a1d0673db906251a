// The seam between the browse and form components and the tables: what a
// window needs to read (RecordSource) and to write (RecordStore) records,
// without knowing how they are kept. The table managers provide a
// table-backed implementation; MemoryTable (memory_table.h) keeps rows in
// memory for tests.
//
// A row is one record seen through a view: the record's identity (its record
// number, which never changes and is never reused while the record lives)
// and the values of the view's columns, in the column order the source
// declares. Text values are QString without trailing padding; numbers are
// double.
//
// Reading contract:
//   - Read() hands out a reader positioned before the first row of the
//     current ordering and filter. Rows come in pages (Next(max)); a source
//     reads from its table only as far as the pages asked for, so opening a
//     browse over a large table reads one page, not the table.
//   - An empty ordering is the source's own order (the table's stored record
//     order, or its key when the source is built on one). A non-empty
//     ordering sorts by the given columns; rows that compare equal keep the
//     source's own order between them. (A table-backed source that walks a
//     key for an ordering made of the key's first columns sorts texts as the
//     key does and orders equal rows by the key's further columns.)
//   - The filter is applied while reading: rows it refuses are skipped and
//     never counted as rows.
//   - A reader is a snapshot in spirit only: rows written after it was made
//     may or may not be seen. Browses make a new reader whenever they
//     refresh.
//   - Fetch(id) reads one record again by its identity, whatever the filter.
//   - RowOf(id) is the record's position (from 0) in the current ordering and
//     filter, or nothing when the record is gone or filtered out.
#pragma once

#include <QList>
#include <QString>
#include <QVariant>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace platform {

using RecordId = qint64;
inline constexpr RecordId kNoRecord = 0;

enum class ColumnType { kText, kNumber };

struct ColumnInfo {
  QString name;  // the field's name with its prefix, "ITE:Item"
  ColumnType type = ColumnType::kText;
};

struct Row {
  RecordId id = kNoRecord;
  QVariantList values;
};

struct SortColumn {
  int column = 0;
  bool descending = false;
  bool operator==(const SortColumn&) const = default;
};
using Ordering = QList<SortColumn>;

// A filter as the query window or a report describes it: the expression text
// (for whoever evaluates expressions) and the test that decides a row.
// An empty filter passes every row.
struct RowFilter {
  QString expression;
  std::function<bool(const QVariantList& values)> accepts;
  bool empty() const { return !accepts; }
};

// Compares two column values as the browse sorts them: numbers by value
// (so 9 comes before 10), texts without regard to case and trailing blanks,
// then with regard to case so that the order is total.
int CompareValues(const QVariant& a, const QVariant& b, ColumnType type);
// Compares two rows by `ordering`; 0 when every column is equal.
int CompareRows(const QVariantList& a, const QVariantList& b, const Ordering& ordering,
                const QList<ColumnInfo>& columns);

class RowReader {
 public:
  virtual ~RowReader() = default;
  // Up to `max` further rows; fewer (or none) at the end.
  virtual std::vector<Row> Next(int max) = 0;
  virtual bool AtEnd() const = 0;
};

class RecordSource {
 public:
  virtual ~RecordSource() = default;

  virtual QList<ColumnInfo> columns() const = 0;

  virtual void SetOrdering(const Ordering& ordering) = 0;
  virtual Ordering ordering() const = 0;
  virtual void SetFilter(const RowFilter& filter) = 0;
  virtual RowFilter filter() const = 0;

  virtual std::unique_ptr<RowReader> Read() = 0;
  virtual std::optional<Row> Fetch(RecordId id) = 0;
  // The default reads through the rows; sources that can count faster
  // override it.
  virtual std::optional<qint64> RowOf(RecordId id);

  // The column called `name` (without regard to case), or -1.
  int ColumnNamed(const QString& name) const;
};

}  // namespace platform
