/*
 * Runs Program::Run with a recording presenter, a traced drag switch and a trace hook, then checks
 * the start-up and shut-down steps through the strings pushed onto trace_. The drag switch and the
 * parts' trace hook write to the same vector, so each switch write lands between the named steps
 * in the order it happened. The main-frame callback's return value becomes Run's result, and
 * inside it the frame checks the services that start-up put in place. The cases cover the switch
 * on and off, a fatal message thrown from a running event loop, and the message text built from
 * engine error codes.
 */
#include "app/core/startup.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QEventLoop>
#include <QTimer>
#include <string>
#include <vector>

#include "app/core/thread_context.h"
#include "platform/drag_setting.h"
#include "platform/fuzzy_matcher.h"
#include "platform/help.h"
#include "platform/settings_manager.h"
#include "support/recording_presenter.h"
#include "support/temp_config.h"
#include "storage/base/errors.h"

namespace ravelin {
namespace {

// The desktop switch, reporting its writes into the start-up trace.
class TracedDragSetting : public platform::DragSetting {
 public:
  // trace is held by reference, so the object must not outlive the fixture's trace_ vector.
  TracedDragSetting(int32_t value, std::vector<std::string>& trace)
      : value_(value), trace_(trace) {}
  int32_t Read() const override { return value_; }
  // Records "drag=<value>" so the expected trace shows where start-up switched the setting off and
  // where shut-down put it back.
  void Write(int32_t value) override {
    value_ = value;
    trace_.push_back("drag=" + std::to_string(value));
  }

 private:
  int32_t value_;
  std::vector<std::string>& trace_;
};

class StartupTest : public ::testing::Test {
 protected:
  // The drag switch is borrowed and must outlive the Program. The presenter records each shown
  // message into log_, so tests read what the user would have seen. The trace hook appends each
  // step name to trace_.
  ProgramParts Parts(platform::DragSetting* drag) {
    ProgramParts parts;
    parts.drag = drag;
    parts.presenter = std::make_unique<testing_support::RecordingPresenter>(log_);
    parts.help_folders = {};
    parts.trace = [this](const char* step) { trace_.push_back(step); };
    return parts;
  }
  testing_support::TempConfig config_;
  std::shared_ptr<testing_support::PresenterLog> log_ =
      std::make_shared<testing_support::PresenterLog>();
  std::vector<std::string> trace_;
};

TEST_F(StartupTest, OrderWithDragSettingOn) {
  TracedDragSetting drag(1, trace_);
  Program program(Parts(&drag));
  // Starts at -1 so the check after Run can tell a frame that never ran from the expected 0.
  int drag_while_running = -1;
  const int result = program.Run([&](ThreadContext& main) {
    trace_.push_back("main frame");
    drag_while_running = drag.Read();
    // Everything the frame relies on is in place.
    const platform::GlobalServices s = program.services();
    EXPECT_NE(s.errors, nullptr);
    EXPECT_EQ(s.help->help_file(), "ravelin.chm");
    EXPECT_TRUE(s.fuzzy->initialised());
    EXPECT_TRUE(s.fuzzy->option(platform::FuzzyMatcher::kIgnoreCase));
    EXPECT_FALSE(s.fuzzy->option(platform::FuzzyMatcher::kWordOnly));
    EXPECT_EQ(s.settings->path(), config_.path("ravelin"));
    EXPECT_NE(main.dictionary(), nullptr);
    EXPECT_EQ(main.services().settings, s.settings);
    EXPECT_EQ(main.procedure(), "Main");
    EXPECT_FALSE(QApplication::windowIcon().isNull());
    return 0;
  });
  EXPECT_EQ(result, 0);
  // The frame saw 0 but the switch reads 1 afterwards: start-up turned it off and shut-down
  // restored the value it found.
  EXPECT_EQ(drag_while_running, 0);
  EXPECT_EQ(drag.Read(), 1);
  // Each drag write comes just before the step that made it ("drag=0" before "drag setting",
  // "drag=1" before "drag setting restored"), and the releases after the frame run in reverse
  // order of creation.
  const std::vector<std::string> expected = {
      "runtime",     "help file",        "error manager", "fuzzy matcher",
      "settings manager", "dictionary",  "icon",          "drag=0",
      "drag setting", "main frame",      "main frame ended", "drag=1",
      "drag setting restored", "settings manager released", "fuzzy matcher released"};
  EXPECT_EQ(trace_, expected);
  // Releasing the settings manager wrote its bookkeeping section.
  EXPECT_TRUE(config_.Read("ravelin").contains("[__Dont_Touch_Me__]\nSectors="));
}

TEST_F(StartupTest, DragSettingOffIsLeftAlone) {
  TracedDragSetting drag(0, trace_);
  Program program(Parts(&drag));
  program.Run([](ThreadContext&) { return 0; });
  EXPECT_EQ(drag.Read(), 0);
  // rfind(prefix, 0) returns 0 only when the step starts with "drag=", so any write at all fails
  // the check and prints the step.
  for (const std::string& step : trace_) EXPECT_NE(step.rfind("drag=", 0), 0u) << step;
}

TEST_F(StartupTest, FatalMessageEndsTheRunButShutDownStillRuns) {
  TracedDragSetting drag(1, trace_);
  Program program(Parts(&drag));
  const int result = program.Run([&](ThreadContext& main) {
    // A zero-delay timer fires only once loop.exec() is running, so the throw happens inside a
    // live event loop, as it would from a real frame.
    QTimer::singleShot(0, [&] {
      platform::MessageArgs args;
      args.file = "items";
      args.error_text = "Access Denied";
      main.services().errors->Throw(26, args);
    });
    QEventLoop loop;  // stands in for the frame's event loop
    return loop.exec();
  });
  // Run answers 1 rather than the loop's own result, and halted() shows the fatal message ended
  // it; the switch was still restored and the last release still traced.
  EXPECT_EQ(result, 1);
  EXPECT_TRUE(program.halted());
  ASSERT_EQ(log_->shown.size(), 1u);
  EXPECT_TRUE(log_->shown[0].text.endsWith("  Press OK to end this application"));
  EXPECT_EQ(drag.Read(), 1);
  EXPECT_EQ(trace_.back(), "fuzzy matcher released");
}

TEST_F(StartupTest, ErrorTextInMessagesIsTheEnginesText) {
  TracedDragSetting drag(0, trace_);
  Program program(Parts(&drag));
  program.Run([&](ThreadContext& main) -> int {
    platform::ErrorManager& errors = *main.services().errors;
    // A message given only the engine's code shows the engine's text for it.
    for (int code : {2, 5, 32, 33, 35, 36, 40, 80, 89, 90}) {
      SCOPED_TRACE(code);
      // Each code's text comes straight from the engine's table, and Prepare must give the same
      // words inside message 13's sentence.
      const std::string_view text = tessera::ErrorText(code);
      EXPECT_FALSE(text.empty());
      EXPECT_EQ(errors.EngineErrorText(code).toStdString(), text);
      platform::MessageArgs args;
      args.file = "items";
      args.error_code = code;
      EXPECT_EQ(errors.Prepare(13, args).text.toStdString(),
                "An error (" + std::string(text) +
                    ") was experienced when deleting a record from the items file.");
    }
    // Code 5 shows as "Access Denied", so message 24 puts the same engine text into its own
    // wording.
    platform::MessageArgs args;
    args.file = "CheckLists";
    args.error_code = 5;
    EXPECT_EQ(errors.Prepare(24, args).text,
              "Error: (Access Denied) attempting to frame the transaction on CheckLists.");
    return 0;
  });
}

}  // namespace
}  // namespace ravelin
