// The items browse laid out over an in-memory items table: its design
// texts and controls, empty list, stored order until a heading is clicked,
// the update procedure, and its place kept. RAVELIN_SCREENSHOTS=<folder>
// saves a picture of the window there.
#include "app/maintenance/items_browse.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QHeaderView>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QPushButton>
#include <QTabWidget>
#include <QTableView>
#include <QTest>
#include <QToolButton>

#include "platform/browse/browse_model.h"
#include "platform/data/memory_table.h"
#include "platform/settings_manager.h"
#include "support/recording_presenter.h"
#include "support/temp_config.h"

namespace ravelin {
namespace {

class Host : public platform::WindowHost {
 public:
  Host() { area.resize(900, 700); area.show(); }
  QMdiSubWindow* AddChildWindow(QWidget* content) override { return area.addSubWindow(content); }
  QMdiArea area;
};

class ItemsBrowseTest : public ::testing::Test {
 protected:
  ItemsBrowseTest()
      : errors_(std::make_unique<testing_support::RecordingPresenter>(log_)),
        settings_("ravelin"),
        context_("Listitems", 50000, {&errors_, &settings_, nullptr, nullptr}, &host_),
        items_("items", {{"ITE:ChecklistName", platform::ColumnType::kText},
                         {"ITE:Item", platform::ColumnType::kText},
                         {"ITE:Priority", platform::ColumnType::kNumber},
                         {"ITE:SubCategory", platform::ColumnType::kText}}) {
    context_.set_delete_when_ended(false);
  }
  ~ItemsBrowseTest() override {
    host_.area.closeAllSubWindows();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
  ItemsBrowse* Open() {
    auto* w = new ItemsBrowse(context_, &items_, [this](uint8_t request, const platform::Row* row) {
      requests_.push_back(request);
      platform::UpdateResult r;
      r.response = platform::response::kRequestCompleted;
      if (request == platform::request::kInsertRecord)
        r.saved = items_.Insert({"Garden", "Prune roses", 4.0, ""}).id;
      if (request == platform::request::kDeleteRecord) (void)items_.Delete(row->id);
      return r;
    });
    EXPECT_TRUE(w->Open());
    EXPECT_TRUE(QTest::qWaitForWindowExposed(w));
    return w;
  }
  QStringList Column(ItemsBrowse* w, int column) {
    QStringList out;
    auto* model = w->list()->model();
    for (int r = 0; r < model->rowCount(); ++r) out << model->index(r, column).data().toString();
    return out;
  }

  testing_support::TempConfig config_;
  std::shared_ptr<testing_support::PresenterLog> log_ =
      std::make_shared<testing_support::PresenterLog>();
  platform::ErrorManager errors_;
  platform::SettingsManager settings_;
  Host host_;
  platform::WindowContext context_;
  platform::MemoryTable items_;
  std::vector<uint8_t> requests_;
};

TEST_F(ItemsBrowseTest, DesignTextsAndAnEmptyList) {
  ItemsBrowse* w = Open();
  EXPECT_EQ(w->sub_window()->windowTitle(), "Items For Your Checklists");
  EXPECT_EQ(w->sheet()->tabText(0), "Click Column Heading To Sort");
  EXPECT_EQ(w->insert_button()->text(), "&Insert New Item");
  EXPECT_EQ(w->insert_button()->statusTip(), "Insert a Record");
  EXPECT_EQ(w->change_button()->text(), "&Change Highlighted Item");
  EXPECT_EQ(w->change_button()->toolTip(), "Change the Record");
  EXPECT_EQ(w->delete_button()->toolTip(), "Delete the Record");
  EXPECT_EQ(w->find_button()->text(), "&Find");
  EXPECT_EQ(w->close_button()->toolTip(), "Close Window");
  EXPECT_EQ(w->help_button()->toolTip(), "See Help Window");
  EXPECT_EQ(w->list()->statusTip(), "List items");
  QStringList headings;
  for (int i = 0; i < 3; ++i) headings << w->list()->model()->headerData(i, Qt::Horizontal).toString();
  EXPECT_EQ(headings, (QStringList{"Ravelin Name", "Item", "Priority"}));
  EXPECT_EQ(w->size(), w->design_pixels());
  EXPECT_EQ(errors_.procedures(), QList<QString>{"Listitems"});
  // No items: Change and Delete disabled, Insert works.
  EXPECT_TRUE(w->insert_button()->isEnabled());
  EXPECT_FALSE(w->change_button()->isEnabled());
  EXPECT_FALSE(w->delete_button()->isEnabled());
  w->insert_button()->click();
  EXPECT_EQ(requests_, std::vector<uint8_t>{platform::request::kInsertRecord});
  EXPECT_EQ(w->browse()->highlighted(), items_.rows().back().id);
  EXPECT_TRUE(w->change_button()->isEnabled());
}

TEST_F(ItemsBrowseTest, StoredOrderUntilAHeadingIsClickedAndPlaceKept) {
  for (const auto& [n, i, p] : std::initializer_list<std::tuple<const char*, const char*, double>>{
           {"Travel", "Passport", 10}, {"Garden", "Mow the lawn", 9},
           {"A very long checklist name indeed", "Buy milk", 5}, {"Home", "Paint fence", 99}})
    (void)items_.Insert({n, i, p, ""});
  ItemsBrowse* w = Open();
  EXPECT_EQ(Column(w, 0), (QStringList{"Travel", "Garden", "A very long checklis", "Home"}));
  w->list()->horizontalHeader()->sectionClicked(2);
  EXPECT_EQ(Column(w, 2), (QStringList{" 5", " 9", "10", "99"}));

  if (qEnvironmentVariableIsSet("RAVELIN_SCREENSHOTS")) {
    w->browse()->Highlight(1);
    QTest::qWait(50);
    w->sub_window()->grab().save(qEnvironmentVariable("RAVELIN_SCREENSHOTS") +
                                 "/Listitems.png");
  }

  w->sub_window()->move(17, 23);
  w->sub_window()->resize(w->sub_window()->size() + QSize(60, 40));
  const QRect place = w->sub_window()->geometry();
  w->close_button()->click();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(config_.Read("ravelin").contains("[Listitems]"));
  EXPECT_EQ(context_.codes().response, platform::response::kRequestCompleted);
  w = Open();
  EXPECT_EQ(w->sub_window()->geometry(), place);
  EXPECT_GT(w->list()->width(), w->units().ToPixelsX(224));
}

}  // namespace
}  // namespace ravelin
