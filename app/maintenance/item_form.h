// The item form (procedure `Updateitems`): adds, changes or deletes one
// items record for the items browse, on the browse's own context.
//
// The caller sets the context's request code and gives the record it re-read
// (change, delete) or nothing (insert: the blank record); the form leaves its
// answer in the context's response code: completed or cancelled.
//   insert  title "Record Will Be Added"; OK adds the record and closes;
//   change  title "Record Will Be Changed"; OK closes without writing when
//           nothing changed, else writes back with the check that no other
//           station changed the record since it was read (message 8 shows
//           the other station's values and the form stays; Ctrl+H brings
//           the user's own back);
//   delete  no window: "Confirm Delete" (Yes, No); Yes deletes the one
//           record (a failure shows 13, then asks 36 whether to try again);
//           No answers cancelled.
// 319 x 87 dialog units, settings section "Updateitems", help topic
// "updatecars.htm". The history record (Ctrl+H) is the context's: the
// values of the last OK on it.
#pragma once

#include "app/maintenance/item_entry_form.h"
#include "platform/browse/browse_manager.h"

namespace ravelin {

class ItemForm : public ItemEntryForm {
  Q_OBJECT
 public:
  ItemForm(ThreadContext& context, platform::Row record, QWidget* parent = nullptr);
  ~ItemForm() override;

 protected:
  bool Prime() override;
  platform::Row FirstRecord() const override { return record_; }

 private:
  bool Delete();

  platform::Row record_;
};

// The browse's update procedure: runs the item form for `request` on
// `context` (request code set, the form run to its end) and answers the
// response code it left and the record it saved.
platform::UpdateResult RunUpdateitems(ThreadContext& context, uint8_t request,
                                      const platform::Row* record);

}  // namespace ravelin
