// The form components: the name combo's list order, completion and
// add-when-missing; the form manager's history, save rules and cancel rule,
// in a small document window like the item form.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include "platform/data/memory_table.h"
#include "platform/error_manager.h"
#include "platform/form/file_drop_combo.h"
#include "platform/form/form_manager.h"
#include "platform/settings_manager.h"
#include "platform/window/document_window.h"
#include "support/recording_presenter.h"
#include "support/temp_config.h"

namespace platform {
namespace {

// Column numbers follow the order of the items table's columns as set up in FormTest.
enum Column { kName = 0, kItem = 1, kPriority = 2 };

TEST(NameList, KeepsOrderWithoutRegardToCaseAndLooksUp) {
  NameList names;
  // Names are added out of order, with one pair that differs only in case.
  for (const char* n : {"Travel", "garden", "Garage", "HOME", "home", "Holiday"}) names.Add(n, 1);
  QStringList order;
  for (const auto& e : names.entries()) order << e.name;
  // Sorting ignores case, and equal names keep the order they were added in, so HOME stays before
  // home.
  EXPECT_EQ(order, (QStringList{"Garage", "garden", "Holiday", "HOME", "home", "Travel"}));
  struct Case {
    const char* typed;
    int found;
  };
  // Lookup finds the first listed name that begins with the typed text, ignoring case and trailing
  // spaces, so "ho" finds Holiday at 2; empty text, or text longer than any name, finds nothing
  // (-1).
  for (const Case& c : {Case{"gar", 0}, Case{"GARD", 1}, Case{"home", 3}, Case{"Home  ", 3},
                        Case{"ho", 2}, Case{"x", -1}, Case{"", -1}, Case{"Travels", -1}})
    EXPECT_EQ(names.Lookup(c.typed), c.found) << c.typed;
  // IndexOfExact respects case, so "home" is the entry added last, at 4.
  EXPECT_EQ(names.IndexOfExact("home"), 4);
  EXPECT_EQ(names.Completion("t"), 5);
}

// An item form in miniature: the name combo over Categories, Item and
// Priority entries, OK and Cancel.
class TestForm : public DocumentWindow {
 public:
  // The design size and the "Updateitems" name go to DocumentWindow; that name is the section the
  // window's place is saved under, as the last test checks.
  TestForm(WindowContext& context, MemoryTable& items, MemoryTable& categories,
           ErrorManager& errors, QVariantList& history, Row record)
      : DocumentWindow(context, {"Updateitems", "", QSize(319, 87), true, "updatecars.htm"}),
        items_(items), categories_(categories), errors_(errors), history_(history),
        record_(std::move(record)) {}

  FileDropCombo* combo = nullptr;
  QLineEdit* item = nullptr;
  QLineEdit* priority = nullptr;
  QPushButton* ok = nullptr;
  QPushButton* cancel = nullptr;
  FormManager* form = nullptr;

 protected:
  void Build() override {
    combo = new FileDropCombo;
    item = new QLineEdit;
    priority = new QLineEdit;
    ok = new QPushButton("&OK");
    cancel = new QPushButton("&Cancel");
    // Positions and sizes are in design units, which the window turns into pixels through units().
    Place(combo, 62, 23, 194, 10);
    Place(item, 63, 36, 244, 10);
    Place(priority, 63, 50, 36, 10);
    Place(ok, 159, 71, 49, 14);
    Place(cancel, 213, 71, 49, 14);
    // The form writes to the items table and reports through the shared ErrorManager.
    form = new FormManager(this, &items_, &errors_, this);
    form->SetRequest(request());
    form->SetFirstField(combo);
    // The history list belongs to the fixture, so values saved in one window are still there for
    // the next window opened in the same test.
    form->SetHistory(&history_);
    // The two-digit @n2 picture limits what can be typed, so typing "100" leaves "10".
    form->BindField(kItem, item, Picture::Parse("@s60"), true);
    form->BindField(kPriority, priority, Picture::Parse("@n2"), true);
    // Runs on OK; a priority outside 0 to 99 raises message 18 with the field name and range
    // filled in, and the level it returns decides whether OK goes on.
    form->SetValidator(kPriority, [this](const QVariantList& r) {
      const double p = r.value(kPriority).toDouble();
      if (p >= 0 && p <= 99) return Level::kBenign;
      MessageArgs args;
      args.field = "ITE:Priority";
      args.message = "0 .. 99";
      return errors_.Throw(18, args);
    });
    // The name is not a bound field, so OK goes ahead only when the combo has put a non-empty name
    // into the form's value.
    form->SetPreCheck([this] {
      if (!form->value(kName).toString().isEmpty()) return true;
      return false;
    });
    // While OK's accept pass runs, the combo is told to skip its lookup.
    form->SetAcceptPassHook([this](bool running) { combo->SetSkipLookup(running); });
    // The combo lists names from column 0 of Categories and adds new ones there.
    combo->Bind(&categories_, 0, &categories_, &errors_);
    // A chosen or added name is copied into the form's name column, because the combo is not bound
    // through BindField.
    combo->SetUpdateRule([this](const QString& name) { form->SetValue(kName, name); });
    // Prime loads the starting record before the combo shows that record's name.
    form->Prime(record_);
    combo->SelectName(record_.values.value(kName).toString());
    // Only the completed and cancelled outcomes end the window; any other outcome keeps it open,
    // as when a change by another station is shown.
    connect(ok, &QPushButton::clicked, this, [this] {
      const auto outcome = form->Ok();
      if (outcome == FormManager::Outcome::kCompleted)
        Finish(response::kRequestCompleted);
      else if (outcome == FormManager::Outcome::kCancelled)
        Finish(response::kRequestCancelled);
    });
    // Closing first asks MayClose, which lets the form ask before unsaved changes are lost.
    connect(cancel, &QPushButton::clicked, this, &DocumentWindow::CloseWindow);
  }
  bool MayClose() override { return form->MayCancel(); }

 private:
  MemoryTable& items_;
  MemoryTable& categories_;
  ErrorManager& errors_;
  QVariantList& history_;
  Row record_;
};

class FormTest : public ::testing::Test {
 protected:
  // Members are built in declaration order, so the temporary configuration and log_ exist before
  // errors_ and settings_ use them, and context_ receives managers that are already built.
  FormTest()
      : errors_(std::make_unique<testing_support::RecordingPresenter>(log_)),
        settings_("ravelin"),
        context_("Listitems", 50000, {&errors_, &settings_, nullptr, nullptr}),
        items_("items", {{"ITE:ChecklistName", ColumnType::kText},
                         {"ITE:Item", ColumnType::kText},
                         {"ITE:Priority", ColumnType::kNumber}}),
        categories_("Categories", {{"CAT:Category", ColumnType::kText}}) {
    // The context is a fixture member, so it is kept rather than deleted when its windows end.
    context_.set_delete_when_ended(false);
    for (const char* n : {"Travel", "Garden", "Home"}) (void)categories_.Insert({n});
  }
  // Windows are closed and their deferred deletes run here, before the tables and context they
  // hold references to are destroyed.
  ~FormTest() override {
    for (QWidget* w : QApplication::topLevelWidgets()) w->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
  // The request code is set before the window is built, because Build reads it through request();
  // a new record starts blank and has no id.
  TestForm* Open(uint8_t request, Row record = Row{kNoRecord, {"", "", 0.0}}) {
    context_.codes().request = request;
    auto* form = new TestForm(context_, items_, categories_, errors_, history_, record);
    EXPECT_TRUE(form->Open());
    EXPECT_TRUE(QTest::qWaitForWindowExposed(form));
    form->activateWindow();
    return form;
  }
  // Focus moves with the tab reason, so the combo gets a focus-out as if the user had tabbed away.
  static void Leave(QWidget* from, QWidget* to) {
    Q_UNUSED(from);
    to->setFocus(Qt::TabFocusReason);
  }

  testing_support::TempConfig config_;
  std::shared_ptr<testing_support::PresenterLog> log_ =
      std::make_shared<testing_support::PresenterLog>();
  ErrorManager errors_;
  SettingsManager settings_;
  WindowContext context_;
  MemoryTable items_;
  MemoryTable categories_;
  QVariantList history_;
};

TEST_F(FormTest, ThreeLowerCaseLettersSelectTheWholeListedName) {
  TestForm* f = Open(request::kInsertRecord);
  f->combo->setFocus();
  // Of Travel, Garden and Home, only Garden begins with "gar", so the text is completed while
  // typing.
  QTest::keyClicks(f->combo, "gar");
  EXPECT_EQ(f->combo->currentText(), "Garden");  // completed while typing
  Leave(f->combo, f->item);
  EXPECT_EQ(f->combo->value(), "Garden");
  QTest::keyClicks(f->item, "Rake leaves");
  f->ok->click();
  ASSERT_EQ(items_.rows().size(), 1u);
  EXPECT_EQ(items_.rows()[0].values[kName].toString(), "Garden");
  // The completed name was already listed, so nothing is added.
  EXPECT_EQ(categories_.rows().size(), 3u);
  EXPECT_EQ(context_.codes().response, response::kRequestCompleted);
}

TEST_F(FormTest, ANewNameIsAddedAtOnceEvenIfTheFormIsThenCancelled) {
  TestForm* f = Open(request::kInsertRecord);
  f->combo->setFocus();
  QTest::keyClicks(f->combo, "Zoo trip");
  Leave(f->combo, f->item);
  // Leaving the combo with an unlisted name inserts it at once, without a question.
  ASSERT_EQ(categories_.rows().size(), 4u);
  EXPECT_EQ(categories_.rows().back().values[0].toString(), "Zoo trip");
  EXPECT_EQ(f->combo->currentText(), "Zoo trip");
  EXPECT_TRUE(log_->shown.empty());  // no question
  log_->answers = {kButtonYes};
  f->cancel->click();  // the name was taken: the record changed
  EXPECT_EQ(log_->shown.back().text, "Are you sure you want to cancel?");
  // The added name stays after cancelling; only the item record is never written.
  EXPECT_EQ(categories_.rows().size(), 4u);
  EXPECT_TRUE(items_.rows().empty());
  EXPECT_EQ(context_.codes().response, response::kRequestCancelled);
}

TEST_F(FormTest, AFailedAddShowsMessage4AndReturnsToTheName) {
  TestForm* f = Open(request::kInsertRecord);
  // The next insert into Categories fails with code 5, and the message shows that failure's text.
  categories_.FailNext(StoreOutcome::kFailed, 5, "Access Denied");
  f->combo->setFocus();
  QTest::keyClicks(f->combo, "Zoo");
  Leave(f->combo, f->item);
  ASSERT_EQ(log_->shown.size(), 1u);
  EXPECT_EQ(log_->shown[0].text,
            "An error was experienced during the creation of a record.\nFile: Categories\n"
            "Error: Access Denied.");
  EXPECT_EQ(categories_.rows().size(), 3u);
  // Nothing was added and the typed name is cleared.
  EXPECT_EQ(f->combo->currentText(), "");
}

TEST_F(FormTest, CancelAsksOnlyAfterTyping) {
  TestForm* f = Open(request::kInsertRecord);
  // Nothing was typed, so the window closes without a question.
  f->cancel->click();
  EXPECT_TRUE(log_->shown.empty());
  EXPECT_FALSE(f->outer()->isVisible());
  // Runs the first window's pending delete before a second window is opened.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

  f = Open(request::kInsertRecord);
  QTest::keyClicks(f->item, "Milk");
  log_->answers = {kButtonNo};
  f->cancel->click();
  ASSERT_EQ(log_->shown.size(), 1u);
  EXPECT_EQ(log_->shown[0].title, "Changes will be lost!");
  EXPECT_EQ(log_->shown[0].text, "Are you sure you want to cancel?");
  EXPECT_TRUE(f->isVisible());  // No: the form stays
  // Answering No returns focus to the first field set in Build.
  EXPECT_EQ(QApplication::focusWidget(), f->combo);
  log_->answers = {kButtonYes};
  // Escape goes through the same cancel rule, and answering Yes closes the window.
  QTest::keyClick(f, Qt::Key_Escape);
  EXPECT_FALSE(f->outer()->isVisible());
}

TEST_F(FormTest, CtrlHRepeatsTheLastSavedValuesAndRangeIsChecked) {
  TestForm* f = Open(request::kInsertRecord);
  // The combo's display and the form's name value are both set directly.
  f->combo->SelectName("Home");
  f->form->SetValue(kName, "Home");
  QTest::keyClicks(f->item, "Milk");
  f->priority->clear();
  QTest::keyClicks(f->priority, "100");  // the picture takes two digits
  EXPECT_EQ(f->priority->text(), "10");
  f->priority->setText("99");
  f->ok->click();
  ASSERT_EQ(items_.rows().size(), 1u);
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

  f = Open(request::kInsertRecord);
  f->priority->setFocus();
  // Ctrl+H puts back the value this field had when the earlier window saved.
  QTest::keyClick(f->priority, Qt::Key_H, Qt::ControlModifier);
  EXPECT_EQ(f->priority->text(), "99");
  f->item->setFocus();
  QTest::keyClick(f->item, Qt::Key_H, Qt::ControlModifier);
  EXPECT_EQ(f->item->text(), "Milk");

  // A value out of range stops OK with message 18 and the focus on it.
  f->form->SetValue(kName, "Home");
  // Setting 120 directly bypasses the picture, so only the validator can stop it.
  f->form->SetValue(kPriority, 120.0);
  f->ok->click();
  ASSERT_FALSE(log_->shown.empty());
  EXPECT_EQ(log_->shown.back().text, "The value of ITE:Priority must be in range 0 .. 99.");
  // No second row was written.
  EXPECT_EQ(items_.rows().size(), 1u);
  EXPECT_EQ(QApplication::focusWidget(), f->priority);
}

TEST_F(FormTest, AChangeByAnotherStationShowsItsValuesAndCtrlHBringsTheUsersBack) {
  const RecordId id = items_.Insert({"Home", "Milk", 3.0}).id;
  TestForm* f = Open(request::kChangeRecord, *items_.Fetch(id));
  EXPECT_EQ(f->combo->currentText(), "Home");
  // The stored row changes behind the form, as if another station had written it.
  items_.ChangeBehind(id, {"Home", "Bread", 4.0});
  f->item->setText("Oat milk");
  f->ok->click();
  ASSERT_EQ(log_->shown.size(), 1u);
  // Message 8 reports the conflict; the form stays open and shows the stored values.
  EXPECT_EQ(log_->shown[0].number, 8);
  EXPECT_TRUE(f->isVisible());
  EXPECT_EQ(f->item->text(), "Bread");  // the stored values are shown
  EXPECT_EQ(f->priority->text(), "4");
  f->item->setFocus();
  QTest::keyClick(f->item, Qt::Key_H, Qt::ControlModifier);
  // Here Ctrl+H brings back the user's own entry, which the stored values had replaced.
  EXPECT_EQ(f->item->text(), "Oat milk");
  f->ok->click();  // written over the values now read
  EXPECT_EQ(items_.Fetch(id)->values[kItem].toString(), "Oat milk");
  EXPECT_EQ(context_.codes().response, response::kRequestCompleted);
}

TEST_F(FormTest, OtherWriteFailuresAskToTryAgain) {
  const RecordId id = items_.Insert({"Home", "Milk", 3.0}).id;
  TestForm* f = Open(request::kChangeRecord, *items_.Fetch(id));
  f->item->setText("Cream");
  // Only the next write fails, with code 90.
  items_.FailNext(StoreOutcome::kFailed, 90, "File System Error");
  // OK acknowledges message 28; Yes on message 37 tries the write again, and that attempt
  // succeeds.
  log_->answers = {kButtonOk, kButtonYes};  // 28, then 37: try again
  f->ok->click();
  ASSERT_EQ(log_->shown.size(), 2u);
  EXPECT_EQ(log_->shown[0].number, 28);
  EXPECT_EQ(log_->shown[1].number, 37);
  // Cancel is the default answer to the retry question.
  EXPECT_EQ(log_->shown[1].default_button, kButtonCancel);
  EXPECT_EQ(items_.Fetch(id)->values[kItem].toString(), "Cream");
}

TEST_F(FormTest, TheWindowReopensAtThePlaceAndSizeItWasClosedAt) {
  TestForm* f = Open(request::kInsertRecord);
  // A new window opens at its design size, which is also its smallest allowed size.
  EXPECT_EQ(f->size(), f->design_pixels());
  EXPECT_EQ(f->minimumSize(), f->design_pixels());
  EXPECT_EQ(f->windowIcon().cacheKey(), QApplication::windowIcon().cacheKey());
  f->move(33, 44);
  // Grows the window 40 by 30 pixels past its design size.
  f->resize(f->design_pixels() + QSize(40, 30));
  // The controls follow: OK moves down and across, the item entry widens.
  const QRect ok_design = QRect(f->units().ToPixelsX(159), f->units().ToPixelsY(71),
                                f->units().ToPixelsX(49), f->units().ToPixelsY(14));
  EXPECT_GT(f->ok->x(), ok_design.x());
  EXPECT_GT(f->item->width(), f->units().ToPixelsX(244));
  const QPoint place = f->pos();
  // Cancelling an unchanged form closes it and saves its place and size under its section in the
  // ravelin configuration.
  f->cancel->click();
  EXPECT_TRUE(config_.Read("ravelin").contains("[Updateitems]"));
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_EQ(context_.open_windows(), 0);
  // The window is gone and no error procedures are left registered.
  EXPECT_TRUE(errors_.procedures().isEmpty());

  f = Open(request::kInsertRecord);
  // The reopened window takes the saved place and size instead of its design size.
  EXPECT_EQ(f->pos(), place);
  EXPECT_EQ(f->size(), f->design_pixels() + QSize(40, 30));
}

}  // namespace
}  // namespace platform
