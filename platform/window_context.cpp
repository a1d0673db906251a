/*
 * Tracks the windows that a started procedure opens, so that its context can run OnEnd, emit ended
 * and, unless told otherwise, delete itself once the procedure has returned and its last adopted
 * window is gone. OpenWindow chains AdoptWindow (count and announce), PlaceWindow (restore the
 * place and watch for Close to save it) and BindHelp. The shared state is open_windows_ and
 * returned_. Whichever of ProcedureReturned or WindowGone finds both conditions met calls End, and
 * ended_ keeps End to a single run.
 */
#include "platform/window_context.h"

#include <QApplication>
#include <QEvent>
#include <QWidget>
#include <algorithm>

#include "platform/error_manager.h"
#include "platform/help.h"
#include "platform/settings_manager.h"

namespace platform {

WindowContext::WindowContext(QString procedure, int stack_size,
                             GlobalServices services, WindowHost* host)
    : procedure_(std::move(procedure)),
      stack_size_(std::max(stack_size, kMinimumStack)),
      services_(services),
      host_(host) {}

WindowContext::~WindowContext() = default;

void WindowContext::Start() {
  codes_.Clear();
  OnStart();
}

void WindowContext::ProcedureReturned() {
  returned_ = true;
  if (open_windows_ == 0) End();
}

uint8_t WindowContext::TakeRequest() {
  const uint8_t taken = codes_.request;
  // The response is cleared together with the request, so the next request starts without a stale
  // answer.
  codes_.request = request::kNone;
  codes_.response = response::kNone;
  return taken;
}

HelpHandler* WindowContext::OpenWindow(QWidget* window, const QString& section,
                                       bool resizable, const QString& help_topic) {
  AdoptWindow(window);
  PlaceWindow(window, section, resizable);
  return BindHelp(window, help_topic);
}

void WindowContext::AdoptWindow(QWidget* window, const QString& procedure) {
  const QString name = procedure.isEmpty() ? procedure_ : procedure;
  if (services_.errors) services_.errors->Announce(name);
  ++open_windows_;
  // The lambda captures the name that was announced, so the withdrawal matches it even under
  // another procedure's name. The window is dropped from placements_ before its pointer can
  // dangle.
  connect(window, &QObject::destroyed, this, [this, window, name] {
    placements_.remove(window);
    if (services_.errors) services_.errors->Withdraw(name);
    WindowGone();
  });
}

void WindowContext::PlaceWindow(QWidget* window, const QString& section, bool resizable) {
  // A window without an icon of its own shows the application's default
  // icon, which start-up set to the program icon: Qt falls back by itself.
  if (services_.settings && !section.isEmpty())
    services_.settings->FetchWindow(section, window, resizable);
  placements_.insert(window, {section, resizable});
  window->installEventFilter(this);
}

HelpHandler* WindowContext::BindHelp(QWidget* window, const QString& help_topic) {
  if (!services_.help) return nullptr;
  return new HelpHandler(*services_.help, window, services_.help->help_file(), help_topic);
}

bool WindowContext::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::Close) {
    auto it = placements_.find(watched);
    auto* window = qobject_cast<QWidget*>(watched);
    if (it != placements_.end() && window && window->isVisible() &&
        services_.settings && !it->section.isEmpty())
      services_.settings->UpdateWindow(it->section, window, it->resizable);
  }
  return QObject::eventFilter(watched, event);
}

void WindowContext::WindowGone() {
  --open_windows_;
  if (open_windows_ == 0 && returned_) End();
}

void WindowContext::End() {
  // ProcedureReturned can reach End again when no windows are open, and this guard keeps OnEnd,
  // ended and deleteLater to one run.
  if (ended_) return;
  ended_ = true;
  OnEnd();
  emit ended();
  if (delete_when_ended_) deleteLater();
}

}  // namespace platform
