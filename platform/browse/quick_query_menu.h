// QuickQueryMenu: the browse's quick-query menu. It lists the saved queries
// of the browse's family in the order they were saved (the one in force
// checked), then "Query by Example..." (the query window, as the query
// control does) and "Clear Query" (enabled while a query is in force).
// Choosing a saved query filters the list at once. Without saved queries the
// list part is one disabled entry, "(No saved queries)".
//
// The menu is filled each time it opens, so queries saved or removed
// meanwhile (in this browse's window or another's) show up. It only shows
// and forwards: reading the saved queries and applying one are the query
// component's and the browse manager's.
#pragma once

#include <QMenu>

namespace platform {

class BrowseManager;

class QuickQueryMenu : public QMenu {
  Q_OBJECT
 public:
  QuickQueryMenu(BrowseManager* browse, QWidget* parent = nullptr);

  // Builds the entries from the saved queries as they are now.
  void Fill();
  // The actions of the saved queries (empty without saved queries).
  QList<QAction*> saved_actions() const { return saved_; }
  QAction* empty_entry() const { return empty_; }
  QAction* query_window_action() const { return window_; }
  QAction* clear_action() const { return clear_; }

 private:
  BrowseManager* browse_;
  QList<QAction*> saved_;
  QAction* empty_ = nullptr;
  QAction* window_ = nullptr;
  QAction* clear_ = nullptr;
};

}  // namespace platform
