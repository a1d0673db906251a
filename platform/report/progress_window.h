// ProgressWindow: the small window shown while a report reads its records.
//
// Caption "Progress...", 142 x 59 dialog units, fixed size, no system menu
// (so no close box), centred. Fields in this order, positions in dialog
// units:
//   1 ?PROGRESS:THERMOMETER  progress bar 0..100   15, 15, 111, 12
//   2 ?PROGRESS:USERSTRING   text, centred          0,  3, 141, 10
//   3 ?PROGRESS:PCTTEXT      text, centred          0, 30, 141, 10
//   4 ?PROGRESS:CANCEL       button "Cancel"       45, 42,  50, 15
// The window owns the run's timer; every tick() the run reads a batch of
// records. Cancel (the button, Esc, or an attempt to close the window)
// emits cancelled().
#pragma once

#include <QDialog>
#include <optional>

class QLabel;
class QProgressBar;
class QPushButton;
class QTimer;

namespace platform::report {

class ProgressWindow : public QDialog {
  Q_OBJECT
 public:
  inline static constexpr int kTimerHundredths = 10;

  explicit ProgressWindow(QWidget* parent = nullptr);

  void SetPercent(int percent);
  void SetUserString(const QString& text);

  QProgressBar* thermometer() const { return thermometer_; }
  QLabel* user_string() const { return user_string_; }
  QLabel* percent_text() const { return percent_text_; }
  QPushButton* cancel_button() const { return cancel_; }
  QTimer* timer() const { return timer_; }

 signals:
  void tick();
  void cancelled();

 protected:
  void closeEvent(QCloseEvent* event) override;
  void reject() override;

 private:
  QProgressBar* thermometer_;
  QLabel* user_string_;
  QLabel* percent_text_;
  QPushButton* cancel_;
  QTimer* timer_;
  bool closing_ = false;

  friend class ReportRun;
};

// Turns the records read into a percentage. With a count of the records to
// come it is the share read. Without one it places each record's progress
// key (the run's sort field) in the range of keys: the key's first three
// letters and digits, case folded, read as a number in base 37, between the
// first key seen and the end of the range; the range is found as the keys
// come. Keys that never change leave the estimate where it is; reaching the
// end shows 100.
class ProgressEstimator {
 public:
  void SetCount(std::optional<qint64> count) { count_ = count; }
  // Accounts for one more record with progress key `key`; returns the percent.
  int Step(const QString& key);
  int percent() const { return percent_; }

  static double KeyPosition(const QString& key);

 private:
  std::optional<qint64> count_;
  qint64 read_ = 0;
  std::optional<double> low_;
  int percent_ = 0;
};

}  // namespace platform::report
