/*
 * Finds a table name that opens, trying the given name first and then prompting through the
 * chooser for a file and, when the file holds several tables, for one of them. Each candidate is
 * checked by opening it in list mode and closing it at once. On any failure the password passed in
 * is restored.
 */
#include "storage/table/table_chooser.h"

#include "storage/table/table_catalogue.h"

namespace tessera {
namespace {

// Open errors that, on the first try of a given name, bring up the prompt instead of being
// returned.
bool RetriesWithPrompt(int code) {
  return code == err::kFileNotFound || code == err::kPathNotFound ||
         code == err::kAccessDenied || code == err::kInvalidDataFile;
}

}  // namespace

Status ChooseTable(const TableServices& services, TableChooser& chooser, std::string* name,
                   std::string* password) {
  const std::string previous_password = *password;
  std::string candidate = *name;
  std::string secret = *password;
  // Limits the retry: once a prompt has been shown, any open error is returned.
  bool prompted = false;
  for (;;) {
    if (candidate.empty()) {
      prompted = true;
      const TableChooser::FileChoice choice = chooser.ChooseFile();
      if (choice.result != 0) {
        *password = previous_password;
        return Status::Error(choice.result, "cancelled");
      }
      if (choice.name.empty()) {
        *password = previous_password;
        return Status::Of(err::kInvalidFilename);
      }
      candidate = choice.name;
      // A password that is empty or only spaces becomes empty.
      secret = choice.password.find_first_not_of(' ') == std::string::npos ? std::string()
                                                                            : choice.password;
      const TableName split = SplitTableName(candidate, services.env);
      if (!split.has_table_part) {
        std::vector<std::string> tables;
        (void)TableCatalogue::List(services, candidate, &tables, secret);
        std::string table;
        if (tables.size() == 1) {
          table = tables[0];
        } else if (tables.size() > 1) {
          const int result = chooser.ChooseTable(tables, &table);
          if (result != 0 || table.empty()) {
            *password = previous_password;
            return Status::Error(result != 0 ? result : err::kInvalidFilename, "cancelled");
          }
        }
        // e.g. file f holding the single table T becomes f, then kTableSeparator, then T; the
        // unnamed table adds nothing.
        if (!table.empty() && table != kUnnamedTable) {
          candidate += std::string(kTableSeparator) + table;
        }
      }
    }
    Table check(services);
    OpenOptions options;
    options.mode = kListMode;
    options.password = secret;
    Status s = check.Open(candidate, nullptr, options);
    (void)check.Close();
    // Only a name that was never prompted for is retried; clearing candidate sends the loop to the
    // file prompt.
    if (!s.ok() && RetriesWithPrompt(s.code()) && !prompted) {
      candidate.clear();
      continue;
    }
    if (s.ok()) {
      *name = candidate;
      *password = secret;
    } else {
      *password = previous_password;
    }
    return s;
  }
}

}  // namespace tessera
