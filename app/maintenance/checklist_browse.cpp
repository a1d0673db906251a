/*
 * Shows every checklist by name and deletes the highlighted one. OpenTables opens the context's
 * ChecklistData and Build lays out the controls. A one-column BrowseModel over the checklists
 * source is tied to the list by a BrowseManager. Insert, change and view go to an InPlaceEditor on
 * the checklists store rather than to a form, and every value it stores is checked by CheckName.
 * CloseTables closes the data only when OpenTables succeeded, and RunChecklistbrws opens the
 * window only when the context has data.
 */
#include "app/maintenance/checklist_browse.h"

#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QTabWidget>
#include <QTableView>

#include "app/core/artwork.h"
#include "platform/browse/browse_manager.h"
#include "platform/browse/browse_model.h"
#include "platform/browse/in_place_editor.h"
#include "platform/error_manager.h"
#include "platform/form/toolbar.h"

namespace ravelin {

// data_ comes straight from the context and may be null; OpenTables then returns false and
// RunChecklistbrws never builds the window.
ChecklistBrowse::ChecklistBrowse(ThreadContext& context, QWidget* parent)
    : DocumentWindow(context,
                     {QStringLiteral("checklistbrws"), tr("CheckList Deletion Window"),
                      QSize(224, 225), true, QStringLiteral("delete_entire_checklist.htm")},
                     parent),
      thread_(context),
      data_(context.data()) {}

ChecklistBrowse::~ChecklistBrowse() = default;

bool ChecklistBrowse::OpenTables() {
  // CheckLists, items and Categories, through their relations.
  if (!data_ || !data_->Open()) return false;
  // Remembered so that CloseTables closes the data only when this window opened it; a failed Open
  // leaves the flag false.
  tables_open_ = true;
  return true;
}

void ChecklistBrowse::CloseTables() {
  if (tables_open_) data_->Close();
  tables_open_ = false;
}

// A name that is empty after trimming, such as three spaces, fails with an Alert box. When there
// is no error manager it still fails, only without a message. Any other name is judged by
// CheckStorableText against kNameBytes, which reports under the field name "Checklist Name".
bool ChecklistBrowse::CheckName(const QString& name) {
  platform::ErrorManager* errors = thread_.services().errors;
  if (name.trimmed().isEmpty()) {
    if (errors)
      errors->ShowMessage(tr("Alert"), tr("You must enter a checklist name before saving."));
    return false;
  }
  return CheckStorableText(errors, name, kNameBytes, QStringLiteral("Checklist Name"));
}

void ChecklistBrowse::Build() {
  // Controls in the design's order (1 list ... 10 Help); the sheet is made
  // first so that what stands on its tab lies above it.
  sheet_ = new QTabWidget;
  sheet_->addTab(new QWidget, tr("By Name"));
  Place(sheet_, 4, 4, 216, 196);

  list_ = new QTableView;
  list_->setStatusTip(tr("List CheckLists"));
  view_ = new QPushButton(MakeButtonIcon(ButtonIcon::kView), tr("&View"));
  view_->setToolTip(tr("View Record"));
  insert_ = new QPushButton(MakeButtonIcon(ButtonIcon::kInsert), tr("&Insert"));
  insert_->setToolTip(tr("Insert a Record"));
  change_ = new QPushButton(MakeButtonIcon(ButtonIcon::kChange), tr("&Change"));
  change_->setToolTip(tr("Change the Record"));
  // Change stays the default button although it is hidden below; keyPressEvent sends plain Enter
  // to the Change action.
  change_->setDefault(true);
  delete_ = new QPushButton(tr("&Delete"));
  QFont bold = delete_->font();
  bold.setBold(true);
  delete_->setFont(bold);
  delete_->setToolTip(tr("Delete the Record"));
  delete_->setStatusTip(tr("Delete the Record"));
  prompt_ = new QLabel(
      tr("First select checklist to be deleted by HighLighting it.   Then click on Delete "
         "button.   This will delete all items in that checklist."));
  prompt_->setWordWrap(true);
  prompt_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  close_ = new QPushButton(MakeButtonIcon(ButtonIcon::kClose), tr("&Close"));
  close_->setToolTip(tr("Close Window"));
  help_button_ = new QPushButton(MakeButtonIcon(ButtonIcon::kHelp), tr("&Help"));
  help_button_->setToolTip(tr("See Help Window"));

  Place(list_, 8, 30, 208, 124);
  Place(view_, 16, 208, 34, 14);
  Place(insert_, 41, 208, 40, 14);
  Place(change_, 79, 208, 21, 14);
  Place(prompt_, 14, 159, 156, 31);
  Place(delete_, 165, 161, 49, 14);
  Place(close_, 118, 206, 49, 14);
  Place(help_button_, 171, 206, 49, 14);
  // Hidden only: they are still handed to the BrowseManager and the toolbar below. The tab order
  // set next runs list, Delete, Close, Help and skips them.
  for (QPushButton* hidden : {view_, insert_, change_}) hidden->hide();
  setTabOrder(list_, delete_);
  setTabOrder(delete_, close_);
  setTabOrder(close_, help_button_);

  const QList<platform::BrowseColumn> columns = {
      {checklists_view::kName, tr("Checklist Name"), platform::Picture::Parse("@s40"), 122,
       Qt::AlignLeft | Qt::AlignVCenter, 2},
  };
  // The model reads the checklists record source, and its single column is checklists_view::kName.
  model_ = new platform::BrowseModel(&data_->checklists(), columns, this);
  browse_ = new platform::BrowseManager(list_, model_, this);
  // The one column keeps its designed width (122 of the list's 208).
  list_->setColumnWidth(0, units().ToPixelsX(columns[0].width));
  // Row height is the font's line height plus 4 pixels.
  list_->verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 4);

  // No update form: insert, change and view edit the name in the list row;
  // the delete asks nothing.
  editor_ = new platform::InPlaceEditor(list_, model_, &data_->checklists_store(),
                                        thread_.services().errors, 0, this);
  editor_->SetDeleteWithoutAsking(true);
  // The editor's value check is CheckName, so a blank or unstorable name is refused with
  // CheckName's message.
  editor_->SetValueCheck([this](const QString& name) { return CheckName(name); });
  browse_->SetInPlaceEditor(editor_);
  browse_->SetOwnOrder({});  // one sort order without a key: stored order, no locator
  // In view-only mode only View is attached, while Insert, Change and Delete stay unattached to
  // the manager.
  const bool view_only = request() == platform::request::kViewRecord;
  browse_->SetViewOnly(view_only);
  browse_->SetControl(platform::BrowseManager::kView, view_);
  if (!view_only) {
    browse_->SetControl(platform::BrowseManager::kInsert, insert_);
    browse_->SetControl(platform::BrowseManager::kChange, change_);
    browse_->SetControl(platform::BrowseManager::kDelete, delete_);
  }

  toolbar()->Register(platform::ToolButton::kView, view_);
  toolbar()->Register(platform::ToolButton::kInsert, insert_);
  toolbar()->Register(platform::ToolButton::kChange, change_);
  toolbar()->Register(platform::ToolButton::kDelete, delete_);
  toolbar()->Register(platform::ToolButton::kHelp, help_button_);

  connect(close_, &QPushButton::clicked, this, [this] {
    Finish(platform::response::kRequestCompleted);
  });
  connect(help_button_, &QPushButton::clicked, this, &DocumentWindow::ShowHelp);
  // The list is filled before it takes focus, so the first row can be highlighted when the user
  // starts.
  browse_->Refresh();
  list_->setFocus();
}

// KeypadModifier is masked out, so keypad Enter counts as plain Enter here. Ctrl or Shift with
// Enter falls through to the base. While the in-place editor is editing, Enter also falls through,
// so it reaches the edit instead of starting a new Change.
void ChecklistBrowse::keyPressEvent(QKeyEvent* event) {
  // Enter acts on the default button, Change (hidden, still enabled).
  if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) &&
      (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier && !editor_->editing()) {
    browse_->Ask(platform::BrowseManager::kChange);
    return;
  }
  DocumentWindow::keyPressEvent(event);
}

// With no data there is no window at all. Otherwise the window is created without a parent and
// opened.
void RunChecklistbrws(ThreadContext& context) {
  if (!context.data()) return;
  auto* window = new ChecklistBrowse(context);
  window->Open();
}

}  // namespace ravelin
