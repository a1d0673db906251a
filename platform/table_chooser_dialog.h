// TableChooserDialog: the engine's open prompt (tessera::TableChooser) with
// Qt dialogs -- the file-open dialog with a password field, and the list of
// a file's tables.
//
//   file dialog   title "Open Tessera File"; filter "Tessera Files (*.tsr)|
//                 *.TSR|All Files (*.*)|*.*" (shown as Qt name filters);
//                 default extension "TSR"; names of up to 259 bytes (a
//                 260-byte buffer with its terminator); a password of up to
//                 255 characters, each stored as one Windows-1252 byte
//   list dialog   title "Select Tessera Table", prompt "Table &Name", the
//                 table names in the file's order
//
// Cancel gives result 1. Which table to take and when to ask at all is the
// engine's (storage/table/table_chooser.h); nothing here opens a file.
#pragma once

#include <QCoreApplication>
#include <QStringList>

#include <string>
#include <string_view>
#include <vector>

#include "storage/table/table_chooser.h"

class QWidget;

namespace platform {

class TableChooserDialog final : public tessera::TableChooser {
  Q_DECLARE_TR_FUNCTIONS(TableChooserDialog)

 public:
  static constexpr char kFileTitle[] = "Open Tessera File";
  static constexpr char kFilter[] = "Tessera Files (*.tsr)|*.TSR|All Files (*.*)|*.*";
  static constexpr char kDefaultExtension[] = "TSR";
  static constexpr size_t kNameBuffer = 260;  // bytes, the terminator included
  static constexpr int kPasswordLength = 255;
  static constexpr char kListTitle[] = "Select Tessera Table";
  static constexpr char kListPrompt[] = "Table &Name";
  static constexpr int kCancelled = 1;

  explicit TableChooserDialog(QWidget* parent = nullptr) : parent_(parent) {}

  FileChoice ChooseFile() override;
  int ChooseTable(const std::vector<std::string>& tables, std::string* chosen) override;

 private:
  QWidget* parent_;
};

// A filter in the platform's "description|patterns|description|patterns"
// form as Qt name filters: "Tessera Files (*.tsr *.TSR)", "All Files (*)".
QStringList NameFilters(std::string_view filter);

}  // namespace platform
