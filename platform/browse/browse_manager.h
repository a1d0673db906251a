// BrowseManager: runs a browse list - the list control, its model, the
// insert/change/delete/view controls, the keys, the query control, the sort
// header and a locator - so that a browse window only configures it.
//
// Actions:
//   Insert  runs the update procedure with an insert request;
//   Change  re-reads the highlighted record by its identity (a record gone
//           meanwhile just refreshes the list) and runs the update procedure
//           with a change request;
//   Delete  likewise with a delete request;
//   View    likewise with a view request.
// With an in-place editor instead of an update procedure, insert and change
// edit the row in the list, view shows it there read-only, and delete goes
// through the editor.
// Afterwards the list is read again; after a completed insert or change it
// highlights the record saved, otherwise it keeps the highlighted record (or,
// when it is gone, the row at the same place).
//
// Keys while the list has focus: Insert key = Insert, Delete key = Delete,
// Ctrl+Enter and a double-click = Change, Shift+Enter = View. An action runs
// only while its control is enabled (hidden controls stay enabled, so their
// keys still work). Change, Delete and View are disabled while the list is
// empty. Printable keys go to the locator, when the order has one.
//
// A query with quick-query support on also gets a QuickQueryMenu: on the
// query control's drop-down arrow when the control is a tool button, and as
// the list's context menu.
#pragma once

#include <QAbstractButton>
#include <QObject>
#include <QPointer>
#include <functional>

#include "platform/data/record_source.h"
#include "platform/window_context.h"


class QTableView;

namespace platform {

class BrowseModel;
class IncrementalLocator;
class InPlaceEditor;
class QueryByExample;
class QuickQueryMenu;
class SortHeader;

// What an update procedure answers: the response code and, for a completed
// insert or change, the record it saved.
struct UpdateResult {
  uint8_t response = response::kRequestCancelled;
  RecordId saved = kNoRecord;
};

class BrowseManager : public QObject {
  Q_OBJECT
 public:
  enum Action { kInsert, kChange, kDelete, kView, kActionCount };
  using UpdateProcedure = std::function<UpdateResult(uint8_t request, const Row* record)>;

  BrowseManager(QTableView* list, BrowseModel* model, QObject* parent = nullptr);
  ~BrowseManager() override;

  QTableView* list() const { return list_; }
  BrowseModel* model() const { return model_; }

  void SetControl(Action action, QAbstractButton* control);
  QAbstractButton* control(Action action) const { return controls_[action]; }
  void SetUpdateProcedure(UpdateProcedure procedure) { update_ = std::move(procedure); }
  void SetInPlaceEditor(InPlaceEditor* editor);
  // View-only browses refuse insert, change and delete.
  void SetViewOnly(bool on);

  // The browse's own order (empty: the source's stored order) and the
  // locator column for it (-1: none).
  void SetOwnOrder(const Ordering& ordering, int locator_column = -1);
  void AttachSortHeader(SortHeader* header);
  void AttachQuery(QueryByExample* query, QAbstractButton* control);
  QueryByExample* query() const { return query_; }
  IncrementalLocator* locator() const { return locator_.get(); }

  // Reads the list again, keeping `keep` highlighted (default: the
  // highlighted record).
  void Refresh(RecordId keep = kNoRecord);
  int highlighted_row() const;
  RecordId highlighted() const;
  void Highlight(int row);

  // Runs an action as its control would (nothing when it is disabled).
  bool Ask(Action action);
  bool Enabled(Action action) const;
  // Opens the query window and applies its result.
  bool RunQuery();
  // Applies the saved query `name` as the filter and reads the list again
  // (false, and nothing changes, when it is no longer saved).
  bool RunQuickQuery(const QString& name);
  // Drops the filter and reads every row again.
  void ClearQuery();
  QuickQueryMenu* quick_query_menu() const { return quick_menu_; }

 signals:
  void refreshed();
  void highlightChanged(platform::RecordId id);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void ApplyOrdering(const Ordering& ordering);
  void ApplyQuery();
  void UpdateControls();
  RecordId RowRecord(int row) const;

  QTableView* list_;
  BrowseModel* model_;
  QPointer<QAbstractButton> controls_[kActionCount] = {};
  UpdateProcedure update_;
  InPlaceEditor* editor_ = nullptr;
  bool view_only_ = false;
  Ordering own_order_;
  int own_locator_column_ = -1;
  SortHeader* sort_header_ = nullptr;
  QueryByExample* query_ = nullptr;
  QuickQueryMenu* quick_menu_ = nullptr;
  std::unique_ptr<IncrementalLocator> locator_;
  bool busy_ = false;
};

}  // namespace platform
