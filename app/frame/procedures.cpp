/*
 * Looks up window procedures by name in a fixed table and returns a ProcedureSpec with the name,
 * stack size and entry function. It also provides the placeholder procedure, which opens an empty
 * child window in the context's host.
 */
#include "app/frame/procedures.h"

#include <QLabel>
#include <QMdiSubWindow>
#include <QVBoxLayout>

#include "app/frame/about_window.h"
#include "app/maintenance/checklist_browse.h"
#include "app/maintenance/items_browse.h"
#include "app/maintenance/speed_add.h"
#include "app/printing/select_window.h"

namespace ravelin {

void RunPlaceholder(ThreadContext& context) {
  // With no host there is no frame to place a child in, so nothing opens.
  if (context.host() == nullptr) return;
  auto* content = new QWidget;
  // Closing the window deletes the content widget.
  content->setAttribute(Qt::WA_DeleteOnClose);
  content->setWindowTitle(context.procedure());
  QMdiSubWindow* window = context.host()->AddChildWindow(content);
  window->resize(320, 200);
  // The sub-window, not the content widget, is what gets opened on the context.
  context.OpenWindow(window, QString(), true, QString());
  window->show();
}

std::optional<ProcedureSpec> FindProcedure(const QString& name) {
  struct Entry {
    const char* name;
    int stack;
    void (*run)(ThreadContext&);
  };
  static const Entry kProcedures[] = {
      {"speedadd", ThreadContext::kDefaultStack, RunSpeedadd},
      {"Listitems", kItemsBrowseStack, RunListitems},
      {"checklistbrws", ThreadContext::kDefaultStack, RunChecklistbrws},
      {"selectlist", ThreadContext::kDefaultStack, RunSelectList},
      {"selectlist3", ThreadContext::kDefaultStack, RunSelectList3},
      {"selectlist1", ThreadContext::kDefaultStack, RunSelectList1},
      {"about", ThreadContext::kDefaultStack, RunAbout},
  };
  // The match is exact and case-sensitive: "selectlist" does not match "selectlist1". An unknown
  // name returns nullopt, and the frame then starts nothing.
  for (const Entry& e : kProcedures)
    if (name == QLatin1StringView(e.name))
      return ProcedureSpec{QString::fromLatin1(e.name), e.stack, e.run};
  return std::nullopt;
}

}  // namespace ravelin
