/*
 * Covers how finished report pages leave the writer. It tests the rule that adds .PDF to a save
 * name, exporting pages to a PDF while a window counts them, and printing through QPrinter onto
 * letter paper. It also tests the preview window's paging and zoom, and the progress estimate and
 * window shown during a run. Pages(count) builds the shared page description, and the PDF checks
 * read the written files back through test-support probes.
 */
#include "platform/report/report_output.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QComboBox>
#include <QLabel>
#include <QPrinter>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTest>

#include "platform/report/print_preview.h"
#include "platform/report/progress_window.h"
#include "platform/report/report_writer.h"
#include "support/pdf_probe.h"

namespace platform::report {
namespace {

// One detail band exactly as tall as the 1000-high detail area fills it, so each record starts a
// new page and Pages(3) yields three pages whose only detail texts are Page1, Page2 and Page3.
PageDescription Pages(int count) {
  ReportLayout r;
  r.detail_area = QRect(1000, 1000, 6500, 1000);
  r.header_area = QRect(1000, 500, 6500, 400);
  r.footer_area = QRect(1000, 10000, 6500, 300);
  TextControl t;
  t.field = "N";
  t.place = {0, 0, kNatural, kNatural};
  r.detail.height = 1000;
  r.detail.controls = {t};
  ReportWriter w(r);
  for (int i = 1; i <= count; ++i) {
    FieldValues v;
    v.Set("N", QStringLiteral("Page%1").arg(i));
    w.PrintDetail(v);
  }
  return w.TakePages();
}

TEST(ReportOutput, PdfNameRule) {
  // The extension is added only when the last path component has no dot; an existing extension,
  // whatever it is, is kept, and an empty name stays empty.
  const std::pair<const char*, const char*> cases[] = {
      {"list", "list.PDF"},
      {"/tmp/out/list", "/tmp/out/list.PDF"},
      {"list.pdf", "list.pdf"},
      {"my.list", "my.list"},
      {"/tmp/a.b/list", "/tmp/a.b/list.PDF"},  // the dot is in the folder
      {"", ""},
  };
  for (const auto& [given, used] : cases) EXPECT_EQ(WithPdfExtension(given), used) << given;
  // DialogFilters turns the save filter text into the list form Qt dialogs take.
  EXPECT_EQ(DialogFilters(kSavePdfFilter), (QStringList{"PDF (*.PDF)", "All (*.*)"}));
}

TEST(ReportOutput, ExportWindowCountsThePages) {
  QTemporaryDir dir;
  const PageDescription pages = Pages(3);
  QString title, file, first;
  pdf::DocumentInfo info;
  // The callback reads the labels when it is called; the page label then shows no pages done out
  // of a total of 3.
  const auto result = ExportPdf(pages, info, dir.filePath("x.PDF"), nullptr, [&](ExportWindow& w) {
    title = w.title_label()->text();
    file = w.file_label()->text();
    first = w.page_label()->text();
  });
  EXPECT_TRUE(result.ok);
  EXPECT_EQ(title, "Exporting to");
  EXPECT_EQ(file, "x.PDF");
  EXPECT_EQ(first, "Page 0 of 3");
  // The probe reads the written file's document info, whose Pages entry shows that all three pages
  // reached the PDF.
  EXPECT_EQ(testing_support::ReadPdfInfo(dir.filePath("x.PDF")).fields.value("Pages"), "3");
}

TEST(ReportOutput, PrintingPutsEveryPageOnLetterPaper) {
  QTemporaryDir dir;
  QPrinter printer(QPrinter::HighResolution);
  printer.setOutputFormat(QPrinter::PdfFormat);
  printer.setOutputFileName(dir.filePath("printed.pdf"));
  ASSERT_TRUE(PrintPages(printer, Pages(2)));
  const auto info = testing_support::ReadPdfInfo(dir.filePath("printed.pdf"));
  EXPECT_EQ(info.fields.value("Pages"), "2");
  // 612 by 792 points is 8.5 by 11 inches at 72 points an inch, the letter size.
  EXPECT_TRUE(info.fields.value("Page size").startsWith("612 x 792")) << info.fields.value("Page size").toStdString();
  const auto text = testing_support::ReadPdfWords(dir.filePath("printed.pdf"));
  ASSERT_EQ(text.pages.size(), 2u);
  const auto* word = text.pages[1].Find("Page2");
  ASSERT_NE(word, nullptr);
  // The printer draws at the paper's corner too (its own fonts, so a
  // little more room is allowed than for our PDF).
  EXPECT_NEAR(word->Left(), 1000, 15);
  // A description with no pages makes PrintPages report failure.
  EXPECT_FALSE(PrintPages(printer, PageDescription{}));
}

TEST(PrintPreview, NavigatesAndZooms) {
  const PageDescription pages = Pages(3);
  PrintPreview preview(pages);
  preview.SetUserZoom(true);
  preview.Open();
  EXPECT_EQ(preview.windowTitle(), "Report Preview");
  EXPECT_EQ(preview.page_count(), 3);
  EXPECT_EQ(preview.page_count_label()->text(), " of 3 ");
  EXPECT_EQ(preview.current_page(), 0);
  // The page box is one-based while current_page is zero-based, so 3 in the box shows index 2.
  preview.page_box()->setValue(3);
  EXPECT_EQ(preview.current_page(), 2);
  // A page number past the end is ignored, and the current page stays where it was.
  preview.ShowPage(7);
  EXPECT_EQ(preview.current_page(), 2);
  EXPECT_GT(preview.zoom_list()->count(), 3);
  EXPECT_EQ(preview.zoom_list()->itemText(0), "Page Width");
  preview.SetZoomPercent(100);
  // 8.5 inches at 96 pixels an inch.
  EXPECT_NEAR(preview.page_picture()->pixmap().width() / preview.page_picture()->pixmap().devicePixelRatio(), 816, 1);
  preview.SetZoomPercent(50);
  // Half zoom halves the width: 816 times 0.5 is 408.
  EXPECT_NEAR(preview.page_picture()->pixmap().width() / preview.page_picture()->pixmap().devicePixelRatio(), 408, 1);
  preview.SetUserZoom(false);
  // Turning user zoom off disables the zoom list.
  EXPECT_FALSE(preview.zoom_list()->isEnabled());
  bool exit = false;
  QObject::connect(&preview, &PrintPreview::exitRequested, [&] { exit = true; });
  // Closing quietly does not raise exitRequested.
  preview.CloseQuietly();
  EXPECT_FALSE(exit);
}

TEST(ProgressEstimator, ShareOfACountOrPlaceOfTheKey) {
  ProgressEstimator counted;
  // With a count of 4 set, each step adds a 25 share.
  counted.SetCount(4);
  EXPECT_EQ(counted.Step("x"), 25);
  counted.Step("x");
  counted.Step("x");
  EXPECT_EQ(counted.Step("x"), 100);
  EXPECT_EQ(counted.Step("x"), 100);  // more than estimated stays at 100

  ProgressEstimator keyed;
  // Without a count, the percent comes from where the key falls in the alphabet: Apple gives 0 and
  // Mango lands between 30 and 70.
  EXPECT_EQ(keyed.Step("Apple"), 0);
  const int mid = keyed.Step("Mango");
  EXPECT_GT(mid, 30);
  EXPECT_LT(mid, 70);
  EXPECT_GE(keyed.Step("zebra"), mid);
  EXPECT_LT(keyed.percent(), 100);
  // A key earlier than one already seen leaves the percent where it was.
  EXPECT_EQ(keyed.Step("Apple"), keyed.percent());  // never goes back
  EXPECT_LT(ProgressEstimator::KeyPosition("a-b"), ProgressEstimator::KeyPosition("AC"));
  // Key positions ignore letter case.
  EXPECT_EQ(ProgressEstimator::KeyPosition("home"), ProgressEstimator::KeyPosition("HOME"));
}

TEST(ProgressWindow, PercentText) {
  ProgressWindow w;
  w.SetPercent(42);
  EXPECT_EQ(w.percent_text()->text(), "42% Complete");
  // Values above 100 are shown as 100.
  w.SetPercent(140);
  EXPECT_EQ(w.percent_text()->text(), "100% Complete");
  bool cancelled = false;
  QObject::connect(&w, &ProgressWindow::cancelled, [&] { cancelled = true; });
  w.show();
  // Escape emits cancelled instead of dismissing the window.
  QTest::keyClick(&w, Qt::Key_Escape);
  EXPECT_TRUE(cancelled);
  EXPECT_TRUE(w.isVisible());  // the run decides when it closes
}

}  // namespace
}  // namespace platform::report
