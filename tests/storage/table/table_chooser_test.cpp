// The open prompt: when it is shown, how the table of a file is picked, the
// one retry, cancel and the password rules -- with a scripted chooser in
// place of the platform's dialogs.
#include "storage/table/table_chooser.h"

#include <gtest/gtest.h>

#include <deque>

#include "tests/support/storage/table_fixture.h"

namespace tessera {
namespace {

using testing::ItemsDeclaration;
using testing::TableFixture;

class ScriptedChooser : public TableChooser {
 public:
  std::deque<FileChoice> files;
  std::deque<std::pair<int, std::string>> lists;
  int file_prompts = 0;
  std::vector<std::vector<std::string>> list_calls;  // the tables offered

  FileChoice ChooseFile() override {
    ++file_prompts;
    EXPECT_FALSE(files.empty()) << "unexpected file prompt";
    if (files.empty()) return {1, "", ""};
    FileChoice c = files.front();
    files.pop_front();
    return c;
  }
  int ChooseTable(const std::vector<std::string>& tables, std::string* chosen) override {
    list_calls.push_back(tables);
    EXPECT_FALSE(lists.empty()) << "unexpected list prompt";
    if (lists.empty()) return 1;
    *chosen = lists.front().second;
    const int result = lists.front().first;
    lists.pop_front();
    return result;
  }
};

class TableChooserTest : public TableFixture {
 protected:
  ScriptedChooser chooser;

  void Make(const std::string& name) {
    Table t(services);
    ASSERT_TRUE(t.Create(name, ItemsDeclaration()).ok());
    ASSERT_TRUE(t.Close().ok());
  }
};

TEST_F(TableChooserTest, AWorkingNameNeedsNoPrompt) {
  Make(Path("F\\!t"));
  std::string name = Path("F\\!t"), password;
  ASSERT_TRUE(ChooseTable(services, chooser, &name, &password).ok());
  EXPECT_EQ(name, Path("F\\!t"));
  EXPECT_EQ(chooser.file_prompts, 0);
}

TEST_F(TableChooserTest, MissingFilePromptsOnceAndOffersTheTables) {
  Make(Path("F"));
  Make(Path("F\\!second"));
  chooser.files.push_back({0, Path("F"), "   "});
  chooser.lists.push_back({0, "second"});
  std::string name = Path("MISSING"), password = "old";
  ASSERT_TRUE(ChooseTable(services, chooser, &name, &password).ok());
  EXPECT_EQ(name, Path("F\\!second"));
  EXPECT_EQ(password, "");  // spaces only: no password
  EXPECT_EQ(chooser.file_prompts, 1);
  // The dialogs' texts are the program's: tests/platform/table_chooser_dialog_test.
  EXPECT_EQ(chooser.list_calls,
            (std::vector<std::vector<std::string>>{{"UNNAMED", "second"}}));
}

TEST_F(TableChooserTest, OneTableIsTakenAndUnnamedKeepsThePlainName) {
  Make(Path("ONE\\!only"));
  Make(Path("PLAIN"));
  for (const auto& [file, expected] :
       {std::pair{Path("ONE"), Path("ONE\\!only")}, std::pair{Path("PLAIN"), Path("PLAIN")}}) {
    chooser.files.push_back({0, file, ""});
    std::string name, password;
    ASSERT_TRUE(ChooseTable(services, chooser, &name, &password).ok());
    EXPECT_EQ(name, expected);
  }
  EXPECT_TRUE(chooser.list_calls.empty());
}

TEST_F(TableChooserTest, CancelAndFailureAfterThePromptRestoreThePassword) {
  std::string name, password = "secret";
  chooser.files.push_back({7, "", ""});
  EXPECT_EQ(ChooseTable(services, chooser, &name, &password).code(), 7);
  EXPECT_EQ(password, "secret");

  // A chosen file that does not open: the result stands, no second prompt.
  chooser.files.push_back({0, Path("NOWHERE\\!t"), "pw"});
  EXPECT_EQ(ChooseTable(services, chooser, &name, &password).code(), err::kFileNotFound);
  EXPECT_EQ(password, "secret");
  EXPECT_EQ(chooser.file_prompts, 2);

  // Cancel in the list dialog.
  Make(Path("F"));
  Make(Path("F\\!second"));
  chooser.files.push_back({0, Path("F"), ""});
  chooser.lists.push_back({3, ""});
  EXPECT_EQ(ChooseTable(services, chooser, &name, &password).code(), 3);
  EXPECT_EQ(name, "");
}

}  // namespace
}  // namespace tessera
