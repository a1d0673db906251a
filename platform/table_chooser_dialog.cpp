/*
 * Implements the engine's open prompt with Qt dialogs. ChooseFile runs a non-native file dialog
 * extended with a password row and returns the encoded file name and converted password.
 * ChooseTable lists the file's table names and hands back the chosen name's stored bytes.
 * NameFilters turns the platform's pipe-separated filter into the Qt name filters the file dialog
 * shows. Both prompts answer kCancelled when the user backs out.
 */
#include "platform/table_chooser_dialog.h"

#include <QFile>
#include <QFileDialog>
#include <QGridLayout>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>

#include "platform/code_page.h"

namespace platform {

QStringList NameFilters(std::string_view filter) {
  const QStringList parts = QString::fromUtf8(filter.data(), static_cast<qsizetype>(filter.size()))
                                .split(QLatin1Char('|'));
  QStringList filters;
  // Parts are read in description/pattern pairs, and an unpaired last part is ignored. For
  // kFilter, "Tessera Files (*.tsr)" with "*.TSR" gives "Tessera Files (*.tsr *.TSR)". "All Files
  // (*.*)" with "*.*" gives "All Files (*)", because the second "*" is a duplicate and is dropped.
  for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
    QString description = parts[i].trimmed();
    QStringList patterns;
    // Patterns named in the description's parentheses, then the pattern
    // field's; "*.*" is every file, which on this platform is "*".
    const qsizetype open = description.indexOf(QLatin1Char('('));
    if (open >= 0 && description.endsWith(QLatin1Char(')'))) {
      // The length leaves out both parentheses. With "(" at 14 in the 21-character "Tessera Files
      // (*.tsr)", mid(15, 5) yields "*.tsr".
      patterns += description.mid(open + 1, description.size() - open - 2)
                      .split(QLatin1Char(';'), Qt::SkipEmptyParts);
      description = description.left(open).trimmed();
    }
    patterns += parts[i + 1].split(QLatin1Char(';'), Qt::SkipEmptyParts);
    QStringList unique;
    for (QString p : patterns) {
      p = p.trimmed();
      if (p == QLatin1String("*.*")) p = QStringLiteral("*");
      // Duplicates compare case-sensitively, so "*.tsr" and "*.TSR" both stay.
      if (!p.isEmpty() && !unique.contains(p)) unique << p;
    }
    filters << description + QStringLiteral(" (") + unique.join(QLatin1Char(' ')) +
                   QLatin1Char(')');
  }
  return filters;
}

tessera::TableChooser::FileChoice TableChooserDialog::ChooseFile() {
  QFileDialog dialog(parent_, tr(kFileTitle));
  // Our own dialog, not the desktop's: it carries the password row.
  dialog.setOption(QFileDialog::DontUseNativeDialog);
  dialog.setFileMode(QFileDialog::ExistingFile);
  dialog.setNameFilters(NameFilters(kFilter));
  dialog.setDefaultSuffix(QString::fromLatin1(kDefaultExtension));
  auto* password = new QLineEdit(&dialog);
  password->setObjectName(QStringLiteral("password"));
  password->setEchoMode(QLineEdit::Password);
  password->setMaxLength(kPasswordLength);
  auto* label = new QLabel(tr("&Password:"), &dialog);
  label->setBuddy(password);
  // The password row is added below the dialog's existing rows only when its layout is a grid;
  // otherwise the label and field stay outside the layout.
  if (auto* grid = qobject_cast<QGridLayout*>(dialog.layout())) {
    const int row = grid->rowCount();
    grid->addWidget(label, row, 0);
    grid->addWidget(password, row, 1);
  }
  // A refused password reopens the same dialog object, keeping its folder and selection so the
  // user can retype.
  for (;;) {
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) {
      return FileChoice{kCancelled, {}, {}};
    }
    FileChoice choice;
    if (!ToStored(password->text(), &choice.password)) {
      QMessageBox::warning(&dialog, tr(kFileTitle),
                           tr("The password holds characters a Tessera file cannot store."));
      continue;
    }
    // encodeName yields bytes in the local file-name encoding, so the limit counts bytes: a
    // 259-byte name passes and a 260-byte one is cleared.
    choice.name = QFile::encodeName(dialog.selectedFiles().first()).toStdString();
    // A name the buffer cannot hold comes back empty: the engine refuses it.
    if (choice.name.size() >= kNameBuffer) choice.name.clear();
    return choice;
  }
}

int TableChooserDialog::ChooseTable(const std::vector<std::string>& tables,
                                    std::string* chosen) {
  QStringList names;
  for (const std::string& t : tables) names << FromStored(t);
  QInputDialog dialog(parent_);
  dialog.setWindowTitle(tr(kListTitle));
  dialog.setLabelText(tr(kListPrompt));
  dialog.setOption(QInputDialog::UseListViewForComboBoxItems);
  dialog.setComboBoxItems(names);
  dialog.setComboBoxEditable(false);
  if (dialog.exec() != QDialog::Accepted) return kCancelled;
  // The list shows converted names, so the pick is mapped back by index; if two converted names
  // are equal, the first one's stored bytes are returned.
  const qsizetype i = names.indexOf(dialog.textValue());
  if (i < 0) return kCancelled;
  *chosen = tables[static_cast<size_t>(i)];  // the stored bytes, not a round trip
  return 0;
}

}  // namespace platform
