// The checklist deletion window (procedure `checklistbrws`, "CheckList
// Deletion Window"): every checklist by name, in the CheckLists table's
// stored order, and Delete, which removes the highlighted checklist whole -
// its items, its Categories entry and the CheckLists record - in one call of
// the context's ChecklistData (one transaction), without asking first.
//
// The View, Insert and Change buttons are hidden but their keys work while
// the list has focus: the Insert key inserts a checklist by editing a new row
// in place, Ctrl+Enter (or a double-click, or Enter on the default button
// Change) renames the highlighted one in place - the items of the checklist
// follow the new name, its Categories entry keeps the old one - and
// Shift+Enter opens the same in-place edit for viewing. A blank name, or one
// the table cannot hold, is refused with a message and nothing is written.
//
// Failures (shown by the in-place editor, the window adds no code of its
// own): a cascade whose transaction cannot begin: 24, nothing deleted; an
// item or Categories entry that cannot be deleted: 13, everything rolled
// back, no retry; the CheckLists record itself: 13, then 36, Yes repeats the
// whole delete. A rename: 7 when another station changed the record, 28 on
// other failures, 24 as above.
//
// 224 x 225 dialog units, settings section "checklistbrws", help topic
// "delete_entire_checklist.htm".
#pragma once

#include "app/core/thread_context.h"
#include "platform/window/document_window.h"

class QLabel;
class QPushButton;
class QTabWidget;
class QTableView;

namespace platform {
class BrowseManager;
class BrowseModel;
class InPlaceEditor;
}  // namespace platform

namespace ravelin {

class ChecklistBrowse : public platform::DocumentWindow {
  Q_OBJECT
 public:
  explicit ChecklistBrowse(ThreadContext& context, QWidget* parent = nullptr);
  ~ChecklistBrowse() override;

  QTableView* list() const { return list_; }
  QTabWidget* sheet() const { return sheet_; }
  QLabel* prompt() const { return prompt_; }
  QPushButton* view_button() const { return view_; }
  QPushButton* insert_button() const { return insert_; }
  QPushButton* change_button() const { return change_; }
  QPushButton* delete_button() const { return delete_; }
  QPushButton* close_button() const { return close_; }
  QPushButton* help_button() const { return help_button_; }
  platform::BrowseManager* browse() const { return browse_; }
  platform::InPlaceEditor* editor() const { return editor_; }

 protected:
  bool OpenTables() override;
  void CloseTables() override;
  void Build() override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  bool CheckName(const QString& name);

  ThreadContext& thread_;
  ChecklistData* data_;
  bool tables_open_ = false;
  platform::BrowseModel* model_ = nullptr;
  platform::BrowseManager* browse_ = nullptr;
  platform::InPlaceEditor* editor_ = nullptr;
  QTableView* list_ = nullptr;
  QTabWidget* sheet_ = nullptr;
  QLabel* prompt_ = nullptr;
  QPushButton* view_ = nullptr;
  QPushButton* insert_ = nullptr;
  QPushButton* change_ = nullptr;
  QPushButton* delete_ = nullptr;
  QPushButton* close_ = nullptr;
  QPushButton* help_button_ = nullptr;
};

// The `checklistbrws` procedure: the window on `context`.
void RunChecklistbrws(ThreadContext& context);

}  // namespace ravelin
