// The item form (`Updateitems`) on a browse's context over the in-memory
// tables: its design, the name combo (completion, add-when-missing), the
// "Alert" for a missing name, the priority range, the cancel rule, Ctrl+H,
// a record changed by another station, bad input, and its place kept.
#include "app/maintenance/item_form.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>

#include "app/support/window_fixture.h"
#include "platform/form/file_drop_combo.h"
#include "platform/form/form_manager.h"

namespace ravelin {
namespace {

using platform::kButtonNo;
using platform::kButtonYes;
using platform::response::kRequestCancelled;
using platform::response::kRequestCompleted;

// Fixture that runs the item form on one shared "Listitems" context, the way the items browse
// does, with three Categories names stored in the order Travel, Garden, Home.
class ItemFormTest : public testing_support::WindowFixture {
 protected:
  // context_ is bound once here, so every Run in a test shares it, and the Ctrl+H history and the
  // open count carry across runs.
  ItemFormTest() : context_(NewContext("Listitems")) {
    // Seeded out of alphabetical order so the combo's name order can be told apart from stored
    // order.
    for (const char* n : {"Travel", "Garden", "Home"}) (void)storage_.categories().Insert({n});
  }
  // Runs the form for `request` on the browse's context as the browse does,
  // `script` acting on it while it is open.
  platform::UpdateResult Run(uint8_t request, const std::function<void(ItemForm*)>& script,
                             const platform::Row* record = nullptr) {
    // The result is assigned inside the launching lambda, so the caller gets the form's response
    // and the saved record id.
    platform::UpdateResult result;
    WithWindow<ItemForm>(script, [&] { result = RunUpdateitems(context_, request, record); });
    return result;
  }
  platform::UpdateResult Insert(const std::function<void(ItemForm*)>& script) {
    // Insert requests pass no record to change.
    return Run(platform::request::kInsertRecord, script);
  }
  static void TypeName(ItemForm* f, const char* typed) {
    f->combo()->setFocus();
    Type(f->combo(), QString::fromUtf8(typed));
    f->item()->setFocus(Qt::TabFocusReason);  // leaving the combo looks the name up
  }
  // Names in stored order, so a newly added name shows up at the end.
  QStringList Categories() {
    QStringList out;
    for (const platform::Row& r : storage_.categories().rows()) out << r.values[0].toString();
    return out;
  }

  ThreadContext& context_;
};

TEST_F(ItemFormTest, DesignTextsTitleAndPlace) {
  const auto result = Insert([&](ItemForm* f) {
    EXPECT_EQ(f->sub_window()->windowTitle(), "Record Will Be Added");
    EXPECT_EQ(f->sheet()->tabText(0), "Checklist Item");
    EXPECT_EQ(f->name_label()->text(), "Ravelin Name:");
    EXPECT_EQ(f->item_prompt()->text(), "Item:");
    EXPECT_EQ(f->priority_prompt()->text(), "Priority:");
    EXPECT_EQ(f->combo()->toolTip(), "You must put in a check list name.");
    EXPECT_EQ(f->ok_button()->text(), "&OK");
    EXPECT_EQ(f->ok_button()->toolTip(), "Accept data and close the window");
    EXPECT_TRUE(f->ok_button()->isDefault());
    EXPECT_EQ(f->cancel_button()->text(), "&Cancel");
    EXPECT_EQ(f->cancel_button()->toolTip(), "Cancel operation");
    EXPECT_EQ(f->help_button()->text(), "&Help");
    EXPECT_EQ(f->help_button()->toolTip(), "See Help Window");
    for (QPushButton* b : {f->ok_button(), f->cancel_button(), f->help_button()})
      EXPECT_FALSE(b->icon().isNull());
    EXPECT_EQ(f->priority()->alignment() & Qt::AlignHorizontal_Mask, Qt::AlignRight);
    // Design size is 319 by 87 units; the item field sits at 63,36 units and measures 244 by 10.
    EXPECT_EQ(f->design_pixels(), f->units().ToPixels(319, 87));
    EXPECT_EQ(f->size(), f->design_pixels());
    EXPECT_EQ(f->item()->geometry(), QRect(f->units().ToPixelsX(63), f->units().ToPixelsY(36),
                                           f->units().ToPixelsX(244), f->units().ToPixelsY(10)));
    EXPECT_EQ(f->combo()->count(), 3);
    // The combo lists the three seeded names sorted, so "Garden" comes first though it is stored
    // second.
    EXPECT_EQ(f->combo()->itemText(0), "Garden");  // in name order
    EXPECT_EQ(QApplication::focusWidget(), f->combo());
    EXPECT_EQ(errors_.procedures(), QList<QString>{"Updateitems"});
    // The form keeps its tables open on the context while it runs; the count drops back to zero
    // after the cancel and Settle below.
    EXPECT_EQ(context_.data()->open_count(), 1);
    f->help_button()->click();
    EXPECT_EQ(help_.viewer()->current_page(), "updatecars.htm");
    Screenshot(f, "Updateitems");
    // Moved and enlarged before cancelling, so the second Insert below can show that a cancelled
    // form also saves its place.
    f->sub_window()->move(31, 37);
    f->sub_window()->resize(f->sub_window()->size() + QSize(50, 20));
    f->cancel_button()->click();
  });
  // Cancel on an untouched form closes without a question and reports the request cancelled.
  EXPECT_EQ(result.response, kRequestCancelled);
  Settle();
  EXPECT_EQ(context_.data()->open_count(), 0);
  EXPECT_TRUE(errors_.procedures().isEmpty());
  // The form's place is kept in the "ravelin" settings under the procedure's name.
  EXPECT_TRUE(config_.Read("ravelin").contains("[Updateitems]"));
  Insert([&](ItemForm* f) {
    EXPECT_EQ(f->sub_window()->pos(), QPoint(31, 37));
    EXPECT_EQ(f->size(), f->design_pixels() + QSize(50, 20));
    // The item field widens with the 50 extra pixels beyond its 244-unit design width.
    EXPECT_GT(f->item()->width(), f->units().ToPixelsX(244));
    f->cancel_button()->click();
  });
}

TEST_F(ItemFormTest, ThreeLowerCaseLettersSelectTheWholeListedName) {
  const auto result = Insert([&](ItemForm* f) {
    f->combo()->setFocus();
    QTest::keyClicks(f->combo(), "gar");
    EXPECT_EQ(f->combo()->currentText(), "Garden");  // completed while typing
    f->item()->setFocus(Qt::TabFocusReason);
    // Once the combo loses focus its value holds the whole listed name in the listed case, not the
    // typed prefix.
    EXPECT_EQ(f->combo()->value(), "Garden");
    QTest::keyClicks(f->item(), "Rake leaves");
    QTest::keyClick(f->item(), Qt::Key_Return);  // Enter acts on OK
  });
  EXPECT_EQ(result.response, kRequestCompleted);
  ASSERT_EQ(storage_.items().rows().size(), 1u);
  // No priority was typed, so it is stored as 0.0; the fourth value is stored empty.
  EXPECT_EQ(storage_.items().rows()[0].values, (QVariantList{"Garden", "Rake leaves", 0.0, ""}));
  // result.saved is the id of the row just inserted.
  EXPECT_EQ(result.saved, storage_.items().rows()[0].id);
  // A name already listed adds nothing to Categories.
  EXPECT_EQ(Categories().size(), 3);
  EXPECT_TRUE(log_->shown.empty());
}

TEST_F(ItemFormTest, ANewNameIsAddedAtOnceEvenIfTheFormIsThenCancelled) {
  const auto result = Insert([&](ItemForm* f) {
    // A name not in Categories is appended to it as soon as the combo is left.
    TypeName(f, "Zoo trip");
    EXPECT_EQ(Categories(), (QStringList{"Travel", "Garden", "Home", "Zoo trip"}));
    EXPECT_TRUE(log_->shown.empty());  // no question
    EXPECT_EQ(f->combo()->currentText(), "Zoo trip");
    log_->answers = {kButtonYes};
    f->cancel_button()->click();  // the name was taken: the record changed
  });
  // The only message shown was the cancel question.
  EXPECT_EQ(TakeMessages(), std::vector<int>{10});
  EXPECT_EQ(result.response, kRequestCancelled);
  // The name stays in Categories though the record itself was cancelled.
  EXPECT_EQ(Categories().size(), 4);
  EXPECT_TRUE(storage_.items().rows().empty());
}

TEST_F(ItemFormTest, OkWithoutANameShowsTheAlertAndSavesNothing) {
  Insert([&](ItemForm* f) {
    QTest::keyClicks(f->item(), "Milk");
    f->ok_button()->click();
    ASSERT_EQ(log_->shown.size(), 1u);
    EXPECT_EQ(log_->shown[0].title, "Alert");
    EXPECT_EQ(log_->shown[0].text, "You must enter a checklist name before saving.");
    EXPECT_EQ(log_->shown[0].icon, platform::MessageIcon::kNone);
    EXPECT_EQ(log_->shown[0].buttons, platform::kButtonOk);
    EXPECT_TRUE(f->isVisible());  // still open
    EXPECT_TRUE(storage_.items().rows().empty());
    // Typing "Milk" counts as a change, so cancelling asks, and Yes lets the form close.
    log_->answers = {kButtonYes};
    f->cancel_button()->click();
  });
}

TEST_F(ItemFormTest, PrioritiesFrom0To99PassAndNothingElse) {
  // Typed: the two-digit picture takes no third digit and no sign.
  Insert([&](ItemForm* f) {
    f->priority()->setFocus();
    f->priority()->selectAll();
    // The sign and the third digit are refused as they are typed, so "-100" leaves "10".
    QTest::keyClicks(f->priority(), "-100");
    EXPECT_EQ(f->priority()->text(), "10");
    log_->answers = {kButtonYes};
    f->cancel_button()->click();
  });
  // Values reaching the record another way are checked by the range rule.
  struct Case {
    double priority;
    bool passes;
  };
  // 0 and 99 are the bounds that pass; 100 and -1 are the nearest values outside them.
  for (const Case& c : {Case{0, true}, Case{99, true}, Case{100, false}, Case{-1, false}}) {
    log_->shown.clear();
    const size_t before = storage_.items().rows().size();
    Insert([&](ItemForm* f) {
      // The name is set in both the combo and the form's value, so only the priority can be
      // refused.
      f->combo()->SelectName("Home");
      f->form()->SetValue(items_view::kChecklistName, "Home");
      QTest::keyClicks(f->item(), "Milk");
      // Set through the form rather than the field, so the value skips the two-digit picture and
      // reaches the range rule.
      f->form()->SetValue(items_view::kPriority, c.priority);
      f->ok_button()->click();
      if (!c.passes) {
        ASSERT_EQ(log_->shown.size(), 1u) << c.priority;
        EXPECT_EQ(log_->shown[0].title, "Range Error");
        EXPECT_EQ(log_->shown[0].text, "The value of ITE:Priority must be in range 0 .. 99.");
        // After a range error the focus goes to the priority field.
        EXPECT_EQ(QApplication::focusWidget(), f->priority());
        log_->answers = {kButtonYes};
        f->cancel_button()->click();
      }
    });
    // A passing case adds exactly one row, a failing one none.
    EXPECT_EQ(storage_.items().rows().size(), before + (c.passes ? 1 : 0)) << c.priority;
    if (c.passes) {
      // The stored priority is exactly the value set, at both bounds.
      EXPECT_EQ(storage_.items().rows().back().values[items_view::kPriority].toDouble(),
                c.priority);
    }
  }
}

TEST_F(ItemFormTest, CancelAsksOnlyAfterTyping) {
  // An untouched form closes at once with no question.
  EXPECT_EQ(Insert([](ItemForm* f) { f->cancel_button()->click(); }).response, kRequestCancelled);
  EXPECT_TRUE(log_->shown.empty());
  Insert([&](ItemForm* f) {
    QTest::keyClicks(f->item(), "Milk");
    log_->answers = {kButtonNo};
    f->cancel_button()->click();
    ASSERT_EQ(log_->shown.size(), 1u);
    EXPECT_EQ(log_->shown[0].title, "Changes will be lost!");
    EXPECT_EQ(log_->shown[0].text, "Are you sure you want to cancel?");
    EXPECT_TRUE(f->isVisible());  // No: the form stays, the focus on its first field
    EXPECT_EQ(QApplication::focusWidget(), f->combo());
    log_->answers = {kButtonYes};
    // Escape asks the same question as the Cancel button, and Yes closes the form.
    QTest::keyClick(f->item(), Qt::Key_Escape);
  });
  // Both questions, the one answered No and the one answered Yes, were message 10.
  EXPECT_EQ(TakeMessages(), (std::vector<int>{10, 10}));
}

TEST_F(ItemFormTest, CtrlHRepeatsTheValuesOfTheLastOkOnThisContext) {
  Insert([&](ItemForm* f) {
    TypeName(f, "home");
    QTest::keyClicks(f->item(), "Milk");
    f->priority()->setText("7");
    // This OK on context_ records "Milk" and 7 as the values that Ctrl+H repeats in the next run.
    f->ok_button()->click();
  });
  Insert([&](ItemForm* f) {
    f->priority()->setFocus();
    // Ctrl+H acts on the focused field, so each field is focused before its key press.
    QTest::keyClick(f->priority(), Qt::Key_H, Qt::ControlModifier);
    EXPECT_EQ(f->priority()->text(), "7");
    f->item()->setFocus();
    QTest::keyClick(f->item(), Qt::Key_H, Qt::ControlModifier);
    EXPECT_EQ(f->item()->text(), "Milk");
    log_->answers = {kButtonYes};
    f->cancel_button()->click();
  });
  // Another context has a history of its own.
  ThreadContext& other = NewContext("Listitems");
  // Run is bound to context_, so the form is launched here directly on a second context for the
  // same procedure, which has no OK of its own yet.
  WithWindow<ItemForm>(
      [](ItemForm* f) {
        f->priority()->setFocus();
        QTest::keyClick(f->priority(), Qt::Key_H, Qt::ControlModifier);
        // With no history on this context, Ctrl+H leaves the priority at its default "0".
        EXPECT_EQ(f->priority()->text(), "0");
        f->cancel_button()->click();
      },
      [&] { RunUpdateitems(other, platform::request::kInsertRecord, nullptr); });
}

TEST_F(ItemFormTest, ARecordChangedElsewhereShowsItsValuesAndCtrlHBringsTheUsersBack) {
  const platform::RecordId id = storage_.items().Insert({"Home", "Milk", 3.0, ""}).id;
  // The row as read is passed as the record to change, so the OK below finds the stored row no
  // longer matches it.
  const platform::Row read = *storage_.items().Fetch(id);
  const auto result = Run(
      platform::request::kChangeRecord,
      [&](ItemForm* f) {
        EXPECT_EQ(f->combo()->currentText(), "Home");  // the exactly equal entry
        // Changed after the form has read the row, so the OK below meets a record other than the
        // one read.
        storage_.items().ChangeBehind(id, {"Garden", "Bread", 4.0, ""});  // another station
        f->item()->setText("Oat milk");
        f->priority()->setText("2");
        f->ok_button()->click();
        ASSERT_EQ(log_->shown.size(), 1u);
        // Message 8; the form stays open and reloads the other station's values into every field,
        // the name included.
        EXPECT_EQ(log_->shown[0].number, 8);
        EXPECT_EQ(log_->shown[0].title, "Record Was Not Updated");
        EXPECT_TRUE(f->isVisible());
        EXPECT_EQ(f->item()->text(), "Bread");  // the other station's values
        EXPECT_EQ(f->priority()->text(), "4");
        EXPECT_EQ(f->combo()->currentText(), "Garden");
        f->item()->setFocus();
        // Ctrl+H brings back what the user typed before the refused OK, one focused field at a
        // time.
        QTest::keyClick(f->item(), Qt::Key_H, Qt::ControlModifier);
        f->priority()->setFocus();
        QTest::keyClick(f->priority(), Qt::Key_H, Qt::ControlModifier);
        EXPECT_EQ(f->item()->text(), "Oat milk");
        EXPECT_EQ(f->priority()->text(), "2");
        // The name stays the other station's "Garden", because Ctrl+H was pressed only in the item
        // and priority fields.
        f->ok_button()->click();  // written over the values now read
      },
      &read);
  EXPECT_EQ(result.response, kRequestCompleted);
  EXPECT_EQ(storage_.items().Fetch(id)->values, (QVariantList{"Garden", "Oat milk", 2.0, ""}));
}

TEST_F(ItemFormTest, DeleteAsksWithoutAWindow) {
  const platform::RecordId id = storage_.items().Insert({"Home", "Milk", 3.0, ""}).id;
  const platform::Row read = *storage_.items().Fetch(id);
  log_->answers = {kButtonNo};
  // A delete request opens no form: it asks the question directly, and No leaves the row in place.
  auto r = RunUpdateitems(context_, platform::request::kDeleteRecord, &read);
  EXPECT_EQ(r.response, kRequestCancelled);
  EXPECT_EQ(TakeMessages(), std::vector<int>{11});
  EXPECT_EQ(storage_.items().rows().size(), 1u);
  log_->answers = {kButtonYes};
  // The same read row is deleted once Yes answers.
  r = RunUpdateitems(context_, platform::request::kDeleteRecord, &read);
  EXPECT_EQ(r.response, kRequestCompleted);
  EXPECT_TRUE(storage_.items().rows().empty());
  Settle();
  // No table stays open and no procedure stays registered after a delete made without a window.
  EXPECT_EQ(context_.data()->open_count(), 0);
  EXPECT_TRUE(errors_.procedures().isEmpty());
}

TEST_F(ItemFormTest, BadInputGetsAClearMessageAndNothingIsStored) {
  // A name that cannot be stored is not added to Categories.
  Insert([&](ItemForm* f) {
    // "東" is the ninth character of "Trip to 東京" counting from 1, which is the position the
    // message names.
    TypeName(f, "Trip to 東京");
    ASSERT_EQ(log_->shown.size(), 1u);
    EXPECT_EQ(log_->shown[0].title, "Invalid Text");
    EXPECT_EQ(log_->shown[0].text, QString::fromUtf8("The character \"東\" (U+6771) at position 9 "
                                                     "of Ravelin Name cannot be stored."));
    // The combo is cleared and keeps the focus; the name never reaches Categories.
    EXPECT_EQ(f->combo()->currentText(), "");
    EXPECT_EQ(QApplication::focusWidget(), f->combo());
    f->cancel_button()->click();
  });
  EXPECT_EQ(Categories().size(), 3);
  log_->shown.clear();

  // An item text that cannot be stored, then a name too long: OK refuses both.
  // (The entries take no more than their fields hold: 60 and 40 characters.)
  Insert([&](ItemForm* f) {
    TypeName(f, "Home");
    f->item()->setFocus();
    // "Birthday cake " is 14 characters long, so the emoji is at position 15.
    Type(f->item(), QString::fromUtf8("Birthday cake 🎂"));
    f->ok_button()->click();
    EXPECT_EQ(log_->shown.back().text,
              QString::fromUtf8("The character \"🎂\" (U+1F382) at position 15 of Item cannot "
                                "be stored."));
    EXPECT_EQ(QApplication::focusWidget(), f->item());
    // The field caps its text at 60 characters, so 70 are cut to 60.
    f->item()->setText(QString(70, u'x'));
    EXPECT_EQ(f->item()->text().size(), 60);
    // The combo's edit caps the name at 40 characters, so 45 are cut to 40.
    f->combo()->lineEdit()->setText(QString(45, u'n'));
    EXPECT_EQ(f->combo()->currentText().size(), 40);
    // A name reaching the record another way is still checked.
    f->form()->SetValue(items_view::kChecklistName, QString(41, u'n'));
    f->ok_button()->click();
    // Set through the form, the 41 characters bypassed the edit's cap and were refused by OK's
    // length check.
    EXPECT_EQ(log_->shown.back().text, "Ravelin Name is longer than 40 characters.");
    EXPECT_TRUE(f->isVisible());
    log_->answers = {kButtonYes};
    f->cancel_button()->click();
  });
  // Message 1002 for each of the two refused OKs, then 10 for the cancel question.
  EXPECT_EQ(TakeMessages(), (std::vector<int>{1002, 1002, 10}));
  EXPECT_TRUE(storage_.items().rows().empty());
  EXPECT_EQ(Categories().size(), 3);

  // A failing store: message 4 on three lines, the form stays, nothing stored.
  Insert([&](ItemForm* f) {
    TypeName(f, "Home");
    QTest::keyClicks(f->item(), "Milk");
    // Arms a failure for the next insert into items.
    storage_.items().FailNext(platform::StoreOutcome::kFailed, 90, "File System Error");
    f->ok_button()->click();
    ASSERT_EQ(log_->shown.size(), 1u);
    EXPECT_EQ(log_->shown[0].title, "Record Insert Error");
    EXPECT_EQ(log_->shown[0].text,
              "An error was experienced during the creation of a record.\nFile: items\n"
              "Error: File System Error.");
    EXPECT_TRUE(f->isVisible());
    // After the failed store the focus goes back to the name combo.
    EXPECT_EQ(QApplication::focusWidget(), f->combo());
    EXPECT_TRUE(storage_.items().rows().empty());
    // The failure was armed for one store, so this second OK inserts the row.
    f->ok_button()->click();  // tried again, it goes through
  });
  EXPECT_EQ(storage_.items().rows().size(), 1u);
}

}  // namespace
}  // namespace ravelin
