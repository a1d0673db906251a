/*
 * Covers the message layer. ExpandMessageText fills placeholders, and a test checks the standard
 * message table word for word. ErrorManager turns a message number into a shown dialog through a
 * recording presenter that returns queued answers. The tests pin down which buttons, default and
 * icon each severity gets, what Throw and Ask return, how fatal messages add an ending and call
 * the halt handler, how announced procedures are recorded in the history, and how an engine error
 * code becomes text when the caller gives none.
 */
#include "platform/error_manager.h"

#include <gtest/gtest.h>

#include <QRegularExpression>

#include "support/recording_presenter.h"

namespace platform {
namespace {

using testing_support::PresenterLog;
using testing_support::RecordingPresenter;

// Each bar becomes a newline, so "a|b||c" gives an empty line. An unknown placeholder and a lone
// or trailing % are left as they are.
TEST(ExpandMessageText, FillsPlaceholdersInOnePass) {
  MessageArgs args;
  args.file = "items";
  args.field = "ITE:Priority";
  args.message = "0 .. 99";
  args.error_text = "Access Denied";
  args.key = "ITE:ByItem";
  struct Case {
    const char* text;
    const char* expected;
  } cases[] = {
      {"The value of %Field must be in range %Message.",
       "The value of ITE:Priority must be in range 0 .. 99."},
      {"Error: (%ErrorText) creating %File.", "Error: (Access Denied) creating items."},
      {"Key %Key", "Key ITE:ByItem"},
      {"a|b||c", "a\nb\n\nc"},
      {"100% sure, %Unknown stays, trailing %", "100% sure, %Unknown stays, trailing %"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ExpandMessageText(c.text, args), QString(c.expected)) << c.text;
}

// Substituted values are not scanned again, so "%Field|x" stays literal rather than picking up
// field's value or a newline.
TEST(ExpandMessageText, ValuesAreShownLiterally) {
  // A value holding a placeholder or a bar must not be expanded again.
  MessageArgs args;
  args.file = "%Field|x";
  args.field = "WRONG";
  EXPECT_EQ(ExpandMessageText("File: %File", args), QString("File: %Field|x"));
}

TEST(StandardMessages, UseOnlyKnownPlaceholders) {
  // Every %Word in the table's texts must be one of the five placeholders that MessageArgs fills.
  const QRegularExpression placeholder("%[A-Za-z]+");
  const QStringList known = {"%File", "%Field", "%Message", "%ErrorText", "%Key"};
  for (const MessageDefinition& m : StandardMessages()) {
    auto it = placeholder.globalMatch(QString::fromUtf8(m.text));
    while (it.hasNext()) EXPECT_TRUE(known.contains(it.next().captured())) << m.number;
  }
}

TEST(StandardMessages, AreTheTablesWordForWord) {
  using S = Severity;
  struct Expected {
    int number;
    Severity severity;
    const char* title;
    const char* text;
  } expected[] = {
      {2, S::kNotice, "Access Denied", "Could not get write access to %File so trying read-only."},
      {4, S::kNotice, "Record Insert Error",
       "An error was experienced during the creation of a record.|File: %File|Error: %ErrorText."},
      {7, S::kNotice, "Record Was Not Updated", "This record was changed by another station."},
      {8, S::kNotice, "Record Was Not Updated",
       "This record was changed by another station. Those changes will now be displayed. Use "
       "the Ditto Button or Ctrl+H to recall your changes."},
      {10, S::kQuestion, "Changes will be lost!", "Are you sure you want to cancel?"},
      {11, S::kQuestion, "Confirm Delete", "Are you sure you want to delete the highlighted record?"},
      {12, S::kFatal, "File Creation Error", "Error: (%ErrorText) creating %File."},
      {13, S::kNotice, "Record was not deleted",
       "An error (%ErrorText) was experienced when deleting a record from the %File file."},
      {18, S::kNotice, "Range Error", "The value of %Field must be in range %Message."},
      {24, S::kNotice, "Transaction cancelled",
       "Error: (%ErrorText) attempting to frame the transaction on %File."},
      {26, S::kFatal, "File Access Error", "File %File could not be opened.  Error: %ErrorText."},
      {28, S::kNotice, "Record was not updated",
       "An error (%ErrorText) was experienced when making changes to the %File file."},
      {29, S::kFatal, "Key was not built", "Error: (%ErrorText) repairing key for %File."},
      {30, S::kNotice, "Invalid Key", "%File key file is invalid. Key must be rebuilt."},
      {36, S::kQuestion, "Record Delete Error",
       "An error was experienced deleting this record. Do you want to try to delete it again?"},
      {37, S::kQuestion, "Record Update Error",
       "An error was experienced changing this record. Do you want to try to save again?"},
      {38, S::kQuestion, "Save Record", "Do you want to save the changes to this record?"},
      {44, S::kNotice, "Unsupported QBE Column",
       "The saved QBE column, %Field is not supported. It will be dropped from the query."},
      {msg::kNoRecords, S::kNotice, "No Records", "There are no records available to process."},
      {msg::kPdfNotWritten, S::kNotice, "PDF File Not Written",
       "The file %File could not be written.  Error: %ErrorText."},
      {msg::kPrintError, S::kNotice, "Print Error", "The pages could not be sent to the printer %File."},
      {msg::kInvalidText, S::kNotice, "Invalid Text", "%Message"},
  };
  // The table must have the same size and the same order as the list above, checked entry by
  // entry, with each failure tagged by message number.
  const auto& table = StandardMessages();
  ASSERT_EQ(table.size(), std::size(expected));
  for (size_t i = 0; i < table.size(); ++i) {
    EXPECT_EQ(table[i].number, expected[i].number);
    EXPECT_EQ(table[i].severity, expected[i].severity) << expected[i].number;
    EXPECT_STREQ(table[i].title, expected[i].title) << expected[i].number;
    EXPECT_STREQ(table[i].text, expected[i].text) << expected[i].number;
  }
}

class ErrorManagerTest : public ::testing::Test {
 protected:
  ErrorManagerTest()
      : log_(std::make_shared<PresenterLog>()),
        errors_(std::make_unique<RecordingPresenter>(log_)) {
    // The halt handler only counts, so a fatal message does not end the test run.
    errors_.SetHaltHandler([this] { ++halts_; });
  }
  std::shared_ptr<PresenterLog> log_;
  ErrorManager errors_;
  int halts_ = 0;
};

TEST_F(ErrorManagerTest, QuestionOffersYesAndNo) {
  // The presenter answers Yes and then No. For a question, Yes maps to kBenign and No to kCancel,
  // and the dialog offers Yes and No with Yes as default and an exclamation icon.
  log_->answers = {kButtonYes, kButtonNo};
  EXPECT_EQ(errors_.Throw(11), Level::kBenign);
  EXPECT_EQ(errors_.Throw(11), Level::kCancel);
  ASSERT_EQ(log_->shown.size(), 2u);
  const ShownMessage& m = log_->shown[0];
  EXPECT_EQ(m.title, "Confirm Delete");
  EXPECT_EQ(m.text, "Are you sure you want to delete the highlighted record?");
  EXPECT_EQ(m.buttons, unsigned(kButtonYes | kButtonNo));
  EXPECT_EQ(m.default_button, kButtonYes);
  EXPECT_EQ(m.icon, MessageIcon::kExclamation);
}

TEST_F(ErrorManagerTest, NoticeHasOneOkAndAnswersNotify) {
  MessageArgs args;
  args.file = "items";
  args.error_text = "Creates Duplicate Key";
  // A notice answers kNotify, shows a single OK button with an information icon, and never halts.
  // The bars in message 4's text have become newlines.
  EXPECT_EQ(errors_.Throw(4, args), Level::kNotify);
  const ShownMessage& m = log_->shown.back();
  EXPECT_EQ(m.title, "Record Insert Error");
  EXPECT_EQ(m.text,
            "An error was experienced during the creation of a record.\nFile: items\n"
            "Error: Creates Duplicate Key.");
  EXPECT_EQ(m.buttons, unsigned(kButtonOk));
  EXPECT_EQ(m.icon, MessageIcon::kInformation);
  EXPECT_EQ(halts_, 0);
}

TEST_F(ErrorManagerTest, FatalAddsEndingAndHalts) {
  MessageArgs args;
  args.file = "CheckLists";
  args.error_text = "Access Denied";
  // A fatal message gets "  Press OK to end this application" appended and calls the halt handler
  // exactly once.
  EXPECT_EQ(errors_.Throw(26, args), Level::kFatal);
  EXPECT_EQ(log_->shown.back().title, "File Access Error");
  EXPECT_EQ(log_->shown.back().text,
            "File CheckLists could not be opened.  Error: Access Denied."
            "  Press OK to end this application");
  EXPECT_EQ(log_->shown.back().buttons, unsigned(kButtonOk));
  EXPECT_EQ(halts_, 1);
}

TEST_F(ErrorManagerTest, CallerButtonsUseExclamationAndReturnThePress) {
  log_->answers = {kButtonCancel};
  // With caller-given buttons, Ask returns whichever button was pressed, uses the caller's
  // default, and shows an exclamation icon.
  EXPECT_EQ(errors_.Ask(37, {}, kButtonYes | kButtonNo | kButtonCancel, kButtonCancel),
            kButtonCancel);
  const ShownMessage& m = log_->shown.back();
  EXPECT_EQ(m.title, "Record Update Error");
  EXPECT_EQ(m.default_button, kButtonCancel);
  EXPECT_EQ(m.icon, MessageIcon::kExclamation);
}

TEST_F(ErrorManagerTest, AWindowsPlainMessageHasNoIconAndOneOk) {
  // ShowMessage has no number (0), takes the text without expansion and shows no icon. The history
  // entry still names the procedure announced before it.
  errors_.Announce("Updateitems");
  errors_.ShowMessage("Alert", "You must enter a checklist name before saving.");
  ASSERT_EQ(log_->shown.size(), 1u);
  const ShownMessage& m = log_->shown[0];
  EXPECT_EQ(m.number, 0);
  EXPECT_EQ(m.title, "Alert");
  EXPECT_EQ(m.text, "You must enter a checklist name before saving.");  // taken as it is
  EXPECT_EQ(m.icon, MessageIcon::kNone);
  EXPECT_EQ(m.buttons, unsigned(kButtonOk));
  EXPECT_EQ(errors_.history().back().procedure, "Updateitems");
}

TEST_F(ErrorManagerTest, UnknownNumberIsReportedNotIgnored) {
  // An unknown number is not dropped: it answers kProgram and shows a message containing the
  // number.
  EXPECT_EQ(errors_.Throw(9999), Level::kProgram);
  ASSERT_EQ(log_->shown.size(), 1u);
  EXPECT_TRUE(log_->shown[0].text.contains("9999"));
}

TEST_F(ErrorManagerTest, HistoryNamesTheRunningProcedure) {
  // Announcing the same name twice stacks it twice. One Withdraw removes one entry, so the first
  // Throw is recorded under Listitems and, after the second Withdraw, the next one under Main.
  errors_.Announce("Main");
  errors_.Announce("Listitems");
  errors_.Announce("Listitems");
  errors_.Throw(18);
  errors_.Withdraw("Listitems");
  EXPECT_EQ(errors_.procedures(), (QList<QString>{"Main", "Listitems"}));
  errors_.Withdraw("Listitems");
  errors_.Throw(18);
  ASSERT_EQ(errors_.history().size(), 2u);
  EXPECT_EQ(errors_.history()[0].procedure, "Listitems");
  EXPECT_EQ(errors_.history()[1].procedure, "Main");
  EXPECT_EQ(errors_.history()[1].number, 18);
}

TEST_F(ErrorManagerTest, ErrorTextComesFromTheEnginesLookup) {
  MessageArgs args;
  args.file = "items";
  args.error_code = 5;
  // Before the program wires the engine's texts: the code, never an empty gap.
  errors_.Throw(msg::kDeleteError, args);
  EXPECT_EQ(log_->shown.back().text,
            "An error (Error 5) was experienced when deleting a record from the items file.");

  std::vector<int> asked;
  // The lookup records each code it is asked for. When it returns empty text for code 77, the
  // message falls back to "Error 77".
  errors_.SetEngineErrorTexts([&asked](int code) {
    asked.push_back(code);
    return code == 5 ? QStringLiteral("Access Denied") : QString();
  });
  errors_.Throw(msg::kDeleteError, args);
  EXPECT_EQ(log_->shown.back().text,
            "An error (Access Denied) was experienced when deleting a record from the items "
            "file.");
  args.error_code = 77;  // no text for it
  errors_.Throw(msg::kTransactionCancelled, args);
  EXPECT_EQ(log_->shown.back().text,
            "Error: (Error 77) attempting to frame the transaction on items.");
  // A text the caller has (the engine's own words for one failure) wins.
  args.error_text = "File System Error (Possible data corruption in file 1163)";
  errors_.Throw(msg::kDeleteError, args);
  EXPECT_TRUE(log_->shown.back().text.contains("(File System Error (Possible data"));
  EXPECT_EQ(asked, (std::vector<int>{5, 77}));
}

TEST_F(ErrorManagerTest, FatalEndsTheProgramEvenWithCallersButtons) {
  log_->answers = {kButtonOk};
  MessageArgs args;
  args.file = "items";
  args.error_text = "Access Denied";
  // A fatal message halts and gets the ending even when Ask supplies the buttons. The following
  // non-fatal Ask leaves the halt count at 1.
  EXPECT_EQ(errors_.Ask(msg::kCreateError, args, kButtonOk, kButtonOk), kButtonOk);
  EXPECT_EQ(log_->shown.back().text,
            "Error: (Access Denied) creating items.  Press OK to end this application");
  EXPECT_EQ(halts_, 1);
  errors_.Ask(msg::kSaveRecord, {}, kButtonYes | kButtonNo | kButtonCancel, kButtonYes);
  EXPECT_EQ(halts_, 1);
}

TEST_F(ErrorManagerTest, ShowsTheTextThatCannotBeStored) {
  MessageArgs args;
  args.message = "The character \"東\" (U+6771) at position 1 of Item cannot be stored.";
  // The Invalid Text message is "%Message" alone, so the caller's sentence is shown exactly as
  // given, with one OK button.
  EXPECT_EQ(errors_.Throw(msg::kInvalidText, args), Level::kNotify);
  EXPECT_EQ(log_->shown.back().title, "Invalid Text");
  EXPECT_EQ(log_->shown.back().text, args.message);
  EXPECT_EQ(log_->shown.back().buttons, unsigned(kButtonOk));
  errors_.Throw(msg::kNoRecords);
  EXPECT_EQ(log_->shown.back().title, "No Records");
}

}  // namespace
}  // namespace platform
