/*
 * Builds a menu of the browse's saved quick queries, each a checkable action that runs its query
 * by name, followed by a separator, a query-window action and a clear-query action. Fill()
 * rebuilds every entry from scratch, at construction and again each time the menu is about to
 * show, so the action pointers kept in members are replaced on every rebuild.
 */
#include "platform/browse/quick_query_menu.h"

#include "platform/browse/browse_manager.h"
#include "platform/browse/query.h"
#include "platform/ui/icons.h"

namespace platform {

QuickQueryMenu::QuickQueryMenu(BrowseManager* browse, QWidget* parent)
    : QMenu(tr("Quick Query"), parent), browse_(browse) {
  setIcon(StandardIcon(IconKind::kQueryMenu));
  connect(this, &QMenu::aboutToShow, this, &QuickQueryMenu::Fill);
  Fill();
}

void QuickQueryMenu::Fill() {
  // clear() drops the old actions, so the kept pointers are reset as well and never point at a
  // previous fill.
  clear();
  saved_.clear();
  empty_ = nullptr;
  QueryByExample* query = browse_->query();
  const QIcon saved_icon = StandardIcon(IconKind::kQueryMenu);
  for (const QueryByExample::QuickEntry& entry : query->QuickEntries()) {
    // A name is shown as typed: "&" is not an access key here.
    QString text = entry.name;
    text.replace(u'&', QStringLiteral("&&"));
    QAction* action = addAction(saved_icon, text);
    // The data keeps the unescaped name, unlike the text, which has "&" doubled.
    action->setData(entry.name);
    action->setCheckable(true);
    action->setChecked(entry.current);
    // The name is captured by value, so the lambda runs the query by name even after entry goes
    // out of scope.
    const QString name = entry.name;
    connect(action, &QAction::triggered, this, [this, name] { browse_->RunQuickQuery(name); });
    saved_ << action;
  }
  if (saved_.isEmpty()) {
    empty_ = addAction(tr("(No saved queries)"));
    empty_->setEnabled(false);
  }
  addSeparator();
  window_ = addAction(StandardIcon(IconKind::kFind), tr("&Query by Example..."));
  connect(window_, &QAction::triggered, browse_, &BrowseManager::RunQuery);
  clear_ = addAction(tr("&Clear Query"));
  // Enabled only while the current query has something in it.
  clear_->setEnabled(!query->query().empty());
  connect(clear_, &QAction::triggered, browse_, &BrowseManager::ClearQuery);
}

}  // namespace platform
