// The engine's open prompt over Qt: the file dialog's title, filters,
// default extension and password field, the list dialog's title, prompt and
// names, and what each gives back -- driven as a user would under the
// offscreen platform.
#include "platform/table_chooser_dialog.h"

#include <QApplication>
#include <QFileDialog>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QTimer>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "tests/support/storage/scratch_dir.h"

namespace platform {
namespace {

// Runs `answer` on the modal dialog as soon as it is shown.
void WhenShown(const std::function<void(QWidget*)>& answer) {
  // A zero-delay timer fires once the modal dialog's event loop is running, so the answer runs
  // while ChooseFile or ChooseTable is still blocked on it.
  QTimer::singleShot(0, [answer] {
    QWidget* w = QApplication::activeModalWidget();
    // A failed ASSERT returns only from this lambda, and the dialog is then left open.
    ASSERT_NE(w, nullptr) << "no dialog came up";
    answer(w);
  });
}

TEST(TableChooserDialogTest, FiltersInQtForm) {
  // NameFilters turns the filter text into Qt's form, listing the extension in both letter cases.
  EXPECT_EQ(NameFilters(TableChooserDialog::kFilter),
            (QStringList{"Tessera Files (*.tsr *.TSR)", "All Files (*)"}));
}

TEST(TableChooserDialogTest, TheFileDialogGivesTheNameAndThePassword) {
  tessera::testing::ScratchDir dir;
  const std::string path = dir.File("ITEMS.TSR");
  std::ofstream(path) << "x";
  TableChooserDialog chooser;
  WhenShown([&](QWidget* w) {
    auto* dialog = qobject_cast<QFileDialog*>(w);
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->windowTitle(), "Open Tessera File");
    EXPECT_EQ(dialog->nameFilters(), NameFilters(TableChooserDialog::kFilter));
    // The default suffix is added to a name typed without an extension.
    EXPECT_EQ(dialog->defaultSuffix(), "TSR");
    // The password field is found by its object name.
    auto* password = dialog->findChild<QLineEdit*>("password");
    ASSERT_NE(password, nullptr);
    EXPECT_EQ(password->echoMode(), QLineEdit::Password);
    EXPECT_EQ(password->maxLength(), 255);
    // Typed as Unicode, the accented e must come back as its Windows-1252 byte 0xE9.
    password->setText(QString::fromUtf8("s\u00e9same"));
    dialog->selectFile(QString::fromStdString(path));
    static_cast<QDialog*>(dialog)->accept();  // as the Open button does
  });
  const auto choice = chooser.ChooseFile();
  // An accepted dialog gives result 0 along with the chosen path.
  EXPECT_EQ(choice.result, 0);
  EXPECT_EQ(choice.name, path);
  EXPECT_EQ(choice.password, "s\xE9same") << "stored as Windows-1252";

  WhenShown([](QWidget* w) { qobject_cast<QDialog*>(w)->reject(); });
  // Rejecting gives kCancelled.
  EXPECT_EQ(chooser.ChooseFile().result, TableChooserDialog::kCancelled);
}

TEST(TableChooserDialogTest, TheListDialogOffersTheTables) {
  TableChooserDialog chooser;
  // Table names arrive as stored bytes: 0xE9 is listed as é and mapped back to the byte when
  // chosen.
  const std::vector<std::string> tables = {"UNNAMED", "Caf\xE9", "second"};
  WhenShown([](QWidget* w) {
    auto* dialog = qobject_cast<QInputDialog*>(w);
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->windowTitle(), "Select Tessera Table");
    EXPECT_EQ(dialog->labelText(), "Table &Name");
    EXPECT_EQ(dialog->comboBoxItems(),
              (QStringList{"UNNAMED", QString::fromUtf8("Café"), "second"}));
    dialog->setTextValue(QString::fromUtf8("Café"));
    dialog->accept();
  });
  std::string chosen;
  EXPECT_EQ(chooser.ChooseTable(tables, &chosen), 0);
  EXPECT_EQ(chosen, "Caf\xE9") << "the stored name";

  WhenShown([](QWidget* w) { qobject_cast<QDialog*>(w)->reject(); });
  chosen = "kept";
  // On cancel the output string keeps whatever it held.
  EXPECT_EQ(chooser.ChooseTable(tables, &chosen), TableChooserDialog::kCancelled);
  EXPECT_EQ(chosen, "kept");
}

}  // namespace
}  // namespace platform
