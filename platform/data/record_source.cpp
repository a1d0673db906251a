/*
 * Provides the comparison helpers that sort rows and RecordSource's default members. CompareRows()
 * applies CompareValues() column by column in ordering order. RowOf() finds a position by reading
 * through a fresh reader.
 */
#include "platform/data/record_source.h"

namespace platform {
namespace {

// Only trailing spaces are dropped. Leading spaces and other blanks still count.
QStringView Trimmed(const QString& text) {
  qsizetype end = text.size();
  while (end > 0 && text.at(end - 1) == u' ') --end;
  return QStringView(text).left(end);
}

}  // namespace

int CompareValues(const QVariant& a, const QVariant& b, ColumnType type) {
  if (type == ColumnType::kNumber) {
    const double x = a.toDouble();
    const double y = b.toDouble();
    return x < y ? -1 : (y < x ? 1 : 0);
  }
  const QString sa = a.toString();
  const QString sb = b.toString();
  const QStringView ta = Trimmed(sa);
  const QStringView tb = Trimmed(sb);
  // Case is ignored first, and then case breaks ties. "a " equals "a", and "abc" and "ABC" still
  // get a fixed order.
  const int folded = ta.compare(tb, Qt::CaseInsensitive);
  if (folded != 0) return folded < 0 ? -1 : 1;
  const int exact = ta.compare(tb, Qt::CaseSensitive);
  return exact < 0 ? -1 : (exact > 0 ? 1 : 0);
}

int CompareRows(const QVariantList& a, const QVariantList& b, const Ordering& ordering,
                const QList<ColumnInfo>& columns) {
  for (const SortColumn& s : ordering) {
    // Ordering entries naming a column that does not exist are skipped.
    if (s.column < 0 || s.column >= columns.size()) continue;
    int c = CompareValues(a.value(s.column), b.value(s.column), columns[s.column].type);
    if (s.descending) c = -c;
    if (c != 0) return c;
  }
  return 0;
}

std::optional<qint64> RecordSource::RowOf(RecordId id) {
  std::unique_ptr<RowReader> reader = Read();
  qint64 position = 0;
  while (!reader->AtEnd()) {
    const std::vector<Row> page = reader->Next(256);
    // An empty page ends the search even if the reader does not report its end, so the loop cannot
    // spin.
    if (page.empty()) break;
    for (const Row& row : page) {
      if (row.id == id) return position;
      // The position counts only rows the reader hands out, so rows refused by the filter do not
      // count.
      ++position;
    }
  }
  return std::nullopt;
}

int RecordSource::ColumnNamed(const QString& name) const {
  const QList<ColumnInfo> all = columns();
  for (int i = 0; i < all.size(); ++i)
    if (all[i].name.compare(name, Qt::CaseInsensitive) == 0) return i;
  return -1;
}

}  // namespace platform
