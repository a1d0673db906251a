/*
 * The items list window. It shows a three-column browse over the items record source with sortable
 * headings, query-by-example behind a split Find button, and three large caption buttons for
 * insert, change and delete. Insert, change and delete go through Update, which keeps the window
 * disabled while an update procedure runs. That is the procedure passed to the constructor, or
 * RunUpdateitems on this context when none was given. MayClose refuses to close meanwhile.
 * CaptionButton paints its own picture and wrapped text, so long captions fit their buttons.
 */
#include "app/maintenance/items_browse.h"

#include <QHeaderView>
#include <QKeyEvent>
#include <QPushButton>
#include <QTabWidget>
#include <QTableView>
#include <QStyleOptionToolButton>
#include <QStylePainter>
#include <QToolButton>

#include "app/core/artwork.h"
#include "app/core/items_filter.h"
#include "app/maintenance/item_form.h"
#include "platform/browse/browse_model.h"
#include "platform/browse/query.h"
#include "platform/browse/sort_header.h"
#include "platform/form/toolbar.h"
#include "platform/ui/icons.h"

namespace ravelin {
namespace {

// The browse's big buttons: the picture above a text that wraps onto a
// second line when one is not wide enough ("Change Highlighted Item" in 57
// dialog units), rather than being cut short.
class CaptionButton : public QToolButton {
 protected:
  // Draws the frame with the text and icon blanked, then places both by hand inside a 3-pixel
  // margin. The text is measured with wrapping in a tall box, so only the width limits it.
  void paintEvent(QPaintEvent*) override {
    QStylePainter painter(this);
    QStyleOptionToolButton option;
    initStyleOption(&option);
    option.text.clear();
    option.icon = QIcon();
    painter.drawComplexControl(QStyle::CC_ToolButton, option);
    const QRect inner = rect().adjusted(3, 3, -3, -3);
    constexpr int flags =
        Qt::AlignHCenter | Qt::AlignTop | Qt::TextWordWrap | Qt::TextShowMnemonic;
    const int text_height =
        fontMetrics().boundingRect(QRect(0, 0, inner.width(), 1000), flags, text()).height();
    // The picture gives way to the text when both do not fit.
    constexpr int kGap = 2;
    // The picture gets the height left after the text and the gap, capped at the icon size and
    // never below 8. Example: inner height 70 and two 15-pixel text lines give side = min(24,
    // 70-30-2) = 24 and top offset (70-24-2-30)/2 = 7.
    const int side = std::max(8, std::min(iconSize().height(), inner.height() - text_height - kGap));
    const int top = inner.top() + std::max(0, (inner.height() - side - kGap - text_height) / 2);
    const QRect picture_place(inner.center().x() - side / 2, top, side, side);
    icon().paint(&painter, picture_place, Qt::AlignCenter,
                 isEnabled() ? QIcon::Normal : QIcon::Disabled);
    // The caption fills from just below the picture plus the gap down to the inner bottom.
    const QRect caption(inner.left(), picture_place.bottom() + 1 + kGap, inner.width(),
                        inner.bottom() - picture_place.bottom() - kGap);
    painter.drawItemText(caption, flags,
                         palette(), isEnabled(), text(), QPalette::ButtonText);
  }
};

QToolButton* BigButton(const QString& text, ButtonIcon icon, const QString& tip) {
  auto* b = new CaptionButton;
  b->setText(text);
  b->setIcon(MakeButtonIcon(icon));
  b->setIconSize(QSize(24, 24));
  b->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
  b->setToolTip(tip);
  return b;
}

}  // namespace

// update may be empty; Update then falls back to RunUpdateitems.
ItemsBrowse::ItemsBrowse(ThreadContext& context,
                         platform::BrowseManager::UpdateProcedure update, QWidget* parent)
    : DocumentWindow(context,
                     {QStringLiteral("Listitems"), tr("Items For Your Checklists"),
                      QSize(248, 224), true, QStringLiteral("updatecars.htm")},
                     parent),
      thread_(context),
      data_(context.data()),
      update_(std::move(update)) {}

ItemsBrowse::~ItemsBrowse() = default;

bool ItemsBrowse::OpenTables() {
  // items with its related tables.
  if (!data_ || !data_->Open()) return false;
  tables_open_ = true;
  return true;
}

void ItemsBrowse::CloseTables() {
  if (tables_open_) data_->Close();
  tables_open_ = false;
}

// Closing is refused while an update form runs from Update.
bool ItemsBrowse::MayClose() { return !updating_; }

// The disabled window and updating_ last exactly as long as the update call, so the browse takes
// no input until the form has ended.
platform::UpdateResult ItemsBrowse::Update(uint8_t request, const platform::Row* record) {
  // The form runs on this context; the browse waits until it has ended.
  updating_ = true;
  setEnabled(false);
  const platform::UpdateResult result =
      update_ ? update_(request, record) : RunUpdateitems(thread_, request, record);
  setEnabled(true);
  updating_ = false;
  return result;
}

void ItemsBrowse::Build() {
  // Widgets in the design's control order (1 list ... 9 Help); the sheet is
  // made first so that it lies under the controls drawn on its tab.
  sheet_ = new QTabWidget;
  sheet_->addTab(new QWidget, tr("Click Column Heading To Sort"));
  Place(sheet_, 4, 4, 243, 199);

  list_ = new QTableView;
  list_->setStatusTip(tr("List items"));
  insert_ = BigButton(tr("&Insert New Item"), ButtonIcon::kInsert, tr("Insert a Record"));
  insert_->setStatusTip(tr("Insert a Record"));
  change_ = BigButton(tr("&Change Highlighted Item"), ButtonIcon::kChange, tr("Change the Record"));
  delete_ = BigButton(tr("&Delete Highlighted Item"), ButtonIcon::kDelete, tr("Delete the Record"));
  // A split button: a click opens the query window, its arrow the quick-query menu.
  find_ = new QToolButton;
  find_->setIcon(platform::StandardIcon(platform::IconKind::kFind));
  find_->setText(tr("&Find"));
  find_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  close_ = new QPushButton(MakeButtonIcon(ButtonIcon::kClose), tr("&Close"));
  close_->setToolTip(tr("Close Window"));
  help_button_ = new QPushButton(MakeButtonIcon(ButtonIcon::kHelp), tr("&Help"));
  help_button_->setToolTip(tr("See Help Window"));

  Place(list_, 8, 30, 224, 124);
  Place(insert_, 15, 156, 57, 44);
  Place(change_, 93, 156, 57, 44);
  Place(delete_, 171, 156, 57, 44);
  Place(find_, 13, 206, 53, 17);
  Place(close_, 136, 207, 49, 14);
  Place(help_button_, 189, 207, 49, 14);
  setTabOrder(list_, insert_);
  setTabOrder(insert_, change_);
  setTabOrder(change_, delete_);
  setTabOrder(delete_, find_);
  setTabOrder(find_, close_);
  setTabOrder(close_, help_button_);

  const QList<platform::BrowseColumn> columns = {
      {items_view::kChecklistName, tr("Ravelin Name"), platform::Picture::Parse("@s20"), 80,
       Qt::AlignLeft | Qt::AlignVCenter, 2},
      {items_view::kItem, tr("Item"), platform::Picture::Parse("@s60"), 105,
       Qt::AlignLeft | Qt::AlignVCenter, 2},
      {items_view::kPriority, tr("Priority"), platform::Picture::Parse("@n2"), 10,
       Qt::AlignLeft | Qt::AlignVCenter, 0},
  };
  platform::RecordSource* items = &data_->items();
  model_ = new platform::BrowseModel(items, columns, this);
  browse_ = new platform::BrowseManager(list_, model_, this);
  // Column widths are designed in dialog units and converted for this window. The last column,
  // Priority, then stretches to the list's edge.
  for (int i = 0; i < columns.size(); ++i)
    list_->setColumnWidth(i, units().ToPixelsX(columns[i].width));
  list_->horizontalHeader()->setStretchLastSection(true);
  list_->verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 4);

  // Query-by-example under the family name, the columns fed without regard to case.
  const platform::GlobalServices& services = context().services();
  query_ = new platform::QueryByExample(QStringLiteral("Listitems"), services.settings,
                                        services.errors, this);
  // The column info is looked up by source column; value() yields a default ColumnInfo for an
  // index beyond the list.
  const QList<platform::ColumnInfo> infos = items->columns();
  for (const platform::BrowseColumn& c : columns)
    query_->AddColumn({c.source_column, infos.value(c.source_column), c.heading});
  query_->SetCaseInsensitive(true);
  query_->SetQuickQuery(true);
  // Each query expression is turned into a filter by MakeItemsFilter.
  query_->SetFilterFactory([](const QString& expression) { return MakeItemsFilter(expression); });

  browse_->SetOwnOrder({});  // one sort order, no key: stored order, no locator
  const bool view_only = request() == platform::request::kViewRecord;
  browse_->SetViewOnly(view_only);
  browse_->SetControl(platform::BrowseManager::kInsert, insert_);
  browse_->SetControl(platform::BrowseManager::kChange, change_);
  browse_->SetControl(platform::BrowseManager::kDelete, delete_);
  browse_->AttachQuery(query_, find_);
  // In a view-only browse this returns an empty UpdateResult without calling Update, so no form
  // opens.
  browse_->SetUpdateProcedure([this, view_only](uint8_t request, const platform::Row* row) {
    // Run from a view-only browse, the form is never opened.
    if (view_only) return platform::UpdateResult{};
    return Update(request, row);
  });
  sort_header_ = new platform::SortHeader(list_->horizontalHeader(), model_, this);
  browse_->AttachSortHeader(sort_header_);

  toolbar()->Register(platform::ToolButton::kInsert, insert_);
  toolbar()->Register(platform::ToolButton::kChange, change_);
  toolbar()->Register(platform::ToolButton::kDelete, delete_);
  toolbar()->Register(platform::ToolButton::kQuery, find_);
  toolbar()->Register(platform::ToolButton::kHelp, help_button_);

  connect(close_, &QPushButton::clicked, this, [this] {
    Finish(platform::response::kRequestCompleted);
  });
  connect(help_button_, &QPushButton::clicked, this, &DocumentWindow::ShowHelp);
  browse_->Refresh();
  list_->setFocus();
}

// No data: no window. The browse gets no update procedure, so its updates run RunUpdateitems.
void RunListitems(ThreadContext& context) {
  if (!context.data()) return;
  auto* browse = new ItemsBrowse(context);
  browse->Open();
}

// Only Enter with no modifier at all is taken. Keypad Enter normally carries KeypadModifier, which
// is not masked here, so it falls through to the base.
void ItemsBrowse::keyPressEvent(QKeyEvent* event) {
  // Enter acts on the default button, Change.
  if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) &&
      event->modifiers() == Qt::NoModifier) {
    browse_->Ask(platform::BrowseManager::kChange);
    return;
  }
  DocumentWindow::keyPressEvent(event);
}

}  // namespace ravelin
