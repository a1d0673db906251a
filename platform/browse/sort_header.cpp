/*
 * Turns clicks on a header view's sections into a three-step sort cycle on one column. section_
 * and descending_ hold the cycle's state. Click() maps the view section to the model's source
 * column and emits the resulting single-column ordering, and ShowMarks() mirrors the state onto
 * the header.
 */
#include "platform/browse/sort_header.h"

#include <QHeaderView>

#include "platform/browse/browse_model.h"

namespace platform {

SortHeader::SortHeader(QHeaderView* header, BrowseModel* model, QObject* parent)
    : QObject(parent), header_(header), model_(model) {
  header_->setSectionsClickable(true);
  header_->setSortIndicatorClearable(true);
  connect(header_, &QHeaderView::sectionClicked, this, &SortHeader::Click);
  ShowMarks();
}

void SortHeader::Clear() {
  ordering_.clear();
  section_ = -1;
  descending_ = false;
  ShowMarks();
}

void SortHeader::Click(int section) {
  // Clicks outside the model's columns change nothing and emit nothing.
  if (section < 0 || section >= model_->columnCount()) return;
  if (section != section_) {
    section_ = section;
    descending_ = false;
  } else if (!descending_) {
    descending_ = true;
  } else {
    section_ = -1;
    descending_ = false;
  }
  ordering_.clear();
  if (section_ >= 0)
    ordering_ << SortColumn{model_->browse_columns()[section_].source_column, descending_};
  ShowMarks();
  emit orderingChanged(ordering_);
}

void SortHeader::ShowMarks() {
  // The header's own click handling would move the mark on its own; the
  // mark shows what this component decided instead.
  header_->setSortIndicatorShown(section_ >= 0);
  // With section_ at -1, the indicator is also cleared through the clearable setting.
  header_->setSortIndicator(section_, descending_ ? Qt::DescendingOrder : Qt::AscendingOrder);
}

}  // namespace platform
