/*
 * Holds the loaded rows of a browse in rows_ and takes more from a RowReader of the source,
 * page_size_ rows at a time. Refresh resets the model and loads the first page. The view's
 * fetchMore, EnsureRow and FindRecord all add pages through FetchPage, which wraps each append in
 * beginInsertRows/endInsertRows so that views see the new rows. Cells are shown through each
 * column's picture, and the raw values and record ids are offered on the custom roles.
 */
#include "platform/browse/browse_model.h"

namespace platform {

BrowseModel::BrowseModel(RecordSource* source, QList<BrowseColumn> columns, QObject* parent)
    : QAbstractTableModel(parent), source_(source), columns_(std::move(columns)) {}

BrowseModel::~BrowseModel() = default;

int BrowseModel::rowCount(const QModelIndex& parent) const {
  // The table is flat, so any valid parent has no children.
  return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int BrowseModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(columns_.size());
}

QVariant BrowseModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= static_cast<int>(rows_.size())) return {};
  const Row& row = rows_[index.row()];
  const BrowseColumn& column = columns_[index.column()];
  // QList::value answers an invalid QVariant when the row holds fewer values than the source
  // column number.
  const QVariant value = row.values.value(column.source_column);
  switch (role) {
    case Qt::DisplayRole:
      return column.picture.Format(value);
    case Qt::TextAlignmentRole:
      return QVariant::fromValue(column.alignment);
    case kValueRole:
      return value;
    case kRecordRole:
      return QVariant::fromValue(row.id);
    default:
      return {};
  }
}

QVariant BrowseModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section >= 0 &&
      section < columns_.size())
    return columns_[section].heading;
  if (orientation == Qt::Horizontal && role == Qt::TextAlignmentRole)
    return QVariant::fromValue(Qt::AlignLeft | Qt::AlignVCenter);
  return QAbstractTableModel::headerData(section, orientation, role);
}

bool BrowseModel::canFetchMore(const QModelIndex& parent) const {
  return !parent.isValid() && reader_ && !reader_->AtEnd();
}

void BrowseModel::fetchMore(const QModelIndex& parent) {
  if (!parent.isValid()) FetchPage();
}

bool BrowseModel::FetchPage() {
  if (!reader_ || reader_->AtEnd()) return false;
  // A filter may refuse a whole page: go on until rows come or the source ends.
  std::vector<Row> page;
  while (page.empty() && !reader_->AtEnd()) page = reader_->Next(page_size_);
  if (page.empty()) return false;
  const int first = static_cast<int>(rows_.size());
  // Example: with 64 rows loaded, a page of 64 rows inserts rows 64 to 127.
  beginInsertRows({}, first, first + static_cast<int>(page.size()) - 1);
  for (Row& row : page) rows_.push_back(std::move(row));
  endInsertRows();
  return true;
}

int BrowseModel::Refresh(RecordId keep) {
  beginResetModel();
  rows_.clear();
  // A null source leaves reader_ null, so the model stays empty and FetchPage answers false.
  reader_ = source_ ? source_->Read() : nullptr;
  endResetModel();
  FetchPage();
  // FindRecord may load further pages to reach keep, so a record far down the list can leave many
  // rows loaded.
  return keep == kNoRecord ? -1 : FindRecord(keep);
}

bool BrowseModel::EnsureRow(int row) {
  // EnsureRow(-1) loads nothing and answers false.
  while (row >= static_cast<int>(rows_.size()))
    if (!FetchPage()) return false;
  return row >= 0;
}

int BrowseModel::FindRecord(RecordId id) {
  if (id == kNoRecord) return -1;
  size_t checked = 0;
  for (;;) {
    // checked carries over between pages, so rows already compared are not scanned again after a
    // page is added.
    for (; checked < rows_.size(); ++checked)
      if (rows_[checked].id == id) return static_cast<int>(checked);
    if (!FetchPage()) return -1;
  }
}

RecordId BrowseModel::RecordAt(int row) const {
  return (row >= 0 && row < static_cast<int>(rows_.size())) ? rows_[row].id : kNoRecord;
}

const Row* BrowseModel::RowAt(int row) const {
  return (row >= 0 && row < static_cast<int>(rows_.size())) ? &rows_[row] : nullptr;
}

}  // namespace platform
