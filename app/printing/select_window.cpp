/*
 * Builds and runs the checklist selection dialog. The constructor lays out the widgets in dialog
 * units from the kind's design row, opens the category source from the environment, and fills a
 * one-column model with the sorted names. Each model row keeps the full name under Qt::UserRole
 * and shows its cut-down display form. Choosing a row, whether by the list, the arrow keys or
 * typing a listed name, copies the full name into the global pcat as Windows-1252 bytes. Print
 * builds the kind's report on the window's context and disables the whole window until the run's
 * finished() signal. The category source is closed in the destructor only if Open succeeded.
 */
#include "app/printing/select_window.h"

#include <QComboBox>
#include <QGuiApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QStandardItemModel>
#include <QTreeView>
#include <algorithm>

#include "app/core/artwork.h"
#include "app/core/globals.h"
#include "app/core/thread_context.h"
#include "platform/dialog_units.h"
#include "platform/help.h"
#include "platform/pdf/win_ansi.h"

namespace ravelin {
namespace {

// The help file and topic passed to the context's help system; the topic also goes to OpenWindow
// as the window's help topic.
constexpr const char* kHelpFileName = "ravelin.chm";
constexpr const char* kHelpTopic = "reports.htm";

// Indexed by the SelectKind value in SelectDesignOf, so the rows must stay in the enum's order:
// selectlist, selectlist3, selectlist1. The last three numbers are the Help button's y, the Cancel
// button's y and the Cancel button's width, in dialog units.
const SelectDesign kDesigns[] = {
    {"selectlist", "&Print Ravelin", ReportKind::kChecklist, 54, 54, 48},
    {"selectlist3", "&Print Ravelin", ReportKind::kChecklist1, 52, 50, 48},
    {"selectlist1", "&Print Pocket List", ReportKind::kLittleList, 50, 50, 42},
};

// Stores the full name in pcat as Windows-1252 bytes; TableItemSource::Open decodes pcat back into
// the text bound as the filter's pcat variable.
void SetPcat(const QString& name) {
  const QByteArray bytes = platform::EncodeWindows1252(name);
  pcat.assign(std::string_view(bytes.constData(), static_cast<size_t>(bytes.size())));
}

}  // namespace

// There is no bounds check, so kind must be one of the three enumerators.
const SelectDesign& SelectDesignOf(SelectKind kind) { return kDesigns[static_cast<int>(kind)]; }

// Takes the list by value and returns the sorted copy. stable_sort keeps names that compare equal
// in upper case in the order read: "beta", "Alpha", "ALPHA" becomes "Alpha", "ALPHA", "beta".
QStringList SortCategoryNames(QStringList names) {
  std::stable_sort(names.begin(), names.end(), [](const QString& a, const QString& b) {
    return a.toUpper() < b.toUpper();
  });
  return names;
}

// Keeps the first 20 characters and drops trailing spaces, but leading spaces stay. For example, "
// Kitchen tools and supplies" is cut to "  Kitchen tools and " and then chopped to "  Kitchen
// tools and".
QString EntryText(const QString& name) {
  QString text = name.left(20);
  while (text.endsWith(u' ')) text.chop(1);
  return text;
}

SelectWindow::SelectWindow(SelectKind kind, ThreadContext& context,
                           const PrintingEnvironment& environment, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::MSWindowsFixedSizeDialogHint),
      kind_(kind),
      context_(context),
      environment_(environment) {
  const SelectDesign& design = SelectDesignOf(kind);
  setFont(platform::DialogFont());
  // Every position is in dialog units converted through the dialog font, so the layout scales with
  // that font; place converts all four values.
  const platform::DialogUnits u(font());
  auto place = [&u](QWidget* w, int x, int y, int width, int height) {
    w->setGeometry(u.ToPixelsX(x), u.ToPixelsY(y), u.ToPixelsX(width), u.ToPixelsY(height));
  };

  // Widgets, in field order.
  prompt_ = new QLabel(tr("Select Ravelin:"), this);
  prompt_->move(u.ToPixelsX(6), u.ToPixelsY(15));
  prompt_->adjustSize();

  // A single column with a visible "Category" header, so the dropped list shows as a headed table
  // of the names.
  model_ = new QStandardItemModel(0, 1, this);
  model_->setHorizontalHeaderLabels({tr("Category")});
  names_ = new QComboBox(this);
  names_->setEditable(true);
  // NoInsert means typed text that matches no row is never added to the model.
  names_->setInsertPolicy(QComboBox::NoInsert);
  names_->setModel(model_);
  auto* list = new QTreeView;
  list->setRootIsDecorated(false);
  list->setItemsExpandable(false);
  list->setAllColumnsShowFocus(true);
  list->header()->setSectionResizeMode(QHeaderView::Interactive);
  names_->setView(list);
  // This is set after setView, because setView gives the view the combo's model and with it the
  // column being sized.
  list->setColumnWidth(0, u.ToPixelsX(80));
  list->header()->setVisible(true);
  names_->setMaxVisibleItems(5);
  // There is no inline completion; matching typed text against the names is left to TextTyped.
  names_->setCompleter(nullptr);
  place(names_, 68, 15, 123, 10);
  // Ten dialog units can be less than the combo needs, so its minimum height is raised to its size
  // hint.
  names_->setMinimumHeight(names_->sizeHint().height());
  prompt_->setBuddy(names_);

  print_ = new QPushButton(MakeButtonIcon(ButtonIcon::kPrint), tr(design.print_caption), this);
  print_->setToolTip(tr("Print information"));
  // Only OK is the default button. Print, Help and Cancel never take the default when focused, so
  // Enter presses OK.
  print_->setAutoDefault(false);
  place(print_, 57, 32, 88, 14);
  ok_ = new QPushButton(tr("&OK"), this);
  ok_->setDefault(true);
  place(ok_, 0, 52, 35, 14);
  help_ = new QPushButton(MakeButtonIcon(ButtonIcon::kHelp), tr("&Help"), this);
  help_->setToolTip(tr("See this window help"));
  help_->setStatusTip(tr("See this window help"));
  help_->setAutoDefault(false);
  place(help_, 81, design.help_y, 42, 12);
  cancel_ = new QPushButton(MakeButtonIcon(ButtonIcon::kCancel), tr("&Cancel"), this);
  cancel_->setAutoDefault(false);
  place(cancel_, 150, design.cancel_y, design.cancel_width, 14);
  setTabOrder(names_, print_);
  setTabOrder(print_, ok_);
  setTabOrder(ok_, help_);
  setTabOrder(help_, cancel_);

  // Connections.
  connect(names_, &QComboBox::activated, this, &SelectWindow::Choose);
  // Arrow keys change the index without emitting activated(), so this handler chooses too. A row
  // of -1 means nothing is chosen and is ignored.
  connect(names_, &QComboBox::currentIndexChanged, this, [this](int row) {
    if (row >= 0) Choose(row);
  });
  connect(names_, &QComboBox::editTextChanged, this, &SelectWindow::TextTyped);
  connect(print_, &QPushButton::clicked, this, &SelectWindow::Print);
  // OK and Cancel both only close the window; pcat keeps the last chosen name.
  connect(ok_, &QPushButton::clicked, this, &QWidget::close);
  connect(cancel_, &QPushButton::clicked, this, &QWidget::close);
  // When the context has no help service, the button does nothing.
  connect(help_, &QPushButton::clicked, this, [this] {
    if (platform::HelpSystem* help = context_.services().help)
      help->ShowTopic(QString::fromLatin1(kHelpFileName), QString::fromLatin1(kHelpTopic));
  });

  setWindowTitle(tr("Select Check List To Print"));
  setFixedSize(u.ToPixels(203, 68));
  // The window is centred on the primary screen's available area; with no screen it keeps its
  // default position.
  if (const QScreen* screen = QGuiApplication::primaryScreen()) {
    QRect r(QPoint(), size());
    r.moveCenter(screen->availableGeometry().center());
    move(r.topLeft());
  }

  // If there is no factory or Open fails, categories_open_ stays false and the list stays empty.
  if (environment_.categories) categories_ = environment_.categories(context_);
  categories_open_ = categories_ && categories_->Open();
  Fill();
}

SelectWindow::~SelectWindow() {
  if (categories_open_) categories_->Close();
}

void SelectWindow::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
    close();
    event->accept();
    return;
  }
  QDialog::keyPressEvent(event);
}

void SelectWindow::Fill() {
  // Signals are blocked so that clearing and refilling the model does not reach Choose or
  // TextTyped and rewrite pcat.
  const QSignalBlocker block(names_);
  model_->removeRows(0, model_->rowCount());
  const QStringList names = categories_open_ ? SortCategoryNames(categories_->Names()) : QStringList();
  for (const QString& name : names) {
    auto* entry = new QStandardItem(EntryText(name));
    // The full name is kept for pcat, while the shown text is the EntryText form.
    entry->setData(name, Qt::UserRole);
    entry->setEditable(false);
    model_->appendRow(entry);
  }
  // No entry is chosen at first; the entry shows nothing.
  names_->setCurrentIndex(-1);
  names_->setEditText(QString());
}

void SelectWindow::Choose(int row) {
  // Rows out of range, -1 included, leave pcat and the combo untouched.
  if (row < 0 || row >= model_->rowCount()) return;
  const QString name = model_->item(row)->data(Qt::UserRole).toString();
  SetPcat(name);
  // The index and the text are set only when they differ, and with signals blocked, so calls made
  // from the combo's own signals do not loop back into Choose.
  if (names_->currentIndex() != row) {
    const QSignalBlocker block(names_);
    names_->setCurrentIndex(row);
  }
  if (names_->currentText() != EntryText(name)) {
    const QSignalBlocker block(names_);
    names_->setEditText(EntryText(name));
  }
}

// Empty text is ignored. Otherwise each full name is compared with the typed text, both trimmed
// and without regard to case, so "kitchen " picks "Kitchen". The first matching row wins, and text
// that matches no row changes nothing.
void SelectWindow::TextTyped(const QString& text) {
  if (text.isEmpty()) return;
  for (int row = 0; row < model_->rowCount(); ++row) {
    const QString name = model_->item(row)->data(Qt::UserRole).toString();
    if (QString::compare(name.trimmed(), text.trimmed(), Qt::CaseInsensitive) == 0) {
      // The row is re-chosen only when it is not current or MatchesPcat reports that pcat does not
      // hold this name. The typed text is put back afterwards because setCurrentIndex replaces the
      // edit text with the row's display.
      if (row != names_->currentIndex() || !MatchesPcat(name, QByteArray(pcat.view().data(), 40))) {
        SetPcat(name);
        const QSignalBlocker block(names_);
        names_->setCurrentIndex(row);
        names_->lineEdit()->setText(text);
      }
      return;
    }
  }
}

void SelectWindow::Print() {
  // A second click while a report runs is ignored. running_ is a QPointer, so it also reads null
  // once the run has deleted itself.
  if (running_) return;
  // The whole window is disabled until finished(), OK and Cancel included.
  setEnabled(false);
  platform::report::ReportRun* run =
      CreateReport(SelectDesignOf(kind_).report, context_, environment_);
  running_ = run;
  // The window is re-enabled here; the run deletes itself after finished(), and the QPointer then
  // reads null.
  connect(run, &platform::report::ReportRun::finished, this, [this] {
    running_ = nullptr;
    setEnabled(true);
    update();
  });
  run->Start();
}

SelectWindow* OpenSelectWindow(SelectKind kind, ThreadContext& context,
                               const PrintingEnvironment& environment) {
  context.TakeRequest();
  auto* window = new SelectWindow(kind, context, environment);
  // Deleted when closed, so the destructor closes the category source when the window closes.
  window->setAttribute(Qt::WA_DeleteOnClose);
  context.OpenWindow(window, QString::fromLatin1(SelectDesignOf(kind).procedure), false,
                     QString::fromLatin1(kHelpTopic));
  window->show();
  return window;
}

// Each procedure uses the shared default environment, so whatever seams are plugged into it decide
// what is listed and printed.
void RunSelectList(ThreadContext& context) {
  OpenSelectWindow(SelectKind::kSelectList, context, DefaultPrintingEnvironment());
}
void RunSelectList3(ThreadContext& context) {
  OpenSelectWindow(SelectKind::kSelectList3, context, DefaultPrintingEnvironment());
}
void RunSelectList1(ThreadContext& context) {
  OpenSelectWindow(SelectKind::kSelectList1, context, DefaultPrintingEnvironment());
}

}  // namespace ravelin
