// Builds through the table operations: keys, indexes, dynamic indexes with
// component texts, FULLBUILD, PACK, and the deferred build that reports its
// progress to a window and can be cancelled.
#include <gtest/gtest.h>

#include "tests/storage/ops/ops_fixture.h"

namespace tessera {
namespace {

using testing::ExpectSound;
using testing::Names;
using testing::ScratchDir;

// Each test gets a freshly created Names table that is already open shared, so builds act on an
// open table unless a test closes it first.
class OpsBuildTest : public ::testing::Test {
 public:
  ScratchDir dir;
  std::string path = dir.File("NAMES");
  Names t{path};

  void SetUp() override {
    ASSERT_TRUE(t.ops().Create().ok());
    ASSERT_TRUE(t.ops().Open(kOpenShared).ok());
  }
  // Adds the records between Logout and Commit as one transaction; names run name1000, name1001, …
  // and NUM cycles 0 to 9, so Fill(50) gives five records for each NUM.
  void Fill(int n) {
    ASSERT_TRUE(t.ops().Logout().ok());
    for (int i = 0; i < n; ++i) t.Add("name" + std::to_string(1000 + i), i % 10);
    ASSERT_TRUE(t.ops().Commit().ok());
  }
  // Sets the order by the given key and collects trimmed names until Next fails; any failing
  // status ends the walk, not only the end of the table.
  std::vector<std::string> Walk(int key) {
    std::vector<std::string> out;
    EXPECT_TRUE(t.ops().SetKey(key).ok());
    while (t.ops().Next().ok()) out.push_back(t.name());
    return out;
  }
};

TEST_F(OpsBuildTest, ComponentTextsOfADynamicIndex) {
  t.Add("Bea", 2);
  t.Add("Al", 1);
  t.Add("Cy", 1);
  struct Case {
    const char* components;
    int code;
    std::vector<std::string> order;
  };
  // All cases act on the same three records (Bea 2, Al 1, Cy 1), and each build replaces key 2's
  // order. For "+nam:num, -NAM:NAME", the NUM 1 records come first, with names descending (Cy,
  // Al), then Bea with NUM 2.
  const Case cases[] = {
      {"NAM:NAME", 0, {"Al", "Bea", "Cy"}},
      {"-NAM:NAME", 0, {"Cy", "Bea", "Al"}},
      {"  +nam:num, -NAM:NAME", 0, {"Cy", "Al", "Bea"}},
      {"NAM:NOPE", err::kInvalidIndexString, {}},
      {"NAM:NAME,", err::kInvalidIndexString, {}},
      {"", err::kInvalidIndexString, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.components);
    Status s = t.ops().BuildIndex(2, c.components);
    EXPECT_EQ(s.code(), c.code);
    if (c.code == 0) {
      EXPECT_EQ(Walk(2), c.order);
    }
  }
  // Component text is refused for key 0 because it is not the dynamic index; key 7 is beyond the
  // three declared keys and gets the same code.
  EXPECT_EQ(t.ops().BuildIndex(0, "NAM:NAME").code(), err::kInvalidIndexString);  // not dynamic
  EXPECT_EQ(t.ops().BuildKey(7).code(), err::kInvalidIndexString);
  // With a filter: only the records it takes.
  ASSERT_TRUE(t.ops().BuildIndex(2, "NAM:NAME", [](std::span<const uint8_t> r, uint32_t) {
                  return r[0] != 'B';
                }).ok());
  EXPECT_EQ(Walk(2), (std::vector<std::string>{"Al", "Cy"}));
  EXPECT_EQ(t.ops().RecordsByKey(2).value(), 2u);
  // A filter text needs the program's compiler.
  EXPECT_EQ(t.ops().BuildIndex(2, "NAM:NAME", "NAM:NUM = 1").code(), err::kUnsupportedFunction);
  // The hook turns the filter text into a predicate. Byte 20 is the first byte of NAM:NUM: Al and
  // Cy (1) pass and Bea (2) does not. The hook is cleared afterwards so later tests see no
  // compiler.
  SetFilterCompiler([](std::string_view text, const TableDefinition&, RecordPredicate* out) {
    if (text != "odd") return Status::Of(err::kInvalidIndexString);
    *out = [](std::span<const uint8_t> r, uint32_t) { return r[20] % 2 == 1; };
    return Status::OK();
  });
  ASSERT_TRUE(t.ops().BuildIndex(2, "NAM:NAME", "odd").ok());
  EXPECT_EQ(Walk(2), (std::vector<std::string>{"Al", "Cy"}));
  SetFilterCompiler(nullptr);
}

TEST_F(OpsBuildTest, FullBuildIsTurnedOffByBuildsButNotByPack) {
  Fill(50);
  // Send answers with the value before the change, so "OFF" here means the switch is now ON.
  EXPECT_EQ(t.ops().Send("FULLBUILD=ON").value(), "OFF");
  ASSERT_TRUE(t.ops().Pack().ok());
  EXPECT_EQ(t.ops().Send("FULLBUILD").value(), "ON");
  ASSERT_TRUE(t.ops().Build().ok());
  EXPECT_EQ(t.ops().Send("FULLBUILD").value(), "OFF");
  // The property is a second view of the same switch; after BuildKey it reads empty, and key 1 has
  // a rebuild point of 0 with all 50 records.
  ASSERT_TRUE(t.ops().SetProperty(Property::kFullBuild, "1").ok());
  EXPECT_EQ(t.ops().GetProperty(Property::kFullBuild).value(), "1");
  ASSERT_TRUE(t.ops().BuildKey(1).ok());
  EXPECT_EQ(t.ops().GetProperty(Property::kFullBuild).value(), "");
  EXPECT_EQ(t.ops().RecordsByKey(1).value(), 50u);
  EXPECT_EQ(t.ops().GetKeyProperty(1, KeyProperty::kRebuildPoint).value(), "0");
  // A table open read only is not built.
  ASSERT_TRUE(t.ops().Close().ok());
  ASSERT_TRUE(t.ops().Open(kOpenReadShared).ok());
  EXPECT_EQ(t.ops().Build().code(), err::kAccessDenied);
  // A closed table is opened for the build and closed again.
  ASSERT_TRUE(t.ops().Close().ok());
  // The answer kFileNotOpen afterwards shows the build closed the table it opened.
  ASSERT_TRUE(t.ops().BuildKey(1).ok());
  EXPECT_EQ(t.ops().Records().status().code(), err::kFileNotOpen);
  ExpectSound(path + ".TSR");
}

// A window that hears a build's progress; it may cancel, or close the table.
class Window final : public BuildEvents {
 public:
  explicit Window(Names* table) : table_(table) {}
  void BuildPosted(TableDeclaration&) override { ++posted; }
  // Reports are counted from 1. On the close_at-th report it closes the table, and it returns true
  // on the cancel_at-th report to cancel the build.
  bool Progress(TableDeclaration& d, int percent) override {
    EXPECT_EQ(&d, &table_->decl);
    percents.push_back(percent);
    // The table lock is given up: other operations run meanwhile.
    EXPECT_EQ(table_->ops().GetProperty(Property::kBuildPercent).value(), std::to_string(percent));
    if (close_at > 0 && static_cast<int>(percents.size()) == close_at) {
      EXPECT_TRUE(table_->ops().Close().ok());
    }
    return cancel_at > 0 && static_cast<int>(percents.size()) == cancel_at;
  }
  // Returning true cancels even after the last record; the test expects kBuildCancelled for that
  // case.
  bool Completed(TableDeclaration&, int code) override {
    codes.push_back(code);
    return cancel_at_end;
  }

  Names* table_;
  int posted = 0;
  std::vector<int> percents;
  std::vector<int> codes;
  // A value of zero turns each trigger off.
  int cancel_at = 0;
  int close_at = 0;
  bool cancel_at_end = false;
};

TEST_F(OpsBuildTest, DeferredBuildsReportProgressAndCanBeCancelled) {
  Fill(700);
  Window window(&t);
  SetThreadBuildEvents(&window);
  struct Case {
    const char* what;
    int cancel_at;
    bool cancel_at_end;
    int close_at;
    int code;
  };
  const Case cases[] = {
      {"to the end", 0, false, 0, 0},
      {"cancelled on the way", 2, false, 0, err::kBuildCancelled},
      {"cancelled at the end", 0, true, 0, err::kBuildCancelled},
      {"the table closed on the way", 0, false, 2, err::kFileSystemError},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The window is reassigned rather than recreated, because the pointer registered with
    // SetThreadBuildEvents must stay on this object.
    window = Window(&t);
    window.cancel_at = c.cancel_at;
    window.cancel_at_end = c.cancel_at_end;
    window.close_at = c.close_at;
    ASSERT_TRUE(t.ops().Open(kOpenShared).ok());
    // v = 100: a report every 128 records. The switch toggles.
    ASSERT_TRUE(t.ops().SetProperty(Property::kProgressEvents, "100").ok());
    ASSERT_TRUE(t.ops().Send("FULLBUILD=ON").ok());
    // With FULLBUILD on and events registered, BuildKey only posts the build; RunDeferredBuild
    // then runs it on this thread.
    ASSERT_TRUE(t.ops().BuildKey(1).ok());  // posted, not run
    EXPECT_EQ(window.posted, 1);
    EXPECT_TRUE(window.percents.empty());
    Status s = t.ops().RunDeferredBuild();
    EXPECT_EQ(s.code(), c.code) << s.ToString();
    EXPECT_FALSE(window.percents.empty());
    EXPECT_TRUE(std::is_sorted(window.percents.begin(), window.percents.end()));
    if (c.close_at == 0) {
      ASSERT_EQ(window.codes.size(), 1u);
      // Only a build cancelled on the way leaves the rebuild point nonzero; a build cancelled at
      // the end has already built the key.
      EXPECT_EQ(t.ops().GetKeyProperty(1, KeyProperty::kRebuildPoint).value() == "0",
                c.cancel_at == 0);
      // The switch went off with the posted build: the next build runs at once.
      ASSERT_TRUE(t.ops().Send("FULLBUILD=ON").ok());
      ASSERT_TRUE(t.ops().BuildKey(1).ok());
      EXPECT_EQ(window.posted, 1);
      EXPECT_EQ(t.ops().RecordsByKey(1).value(), 700u);
    } else {
      // When the table is closed during progress the build fails with kFileSystemError, and the
      // table stays closed.
      EXPECT_EQ(t.ops().Records().status().code(), err::kFileNotOpen);  // closed after
    }
    ASSERT_TRUE(t.ops().Close().ok());
    ExpectSound(path + ".TSR");
  }
  // This unregisters the window, which is a local of this test.
  SetThreadBuildEvents(nullptr);
}

}  // namespace
}  // namespace tessera
