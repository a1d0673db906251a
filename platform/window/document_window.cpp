/*
 * Runs the life cycle shared by browse and form windows. Open calls the hooks OpenTables, Prime
 * and Build in order, then sizes, hosts and shows the window. Every way out passes through End,
 * which closes the tables once and emits closed with the response. Exec waits on that signal in a
 * local event loop. Finish skips the MayClose rule through finishing_; close boxes, Escape and
 * CloseWindow go through it.
 */
#include "platform/window/document_window.h"

#include <QApplication>
#include <QCloseEvent>
#include <QEventLoop>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QScreen>

#include "platform/form/resizer.h"
#include "platform/form/toolbar.h"
#include "platform/help.h"

namespace platform {

DocumentWindow::DocumentWindow(WindowContext& context, DocumentDesign design, QWidget* parent)
    : QWidget(parent),
      context_(context),
      design_(std::move(design)),
      units_(DialogFont()),
      toolbar_(new Toolbar(this)) {
  setFont(DialogFont());
  setAttribute(Qt::WA_DeleteOnClose);
  setWindowTitle(design_.title);
}

DocumentWindow::~DocumentWindow() { End(); }

QWidget* DocumentWindow::outer() const {
  // sub_ is a QPointer, so once the MDI child is destroyed this falls back to the widget itself.
  return sub_ ? static_cast<QWidget*>(sub_.data()) : const_cast<DocumentWindow*>(this);
}

void DocumentWindow::Place(QWidget* control, int x, int y, int w, int h) {
  control->setParent(this);
  const QSize own = control->sizeHint();
  // A width or height of 0 takes the control's size hint in pixels instead of a converted
  // dialog-unit length.
  control->setGeometry(units_.ToPixelsX(x), units_.ToPixelsY(y),
                       w > 0 ? units_.ToPixelsX(w) : own.width(),
                       h > 0 ? units_.ToPixelsY(h) : own.height());
}

bool DocumentWindow::Open() {
  context_.AdoptWindow(this, design_.procedure);
  request_ = context_.TakeRequest();
  // A failing hook ends the window unshown. End closes tables only after OpenTables succeeded,
  // since tables_open_ is set later. deleteLater frees the widget because no close event will.
  if (!OpenTables()) {
    End();
    deleteLater();
    return false;
  }
  tables_open_ = true;
  if (!Prime()) {
    End();
    deleteLater();
    return false;
  }
  Build();
  const QSize size = design_pixels();
  if (design_.resizable) {
    resizer_ = new Resizer(this, size, this);
    resize(size);
    resizer_->RegisterAll();
  } else {
    setFixedSize(size);
  }

  WindowHost* host = context_.host();
  if (host) {
    sub_ = host->AddChildWindow(this);
    sub_->setAttribute(Qt::WA_DeleteOnClose);
    sub_->setWindowTitle(windowTitle());
    sub_->adjustSize();
    if (design_.resizable) sub_->setMinimumSize(sub_->size());
    if (QMdiArea* area = sub_->mdiArea()) {
      QRect place(QPoint(), sub_->size());
      place.moveCenter(area->viewport()->rect().center());
      sub_->move(place.topLeft());
    }
    connect(this, &QWidget::windowTitleChanged, sub_, &QWidget::setWindowTitle);
  } else if (const QScreen* screen = QGuiApplication::primaryScreen()) {
    QRect place(QPoint(), frameSize());
    place.moveCenter(screen->availableGeometry().center());
    move(place.topLeft());
  }
  // No icon of its own: the program icon, the application's default.
  if (windowIcon().cacheKey() == QApplication::windowIcon().cacheKey() || windowIcon().isNull())
    outer()->setWindowIcon(QApplication::windowIcon());

  context_.PlaceWindow(outer(), design_.procedure, design_.resizable);
  help_ = context_.BindHelp(this, design_.help_topic);
  opened_ = true;
  outer()->show();
  return true;
}

uint8_t DocumentWindow::Exec() {
  uint8_t result = response::kRequestCancelled;
  bool done = false;
  QEventLoop loop;
  connect(this, &DocumentWindow::closed, &loop, [&](uint8_t response) {
    result = response;
    done = true;
    loop.quit();
  });
  // After a failed Open the answer is the context's response code when non-zero, else response_.
  if (!Open()) return context_.codes().response ? context_.codes().response : response_;
  // If closed already fired during Open, result is set and the loop is skipped.
  if (!done) loop.exec();
  return result;
}

void DocumentWindow::ShowHelp() {
  if (help_) help_->ShowHelp();
}

void DocumentWindow::Finish(uint8_t response) {
  response_ = response;
  finishing_ = true;
  outer()->close();
  finishing_ = false;
}

bool DocumentWindow::CloseWindow() { return outer()->close(); }

void DocumentWindow::closeEvent(QCloseEvent* event) {
  // MayClose is not asked during Finish or before Open has completed.
  if (!finishing_ && opened_ && !MayClose()) {
    event->ignore();
    return;
  }
  event->accept();
  End();
}

void DocumentWindow::End() {
  // End may be reached from closeEvent, a failed Open or the destructor; the flag keeps closed to
  // one emission.
  if (ended_) return;
  ended_ = true;
  if (tables_open_) {
    tables_open_ = false;
    CloseTables();
  }
  context_.codes().response = response_;
  emit closed(response_);
}

void DocumentWindow::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
    CloseWindow();
    return;
  }
  QWidget::keyPressEvent(event);
}

}  // namespace platform
