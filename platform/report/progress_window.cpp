/*
 * Builds the fixed-size progress dialog a report run shows while it reads records, and estimates
 * how far the reading has got. The window lays out its bar, two labels and Cancel button in dialog
 * units. It forwards nothing but Cancel, Esc and close attempts, which all become cancelled(); the
 * run that owns it sets closing_ before it closes the window itself. ProgressEstimator is fed one
 * key per record through Step() and keeps the highest percentage reached, from a record count when
 * one is set or from key positions otherwise.
 */
#include "platform/report/progress_window.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <algorithm>

#include "platform/dialog_units.h"

namespace platform::report {

ProgressWindow::ProgressWindow(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::MSWindowsFixedSizeDialogHint) {
  setFont(DialogFont());
  const DialogUnits u(font());
  // Dialog units scale with the dialog font, so place() converts each layout position and size to
  // pixels before setting geometry.
  auto place = [&u](QWidget* w, int x, int y, int width, int height) {
    w->setGeometry(u.ToPixelsX(x), u.ToPixelsY(y), u.ToPixelsX(width), u.ToPixelsY(height));
  };
  thermometer_ = new QProgressBar(this);
  thermometer_->setRange(0, 100);
  thermometer_->setValue(0);
  thermometer_->setTextVisible(false);
  place(thermometer_, 15, 15, 111, 12);
  user_string_ = new QLabel(this);
  user_string_->setAlignment(Qt::AlignCenter);
  place(user_string_, 0, 3, 141, 10);
  percent_text_ = new QLabel(this);
  percent_text_->setAlignment(Qt::AlignCenter);
  place(percent_text_, 0, 30, 141, 10);
  cancel_ = new QPushButton(tr("Cancel"), this);
  place(cancel_, 45, 42, 50, 15);
  timer_ = new QTimer(this);
  // kTimerHundredths is in hundredths of a second; times 10 gives the interval in milliseconds,
  // 100 ms here.
  timer_->setInterval(kTimerHundredths * 10);

  connect(cancel_, &QPushButton::clicked, this, &ProgressWindow::cancelled);
  connect(timer_, &QTimer::timeout, this, &ProgressWindow::tick);

  setWindowTitle(tr("Progress..."));
  setFixedSize(u.ToPixels(142, 59));
  // Centres the window on the primary screen's free area; with no primary screen the window stays
  // where Qt puts it.
  if (const QScreen* screen = QGuiApplication::primaryScreen()) {
    QRect r(QPoint(), size());
    r.moveCenter(screen->availableGeometry().center());
    move(r.topLeft());
  }
}

void ProgressWindow::SetPercent(int percent) {
  // Out-of-range input is pinned, so 130 shows a full bar and "100% Complete".
  percent = std::clamp(percent, 0, 100);
  thermometer_->setValue(percent);
  percent_text_->setText(tr("%1% Complete").arg(percent));
}

void ProgressWindow::SetUserString(const QString& text) { user_string_->setText(text); }

void ProgressWindow::closeEvent(QCloseEvent* event) {
  // Set by the owning run just before it closes the window itself, so that close is let through
  // instead of being turned into a cancel.
  if (closing_) {
    event->accept();
    return;
  }
  // The window has no close box; any other attempt to close it cancels.
  event->ignore();
  emit cancelled();
}

// Esc reaches reject(); emitting cancelled() without calling the base keeps the dialog open until
// the run closes it.
void ProgressWindow::reject() { emit cancelled(); }

int ProgressEstimator::Step(const QString& key) {
  ++read_;
  if (count_ && *count_ > 0) {
    // With a known count the result is the share read, capped at 100: 3 of 8 records gives 300 / 8
    // = 37.
    percent_ = static_cast<int>(std::min<qint64>(100, read_ * 100 / *count_));
    return percent_;
  }
  const double at = KeyPosition(key);
  // low_ is the lowest key position seen so far, taken as the start of the range; the end of the
  // range is 1.0.
  if (!low_ || at < *low_) low_ = at;
  if (*low_ < 1.0) {
    // For example, low 0.3 and a key at 0.65 give 0.35 * 100 / 0.7 = 50. The max keeps the bar
    // from moving back when a lower key widens the range, and 99 is the cap until the records end.
    const int p = static_cast<int>((at - *low_) * 100.0 / (1.0 - *low_));
    percent_ = std::clamp(std::max(p, percent_), 0, 99);
  }
  return percent_;
}

double ProgressEstimator::KeyPosition(const QString& key) {
  // Letters and digits only, case folded: 0-9 then A-Z, 1..36; 0 pads.
  double position = 0, scale = 1.0;
  int taken = 0;
  for (QChar c : key) {
    // Only the first three letters or digits count; other characters are skipped and not counted.
    if (taken == 3) break;
    int value = -1;
    if (c >= u'0' && c <= u'9') value = 1 + (c.unicode() - u'0');
    const QChar up = c.toUpper();
    if (up >= u'A' && up <= u'Z') value = 11 + (up.unicode() - u'A');
    if (value < 0) continue;
    scale /= 37.0;
    // Each character is one base-37 digit after the point: "B" (value 12) gives 12 / 37, about
    // 0.32, and "AB" gives 11 / 37 + 12 / 1369.
    position += value * scale;
    ++taken;
  }
  return position;
}

}  // namespace platform::report
