// Services and seams for driving the printing windows in tests: settings in
// a temporary folder, messages recorded, the items and category names held
// in memory, the printer writing a PDF file, and the "Save PDF File"
// question answered from a script.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QPrinter>
#include <QTemporaryDir>
#include <QTest>
#include <deque>

#include "app/core/globals.h"
#include "app/core/thread_context.h"
#include "app/printing/item_source.h"
#include "app/printing/report_procedures.h"
#include "platform/error_manager.h"
#include "platform/pdf/win_ansi.h"
#include "platform/report/report_output.h"
#include "platform/settings_manager.h"
#include "support/recording_presenter.h"
#include "support/temp_config.h"

namespace ravelin::testing {

// Answers the save-name question from a queue. Each Ask records the title and the filters, then
// pops and returns the front answer. A queued std::nullopt, or an empty queue, gives no name,
// which the window takes as the question being cancelled.
class ScriptedAsker : public platform::report::SaveNameAsker {
 public:
  std::optional<QString> Ask(QWidget*, const QString& title, const QStringList& filters) override {
    titles.push_back(title);
    last_filters = filters;
    if (answers.empty()) return std::nullopt;
    auto answer = answers.front();
    answers.pop_front();
    return answer;
  }
  std::deque<std::optional<QString>> answers;
  QStringList titles;
  QStringList last_filters;
};

// Encodes the name as Windows-1252 and copies those bytes into the global pcat. A letter such as é
// becomes one byte, the form the reports compare against.
inline void SetPcat(const QString& name) {
  const QByteArray bytes = platform::EncodeWindows1252(name);
  pcat.assign(std::string_view(bytes.constData(), static_cast<size_t>(bytes.size())));
}

class PrintingFixture : public ::testing::Test {
 protected:
  // Members are built in declaration order, so log_ exists before errors_ gets a recording
  // presenter that shares it. The printer writes a PDF into the temporary folder, so "printing"
  // leaves a file that can be read back.
  PrintingFixture()
      : errors_(std::make_unique<testing_support::RecordingPresenter>(log_)),
        settings_("ravelin"),
        context_("selectlist", ThreadContext::kDefaultStack, {&errors_, &settings_, nullptr, nullptr}) {
    // The context is a member of the fixture, so it must not delete itself when its procedure
    // ends.
    context_.set_delete_when_ended(false);
    context_.Start();
    printer_.setOutputFormat(QPrinter::PdfFormat);
    printer_.setOutputFileName(dir_.filePath("printed.pdf"));
    // Each query is recorded before the items are served, so the filter, order and key a report
    // asks for can be checked afterwards in queries_.
    environment_.items = [this](ThreadContext&, const ItemQuery& query) -> std::unique_ptr<ItemSource> {
      queries_.push_back(query);
      return std::make_unique<VectorItemSource>(items_);
    };
    environment_.categories = [this](ThreadContext&) -> std::unique_ptr<CategorySource> {
      return std::make_unique<VectorCategorySource>(names_);
    };
    environment_.printer = &printer_;
    environment_.save_asker = &asker_;
    // Clears pcat so a choice left by an earlier test cannot change which items this one sees.
    SetPcat(QString());
  }
  // Closes every top-level window and runs deferred deletes while the fixture's members still
  // exist. Windows that delete themselves later are gone before the context, managers and printer
  // they were given.
  ~PrintingFixture() override {
    for (QWidget* w : QApplication::topLevelWidgets()) w->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    SetPcat(QString());
  }

  // Item i of count gets priority count - i, so the last item comes first by priority. With count
  // 3, Thing1 is 2, Thing2 is 1 and Thing3 is 0.
  void AddItems(const QString& list, int count) {
    for (int i = 1; i <= count; ++i)
      items_.push_back({list, QString(), double(count - i), QStringLiteral("Thing%1").arg(i)});
  }

  // Message titles shown so far.
  QStringList Shown() const {
    QStringList titles;
    for (const auto& m : log_->shown) titles << m.title;
    return titles;
  }

  // Declared first, so the temporary configuration is in place before settings_ and the context
  // read or write it.
  testing_support::TempConfig config_;
  std::shared_ptr<testing_support::PresenterLog> log_ = std::make_shared<testing_support::PresenterLog>();
  platform::ErrorManager errors_;
  platform::SettingsManager settings_;
  ThreadContext context_;
  QTemporaryDir dir_;
  QPrinter printer_{QPrinter::HighResolution};
  ScriptedAsker asker_;
  PrintingEnvironment environment_;
  std::vector<ItemRecord> items_;
  QStringList names_;
  std::vector<ItemQuery> queries_;
};

}  // namespace ravelin::testing
