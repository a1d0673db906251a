/*
 * Drives ReportWriter with small layouts and inspects the PageOps it emits, with positions in
 * Mils. It checks where text lands for left, right, centred and decimal alignment, natural sizes
 * taken from the standard face metrics, and clipping. It also checks page flow with a header and
 * footer on each page, keep-with-prior, group break footers and picture print modes. The helpers
 * at the top build controls and records and pull text, markers and NUMBER values back out of
 * pages. The last test paints a page with PaintPage onto an image and checks pixels at known
 * places.
 */
#include "platform/report/report_writer.h"

#include <gtest/gtest.h>

#include <QPainter>

#include "platform/pdf/standard_faces.h"
#include "platform/report/page_painter.h"
#include "platform/report/pictures.h"

namespace platform::report {
namespace {

// Builds a fixed-text control with an optional alignment and offset; its other fields keep their
// defaults.
TextControl Text(const QString& text, Place place, Align align = Align::kLeft, Mils offset = 0) {
  TextControl t;
  t.place = place;
  t.text = text;
  t.align = align;
  t.offset = offset;
  return t;
}

// Builds a control that prints a record field through a picture.
TextControl Field(const QString& field, const QString& picture, Place place) {
  TextControl t;
  t.place = place;
  t.field = field;
  t.picture = picture;
  return t;
}

// A record with the two fields the layouts print: a NAME string and a NUMBER.
FieldValues Record(const QString& name, double number = 0) {
  FieldValues v;
  v.Set("NAME", name);
  v.Set("NUMBER", number);
  return v;
}

// Keeps only the text operations, in page order.
std::vector<TextOp> Texts(const Page& page) {
  std::vector<TextOp> out;
  for (const PageOp& op : page.ops)
    if (const auto* t = std::get_if<TextOp>(&op)) out.push_back(*t);
  return out;
}

// Returns the first text op with exactly that text, or null, so a repeated text finds its earliest
// occurrence.
const TextOp* FindText(const std::vector<TextOp>& texts, const QString& text) {
  for (const TextOp& t : texts)
    if (t.text == text) return &t;
  return nullptr;
}

// Lists the kinds of marked sections in order and asserts that each MarkBegin opens at depth 0 and
// each MarkEnd closes at depth 1, so sections never nest and none is left open.
QStringList Markers(const Page& page) {
  QStringList kinds;
  int depth = 0;
  for (const PageOp& op : page.ops) {
    if (const auto* m = std::get_if<MarkBegin>(&op)) {
      EXPECT_EQ(depth, 0);
      ++depth;
      kinds << m->kind;
    } else if (std::holds_alternative<MarkEnd>(op)) {
      EXPECT_EQ(depth, 1);
      --depth;
    }
  }
  EXPECT_EQ(depth, 0);
  return kinds;
}

// A small layout: detail area 1000 high at (500, 2000), header and footer.
ReportLayout SmallLayout(Mils band_height) {
  ReportLayout r;
  r.detail_area = QRect(500, 2000, 6000, 1000);
  r.header_area = QRect(500, 1000, 6000, 500);
  r.footer_area = QRect(500, 9000, 6000, 300);
  // The header prints the current record's NAME and the footer the fixed text Foot; the detail
  // prints NUMBER 100 in from the area's left.
  r.header.controls = {Field("NAME", "@s40", {0, 0, kNatural, kNatural})};
  r.footer.controls = {Text("Foot", {0, 0, kNatural, kNatural})};
  r.detail.height = band_height;
  r.detail.controls = {Field("NUMBER", "@n3", {100, 0, kNatural, kNatural})};
  return r;
}

// The NUMBER values printed on each page, in order.
std::vector<std::vector<QString>> Numbers(const PageDescription& d) {
  std::vector<std::vector<QString>> pages;
  for (const Page& p : d.pages) {
    std::vector<QString> numbers;
    for (const TextOp& t : Texts(p))
      if (t.x == 500 + 100 + 0 && t.text != "Foot") numbers.push_back(t.text);
    pages.push_back(numbers);
  }
  return pages;
}

const double kTen = 10.0;  // points
// Converts a width in thousandths of an em at 10 points to mils: a point is 1000/72 mils, so the
// width times 10 over 72; the digit 0 at 556 comes to about 77.2.
double Advance(const QString& text) { return pdf::StandardFaceFor(false, false).Advance(text) * kTen / 72.0; }

TEST(ReportWriter, AlignmentsPlaceTextInItsBox) {
  ReportLayout r = SmallLayout(kNatural);
  // Opaque sits below the others at y 500, with a fixed width of 1000 and its background turned
  // on.
  TextControl opaque = Text("Opaque", {0, 500, 1000, kNatural});
  opaque.transparent = false;
  r.detail.controls = {Text("Left", {100, 0, 1000, 200}, Align::kLeft, 14),
                       Text("Right", {100, 0, 1000, 200}, Align::kRight, 14),
                       Text("Mid", {100, 0, 1000, 200}, Align::kCenter),
                       Field("NUMBER", "@n6.2", {2000, 0, kNatural, kNatural}),
                       opaque};
  r.detail.controls.back() = opaque;
  // Controls are held as variants, so the numeric field is copied out, switched to decimal
  // alignment with an offset of 14, and written back.
  auto decimal = std::get<TextControl>(r.detail.controls[3]);
  decimal.align = Align::kDecimal;
  decimal.offset = 14;
  r.detail.controls[3] = decimal;
  ReportWriter w(r);
  w.PrintDetail(Record("x", 12.5));
  const auto texts = Texts(w.TakePages().pages.at(0));
  const int left = 500, top = 2000;
  // Left alignment starts at area left plus control x plus offset: 500 + 100 + 14 = 614.
  EXPECT_EQ(FindText(texts, "Left")->x, left + 100 + 14);
  // Right alignment ends the text at the box's right edge less the offset: 500 + 100 + 1000 - 14 =
  // 1586.
  EXPECT_NEAR(FindText(texts, "Right")->x + Advance("Right"), left + 100 + 1000 - 14, 1);
  // Centering splits the spare width equally; the offset is zero here.
  EXPECT_NEAR(FindText(texts, "Mid")->x, left + 100 + (1000 - Advance("Mid")) / 2, 1);
  // The decimal point sits 14 short of the right edge of a box six digits wide.
  const TextOp* number = FindText(texts, "12.50");
  ASSERT_NE(number, nullptr);
  // The decimal point begins where 12 ends, so x plus the width of 12 locates it; six digits at
  // about 77.2 each make the natural box about 463 wide.
  EXPECT_NEAR(number->x + Advance("12"), left + 2000 + 6 * Advance("0") - 14, 1);
  // Baselines sit one ascent below the box's top.
  EXPECT_NEAR(FindText(texts, "Left")->baseline, top + 905 * kTen / 72.0, 1);
  // Transparent text paints nothing behind it; opaque text paints its box.
  EXPECT_FALSE(FindText(texts, "Left")->background.has_value());
  EXPECT_EQ(FindText(texts, "Opaque")->background, QColor(Qt::white));
  // The opaque box keeps its fixed width of 1000.
  EXPECT_EQ(FindText(texts, "Opaque")->box.width(), 1000);
}

TEST(ReportWriter, NaturalSizesComeFromTheFontsMetrics) {
  ReportLayout r = SmallLayout(kNatural);
  TextControl big = Text("Big", {0, 100, kNatural, kNatural});
  // A 14-point bold font, measured with the bold standard face.
  big.font = FontSpec{"Arial", 14, true};
  r.detail.controls = {big, Field("NUMBER", "@n2", {3000, 0, kNatural, kNatural})};
  ReportWriter w(r);
  w.PrintDetail(Record("x", 5));
  w.PrintDetail(Record("x", 6));
  const auto d = w.TakePages();
  const auto texts = Texts(d.pages.at(0));
  const TextOp* first = FindText(texts, "Big");
  // Natural width is the text's advance at the control's size: the bold advance of Big times 14
  // over 72, rounded.
  EXPECT_EQ(first->box.width(), std::lround(pdf::StandardFaceFor(true, false).Advance("Big") * 14 / 72.0));
  // Band height: the lowest control's bottom, 100 + the 14-point line.
  const int line14 = std::lround((905 + 212) * 14 / 72.0);
  const auto bigs = std::count_if(texts.begin(), texts.end(), [](const TextOp& t) { return t.text == "Big"; });
  ASSERT_EQ(bigs, 2);
  std::vector<int> tops;
  for (const TextOp& t : texts)
    if (t.text == "Big") tops.push_back(t.box.y());
  // Both records fit on the first page, so the difference between the two tops is one band height.
  EXPECT_EQ(tops[1] - tops[0], 100 + line14);
}

TEST(ReportWriter, TextWiderThanItsBoxIsClipped) {
  ReportLayout r = SmallLayout(kNatural);
  // The first NAME field has a fixed box 300 wide; the second is natural, sized to its text.
  r.detail.controls = {Field("NAME", "@s60", {0, 0, 300, 200}), Field("NAME", "@s60", {0, 300, kNatural, kNatural})};
  ReportWriter w(r);
  w.PrintDetail(Record("A rather long item text that cannot fit"));
  const auto texts = Texts(w.TakePages().pages.at(0));
  ASSERT_EQ(texts.size(), 4u);  // header, two fields, footer
  // Indexes 1 and 2 are the fixed and natural fields.
  EXPECT_TRUE(texts[1].clip);
  EXPECT_EQ(texts[1].box.width(), 300);
  EXPECT_FALSE(texts[2].clip);  // natural width always fits
}

TEST(ReportWriter, PagesFlowWithHeaderAndFooterOnEach) {
  ReportWriter w(SmallLayout(300));  // three bands fit in 1000
  // Seven records fill pages with 3, 3 and 1; a fourth band on a page would end at 1200, past the
  // area's 1000.
  for (int i = 1; i <= 7; ++i) w.PrintDetail(Record(QStringLiteral("List%1").arg(i), i));
  const PageDescription d = w.TakePages();
  ASSERT_EQ(d.pages.size(), 3u);
  EXPECT_EQ(Numbers(d), (std::vector<std::vector<QString>>{{"1", "2", "3"}, {"4", "5", "6"}, {"7"}}));
  for (size_t p = 0; p < 3; ++p) {
    // Each page opens with FORM, then HEADER, and ends with FOOTER.
    EXPECT_EQ(Markers(d.pages[p]).front(), "FORM");
    EXPECT_EQ(Markers(d.pages[p])[1], "HEADER");
    EXPECT_EQ(Markers(d.pages[p]).back(), "FOOTER");
  }
  // The header shows the record current when it printed: the page's first.
  EXPECT_NE(FindText(Texts(d.pages[1]), "List4"), nullptr);
  const auto first_page = Texts(d.pages[0]);
  const TextOp* second = FindText(first_page, "2");
  // Bands stack from the area top at 2000 in steps of 300, so the second record's box starts at
  // 2300.
  EXPECT_EQ(second->box.y(), 2000 + 300);
}

TEST(ReportWriter, KeepWithPriorMovesTheBandBeforeAlong) {
  ReportLayout r = SmallLayout(300);
  // The detail band asks to stay with one band before it.
  r.detail.keep_with_prior = 1;
  ReportWriter w(r);
  for (int i = 1; i <= 7; ++i) w.PrintDetail(Record("L", i));
  // Three fit, but the fourth takes the third along, the sixth the fifth.
  EXPECT_EQ(Numbers(w.TakePages()),
            (std::vector<std::vector<QString>>{{"1", "2"}, {"3", "4"}, {"5", "6", "7"}}));
}

TEST(ReportWriter, KeepWithPriorNeverEmptiesAPage) {
  ReportLayout r = SmallLayout(600);  // one band per page
  r.detail.keep_with_prior = 1;
  ReportWriter w(r);
  for (int i = 1; i <= 3; ++i) w.PrintDetail(Record("L", i));
  // Taking the previous band along would leave its page with no detail, so each band stays on its
  // own page.
  EXPECT_EQ(Numbers(w.TakePages()), (std::vector<std::vector<QString>>{{"1"}, {"2"}, {"3"}}));
  // A band taller than the whole area still prints, one per page.
  ReportWriter tall(SmallLayout(1500));
  tall.PrintDetail(Record("L", 1));
  tall.PrintDetail(Record("L", 2));
  EXPECT_EQ(tall.TakePages().pages.size(), 2u);
}

TEST(ReportWriter, BreakFooterOnEveryChangeAndAfterTheLast) {
  ReportLayout r = SmallLayout(200);
  Band footer;
  footer.height = 250;
  footer.controls = {Field("NAME", "@s10", {0, 0, kNatural, kNatural})};
  // Groups break on the name field; the 250-high footer prints the NAME of the group being closed.
  r.group = BreakGroup{"name", footer};
  ReportWriter w(r);
  // A, A, B, C, C end three groups: at the change to B, at the change to C, and after the last
  // record.
  for (const char* name : {"A", "A", "B", "C", "C"}) w.PrintDetail(Record(name));
  const PageDescription d = w.TakePages();
  QStringList kinds;
  for (const Page& p : d.pages) kinds += Markers(p);
  EXPECT_EQ(kinds.count("BREAK"), 3);
  // Each footer carries the group that ended.
  QStringList footers;
  for (const Page& p : d.pages) {
    bool in_break = false;
    for (const PageOp& op : p.ops) {
      // Text counts as footer text only while the last mark opened is BREAK; since marks do not
      // nest, this holds until the next mark.
      if (const auto* m = std::get_if<MarkBegin>(&op)) in_break = m->kind == "BREAK";
      if (const auto* t = std::get_if<TextOp>(&op); t && in_break) footers << t->text;
    }
  }
  EXPECT_EQ(footers, (QStringList{"A", "B", "C"}));
}

TEST(ReportWriter, NoRecordsNoPages) {
  ReportWriter w(SmallLayout(200));
  // With no records there is no header or footer either: the writer makes no page at all.
  EXPECT_TRUE(w.TakePages().pages.empty());
}

TEST(ReportWriter, PictureModeDecidesPixelsAndMarkers) {
  QImage dot(2, 2, QImage::Format_RGB32);
  dot.fill(Qt::black);
  // Registered as Dot.GIF and asked for as dot.gif, so the name lookup ignores case.
  RegisterPicture("Dot.GIF", dot);
  ReportLayout r = SmallLayout(kNatural);
  r.detail.controls = {ImageControl{{10, 20, 300, 400}, "dot.gif"}};
  // Sets the mode before building the writer and returns the first ImageOp on the first page, or
  // an empty one.
  auto image = [&](int mode) {
    SetPicturePrintMode(mode);
    ReportWriter w(r);
    w.PrintDetail(Record("x"));
    const PageDescription d = w.TakePages();
    for (const PageOp& op : d.pages.at(0).ops)
      if (const auto* i = std::get_if<ImageOp>(&op)) return *i;
    return ImageOp{};
  };
  const ImageOp drawn = image(kDrawPictures);
  EXPECT_FALSE(drawn.image.isNull());
  EXPECT_TRUE(drawn.marker.isEmpty());
  // The image box is the control's place moved by the detail area's origin: 500 + 10 and 2000 +
  // 20.
  EXPECT_EQ(drawn.box, QRect(510, 2020, 300, 400));
  const ImageOp marked = image(kMarkPictures);
  // Marking alone keeps the picture's name but no pixels.
  EXPECT_TRUE(marked.image.isNull());
  EXPECT_EQ(marked.marker, "dot.gif");
  const ImageOp both = image(kDrawPictures | kMarkPictures);
  EXPECT_FALSE(both.image.isNull());
  EXPECT_EQ(both.marker, "dot.gif");
  // The mode is process-wide state set through a free function, so the test ends with both flags
  // on.
  SetPicturePrintMode(kDrawPictures | kMarkPictures);
}

TEST(PagePainter, DrawsAtTheLayoutsPlaces) {
  // At 0.1 pixel per mil (100 dpi): a line at y 500 lands on row 50, a
  // filled box from x 1000 to 2000 on columns 100..199, and text stays in
  // its measured width.
  Page page;
  page.ops.push_back(LineOp{QPoint(0, 500), QPoint(8500, 500), Qt::black, 0});
  page.ops.push_back(RectOp{QRect(1000, 1000, 1000, 300), std::nullopt, 0, QColor(Qt::black)});
  TextOp t;
  t.text = "Wide text here";
  t.x = 1000;
  t.baseline = 3000;
  // The width is the text's advance at 10 points, in mils.
  t.width = static_cast<int>(Advance(t.text));
  page.ops.push_back(t);
  QImage image(850, 1100, QImage::Format_RGB32);
  image.fill(Qt::white);
  {
    QPainter painter(&image);
    // PaintPage scales mils by 0.1 to reach pixels here.
    PaintPage(painter, page, 0.1);
  }
  // The thinnest line: one device pixel, shared between the two rows
  // around y 50 by antialiasing.
  EXPECT_LT(std::min(qGray(image.pixel(400, 49)), qGray(image.pixel(400, 50))), 160);
  // Two rows below is white, so the line stays about one pixel thick.
  EXPECT_EQ(qGray(image.pixel(400, 52)), 255);
  // Column 150, row 115 lies inside the filled box; column 205 lies past its last column, 199.
  EXPECT_LT(qGray(image.pixel(150, 115)), 10);
  EXPECT_EQ(qGray(image.pixel(205, 115)), 255);
  int first = -1, last = -1;
  // Rows 280 to 301 cover the glyphs above and just below the baseline row 300; the first and last
  // dark columns bound the drawn text.
  for (int x = 0; x < 850; ++x)
    for (int y = 280; y < 302; ++y)
      if (qGray(image.pixel(x, y)) < 128) {
        if (first < 0) first = x;
        last = x;
      }
  EXPECT_NEAR(first, 100, 2);
  // t.width is in mils, so dividing by 10 gives its span in pixels at this scale.
  EXPECT_NEAR(last, 100 + t.width / 10, 3);
}

}  // namespace
}  // namespace platform::report
