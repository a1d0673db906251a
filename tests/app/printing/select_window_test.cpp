// The selection windows: design, the sorted name list, choosing into pcat,
// and printing from them.
#include "app/printing/select_window.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>

#include "app/printing/printing_fixture.h"
#include "platform/dialog_units.h"
#include "platform/report/print_preview.h"
#include "platform/report/report_run.h"
#include "support/pdf_probe.h"

namespace ravelin {
namespace {

// Opens the selection windows on the fixture's context and reads back the global pcat they write.
class SelectWindowTest : public testing::PrintingFixture {
 protected:
  SelectWindow* Open(SelectKind kind) {
    SelectWindow* w = OpenSelectWindow(kind, context_, environment_);
    EXPECT_TRUE(QTest::qWaitForWindowExposed(w));
    return w;
  }
  // Reads pcat without its surrounding blanks, taking its bytes as Latin-1.
  QString Pcat() const { return QString::fromLatin1(QByteArray::fromStdString(pcat.trimmed())); }
  QStringList Listed(SelectWindow* w) const {
    QStringList names;
    for (int i = 0; i < w->names()->count(); ++i) names << w->names()->itemText(i);
    return names;
  }
  // Prints from `w` and waits for the preview.
  platform::report::PrintPreview* PrintAndWaitForPreview(SelectWindow* w) {
    QTest::mouseClick(w->print_button(), Qt::LeftButton);
    (void)QTest::qWaitFor([w] { return !w->running_report() || w->running_report()->preview(); }, 10000);
    // Returns nullptr when the report ended without a preview, as it does with no records.
    return w->running_report() ? w->running_report()->preview() : nullptr;
  }
};

// The three windows share title, size and most controls; only the Print caption and the Help and
// Cancel rectangles differ.
TEST_F(SelectWindowTest, DesignOfEachProcedure) {
  struct Case {
    SelectKind kind;
    const char* procedure;
    const char* caption;
    QRect help, cancel;  // dialog units
  } cases[] = {
      {SelectKind::kSelectList, "selectlist", "&Print Ravelin", {81, 54, 42, 12}, {150, 54, 48, 14}},
      {SelectKind::kSelectList1, "selectlist1", "&Print Pocket List", {81, 50, 42, 12}, {150, 50, 42, 14}},
      {SelectKind::kSelectList3, "selectlist3", "&Print Ravelin", {81, 52, 42, 12}, {150, 50, 48, 14}},
  };
  for (const Case& c : cases) {
    // The frame starts each procedure on a context of its own name.
    ThreadContext context(c.procedure, ThreadContext::kDefaultStack, context_.services());
    context.set_delete_when_ended(false);
    context.Start();
    SelectWindow* w = OpenSelectWindow(c.kind, context, environment_);
    const platform::DialogUnits u(w->font());
    // Converts a dialog-unit rectangle to pixels in the window's font.
    auto px = [&u](QRect r) { return QRect(u.ToPixelsX(r.x()), u.ToPixelsY(r.y()), u.ToPixelsX(r.width()), u.ToPixelsY(r.height())); };
    EXPECT_EQ(w->windowTitle(), "Select Check List To Print");
    EXPECT_EQ(w->size(), u.ToPixels(203, 68));
    EXPECT_FALSE(w->windowFlags() & Qt::WindowSystemMenuHint);
    EXPECT_EQ(w->prompt()->text(), "Select Ravelin:");
    EXPECT_EQ(w->prompt()->pos(), QPoint(u.ToPixelsX(6), u.ToPixelsY(15)));
    EXPECT_EQ(w->names()->geometry().topLeft(), QPoint(u.ToPixelsX(68), u.ToPixelsY(15)));
    EXPECT_EQ(w->names()->width(), u.ToPixelsX(123));
    EXPECT_EQ(w->names()->maxVisibleItems(), 5);
    EXPECT_EQ(w->print_button()->text(), c.caption);
    EXPECT_EQ(w->print_button()->toolTip(), "Print information");
    EXPECT_EQ(w->print_button()->geometry(), px({57, 32, 88, 14}));
    EXPECT_EQ(w->ok_button()->text(), "&OK");
    EXPECT_TRUE(w->ok_button()->isDefault());
    EXPECT_EQ(w->ok_button()->geometry(), px({0, 52, 35, 14}));
    EXPECT_EQ(w->help_button()->text(), "&Help");
    EXPECT_EQ(w->help_button()->toolTip(), "See this window help");
    EXPECT_EQ(w->help_button()->geometry(), px(c.help));
    EXPECT_EQ(w->cancel_button()->text(), "&Cancel");
    EXPECT_EQ(w->cancel_button()->geometry(), px(c.cancel));
    // The procedure is listed while its window is open.
    EXPECT_TRUE(errors_.procedures().contains(c.procedure));
    w->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // It is unlisted only once the deferred delete has run.
    EXPECT_FALSE(errors_.procedures().contains(c.procedure));
  }
}

TEST_F(SelectWindowTest, NamesAreSortedWithoutRegardToCaseAndNothingIsChosen) {
  names_ = {"zebra", "Apple", "mango", "apple"};
  SelectWindow* w = Open(SelectKind::kSelectList);
  // Sorting ignores case, so both spellings of apple come before mango.
  EXPECT_EQ(Listed(w), (QStringList{"Apple", "apple", "mango", "zebra"}));
  EXPECT_EQ(w->names()->currentIndex(), -1);
  EXPECT_EQ(w->names()->currentText(), "");
  EXPECT_EQ(Pcat(), "");
}

TEST_F(SelectWindowTest, ChoosingPutsTheWholeNameIntoPcat) {
  const QString long_name = QStringLiteral("A very long checklist name, 35 ch.");
  names_ = {"Home", "Work", long_name + u'!'};
  SelectWindow* w = Open(SelectKind::kSelectList);
  // The list shows @s20; pcat gets all of it.
  EXPECT_EQ(w->names()->itemText(0), "A very long checklis");
  w->names()->setFocus();
  // From no choice, Down picks the first entry, which is the long name because "A" sorts first.
  QTest::keyClick(w->names(), Qt::Key_Down);
  EXPECT_EQ(Pcat(), long_name + u'!');
  EXPECT_EQ(w->names()->currentText(), "A very long checklis");
  // Typing a listed name in any case chooses it.
  w->names()->lineEdit()->clear();
  QTest::keyClicks(w->names()->lineEdit(), "work");
  EXPECT_EQ(Pcat(), "Work");
  // A name that is not listed leaves pcat and the list alone.
  w->names()->lineEdit()->clear();
  QTest::keyClicks(w->names()->lineEdit(), "Holiday");
  EXPECT_EQ(Pcat(), "Work");
  // An unlisted name adds no entry to the list.
  EXPECT_EQ(w->names()->count(), 3);
  // OK and Cancel do not change it either.
  w->ok_button()->click();
  EXPECT_EQ(Pcat(), "Work");
}

TEST_F(SelectWindowTest, EnterWithTheListClosedOnlyClosesTheWindow) {
  names_ = {"Home"};
  AddItems("Home", 2);
  QPointer<SelectWindow> w = Open(SelectKind::kSelectList3);
  w->Choose(0);
  w->names()->setFocus();
  QTest::keyClick(w->names()->lineEdit(), Qt::Key_Return);
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(w.isNull());
  EXPECT_EQ(Pcat(), "Home");
  EXPECT_FALSE(QFile::exists(dir_.filePath("printed.pdf")));
  // The window's place is saved under its procedure name when it closes.
  EXPECT_TRUE(config_.Read("ravelin").contains("[selectlist3]"));
}

TEST_F(SelectWindowTest, CancelAndEscCloseTheWindowAndKeepItsPlace) {
  for (bool esc : {false, true}) {
    QPointer<SelectWindow> w = Open(SelectKind::kSelectList1);
    w->move(23, 29);
    if (esc)
      QTest::keyClick(w, Qt::Key_Escape);
    else
      w->cancel_button()->click();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(w.isNull()) << "esc " << esc;
    EXPECT_TRUE(config_.Read("ravelin").contains("[selectlist1]")) << "esc " << esc;
  }
  SelectWindow* again = Open(SelectKind::kSelectList1);
  // The place saved by Cancel or Esc is where the window opens next.
  EXPECT_EQ(again->pos(), QPoint(23, 29));
}

TEST_F(SelectWindowTest, PrintRunsTheReportAndTheWindowWaitsForIt) {
  names_ = {"Home", "Work"};
  AddItems("Home", 3);
  AddItems("Work", 2);
  SelectWindow* w = Open(SelectKind::kSelectList);
  w->Choose(0);
  platform::report::PrintPreview* preview = PrintAndWaitForPreview(w);
  ASSERT_NE(preview, nullptr);
  // The window is disabled while its report runs and enabled again when the report ends.
  EXPECT_FALSE(w->isEnabled());
  preview->exit_action()->trigger();
  EXPECT_TRUE(w->isEnabled());
  // Print again without choosing anew: Home again, this time to the printer.
  preview = PrintAndWaitForPreview(w);
  ASSERT_NE(preview, nullptr);
  preview->print_action()->trigger();
  EXPECT_TRUE(w->isEnabled());
  const auto text = testing_support::ReadPdfWords(dir_.filePath("printed.pdf"));
  ASSERT_EQ(text.pages.size(), 1u);
  EXPECT_NE(text.pages[0].Find("Home"), nullptr);
  // Three items give three "Note:" lines, the checklist layout.
  EXPECT_EQ(text.pages[0].Count("Note:"), 3);  // the note-space layout
  EXPECT_TRUE(w->isVisible());  // stays open after printing
}

TEST_F(SelectWindowTest, TheLastChoiceInAnyWindowIsWhatPrints) {
  names_ = {"Home", "Work"};
  AddItems("Home", 3);
  AddItems("Work", 2);
  SelectWindow* first = Open(SelectKind::kSelectList1);
  first->Choose(0);
  ThreadContext other("selectlist", ThreadContext::kDefaultStack, context_.services());
  other.set_delete_when_ended(false);
  other.Start();
  SelectWindow* second = OpenSelectWindow(SelectKind::kSelectList, other, environment_);
  // pcat is shared, so the second window's choice of Work replaces the first window's Home.
  second->Choose(1);
  platform::report::PrintPreview* preview = PrintAndWaitForPreview(first);
  ASSERT_NE(preview, nullptr);
  preview->print_action()->trigger();
  const auto text = testing_support::ReadPdfWords(dir_.filePath("printed.pdf"));
  ASSERT_EQ(text.pages.size(), 1u);
  EXPECT_NE(text.pages[0].Find("Work"), nullptr);
  // The first window still prints its own report, the pocket list, but for Work.
  EXPECT_NE(text.pages[0].Find("Pocket"), nullptr);
  second->close();
}

TEST_F(SelectWindowTest, ALongNameShownCutStillPrintsItsItems) {
  const QString name = QStringLiteral("Everything for the long summer hols");
  ASSERT_EQ(name.size(), 35);
  // The shorter name sorts first, so index 1 is the 35-character name.
  names_ = {name, "Everything for the long summer"};
  AddItems(name, 2);
  SelectWindow* w = Open(SelectKind::kSelectList3);
  w->Choose(1);  // sorted after the shorter name
  // Both names show the same 20 characters; only pcat tells them apart.
  EXPECT_EQ(w->names()->currentText(), "Everything for the l");
  platform::report::PrintPreview* preview = PrintAndWaitForPreview(w);
  ASSERT_NE(preview, nullptr);
  preview->print_action()->trigger();
  const auto text = testing_support::ReadPdfWords(dir_.filePath("printed.pdf"));
  ASSERT_EQ(text.pages.size(), 1u);
  EXPECT_NE(text.pages[0].Find("Thing1"), nullptr);
  // The full name prints on the page, so its last word "hols" is found.
  EXPECT_NE(text.pages[0].Find("hols"), nullptr);
}

TEST_F(SelectWindowTest, PrintingBeforeChoosingEndsWithNoRecords) {
  names_ = {"Home"};
  AddItems("Home", 3);
  SelectWindow* w = Open(SelectKind::kSelectList);
  // With nothing chosen, pcat matches no items, so the run ends with "No Records" and no preview.
  EXPECT_EQ(PrintAndWaitForPreview(w), nullptr);
  EXPECT_EQ(Shown(), QStringList{"No Records"});
  EXPECT_TRUE(w->isEnabled());
}

}  // namespace
}  // namespace ravelin
