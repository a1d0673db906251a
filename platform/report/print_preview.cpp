/*
 * Builds the preview window's actions, menus and toolbar, and renders the current page into a
 * label inside a scroll area. Navigation and zoom controls all lead to ShowPage or SetZoomPercent,
 * which update state and call Render; a nonzero fit_ makes Render recompute zoom_ from the
 * viewport. Print, Save and Exit only emit signals, and exit_signalled_ keeps exitRequested from
 * being emitted twice.
 */
#include "platform/report/print_preview.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QGuiApplication>
#include <QIcon>
#include <QImage>
#include <QLabel>
#include <QMenuBar>
#include <QPainter>
#include <QPixmap>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSpinBox>
#include <QStyle>
#include <QToolBar>
#include <algorithm>

#include "platform/report/page_painter.h"
#include "platform/settings_manager.h"

namespace platform::report {
namespace {

// Ascending order matters: the Zoom In and Zoom Out handlers search this list in order for the
// next step.
constexpr int kZoomSteps[] = {25, 50, 75, 100, 150, 200, 300};

// A printer seen from the front: paper going in at the top, the body, and
// the printed sheet coming out; drawn here so the toolbar needs no files.
QIcon PrinterIcon() {
  QPixmap pixmap(32, 32);
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(QColor(60, 60, 60), 1.5));
  p.setBrush(Qt::white);
  p.drawRect(QRectF(9, 3, 14, 10));                      // paper in
  p.setBrush(QColor(150, 155, 165));
  p.drawRoundedRect(QRectF(3, 11, 26, 12), 2, 2);        // body
  p.setBrush(QColor(90, 200, 90));
  p.drawEllipse(QRectF(23, 14, 3, 3));                    // light
  p.setBrush(Qt::white);
  p.drawRect(QRectF(8, 19, 16, 10));                      // sheet out
  p.setPen(QPen(QColor(120, 120, 120), 1));
  p.drawLine(QPointF(11, 23), QPointF(21, 23));
  p.drawLine(QPointF(11, 26), QPointF(19, 26));
  return QIcon(pixmap);
}

}  // namespace

PrintPreview::PrintPreview(const PageDescription& pages, QWidget* parent)
    : QMainWindow(parent), pages_(pages) {
  picture_ = new QLabel;
  picture_->setAlignment(Qt::AlignCenter);
  scroll_ = new QScrollArea;
  scroll_->setWidget(picture_);
  scroll_->setAlignment(Qt::AlignCenter);
  scroll_->setBackgroundRole(QPalette::Dark);
  setCentralWidget(scroll_);

  QStyle* s = style();
  // The desktop theme's print icon is used when it has one, the drawn icon otherwise.
  print_ = new QAction(QIcon::fromTheme(QStringLiteral("document-print"), PrinterIcon()), tr("&Print"), this);
  print_->setStatusTip(tr("Print the report"));
  save_ = new QAction(tr("&Save As..."), this);
  save_->setStatusTip(tr("Save the report as a file"));
  exit_ = new QAction(s->standardIcon(QStyle::SP_DialogCloseButton), tr("E&xit"), this);
  exit_->setStatusTip(tr("Close the preview without printing"));
  first_ = new QAction(s->standardIcon(QStyle::SP_MediaSkipBackward), tr("&First Page"), this);
  previous_ = new QAction(s->standardIcon(QStyle::SP_MediaSeekBackward), tr("P&revious Page"), this);
  next_ = new QAction(s->standardIcon(QStyle::SP_MediaSeekForward), tr("&Next Page"), this);
  last_ = new QAction(s->standardIcon(QStyle::SP_MediaSkipForward), tr("&Last Page"), this);
  zoom_in_ = new QAction(tr("Zoom &In"), this);
  zoom_out_ = new QAction(tr("Zoom &Out"), this);
  previous_->setShortcut(QKeySequence(Qt::Key_PageUp));
  next_->setShortcut(QKeySequence(Qt::Key_PageDown));
  first_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Home));
  last_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_End));

  page_box_ = new QSpinBox;
  // At least 1 so the spin box range stays valid for a report with no pages.
  page_box_->setRange(1, std::max(1, page_count()));
  page_box_->setAccessibleName(tr("Page"));
  of_label_ = new QLabel(tr(" of %1 ").arg(page_count()));
  zoom_list_ = new QComboBox;
  zoom_list_->addItem(tr("Page Width"));
  zoom_list_->addItem(tr("Whole Page"));
  for (int z : kZoomSteps) zoom_list_->addItem(tr("%1%").arg(z), z);
  // Index 1 is "Whole Page", matching fit_ = 2; the first two entries carry no data, the
  // percentages carry their number.
  zoom_list_->setCurrentIndex(1);
  fit_ = 2;

  connect(print_, &QAction::triggered, this, &PrintPreview::printRequested);
  connect(save_, &QAction::triggered, this, &PrintPreview::saveRequested);
  connect(exit_, &QAction::triggered, this, [this] {
    // Remembered so that closing the window afterwards does not emit exitRequested a second time.
    exit_signalled_ = true;
    emit exitRequested();
  });
  connect(first_, &QAction::triggered, this, [this] { ShowPage(0); });
  connect(previous_, &QAction::triggered, this, [this] { ShowPage(current_ - 1); });
  connect(next_, &QAction::triggered, this, [this] { ShowPage(current_ + 1); });
  connect(last_, &QAction::triggered, this, [this] { ShowPage(page_count() - 1); });
  connect(page_box_, &QSpinBox::valueChanged, this, [this](int v) { ShowPage(v - 1); });
  connect(zoom_list_, &QComboBox::activated, this, &PrintPreview::ZoomChosen);
  connect(zoom_in_, &QAction::triggered, this, [this] {
    // Takes the first step above the current zoom, so a fitted zoom of 87 goes to 100; at 300 or
    // more nothing happens.
    for (int z : kZoomSteps)
      if (z > zoom_) return SetZoomPercent(z);
  });
  connect(zoom_out_, &QAction::triggered, this, [this] {
    // Walks the steps downwards to the first below the current zoom; at 25 or less nothing
    // happens.
    for (auto it = std::rbegin(kZoomSteps); it != std::rend(kZoomSteps); ++it)
      if (*it < zoom_) return SetZoomPercent(*it);
  });

  QMenu* file = menuBar()->addMenu(tr("&File"));
  file->addAction(print_);
  file->addAction(save_);
  file->addSeparator();
  file->addAction(exit_);
  QMenu* view = menuBar()->addMenu(tr("&View"));
  view->addAction(next_);
  view->addAction(previous_);
  view->addAction(first_);
  view->addAction(last_);
  view->addSeparator();
  view->addAction(zoom_in_);
  view->addAction(zoom_out_);

  QToolBar* bar = addToolBar(tr("Preview"));
  bar->setMovable(false);
  bar->addAction(print_);
  bar->addAction(exit_);
  bar->addSeparator();
  bar->addAction(first_);
  bar->addAction(previous_);
  bar->addWidget(page_box_);
  bar->addWidget(of_label_);
  bar->addAction(next_);
  bar->addAction(last_);
  bar->addSeparator();
  // The returned action is the handle SetUserZoom uses to show or hide the combo box on the
  // toolbar.
  zoom_action_holder_ = bar->addWidget(zoom_list_);

  setWindowTitle(tr("Report Preview"));
  resize(720, 800);
  // Fits the window into the primary screen's free area, keeping 40 pixels of height spare, and
  // centres it there.
  if (const QScreen* screen = QGuiApplication::primaryScreen()) {
    const QRect area = screen->availableGeometry();
    resize(std::min(720, area.width()), std::min(860, area.height() - 40));
    QRect r(QPoint(), size());
    r.moveCenter(area.center());
    move(r.topLeft());
  }
  // User zoom starts off, so the window stays on Whole Page until SetUserZoom(true).
  SetUserZoom(false);
  // Open renders again after showing the window, when a fitted zoom reads the viewport size anew.
  ShowPage(0);
}

void PrintPreview::SetUserZoom(bool on) {
  zoom_action_holder_->setVisible(on);
  zoom_list_->setEnabled(on);
  zoom_in_->setEnabled(on);
  zoom_out_->setEnabled(on);
}

void PrintPreview::Open() {
  if (settings_) settings_->FetchWindow(QString::fromLatin1(kSettingsSection), this, true);
  show();
  Render();
}

void PrintPreview::CloseQuietly() {
  exit_signalled_ = true;
  close();
}

void PrintPreview::ShowPage(int index) {
  if (page_count() == 0) return;
  // Clamping keeps Previous on the first page and Next on the last page where they are.
  index = std::clamp(index, 0, page_count() - 1);
  current_ = index;
  {
    // Blocks valueChanged, whose handler would call ShowPage again.
    const QSignalBlocker block(page_box_);
    page_box_->setValue(index + 1);
  }
  first_->setEnabled(index > 0);
  previous_->setEnabled(index > 0);
  next_->setEnabled(index + 1 < page_count());
  last_->setEnabled(index + 1 < page_count());
  Render();
}

void PrintPreview::SetZoomPercent(int percent) {
  zoom_ = std::clamp(percent, 10, 400);
  // Choosing a percentage turns fitting off, so resizes no longer change the zoom.
  fit_ = 0;
  // A value between steps, such as 120, finds no entry and leaves the list's selection as it was.
  const int i = zoom_list_->findData(zoom_);
  if (i >= 0) zoom_list_->setCurrentIndex(i);
  Render();
}

void PrintPreview::ZoomChosen(int index) {
  if (index == 0 || index == 1) {
    // Index 0 (Page Width) becomes fit_ 1 and index 1 (Whole Page) becomes fit_ 2.
    fit_ = index + 1;
    Render();
  } else {
    SetZoomPercent(zoom_list_->itemData(index).toInt());
  }
}

int PrintPreview::FitZoom(bool width_only) const {
  // Leaves a 12-pixel margin on each side of the page inside the viewport.
  const QSize view = scroll_->viewport()->size() - QSize(24, 24);
  // Paper size in pixels at 96 per inch: 8500 mils wide is 816 pixels.
  const double page_w = pages_.paper.width() * 96.0 / 1000.0;
  const double page_h = pages_.paper.height() * 96.0 / 1000.0;
  double z = view.width() / page_w;
  if (!width_only) z = std::min(z, view.height() / page_h);
  // A 700x800 viewport gives 676x776; the whole Letter page takes min(676/816, 776/1056) = 0.73,
  // so 73%, and never less than 10.
  return std::max(10, static_cast<int>(z * 100));
}

void PrintPreview::Render() {
  if (fit_ != 0) zoom_ = FitZoom(fit_ == 1);
  if (page_count() == 0) {
    picture_->clear();
    return;
  }
  const double ratio = devicePixelRatioF();
  // 96 pixels per inch scaled by zoom, taken per mil and multiplied by the device pixel ratio; at
  // 100% and ratio 1 this is 0.096.
  const double pixels_per_mil = 96.0 * zoom_ / 100.0 / 1000.0 * ratio;
  const QSize size(static_cast<int>(pages_.paper.width() * pixels_per_mil),
                   static_cast<int>(pages_.paper.height() * pixels_per_mil));
  QImage image(size, QImage::Format_RGB32);
  image.fill(Qt::white);
  {
    QPainter painter(&image);
    PaintPage(painter, pages_.pages[current_], pixels_per_mil);
    painter.setPen(QColor(128, 128, 128));
    // A grey outline one pixel inside the image edge marks the paper border.
    painter.drawRect(image.rect().adjusted(0, 0, -1, -1));
  }
  image.setDevicePixelRatio(ratio);
  picture_->setPixmap(QPixmap::fromImage(image));
  picture_->resize(picture_->sizeHint());
}

void PrintPreview::resizeEvent(QResizeEvent* event) {
  QMainWindow::resizeEvent(event);
  // Only fitted zooms depend on the window size; a hidden window is rendered by Open.
  if (fit_ != 0 && isVisible()) Render();
}

void PrintPreview::closeEvent(QCloseEvent* event) {
  if (settings_) settings_->UpdateWindow(QString::fromLatin1(kSettingsSection), this, true);
  event->accept();
  // Closing the window by its close box is the same as Exit.
  if (!exit_signalled_) {
    exit_signalled_ = true;
    emit exitRequested();
  }
}

}  // namespace platform::report
