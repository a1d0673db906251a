// The printing seams over the real tables: the reports' filter
// "ITE:ChecklistName=pcat" through the expression evaluator on the items
// record (exact, letter case respected, trailing blanks ignored), key order,
// the pocket list's lower-case filter, the selection windows' names, and a
// report printed from the files into a PDF file.
#include "app/printing/table_item_source.h"

#include <QPointer>
#include <QSignalSpy>

#include "app/core/table_checklist_data.h"
#include "app/core/table_managers.h"
#include "app/printing/printing_fixture.h"
#include "app/support/working_folder.h"
#include "platform/report/print_preview.h"
#include "support/pdf_probe.h"

namespace ravelin {
namespace {

// Listed as the first base so that, by the order in which C++ builds bases, the temporary folder
// is already the working folder when PrintingFixture and the members below are built, and is
// restored only after all of them are destroyed.
struct FolderFirst {
  testing_support::WorkingFolder folder_;
};

class TableItemSourceTest : protected FolderFirst, public testing::PrintingFixture {
 protected:
  // The environment's item and category factories are pointed at the table-backed sources; seed_
  // is a separate connection, with its own dictionary instance, used only to write the rows the
  // tests read back.
  TableItemSourceTest() {
    environment_.items = MakeTableItemSource;
    environment_.categories = MakeTableCategorySource;
    seed_ = storage_.Connect(nullptr, &seed_tables_);
    EXPECT_TRUE(seed_->Open());
  }
  ~TableItemSourceTest() override { seed_->Close(); }
  void Add(const QString& name, const QString& item, double priority) {
    ASSERT_TRUE(seed_->items_store().Insert({name, item, priority, ""}).ok());
  }
  // Sets the name that the filter's pcat refers to, then reads every record the source yields as
  // name/item/priority; a source that will not open yields one marker entry, so the comparison
  // fails visibly.
  QStringList Printed(const QString& chosen, const ItemQuery& query) {
    testing::SetPcat(chosen);
    auto source = environment_.items(context_, query);
    QStringList out;
    if (!source->Open()) return {"(not opened)"};
    while (auto r = source->Next())
      out << QStringLiteral("%1/%2/%3").arg(r->checklist_name, r->item).arg(r->priority);
    source->Close();
    return out;
  }

  TableChecklistStorage storage_;
  DictionaryInstance seed_tables_;
  std::unique_ptr<ChecklistData> seed_;
};

TEST_F(TableItemSourceTest, TheFilterSelectsExactlyTheChosenNameInKeyOrder) {
  Add("Home", "Paint fence", 12);
  Add("HOME", "Shout", 1);
  Add("Home", "Milk", 5);
  Add("Homework", "Essay", 2);
  Add("home", "Whisper", 0);
  Add("Home", "Bread", 0);
  Add("Home", "Apples", 5);
  Add("Travel", "Passport", 1);
  const ItemQuery note = ReportQuery(ReportKind::kChecklist);
  EXPECT_EQ(note.filter, "ITE:ChecklistName=pcat");
  // Key order is priority, then item: Bread (0) comes first, and of the two priority-5 rows Apples
  // comes before Milk although it was added later; HOME, home and Homework are left out.
  const QStringList home = {"Home/Bread/0", "Home/Apples/5", "Home/Milk/5", "Home/Paint fence/12"};
  EXPECT_EQ(Printed("Home", note), home);
  EXPECT_EQ(Printed("Home   ", note), home);  // trailing blanks do not count
  EXPECT_EQ(Printed("HOME", note), QStringList{"HOME/Shout/1"});  // case does
  // Neither a prefix of a name nor an empty chosen name matches any record.
  EXPECT_EQ(Printed("Hom", note), QStringList{});
  EXPECT_EQ(Printed("", note), QStringList{});
  // The pocket list writes its filter in lower case.
  const ItemQuery pocket = ReportQuery(ReportKind::kLittleList);
  EXPECT_EQ(pocket.filter, "ite:checklistname=pcat");
  EXPECT_EQ(Printed("home", pocket), QStringList{"home/Whisper/0"});
  // Opening items opened its related tables, and closing closed them all.
  for (TableId id : {TableId::kItems, TableId::kCheckLists, TableId::kCategories})
    EXPECT_FALSE(context_.dictionary()->file(id).is_open());
}

TEST_F(TableItemSourceTest, TheSelectionWindowsNamesComeFromCategories) {
  // Category names come back in stored order, and the duplicate "Home" is kept, not merged.
  for (const char* c : {"Travel", "Home", "Home"}) ASSERT_TRUE(seed_->categories_store().Insert({c}).ok());
  auto names = environment_.categories(context_);
  ASSERT_TRUE(names->Open());
  EXPECT_EQ(names->Names(), (QStringList{"Travel", "Home", "Home"}));
  names->Close();
}

TEST_F(TableItemSourceTest, AChecklistPrintedFromTheFiles) {
  Add("Garden", "Mow the lawn", 2);
  Add("Garden", "Water the roses", 1);
  Add(QString::fromUtf8("Café"), "Coffee", 1);
  testing::SetPcat("Garden");
  platform::report::ReportRun* run = CreateReport(ReportKind::kChecklist, context_, environment_);
  QSignalSpy finished(run, &platform::report::ReportRun::finished);
  // The guard turns null if the run is deleted, so the checks below never touch a freed run.
  QPointer<platform::report::ReportRun> guard(run);
  run->Start();
  // Waits up to ten seconds for the preview to appear, for finished to be emitted, or for the run
  // to be gone.
  EXPECT_TRUE(QTest::qWaitFor([&] { return !guard || guard->preview() || !finished.isEmpty(); }, 10000));
  ASSERT_TRUE(guard && guard->preview());
  // The save dialog is answered with a path that has no extension; the saved file is then read as
  // garden.PDF.
  asker_.answers = {dir_.filePath("garden")};
  run->preview()->save_action()->trigger();
  const auto text = testing_support::ReadPdfWords(dir_.filePath("garden.PDF"));
  ASSERT_EQ(text.pages.size(), 1u);
  const auto* water = text.pages[0].Find("Water");
  const auto* mow = text.pages[0].Find("Mow");
  ASSERT_NE(water, nullptr);
  ASSERT_NE(mow, nullptr);
  EXPECT_LT(water->y_min, mow->y_min);  // priority 1 first
  // The Café item is on another checklist, so it must not reach the page.
  EXPECT_EQ(text.pages[0].Find("Coffee"), nullptr);
  run->preview()->exit_action()->trigger();
}

}  // namespace
}  // namespace ravelin
