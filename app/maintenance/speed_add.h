// The speed-add window (procedure `speedadd`): a new checklist entered item
// after item. It is the item form run as a batch insert: every OK saves the
// item, makes sure CheckLists has a record of the checklist's name (looked up
// without regard to case, added when missing), and primes the form again for
// the next item with the name carried over, so only Item and Priority need
// typing. Cancel (or Esc, or the close box) ends the window; the cancel rule
// asks only when the item on screen was changed since it was primed.
//
// 315 x 92 dialog units, title "Record Will Be Added", settings section
// "speedadd", help topic "BrowseCars.htm". Its history record (Ctrl+H) is the
// window's own.
//
// Two things differ from the bare design, so that an OK that fails leaves
// the tables as they were: the CheckLists record is added after the item
// has been saved (not before the checks), and OK with an empty name shows
// the item form's "Alert" and saves nothing - an item without a checklist
// name belongs to no checklist, and a blank CheckLists record (no key entry)
// could never be found again, so every such OK would add another.
#pragma once

#include "app/maintenance/item_entry_form.h"

namespace ravelin {

class SpeedAddWindow : public ItemEntryForm {
  Q_OBJECT
 public:
  explicit SpeedAddWindow(ThreadContext& context, QWidget* parent = nullptr);
  ~SpeedAddWindow() override;

  // The name carried from one item to the next.
  const QString& remembered_name() const { return remembered_; }

 protected:
  bool Prime() override;
  void Build() override;
  platform::Row FirstRecord() const override;
  bool BeforeSave() override;
  void SavedAndStaying() override;

 private:
  QString remembered_;
  QVariantList history_;
};

// The `speedadd` procedure: the window on `context`, always inserting.
void RunSpeedadd(ThreadContext& context);

}  // namespace ravelin
