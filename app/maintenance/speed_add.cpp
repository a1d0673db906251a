#include "app/maintenance/speed_add.h"

#include <QLineEdit>

#include "platform/form/file_drop_combo.h"
#include "platform/form/form_manager.h"

namespace ravelin {
namespace {

ItemEntryLayout SpeedAddLayout() {
  ItemEntryLayout l;
  l.sheet = QRect(4, 4, 311, 65);
  l.name_label = QPoint(8, 23);
  l.combo = QRect(67, 23, 186, 10);
  l.combo_tip = QObject::tr("Category or name of checklist");
  l.item_prompt = QPoint(7, 36);
  l.item = QRect(67, 36, 244, 10);
  l.priority_prompt = QPoint(7, 50);
  l.priority = QRect(67, 50, 25, 10);
  l.instruction = QRect(4, 70, 138, 19);
  l.instruction_text =
      QObject::tr("Press Ok to Save record, Cancel after all items have been entered.");
  l.ok = QRect(154, 73, 49, 14);
  l.cancel = QRect(207, 73, 49, 14);
  l.help = QRect(260, 73, 49, 14);
  return l;
}

}  // namespace

SpeedAddWindow::SpeedAddWindow(ThreadContext& context, QWidget* parent)
    : ItemEntryForm(context,
                    {QStringLiteral("speedadd"), QString(), QSize(315, 92), true,
                     QStringLiteral("BrowseCars.htm")},
                    SpeedAddLayout(), &history_, parent) {}

SpeedAddWindow::~SpeedAddWindow() = default;

bool SpeedAddWindow::Prime() {
  // The window always inserts, whatever it was started with.
  setWindowTitle(tr("Record Will Be Added"));
  return true;
}

void SpeedAddWindow::Build() {
  ItemEntryForm::Build();
  form()->SetBatchInsert(true);  // stay open after each save
}

platform::Row SpeedAddWindow::FirstRecord() const {
  QVariantList record = BlankItem();
  record[items_view::kChecklistName] = remembered_;
  return {platform::kNoRecord, record};
}

bool SpeedAddWindow::BeforeSave() {
  // The name is remembered for the next item.
  remembered_ = form()->value(items_view::kChecklistName).toString();
  return true;
}

void SpeedAddWindow::SavedAndStaying() {
  // CheckLists gets a record of the name unless one is there in any letter
  // case. Done once the item is saved, so that an OK that saves nothing
  // (a check refused it, the insert failed) leaves CheckLists as it was.
  // Nothing is reported.
  (void)data().EnsureChecklist(remembered_);

  // Ready for the next item: the empty record primed with the name, the
  // answer back to "cancelled" until the next save, the combo's list read
  // again (other windows may have added names) still showing the name.
  SetResponse(platform::response::kRequestCancelled);
  combo()->Refill();
  ShowRecord(FirstRecord());
  if (combo()->currentText().isEmpty()) combo()->lineEdit()->setText(remembered_);
  combo()->setFocus();
}

void RunSpeedadd(ThreadContext& context) {
  if (!context.data()) return;
  context.codes().request = platform::request::kInsertRecord;
  auto* window = new SpeedAddWindow(context);
  window->Open();
}

}  // namespace ravelin
