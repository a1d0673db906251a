/*
 * Shared base of the item windows. It places a names combo, an item field and a priority field
 * from an ItemEntryLayout and binds the two fields to the items store through a FormManager.
 * Subclasses give FirstRecord, may veto a save in BeforeSave and react in SavedAndStaying. The
 * combo copies a chosen name into the form's checklist-name value through its update rule. The
 * form's primed signal sends the record's name back to the combo. OK runs the form manager's Ok,
 * and its outcome decides whether the window finishes completed, finishes cancelled or stays.
 */
#include "app/maintenance/item_entry_form.h"

#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>

#include "app/core/artwork.h"
#include "app/core/data_dictionary.h"
#include "platform/error_manager.h"
#include "platform/form/file_drop_combo.h"
#include "platform/form/form_manager.h"
#include "platform/form/toolbar.h"

namespace ravelin {
namespace {

// Removes trailing spaces only, not leading spaces or tabs. "Home  " becomes "Home", "  Home" is
// kept as it is, and an all-space name becomes empty.
QString Trimmed(const QString& text) {
  qsizetype end = text.size();
  while (end > 0 && text.at(end - 1) == u' ') --end;
  return text.left(end);
}

}  // namespace

// The history list is kept as a pointer and given to FormManager::SetHistory in Build; ItemForm
// passes one held by the context.
ItemEntryForm::ItemEntryForm(ThreadContext& context, platform::DocumentDesign design,
                             ItemEntryLayout layout, QVariantList* history, QWidget* parent)
    : DocumentWindow(context, std::move(design), parent),
      thread_(context),
      data_(context.data()),
      layout_(std::move(layout)),
      history_(history) {}

ItemEntryForm::~ItemEntryForm() = default;

platform::ErrorManager* ItemEntryForm::errors() const { return thread_.services().errors; }

bool ItemEntryForm::OpenTables() {
  // Categories with its related tables: CheckLists and items open with it.
  if (!data_ || !data_->Open()) return false;
  // Lets CloseTables close only what this window opened; a failed Open leaves it false.
  tables_open_ = true;
  return true;
}

void ItemEntryForm::CloseTables() {
  if (tables_open_) data_->Close();
  tables_open_ = false;
}

void ItemEntryForm::Build() {
  const ItemEntryLayout& l = layout_;
  // The sheet first, so that the controls drawn on its tab lie above it.
  sheet_ = new QTabWidget;
  sheet_->addTab(new QWidget, tr("Checklist Item"));
  Place(sheet_, l.sheet.x(), l.sheet.y(), l.sheet.width(), l.sheet.height());

  name_label_ = new QLabel(tr("Ravelin Name:"));
  combo_ = new platform::FileDropCombo;
  combo_->setToolTip(l.combo_tip);
  item_prompt_ = new QLabel(tr("Item:"));
  item_ = new QLineEdit;
  priority_prompt_ = new QLabel(tr("Priority:"));
  priority_ = new QLineEdit;
  // The instruction label exists only when the layout gives it a non-empty rectangle.
  // ItemFormLayout gives none, so instruction_ stays null, and the placement below checks for
  // that.
  if (!l.instruction.isEmpty()) {
    instruction_ = new QLabel(l.instruction_text);
    instruction_->setWordWrap(true);
    instruction_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  }
  ok_ = new QPushButton(MakeButtonIcon(ButtonIcon::kOk), tr("&OK"));
  ok_->setToolTip(tr("Accept data and close the window"));
  ok_->setDefault(true);
  cancel_ = new QPushButton(MakeButtonIcon(ButtonIcon::kCancel), tr("&Cancel"));
  cancel_->setToolTip(tr("Cancel operation"));
  help_button_ = new QPushButton(MakeButtonIcon(ButtonIcon::kHelp), tr("&Help"));
  help_button_->setToolTip(tr("See Help Window"));
  name_label_->setBuddy(combo_);
  item_prompt_->setBuddy(item_);
  priority_prompt_->setBuddy(priority_);

  Place(name_label_, l.name_label.x(), l.name_label.y());
  Place(combo_, l.combo.x(), l.combo.y(), l.combo.width(), l.combo.height());
  Place(item_prompt_, l.item_prompt.x(), l.item_prompt.y());
  Place(item_, l.item.x(), l.item.y(), l.item.width(), l.item.height());
  Place(priority_prompt_, l.priority_prompt.x(), l.priority_prompt.y());
  Place(priority_, l.priority.x(), l.priority.y(), l.priority.width(), l.priority.height());
  if (instruction_)
    Place(instruction_, l.instruction.x(), l.instruction.y(), l.instruction.width(),
          l.instruction.height());
  Place(ok_, l.ok.x(), l.ok.y(), l.ok.width(), l.ok.height());
  Place(cancel_, l.cancel.x(), l.cancel.y(), l.cancel.width(), l.cancel.height());
  Place(help_button_, l.help.x(), l.help.y(), l.help.width(), l.help.height());
  setTabOrder(combo_, item_);
  setTabOrder(item_, priority_);
  setTabOrder(priority_, ok_);
  setTabOrder(ok_, cancel_);
  setTabOrder(cancel_, help_button_);

  // errs may be null; the validators below then answer kNotify (priority) or simply skip the
  // message (item).
  platform::ErrorManager* errs = errors();
  form_ = new platform::FormManager(this, &data_->items_store(), errs, this);
  form_->SetRequest(request());
  form_->SetFirstField(combo_);
  form_->SetHistory(history_);
  form_->BindField(items_view::kItem, item_, platform::Picture::Parse(QStringLiteral("@s60")),
                   true);
  form_->BindField(items_view::kPriority, priority_,
                   platform::Picture::Parse(QStringLiteral("@n2")), true);
  // Copies the typed priority into the dictionary's items buffer and runs the dictionary's rule on
  // it. The same field is addressed as kPriority - 1 for the buffer and as kPriority for the rule.
  // Without an error manager the rule is not run and kNotify is returned.
  form_->SetValidator(items_view::kPriority, [this, errs](const QVariantList& record) {
    // The dictionary's rule, on this context's items record buffer.
    TableInstance& items = thread_.dictionary()->table(TableId::kItems);
    items.SetReal(items_field::kPriority - 1, record.value(items_view::kPriority).toDouble());
    return errs ? ValidateItemsField(items_field::kPriority, true, items, *errs)
                : platform::Level::kNotify;
  });
  // kBenign when the item text fits kItemBytes, otherwise kNotify with CheckStorableText's message
  // naming "Item".
  form_->SetValidator(items_view::kItem, [errs](const QVariantList& record) {
    return CheckStorableText(errs, record.value(items_view::kItem).toString(), kItemBytes,
                             QStringLiteral("Item"))
               ? platform::Level::kBenign
               : platform::Level::kNotify;
  });
  // The && makes the order binding: BeforeSave from the subclass runs only after the name passed
  // CheckBeforeSave.
  form_->SetPreCheck([this] { return CheckBeforeSave() && BeforeSave(); });
  // The combo's lookup is switched off while the accept pass runs and back on when the hook is
  // called with false.
  form_->SetAcceptPassHook([this](bool running) { combo_->SetSkipLookup(running); });
  // Whenever the form shows a record (also the other station's values after
  // a conflict), the combo shows its name.
  connect(form_, &platform::FormManager::primed, this, [this] {
    combo_->SelectName(form_->as_read().values.value(items_view::kChecklistName).toString());
  });
  // Lets Ok tell a kStay that followed a save from a kStay caused by a refused check.
  connect(form_, &platform::FormManager::savedRecord, this, [this](platform::RecordId id) {
    saved_now_ = true;
    emit recordSaved(id);
  });

  // The combo's text is limited to kNameBytes, and a name it would add must pass the same
  // storable-text check as the form.
  combo_->SetMaxLength(kNameBytes);
  combo_->SetNameCheck([errs](const QString& name) {
    return CheckStorableText(errs, name, kNameBytes, QStringLiteral("Ravelin Name"));
  });
  combo_->Bind(&data_->categories(), categories_view::kCategory, &data_->categories_store(),
               errs);
  // The update rule: CAT:Category -> ITE:ChecklistName.
  combo_->SetUpdateRule(
      [this](const QString& name) { form_->SetValue(items_view::kChecklistName, name); });
  // Comes after the primed connection and the combo's Bind, so showing the first record also puts
  // its name in the combo.
  ShowRecord(FirstRecord());

  // The combo's line edit is watched as well as the combo, because typed keys go to the focused
  // line edit.
  for (QWidget* field : {static_cast<QWidget*>(combo_), static_cast<QWidget*>(combo_->lineEdit()),
                         static_cast<QWidget*>(item_), static_cast<QWidget*>(priority_)})
    field->installEventFilter(this);

  toolbar()->Register(platform::ToolButton::kHelp, help_button_);
  connect(ok_, &QPushButton::clicked, this, &ItemEntryForm::Ok);
  connect(cancel_, &QPushButton::clicked, this, &DocumentWindow::CloseWindow);
  connect(help_button_, &QPushButton::clicked, this, &DocumentWindow::ShowHelp);
  combo_->setFocus();
}

void ItemEntryForm::ShowRecord(const platform::Row& record) {
  // The combo then selects the entry exactly equal to the item's name; with
  // none, it starts empty and the item keeps its name.
  form_->Prime(record);
}

// Judges the name held in the form's record, trimmed of trailing spaces, not the combo's text. "
// " fails as empty and an over-long name fails CheckStorableText. Either failure moves focus to
// the combo and stops the save before BeforeSave.
bool ItemEntryForm::CheckBeforeSave() {
  const QString name = Trimmed(form_->value(items_view::kChecklistName).toString());
  if (name.isEmpty()) {
    if (errors())
      errors()->ShowMessage(tr("Alert"), tr("You must enter a checklist name before saving."));
    combo_->setFocus();
    return false;
  }
  if (!CheckStorableText(errors(), name, kNameBytes, QStringLiteral("Ravelin Name"))) {
    combo_->setFocus();
    return false;
  }
  return true;
}

void ItemEntryForm::Ok() {
  // Cleared first, so that only a savedRecord emitted during this Ok leads to SavedAndStaying.
  saved_now_ = false;
  switch (form_->Ok()) {
    case platform::FormManager::Outcome::kCompleted:
      Finish(platform::response::kRequestCompleted);
      break;
    case platform::FormManager::Outcome::kCancelled:
      Finish(platform::response::kRequestCancelled);
      break;
    case platform::FormManager::Outcome::kStay:
      if (saved_now_) SavedAndStaying();
      break;
  }
}

// Before Build there is no form and closing is allowed; afterwards the form manager's cancel rule
// decides.
bool ItemEntryForm::MayClose() { return !form_ || form_->MayCancel(); }

// Only unmodified Enter is taken (the keypad modifier is ignored). From the combo or its line
// edit, a failed Accept swallows the key without OK. Otherwise OK runs when its button is enabled,
// and the key is swallowed either way. All other events go to the base.
bool ItemEntryForm::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::KeyPress) {
    auto* key = static_cast<QKeyEvent*>(event);
    const bool enter = key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter;
    const Qt::KeyboardModifiers mods = key->modifiers() & ~Qt::KeypadModifier;
    if (enter && mods == Qt::NoModifier) {
      // Enter acts on the default button; a name typed into the combo is
      // looked up (and added) first, as leaving the combo would.
      if ((watched == combo_ || watched == combo_->lineEdit()) && !combo_->Accept()) return true;
      if (ok_->isEnabled()) Ok();
      return true;
    }
  }
  return DocumentWindow::eventFilter(watched, event);
}

}  // namespace ravelin
