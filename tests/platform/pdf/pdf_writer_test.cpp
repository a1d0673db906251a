/*
 * Tests WritePdfFile on pages produced by ReportWriter and on hand-built pages, then reads the
 * written files back with the testing_support helpers. The checks cover the document information,
 * where words land and at what size, Windows-1252 characters, rendering of every page, a single
 * embedded object for a repeated picture, and pictures loaded from their marker files. They also
 * cover optional compression with balanced band markers, and what a stopped or failed write leaves
 * on disk. Before each test the fixture registers a small picture under a name and sets the
 * document information, and files go into a temporary folder. A last test checks the Windows-1252
 * encoder and decoder directly.
 */
#include "platform/pdf/pdf_writer.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QPainter>
#include <QTemporaryDir>

#include "platform/pdf/standard_faces.h"
#include "platform/pdf/win_ansi.h"
#include "platform/report/pictures.h"
#include "platform/report/report_writer.h"
#include "support/pdf_probe.h"

namespace platform::pdf {
namespace {

using report::FieldValues;
using report::ImageControl;
using report::kNatural;
using report::PageDescription;
using report::Place;
using report::ReportLayout;
using report::ReportWriter;
using report::TextControl;
using testing_support::ReadPdfInfo;
using testing_support::ReadPdfWords;

// Builds a text control with fixed text and no field.
TextControl Text(const QString& text, Place place) {
  TextControl t;
  t.place = place;
  t.text = text;
  return t;
}

// One page with a few words at known places, and a picture.
PageDescription SamplePages(int pages = 1) {
  // The header, detail and footer areas are rectangles on one page, in the same units as the
  // control places.
  ReportLayout layout;
  layout.detail_area = QRect(1000, 1000, 6500, 9000);
  layout.header_area = QRect(1000, 500, 6500, 400);
  layout.footer_area = QRect(1000, 10200, 6500, 300);
  layout.header.controls = {Text(QStringLiteral("Header"), {100, 50, kNatural, kNatural})};
  TextControl name;
  name.field = QStringLiteral("NAME");
  name.picture = QStringLiteral("@s40");
  name.place = {250, 100, kNatural, kNatural};
  // Each detail takes half of the 9000-high detail area, so two records fill a page and pages * 2
  // records give exactly that many pages.
  layout.detail.height = 9000 / 2;
  // Every detail shows the same registered picture, so the pages reuse one image.
  layout.detail.controls = {name, ImageControl{Place{10, 400, 2000, 500}, QStringLiteral("pdf-test-square.png")}};
  ReportWriter writer(layout);
  for (int i = 0; i < pages * 2; ++i) {
    FieldValues v;
    // The first name mixes accented letters with parentheses and a backslash, which need escaping
    // in a PDF string; the other names are Line1, Line2 and so on.
    v.Set(QStringLiteral("NAME"), i == 0 ? QStringLiteral("Café Zoë (1) \\ ok") : QStringLiteral("Line%1").arg(i));
    writer.PrintDetail(v);
  }
  return writer.TakePages();
}

class PdfWriterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A 40 by 20 picture, white with a red rectangle, so it has colour and comes out as RGB.
    QImage square(40, 20, QImage::Format_RGB32);
    square.fill(Qt::white);
    QPainter(&square).fillRect(10, 5, 20, 10, QColor(200, 30, 30));
    report::RegisterPicture(QStringLiteral("pdf-test-square.png"), square);
    // Pictures are both drawn and marked, so pages carry the pixels as well as the picture's name.
    report::SetPicturePrintMode(report::kDrawPictures | report::kMarkPictures);
    info_.title = QStringLiteral("A title");
    info_.creator = QStringLiteral("ravelin2");
    info_.producer = QStringLiteral("checklist");
    info_.subject = QStringLiteral("checklist");
  }
  QString Path(const QString& name) const { return dir_.filePath(name); }

  QTemporaryDir dir_;
  DocumentInfo info_;
};

TEST_F(PdfWriterTest, DocumentInformationAsGiven) {
  ASSERT_TRUE(WritePdfFile(SamplePages(), info_, Path("a.pdf")).ok);
  const auto info = ReadPdfInfo(Path("a.pdf"));
  EXPECT_EQ(info.run.exit_code, 0);
  EXPECT_TRUE(info.run.err.isEmpty()) << info.run.err.constData();
  EXPECT_EQ(info.fields.value("Creator"), "ravelin2");
  EXPECT_EQ(info.fields.value("Producer"), "checklist");
  EXPECT_EQ(info.fields.value("Subject"), "checklist");
  EXPECT_EQ(info.fields.value("Title"), "A title");
  // With "absent" as the default, an empty result shows that these keys are reported, but with
  // empty values.
  EXPECT_EQ(info.fields.value("Author", "absent"), "");
  EXPECT_EQ(info.fields.value("Keywords", "absent"), "");
  EXPECT_EQ(info.fields.value("Pages"), "1");
  // 612 by 792 points is a US Letter page.
  EXPECT_TRUE(info.fields.value("Page size").startsWith("612 x 792 pts")) << info.fields.value("Page size").toStdString();
}

TEST_F(PdfWriterTest, WordsSitWhereTheLayoutPutThem) {
  ASSERT_TRUE(WritePdfFile(SamplePages(), info_, Path("b.pdf")).ok);
  const auto text = ReadPdfWords(Path("b.pdf"));
  EXPECT_TRUE(text.run.err.isEmpty()) << text.run.err.constData();
  ASSERT_EQ(text.pages.size(), 1u);
  const auto* header = text.pages[0].Find("Header");
  ASSERT_NE(header, nullptr);
  // The text's box starts at the control's corner: 1000 + 100, 500 + 50.
  EXPECT_NEAR(header->Left(), 1100, 10);
  EXPECT_NEAR(header->LineTop(), 550, 10);
  // The text is set at 10 points.
  EXPECT_NEAR(header->Points(), 10, 0.1);
  // Its width is the standard face's advance.
  const double width = StandardFaceFor(false, false).Advance("Header") * 10 / 72.0;
  EXPECT_NEAR(header->Right() - header->Left(), width, 10);
  const auto* line = text.pages[0].Find("Line1");
  ASSERT_NE(line, nullptr);
  EXPECT_NEAR(line->Left(), 1250, 10);
  // Line1 is the second detail, so it starts half the detail area (4500) lower: 1000 + 4500 + 100.
  EXPECT_NEAR(line->LineTop(), 1000 + 4500 + 100, 10);
}

TEST_F(PdfWriterTest, Windows1252LettersAndSpecialCharactersRoundTrip) {
  ASSERT_TRUE(WritePdfFile(SamplePages(), info_, Path("c.pdf")).ok);
  const auto text = ReadPdfWords(Path("c.pdf"));
  ASSERT_EQ(text.pages.size(), 1u);
  // Each word is looked up on its own, so escaping and the code page must bring every one back
  // unchanged.
  for (const char* word : {"Café", "Zoë", "(1)", "\\", "ok"})
    EXPECT_NE(text.pages[0].Find(QString::fromUtf8(word)), nullptr) << word;
}

TEST_F(PdfWriterTest, OpensAndRendersWithoutWarnings) {
  ASSERT_TRUE(WritePdfFile(SamplePages(3), info_, Path("d.pdf")).ok);
  const auto render = testing_support::RenderPdf(Path("d.pdf"), dir_.path(), 20);
  EXPECT_EQ(render.exit_code, 0);
  EXPECT_TRUE(render.err.isEmpty()) << render.err.constData();
  EXPECT_EQ(QDir(dir_.path()).entryList({"page*.png"}).size(), 3);
  EXPECT_EQ(ReadPdfInfo(Path("d.pdf")).fields.value("Pages"), "3");
}

TEST_F(PdfWriterTest, APictureUsedOnManyPagesIsEmbeddedOnce) {
  ASSERT_TRUE(WritePdfFile(SamplePages(4), info_, Path("e.pdf")).ok);
  testing_support::ToolRun run;
  const auto images = testing_support::ListPdfImages(Path("e.pdf"), &run);
  EXPECT_TRUE(run.err.isEmpty()) << run.err.constData();
  // Four pages of two details each place the picture 8 times.
  ASSERT_EQ(images.size(), 8u);  // two per page, all the same object
  EXPECT_EQ(images[0].width, 40);
  EXPECT_EQ(images[0].height, 20);
  EXPECT_EQ(images[0].color, "rgb");
  QFile f(Path("e.pdf"));
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  // Only one image object is written, however often the picture is drawn.
  EXPECT_EQ(f.readAll().count("/Subtype /Image"), 1);
}

TEST_F(PdfWriterTest, MarkedPicturesAreEmbeddedFromTheirFiles) {
  // A picture file on disk, named by the page's marker only (no pixels in
  // the page): the writer reads the file itself.
  QImage grey(30, 12, QImage::Format_RGB32);
  grey.fill(QColor(128, 128, 128));
  const QString file = Path("Frame.png");
  ASSERT_TRUE(grey.save(file));
  report::Page page;
  // An empty QImage with a file path, so the writer has only the marker to go on.
  page.ops.push_back(report::ImageOp{QRect(1000, 1000, 3000, 1200), QImage(), file});
  // This path does not exist.
  page.ops.push_back(report::ImageOp{QRect(1000, 3000, 3000, 1200), QImage(), Path("missing.GIF")});
  PageDescription doc;
  doc.pages.push_back(page);
  ASSERT_TRUE(WritePdfFile(doc, info_, Path("f.pdf")).ok);
  testing_support::ToolRun run;
  const auto images = testing_support::ListPdfImages(Path("f.pdf"), &run);
  EXPECT_TRUE(run.err.isEmpty()) << run.err.constData();
  ASSERT_EQ(images.size(), 1u);  // the missing file is left out, not an error
  EXPECT_EQ(images[0].width, 30);
  EXPECT_EQ(images[0].height, 12);
  // The uniform grey picture comes out as a single-channel gray image at 8 bits per component.
  EXPECT_EQ(images[0].color, "gray");
  EXPECT_EQ(images[0].bits, 8);
}

TEST_F(PdfWriterTest, ContentIsCompressedWhenAskedAndReadsTheSame) {
  DocumentInfo plain = info_;
  // Content and pictures are both left uncompressed; the packed file keeps info_'s settings.
  plain.compress_content = plain.compress_images = false;
  ASSERT_TRUE(WritePdfFile(SamplePages(), plain, Path("plain.pdf")).ok);
  ASSERT_TRUE(WritePdfFile(SamplePages(), info_, Path("packed.pdf")).ok);
  QFile a(Path("plain.pdf")), b(Path("packed.pdf"));
  ASSERT_TRUE(a.open(QIODevice::ReadOnly) && b.open(QIODevice::ReadOnly));
  const QByteArray plain_bytes = a.readAll(), packed_bytes = b.readAll();
  EXPECT_EQ(plain_bytes.count("/FlateDecode"), 0);
  // At least one compressed stream each for the page content and for the picture.
  EXPECT_GE(packed_bytes.count("/FlateDecode"), 2);  // content and picture
  EXPECT_TRUE(plain_bytes.contains("/DETAIL BMC"));   // band markers
  EXPECT_TRUE(plain_bytes.contains("/HEADER BMC"));
  // Every BMC that opens a band has a matching EMC.
  EXPECT_EQ(plain_bytes.count(" BMC"), plain_bytes.count("EMC"));
  auto words = [](const testing_support::PdfText& t) {
    QStringList w;
    for (const auto& p : t.pages)
      for (const auto& x : p.words) w << x.text;
    return w;
  };
  // Compression changes only the bytes, not the words read back.
  EXPECT_EQ(words(ReadPdfWords(Path("plain.pdf"))), words(ReadPdfWords(Path("packed.pdf"))));
}

TEST_F(PdfWriterTest, AFailedWriteLeavesTheEarlierFileAndSaysWhy) {
  const QString path = Path("keep.pdf");
  ASSERT_TRUE(WritePdfFile(SamplePages(), info_, path).ok);
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  const QByteArray before = f.readAll();
  f.close();
  // Stopped half-way by its progress callback.
  const WriteResult stopped = WritePdfFile(SamplePages(3), info_, path, [](int page, int) { return page < 2; });
  EXPECT_FALSE(stopped.ok);
  EXPECT_TRUE(stopped.cancelled);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  // A stopped write leaves the earlier file byte for byte as it was.
  EXPECT_EQ(f.readAll(), before);
  f.close();
  // A folder that does not exist.
  const WriteResult missing = WritePdfFile(SamplePages(), info_, Path("no/such/folder/x.pdf"));
  EXPECT_FALSE(missing.ok);
  EXPECT_FALSE(missing.cancelled);
  EXPECT_FALSE(missing.error.isEmpty());
}

TEST(WinAnsi, CodePageBothWays) {
  EXPECT_EQ(EncodeWindows1252(QString::fromUtf8("Café Zoë €")), QByteArray("Caf\xE9 Zo\xEB \x80"));
  EXPECT_EQ(DecodeWindows1252(QByteArray("\x80\x8A\x9F\xFF")), QString::fromUtf8("€ŠŸÿ"));
  bool lossy = false;
  // Characters outside the code page become the given '?' and set the lossy flag.
  EXPECT_EQ(EncodeWindows1252(QString::fromUtf8("東京"), '?', &lossy), QByteArray("??"));
  EXPECT_TRUE(lossy);
  // Every byte that decodes to a real character must encode back to the same byte; bytes that
  // decode to U+FFFD have no character in the code page and are skipped.
  for (int b = 0; b < 256; ++b) {
    const char32_t c = FromWindows1252(static_cast<unsigned char>(b));
    if (c == 0xFFFD) continue;
    EXPECT_EQ(ToWindows1252(c), std::optional<unsigned char>(static_cast<unsigned char>(b))) << b;
  }
}

}  // namespace
}  // namespace platform::pdf
