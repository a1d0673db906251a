/*
 * Keeps rows in a vector in ascending record-number order and serves them through readers of two
 * kinds. A reader without an ordering walks that vector lazily, resuming after the last record
 * number it handed out. A reader with an ordering filters and stably sorts a private copy on its
 * first page. Every write first asks TakeFailure(), so an armed failure replaces the result.
 * Change() detects edits made elsewhere by comparing the normalised as-read values. rows_read_
 * counts every row a reader examines, whether or not the filter accepts it.
 */
#include "platform/data/memory_table.h"

#include <algorithm>

namespace platform {

class MemoryTable::Reader : public RowReader {
 public:
  Reader(MemoryTable& table, Ordering ordering, RowFilter filter)
      : table_(table), ordering_(std::move(ordering)), filter_(std::move(filter)) {}

  std::vector<Row> Next(int max) override {
    std::vector<Row> page;
    if (!ordering_.isEmpty()) {
      // Sorting happens once, on the first Next(), and the filter is applied during it, so later
      // pages only slice sorted_rows_.
      if (!sorted_) Sort();
      while (static_cast<int>(page.size()) < max && position_ < sorted_rows_.size())
        page.push_back(sorted_rows_[position_++]);
      at_end_ = position_ >= sorted_rows_.size();
      return page;
    }
    // Stored order, lazily: continue after the last record handed out, so
    // records added or deleted meanwhile do not shift the reader.
    auto& rows = table_.rows_;
    // The binary search relies on rows_ being in ascending record-number order. last_id_ starts at
    // kNoRecord (0) and numbers start at 1, so the first page begins at the first row. If record 5
    // was handed out and then deleted, the search still lands on the first number above 5.
    auto it = std::upper_bound(rows.begin(), rows.end(), last_id_,
                               [](RecordId id, const Row& row) { return id < row.id; });
    while (static_cast<int>(page.size()) < max && it != rows.end()) {
      ++table_.rows_read_;
      // last_id_ advances past rejected rows too, so they are not examined again on the next page.
      last_id_ = it->id;
      // Rejected rows do not fill the page, so the loop keeps scanning. A short page therefore
      // means the end was reached.
      if (filter_.empty() || filter_.accepts(it->values)) page.push_back(*it);
      ++it;
    }
    at_end_ = it == rows.end();
    return page;
  }
  bool AtEnd() const override { return at_end_; }

 private:
  void Sort() {
    sorted_ = true;
    for (const Row& row : table_.rows_) {
      ++table_.rows_read_;
      if (filter_.empty() || filter_.accepts(row.values)) sorted_rows_.push_back(row);
    }
    const QList<ColumnInfo> columns = table_.columns_;
    // The stable sort keeps stored order among rows that compare equal.
    std::stable_sort(sorted_rows_.begin(), sorted_rows_.end(),
                     [&](const Row& a, const Row& b) {
                       return CompareRows(a.values, b.values, ordering_, columns) < 0;
                     });
  }

  MemoryTable& table_;
  Ordering ordering_;
  RowFilter filter_;
  RecordId last_id_ = kNoRecord;
  bool at_end_ = false;
  bool sorted_ = false;
  std::vector<Row> sorted_rows_;
  size_t position_ = 0;
};

MemoryTable::MemoryTable(QString message_name, QList<ColumnInfo> columns)
    : message_name_(std::move(message_name)), columns_(std::move(columns)) {}

std::unique_ptr<RowReader> MemoryTable::Read() {
  // The reader copies the table's ordering and filter now; a later SetOrdering() or SetFilter()
  // does not affect it.
  return std::make_unique<Reader>(*this, ordering_, filter_);
}

std::unique_ptr<RowReader> MemoryTable::ReadWith(const Ordering& ordering,
                                                 const RowFilter& filter) {
  return std::make_unique<Reader>(*this, ordering, filter);
}

// next_id_ is left untouched, so record numbers handed out since rows() was taken are not reused.
void MemoryTable::Restore(std::vector<Row> rows) { rows_ = std::move(rows); }

std::vector<Row>::iterator MemoryTable::Find(RecordId id) {
  // This is a binary search by record number, which is valid only while rows_ stays ascending.
  auto it = std::lower_bound(rows_.begin(), rows_.end(), id,
                             [](const Row& row, RecordId v) { return row.id < v; });
  return (it != rows_.end() && it->id == id) ? it : rows_.end();
}

std::optional<Row> MemoryTable::Fetch(RecordId id) {
  auto it = Find(id);
  if (it == rows_.end()) return std::nullopt;
  return *it;
}

// The result has exactly one value per column: missing values become 0.0 or an empty string, and
// extra values are dropped. For example, {"5"} over a single number column gives {5.0}.
QVariantList MemoryTable::Normalised(const QVariantList& values) const {
  QVariantList out;
  for (int i = 0; i < columns_.size(); ++i) {
    const QVariant v = values.value(i);
    if (columns_[i].type == ColumnType::kNumber)
      out << QVariant(v.toDouble());
    else
      out << QVariant(v.toString());
  }
  return out;
}

// Each write while skips remain uses one skip and goes through. With FailNext(..., skip=2), two
// writes succeed, the third returns the failure, and failure_ is then emptied so the fourth
// succeeds.
std::optional<StoreResult> MemoryTable::TakeFailure() {
  std::optional<StoreResult> failure;
  if (!failure_) return failure;
  if (failure_skip_ > 0) {
    --failure_skip_;
    return failure;
  }
  failure.swap(failure_);
  return failure;
}

void MemoryTable::FailNext(StoreOutcome outcome, int error_code, QString error_text, int skip) {
  StoreResult r;
  r.outcome = outcome;
  r.error_code = error_code;
  r.error_text = std::move(error_text);
  failure_ = r;
  // A negative skip counts as 0.
  failure_skip_ = std::max(0, skip);
}

StoreResult MemoryTable::Insert(const QVariantList& values) {
  if (auto failure = TakeFailure()) return *failure;
  // Numbers only grow and rows are appended, which keeps rows_ ascending.
  Row row{next_id_++, Normalised(values)};
  rows_.push_back(row);
  StoreResult r;
  r.id = row.id;
  return r;
}

StoreResult MemoryTable::Change(RecordId id, const QVariantList& as_read,
                                const QVariantList& values) {
  if (auto failure = TakeFailure()) return *failure;
  StoreResult r;
  r.id = id;
  auto it = Find(id);
  if (it == rows_.end()) {
    r.outcome = StoreOutcome::kNotFound;
    r.error_code = 35;
    r.error_text = QStringLiteral("Record Not Found");
    return r;
  }
  // Both sides are normalised, so "5" as read matches a stored 5.0. On a mismatch, the caller gets
  // the values stored now.
  if (it->values != Normalised(as_read)) {
    r.outcome = StoreOutcome::kChangedElsewhere;
    r.error_code = 89;
    r.error_text = QStringLiteral("Record Changed By Another Station");
    r.current = it->values;
    return r;
  }
  it->values = Normalised(values);
  return r;
}

StoreResult MemoryTable::Delete(RecordId id) {
  if (auto failure = TakeFailure()) return *failure;
  StoreResult r;
  r.id = id;
  auto it = Find(id);
  if (it == rows_.end()) {
    r.outcome = StoreOutcome::kNotFound;
    r.error_code = 35;
    r.error_text = QStringLiteral("Record Not Found");
    return r;
  }
  rows_.erase(it);
  return r;
}

// This bypasses both the armed failure and the as-read check. An unknown id is ignored.
void MemoryTable::ChangeBehind(RecordId id, const QVariantList& values) {
  auto it = Find(id);
  if (it != rows_.end()) it->values = Normalised(values);
}

}  // namespace platform
