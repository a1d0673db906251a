/*
 * Turns typed characters into the row a browse list should highlight. IncrementalLocator keeps the
 * typed text and the ordered column. Type and Backspace change the text and pass it to the static
 * Locate, which walks the model from row 0 and loads rows as it goes. SetColumn must come first:
 * until it names a column, both answer -1.
 */
#include "platform/browse/locator.h"

#include "platform/browse/browse_model.h"

namespace platform {

void IncrementalLocator::SetColumn(int browse_column, bool descending) {
  column_ = browse_column;
  descending_ = descending;
  text_.clear();
}

int IncrementalLocator::Type(const QString& characters) {
  if (column_ < 0 || characters.isEmpty()) return -1;
  text_ += characters;
  return Locate(*model_, column_, text_, descending_);
}

int IncrementalLocator::Backspace() {
  if (column_ < 0 || text_.isEmpty()) return -1;
  text_.chop(1);
  // Removing the last character answers row 0 without a search.
  return text_.isEmpty() ? 0 : Locate(*model_, column_, text_, descending_);
}

int IncrementalLocator::Locate(BrowseModel& model, int browse_column, const QString& text,
                               bool descending) {
  if (browse_column < 0 || browse_column >= model.columnCount()) return -1;
  const BrowseColumn& column = model.browse_columns()[browse_column];
  const QList<ColumnInfo> infos = model.source()->columns();
  // A source column past the known column infos is compared as text.
  const bool number = column.source_column < infos.size() &&
                      infos[column.source_column].type == ColumnType::kNumber;
  const double wanted = text.trimmed().toDouble();
  for (int row = 0; model.EnsureRow(row); ++row) {
    const QVariant value = model.RowAt(row)->values.value(column.source_column);
    int c;
    if (number) {
      const double v = value.toDouble();
      c = v < wanted ? -1 : (v > wanted ? 1 : 0);
    } else {
      c = value.toString().left(text.size()).compare(text, Qt::CaseInsensitive);
    }
    // Ascending, typed "SM" over "ADAMS", "SMITH" compares -1 then 0, so the answer is row 1.
    if (descending ? c <= 0 : c >= 0) return row;
  }
  return model.rowCount() - 1;
}

}  // namespace platform
