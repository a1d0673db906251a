#include "app/frame/main_frame.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QLabel>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenuBar>
#include <QPageSetupDialog>
#include <QPainter>
#include <QScreen>
#include <QStatusBar>
#include <QStatusTipEvent>
#include <QTimer>
#include <QClipboard>
#include <QComboBox>
#include <QLineEdit>
#include <QTextEdit>

#include "app/core/artwork.h"
#include "app/core/startup.h"
#include "app/core/thread_context.h"
#include "app/frame/procedures.h"
#include "platform/dialog_units.h"
#include "platform/drag_setting.h"
#include "platform/help.h"
#include "platform/window/edit_state.h"
#include "platform/report/current_printer.h"

namespace ravelin {
namespace {

// The client area with the background picture, scaled to cover the area
// without distortion and centred (what does not fit is cut off evenly).
class BackgroundArea : public QMdiArea {
 public:
  BackgroundArea() : picture_(BackgroundPicture()) {}

 protected:
  void paintEvent(QPaintEvent* event) override {
    QMdiArea::paintEvent(event);
    const QSize area = viewport()->size();
    if (scaled_.size() != area) {
      const QPixmap cover =
          picture_.scaled(area, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
      scaled_ = cover.copy((cover.width() - area.width()) / 2,
                           (cover.height() - area.height()) / 2, area.width(),
                           area.height());
    }
    QPainter painter(viewport());
    painter.drawPixmap(0, 0, scaled_);
  }

 private:
  QPixmap picture_;
  QPixmap scaled_;
};

}  // namespace

MainFrame::MainFrame(ThreadContext& context, QWidget* parent)
    : QMainWindow(parent), context_(context) {
  mdi_ = new BackgroundArea;
  mdi_->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  mdi_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  setCentralWidget(mdi_);
  setFont(platform::DialogFont());

  CreateMenus();
  CreateStatusBar();

  // The Edit items follow the active child and its focused control.
  connect(mdi_, &QMdiArea::subWindowActivated, this, &MainFrame::UpdateMenus);
  connect(qApp, &QApplication::focusChanged, this, &MainFrame::FocusChanged);
  connect(QApplication::clipboard(), &QClipboard::dataChanged, this, &MainFrame::UpdateMenus);
  UpdateMenus();

  setWindowTitle(tr("Ravelin"));
  setWindowIcon(ProgramIcon());
  design_size_ = platform::DialogUnits(font()).ToPixels(371, 266);
  resize(design_size_);
  ApplySizeRule();
  if (const QScreen* screen = QGuiApplication::primaryScreen()) {
    QRect place(QPoint(), design_size_);
    place.moveCenter(screen->availableGeometry().center());
    move(place.topLeft());
  }
  normal_place_ = pos();
}

MainFrame::~MainFrame() {
  // Hiding the frame on its way out changes the focus: the handlers must not
  // run on a frame that is half gone.
  disconnect(qApp, nullptr, this, nullptr);
  disconnect(QApplication::clipboard(), nullptr, this, nullptr);
  // The children close while QWidget's destructor runs, after our members
  // (the action table among them) are gone: the area must not call back.
  disconnect(mdi_, nullptr, this, nullptr);
  for (const QMetaObject::Connection& c : focus_watch_) disconnect(c);
}

void MainFrame::CreateMenus() {
  QMenu* menu = nullptr;
  for (const MenuEntry& entry : FrameMenu()) {
    switch (entry.kind) {
      case MenuKind::kMenu:
        menu = menuBar()->addMenu(tr(entry.text));
        actions_.insert(entry.number, menu->menuAction());
        // However the menu was opened (from the bar, by keyboard, on its
        // own), the item under the cursor names itself in the first section.
        connect(menu, &QMenu::hovered, this,
                [this](QAction* item) { sections_[0]->setText(item->statusTip()); });
        break;
      case MenuKind::kSeparator:
        menu->addSeparator();
        break;
      case MenuKind::kEnd:
        menu = nullptr;
        break;
      case MenuKind::kItem: {
        QAction* action = menu->addAction(tr(entry.text));
        action->setStatusTip(tr(entry.status));
        const int number = entry.number;
        connect(action, &QAction::triggered, this, [this, number] { RunCommand(number); });
        actions_.insert(number, action);
        break;
      }
    }
  }
}

void MainFrame::CreateStatusBar() {
  const platform::DialogUnits units(font());
  const int widths[kStatusSections] = {-1, 80, 120, 45};
  statusBar()->setSizeGripEnabled(false);
  for (int i = 0; i < kStatusSections; ++i) {
    sections_[i] = new QLabel;
    sections_[i]->setFrameShape(QFrame::Panel);
    sections_[i]->setFrameShadow(QFrame::Sunken);
    if (widths[i] < 0)
      statusBar()->addWidget(sections_[i], 1);
    else {
      sections_[i]->setFixedWidth(units.ToPixelsX(widths[i]));
      statusBar()->addWidget(sections_[i]);
    }
  }
}

bool MainFrame::InNormalState() const {
  return !(windowState() & (Qt::WindowMaximized | Qt::WindowMinimized | Qt::WindowFullScreen));
}

void MainFrame::ApplySizeRule() {
  // The maximum stays open in every state: window managers offer maximise
  // only to a window whose size hints let it grow, so equal minimum and
  // maximum sizes would take the maximise button away. The fixed border is
  // kept by HoldDesignSize() instead.
  if (InNormalState())
    setMinimumSize(design_size_);
  else
    setMinimumSize(0, 0);
  setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
}

void MainFrame::HoldDesignSize() {
  // Looked at once the events of the moment have been handled: a window
  // manager may deliver a maximised window's new size before its new state,
  // and that size must not be taken back.
  if (hold_pending_) return;
  hold_pending_ = true;
  QTimer::singleShot(0, this, [this] {
    hold_pending_ = false;
    if (!InNormalState()) return;
    if (size() != design_size_) resize(design_size_);
    if (restoring_) {
      restoring_ = false;
      if (pos() != normal_place_) move(normal_place_);
    }
  });
}

QMdiSubWindow* MainFrame::AddChildWindow(QWidget* content) {
  QMdiSubWindow* window = mdi_->addSubWindow(content);
  platform::SessionDragSetting::Apply(window);
  return window;
}

bool MainFrame::event(QEvent* event) {
  // Menu items report their message here (items without one report an empty
  // text); it goes to the first section instead of covering the whole bar.
  if (event->type() == QEvent::StatusTip) {
    sections_[0]->setText(static_cast<QStatusTipEvent*>(event)->tip());
    return true;
  }
  return QMainWindow::event(event);
}

void MainFrame::changeEvent(QEvent* event) {
  // A maximised frame fills the screen; restored, it goes back to its
  // designed size at the place it had before. That place is the frame's own
  // record: after a maximised start the platform may know none and put the
  // frame at 0,0.
  if (event->type() == QEvent::WindowStateChange) {
    const auto old_state = static_cast<QWindowStateChangeEvent*>(event)->oldState();
    ApplySizeRule();
    if (InNormalState() && (old_state & (Qt::WindowMaximized | Qt::WindowFullScreen))) {
      restoring_ = true;
      HoldDesignSize();
    }
  }
  QMainWindow::changeEvent(event);
}

void MainFrame::moveEvent(QMoveEvent* event) {
  // Only a normal frame at its designed size is at its own place; a maximised
  // frame whose state has not arrived yet is recognised by its size.
  if (InNormalState() && size() == design_size_ && !restoring_) normal_place_ = pos();
  QMainWindow::moveEvent(event);
}

void MainFrame::resizeEvent(QResizeEvent* event) {
  if (InNormalState() && size() != design_size_) HoldDesignSize();
  QMainWindow::resizeEvent(event);
}

void MainFrame::closeEvent(QCloseEvent* event) {
  // Every open window closes (and saves its place) before the frame goes.
  mdi_->closeAllSubWindows();
  if (!mdi_->subWindowList().isEmpty()) {
    event->ignore();
    return;
  }
  for (QWidget* w : QApplication::topLevelWidgets())
    if (w != this && w->isVisible()) w->close();
  event->accept();
  emit closed();
}

void MainFrame::RunCommand(int number) {
  const MenuEntry* entry = nullptr;
  for (const MenuEntry& e : FrameMenu())
    if (e.kind == MenuKind::kItem && e.number == number) entry = &e;
  if (entry == nullptr) return;
  platform::HelpSystem* help = context_.services().help;
  const QString help_file = QString::fromLatin1(kHelpFile);
  switch (entry->command) {
    case MenuCommand::kNone:
      break;
    case MenuCommand::kPrintSetup:
      PrintSetup();
      break;
    case MenuCommand::kExit:
      close();
      break;
    case MenuCommand::kCut:
      EditCommand("cut");
      break;
    case MenuCommand::kCopy:
      EditCommand("copy");
      break;
    case MenuCommand::kPaste:
      EditCommand("paste");
      break;
    case MenuCommand::kStart:
      if (auto procedure = FindProcedure(QString::fromLatin1(entry->procedure)))
        StartProcedure(*procedure, context_.services(), this, context_.storage());
      break;
    case MenuCommand::kTile:
      mdi_->tileSubWindows();
      break;
    case MenuCommand::kCascade:
      mdi_->cascadeSubWindows();
      break;
    case MenuCommand::kArrangeIcons:
      ArrangeIcons();
      break;
    case MenuCommand::kHelpIndex:
      if (help) help->ShowIndex(help_file);
      break;
    case MenuCommand::kHelpSearch:
      if (help) help->ShowSearch(help_file);
      break;
    case MenuCommand::kHelpContents:
      if (help) help->ShowContents(help_file);
      break;
  }
}

void MainFrame::FocusChanged(QWidget* /*old*/, QWidget* now) {
  // Watch the focused control's selection and text, which decide whether
  // Cut, Copy and Paste apply.
  for (const QMetaObject::Connection& c : focus_watch_) disconnect(c);
  focus_watch_.clear();
  QWidget* watched = now;
  if (auto* combo = qobject_cast<QComboBox*>(now); combo && combo->lineEdit())
    watched = combo->lineEdit();
  if (auto* edit = qobject_cast<QLineEdit*>(watched)) {
    focus_watch_ << connect(edit, &QLineEdit::selectionChanged, this, &MainFrame::UpdateMenus);
    focus_watch_ << connect(edit, &QLineEdit::textChanged, this, &MainFrame::UpdateMenus);
  } else if (auto* text = qobject_cast<QTextEdit*>(watched)) {
    focus_watch_ << connect(text, &QTextEdit::selectionChanged, this, &MainFrame::UpdateMenus);
  }
  UpdateMenus();
}

void MainFrame::UpdateMenus() {
  const platform::EditState state = platform::EditStateOf(QApplication::focusWidget());
  if (QAction* a = action(-6)) a->setEnabled(state.cut);
  if (QAction* a = action(-7)) a->setEnabled(state.copy);
  if (QAction* a = action(-8)) a->setEnabled(state.paste);
}

void MainFrame::EditCommand(const char* slot) {
  // Line and text editors (and editable combos through their line edit)
  // have cut/copy/paste slots; other controls have nothing to cut.
  QWidget* focus = QApplication::focusWidget();
  if (focus == nullptr) return;
  const QByteArray signature = QByteArray(slot) + "()";
  if (focus->metaObject()->indexOfMethod(signature.constData()) >= 0)
    QMetaObject::invokeMethod(focus, slot);
}

void MainFrame::ArrangeIcons() {
  // Minimised windows in a row along the bottom of the client area, left to
  // right, starting a new row above when one is full.
  const int width = mdi_->viewport()->width();
  int x = 0;
  int bottom = mdi_->viewport()->height();
  for (QMdiSubWindow* w : mdi_->subWindowList(QMdiArea::CreationOrder)) {
    if (!w->isMinimized()) continue;
    const QSize size = w->size();
    if (x > 0 && x + size.width() > width) {
      x = 0;
      bottom -= size.height();
    }
    w->move(x, bottom - size.height());
    x += size.width();
  }
}

void MainFrame::PrintSetup() {
  // The printer chosen here is the one the reports print to.
  QPageSetupDialog dialog(&platform::report::CurrentPrinter(), this);
  dialog.exec();
}

int RunMainFrame(ThreadContext& context) {
  // Take the request and clear the codes; open the frame with its icon;
  // restore its place; bind F1 to "MainMenu.htm". The Help menu's items run
  // through the frame's own command handling, not the platform's help.
  context.TakeRequest();
  MainFrame frame(context);
  context.OpenWindow(&frame, QStringLiteral("Main"), false, QStringLiteral("MainMenu.htm"));
  QObject::connect(&frame, &MainFrame::closed, qApp, &QCoreApplication::quit,
                   Qt::QueuedConnection);
  frame.show();
  return QApplication::exec();
}

}  // namespace ravelin
