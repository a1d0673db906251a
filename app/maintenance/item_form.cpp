/*
 * Single-record items form. ItemFormLayout fixes where the controls stand, and ItemForm's Prime
 * chooses the title from the request or, for delete, does the work without showing a window.
 * RunUpdateitems writes the request into the context's codes, builds the form on a blank or given
 * record and runs it with Exec. It returns the response together with the id of any record saved.
 */
#include "app/maintenance/item_form.h"

#include "platform/error_manager.h"

namespace ravelin {
namespace {

// The instruction rectangle is left empty, so this form has no instruction label.
ItemEntryLayout ItemFormLayout() {
  ItemEntryLayout l;
  l.sheet = QRect(4, 4, 311, 64);
  l.name_label = QPoint(8, 23);
  l.combo = QRect(62, 23, 194, 10);
  l.combo_tip = QObject::tr("You must put in a check list name.");
  l.item_prompt = QPoint(7, 38);
  l.item = QRect(63, 36, 244, 10);
  l.priority_prompt = QPoint(7, 52);
  l.priority = QRect(63, 50, 36, 10);
  l.ok = QRect(159, 71, 49, 14);
  l.cancel = QRect(213, 71, 49, 14);
  l.help = QRect(265, 71, 49, 14);
  return l;
}

}  // namespace

ItemForm::ItemForm(ThreadContext& context, platform::Row record, QWidget* parent)
    : ItemEntryForm(context,
                    {QStringLiteral("Updateitems"), QString(), QSize(319, 87), true,
                     QStringLiteral("updatecars.htm")},
                    ItemFormLayout(), &context.item_form_history(), parent),
      record_(std::move(record)) {}

ItemForm::~ItemForm() = default;

// Returning true shows the window. Insert always starts from a blank item, whatever record was
// given. Change needs a record id, else it falls through to cancelled. Delete works here and
// returns false with completed or cancelled as the response. Any other request is cancelled.
bool ItemForm::Prime() {
  switch (request()) {
    case platform::request::kInsertRecord:
      record_ = platform::Row{platform::kNoRecord, BlankItem()};
      setWindowTitle(tr("Record Will Be Added"));
      return true;
    case platform::request::kChangeRecord:
      if (record_.id == platform::kNoRecord) break;
      setWindowTitle(tr("Record Will Be Changed"));
      return true;
    case platform::request::kDeleteRecord:
      SetResponse(Delete() ? platform::response::kRequestCompleted
                           : platform::response::kRequestCancelled);
      return false;
    default:
      break;
  }
  SetResponse(platform::response::kRequestCancelled);
  return false;
}

// With no id it returns false at once. With an error manager, anything but kBenign to
// kConfirmDelete cancels. Each failed Delete shows kDeleteError (the store's message name when the
// result has no file) and asks kDeleteRetry, where kBenign tries again. Without an error manager
// there is no confirmation and a failure ends the loop.
bool ItemForm::Delete() {
  if (record_.id == platform::kNoRecord) return false;
  platform::ErrorManager* errs = errors();
  if (errs && errs->Throw(platform::msg::kConfirmDelete) != platform::Level::kBenign) return false;
  platform::RecordStore& store = data().items_store();
  for (;;) {
    const platform::StoreResult r = store.Delete(record_.id);
    if (r.ok()) return true;
    if (!errs) return false;
    platform::MessageArgs args;
    args.file = r.file.isEmpty() ? store.message_name() : r.file;
    args.error_text = r.error_text;
    args.error_code = r.error_code;
    errs->Throw(platform::msg::kDeleteError, args);
    if (errs->Throw(platform::msg::kDeleteRetry) != platform::Level::kBenign) return false;
  }
}

platform::UpdateResult RunUpdateitems(ThreadContext& context, uint8_t request,
                                      const platform::Row* record) {
  platform::UpdateResult result;
  // No data: a default UpdateResult and no form.
  if (!context.data()) return result;
  // Insert starts from the cleared record; change and delete from the one
  // the browse re-read.
  platform::Row row{platform::kNoRecord, BlankItem()};
  // Insert ignores a passed record. For change or delete, a null record leaves the blank row,
  // which Prime turns into cancelled (change) or into Delete returning false.
  if (request != platform::request::kInsertRecord && record) row = *record;
  context.codes().request = request;
  auto* form = new ItemForm(context, row);
  // result is captured by reference, so it only receives saves made while Exec runs inside this
  // call.
  QObject::connect(form, &ItemEntryForm::recordSaved, form,
                   [&result](platform::RecordId id) { result.saved = id; });
  result.response = form->Exec();
  return result;
}

}  // namespace ravelin
