// Driver options through SEND and the driver string: syntax, every option's
// answers, the commands SEND alone knows, and texts the engine ignores.
#include "storage/ops/driver_options.h"

#include <gtest/gtest.h>

#include "tests/storage/ops/ops_fixture.h"

namespace tessera {
namespace {

using testing::Items;
using testing::Names;
using testing::ScratchDir;

class DriverOptionsTest : public ::testing::Test {
 public:
  ScratchDir dir;
  std::string path = dir.File("NAMES");
  Names t{path};
  void SetUp() override {
    ASSERT_TRUE(t.ops().Create().ok());
    ASSERT_TRUE(t.ops().Send("TCF=").ok());  // the name is the process's
  }
  void TearDown() override { ASSERT_TRUE(t.ops().Send("TCF=").ok()); }
  std::string Send(std::string_view text) {
    Result<std::string> r = t.ops().Send(text);
    EXPECT_TRUE(r.ok()) << text << ": " << r.status().ToString();
    return r.value();
  }
};

TEST_F(DriverOptionsTest, SendAnswersInOrder) {
  // Each text, then the answer; the cases run in order on one table.
  struct Case {
    const char* text;
    const char* answer;
  };
  const Case cases[] = {
      {"DecimalCheck", "ON"},               // never set
      {"decimalcheck  =  off", "ON"},       // the value before the change
      {"DECIMALCHECK", "OFF"},
      {"DecimalCheck=FALSE", "OFF"},        // anything but OFF... is on
      {"DecimalCheckXYZ", "ON"},            // a text that begins with the name
      {"FULLBUILD", "OFF"},
      {"fullbuild=on", "OFF"},
      {"FULLBUILD", "ON"},
      {"FullBuild=yes", "ON"},              // anything but ON... is off
      {"FULLBUILD", "OFF"},
      {"FLAGS", ""},                        // the table is not open
      {"TCF", ""},
      {"TCF= /tmp/my control.tcf ", ""},    // a text value runs to the end
      {"tcf", "/tmp/my control.tcf "},
      {"TCF=", "/tmp/my control.tcf "},
      {"TCF", ""},
      {"Recover=10", ""},                   // the table managers' lock recovery
      {"QUICKSCAN=on", ""},                 // the reports' quick scan
      {"", ""},
      {"PNM=NAMES", ""},                    // not open
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(Send(c.text), c.answer);
  }
}

TEST_F(DriverOptionsTest, FlagsIsTheDataCountersRebuildPointWhileOpen) {
  ASSERT_TRUE(t.ops().Open(kOpenShared).ok());
  EXPECT_EQ(Send("FLAGS"), "0");
  EXPECT_EQ(Send("FLAGS = 1234xyz"), "0");
  EXPECT_EQ(Send("flags"), "1234");
  ASSERT_TRUE(t.ops().Close().ok());
  ASSERT_TRUE(t.ops().Open(kOpenShared).ok());
  EXPECT_EQ(Send("FLAGS=0"), "1234");  // stored
  EXPECT_EQ(Send("FLAGS"), "0");
}

TEST_F(DriverOptionsTest, TableNamesOfTheFile) {
  Items second(path + "\\!SECOND");
  ASSERT_TRUE(second.ops().Create().ok());
  Items third(path + "\\!THIRD");
  ASSERT_TRUE(third.ops().Create().ok());
  std::vector<std::string> names;
  ASSERT_TRUE(t.ops().Send("PNMQ=1", &names).ok());  // closed: opened for the purpose
  EXPECT_EQ(names, (std::vector<std::string>{"SECOND", "THIRD", "UNNAMED"}));
  ASSERT_TRUE(t.ops().Open(kOpenShared).ok());
  names.clear();
  ASSERT_TRUE(t.ops().Send("pnmq", &names).ok());
  EXPECT_EQ(names.size(), 3u);
  EXPECT_EQ(Send("PNM=SECOND"), "THIRD");
  EXPECT_EQ(Send("PNM=S"), "SECOND");
  EXPECT_EQ(Send("PNM=UNNAMED"), "");
  EXPECT_EQ(Send("PNM"), "");
}

TEST_F(DriverOptionsTest, TheDriverStringIsAppliedAtEveryOpen) {
  struct Case {
    const char* driver;
    const char* full_build;
    const char* tcf;
  };
  const Case cases[] = {
      {"/FULLBUILD=ON/TCF=/tmp/x.tcf", "ON", "/tmp/x.tcf"},
      // Not last, the TCF name takes in the rest; the full build is still
      // applied on its own.
      {"/TCF=/tmp/x.tcf/FULLBUILD=ON", "ON", "/tmp/x.tcf/FULLBUILD=ON"},
      {"/DecimalCheck=OFF/Recover=10", "OFF", ""},
      {"no slash, no options", "OFF", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.driver);
    Names n(path);
    n.decl.driver = c.driver;
    ASSERT_TRUE(n.ops().Open(kOpenShared).ok());
    EXPECT_EQ(n.ops().Send("FULLBUILD").value(), c.full_build);
    EXPECT_EQ(n.ops().Send("TCF").value(), c.tcf);
    ASSERT_TRUE(n.ops().Send("TCF=").ok());
    ASSERT_TRUE(n.ops().Close().ok());
  }
  Names off(path);
  off.decl.driver = "/DecimalCheck=OFF";
  ASSERT_TRUE(off.ops().Open(kOpenShared).ok());
  EXPECT_EQ(off.ops().Send("DecimalCheck").value(), "OFF");
}

TEST_F(DriverOptionsTest, RegisterAndImportFile) {
  std::vector<std::pair<std::string, std::string>> shown;
  SetWarningHook([&](std::string_view caption, std::string_view text) {
    shown.emplace_back(caption, text);
  });
  ASSERT_TRUE(t.ops().SetProperty(Property::kName, path + "\\!OTHER").ok());
  Result<std::string> reg = t.ops().Send("register");
  ASSERT_TRUE(reg.ok());
  EXPECT_EQ(reg.value(), std::to_string(ops::kEngineIdentification));
  // The handle is built afresh before the next operation: the property set
  // is gone.
  EXPECT_EQ(t.ops().GetProperty(Property::kName).value(), path);

  Result<std::string> import = t.ops().Send("IMPORTFILE");
  EXPECT_EQ(import.status().code(), err::kFileNotOpen);
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].first, "File Import");
  EXPECT_EQ(shown[0].second, "File Driver does not support File Import");
  SetWarningHook(nullptr);
}

}  // namespace
}  // namespace tessera
