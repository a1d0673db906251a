/*
 * Drives one report run, from opening the records to printing or saving the pages, on the GUI
 * thread through signals. Start() opens the reader and the progress window, and each timer tick
 * pulls records into the ReportWriter and feeds the ProgressEstimator. EndOfRecords() takes the
 * pages and hands them to a PrintPreview, whose print, save and exit requests come back to
 * Print(), SaveAs() and Exit(). Every ending goes through Finish(), which undoes the set-up and
 * emits finished() once; opened_ and announced_ record which set-up steps happened, so only those
 * are undone.
 */
#include "platform/report/report_run.h"

#include <QElapsedTimer>
#include <QPrinter>
#include <QTimer>

#include "platform/error_manager.h"
#include "platform/help.h"
#include "platform/report/pictures.h"
#include "platform/report/print_preview.h"
#include "platform/report/progress_window.h"
#include "platform/report/report_output.h"
#include "platform/settings_manager.h"

namespace platform::report {

ReportRun::ReportRun(ReportRunSettings settings, std::unique_ptr<RecordReader> reader,
                     QObject* parent)
    : QObject(parent),
      settings_(std::move(settings)),
      reader_(std::move(reader)),
      estimator_(std::make_unique<ProgressEstimator>()) {}

ReportRun::~ReportRun() {
  // Ending a live run here still closes the reader and withdraws the procedure name; QPointers
  // read null for windows already destroyed, so those deletes do nothing.
  if (running_) Finish(Outcome::kClosed);
  delete preview_;
  delete progress_;
}

void ReportRun::Start() {
  if (running_) return;
  running_ = true;
  const GlobalServices& services = settings_.services;
  if (services.errors) {
    services.errors->Announce(settings_.procedure);
    announced_ = true;
  }
  if (settings_.context) settings_.context->TakeRequest();
  // A missing reader ends the run like a failed open; opened_ stays false, so Finish() does not
  // close the reader.
  if (!reader_ || !reader_->Open()) {
    Finish(Outcome::kOpenFailed);
    return;
  }
  opened_ = true;

  progress_ = new ProgressWindow;
  progress_->SetUserString(QString());
  progress_->SetPercent(0);
  if (services.settings)
    services.settings->FetchWindow(settings_.procedure, progress_, false);
  if (services.help)
    help_ = new HelpHandler(*services.help, progress_, services.help->help_file(), QString());
  estimator_->SetCount(reader_->EstimatedCount());
  connect(progress_, &ProgressWindow::tick, this, &ReportRun::Tick);
  connect(progress_, &ProgressWindow::cancelled, this, [this] { Finish(Outcome::kCancelled); });

  // Opening the report: pictures are drawn into the pages and marked for
  // the PDF writer, which embeds their files.
  SetPicturePrintMode(kDrawPictures | kMarkPictures);
  writer_ = std::make_unique<ReportWriter>(settings_.layout);
  progress_->show();
  progress_->timer()->start();
}

void ReportRun::Tick() {
  // Once the preview exists the records are done, so any tick still queued is ignored.
  if (!running_ || preview_) return;
  QElapsedTimer clock;
  clock.start();
  FieldValues record;
  int done = 0;
  for (;;) {
    // With records_per_tick set, a tick reads exactly that many records. Otherwise it reads until
    // slice_ms have passed, but always at least one record, so slow records still advance; at 60
    // ms and 5 ms per record that is about 12 records per tick.
    if (settings_.records_per_tick > 0 ? done >= settings_.records_per_tick
                                       : done > 0 && clock.elapsed() >= settings_.slice_ms)
      break;
    if (!reader_->Next(record)) {
      // Returning skips the percent update, because EndOfRecords() has already shown 100.
      EndOfRecords();
      return;
    }
    writer_->PrintDetail(record);
    ++read_;
    ++done;
    estimator_->Step(record.Value(settings_.progress_field).toString());
  }
  progress_->SetPercent(estimator_->percent());
}

void ReportRun::EndOfRecords() {
  // Stopped first, so no tick arrives while the window is closing or the preview is open.
  progress_->timer()->stop();
  progress_->SetPercent(100);
  // When no record passed, no pages are made and the run ends after the message.
  if (read_ == 0) {
    CloseProgress();
    if (settings_.services.errors) settings_.services.errors->Throw(kNoRecordsMessage);
    Finish(Outcome::kNoRecords);
    return;
  }
  // TakePages() finishes the writer, printing the last group footer and closing the last page.
  pages_ = writer_->TakePages();
  CloseProgress();
  preview_ = new PrintPreview(pages_);
  // The preview deletes itself on close; preview_ is a QPointer and then reads null.
  preview_->setAttribute(Qt::WA_DeleteOnClose);
  preview_->SetSettings(settings_.services.settings);
  preview_->SetUserZoom(settings_.user_zoom);
  connect(preview_, &PrintPreview::printRequested, this, &ReportRun::Print);
  connect(preview_, &PrintPreview::saveRequested, this, &ReportRun::SaveAs);
  connect(preview_, &PrintPreview::exitRequested, this, &ReportRun::Exit);
  preview_->Open();
}

void ReportRun::Print() {
  if (!preview_) return;
  QPrinter fallback(QPrinter::HighResolution);
  // With no printer in the settings, a default high-resolution printer is used.
  QPrinter& printer = settings_.printer ? *settings_.printer : fallback;
  if (!PrintPages(printer, pages_)) {
    // Nothing went to the printer: say so, and leave the preview open so
    // that the pages can still be saved or printed after a new set-up.
    if (settings_.services.errors) {
      MessageArgs args;
      // Names the printer, or the output file when the printer writes to a file.
      args.file = printer.printerName().isEmpty() ? printer.outputFileName() : printer.printerName();
      settings_.services.errors->Throw(kPrintFailedMessage, args);
    }
    return;
  }
  // The preview is closed first, so Finish() finds it no longer visible and skips it.
  preview_->CloseQuietly();
  Finish(Outcome::kPrinted);
}

void ReportRun::SaveAs() {
  if (!preview_) return;
  SaveNameAsker* asker = settings_.save_asker;
  if (!asker) {
    // Made on first use and kept for later saves in the same run.
    if (!default_asker_) default_asker_ = std::make_unique<FileDialogAsker>();
    asker = default_asker_.get();
  }
  const std::optional<QString> name = asker->Ask(
      preview_, QString::fromLatin1(kSavePdfTitle), DialogFilters(QString::fromLatin1(kSavePdfFilter)));
  if (!name || name->isEmpty()) return;  // nothing written; the preview stays
  const QString path = WithPdfExtension(*name);
  const pdf::WriteResult result = ExportPdf(pages_, settings_.pdf, path, preview_);
  // A cancel inside the writer shows no message; saved() is still emitted with ok false.
  if (!result.ok && !result.cancelled && settings_.services.errors) {
    MessageArgs args;
    args.file = path;
    args.error_text = result.error;
    settings_.services.errors->Throw(kExportFailedMessage, args);
  }
  // Emitted for every attempted write, whether it succeeds or fails, but not when the name dialog
  // is cancelled.
  emit saved(path, result.ok);
}

void ReportRun::Exit() {
  if (preview_ && preview_->isVisible()) preview_->CloseQuietly();
  Finish(Outcome::kClosed);
}

void ReportRun::CloseProgress() {
  if (!progress_) return;
  progress_->timer()->stop();
  if (settings_.services.settings)
    settings_.services.settings->UpdateWindow(settings_.procedure, progress_, false);
  // Lets the window's closeEvent accept this close; otherwise the close would emit cancelled() and
  // call Finish() again.
  progress_->closing_ = true;
  progress_->close();
  // deleteLater rather than delete, because this can run inside the window's own cancelled()
  // signal.
  progress_->deleteLater();  // takes the help handler with it
  progress_ = nullptr;
  // The handler goes with the window, so only the pointer is cleared here.
  help_ = nullptr;
}

void ReportRun::Finish(Outcome outcome) {
  // Repeated calls do nothing, so each run emits finished() only once.
  if (!running_) return;
  running_ = false;
  CloseProgress();
  if (preview_ && preview_->isVisible()) preview_->CloseQuietly();
  if (opened_) reader_->Close();
  opened_ = false;
  if (announced_ && settings_.services.errors)
    settings_.services.errors->Withdraw(settings_.procedure);
  announced_ = false;
  // Emitted last, after all clean-up, so a receiver may delete the run.
  emit finished(outcome);
}

}  // namespace platform::report
