// The table managers on real files in a temporary working folder: the first
// open creates the three files, opening one table opens all three and counts
// per context, the open sequence step by step (scripted, and for real: a
// read-only folder, a folder where nothing can be created, a damaged file),
// and the contexts' own instances.
#include "app/core/table_managers.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDir>
#include <QProcess>

#include <deque>

#include "app/core/table_checklist_data.h"
#include "app/support/working_folder.h"
#include "platform/error_manager.h"
#include "storage/check/check.h"
#include "support/recording_presenter.h"

namespace ravelin {
namespace {

using testing_support::PresenterLog;
using testing_support::RecordingPresenter;

// Both arrays use the same order, so kFiles[i] is the file of kTables[i].
constexpr TableId kTables[] = {TableId::kCheckLists, TableId::kCategories, TableId::kItems};
const char* const kFiles[] = {"CHECKLIS.TSR", "CATEGORI.TSR", "ITEMS.TSR"};

class TableManagersTest : public ::testing::Test {
 protected:
  // Engine texts are wired in here, so messages carry tessera's own words for each code.
  TableManagersTest() : errors_(std::make_unique<RecordingPresenter>(log_)) {
    errors_.SetHaltHandler([this] { ++halts_; });
    errors_.SetEngineErrorTexts([](int code) {
      const std::string_view t = tessera::ErrorText(code);
      return QString::fromLatin1(t.data(), static_cast<qsizetype>(t.size()));
    });
  }
  // The numbers of the shown messages in order, to compare against expected lists.
  std::vector<int> Shown() const {
    std::vector<int> numbers;
    for (const auto& m : log_->shown) numbers.push_back(m.number);
    return numbers;
  }

  testing_support::WorkingFolder folder_;
  std::shared_ptr<PresenterLog> log_ = std::make_shared<PresenterLog>();
  platform::ErrorManager errors_;
  int halts_ = 0;
};

TEST_F(TableManagersTest, TheFirstOpenCreatesTheThreeFilesEmptyAndSound) {
  for (const char* f : kFiles) ASSERT_FALSE(folder_.Exists(f));
  {
    DictionaryInstance d(&errors_);
    // Opening one relation creates and opens all three files, each empty and writable.
    ASSERT_TRUE(d.relation(TableId::kItems).Open());
    for (TableId id : kTables) {
      EXPECT_TRUE(d.file(id).is_open());
      EXPECT_FALSE(d.file(id).read_only());
      EXPECT_EQ(d.file(id).ops().Records().value(), 0u);
    }
    d.relation(TableId::kItems).Close();
  }
  EXPECT_TRUE(log_->shown.empty());
  for (const char* f : kFiles) {
    ASSERT_TRUE(folder_.Exists(f)) << f;
    tessera::CheckReport report;
    ASSERT_TRUE(tessera::CheckFile(folder_.File(f).toStdString(), "", &report).ok()) << f;
    EXPECT_TRUE(report.sound()) << f << ": " << (report.problems.empty() ? "" : report.problems[0]);
  }
  // Nothing else was made in the folder.
  EXPECT_EQ(QDir(folder_.path()).entryList(QDir::Files).size(), 3);
  // And the tool, in a process of its own, finds each file sound.
  for (const char* f : kFiles) {
    QProcess tsr;
    // TSR_BINARY is the checker tool; exit code 0 means the file is sound.
    tsr.start(TSR_BINARY, {"check", folder_.File(f)});
    ASSERT_TRUE(tsr.waitForFinished(30000)) << f;
    EXPECT_EQ(tsr.exitCode(), 0) << f << ": " << tsr.readAllStandardOutput().toStdString();
  }
}

TEST_F(TableManagersTest, OpeningAnyTableOpensAllThreeAndOpensAreCountedPerContext) {
  DictionaryInstance one(&errors_);
  DictionaryInstance two(&errors_);
  ASSERT_TRUE(one.relation(TableId::kCategories).Open());
  // Use counts are per context and per file: one open relation gives 1 on all three files, a
  // second gives 2, and the other context stays at 0.
  for (TableId id : kTables) EXPECT_EQ(one.file(id).use_count(), 1);
  ASSERT_TRUE(one.relation(TableId::kCheckLists).Open());
  for (TableId id : kTables) EXPECT_EQ(one.file(id).use_count(), 2);
  for (TableId id : kTables) EXPECT_EQ(two.file(id).use_count(), 0);
  ASSERT_TRUE(two.relation(TableId::kItems).Open());

  // Each context has its own instance: its own buffer and current record.
  TableInstance& items1 = one.table(TableId::kItems);
  // Fields 0 and 3 are set in context one's buffer and inserted; Pointer then gives the new record
  // number n.
  items1.Clear();
  items1.SetText(0, "Camping");
  items1.SetText(3, "Tent");
  ASSERT_TRUE(one.relation(TableId::kItems).Insert().ok());
  const uint32_t n = one.file(TableId::kItems).ops().Pointer().value();
  // Context two's buffer stays empty and its pointer 0 until it reads record n itself.
  EXPECT_EQ(two.table(TableId::kItems).GetText(0), "");
  EXPECT_EQ(two.file(TableId::kItems).ops().Pointer().value(), 0u);
  ASSERT_TRUE(two.file(TableId::kItems).ops().GetByNumber(n).ok());
  EXPECT_EQ(two.table(TableId::kItems).GetText(3), "Tent");

  // Closing lowers the count; the files stay open until the last relation of the context closes.
  one.relation(TableId::kCategories).Close();
  for (TableId id : kTables) EXPECT_TRUE(one.file(id).is_open());
  one.relation(TableId::kCheckLists).Close();
  for (TableId id : kTables) EXPECT_FALSE(one.file(id).is_open());
  EXPECT_TRUE(two.file(TableId::kItems).is_open());
  // A closed instance answers "File Not Open"; the other reads on.
  EXPECT_EQ(one.file(TableId::kItems).ops().GetByNumber(n).code(), 37);
  EXPECT_TRUE(two.file(TableId::kItems).ops().GetByNumber(n).ok());
}

TEST_F(TableManagersTest, TheEndOfAContextClosesItsTables) {
  auto d = std::make_unique<DictionaryInstance>(&errors_);
  ASSERT_TRUE(d->relation(TableId::kItems).Open());
  ASSERT_TRUE(d->relation(TableId::kItems).Open());
  d.reset();  // still counted open: the tear-down closes them anyway
  // Closed for good: another process may now take the files exclusively.
  tessera::TableDeclaration items = Shape(TableId::kItems).declaration;
  std::vector<uint8_t> buffer(items.record_size);
  items.record = buffer.data();
  tessera::TableOps ops(items);
  EXPECT_TRUE(ops.Open(tessera::kOpenExclusive).ok());
  EXPECT_TRUE(ops.ReleaseHandle().ok());
}

// --- the open sequence, scripted --------------------------------------------------

class ScriptedOpener : public TableOpener {
 public:
  // One queue of results per call kind, taken front first; an empty queue answers 0. calls records
  // each call with its mode in decimal.
  std::deque<int> opens, creates, rebuilds;
  std::vector<std::string> calls;
  int OpenTable(uint32_t mode) override {
    calls.push_back("open " + std::to_string(mode));
    return Take(opens);
  }
  int CreateTable() override {
    calls.push_back("create");
    return Take(creates);
  }
  void SendCommand(const std::string& command) override { calls.push_back("send " + command); }
  int RebuildKeys() override {
    calls.push_back("rebuild");
    return Take(rebuilds);
  }
  // A fixed text so message texts can be compared exactly.
  QString LastErrorText() const override { return QStringLiteral("Engine text"); }

 private:
  static int Take(std::deque<int>& q) {
    if (q.empty()) return 0;
    const int v = q.front();
    q.pop_front();
    return v;
  }
};

TEST_F(TableManagersTest, TheOpenSequenceStepByStep) {
  struct Case {
    const char* what;
    std::deque<int> opens, creates, rebuilds;
    std::vector<std::string> calls;
    std::vector<int> messages;
    bool open;
    uint32_t mode;
  };
  // As the cases show, 5 sends "Recover=10" and retries, and a second 5 falls back from 66 (0x42)
  // to 64 (0x40) after message 2. A result of 2 leads to a create and a reopen, and 46 leads to
  // message 30 and a rebuild. outcome.mode is the mode of the open that succeeded.
  const std::vector<Case> cases = {
      {"opens at once", {0}, {}, {}, {"open 66"}, {}, true, 0x42},
      {"access denied: the lock-recovery command, then it opens",
       {5, 0}, {}, {}, {"open 66", "send Recover=10", "open 66"}, {}, true, 0x42},
      {"missing: created, then opened", {2, 0}, {0}, {}, {"open 66", "create", "open 66"}, {},
       true, 0x42},
      {"the create fails: 12", {2}, {5}, {}, {"open 66", "create"}, {12}, false, 0},
      {"still denied: 2, then read-only",
       {5, 5, 0}, {}, {}, {"open 66", "send Recover=10", "open 66", "open 64"}, {2}, true, 0x40},
      {"denied read-only too: 26",
       {5, 5, 5, 5},
       {},
       {},
       {"open 66", "send Recover=10", "open 66", "open 64", "send Recover=10", "open 64"},
       {2, 26},
       false,
       0},
      {"keys must be rebuilt: 30, rebuilt, opened",
       {46, 0}, {}, {0}, {"open 66", "rebuild", "open 66"}, {30}, true, 0x42},
      {"the rebuild fails: 29", {46}, {}, {90}, {"open 66", "rebuild"}, {30, 29}, false, 0},
      {"anything else: 26", {36}, {}, {}, {"open 66"}, {26}, false, 0},
      {"missing after the create: 26", {2, 2}, {0}, {}, {"open 66", "create", "open 66"}, {26},
       false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    log_->shown.clear();
    halts_ = 0;
    ScriptedOpener t;
    t.opens = c.opens;
    t.creates = c.creates;
    t.rebuilds = c.rebuilds;
    const OpenOutcome outcome =
        OpenWithRecovery(t, TableManagerSettings(), QStringLiteral("items"), &errors_);
    EXPECT_EQ(t.calls, c.calls);
    EXPECT_EQ(Shown(), c.messages);
    EXPECT_EQ(outcome.open, c.open);
    if (c.open) {
      EXPECT_EQ(outcome.mode, c.mode);
    }
    // Fatal messages (12, 26, 29) end the program.
    const bool fatal = !c.messages.empty() && c.messages.back() != 2 && c.messages.back() != 30;
    EXPECT_EQ(halts_, fatal ? 1 : 0);
  }
  // The texts as the user reads them.
  ScriptedOpener t;
  // The create fails for Categories, so message 12 shows its title and puts the opener's text in
  // parentheses.
  t.opens = {2};
  t.creates = {5};
  (void)OpenWithRecovery(t, TableManagerSettings(), QStringLiteral("Categories"), &errors_);
  ASSERT_FALSE(log_->shown.empty());
  EXPECT_EQ(log_->shown.back().title, "File Creation Error");
  EXPECT_EQ(log_->shown.back().text,
            "Error: (Engine text) creating Categories.  Press OK to end this application");
}

// --- the open sequence for real ------------------------------------------------------

// Runs `body` in a child process without root's power over permissions
// (tests run as root in CI, and root may write anywhere); its exit status
// is the answer, 125 when the child could not be set up.

int AsUnprivilegedChild(const std::function<int()>& body) {
  // The child works on a copy of the parent's memory: fixture objects are usable, but changes to
  // log_ or halts_ never come back, and only the exit status does. That is why the bodies return
  // codes instead of using expectations.
  const pid_t pid = fork();
  if (pid == 0) {
    // setgid must come before setuid, since once the uid is dropped the process may no longer
    // change its group.
    if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(125);
    _exit(body());
  }
  int status = 0;
  waitpid(pid, &status, 0);
  // 126 means the child did not exit normally.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 126;
}

TEST_F(TableManagersTest, AReadOnlyFolderGivesMessage2AndTheTablesOpenReadOnly) {
  // The record is written first, while the folder is still writable.
  uint32_t milk = 0;
  {
    DictionaryInstance d(&errors_);
    ASSERT_TRUE(d.relation(TableId::kItems).Open());
    d.table(TableId::kItems).Clear();
    d.table(TableId::kItems).SetText(0, "Home");
    d.table(TableId::kItems).SetText(3, "Milk");
    ASSERT_TRUE(d.relation(TableId::kItems).Insert().ok());
    milk = d.file(TableId::kItems).ops().Pointer().value();
  }
  // The folder and all three files are made read-only, and the items bytes are saved to prove
  // nothing is written later.
  chmod(folder_.path().toLocal8Bit().constData(), 0555);
  for (const char* f : kFiles) chmod(folder_.File(f).toLocal8Bit().constData(), 0444);
  const QByteArray before = folder_.Bytes("ITEMS.TSR");

  const int answer = AsUnprivilegedChild([&] {
    DictionaryInstance d(&errors_);
    if (!d.relation(TableId::kItems).Open()) return 1;
    // Message 2 once per table, naming it.
    QStringList texts;
    // Every message must be number 2 titled "Access Denied"; items comes first because it was the
    // table asked for.
    for (const auto& m : log_->shown) {
      if (m.number != 2 || m.title != "Access Denied") return 2;
      texts << m.text;
    }
    if (texts != QStringList{"Could not get write access to items so trying read-only.",
                             "Could not get write access to CheckLists so trying read-only.",
                             "Could not get write access to Categories so trying read-only."})
      return 3;
    for (TableId id : kTables)
      if (!d.file(id).read_only()) return 4;
    // It reads; a write is refused and nothing is written.
    TableInstance& items = d.table(TableId::kItems);
    if (!d.file(TableId::kItems).ops().GetByNumber(milk).ok() || items.GetText(3) != "Milk") return 5;
    items.SetText(3, "Bread");
    // An insert on a read-only table must fail.
    if (d.relation(TableId::kItems).Insert().ok()) return 6;
    return halts_ == 0 ? 0 : 7;
  });
  // The folder is made writable again before the checks.
  chmod(folder_.path().toLocal8Bit().constData(), 0755);
  EXPECT_EQ(folder_.Bytes("ITEMS.TSR"), before);
  EXPECT_EQ(answer, 0);
}

TEST_F(TableManagersTest, AFolderWhereNothingCanBeCreatedGivesMessage12) {
  // With no files and a read-only folder, the create fails: message 12, one halt, nothing left
  // open and no file made.
  chmod(folder_.path().toLocal8Bit().constData(), 0555);
  const int answer = AsUnprivilegedChild([&] {
    DictionaryInstance d(&errors_);
    if (d.relation(TableId::kItems).Open()) return 1;
    if (log_->shown.size() != 1) return 2;
    const platform::ShownMessage& m = log_->shown.front();
    if (m.number != 12 || m.title != "File Creation Error") return 3;
    if (!m.text.startsWith("Error: (") || !m.text.contains(") creating items.")) return 4;
    for (TableId id : kTables)
      if (d.file(id).is_open()) return 5;
    return halts_ == 1 ? 0 : 6;
  });
  chmod(folder_.path().toLocal8Bit().constData(), 0755);
  EXPECT_EQ(answer, 0);
  EXPECT_FALSE(folder_.Exists("ITEMS.TSR"));
}

TEST_F(TableManagersTest, ADamagedFileGivesMessage26WithTheEnginesTextAndIsLeftAsItWas) {
  {
    DictionaryInstance d(&errors_);
    ASSERT_TRUE(d.relation(TableId::kItems).Open());
  }
  // Not a Tessera file any more.
  QByteArray damaged = folder_.Bytes("CATEGORI.TSR");
  ASSERT_GE(damaged.size(), 512);
  // Only the first 16 bytes are overwritten; the rest of the file and its size stay as they were.
  for (int i = 0; i < 16; ++i) damaged[i] = static_cast<char>(0xA5);
  {
    QFile f(folder_.File("CATEGORI.TSR"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(damaged);
  }
  DictionaryInstance d(&errors_);
  // Asking for items fails on Categories, because all three tables open together.
  EXPECT_FALSE(d.relation(TableId::kItems).Open());
  ASSERT_EQ(Shown(), std::vector<int>{26});
  const platform::ShownMessage& m = log_->shown.front();
  EXPECT_EQ(m.title, "File Access Error");
  EXPECT_TRUE(m.text.startsWith("File Categories could not be opened.  Error: ")) << m.text.toStdString();
  // The engine's own words for what it found.
  EXPECT_TRUE(m.text.contains("Invalid Data File")) << m.text.toStdString();
  EXPECT_TRUE(m.text.endsWith(".  Press OK to end this application"));
  EXPECT_EQ(halts_, 1);
  // None of the three is left open, and the bytes are unchanged, so the open never tried to repair
  // the file.
  for (TableId id : kTables) EXPECT_FALSE(d.file(id).is_open());
  EXPECT_EQ(folder_.Bytes("CATEGORI.TSR"), damaged);
}

TEST_F(TableManagersTest, TwoConnectedContextsSeeEachOthersSavedWrites) {
  // Two connections on one storage: an insert through one is read by the other, and a delete
  // through the other makes Fetch in the first answer nothing.
  TableChecklistStorage storage;
  DictionaryInstance one_tables(&errors_), two_tables(&errors_);
  auto one = storage.Connect(&errors_, &one_tables);
  auto two = storage.Connect(&errors_, &two_tables);
  ASSERT_TRUE(one->Open());
  ASSERT_TRUE(two->Open());
  const auto added = one->items_store().Insert({"Home", "Milk", 3.0, ""});
  ASSERT_TRUE(added.ok());
  auto reader = two->items().Read();
  const std::vector<platform::Row> rows = reader->Next(10);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].id, added.id);
  EXPECT_EQ(rows[0].values, (QVariantList{"Home", "Milk", 3.0, ""}));
  ASSERT_TRUE(two->items_store().Delete(added.id).ok());
  EXPECT_FALSE(one->items().Fetch(added.id).has_value());
  one->Close();
  two->Close();
}

TEST(KeyEqualText, FoldsCaseAsTheKeysDo) {
  auto bytes = [](const char* s) {
    // Pads to 40 bytes with spaces, as a fixed-width key field is stored.
    std::vector<uint8_t> b(40, ' ');
    for (size_t i = 0; s[i]; ++i) b[i] = static_cast<uint8_t>(s[i]);
    return b;
  };
  EXPECT_TRUE(KeyEqualText(bytes("Home"), bytes("HOME")));
  EXPECT_TRUE(KeyEqualText(bytes("\xE9t\xE9"), bytes("\xC9T\xC9")));  // été, ÉTÉ
  EXPECT_FALSE(KeyEqualText(bytes("Home"), bytes("Homework")));
  // "Hom" is padded with a space where "Home" has 'e', so the lengths of the texts count even
  // though the fields are the same width.
  EXPECT_FALSE(KeyEqualText(bytes("Home"), bytes("Hom")));
}

}  // namespace
}  // namespace ravelin
