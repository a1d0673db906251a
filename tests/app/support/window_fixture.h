// A fixture for the maintenance windows: real services (settings in a
// temporary folder, the compiled-in help pages, messages recorded and
// answered from a queue), a frame-like MDI host, the in-memory tables, and
// window contexts connected to them as the frame's commands make them.
//
// RAVELIN_SCREENSHOTS=<folder> makes Screenshot() save pictures there (run
// the tests under xvfb-run with QT_QPA_PLATFORM=xcb to see real rendering).
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QTest>
#include <QTimer>
#include <functional>
#include <memory>
#include <vector>

#include "app/core/artwork.h"
#include "app/core/memory_checklist_data.h"
#include "app/core/thread_context.h"
#include "app/frame/help_bundle.h"
#include "platform/error_manager.h"
#include "platform/help.h"
#include "platform/settings_manager.h"
#include "platform/window/document_window.h"
#include "support/recording_presenter.h"
#include "support/temp_config.h"

namespace testing_support {

class MdiHost : public platform::WindowHost {
 public:
  MdiHost() {
    area.resize(1000, 760);
    area.show();
    // The frame is the active window, so that its child windows take the focus.
    area.activateWindow();
    (void)QTest::qWaitForWindowActive(&area);
  }
  QMdiSubWindow* AddChildWindow(QWidget* content) override { return area.addSubWindow(content); }
  QMdiArea area;
};

class WindowFixture : public ::testing::Test {
 protected:
  WindowFixture()
      : errors_(std::make_unique<RecordingPresenter>(log_)),
        settings_("ravelin"),
        help_(HelpFolders()) {
    help_.Register("ravelin.chm");
    // A fatal message would end the event loops of the whole test run.
    errors_.SetHaltHandler([this] { ++halts_; });
    QApplication::setWindowIcon(ravelin::ProgramIcon());  // as start-up does
  }
  ~WindowFixture() override {
    host_.area.closeAllSubWindows();
    for (QWidget* w : QApplication::topLevelWidgets())
      if (w != &host_.area) w->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
  static QStringList HelpFolders() {
    ravelin::InitHelpBundle();
    return {":/help"};
  }
  platform::GlobalServices services() { return {&errors_, &settings_, &help_, nullptr}; }

  // A started procedure's context, connected to the in-memory tables (or to
  // the storage a fixture put into `connected_`).
  ravelin::ThreadContext& NewContext(const QString& procedure) {
    auto context = std::make_unique<ravelin::ThreadContext>(
        procedure, ravelin::ThreadContext::kDefaultStack, services(), &host_);
    context->set_delete_when_ended(false);
    context->SetStorage(connected_);
    context->Start();
    contexts_.push_back(std::move(context));
    return *contexts_.back();
  }

  // Deferred deletes done, so closed windows are gone.
  static void Settle() { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }

  // The visible window of type W, the last opened.
  template <typename W>
  static W* Visible() {
    W* found = nullptr;
    for (QWidget* w : QApplication::allWidgets())
      if (auto* candidate = qobject_cast<W*>(w); candidate && candidate->isVisible())
        found = candidate;
    return found;
  }

  // Runs `script` on the window of type W that `trigger` opens and waits in
  // (a form run on its caller's context runs its own event loop). A window
  // the script leaves open is cancelled, so a failing test cannot hang.
  template <typename W>
  static void WithWindow(const std::function<void(W*)>& script, const std::function<void()>& trigger) {
    bool ran = false;
    QTimer::singleShot(0, [&] {
      ran = true;
      W* window = Visible<W>();
      EXPECT_NE(window, nullptr);
      if (!window) return;
      QPointer<W> alive(window);
      script(window);
      if (alive && alive->isVisible()) {
        ADD_FAILURE() << "the window was left open";
        alive->Finish(platform::response::kRequestCancelled);
      }
    });
    trigger();
    EXPECT_TRUE(ran);
  }

  // Types `text` into `widget` as key presses, also characters QTest's key
  // tables do not know (one key event carrying each such character).
  static void Type(QWidget* widget, const QString& text) {
    for (const QChar c : text) {
      if (c.unicode() < 0x7F && !c.isSurrogate()) {
        QTest::keyClicks(widget, QString(c));
        continue;
      }
      if (c.isLowSurrogate()) continue;
      QString chunk(c);
      if (c.isHighSurrogate()) chunk += text.at(text.indexOf(c) + 1);
      QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, chunk);
      QApplication::sendEvent(widget, &press);
      QKeyEvent release(QEvent::KeyRelease, 0, Qt::NoModifier, chunk);
      QApplication::sendEvent(widget, &release);
    }
  }

  // Saves a picture of `window`'s frame (its MDI child) and says how its
  // size compares with the design's dialog units.
  static void Screenshot(platform::DocumentWindow* window, const QString& name) {
    const QString folder = qEnvironmentVariable("RAVELIN_SCREENSHOTS");
    if (folder.isEmpty()) return;
    QTest::qWait(100);
    window->outer()->grab().save(folder + u'/' + name + QStringLiteral(".png"));
    const platform::DialogUnits& u = window->units();
    qInfo("%s: client %dx%d px, design %dx%d dialog units = %dx%d px (unit %d/4 x %d/8 px)",
          qPrintable(name), window->width(), window->height(), window->design().size.width(),
          window->design().size.height(), window->design_pixels().width(),
          window->design_pixels().height(), u.average_char_width(), u.char_height());
  }

  // The messages shown so far, by number (0 for a window's own), and forgets them.
  std::vector<int> TakeMessages() {
    std::vector<int> numbers;
    for (const platform::ShownMessage& m : log_->shown) numbers.push_back(m.number);
    log_->shown.clear();
    return numbers;
  }

  TempConfig config_;
  std::shared_ptr<PresenterLog> log_ = std::make_shared<PresenterLog>();
  platform::ErrorManager errors_;
  platform::SettingsManager settings_;
  platform::HelpSystem help_;
  MdiHost host_;
  ravelin::MemoryChecklistStorage storage_;
  ravelin::ChecklistStorage* connected_ = &storage_;
  std::vector<std::unique_ptr<ravelin::ThreadContext>> contexts_;
  int halts_ = 0;
};

}  // namespace testing_support
