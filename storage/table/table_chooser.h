// TableChooser: the open prompt for a table that has no usable name.
//
// The dialogs -- their titles, filters, prompts and buffers -- are the
// program's (platform/table_chooser_dialog.h implements TableChooser with
// Qt); the engine side here decides when to prompt, which table of the
// chosen file to take, and checks the choice by opening it:
//
//  1. No name yet: prompt at once. Otherwise try the name first.
//  2. Prompt for a file and its password (ChooseFile). Cancel or an empty
//     name ends the prompt; a password of spaces only counts as none.
//  3. A chosen name without a table part: the file's tables are listed; one
//     is taken, several are offered (ChooseTable). A table other than
//     UNNAMED makes the name file "\!" table.
//  4. The table is opened without a declaration (mode 0x40) and closed. 2,
//     3, 5 or 36 before any prompt was shown shows it (step 2); otherwise
//     the result stands. Success keeps the name; failure restores the
//     previous password.
//
// A public header of the engine: code outside storage/ includes only these
// (scripts/check-layers lists them).
#pragma once

#include <string>
#include <vector>

#include "storage/base/status.h"
#include "storage/table/table.h"

namespace tessera {

class TableChooser {
 public:
  virtual ~TableChooser() = default;

  struct FileChoice {
    int result = 0;  // 0: chosen; anything else: cancelled
    std::string name;      // the OS file name, as the engine takes names
    std::string password;  // stored bytes (Windows-1252)
  };
  // Asks for a Tessera file and its owner password.
  virtual FileChoice ChooseFile() = 0;
  // Asks for one of a file's tables (names as stored). 0 and the chosen
  // name, or another result on cancel.
  virtual int ChooseTable(const std::vector<std::string>& tables, std::string* chosen) = 0;
};

// Runs the prompt for `*name` (may be empty) with `*password`. Returns 0,
// the dialog's result on cancel (45 for an empty name chosen), or the
// open's error.
Status ChooseTable(const TableServices& services, TableChooser& chooser, std::string* name,
                   std::string* password);

}  // namespace tessera
