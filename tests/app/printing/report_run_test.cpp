// The report run as the user meets it: progress window, "No Records",
// Cancel, the preview with Print, Save As and Exit, and the files that come
// out, read back with poppler.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTimer>

#include "platform/dialog_units.h"
#include "platform/report/print_preview.h"
#include "platform/report/progress_window.h"
#include "app/printing/printing_fixture.h"
#include "support/pdf_probe.h"

namespace ravelin {
namespace {

using platform::report::ReportRun;
using Outcome = platform::report::ReportRun::Outcome;

// Runs a report on the fixture's context and services, keeping a spy on its finished signal so the
// outcome can be read after the run object may be gone.
class ReportRunTest : public testing::PrintingFixture {
 protected:
  // Starts report `kind` for `name` and waits for its preview (or its end).
  QPointer<ReportRun> Start(ReportKind kind, const QString& name) {
    // pcat is set first because the report's item filter compares against pcat when it runs.
    testing::SetPcat(name);
    ReportRun* run = CreateReport(kind, context_, environment_);
    // The spy is attached before Start, so a finished signal sent from inside Start, as with no
    // records, is still caught.
    spy_ = std::make_unique<QSignalSpy>(run, &ReportRun::finished);
    run->Start();
    QPointer<ReportRun> guard(run);
    (void)QTest::qWaitFor([&] { return !guard || guard->preview() || !spy_->isEmpty(); }, 10000);
    return guard;
  }
  // Returns the outcome of the first finished signal, waiting up to ten seconds if none has come
  // yet. It gives std::nullopt on timeout, so EXPECT_EQ against an outcome fails instead of
  // crashing.
  std::optional<Outcome> Finished() {
    if (spy_->isEmpty() && !spy_->wait(10000)) return std::nullopt;
    return spy_->first().first().value<Outcome>();
  }
  std::unique_ptr<QSignalSpy> spy_;
};

TEST_F(ReportRunTest, NoMatchingItemsEndsWithNoRecordsAndNoPreview) {
  AddItems("Home", 3);
  // A blank name, a name without items, and the same name in other case.
  for (const QString& name : {QString(), QStringLiteral("Garden"), QStringLiteral("HOME")}) {
    // Cleared each round so that exactly one message belongs to this name.
    log_->shown.clear();
    QPointer<ReportRun> run = Start(ReportKind::kChecklist, name);
    EXPECT_EQ(Finished(), Outcome::kNoRecords) << name.toStdString();
    ASSERT_EQ(log_->shown.size(), 1u);
    EXPECT_EQ(log_->shown[0].title, "No Records");
    EXPECT_EQ(log_->shown[0].text, "There are no records available to process.");
    for (QWidget* w : QApplication::topLevelWidgets())
      EXPECT_FALSE(w->isVisible() && qobject_cast<platform::report::PrintPreview*>(w));
  }
  // A procedure is listed while its run is going, so an empty list shows every run here ended and
  // left nothing registered.
  EXPECT_TRUE(errors_.procedures().isEmpty());
}

TEST_F(ReportRunTest, ProgressWindowAsDesigned) {
  AddItems("Long", 400);
  // At 5 records a tick, 400 items need 80 ticks, so the run is still going when 100 records have
  // been read and the cancel click lands mid-run.
  environment_.records_per_tick = 5;
  context_.codes().request = platform::request::kChangeRecord;
  testing::SetPcat("Long");
  ReportRun* run = CreateReport(ReportKind::kChecklist1, context_, environment_);
  QPointer<ReportRun> guard(run);
  run->Start();
  // Start takes the pending request and resets it to kNone.
  EXPECT_EQ(context_.codes().request, platform::request::kNone);  // taken
  EXPECT_TRUE(errors_.procedures().contains("checklist1"));
  platform::report::ProgressWindow* w = run->progress_window();
  ASSERT_NE(w, nullptr);
  // Sizes are given in dialog units of the window's own font, so these checks hold whatever font
  // the platform gives.
  const platform::DialogUnits u(w->font());
  EXPECT_EQ(w->windowTitle(), "Progress...");
  EXPECT_EQ(w->size(), u.ToPixels(142, 59));
  EXPECT_FALSE(w->windowFlags() & Qt::WindowSystemMenuHint);
  EXPECT_EQ(w->timer()->interval(), 100);
  EXPECT_EQ(w->cancel_button()->text(), "Cancel");
  EXPECT_EQ(w->cancel_button()->geometry(), QRect(u.ToPixelsX(45), u.ToPixelsY(42), u.ToPixelsX(50), u.ToPixelsY(15)));
  EXPECT_EQ(w->thermometer()->geometry(), QRect(u.ToPixelsX(15), u.ToPixelsY(15), u.ToPixelsX(111), u.ToPixelsY(12)));
  EXPECT_EQ(w->user_string()->text(), "");
  // Once 100 of 400 records are read, the bar must lie strictly between 0 and 100.
  EXPECT_TRUE(QTest::qWaitFor([&] { return run->records_read() >= 100; }, 10000));
  EXPECT_TRUE(w->percent_text()->text().endsWith("% Complete"));
  EXPECT_GT(w->thermometer()->value(), 0);
  EXPECT_LT(w->thermometer()->value(), 100);
  // The position set here is what Cancel saves under the report's name in the configuration.
  w->move(31, 47);
  QTest::mouseClick(w->cancel_button(), Qt::LeftButton);
  EXPECT_TRUE(guard.isNull() || !guard->running());
  // The place is kept under the report's name.
  EXPECT_TRUE(config_.Read("ravelin").contains("[checklist1]"));
}

TEST_F(ReportRunTest, CancelDuringALongRunEndsWithoutPreview) {
  // 3000 items at 10 a tick leave plenty of ticks, so a cancel after the first records still lands
  // before the end, as the two bounds below confirm.
  AddItems("Long", 3000);
  environment_.records_per_tick = 10;
  testing::SetPcat("Long");
  ReportRun* run = CreateReport(ReportKind::kChecklist, context_, environment_);
  QSignalSpy finished(run, &ReportRun::finished);
  run->Start();
  EXPECT_TRUE(QTest::qWaitFor([&] { return run->records_read() > 0; }, 10000));
  ASSERT_GT(run->records_read(), 0);
  ASSERT_LT(run->records_read(), 3000);
  QTest::mouseClick(run->progress_window()->cancel_button(), Qt::LeftButton);
  // Checked right after the click with no wait: the cancel sends finished at once.
  ASSERT_EQ(finished.size(), 1);
  EXPECT_EQ(finished.first().first().value<Outcome>(), Outcome::kCancelled);
  EXPECT_EQ(run->preview(), nullptr);
  EXPECT_TRUE(log_->shown.empty());
  EXPECT_TRUE(errors_.procedures().isEmpty());
  QTest::qWait(300);  // no further tick brings a preview up
  for (QWidget* w : QApplication::topLevelWidgets())
    EXPECT_FALSE(w->isVisible()) << w->windowTitle().toStdString();
}

TEST_F(ReportRunTest, PrintSendsThePagesToThePrinterAndEndsTheRun) {
  // 25 checklist items lay out as 10, 10 and 5 per page, hence three pages. Thing25 has priority
  // 0, so it prints first.
  AddItems("Home", 25);
  QPointer<ReportRun> run = Start(ReportKind::kChecklist, "Home");
  ASSERT_TRUE(run && run->preview());
  EXPECT_EQ(run->preview()->windowTitle(), "Report Preview");
  EXPECT_EQ(run->preview()->page_count(), 3);
  EXPECT_EQ(run->preview()->print_action()->text(), "&Print");
  EXPECT_EQ(run->preview()->exit_action()->text(), "E&xit");
  EXPECT_EQ(run->preview()->save_action()->text(), "&Save As...");
  EXPECT_TRUE(run->preview()->zoom_list()->isEnabled());  // user zoom on
  run->preview()->print_action()->trigger();
  EXPECT_EQ(Finished(), Outcome::kPrinted);
  const auto text = testing_support::ReadPdfWords(dir_.filePath("printed.pdf"));
  ASSERT_EQ(text.pages.size(), 3u);
  EXPECT_NE(text.pages[0].Find("Checklist:"), nullptr);
  EXPECT_NE(text.pages[0].Find("Thing25"), nullptr);  // the lowest priority first
  EXPECT_NE(text.pages[2].Find("Home"), nullptr);
  EXPECT_TRUE(errors_.procedures().isEmpty());
}

TEST_F(ReportRunTest, SaveAsWritesThePdfAndKeepsThePreviewOpen) {
  AddItems("Home", 4);
  items_.push_back({QString::fromUtf8("Café"), QString(), 1, QString::fromUtf8("Zoë")});
  QPointer<ReportRun> run = Start(ReportKind::kLittleList, QString::fromUtf8("Café"));
  ASSERT_TRUE(run && run->preview());
  QSignalSpy saved(run.data(), &ReportRun::saved);
  // Three answers for three Save As presses. "list" has no dot and gets ".PDF" added, the
  // std::nullopt cancels, and "named.pdf" already has a dot and is kept as given.
  asker_.answers = {dir_.filePath("list"), std::nullopt, dir_.filePath("named.pdf")};
  run->preview()->save_action()->trigger();
  ASSERT_EQ(saved.size(), 1);
  // The saved signal carries the written path and whether writing succeeded.
  EXPECT_EQ(saved.first().at(0).toString(), dir_.filePath("list.PDF"));
  EXPECT_TRUE(saved.first().at(1).toBool());
  EXPECT_EQ(asker_.titles.value(0), "Save PDF File");
  EXPECT_EQ(asker_.last_filters, (QStringList{"PDF (*.PDF)", "All (*.*)"}));
  EXPECT_TRUE(run->preview()->isVisible());
  // Cancelling the question writes nothing; a name with a dot is kept.
  run->preview()->save_action()->trigger();
  EXPECT_EQ(saved.size(), 1);
  run->preview()->save_action()->trigger();
  EXPECT_EQ(saved.size(), 2);
  EXPECT_TRUE(QFile::exists(dir_.filePath("named.pdf")));
  EXPECT_FALSE(QFile::exists(dir_.filePath("named.pdf.PDF")));

  const auto info = testing_support::ReadPdfInfo(dir_.filePath("list.PDF"));
  EXPECT_TRUE(info.run.err.isEmpty());
  EXPECT_EQ(info.fields.value("Creator"), "ravelin2");
  EXPECT_EQ(info.fields.value("Producer"), "LittleList");
  EXPECT_EQ(info.fields.value("Subject"), "LittleList");
  EXPECT_EQ(info.fields.value("Author", "absent"), "");
  EXPECT_EQ(info.fields.value("Keywords", "absent"), "");
  const auto text = testing_support::ReadPdfWords(dir_.filePath("list.PDF"));
  ASSERT_EQ(text.pages.size(), 1u);
  EXPECT_NE(text.pages[0].Find(QString::fromUtf8("Café")), nullptr);
  EXPECT_NE(text.pages[0].Find(QString::fromUtf8("Zoë")), nullptr);
  // Only the Café item is on the page; the Home items, Thing1 among them, are filtered out by
  // pcat.
  EXPECT_EQ(text.pages[0].Find("Thing1"), nullptr);

  run->preview()->exit_action()->trigger();
  EXPECT_EQ(Finished(), Outcome::kClosed);
  // Save As writes only its own file; the printer's file appears only after Print.
  EXPECT_FALSE(QFile::exists(dir_.filePath("printed.pdf")));  // nothing printed
}

TEST_F(ReportRunTest, OutputsThatFailSaySoAndKeepThePreview) {
  AddItems("Home", 2);
  QPointer<ReportRun> run = Start(ReportKind::kChecklist, "Home");
  ASSERT_TRUE(run && run->preview());
  // The folder does not exist, so both the save and the print below fail. The messages come in the
  // same order as the two actions.
  asker_.answers = {dir_.filePath("no/such/folder/list")};
  run->preview()->save_action()->trigger();
  printer_.setOutputFileName(dir_.filePath("no/such/folder/printed.pdf"));
  run->preview()->print_action()->trigger();
  ASSERT_EQ(log_->shown.size(), 2u);
  EXPECT_EQ(log_->shown[0].title, "PDF File Not Written");
  EXPECT_TRUE(log_->shown[0].text.contains("list.PDF"));
  EXPECT_EQ(log_->shown[1].title, "Print Error");
  ASSERT_TRUE(run && run->preview());
  EXPECT_TRUE(run->preview()->isVisible());
  // With a printer that works, the same preview prints.
  printer_.setOutputFileName(dir_.filePath("printed.pdf"));
  run->preview()->print_action()->trigger();
  EXPECT_EQ(Finished(), Outcome::kPrinted);
  EXPECT_TRUE(QFile::exists(dir_.filePath("printed.pdf")));
}

TEST_F(ReportRunTest, PreviewReopensWhereItWasLeft) {
  AddItems("Home", 2);
  QPointer<ReportRun> run = Start(ReportKind::kChecklist1, "Home");
  ASSERT_TRUE(run && run->preview());
  run->preview()->move(37, 41);
  run->preview()->resize(500, 600);
  run->preview()->close();  // the close box counts as Exit
  EXPECT_EQ(Finished(), Outcome::kClosed);
  // Closing the preview saves its place under a section not named after the report, and the next
  // run's preview opens there.
  EXPECT_TRUE(config_.Read("ravelin").contains("[_PreviewWindow_]"));
  QPointer<ReportRun> again = Start(ReportKind::kChecklist1, "Home");
  ASSERT_TRUE(again && again->preview());
  EXPECT_EQ(again->preview()->pos(), QPoint(37, 41));
  EXPECT_EQ(again->preview()->size(), QSize(500, 600));
  again->preview()->exit_action()->trigger();
}

TEST_F(ReportRunTest, TwoRunsGoOnSideBySide) {
  AddItems("Home", 3);
  AddItems("Work", 40);
  QPointer<ReportRun> home = Start(ReportKind::kChecklist1, "Home");
  // The first run's spy is kept apart, because the next Start replaces spy_ with one for the
  // second run.
  auto home_spy = std::move(spy_);
  QPointer<ReportRun> work = Start(ReportKind::kLittleList, "Work");
  ASSERT_TRUE(home && home->preview() && work && work->preview());
  EXPECT_EQ(home->preview()->page_count(), 1);
  // 40 pocket-list items fill two pages of 20, and the footer that no longer fits moves to a third
  // page.
  EXPECT_EQ(work->preview()->page_count(), 3);
  // The first ends while the second is still open, and each ends alone.
  home->preview()->exit_action()->trigger();
  // Exit ends only the first run: its spy has one outcome while the second run's spy is still
  // empty.
  EXPECT_EQ(home_spy->size(), 1);
  EXPECT_TRUE(spy_->isEmpty());
  work->preview()->print_action()->trigger();
  EXPECT_EQ(Finished(), Outcome::kPrinted);
}

TEST_F(ReportRunTest, EachReportAsksForItsOwnViewOfItems) {
  AddItems("Home", 1);
  for (ReportKind kind : {ReportKind::kChecklist, ReportKind::kChecklist1, ReportKind::kLittleList}) {
    QPointer<ReportRun> run = Start(kind, "Home");
    ASSERT_TRUE(run && run->preview());
    run->preview()->exit_action()->trigger();
  }
  // Each run queries the items once, so three kinds give three queries in run order.
  ASSERT_EQ(queries_.size(), 3u);
  EXPECT_EQ(queries_[0].filter, "ITE:ChecklistName=pcat");
  EXPECT_EQ(queries_[0].appended_order, "ITE:SubCategory");
  EXPECT_EQ(queries_[1].filter, "ITE:ChecklistName=pcat");
  EXPECT_EQ(queries_[1].appended_order, "");
  // The pocket list asks with a lower-case filter and adds no order; only the first checklist
  // appends the sub-category to the order.
  EXPECT_EQ(queries_[2].filter, "ite:checklistname=pcat");
  for (const auto& q : queries_) EXPECT_EQ(q.key, "ITE:ByItem");
}

}  // namespace
}  // namespace ravelin
