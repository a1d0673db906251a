// DocumentWindow: the base of the browse and form windows. Each window is a
// whole document with its own life cycle, run on the window context its
// procedure was started on:
//
//   Open():  announce the procedure name to the error manager (the context
//            adopts the window) -> take the request code and clear the
//            request and response codes -> open the tables (OpenTables(),
//            the table managers' hook) -> prime (Prime(); a window whose
//            priming finishes the request ends here without opening, e.g. a
//            form asked to delete) -> build the controls from the design
//            (Build()) -> open it as a child of the frame (or on its own
//            without a frame), with the program icon unless it has one ->
//            restore its place and size from its settings section -> bind
//            F1 and the Help button to its help topic.
//   Exec():  Open() and then an event loop until the window closes; answers
//            the response. Forms run this way on their caller's context.
//   close:   the cancel rule (MayClose()) may keep it open; otherwise its
//            place is saved, the tables are closed (CloseTables()), the
//            response goes to the context's response code, the procedure
//            name is withdrawn and the help handler released with the window.
//
// Positions and sizes are given in dialog units of the window's font
// ("MS Sans Serif" 8); the design size is the window's minimum size when it
// is resizable and its fixed size when not.
#pragma once

#include <QMdiSubWindow>
#include <QPointer>
#include <QSize>
#include <QString>
#include <QWidget>

#include "platform/dialog_units.h"
#include "platform/window_context.h"


class QAbstractButton;

namespace platform {

class HelpHandler;
class Resizer;
class Toolbar;

struct DocumentDesign {
  QString procedure;   // also the settings section
  QString title;
  QSize size;          // dialog units
  bool resizable = true;
  QString help_topic;  // "updatecars.htm"
};

class DocumentWindow : public QWidget {
  Q_OBJECT
 public:
  DocumentWindow(WindowContext& context, DocumentDesign design, QWidget* parent = nullptr);
  ~DocumentWindow() override;

  bool Open();
  uint8_t Exec();

  WindowContext& context() const { return context_; }
  const DocumentDesign& design() const { return design_; }
  uint8_t request() const { return request_; }
  uint8_t response() const { return response_; }
  void SetResponse(uint8_t response) { response_ = response; }
  bool opened() const { return opened_; }

  // The window that carries the frame: the MDI child, or this window when it
  // opens on its own.
  QWidget* outer() const;
  QMdiSubWindow* sub_window() const { return sub_; }
  HelpHandler* help() const { return help_; }
  Toolbar* toolbar() const { return toolbar_; }
  Resizer* resizer() const { return resizer_; }
  const DialogUnits& units() const { return units_; }
  QSize design_pixels() const { return units_.ToPixels(design_.size.width(), design_.size.height()); }

  // Places `control` at x, y, w, h dialog units (0 width/height: its own size).
  void Place(QWidget* control, int x, int y, int w = 0, int h = 0);
  // Shows the help topic (the Help button's action).
  void ShowHelp();
  // Ends the window with `response`, without the cancel rule.
  void Finish(uint8_t response);
  // Ends the window as its close box would (cancel rule first).
  bool CloseWindow();

 signals:
  void closed(uint8_t response);

 protected:
  virtual bool OpenTables() { return true; }
  virtual void CloseTables() {}
  virtual bool Prime() { return true; }
  virtual void Build() = 0;
  virtual bool MayClose() { return true; }

  void closeEvent(QCloseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void End();

  WindowContext& context_;
  DocumentDesign design_;
  DialogUnits units_;
  uint8_t request_ = 0;
  uint8_t response_ = response::kRequestCancelled;
  bool tables_open_ = false;
  bool opened_ = false;
  bool finishing_ = false;
  bool ended_ = false;
  QPointer<QMdiSubWindow> sub_;
  HelpHandler* help_ = nullptr;
  Toolbar* toolbar_;
  Resizer* resizer_ = nullptr;
};

}  // namespace platform
