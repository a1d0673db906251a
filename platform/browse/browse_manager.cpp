/*
 * Drives a QTableView over a BrowseModel. Key presses, double-clicks and the action buttons all
 * lead to Ask, which reads the highlighted record again from the model's source and hands it to an
 * InPlaceEditor or to the update procedure, then reads the list again. Orderings from SetOwnOrder
 * or a SortHeader and filters from a QueryByExample both go to that source and end in Refresh,
 * which reloads the model, finds the highlight again by record identity and resets the controls.
 * The busy_ flag keeps a second action or quick query from starting while one runs. Whether a
 * control is enabled depends on view-only mode and on whether the model has any rows.
 */
#include "platform/browse/browse_manager.h"

#include <QAbstractButton>
#include <QHeaderView>
#include <QKeyEvent>
#include <QTableView>
#include <QToolButton>

#include "platform/browse/browse_model.h"
#include "platform/browse/in_place_editor.h"
#include "platform/browse/locator.h"
#include "platform/browse/query.h"
#include "platform/browse/quick_query_menu.h"
#include "platform/browse/sort_header.h"

namespace platform {

// The locator works on the same model, so the rows it answers are rows that Highlight can select.
BrowseManager::BrowseManager(QTableView* list, BrowseModel* model, QObject* parent)
    : QObject(parent), list_(list), model_(model),
      locator_(std::make_unique<IncrementalLocator>(model)) {
  list_->setModel(model_);
  list_->setSelectionBehavior(QAbstractItemView::SelectRows);
  list_->setSelectionMode(QAbstractItemView::SingleSelection);
  // Records change only through Ask, never through the view's own editing triggers; Tab moves the
  // focus out of the list instead of between cells.
  list_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  list_->setTabKeyNavigation(false);
  list_->verticalHeader()->hide();
  // Key presses reach eventFilter before the view, so action keys and locator typing are handled
  // there first.
  list_->installEventFilter(this);
  connect(list_, &QAbstractItemView::doubleClicked, this, [this](const QModelIndex& index) {
    // A double-click views the row when the browse is view-only or has no change control; Ask
    // still refuses if that action is disabled.
    if (index.isValid()) Ask(view_only_ || !controls_[kChange] ? kView : kChange);
  });
  connect(list_->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
          [this](const QModelIndex& current) { emit highlightChanged(RowRecord(current.row())); });
  // Resets and appended pages change rowCount, which decides whether change, delete and view are
  // enabled.
  connect(model_, &QAbstractItemModel::modelReset, this, &BrowseManager::UpdateControls);
  connect(model_, &QAbstractItemModel::rowsInserted, this, &BrowseManager::UpdateControls);
}

BrowseManager::~BrowseManager() = default;

void BrowseManager::SetControl(Action action, QAbstractButton* control) {
  controls_[action] = control;
  // A null control only clears the slot; because the slots are QPointers, a destroyed button also
  // reads as null afterwards.
  if (control)
    connect(control, &QAbstractButton::clicked, this, [this, action] { Ask(action); });
  UpdateControls();
}

void BrowseManager::SetInPlaceEditor(InPlaceEditor* editor) {
  editor_ = editor;
  if (editor_)
    connect(editor_, &InPlaceEditor::finished, this, [this](RecordId saved) {
      // An abandoned insert finishes with kNoRecord, so the list keeps the record that was
      // highlighted before.
      Refresh(saved != kNoRecord ? saved : highlighted());
    });
}

void BrowseManager::SetViewOnly(bool on) {
  view_only_ = on;
  UpdateControls();
}

void BrowseManager::SetOwnOrder(const Ordering& ordering, int locator_column) {
  own_order_ = ordering;
  own_locator_column_ = locator_column;
  // The active sort order changed: the heading marks no longer apply.
  if (sort_header_) sort_header_->Clear();
  ApplyOrdering(own_order_);
}

void BrowseManager::AttachSortHeader(SortHeader* header) {
  sort_header_ = header;
  connect(header, &SortHeader::orderingChanged, this, [this](const Ordering& ordering) {
    // An empty heading order means the heading sorts were cleared, so the browse's own order and
    // locator column come back.
    ApplyOrdering(ordering.isEmpty() ? own_order_ : ordering);
  });
}

void BrowseManager::AttachQuery(QueryByExample* query, QAbstractButton* control) {
  query_ = query;
  if (control) connect(control, &QAbstractButton::clicked, this, &BrowseManager::RunQuery);
  // Without quick-query support only the click connection is made.
  if (!query_->quick_query()) return;
  quick_menu_ = new QuickQueryMenu(this, list_);
  if (auto* button = qobject_cast<QToolButton*>(control)) {
    // A click still opens the query window; the arrow beside it drops the menu.
    button->setMenu(quick_menu_);
    button->setPopupMode(QToolButton::MenuButtonPopup);
  }
  list_->setContextMenuPolicy(Qt::CustomContextMenu);
  // A right-click in the list pops the quick menu at the cursor, mapped from viewport coordinates
  // to screen coordinates.
  connect(list_, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
    quick_menu_->popup(list_->viewport()->mapToGlobal(at));
  });
}

void BrowseManager::ApplyQuery() {
  // Refresh reads the same source again, so the new filter decides which rows come back.
  model_->source()->SetFilter(query_->filter());
  Refresh();
}

bool BrowseManager::RunQuery() {
  if (!query_) return false;
  // A cancelled query window leaves the filter as it was and answers false.
  if (!query_->Ask(list_->window())) return false;
  ApplyQuery();
  return true;
}

bool BrowseManager::RunQuickQuery(const QString& name) {
  // Unlike RunQuery, this is refused while an action is running.
  if (!query_ || busy_) return false;
  if (!query_->ApplySaved(name)) return false;
  ApplyQuery();
  return true;
}

void BrowseManager::ClearQuery() {
  if (!query_ || busy_) return;
  query_->ClearQuery();
  ApplyQuery();
}

// The own order locates on its configured column and never descending; any other order locates on
// the browse column that shows the source column of its first sort key.
void BrowseManager::ApplyOrdering(const Ordering& ordering) {
  if (ordering == own_order_) {
    locator_->SetColumn(own_locator_column_, false);
  } else {
    // A heading's order locates on its own column.
    int column = -1;
    // When several browse columns show that source column, the last one wins; for example, with
    // source columns 1, 3, 3 and a first key on 3, the locator uses column 2. No match leaves -1,
    // which turns locating off.
    for (int i = 0; i < model_->columnCount(); ++i)
      if (!ordering.isEmpty() && model_->browse_columns()[i].source_column == ordering[0].column)
        column = i;
    locator_->SetColumn(column, !ordering.isEmpty() && ordering[0].descending);
  }
  model_->source()->SetOrdering(ordering);
  Refresh();
}

RecordId BrowseManager::RowRecord(int row) const { return model_->RecordAt(row); }

// Answers -1 when the list has no current index.
int BrowseManager::highlighted_row() const {
  const QModelIndex current = list_->currentIndex();
  return current.isValid() ? current.row() : -1;
}

// A row of -1 becomes kNoRecord through RecordAt.
RecordId BrowseManager::highlighted() const { return RowRecord(highlighted_row()); }

void BrowseManager::Highlight(int row) {
  // Clearing the current index makes currentRowChanged report row -1, so listeners get kNoRecord.
  if (row < 0 || model_->rowCount() == 0) {
    list_->setCurrentIndex(QModelIndex());
    return;
  }
  // A row past the end clamps to the last loaded row; for example, row 70 with 64 rows loaded
  // highlights row 63.
  row = std::min(row, model_->rowCount() - 1);
  const QModelIndex index = model_->index(row, 0);
  list_->setCurrentIndex(index);
  list_->selectionModel()->select(index, QItemSelectionModel::ClearAndSelect |
                                             QItemSelectionModel::Rows);
  list_->scrollTo(index);
}

void BrowseManager::Refresh(RecordId keep) {
  // The old row is taken before the model resets, because the reset drops the current index.
  const int old_row = highlighted_row();
  if (keep == kNoRecord) keep = highlighted();
  // The locator starts afresh after every read, since the rows it searched are replaced.
  locator_->Clear();
  int row = model_->Refresh(keep);
  // Example: the highlighted record at row 100 was deleted. EnsureRow(100) loads pages until row
  // 100 exists, and if only 90 rows remain, row 89 is highlighted.
  if (row < 0 && model_->rowCount() > 0) {
    // The record is gone: the row at the same place, as far as there are rows.
    model_->EnsureRow(std::max(old_row, 0));
    row = std::max(0, std::min(old_row, model_->rowCount() - 1));
  }
  Highlight(row);
  UpdateControls();
  emit refreshed();
}

// Checks the same rules as UpdateControls, and also needs a control to be set and enabled; a
// hidden control still counts as enabled.
bool BrowseManager::Enabled(Action action) const {
  if (view_only_ && action != kView) return false;
  if (action != kInsert && model_->rowCount() == 0) return false;
  QAbstractButton* control = controls_[action];
  if (!control) return false;
  return control->isEnabled();
}

// Every control's enabled state is recomputed from view-only mode and the row count alone, so one
// disabled from outside is enabled again here.
void BrowseManager::UpdateControls() {
  const bool rows = model_->rowCount() > 0;
  for (int a = 0; a < kActionCount; ++a) {
    QAbstractButton* control = controls_[a];
    if (!control) continue;
    bool on = !view_only_ || a == kView;
    if (a != kInsert) on = on && rows;
    control->setEnabled(on);
  }
}

bool BrowseManager::Ask(Action action) {
  if (busy_ || !Enabled(action)) return false;
  // busy_ is cleared on every return path below; while it is set, nested Ask calls from keys or
  // double-clicks are refused.
  busy_ = true;
  const RecordId before = highlighted();
  std::optional<Row> record;
  if (action != kInsert) {
    // Act on the record as it is now, read again by its identity.
    record = model_->source()->Fetch(before);
    if (!record) {
      busy_ = false;
      Refresh();
      return false;
    }
  }
  if (editor_) {
    // The editor's start calls return as soon as the field opens, so busy_ is cleared first; the
    // editor's finished signal does the later refresh.
    busy_ = false;
    switch (action) {
      case kInsert:
        return editor_->StartInsert();
      case kChange:
        return editor_->StartChange(highlighted_row(), *record);
      case kView:
        return editor_->StartView(highlighted_row(), *record);
      case kDelete: {
        // Deleting finishes inside this call, so the list is read again here; if the record is
        // gone, the highlight stays at its row position.
        const bool deleted = editor_->Delete(*record);
        Refresh(before);
        return deleted;
      }
      default:
        return false;
    }
  }
  if (!update_) {
    busy_ = false;
    return false;
  }
  // The array is indexed by Action, so it must stay in the enum's order: insert, change, delete,
  // view.
  static constexpr uint8_t kRequests[] = {request::kInsertRecord, request::kChangeRecord,
                                          request::kDeleteRecord, request::kViewRecord};
  // An insert passes a null record.
  const UpdateResult result = update_(kRequests[action], record ? &*record : nullptr);
  busy_ = false;
  const bool completed = result.response == response::kRequestCompleted;
  // Only a completed insert or change that reports a saved id moves the highlight to that record.
  if (completed && (action == kInsert || action == kChange) && result.saved != kNoRecord)
    Refresh(result.saved);
  else
    Refresh(before);
  return completed;
}

bool BrowseManager::eventFilter(QObject* watched, QEvent* event) {
  if (watched == list_ && event->type() == QEvent::KeyPress) {
    auto* key = static_cast<QKeyEvent*>(event);
    // The keypad modifier is masked out, so keypad Enter, Ins and Del count as the plain keys.
    const Qt::KeyboardModifiers mods = key->modifiers() & ~Qt::KeypadModifier;
    const bool enter = key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter;
    // The comma operator runs Ask and then answers true, so these keys are consumed even when the
    // action is refused.
    if (key->key() == Qt::Key_Insert && mods == Qt::NoModifier) return Ask(kInsert), true;
    if (key->key() == Qt::Key_Delete && mods == Qt::NoModifier) return Ask(kDelete), true;
    if (enter && mods == Qt::ControlModifier) return Ask(kChange), true;
    if (enter && mods == Qt::ShiftModifier) return Ask(kView), true;
    // With a locator column, Backspace and printable text typed without Ctrl or Alt go to the
    // locator; other keys, such as the arrows, reach the view.
    if (locator_->column() >= 0) {
      int row = -1;
      if (key->key() == Qt::Key_Backspace) {
        row = locator_->Backspace();
      } else if (!key->text().isEmpty() && key->text().at(0).isPrint() &&
                 !(mods & (Qt::ControlModifier | Qt::AltModifier))) {
        row = locator_->Type(key->text());
      } else {
        return QObject::eventFilter(watched, event);
      }
      // A negative row from the locator means no match; the key is still consumed.
      if (row >= 0) Highlight(row);
      return true;
    }
    // Without a locator, typing does not move the highlight.
    if (!key->text().isEmpty() && key->text().at(0).isPrint() &&
        !(mods & (Qt::ControlModifier | Qt::AltModifier)))
      return true;
  }
  return QObject::eventFilter(watched, event);
}

}  // namespace platform
