// The items browse (procedure `Listitems`, "Items For Your Checklists"):
// every item of every checklist, in stored order until a heading is clicked,
// filtered through the query window (Find), with Insert, Change and Delete
// running the item form.
//
// The window is laid out from its design over the data-source seam: it is
// given the items source (columns ITE:ChecklistName, ITE:Item, ITE:Priority,
// ITE:SubCategory, in that order) and the update procedure that runs the
// item form for a request. Opening and closing the `items` table through its
// relation manager is left to the OpenTables/CloseTables hooks of a subclass
// or of the caller, until the table managers exist.
#pragma once

#include <QPointer>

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

// The items view's columns, in the order the source gives them.
namespace items_view {
inline constexpr int kChecklistName = 0;
inline constexpr int kItem = 1;
inline constexpr int kPriority = 2;
inline constexpr int kSubCategory = 3;
}  // namespace items_view

class ItemsBrowse : public platform::DocumentWindow {
  Q_OBJECT
 public:
  ItemsBrowse(platform::WindowContext& context, platform::RecordSource* items,
              platform::BrowseManager::UpdateProcedure update, QWidget* parent = nullptr);
  ~ItemsBrowse() override;

  QTableView* list() const { return list_; }
  QTabWidget* sheet() const { return sheet_; }
  QToolButton* insert_button() const { return insert_; }
  QToolButton* change_button() const { return change_; }
  QToolButton* delete_button() const { return delete_; }
  QPushButton* find_button() const { return find_; }
  QPushButton* close_button() const { return close_; }
  QPushButton* help_button() const { return help_button_; }
  platform::BrowseManager* browse() const { return browse_; }
  platform::QueryByExample* query() const { return query_; }

 protected:
  void Build() override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  platform::RecordSource* items_;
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
  QPushButton* find_ = nullptr;
  QPushButton* close_ = nullptr;
  QPushButton* help_button_ = nullptr;
};

}  // namespace ravelin
