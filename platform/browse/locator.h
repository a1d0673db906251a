// Locators: typing in a browse list moves the highlight to the first row
// whose value in the sort column reaches what has been typed.
//
// The incremental locator gathers the typed characters (Backspace takes the
// last back, a refresh or a change of order starts afresh) and after each
// one looks for the first row, in the list's order, whose column value -
// compared without regard to case over the typed length, or as a number for
// a number column - is not before the typed text. Past the last row it
// answers the last row. Rows further down are loaded as the search needs
// them.
#pragma once

#include <QString>

namespace platform {

class BrowseModel;

class IncrementalLocator {
 public:
  explicit IncrementalLocator(BrowseModel* model) : model_(model) {}

  // The browse column the list is ordered on; -1: no locator.
  void SetColumn(int browse_column, bool descending);
  int column() const { return column_; }

  // Each answers the row to highlight, or -1 when nothing moves.
  int Type(const QString& characters);
  int Backspace();
  void Clear() { text_.clear(); }
  const QString& text() const { return text_; }

  static int Locate(BrowseModel& model, int browse_column, const QString& text,
                    bool descending);

 private:
  BrowseModel* model_;
  int column_ = -1;
  bool descending_ = false;
  QString text_;
};

}  // namespace platform
