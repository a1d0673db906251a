// PrintPreview: the window "Report Preview" that shows a report's pages
// before they go anywhere.
//
// Menu "&File": "&Print", "&Save As...", "E&xit"; menu "&View": "&Next
// Page", "P&revious Page", "&First Page", "&Last Page", "Zoom &In", "Zoom
// &Out". Toolbar: print and exit buttons, page navigation (first, previous,
// the page number box with "of N", next, last) and, when user zoom is on,
// the zoom list ("Page Width", "Whole Page", and percentages). The page is
// drawn by the one page painter at the zoom chosen.
//
// The window only shows pages and says what the user asked for (print,
// save, exit); the report run decides what follows. Its place and size are
// kept in settings section "_PreviewWindow_" when a settings manager is
// given (restored on Show, saved when it closes).
#pragma once

#include <QMainWindow>

#include "platform/report/page_description.h"

class QAction;
class QComboBox;
class QLabel;
class QScrollArea;
class QSpinBox;

namespace platform {
class SettingsManager;
}

namespace platform::report {

class PrintPreview : public QMainWindow {
  Q_OBJECT
 public:
  inline static constexpr const char* kSettingsSection = "_PreviewWindow_";

  explicit PrintPreview(const PageDescription& pages, QWidget* parent = nullptr);

  void SetSettings(SettingsManager* settings) { settings_ = settings; }
  void SetUserZoom(bool on);
  // Restores the place from the settings section and shows the window.
  void Open();
  // Closes the window for the run (after Print), without asking for Exit.
  void CloseQuietly();

  int page_count() const { return static_cast<int>(pages_.pages.size()); }
  int current_page() const { return current_; }  // from 0
  void ShowPage(int index);
  // Pixels per percent of zoom: 100 shows the page at its real size on a
  // 96-dpi screen. 0 < zoom.
  void SetZoomPercent(int percent);
  int zoom_percent() const { return zoom_; }

  QAction* print_action() const { return print_; }
  QAction* save_action() const { return save_; }
  QAction* exit_action() const { return exit_; }
  QComboBox* zoom_list() const { return zoom_list_; }
  QLabel* page_picture() const { return picture_; }
  QLabel* page_count_label() const { return of_label_; }
  QSpinBox* page_box() const { return page_box_; }

 signals:
  void printRequested();
  void saveRequested();
  void exitRequested();

 protected:
  void closeEvent(QCloseEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void Render();
  void ZoomChosen(int index);
  int FitZoom(bool width_only) const;

  const PageDescription& pages_;
  SettingsManager* settings_ = nullptr;
  int current_ = 0;
  int zoom_ = 100;
  int fit_ = 0;  // 0 none, 1 page width, 2 whole page
  QScrollArea* scroll_;
  QLabel* picture_;
  QSpinBox* page_box_;
  QLabel* of_label_;
  QComboBox* zoom_list_;
  QAction* print_;
  QAction* save_;
  QAction* exit_;
  QAction* first_;
  QAction* previous_;
  QAction* next_;
  QAction* last_;
  QAction* zoom_in_;
  QAction* zoom_out_;
  QAction* zoom_action_holder_ = nullptr;
  bool exit_signalled_ = false;
};

}  // namespace platform::report
