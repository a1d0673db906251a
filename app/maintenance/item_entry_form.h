// ItemEntryForm: what the item form (`Updateitems`) and the speed-add window
// (`speedadd`, the item form run as a batch insert) have in common: one items
// record on a sheet "Checklist Item" with
//   "Ravelin Name:"  a name combo over the Categories names (completes what
//                    is typed, adds a name it does not know to Categories at
//                    once, copies the chosen name to ITE:ChecklistName);
//   "Item:"          ITE:Item, picture @s60, a history field;
//   "Priority:"      ITE:Priority, picture @n2, right-aligned, a history
//                    field, checked to lie in 0 .. 99 (message 18);
// and OK (the default button), Cancel and Help. The rules are the form
// manager's (platform/form/form_manager.h): history and Ctrl+H, the save
// rules, the cancel rule ("Changes will be lost!").
//
// OK refuses, before anything is stored:
//   - an empty checklist name: the box "Alert" / "You must enter a checklist
//     name before saving." (no icon, one OK), the form stays open;
//   - text the tables cannot hold (a character outside Windows-1252, more
//     than 40 bytes of name or 60 of item): message 1002 naming the field.
// The combo refuses such a name before it would add it to Categories.
//
// Enter in the combo or an entry field acts on OK (after the combo has
// looked up what was typed); Esc and the close box go through the cancel
// rule. The window's tables are opened through the context's ChecklistData
// when it opens and closed when it ends.
#pragma once

#include <QPoint>
#include <QRect>
#include <QString>

#include "app/core/thread_context.h"
#include "platform/data/record_source.h"
#include "platform/window/document_window.h"

class QLabel;
class QLineEdit;
class QPushButton;
class QTabWidget;

namespace platform {
class FileDropCombo;
class FormManager;
}  // namespace platform

namespace ravelin {

// Where the controls stand, in dialog units (x, y, w, h; prompts x, y).
struct ItemEntryLayout {
  QRect sheet;
  QPoint name_label;
  QRect combo;
  QString combo_tip;
  QPoint item_prompt;
  QRect item;
  QPoint priority_prompt;
  QRect priority;
  QRect instruction;  // empty: none
  QString instruction_text;
  QRect ok;
  QRect cancel;
  QRect help;
};

class ItemEntryForm : public platform::DocumentWindow {
  Q_OBJECT
 public:
  ItemEntryForm(ThreadContext& context, platform::DocumentDesign design, ItemEntryLayout layout,
                QVariantList* history, QWidget* parent = nullptr);
  ~ItemEntryForm() override;

  QTabWidget* sheet() const { return sheet_; }
  QLabel* name_label() const { return name_label_; }
  platform::FileDropCombo* combo() const { return combo_; }
  QLabel* item_prompt() const { return item_prompt_; }
  QLineEdit* item() const { return item_; }
  QLabel* priority_prompt() const { return priority_prompt_; }
  QLineEdit* priority() const { return priority_; }
  QLabel* instruction() const { return instruction_; }
  QPushButton* ok_button() const { return ok_; }
  QPushButton* cancel_button() const { return cancel_; }
  QPushButton* help_button() const { return help_button_; }
  platform::FormManager* form() const { return form_; }
  ChecklistData& data() const { return *data_; }

  // What OK does (the OK button's action).
  void Ok();

 signals:
  void recordSaved(platform::RecordId id);

 protected:
  bool OpenTables() override;
  void CloseTables() override;
  void Build() override;
  bool MayClose() override;
  bool eventFilter(QObject* watched, QEvent* event) override;

  // The record the form shows first.
  virtual platform::Row FirstRecord() const = 0;
  // After the form's own checks passed, before the accept pass.
  virtual bool BeforeSave() { return true; }
  // OK saved an insert and the form stays (batch insert).
  virtual void SavedAndStaying() {}

  ThreadContext& thread() const { return thread_; }
  platform::ErrorManager* errors() const;
  // Shows `record` as read, the combo on its name.
  void ShowRecord(const platform::Row& record);

 private:
  bool CheckBeforeSave();

  ThreadContext& thread_;
  ChecklistData* data_;
  ItemEntryLayout layout_;
  QVariantList* history_;
  bool tables_open_ = false;
  bool saved_now_ = false;
  QTabWidget* sheet_ = nullptr;
  QLabel* name_label_ = nullptr;
  platform::FileDropCombo* combo_ = nullptr;
  QLabel* item_prompt_ = nullptr;
  QLineEdit* item_ = nullptr;
  QLabel* priority_prompt_ = nullptr;
  QLineEdit* priority_ = nullptr;
  QLabel* instruction_ = nullptr;
  QPushButton* ok_ = nullptr;
  QPushButton* cancel_ = nullptr;
  QPushButton* help_button_ = nullptr;
  platform::FormManager* form_ = nullptr;
};

}  // namespace ravelin
