// BrowseModel: the rows of a browse list, filled lazily from a RecordSource.
//
// The list shows columns of the source through pictures; each row carries
// its record's identity (the view position by which the browse re-reads the
// highlighted record before it acts on it). Rows are taken from the source a
// page at a time: the first page when the model is refreshed, further pages
// when the view scrolls towards the end (canFetchMore/fetchMore) or when a
// locator or a refresh needs a row further down.
//
// Refresh() reads the rows again from the first one, in the source's current
// ordering and filter, and answers the row of the record it was asked to
// keep (or -1 when that record is gone or filtered out).
#pragma once

#include <QAbstractTableModel>
#include <QString>
#include <memory>
#include <vector>

#include "platform/data/picture.h"
#include "platform/data/record_source.h"

namespace platform {

struct BrowseColumn {
  int source_column = 0;
  QString heading;
  Picture picture;
  int width = 0;  // dialog units
  Qt::Alignment alignment = Qt::AlignLeft | Qt::AlignVCenter;
  int indent = 0;  // dialog units, for left-aligned columns
};

class BrowseModel : public QAbstractTableModel {
  Q_OBJECT
 public:
  inline static constexpr int kDefaultPageSize = 64;
  // The raw column value (not through the picture).
  inline static constexpr int kValueRole = Qt::UserRole + 1;
  inline static constexpr int kRecordRole = Qt::UserRole + 2;

  BrowseModel(RecordSource* source, QList<BrowseColumn> columns, QObject* parent = nullptr);
  ~BrowseModel() override;

  RecordSource* source() const { return source_; }
  const QList<BrowseColumn>& browse_columns() const { return columns_; }
  void set_page_size(int rows) { page_size_ = std::max(1, rows); }
  int page_size() const { return page_size_; }

  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  QVariant headerData(int section, Qt::Orientation orientation,
                      int role = Qt::DisplayRole) const override;
  bool canFetchMore(const QModelIndex& parent) const override;
  void fetchMore(const QModelIndex& parent) override;

  // Reads the rows again; answers the row of `keep`, or -1.
  int Refresh(RecordId keep = kNoRecord);
  // Loads pages until `row` exists or the rows end; answers whether it does.
  bool EnsureRow(int row);
  // The loaded row of `id`, loading further pages if need be; -1 if none.
  int FindRecord(RecordId id);

  RecordId RecordAt(int row) const;
  const Row* RowAt(int row) const;
  bool all_loaded() const { return !reader_ || reader_->AtEnd(); }

 private:
  bool FetchPage();

  RecordSource* source_;
  QList<BrowseColumn> columns_;
  std::unique_ptr<RowReader> reader_;
  std::vector<Row> rows_;
  int page_size_ = kDefaultPageSize;
};

}  // namespace platform
