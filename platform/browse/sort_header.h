// SortHeader: clicking a column heading sorts the browse on that column.
//
// Click cycle per heading: the first click sorts ascending on the clicked
// column, a second click on the same heading descending, a third returns to
// the browse's own order (an empty ordering). The heading shows its mark
// while its column orders the list. Clear() drops the ordering and the
// marks; the browse calls it whenever its own sort order changes. Nothing is
// kept in the settings file: a chosen sort lasts while the window is open.
#pragma once

#include <QObject>

#include "platform/data/record_source.h"

class QHeaderView;

namespace platform {

class BrowseModel;

class SortHeader : public QObject {
  Q_OBJECT
 public:
  SortHeader(QHeaderView* header, BrowseModel* model, QObject* parent = nullptr);

  // The ordering in source columns; empty: the browse's own order.
  const Ordering& ordering() const { return ordering_; }
  int sorted_section() const { return section_; }
  void Clear();
  // What a click on heading `section` does.
  void Click(int section);

 signals:
  void orderingChanged(const platform::Ordering& ordering);

 private:
  void ShowMarks();

  QHeaderView* header_;
  BrowseModel* model_;
  Ordering ordering_;
  int section_ = -1;
  bool descending_ = false;
};

}  // namespace platform
