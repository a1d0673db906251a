/*
 * Tests the main MDI frame against real services on a main thread context: an error manager that
 * records procedures and messages, settings written to a temporary config, and help pages from the
 * compiled-in bundle. Each test opens a frame through OpenFrame and drives menu commands by their
 * negative numbers through action(). The checks cover menu texts, status sections, child windows,
 * the placement saved under "ravelin", help pages and the edit commands. The fixture's destructor
 * closes every top-level window and runs pending deletions, so nothing a test opened outlives it.
 */
#include "app/frame/main_frame.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QLineEdit>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <QMenuBar>
#include <QStatusBar>
#include <QToolButton>
#include <QTextBrowser>
#include <QTableView>
#include <QTest>
#include <QTimer>

#include "app/core/memory_checklist_data.h"
#include "app/core/thread_context.h"
#include "app/frame/help_bundle.h"
#include "app/maintenance/items_browse.h"
#include "platform/dialog_units.h"
#include "platform/help.h"
#include "platform/settings_manager.h"
#include "support/recording_presenter.h"
#include "support/temp_config.h"

namespace ravelin {
namespace {

// The frame on a main context with real services: settings in a temporary
// folder, the compiled-in help bundle, messages recorded.
class MainFrameTest : public ::testing::Test {
 protected:
  // Members are built in declaration order: log_ exists before errors_ takes it, and all of
  // errors_, settings_ and help_ exist before main_ receives pointers to them. config_ comes first
  // of all, and the tests read the frame's saved entries back from it under "ravelin".
  MainFrameTest()
      : errors_(std::make_unique<testing_support::RecordingPresenter>(log_)),
        settings_("ravelin"),
        help_(HelpFolders()),
        main_("Main", ThreadContext::kDefaultStack, {&errors_, &settings_, &help_, nullptr},
              nullptr, true) {
    // The help file is registered before any frame asks for a topic; F1 and the Help menu look
    // pages up under "ravelin.chm".
    help_.Register("ravelin.chm");
    // main_ is a fixture member, so the context must not delete itself when it ends.
    main_.set_delete_when_ended(false);
    // The storage is attached before Start, the same order the printing test uses for its context.
    main_.SetStorage(&storage_);
    main_.Start();
    main_.SetUpDictionary();
  }
  // Members are destroyed only after this body runs, so windows are closed and their deferred
  // deletions processed while the context and services they use still exist.
  ~MainFrameTest() override {
    for (QWidget* w : QApplication::topLevelWidgets()) w->close();
    // Runs the deleteLater requests raised by closing, instead of leaving them for an event loop
    // the test never enters.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
  // Static because it runs in the member initializer list, before help_ is constructed;
  // InitHelpBundle is called before the ":/help" resource path is handed over.
  static QStringList HelpFolders() {
    InitHelpBundle();
    return {":/help"};
  }
  // Opens a frame as the Main procedure does, without running a loop.
  std::unique_ptr<MainFrame> OpenFrame() {
    // Window name "Main" and help topic "MainMenu.htm" are what the F1 test later expects the
    // viewer to show.
    auto frame = std::make_unique<MainFrame>(main_);
    main_.OpenWindow(frame.get(), "Main", false, "MainMenu.htm");
    frame->show();
    // EXPECT rather than ASSERT, since gtest's ASSERT macros cannot be used in a function that
    // returns a value. Hover and geometry tests need the window to be exposed first.
    EXPECT_TRUE(QTest::qWaitForWindowExposed(frame.get()));
    return frame;
  }
  QStringList ChildTitles(MainFrame& frame) {
    QStringList titles;
    // Creation order makes titles follow the order commands were triggered, not the activation or
    // stacking order.
    for (QMdiSubWindow* w : frame.mdi_area()->subWindowList(QMdiArea::CreationOrder))
      titles << w->windowTitle();
    return titles;
  }

  testing_support::TempConfig config_;
  std::shared_ptr<testing_support::PresenterLog> log_ =
      std::make_shared<testing_support::PresenterLog>();
  platform::ErrorManager errors_;
  platform::SettingsManager settings_;
  platform::HelpSystem help_;
  MemoryChecklistStorage storage_;
  ThreadContext main_;
};

// Flattens the menu bar into one list: each top-level title, then each item as "text | status
// tip", with separators as "----". An item without a tip ends in "| ".
TEST_F(MainFrameTest, MenuTextsOrderAndMessages) {
  auto frame = OpenFrame();
  QStringList seen;
  for (QAction* top : frame->menuBar()->actions()) {
    seen << top->text();
    for (QAction* item : top->menu()->actions())
      seen << (item->isSeparator() ? QString("----")
                                   : item->text() + " | " + item->statusTip());
  }
  const QStringList expected = {
      "&File",
      "&Print Setup ... | Setup printer",
      "----",
      "E&xit | Exit this application",
      "&Edit",
      "Cu&t | Cut Selection To Clipboard",
      "&Copy | Copy Selection To Clipboard",
      "&Paste | Paste From Clipboard",
      "&Ravelin File",
      "Speed Add New Checklist | ",
      "Add, Change or Delete Items | Browse items",
      "Delete Entire Checklist | ",
      "&Print",
      "Print  Ravelin with note space | ",
      "Print  Checklist without note space | ",
      "Print Pocket List | ",
      "&Window",
      "T&ile | Arrange multiple opened windows",
      "&Cascade | Arrange multiple opened windows",
      "&Arrange Icons | Arrange the icons for minimized windows",
      "&Help",
      "&Contents | View the contents of the help file",
      "&Search for Help On... | Search for help on a subject",
      "&How to Use Help | Provides general instructions on using help",
      "About | ",
  };
  EXPECT_EQ(seen, expected);
  // Commands are addressed by negative numbers; these two pin the numbering to specific items.
  EXPECT_EQ(frame->action(-11)->text(), "Add, Change or Delete Items");
  EXPECT_EQ(frame->action(-27)->text(), "About");
}

// A hovered item's status tip is written into status section 0 rather than shown as the status
// bar's temporary message.
TEST_F(MainFrameTest, HoveredItemMessageGoesToFirstStatusSection) {
  auto frame = OpenFrame();
  QMenu* menu = frame->action(-9)->menu();
  QMenuBar* bar = frame->menuBar();
  QTest::mouseClick(bar, Qt::LeftButton, {}, bar->actionGeometry(frame->action(-9)).center());
  ASSERT_TRUE(QTest::qWaitForWindowExposed(menu));
  QTest::mouseMove(menu, menu->actionGeometry(frame->action(-11)).center());
  EXPECT_EQ(frame->status_section(0)->text(), "Browse items");
  EXPECT_TRUE(frame->statusBar()->currentMessage().isEmpty());
  // Speed Add (-10) has no tip, so hovering it clears section 0 to "", not to the previous "Browse
  // items".
  QTest::mouseMove(menu, menu->actionGeometry(frame->action(-10)).center());
  EXPECT_EQ(frame->status_section(0)->text(), "");
  // setActiveAction exercises the keyboard path, which must update the section exactly as hovering
  // does.
  menu->setActiveAction(frame->action(-12));
  EXPECT_EQ(frame->status_section(0)->text(), "");
  menu->setActiveAction(frame->action(-11));
  EXPECT_EQ(frame->status_section(0)->text(), "Browse items");
  menu->hide();
}

// The design size is given in dialog units: 371×266 is converted to pixels through the frame's
// font, so the expected pixels vary with the font.
TEST_F(MainFrameTest, FrameDesign) {
  auto frame = OpenFrame();
  const platform::DialogUnits units(frame->font());
  EXPECT_EQ(frame->windowTitle(), "Ravelin");
  EXPECT_EQ(frame->size(), units.ToPixels(371, 266));
  EXPECT_EQ(frame->minimumSize(), frame->size());  // never smaller than designed
  EXPECT_FALSE(frame->windowIcon().isNull());
  EXPECT_EQ(frame->status_section(1)->width(), units.ToPixelsX(80));
  EXPECT_EQ(frame->status_section(2)->width(), units.ToPixelsX(120));
  EXPECT_EQ(frame->status_section(3)->width(), units.ToPixelsX(45));
  // Section 0 has no fixed width; it takes the space left beside sections 1–3.
  EXPECT_GT(frame->status_section(0)->width(), 0);
  // Opening the frame registers only the "Main" procedure.
  EXPECT_EQ(errors_.procedures(), QList<QString>{"Main"});
}

TEST_F(MainFrameTest, WindowCommandsStartTheirProcedures) {
  auto frame = OpenFrame();
  // -11 is triggered twice, to show that the command opens a second, separate window rather than
  // reusing the first.
  for (int number : {-10, -11, -11, -12, -14, -15, -16}) frame->action(number)->trigger();
  // The three print commands (-14, -15, -16) add nothing here; only four MDI children appear.
  EXPECT_EQ(ChildTitles(*frame),
            (QStringList{"Record Will Be Added", "Items For Your Checklists",
                         "Items For Your Checklists", "CheckList Deletion Window"}));
  // The print commands open selection windows of their own, one per
  // procedure, outside the frame's client area.
  int selection_windows = 0;
  for (QWidget* w : QApplication::topLevelWidgets())
    if (w->isVisible() && w->windowTitle() == "Select Check List To Print") ++selection_windows;
  EXPECT_EQ(selection_windows, 3);
  for (const char* procedure :
       {"speedadd", "Listitems", "checklistbrws", "selectlist", "selectlist3", "selectlist1"})
    EXPECT_TRUE(errors_.procedures().contains(procedure)) << procedure;
  // Two "Add, Change or Delete Items" windows are independent.
  auto children = frame->mdi_area()->subWindowList(QMdiArea::CreationOrder);
  // In creation order, index 1 is the first "Items" window and index 2 is the second.
  children[1]->close();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_EQ(ChildTitles(*frame).count("Items For Your Checklists"), 1);
  // Closing a child removes its procedure, so "Listitems" drops from two entries to one.
  EXPECT_EQ(errors_.procedures().count("Listitems"), 1);
  // Each window's context is connected to the program's tables: an item
  // stored meanwhile shows in the browse when it reads again.
  auto* browse = qobject_cast<ItemsBrowse*>(children[2]->widget());
  ASSERT_NE(browse, nullptr);
  EXPECT_EQ(browse->list()->model()->rowCount(), 0);
  (void)storage_.items().Insert({"Home", "Milk", 1.0, ""});
  browse->browse()->Refresh();
  EXPECT_EQ(browse->list()->model()->rowCount(), 1);
}

TEST_F(MainFrameTest, AChildWindowsStatusTextsShowInTheFirstSection) {
  auto frame = OpenFrame();
  frame->action(-11)->trigger();
  auto* browse = qobject_cast<ItemsBrowse*>(frame->mdi_area()->subWindowList()[0]->widget());
  ASSERT_NE(browse, nullptr);
  struct Case {
    QWidget* control;
    const char* status;
  };
  for (const Case& c : {Case{browse->list(), "List items"},
                        Case{browse->insert_button(), "Insert a Record"}}) {
    // Moving over a child's control puts that control's status text into the frame's section 0.
    QTest::mouseMove(c.control, QPoint(2, 2));
    EXPECT_EQ(frame->status_section(0)->text(), c.status);
  }
  // Runs only when the environment variable names a folder; it opens more windows, cascades them,
  // and waits 100 ms for the layout to settle before saving Main.png.
  if (qEnvironmentVariableIsSet("RAVELIN_SCREENSHOTS")) {
    frame->action(-12)->trigger();
    frame->action(-10)->trigger();
    frame->action(-19)->trigger();  // cascade
    QTest::qWait(100);
    frame->grab().save(qEnvironmentVariable("RAVELIN_SCREENSHOTS") + "/Main.png");
  }
}

TEST_F(MainFrameTest, ClosedMaximisedReopensMaximised) {
  {
    auto frame = OpenFrame();
    frame->showMaximized();
    // While maximised, the maximum size is not clamped to the minimum (design) size.
    EXPECT_NE(frame->maximumSize(), frame->minimumSize());  // may fill the screen
    frame->close();
  }
  // Closing while maximised saves Maximize=Yes and no XPos, and reopening restores the maximised
  // state.
  EXPECT_TRUE(config_.Read("ravelin").contains("Maximize=Yes"));
  EXPECT_FALSE(config_.Read("ravelin").contains("XPos"));
  auto frame = OpenFrame();
  EXPECT_TRUE(frame->isMaximized());
}

// The border is fixed, yet the frame can be maximised. A window manager offers
// maximise only to a window whose size hints let it grow, so the maximum size
// stays open; a size forced on the frame in its normal state (a drag on the
// border, where the window manager allows one) is undone.
TEST_F(MainFrameTest, MaximiseAndRestoreKeepThePlaceAndTheFixedBorder) {
  auto frame = OpenFrame();
  const QSize design = frame->design_size();
  EXPECT_GT(frame->maximumWidth(), design.width());
  EXPECT_GT(frame->maximumHeight(), design.height());

  // Forcing a larger size in the normal state is undone; QTRY_COMPARE waits until the frame is
  // back to the design size.
  frame->resize(design + QSize(60, 40));
  QTRY_COMPARE(frame->size(), design);

  frame->move(40, 50);
  const QPoint place = frame->pos();
  // Two rounds check that the restored place survives repeated maximise and restore, not just the
  // first.
  for (int round = 0; round < 2; ++round) {
    frame->showMaximized();
    // Gives the window system time to apply the maximised geometry before the sizes are checked.
    QTest::qWait(20);
    EXPECT_TRUE(frame->isMaximized());
    EXPECT_GT(frame->width(), design.width()) << round;
    EXPECT_GT(frame->height(), design.height()) << round;
    frame->showNormal();
    QTRY_COMPARE(frame->pos(), place);
    EXPECT_EQ(frame->size(), design);
  }
}

// Started maximised (no place saved), restored, the frame comes back at its
// designed, centred place, and can be maximised again.
TEST_F(MainFrameTest, RestoredAfterAMaximisedStartComesBackToItsDesignedPlace) {
  // A temporary frame that is never opened through OpenWindow gives the designed, centred position
  // to compare against.
  const QPoint centred = MainFrame(main_).pos();
  // Maximised with no XPos/YPos, so on restore there is no saved place to return to.
  config_.Write("ravelin", "[Main]\nMaximize=Yes\nMinimize=No\n");
  auto frame = OpenFrame();
  ASSERT_TRUE(frame->isMaximized());
  frame->showNormal();
  QTRY_COMPARE(frame->pos(), centred);
  EXPECT_EQ(frame->size(), frame->design_size());
  frame->showMaximized();
  QTest::qWait(20);
  EXPECT_GT(frame->width(), frame->design_size().width());
}

// Only the position is restored from settings; the size is always the design size.
TEST_F(MainFrameTest, ClosedAtAPlaceReopensThereAtDesignSize) {
  QSize design;
  {
    auto frame = OpenFrame();
    design = frame->size();
    frame->move(21, 34);
    frame->close();
  }
  auto frame = OpenFrame();
  EXPECT_FALSE(frame->isMaximized());
  EXPECT_EQ(frame->pos(), QPoint(21, 34));
  EXPECT_EQ(frame->size(), design);
}

TEST_F(MainFrameTest, UnknownMaximizeEntryLeavesTheDesignedPlace) {
  QPoint centred;
  {
    auto frame = std::make_unique<MainFrame>(main_);
    centred = frame->pos();
  }
  // "Perhaps" is neither Yes nor No; the whole entry is ignored, including XPos=5/YPos=6, so the
  // frame is neither moved nor maximised.
  config_.Write("ravelin", "[Main]\nMaximize=Perhaps\nMinimize=No\nXPos=5\nYPos=6\n");
  auto frame = OpenFrame();
  EXPECT_EQ(frame->pos(), centred);
  EXPECT_FALSE(frame->isMaximized());
}

TEST_F(MainFrameTest, ClosingTheFrameClosesChildrenAndSavesTheirPlaces) {
  auto frame = OpenFrame();
  // About is not an MDI child, because after it and -11 only one subwindow exists, yet its place
  // is saved under its own "[about]" section.
  frame->action(-27)->trigger();  // About keeps its place in "about"
  frame->action(-11)->trigger();
  ASSERT_EQ(frame->mdi_area()->subWindowList().size(), 1);
  // Exit closes the frame, closes its children and writes both sections.
  frame->action(-4)->trigger();  // Exit
  EXPECT_FALSE(frame->isVisible());
  EXPECT_TRUE(frame->mdi_area()->subWindowList().isEmpty());
  const QString saved = config_.Read("ravelin");
  EXPECT_TRUE(saved.contains("[Main]"));
  EXPECT_TRUE(saved.contains("[about]"));
}

TEST_F(MainFrameTest, HelpMenuAndF1) {
  auto frame = OpenFrame();
  platform::HelpViewer* viewer = help_.viewer();
  // Page mapping: -22 shows "index.htm", -24 shows "contents.htm", -23 shows the "search" page.
  frame->action(-22)->trigger();
  EXPECT_EQ(viewer->current_page(), "index.htm");
  frame->action(-24)->trigger();
  EXPECT_EQ(viewer->current_page(), "contents.htm");
  frame->action(-23)->trigger();
  EXPECT_EQ(viewer->current_page(), "search");
  EXPECT_FALSE(viewer->Search("checklist").isEmpty());

  frame->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(frame.get()));
  // F1 shows the topic the frame was opened with, "MainMenu.htm", and the page's text is loaded.
  QTest::keyClick(frame.get(), Qt::Key_F1);
  EXPECT_EQ(viewer->current_page(), "MainMenu.htm");
  EXPECT_TRUE(viewer->browser()->toPlainText().contains("Ravelin"));
}

TEST_F(MainFrameTest, EveryTopicPageOfTheBundleExists) {
  for (const char* page : {"MainMenu.htm", "updatecars.htm", "BrowseCars.htm",
                           "delete_entire_checklist.htm", "reports.htm", "contents.htm",
                           "index.htm"}) {
    // Each topic must resolve in the bundle and become the viewer's current page.
    EXPECT_TRUE(help_.ShowTopic("ravelin.chm", page)) << page;
    EXPECT_EQ(help_.viewer()->current_page(), page);
  }
}

TEST_F(MainFrameTest, MissingHelpFileShowsNoPage) {
  // Help is looked up only in the temporary config folder, which holds no ravelin.chm.
  platform::HelpSystem nowhere({config_.path("")});
  ThreadContext main("Main", ThreadContext::kDefaultStack,
                     {&errors_, &settings_, &nowhere, nullptr}, nullptr, true);
  main.set_delete_when_ended(false);
  nowhere.Register("ravelin.chm");
  MainFrame frame(main);
  frame.show();
  // Each help command leaves the viewer's page empty, and the frame stays open instead of failing.
  for (int number : {-22, -23, -24}) {
    frame.action(number)->trigger();
    EXPECT_EQ(nowhere.viewer()->current_page(), QString()) << number;
  }
  EXPECT_TRUE(frame.isVisible());
}

TEST_F(MainFrameTest, EditCommandsWorkOnTheFocusedControl) {
  auto frame = OpenFrame();
  auto* edit = new QLineEdit("checklist");
  QMdiSubWindow* child = frame->AddChildWindow(edit);
  child->show();
  frame->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(frame.get()));
  edit->setFocus();
  ASSERT_EQ(QApplication::focusWidget(), edit);

  // Worked example: "checklist" with characters 0–5 selected; Copy puts "check" on the clipboard,
  // Cut leaves "list", and pasting at position 4 (the end) gives "listcheck".
  edit->setSelection(0, 5);
  frame->action(-7)->trigger();  // Copy
  EXPECT_EQ(QApplication::clipboard()->text(), "check");
  frame->action(-6)->trigger();  // Cut
  EXPECT_EQ(edit->text(), "list");
  edit->setCursorPosition(4);
  frame->action(-8)->trigger();  // Paste
  EXPECT_EQ(edit->text(), "listcheck");
}

// Cut, Copy and Paste are enabled only while they apply to the focused
// control of the active child, and follow the child that becomes active.
TEST_F(MainFrameTest, EditItemsFollowTheActiveChildAndItsFocus) {
  auto frame = OpenFrame();
  // An empty clipboard makes Paste start disabled.
  QApplication::clipboard()->clear();
  QAction* cut = frame->action(-6);
  QAction* copy = frame->action(-7);
  QAction* paste = frame->action(-8);
  auto* editable = new QLineEdit("checklist");
  auto* fixed = new QLineEdit("read only");
  fixed->setReadOnly(true);
  QMdiSubWindow* first = frame->AddChildWindow(editable);
  QMdiSubWindow* second = frame->AddChildWindow(fixed);
  first->show();
  second->show();
  frame->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(frame.get()));

  frame->mdi_area()->setActiveSubWindow(first);
  editable->setFocus();
  editable->deselect();
  EXPECT_FALSE(cut->isEnabled());
  EXPECT_FALSE(copy->isEnabled());
  EXPECT_FALSE(paste->isEnabled());  // nothing on the clipboard
  editable->setSelection(0, 5);
  EXPECT_TRUE(cut->isEnabled());
  EXPECT_TRUE(copy->isEnabled());
  copy->trigger();
  EXPECT_TRUE(paste->isEnabled());

  // Switching to the read-only control: Copy stays enabled while there is a selection, but Cut and
  // Paste are disabled even though the clipboard holds "check".
  frame->mdi_area()->setActiveSubWindow(second);
  fixed->setFocus();
  fixed->selectAll();
  EXPECT_FALSE(cut->isEnabled());
  EXPECT_TRUE(copy->isEnabled());
  EXPECT_FALSE(paste->isEnabled());

  // Returning to the editable child enables Paste again, so the state is recomputed on each
  // activation and focus change.
  frame->mdi_area()->setActiveSubWindow(first);
  editable->setFocus();
  EXPECT_TRUE(paste->isEnabled());
}

TEST_F(MainFrameTest, TileCascadeAndArrangeIcons) {
  auto frame = OpenFrame();
  frame->action(-11)->trigger();
  frame->action(-12)->trigger();
  auto children = frame->mdi_area()->subWindowList(QMdiArea::CreationOrder);
  ASSERT_EQ(children.size(), 2);

  frame->action(-18)->trigger();  // Tile
  // Tile gives non-overlapping rectangles; Cascade overlaps them at distinct offsets.
  EXPECT_FALSE(children[0]->geometry().intersects(children[1]->geometry()));
  frame->action(-19)->trigger();  // Cascade
  EXPECT_TRUE(children[0]->geometry().intersects(children[1]->geometry()));
  EXPECT_NE(children[0]->pos(), children[1]->pos());

  for (QMdiSubWindow* c : children) c->showMinimized();
  // Minimised children are lined along the bottom of the viewport, left to right, the second
  // starting at the first's width.
  frame->action(-20)->trigger();  // Arrange Icons
  const int bottom = frame->mdi_area()->viewport()->height();
  EXPECT_EQ(children[0]->geometry().bottom() + 1, bottom);
  EXPECT_EQ(children[1]->geometry().bottom() + 1, bottom);
  EXPECT_EQ(children[0]->x(), 0);
  EXPECT_EQ(children[1]->x(), children[0]->width());
}

TEST_F(MainFrameTest, RunMainFrameReturnsWhenTheFrameCloses) {
  // The frame is closed 50 ms later from the event loop that RunMainFrame runs, so the call can
  // return.
  QTimer::singleShot(50, [] {
    for (QWidget* w : QApplication::topLevelWidgets())
      if (auto* frame = qobject_cast<MainFrame*>(w)) frame->close();
  });
  EXPECT_EQ(RunMainFrame(main_), 0);
  // A frame closed in its normal state saves Maximize=No directly under [Main].
  EXPECT_TRUE(config_.Read("ravelin").contains("[Main]\nMaximize=No"));
}

}  // namespace
}  // namespace ravelin
