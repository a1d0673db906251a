// The three checklist reports, laid out and saved as real PDF files, read
// back with poppler: every position is checked against the report designs
// (thousandths of an inch from the paper's corner) within a hundredth of an
// inch.
#include "app/printing/report_layouts.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>
#include <algorithm>
#include <map>

#include "app/printing/cut_pictures.h"
#include "app/printing/item_source.h"
#include "app/printing/report_procedures.h"
#include "platform/pdf/pdf_writer.h"
#include "platform/pdf/win_ansi.h"
#include "platform/report/pictures.h"
#include "platform/report/report_writer.h"
#include "support/pdf_probe.h"

namespace ravelin {
namespace {

using testing_support::PdfPageWords;
using testing_support::PdfWord;
using testing_support::ReadPdfInfo;
using testing_support::ReadPdfWords;

// Positions are in thousandths of an inch, so 10 is a hundredth.
constexpr double kTolerance = 10;  // a hundredth of an inch

// Only the list name, priority and text are set; the other fields keep their defaults.
ItemRecord Item(const QString& list, double priority, const QString& text) {
  ItemRecord r;
  r.checklist_name = list;
  r.priority = priority;
  r.item = text;
  return r;
}

// `count` items of `list` named Item01, Item02, ... with priorities that
// are not in text order.
std::vector<ItemRecord> Numbered(const QString& list, int count) {
  std::vector<ItemRecord> items;
  for (int i = 1; i <= count; ++i)
    items.push_back(Item(list, (i * 37) % 100, QStringLiteral("Item%1").arg(i, 2, 10, QChar(u'0'))));
  return items;
}

class ReportsTest : public ::testing::Test {
 protected:
  // Registers the cut pictures and turns on drawing and marking them, so the pocket-card frames
  // end up in the PDF as images that ListPdfImages can count.
  void SetUp() override {
    RegisterCutPictures();
    platform::report::SetPicturePrintMode(platform::report::kDrawPictures |
                                          platform::report::kMarkPictures);
  }

  // Lays report `kind` out for the items of `pcat` among `all` and saves it.
  QString Print(ReportKind kind, std::vector<ItemRecord> all, const QByteArray& pcat,
                int* records = nullptr) {
    // The source keeps only the records of pcat, and the reader hands them to the writer one
    // detail at a time, in the reader's order.
    auto reader = MakeItemReader(std::make_unique<VectorItemSource>(std::move(all), pcat));
    EXPECT_TRUE(reader->Open());
    platform::report::ReportWriter writer(ReportLayoutOf(kind));
    platform::report::FieldValues record;
    while (reader->Next(record)) writer.PrintDetail(record);
    if (records) *records = writer.records();
    // The file is named after the report's procedure, so different kinds printed in one test do
    // not overwrite each other.
    const QString path = dir_.filePath(ReportProcedure(kind) + QStringLiteral(".pdf"));
    EXPECT_TRUE(platform::pdf::WritePdfFile(writer.TakePages(), ReportDocumentInfo(kind), path).ok);
    return path;
  }

  // The item words of a page, top to bottom.
  static std::vector<const PdfWord*> ItemWords(const PdfPageWords& page) {
    // Keeps words that begin with "Item" but are not the column title "Item" itself, then sorts
    // them by their top so index k is the k-th line down.
    std::vector<const PdfWord*> words;
    for (const PdfWord& w : page.words)
      if (w.text.startsWith(QStringLiteral("Item")) && w.text != QStringLiteral("Item")) words.push_back(&w);
    std::sort(words.begin(), words.end(), [](auto* a, auto* b) { return a->y_min < b->y_min; });
    return words;
  }

  static void ExpectAt(const PdfWord* word, double left, double top, const char* what) {
    // ASSERT here returns only from this helper, so a missing word fails the test and the two
    // position checks are skipped.
    ASSERT_NE(word, nullptr) << what;
    EXPECT_NEAR(word->Left(), left, kTolerance) << what;
    EXPECT_NEAR(word->LineTop(), top, kTolerance) << what;
  }

  QTemporaryDir dir_;
};

TEST_F(ReportsTest, ChecklistPageHeaderItemsAndFooterSitAsDesigned) {
  const QString path = Print(ReportKind::kChecklist,
                             {Item("Garden", 5, "Mow"), Item("Garden", 0, "Weed"), Item("Garden", 12, "Prune"),
                              Item("Other", 1, "Elsewhere")},
                             "Garden");
  const auto text = ReadPdfWords(path);
  EXPECT_TRUE(text.run.err.isEmpty()) << text.run.err.constData();
  ASSERT_EQ(text.pages.size(), 1u);
  const PdfPageWords& page = text.pages[0];
  // Page positions are the page offset plus the design position; for the title that is 1000 + 125
  // across and 490 + 63 down.
  ExpectAt(page.Find("Checklist:"), 1000 + 125, 490 + 63, "title");
  EXPECT_NEAR(page.Find("Checklist:")->Points(), 14, 0.2);
  ExpectAt(page.Find("Garden"), 1000 + 1167, 490 + 94, "name");
  ExpectAt(page.Find("Item"), 1000 + 542, 490 + 333, "Item title");
  ExpectAt(page.Find("Priority"), 1000 + 5292, 490 + 344, "Priority title");
  // Priority order: 0, 5, 12; one 676-high band each (the "Note:" line is
  // its lowest control: 521 + the line's height).
  const char* order[] = {"Weed", "Mow", "Prune"};
  const char* priorities[] = {"0", "5", "12"};
  const PdfWord* after = nullptr;
  for (int k = 0; k < 3; ++k) {
    // Bands start at 1042 and step by 676, so Prune in the third band has its top at 1042 + 1352 +
    // 167 = 2561.
    const double band = 1042 + k * 676;
    const PdfWord* item = page.Find(order[k]);
    ExpectAt(item, 990 + 615, band + 167, order[k]);
    // The search starts after the previous priority, so a digit found in an earlier band is not
    // taken again.
    const PdfWord* priority = page.Find(priorities[k], after);
    ASSERT_NE(priority, nullptr);
    after = priority;
    // Decimal-aligned: the number ends 14 short of the box of two digits.
    EXPECT_NEAR(priority->Right(), 990 + 5375 + 2 * 556 * 10 / 72.0 - 14, kTolerance) << priorities[k];
    EXPECT_NEAR(priority->LineTop(), band + 167, kTolerance);
  }
  EXPECT_EQ(page.Count("Note:"), 3);
  ExpectAt(page.Find("Note:"), 990 + 219, 1042 + 521, "Note:");
  // "Elsewhere" belongs to another list and is filtered out.
  EXPECT_EQ(page.Find("Elsewhere"), nullptr);
  const PdfWord* notice = page.Find("Printed");
  ASSERT_NE(notice, nullptr);
  EXPECT_NEAR(notice->Points(), 8, 0.2);
  EXPECT_NEAR(notice->LineTop(), 10260 + 115, kTolerance);
}

TEST_F(ReportsTest, Checklist1HasTheCompactLineAndItsOwnHeader) {
  std::vector<ItemRecord> items;
  for (int i = 0; i < 20; ++i)
    items.push_back(Item("Work", 19 - i, QStringLiteral("Item%1").arg(i, 2, 10, QChar(u'0'))));
  const QString path = Print(ReportKind::kChecklist1, items, "Work");
  const auto text = ReadPdfWords(path);
  ASSERT_EQ(text.pages.size(), 1u);
  const PdfPageWords& page = text.pages[0];
  ExpectAt(page.Find("Checklist:"), 1000 + 292, 417 + 10, "title");
  EXPECT_NEAR(page.Find("Checklist:")->Points(), 12, 0.2);
  ExpectAt(page.Find("Work"), 1000 + 1146, 417 + 31, "name");
  ExpectAt(page.Find("Item"), 1000 + 292, 417 + 385, "Item title");
  ExpectAt(page.Find("Priority"), 1000 + 5302, 417 + 385, "Priority title");
  // Twenty items, twenty lines, in priority order (the reverse of their
  // texts here), each line 260 below the one before.
  const auto words = ItemWords(page);
  ASSERT_EQ(words.size(), 20u);
  for (int k = 0; k < 20; ++k) {
    EXPECT_EQ(words[k]->text, QStringLiteral("Item%1").arg(19 - k, 2, 10, QChar(u'0')));
    ExpectAt(words[k], 1021 + 531, 1063 + k * 260 + 52, "item");
  }
  // Left-aligned priority, 14 in from its control.
  const PdfWord* nine = page.Find("9");
  ExpectAt(nine, 1021 + 5344 + 14, 1063 + 9 * 260 + 52, "priority 9");
  ExpectAt(page.Find("Printed"), 1000 + 2177, 9771 + 740, "footer");
}

TEST_F(ReportsTest, ItemsPrintByPriorityThenText) {
  const QString path = Print(ReportKind::kChecklist1,
                             {Item("L", 3, "Itemb"), Item("L", 12, "Itema"), Item("L", 3, "ItemA2"),
                              Item("L", 0, "Itemz"), Item("L", 5, "Itemc")},
                             "L");
  const auto text = ReadPdfWords(path);
  ASSERT_EQ(text.pages.size(), 1u);
  QStringList order;
  for (const PdfWord* w : ItemWords(text.pages[0])) order << w->text;
  // Equal priorities go by text: ItemA2 comes before Itemb at priority 3.
  EXPECT_EQ(order, (QStringList{"Itemz", "ItemA2", "Itemb", "Itemc", "Itema"}));
}

TEST_F(ReportsTest, LongChecklistRepeatsTheHeaderAndMovesTheKeptItem) {
  int records = 0;
  const QString path = Print(ReportKind::kChecklist, Numbered("Long list", 25), "Long list", &records);
  EXPECT_EQ(records, 25);
  const auto text = ReadPdfWords(path);
  EXPECT_TRUE(text.run.err.isEmpty());
  // Eleven 676-high blocks fit in the 8031-high area, but the twelfth takes
  // the eleventh along: 10, 10, 5.
  ASSERT_EQ(text.pages.size(), 3u);
  // 12 * 676 = 8112 exceeds 8031, so at most 11 blocks fit on a page.
  ASSERT_LE(11 * 676, 8031);
  const size_t expected[] = {10, 10, 5};
  QStringList seen;
  for (size_t p = 0; p < 3; ++p) {
    const PdfPageWords& page = text.pages[p];
    // 1125, 553, 2167, 584 and 6292 are the checklist design positions plus the 1000 and 490
    // offsets used above.
    ExpectAt(page.Find("Checklist:"), 1125, 553, "title on every page");
    ExpectAt(page.Find("Long"), 2167, 584, "name on every page");
    ExpectAt(page.Find("Priority"), 6292, 834, "column title on every page");
    EXPECT_NE(page.Find("Printed"), nullptr) << "footer on page " << p + 1;
    const auto words = ItemWords(page);
    EXPECT_EQ(words.size(), expected[p]) << "page " << p + 1;
    for (size_t k = 0; k < words.size(); ++k) {
      ExpectAt(words[k], 1605, 1042 + k * 676 + 167, "item");
      seen << words[k]->text;
    }
  }
  // 25 texts, all different, show no item was lost or printed twice across the page breaks.
  EXPECT_EQ(seen.size(), 25);
  EXPECT_EQ(QSet<QString>(seen.begin(), seen.end()).size(), 25);
}

TEST_F(ReportsTest, Checklist1BreaksWhereTheAreaIsFull) {
  const QString path = Print(ReportKind::kChecklist1, Numbered("L", 70), "L");
  const auto text = ReadPdfWords(path);
  ASSERT_EQ(text.pages.size(), 3u);
  // 32 lines of 260 fit in 8552; no keep-with-prior.
  EXPECT_EQ(ItemWords(text.pages[0]).size(), 32u);
  EXPECT_EQ(ItemWords(text.pages[1]).size(), 32u);
  EXPECT_EQ(ItemWords(text.pages[2]).size(), 6u);
  for (const auto& page : text.pages) ExpectAt(page.Find("Checklist:"), 1292, 427, "title");
}

TEST_F(ReportsTest, PocketCardFramesItsItems) {
  const QString path = Print(ReportKind::kLittleList,
                             {Item("Shop", 2, "Bread"), Item("Shop", 1, "Milk"), Item("Shop", 3, "Eggs")},
                             "Shop");
  const auto text = ReadPdfWords(path);
  ASSERT_EQ(text.pages.size(), 1u);
  const PdfPageWords& page = text.pages[0];
  ExpectAt(page.Find("Pocket"), 1000 + 1458, 1000 + 177, "title");
  ExpectAt(page.Find("Shop"), 1000 + 438, 1000 + 396, "name");
  ExpectAt(page.Find("Priority"), 1000 + 3010, 1000 + 688, "Priority title");
  ExpectAt(page.Find("Item"), 1000 + 448, 1000 + 708, "Item title");
  // Priorities 1, 2 and 3 give Milk, Bread, Eggs.
  const char* order[] = {"Milk", "Bread", "Eggs"};
  for (int k = 0; k < 3; ++k) {
    const double band = 2000 + k * 197;
    ExpectAt(page.Find(order[k]), 1000 + 385, band + 31, order[k]);
    // Right-aligned in a box five digits wide: 1000 + 2979 + 5 * 77.2 - 14 ≈ 4351.
    EXPECT_NEAR(page.Find(QString::number(k + 1))->Right(), 1000 + 2979 + 5 * 556 * 10 / 72.0 - 14,
                kTolerance);
  }
  EXPECT_EQ(page.Count("__"), 3);
  ExpectAt(page.Find("__"), 1000 + 125, 2000 + 21, "tick blank");
  // The footer below the last item: the lower frame and the notice.
  ExpectAt(page.Find("Printed"), 1000 + 771, 2000 + 3 * 197 + 146, "notice");
  const auto images = testing_support::ListPdfImages(path);
  // One image for the top frame and one for the bottom, each the size and 1-bit depth of the cut
  // picture.
  ASSERT_EQ(images.size(), 2u);
  for (const auto& image : images) {
    EXPECT_EQ(image.width, kCutPictureWidth);
    EXPECT_EQ(image.height, kCutPictureHeight);
    EXPECT_EQ(image.bits, 1);
  }
}

TEST_F(ReportsTest, PocketCardBottomFrameFollowsOnlyTheLastItem) {
  const QString path = Print(ReportKind::kLittleList, Numbered("Big", 45), "Big");
  const auto text = ReadPdfWords(path);
  // 20 lines of 197 fit in the 4-inch area: 20, 20, 5 and the footer.
  ASSERT_EQ(text.pages.size(), 3u);
  std::map<int, int> pictures;
  for (const auto& image : testing_support::ListPdfImages(path)) ++pictures[image.page];
  EXPECT_EQ(pictures[1], 1);  // the top frame only
  EXPECT_EQ(pictures[2], 1);
  EXPECT_EQ(pictures[3], 2);  // top and bottom
  for (size_t p = 0; p < 3; ++p) {
    EXPECT_NE(text.pages[p].Find("Pocket"), nullptr);
    EXPECT_EQ(text.pages[p].Find("Printed") != nullptr, p == 2);
  }
  EXPECT_EQ(ItemWords(text.pages[0]).size(), 20u);
  EXPECT_EQ(ItemWords(text.pages[2]).size(), 5u);
}

TEST_F(ReportsTest, PocketCardFooterThatDoesNotFitMovesBelowANewHeader) {
  // Twenty items exactly fill the first page, leaving no room for the footer.
  const QString path = Print(ReportKind::kLittleList, Numbered("Twenty", 20), "Twenty");
  const auto text = ReadPdfWords(path);
  ASSERT_EQ(text.pages.size(), 2u);
  EXPECT_EQ(ItemWords(text.pages[0]).size(), 20u);
  EXPECT_EQ(text.pages[0].Find("Printed"), nullptr);
  EXPECT_TRUE(ItemWords(text.pages[1]).empty());
  EXPECT_NE(text.pages[1].Find("Pocket"), nullptr);
  // The notice sits where it would follow zero items: 2000 + 146.
  ExpectAt(text.pages[1].Find("Printed"), 1000 + 771, 2000 + 146, "notice on the new page");
}

TEST_F(ReportsTest, NamesWithWindows1252LettersAndLongNamesPrint) {
  const QString cafe = QString::fromUtf8("Café Zoë");
  const QString long_name = QStringLiteral("A checklist name of 35 characters!");
  // The text says 35, but the string is 34 characters; adding 'x' makes the 35-character name.
  ASSERT_EQ(long_name.size(), 34);
  const QString name35 = long_name + u'x';
  std::vector<ItemRecord> all{Item(cafe, 1, QString::fromUtf8("Crème brûlée")), Item(name35, 1, "Itemlong")};
  // pcat takes the Windows-1252 bytes, so the accented name still matches its items.
  const auto text = ReadPdfWords(Print(ReportKind::kChecklist, all, platform::EncodeWindows1252(cafe)));
  ASSERT_EQ(text.pages.size(), 1u);
  EXPECT_NE(text.pages[0].Find(QString::fromUtf8("Café")), nullptr);
  EXPECT_NE(text.pages[0].Find(QString::fromUtf8("Zoë")), nullptr);
  EXPECT_NE(text.pages[0].Find(QString::fromUtf8("Crème")), nullptr);
  EXPECT_NE(text.pages[0].Find(QString::fromUtf8("brûlée")), nullptr);
  QByteArray padded = name35.toLatin1();
  // The padding fills all 40 places of pcat; trailing blanks are ignored when matching.
  padded.append(QByteArray(40 - padded.size(), ' '));  // pcat holds all 40
  const auto long_text = ReadPdfWords(Print(ReportKind::kChecklist1, all, padded));
  ASSERT_EQ(long_text.pages.size(), 1u);
  EXPECT_NE(long_text.pages[0].Find("Itemlong"), nullptr);
  // The name itself prints, so its last word with the added x appears whole.
  EXPECT_NE(long_text.pages[0].Find("characters!x"), nullptr);
}

TEST_F(ReportsTest, EveryReportsPdfOpensAndRendersWithoutWarnings) {
  for (ReportKind kind : {ReportKind::kChecklist, ReportKind::kChecklist1, ReportKind::kLittleList}) {
    const QString path = Print(kind, Numbered("R", 30), "R");
    const auto info = ReadPdfInfo(path);
    EXPECT_TRUE(info.run.err.isEmpty()) << info.run.err.constData();
    EXPECT_EQ(info.fields.value("Creator"), "ravelin2");
    EXPECT_EQ(info.fields.value("Producer"), ReportProcedure(kind));
    EXPECT_EQ(info.fields.value("Subject"), ReportProcedure(kind));
    EXPECT_EQ(info.fields.value("Author", "absent"), "");
    EXPECT_EQ(info.fields.value("Keywords", "absent"), "");
    QTemporaryDir png;
    const auto render = testing_support::RenderPdf(path, png.path(), 30);
    EXPECT_EQ(render.exit_code, 0);
    EXPECT_TRUE(render.err.isEmpty()) << render.err.constData();
    // Rendering must give one PNG per page that the document information reports.
    EXPECT_EQ(QDir(png.path()).entryList({"page*.png"}).size(), info.fields.value("Pages").toInt());
  }
}

TEST(ItemSourceTest, FilterRespectsCaseAndIgnoresTrailingBlanks) {
  const std::vector<ItemRecord> all{Item("Home", 1, "a"), Item("HOME", 1, "b"), Item("Home   ", 2, "c"),
                                    Item("Homework", 1, "d")};
  auto names = [&](const QByteArray& pcat) {
    VectorItemSource source(all, pcat);
    source.Open();
    QStringList texts;
    while (auto r = source.Next()) texts << r->item;
    return texts;
  };
  // "Home   " matches because trailing blanks are ignored, while "Homework" does not, so a name
  // that only begins with pcat is not a match.
  EXPECT_EQ(names("Home"), (QStringList{"a", "c"}));
  EXPECT_EQ(names(QByteArray("Home").leftJustified(40, ' ')), (QStringList{"a", "c"}));
  EXPECT_EQ(names("HOME"), QStringList{"b"});
  // A pcat of blanks alone matches nothing.
  EXPECT_TRUE(names(QByteArray(40, ' ')).isEmpty());
  EXPECT_TRUE(names("Nothing").isEmpty());
}

}  // namespace
}  // namespace ravelin
