// The items browse (procedure `Listitems`, "Items For Your Checklists"):
// every item of every checklist, in stored order until a heading is clicked,
// filtered through the query window (Find), with Insert, Change and Delete
// running the item form.
//
// The window reads the items view of its context's ChecklistData (columns
// ITE:ChecklistName, ITE:Item, ITE:Priority, ITE:SubCategory, in that order)
// and opens its tables through it when it opens, closing them when it ends.
// Insert, Change and Delete run the item form (`Updateitems`) on the same
// context through the request and response codes; the list is read again
// afterwards and highlights the record the form saved. While the form runs
// the browse waits: it takes no input and refuses to close.
//
// Find opens the query window; its conditions become the list's filter,
// decided by the expression evaluator over the items record. Saved queries
// live in the settings file under the family name `Listitems`. Quick queries
// are on: the arrow beside Find (and a right click in the list) drops a menu
// of the saved queries that filters the list at once, or clears the filter.
//
// 248 x 224 dialog units, settings section "Listitems", help topic
// "updatecars.htm".
#pragma once

#include <QPointer>

#include "app/core/thread_context.h"
#include "platform/browse/browse_manager.h"
#include "platform/window/document_window.h"

class QTableView;
class QTabWidget;
class QToolButton;
class QPushButton;

namespace platform {
class BrowseModel;
class QueryByExample;
class RecordSource;
class SortHeader;
}  // namespace platform

namespace ravelin {

class ItemsBrowse : public platform::DocumentWindow {
  Q_OBJECT
 public:
  // `update` replaces the item form (tests); by default the form runs.
  explicit ItemsBrowse(ThreadContext& context,
                       platform::BrowseManager::UpdateProcedure update = {},
                       QWidget* parent = nullptr);
  ~ItemsBrowse() override;

  QTableView* list() const { return list_; }
  QTabWidget* sheet() const { return sheet_; }
  QToolButton* insert_button() const { return insert_; }
  QToolButton* change_button() const { return change_; }
  QToolButton* delete_button() const { return delete_; }
  QToolButton* find_button() const { return find_; }
  QPushButton* close_button() const { return close_; }
  QPushButton* help_button() const { return help_button_; }
  platform::BrowseManager* browse() const { return browse_; }
  platform::QueryByExample* query() const { return query_; }
  platform::SortHeader* sort_header() const { return sort_header_; }
  // Whether the item form is running from this browse.
  bool updating() const { return updating_; }

 protected:
  bool OpenTables() override;
  void CloseTables() override;
  void Build() override;
  bool MayClose() override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  platform::UpdateResult Update(uint8_t request, const platform::Row* record);

  ThreadContext& thread_;
  ChecklistData* data_;
  bool tables_open_ = false;
  bool updating_ = false;
  platform::BrowseManager::UpdateProcedure update_;
  platform::BrowseModel* model_ = nullptr;
  platform::BrowseManager* browse_ = nullptr;
  platform::SortHeader* sort_header_ = nullptr;
  platform::QueryByExample* query_ = nullptr;
  QTableView* list_ = nullptr;
  QTabWidget* sheet_ = nullptr;
  QToolButton* insert_ = nullptr;
  QToolButton* change_ = nullptr;
  QToolButton* delete_ = nullptr;
  QToolButton* find_ = nullptr;
  QPushButton* close_ = nullptr;
  QPushButton* help_button_ = nullptr;
};

// The `Listitems` procedure: the browse on `context`.
void RunListitems(ThreadContext& context);

}  // namespace ravelin
