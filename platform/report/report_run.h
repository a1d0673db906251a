// ReportRun: one run of a report, from reading the records to the output.
//
//   Start()  -> set-up: the procedure name to the error manager, the
//               caller's request taken, the records opened, the progress
//               window opened at its saved place (settings section named
//               after the procedure) with a help handler on the help file
//               (no topic), the picture print mode set to draw and mark
//   reading  -> every tick of the progress window's timer (10 hundredths of
//               a second) reads records for up to `slice_ms` milliseconds
//               (or `records_per_tick`), prints the detail band of each into
//               the report writer, and shows the estimator's percentage
//   Cancel   -> the run ends at once: no preview, no output, no message
//   the end  -> no record: the error manager's "No Records" message, no
//               preview; otherwise the pages go to the print preview
//   preview  -> "&Print": the preview closes and the pages go to the
//               printer (when the printer cannot take them, a message says
//               so and the preview stays open); "E&xit" (or closing the window): nothing more;
//               "&Save As...": "Save PDF File", the ".PDF" rule, the export
//               window, the PDF writer with the run's document information;
//               the preview stays open, so the user can save again
//   close    -> records closed, progress window's place saved, procedure
//               name withdrawn, help handler released; finished(outcome)
//
// The run lives on the GUI thread and never blocks it: whoever starts it
// (a selection window) keeps itself inactive until finished() and may then
// delete the run. Several runs may go on at once, each with its own windows.
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <memory>
#include <optional>

#include "platform/error_manager.h"
#include "platform/pdf/pdf_writer.h"
#include "platform/report/page_description.h"
#include "platform/report/print_preview.h"
#include "platform/report/progress_window.h"
#include "platform/report/report_layout.h"
#include "platform/report/report_writer.h"
#include "platform/window_context.h"

class QPrinter;

namespace platform {
class HelpHandler;
}

namespace platform::report {

class SaveNameAsker;

// What a run reads: the records that pass its filter, in its order.
class RecordReader {
 public:
  virtual ~RecordReader() = default;
  // Opens the records. False ends the run at once; the reader has told the
  // user why (the table managers' messages).
  virtual bool Open() = 0;
  // The next record, or false at the end.
  virtual bool Next(FieldValues& record) = 0;
  // How many records will pass, when known (drives the percentage).
  virtual std::optional<qint64> EstimatedCount() const = 0;
  virtual void Close() = 0;
};

// The error manager's message shown when no record passes the filter.
inline constexpr int kNoRecordsMessage = msg::kNoRecords;
// The message shown when a PDF file could not be written.
inline constexpr int kExportFailedMessage = 49;
// The message shown when the pages could not be sent to the printer.
inline constexpr int kPrintFailedMessage = 50;

struct ReportRunSettings {
  QString procedure;            // error manager, settings section, PDF producer
  ReportLayout layout;
  pdf::DocumentInfo pdf;        // document information of saved files
  QString progress_field;       // the estimator's key field
  QPrinter* printer = nullptr;  // the current printer
  GlobalServices services;
  WindowContext* context = nullptr;  // the caller's, for its request code
  SaveNameAsker* save_asker = nullptr;  // null: the desktop's file dialog
  int slice_ms = 60;
  int records_per_tick = 0;     // > 0: at most this many records per tick
  bool user_zoom = true;
};

class ReportRun : public QObject {
  Q_OBJECT
 public:
  enum class Outcome { kOpenFailed, kCancelled, kNoRecords, kPrinted, kClosed };
  Q_ENUM(Outcome)

  ReportRun(ReportRunSettings settings, std::unique_ptr<RecordReader> reader,
            QObject* parent = nullptr);
  ~ReportRun() override;

  void Start();

  ProgressWindow* progress_window() const { return progress_; }
  PrintPreview* preview() const { return preview_; }
  const PageDescription& pages() const { return pages_; }
  int records_read() const { return read_; }
  bool running() const { return running_; }
  const ReportRunSettings& settings() const { return settings_; }

  // The preview's commands, also reachable from its menu and toolbar.
  void Print();
  void SaveAs();
  void Exit();

 signals:
  void finished(platform::report::ReportRun::Outcome outcome);
  // A PDF file was written (or failed: ok false), for status and tests.
  void saved(const QString& path, bool ok);

 private:
  void Tick();
  void EndOfRecords();
  void CloseProgress();
  void Finish(Outcome outcome);

  ReportRunSettings settings_;
  std::unique_ptr<RecordReader> reader_;
  std::unique_ptr<ReportWriter> writer_;
  std::unique_ptr<SaveNameAsker> default_asker_;
  QPointer<ProgressWindow> progress_;
  QPointer<PrintPreview> preview_;
  HelpHandler* help_ = nullptr;
  PageDescription pages_;
  int read_ = 0;
  bool running_ = false;
  bool opened_ = false;
  bool announced_ = false;
  std::unique_ptr<ProgressEstimator> estimator_;
};

}  // namespace platform::report
