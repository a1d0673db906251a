// The program as main() runs it (RunProgram), in a temporary working folder:
// its data lands in CHECKLIS.TSR, CATEGORI.TSR and ITEMS.TSR there, survives
// the program's end and a second run, reads back in other processes (`tsr
// dump`), and the files pass `tsr check` after each run.
#include "app/frame/program.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QProcess>
#include <QPushButton>
#include <QTableView>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <functional>

#include "app/core/table_checklist_data.h"
#include "app/frame/help_bundle.h"
#include "app/frame/main_frame.h"
#include "app/maintenance/items_browse.h"
#include "app/maintenance/speed_add.h"
#include "app/support/working_folder.h"
#include "platform/browse/browse_manager.h"
#include "platform/drag_setting.h"
#include "platform/form/file_drop_combo.h"
#include "support/recording_presenter.h"
#include "support/temp_config.h"

namespace ravelin {
namespace {

class FixedDragSetting : public platform::DragSetting {
 public:
  int32_t Read() const override { return value_; }
  void Write(int32_t value) override { value_ = value; }

 private:
  int32_t value_ = 0;
};

const QStringList kFiles = {"CHECKLIS.TSR", "CATEGORI.TSR", "ITEMS.TSR"};

class ProgramTest : public ::testing::Test {
 protected:
  // Runs the program; `drive` works the frame once it is up, then the frame
  // is closed as the user closes it.
  int Run(const std::function<void(MainFrame&)>& drive) {
    InitHelpBundle();
    ProgramParts parts;
    parts.drag = &drag_;
    parts.presenter = std::make_unique<testing_support::RecordingPresenter>(log_);
    parts.help_folders = {":/help"};
    QTimer::singleShot(0, [&] {
      MainFrame* frame = nullptr;
      for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* f = qobject_cast<MainFrame*>(w)) frame = f;
      if (frame == nullptr) {
        ADD_FAILURE() << "no frame";
        QCoreApplication::quit();
        return;
      }
      drive(*frame);
      frame->close();
    });
    return RunProgram(std::move(parts));
  }
  template <typename W>
  static W* Child(MainFrame& frame) {
    for (QMdiSubWindow* s : frame.mdi_area()->subWindowList())
      if (auto* w = qobject_cast<W*>(s->widget())) return w;
    return nullptr;
  }
  // `tsr` in a process of its own; its exit code and standard output.
  std::pair<int, QString> Tsr(const QStringList& arguments) {
    QProcess p;
    p.setWorkingDirectory(folder_.path());
    p.start(TSR_BINARY, arguments);
    EXPECT_TRUE(p.waitForFinished(30000));
    return {p.exitCode(), QString::fromUtf8(p.readAllStandardOutput())};
  }
  void ExpectSoundFiles() {
    for (const QString& f : kFiles) {
      const auto [code, out] = Tsr({"check", f});
      EXPECT_EQ(code, 0) << f.toStdString() << ": " << out.toStdString();
    }
  }
  // The items as a fresh context over the folder reads them.
  static QStringList ItemsReadAfresh() {
    TableChecklistStorage storage;
    DictionaryInstance tables;
    auto data = storage.Connect(nullptr, &tables);
    EXPECT_TRUE(data->Open());
    QStringList out;
    auto reader = data->items().Read();
    while (!reader->AtEnd())
      for (const platform::Row& row : reader->Next(50))
        out << row.values[0].toString() + u'/' + row.values[1].toString();
    data->Close();
    return out;
  }

  testing_support::TempConfig config_;
  testing_support::WorkingFolder folder_;
  FixedDragSetting drag_;
  std::shared_ptr<testing_support::PresenterLog> log_ =
      std::make_shared<testing_support::PresenterLog>();
};

TEST_F(ProgramTest, DataEnteredInTheProgramIsInItsFilesAndSurvivesARestart) {
  for (const QString& f : kFiles) ASSERT_FALSE(folder_.Exists(f));

  // First run: a checklist with two items through the speed-add window.
  EXPECT_EQ(Run([](MainFrame& frame) {
              frame.action(-10)->trigger();  // "Speed Add New Checklist"
              auto* w = Child<SpeedAddWindow>(frame);
              ASSERT_NE(w, nullptr);
              w->combo()->setFocus();
              QTest::keyClicks(w->combo(), "Camping");
              w->item()->setText("Tent");
              w->priority()->setText("1");
              QTest::keyClick(w->combo(), Qt::Key_Return);
              w->item()->setText("Stove");
              w->priority()->setText("2");
              w->ok_button()->click();
              w->cancel_button()->click();
            }),
            0);
  EXPECT_TRUE(log_->shown.empty());
  for (const QString& f : kFiles) EXPECT_TRUE(folder_.Exists(f)) << f.toStdString();
  ExpectSoundFiles();
  // Other processes read what the program stored.
  EXPECT_TRUE(Tsr({"dump", "CHECKLIS.TSR"}).second.contains("Camping"));
  EXPECT_TRUE(Tsr({"dump", "CATEGORI.TSR"}).second.contains("Camping"));
  const QString items = Tsr({"dump", "ITEMS.TSR"}).second;
  EXPECT_TRUE(items.contains("Tent") && items.contains("Stove")) << items.toStdString();
  EXPECT_EQ(ItemsReadAfresh(), (QStringList{"Camping/Tent", "Camping/Stove"}));

  // Second run: the items browse lists them; one is deleted.
  int rows_listed = -1;
  EXPECT_EQ(Run([&](MainFrame& frame) {
              frame.action(-11)->trigger();  // "Add, Change or Delete Items"
              auto* w = Child<ItemsBrowse>(frame);
              ASSERT_NE(w, nullptr);
              rows_listed = w->list()->model()->rowCount();
              w->browse()->Highlight(0);
              log_->answers = {platform::kButtonYes};  // "Confirm Delete"
              w->delete_button()->click();
            }),
            0);
  EXPECT_EQ(rows_listed, 2);
  ASSERT_EQ(log_->shown.size(), 1u);
  EXPECT_EQ(log_->shown[0].number, 11);
  ExpectSoundFiles();
  EXPECT_EQ(ItemsReadAfresh(), QStringList{"Camping/Stove"});
  EXPECT_FALSE(Tsr({"dump", "ITEMS.TSR"}).second.contains("Tent"));
}

}  // namespace
}  // namespace ravelin
