#include "tools/tsr/commands.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <sstream>

#include "storage/check/check.h"
#include "storage/keys/keyed_table.h"
#include "storage/table/table_catalogue.h"
#include "tools/tsr/cp1252.h"
#include "tools/tsr/declaration_text.h"
#include "tools/tsr/record_text.h"

namespace tsr {

using tessera::OpenOptions;
using tessera::Status;
using Table = tessera::KeyedTable;

namespace {

constexpr uint32_t kReadMode = tessera::mode::kReadOnly | tessera::mode::kDenyNone;
constexpr uint32_t kWriteMode = tessera::mode::kReadWrite | tessera::mode::kDenyAll;
// Imports share the file with other readers and writers: each batch holds
// the file's writer byte until its commit, so imports into one file take
// turns batch by batch.
constexpr uint32_t kShareWriteMode = tessera::mode::kReadWrite | tessera::mode::kDenyNone;
constexpr size_t kImportBatch = 1000;  // rows per commit

const char kUsage[] =
    "usage: tsr tables FILE | schema FILE[\\!TABLE] | dump FILE[\\!TABLE] [--csv|--json] "
    "[--key NAME] | check FILE | create FILE[\\!TABLE] DECLARATION | import FILE[\\!TABLE] "
    "--csv DATA.csv | rebuild FILE[\\!TABLE]  [--password P]";

// An error that ends the command with kError and one line on stderr.
struct Failure {
  std::string message;
};

std::string Upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

struct Arguments {
  std::string command;
  std::vector<std::string> positional;
  std::map<std::string, std::string> options;  // "--key" -> "NAME"; flags -> ""
};

Arguments ParseArguments(const std::vector<std::string>& args) {
  static const std::map<std::string, bool> known = {
      {"--password", true}, {"--key", true}, {"--csv", false}, {"--json", false}};
  Arguments a;
  if (args.empty()) throw Failure{kUsage};
  a.command = args[0];
  for (size_t i = 1; i < args.size(); ++i) {
    const std::string& s = args[i];
    if (s.size() > 2 && s.compare(0, 2, "--") == 0) {
      auto it = known.find(s);
      if (it == known.end()) throw Failure{"unknown option " + s + "; " + kUsage};
      if (a.options.count(s)) throw Failure{"option " + s + " given twice"};
      std::string value;
      // --csv takes the data file in import; elsewhere it is a flag.
      const bool takes = it->second || (s == "--csv" && a.command == "import");
      if (takes) {
        if (i + 1 >= args.size()) throw Failure{"option " + s + " needs a value"};
        value = args[++i];
      }
      a.options[s] = value;
    } else {
      a.positional.push_back(s);
    }
  }
  return a;
}

void Expect(const Arguments& a, size_t positional, std::initializer_list<const char*> allowed) {
  if (a.positional.size() != positional) throw Failure{std::string(kUsage)};
  for (const auto& [name, value] : a.options) {
    if (name == "--password") continue;
    if (std::find_if(allowed.begin(), allowed.end(), [&](const char* o) { return name == o; }) ==
        allowed.end()) {
      throw Failure{"option " + name + " does not apply to " + a.command};
    }
  }
}

std::string Password(const Arguments& a) {
  auto it = a.options.find("--password");
  return it == a.options.end() ? std::string() : it->second;
}

// An engine error in words: its message, then its code and, for an
// internal failure, the failure's number ("... (error 90, failure 1602)").
std::string Describe(const Status& s) {
  std::string text = s.message() + " (error " + std::to_string(s.code());
  if (s.failure() != 0) text += ", failure " + std::to_string(s.failure());
  return text + ")";
}

// The one line for an engine error while opening `name` (for writing when
// `writes`).
std::string OpenError(const Status& s, const std::string& name, bool writes = false) {
  const tessera::TableName split = tessera::SplitTableName(name, tessera::Env::Default());
  switch (s.code()) {
    case tessera::err::kFileNotFound:
    case tessera::err::kPathNotFound:
      if (std::filesystem::exists(split.file)) {
        return split.file + ": no table " + split.table;
      }
      return split.file + ": no such file";
    case tessera::err::kInvalidDataFile:
      // The engine names what it found damaged; bare, it found no Tessera
      // header it could read (or the password deciphers none).
      if (s.message() != tessera::ErrorText(s.code())) return split.file + ": " + s.message();
      return split.file + ": not a Tessera file or wrong password";
    case tessera::err::kAccessDenied:
      // The OS's reason when it gave one; none is a share mode or lock of
      // another open handle.
      if (s.os_error() == EISDIR) return split.file + ": is a directory, not a Tessera file";
      if (s.os_error() == EACCES || s.os_error() == EPERM) {
        return split.file + ": access denied: you may not " +
               (writes ? "write" : "read") + " this file (" + std::strerror(s.os_error()) + ")";
      }
      if (s.os_error() == EROFS) {
        return split.file + ": access denied: it lies on a read-only file system";
      }
      if (s.os_error() != 0) {
        return split.file + ": access denied (" + std::strerror(s.os_error()) + ")";
      }
      return split.file + ": access denied: in use by another program";
    default:
      return split.file + ": " + Describe(s);
  }
}

// A table name from the command line (UTF-8) as the engine stores it: the
// table part after "\!" in Windows-1252. The file part is the OS's own name
// and stays as it is.
std::string StoredName(const std::string& name) {
  const tessera::TableName split = tessera::SplitTableName(name, tessera::Env::Default());
  if (!split.has_table_part || !name.ends_with(split.table)) return name;
  std::string table, fault;
  if (!Utf8ToCp1252(split.table, &table, &fault)) throw Failure{"table name " + split.table + ": " + fault};
  return name.substr(0, name.size() - split.table.size()) + table;
}

// A table's name in messages: its file with the extension, and the table
// part (none for the unnamed table) in UTF-8.
std::string Shown(const Table& t) {
  const tessera::TableName& n = t.split_name();
  if (n.table == tessera::kUnnamedTable) return n.file;
  return n.file + std::string(tessera::kTableSeparator) + Cp1252ToUtf8(n.table);
}

void OpenTable(Table* t, const std::string& name, uint32_t mode, const std::string& password) {
  OpenOptions o;
  o.mode = mode;
  o.password = password;
  Status s = t->Open(StoredName(name), nullptr, o);
  if (!s.ok()) throw Failure{OpenError(s, name, tessera::mode::Access(mode) != tessera::mode::kReadOnly)};
}

void Close(Table* t) {
  Status s = t->Close();
  if (!s.ok()) throw Failure{Shown(*t) + ": closing failed: " + Describe(s)};
}

std::string KeyKind(const tessera::KeyDefinition& k) {
  std::string s;
  if (k.attributes & tessera::key_attr::kDuplicates) s += " DUP";
  if (k.attributes & tessera::key_attr::kOptional) s += " OPT";
  if (k.attributes & tessera::key_attr::kCaseInsensitive) s += " NOCASE";
  if (k.attributes & tessera::key_attr::kPrimary) s += " PRIMARY";
  if (k.attributes & tessera::key_attr::kIndex) s += " INDEX";
  return s;
}

// --- tables --------------------------------------------------------------------

int Tables(const Arguments& a, std::ostream& out) {
  Expect(a, 1, {});
  const std::string file = tessera::SplitTableName(a.positional[0], tessera::Env::Default()).file;
  std::vector<std::string> names;
  Status s = tessera::TableCatalogue::List({}, file, &names, Password(a));
  if (!s.ok()) throw Failure{OpenError(s, file)};
  if (names.empty()) {
    std::error_code ec;
    const bool empty = std::filesystem::file_size(file, ec) == 0 && !ec;
    out << file << ": no tables" << (empty ? " (the file is empty)" : "") << "\n";
    return kOk;
  }
  for (const std::string& stored : names) {
    const std::string name = Cp1252ToUtf8(stored);
    Table t;
    OpenTable(&t, file + std::string(tessera::kTableSeparator) + name, kReadMode, Password(a));
    int32_t records = 0;
    s = t.Records(tessera::kDataCounterIndex, &records);
    if (!s.ok()) throw Failure{Shown(t) + ": " + Describe(s)};
    out << name << "  number " << t.number() << "  records " << records << "\n";
    for (size_t k = 0; k < t.definition().keys.size(); ++k) {
      const auto& kd = t.definition().keys[k];
      out << "  key " << Cp1252ToUtf8(kd.label) << KeyKind(kd);
      if (kd.attributes & tessera::key_attr::kDynamicIndex) {
        out << "  (built on demand)\n";
        continue;
      }
      tessera::KeyCounter c;
      s = t.ReadKeyCounter(static_cast<int>(k), &c);
      if (!s.ok()) {
        out << "  counter unreadable: " << s.message() << "\n";
        continue;
      }
      out << "  entries " << c.count;
      if (c.rebuild_point != 0) out << "  (stale from record " << c.rebuild_point << ")";
      out << "\n";
    }
    Close(&t);
  }
  return kOk;
}

// --- schema --------------------------------------------------------------------

int Schema(const Arguments& a, std::ostream& out) {
  Expect(a, 1, {});
  Table t;
  OpenTable(&t, a.positional[0], kReadMode, Password(a));
  // The declaration's texts (names, pictures) are stored bytes; the file
  // name is the OS's.
  out << "! table " << Cp1252ToUtf8(t.split_name().table) << " (number " << t.number() << ") of "
      << t.split_name().file << ", record length " << t.record_length() << "\n";
  out << Cp1252ToUtf8(FormatDefinition(t.definition()));
  Close(&t);
  return kOk;
}

// --- dump ----------------------------------------------------------------------

std::optional<int> FindKey(const tessera::TableDefinition& d, const std::string& name) {
  for (size_t k = 0; k < d.keys.size(); ++k) {
    const auto& kd = d.keys[k];
    if (Upper(kd.label) == Upper(name) || (kd.external_name && Upper(*kd.external_name) == Upper(name))) {
      return static_cast<int>(k);
    }
  }
  return std::nullopt;
}

// The record numbers of the table in record order.
std::vector<uint32_t> RecordNumbers(Table* t) {
  std::vector<uint32_t> out;
  Status s = t->RecordNumbers(&out);
  if (!s.ok()) throw Failure{Shown(*t) + ": " + Describe(s)};
  return out;
}

int Dump(const Arguments& a, std::ostream& out) {
  Expect(a, 1, {"--csv", "--json", "--key"});
  if (a.options.count("--csv") && a.options.count("--json")) throw Failure{"choose --csv or --json"};
  const bool json = a.options.count("--json") != 0;
  Table t;
  OpenTable(&t, a.positional[0], kReadMode, Password(a));
  const auto& def = t.definition();
  std::vector<uint32_t> order;
  if (auto it = a.options.find("--key"); it != a.options.end()) {
    const std::optional<int> k = FindKey(def, it->second);
    if (!k) throw Failure{Shown(t) + ": no key named " + it->second};
    if (def.keys[*k].attributes & tessera::key_attr::kDynamicIndex) {
      throw Failure{Shown(t) + ": key " + it->second + " is built on demand only"};
    }
    tessera::KeyCounter c;
    Status s = t.ReadKeyCounter(*k, &c);
    if (s.ok() && c.rebuild_point != 0) {
      throw Failure{Shown(t) + ": key " + it->second + " is not up to date; run tsr rebuild first"};
    }
    tessera::KeyWalk walk(&t, *k);
    while (s.ok() && (s = walk.Next()).ok()) order.push_back(walk.record());
    if (s.code() == tessera::err::kRecordNotAvailable) s = Status::OK();  // past the last
    if (!s.ok()) throw Failure{Shown(t) + ": " + Describe(s)};
  } else {
    order = RecordNumbers(&t);
  }
  const std::vector<Column> columns = ColumnsOf(def);
  std::vector<uint8_t> buffer(t.record_length());
  if (json) {
    out << "[";
  } else {
    for (size_t c = 0; c < columns.size(); ++c) out << (c ? "," : "") << CsvField(columns[c].name);
    out << "\n";
  }
  bool first = true;
  for (uint32_t n : order) {
    Status s = t.Fetch(n, buffer);
    if (!s.ok()) throw Failure{Shown(t) + ": record " + std::to_string(n) + ": " + Describe(s)};
    std::vector<std::vector<uint8_t>> memos;
    for (size_t m = 0; m < t.memo_count(); ++m) memos.push_back(t.memo(m));
    if (json) {
      out << (first ? "\n  {" : ",\n  {");
      for (size_t c = 0; c < columns.size(); ++c) {
        const std::string v = ColumnText(def, columns[c], buffer, memos);
        out << (c ? ", " : "") << JsonString(columns[c].name) << ": ";
        const bool number = columns[c].numeric && !v.empty() && v.find_first_of("in") == std::string::npos;
        out << (number ? v : columns[c].numeric ? "null" : JsonString(v));
      }
      out << "}";
    } else {
      for (size_t c = 0; c < columns.size(); ++c) {
        out << (c ? "," : "") << CsvField(ColumnText(def, columns[c], buffer, memos));
      }
      out << "\n";
    }
    first = false;
  }
  if (json) out << (first ? "]\n" : "\n]\n");
  Close(&t);
  return kOk;
}

// --- check ---------------------------------------------------------------------

int Check(const Arguments& a, std::ostream& out) {
  Expect(a, 1, {});
  const std::string file = tessera::SplitTableName(a.positional[0], tessera::Env::Default()).file;
  tessera::CheckReport report;
  Status s = tessera::CheckFile(file, Password(a), &report);
  if (!s.ok()) throw Failure{OpenError(s, file)};
  for (const std::string& n : report.notes) out << "note: " << n << "\n";
  for (const std::string& p : report.problems) out << "problem: " << p << "\n";
  if (report.problems.empty()) {
    out << file << ": sound\n";
    return kOk;
  }
  out << file << ": " << report.problems.size() << " problem(s)\n";
  return kProblems;
}

// --- create --------------------------------------------------------------------

int Create(const Arguments& a, std::ostream& out) {
  Expect(a, 2, {});
  const std::string& given = a.positional[0];
  const std::string name = StoredName(given);
  const std::string shown = tessera::SplitTableName(given, tessera::Env::Default()).full();
  tessera::TableDeclaration d;
  std::string error, declaration;
  // Names, pictures and texts are stored in Windows-1252; columns in faults
  // then count characters.
  if (!Utf8ToCp1252(a.positional[1], &declaration, &error)) throw Failure{"declaration: " + error};
  if (!ParseDeclaration(declaration, &d, &error)) throw Failure{"declaration, " + error};
  {
    // Never replace a table that exists: that would drop its records.
    Table existing;
    OpenOptions o;
    o.mode = kReadMode;
    o.password = Password(a);
    Status s = existing.Open(name, nullptr, o);
    if (s.ok()) {
      (void)existing.Close();
      throw Failure{shown + ": the table exists already"};
    }
    if (s.code() != tessera::err::kFileNotFound && s.code() != tessera::err::kPathNotFound) {
      throw Failure{OpenError(s, given)};
    }
  }
  std::vector<uint8_t> buffer(d.record_size);
  d.name = name;
  d.owner = Password(a);
  d.record = buffer.data();
  d.attributes = tessera::kTableCreate;
  Table t;
  OpenOptions o;
  o.password = Password(a);
  tessera::DefinitionReport report;
  Status s = t.Create(name, d, o, &report);
  if (!s.ok()) {
    if (!report.code_text.empty()) {
      throw Failure{"declaration refused: " + report.code_text + " " + report.text};
    }
    throw Failure{OpenError(s, given, true)};
  }
  out << "created " << Shown(t) << ": " << d.fields.size() << " field(s), " << d.memos.size()
      << " memo(s), " << d.keys.size() << " key(s), record length " << t.record_length() << "\n";
  Close(&t);
  return kOk;
}

// --- import --------------------------------------------------------------------

int Import(const Arguments& a, std::ostream& out, std::ostream& err) {
  Expect(a, 1, {"--csv"});
  auto csv_option = a.options.find("--csv");
  if (csv_option == a.options.end()) throw Failure{"import needs --csv DATA.csv"};
  const std::string& path = csv_option->second;
  std::ifstream in(path, std::ios::binary);
  if (!in) throw Failure{path + ": cannot be read"};
  std::stringstream text;
  text << in.rdbuf();
  std::string data = text.str();
  if (data.compare(0, 3, "\xEF\xBB\xBF") == 0) data.erase(0, 3);  // a spreadsheet's byte-order mark
  std::vector<CsvRow> rows;
  std::string error;
  if (!ParseCsv(data, &rows, &error)) throw Failure{path + " " + error};
  if (rows.empty()) throw Failure{path + ": no header line"};

  Table t;
  OpenTable(&t, a.positional[0], kShareWriteMode, Password(a));
  const auto& def = t.definition();
  const std::vector<Column> all = ColumnsOf(def);
  std::vector<const Column*> header;
  for (const std::string& raw : rows[0].values) {
    std::string name = Upper(raw);
    while (!name.empty() && name.back() == ' ') name.pop_back();
    while (!name.empty() && name.front() == ' ') name.erase(name.begin());
    auto it = std::find_if(all.begin(), all.end(), [&](const Column& c) { return Upper(c.name) == name; });
    if (it == all.end()) {
      throw Failure{path + " line 1: table " + Cp1252ToUtf8(t.split_name().table) + " has no field " + raw};
    }
    if (std::find(header.begin(), header.end(), &*it) != header.end()) {
      throw Failure{path + " line 1: field " + raw + " named twice"};
    }
    header.push_back(&*it);
  }

  size_t added = 0, refused = 0, pending = 0;
  size_t committed = 0, first_pending_line = 0;  // rows safely in; where the batch began
  // What a failed write did to the import, with the OS's reason.
  auto lost = [&](const Status& s) {
    std::string text = Describe(s) + "; " +
                       std::to_string(committed) + " row(s) committed";
    if (first_pending_line != 0) {
      text += ", the rows from line " + std::to_string(first_pending_line) + " on are not written";
    }
    return text;
  };
  auto commit = [&] {
    Status s = t.EndBatch();
    if (!s.ok()) throw Failure{Shown(t) + ": commit failed: " + lost(s)};
    committed = added;
    first_pending_line = 0;
  };
  // Rows are added in batches, each one commit.
  (void)t.BeginBatch();
  for (size_t r = 1; r < rows.size(); ++r) {
    const CsvRow& row = rows[r];
    const std::string where = path + " line " + std::to_string(row.line) + ": ";
    if (row.values.size() == 1 && row.values[0].empty() && header.size() > 1) continue;
    if (row.values.size() != header.size()) {
      err << where << header.size() << " values expected, " << row.values.size() << " found\n";
      ++refused;
      continue;
    }
    std::vector<uint8_t> record = BlankRecord(def);
    std::vector<std::vector<uint8_t>> memos;
    for (size_t m = 0; m < def.memos.size(); ++m) {
      memos.push_back(def.memos[m].blob() ? std::vector<uint8_t>()
                                          : std::vector<uint8_t>(def.memos[m].size, ' '));
    }
    bool fits = true;
    for (size_t c = 0; c < header.size() && fits; ++c) {
      if (!SetColumn(def, *header[c], row.values[c], record, &memos, &error)) {
        err << where << header[c]->name << ": " << error << "\n";
        fits = false;
      }
    }
    if (!fits) {
      ++refused;
      continue;
    }
    for (size_t m = 0; m < memos.size(); ++m) t.memo(m) = memos[m];
    Status s = t.Add(record);
    if (s.code() == tessera::err::kCreatesDuplicateKey) {
      std::string key = "a unique key";
      int k = -1;
      if (t.WouldDuplicate(record, &k).ok() && k >= 0) {
        key = "key " + def.keys[k].label;
      }
      err << where << "duplicate in " << key << "\n";
      ++refused;
      continue;
    }
    if (!s.ok()) {
      // Keep the promise of the message: drop the uncommitted batch.
      t.DropBatch();
      if (first_pending_line == 0) first_pending_line = row.line;
      throw Failure{where + lost(s)};
    }
    if (first_pending_line == 0) first_pending_line = row.line;
    ++added;
    if (++pending == kImportBatch) {
      commit();
      (void)t.BeginBatch();
      pending = 0;
    }
  }
  commit();
  Close(&t);
  out << added << " record(s) added, " << refused << " refused\n";
  return refused == 0 ? kOk : kProblems;
}

// --- rebuild -------------------------------------------------------------------

class ProgressBar final : public tessera::BuildProgress {
 public:
  ProgressBar(std::ostream& err, bool draw) : err_(err), draw_(draw) {}
  void Start(const std::string& key) {
    key_ = key;
    last_ = -1;
    Report(0);
  }
  bool Report(int percent) override {
    if (!draw_ || percent == last_) return false;
    last_ = percent;
    const int filled = std::clamp(percent, 0, 100) * 30 / 100;
    err_ << "\r" << key_ << " [" << std::string(filled, '#') << std::string(30 - filled, ' ')
         << "] " << percent << "%" << std::flush;
    return false;
  }
  void Finish() {
    if (draw_) err_ << "\r" << key_ << " [" << std::string(30, '#') << "] 100%\n" << std::flush;
  }

 private:
  std::ostream& err_;
  bool draw_;
  std::string key_;
  int last_ = -1;
};

int Rebuild(const Arguments& a, std::ostream& out, std::ostream& err, bool terminal) {
  Expect(a, 1, {});
  Table t;
  OpenTable(&t, a.positional[0], kWriteMode, Password(a));
  const auto& def = t.definition();
  ProgressBar bar(err, terminal);
  t.set_build_progress(&bar, 1);
  int result = kOk;
  for (int k = 0; k < t.key_count(); ++k) {
    if (def.keys[k].attributes & tessera::key_attr::kDynamicIndex) continue;
    bar.Start(def.keys[k].label);
    // Every entry anew, from the first record (the build turns it off).
    t.set_full_build(true);
    Status s = t.BuildKey(k);
    if (s.code() == tessera::err::kCreatesDuplicateKey) {
      bar.Finish();
      err << "tsr: key " << def.keys[k].label << ": records duplicate each other in this unique key\n";
      result = kProblems;
      continue;
    }
    if (!s.ok()) {
      if (terminal) err << "\n";
      throw Failure{Shown(t) + ": key " + def.keys[k].label + ": " + Describe(s)};
    }
    bar.Finish();
    tessera::KeyCounter c;
    (void)t.ReadKeyCounter(k, &c);
    out << "key " << def.keys[k].label << ": " << c.count << " entries\n";
  }
  Close(&t);
  return result;
}

}  // namespace

int Run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err, bool terminal) {
  try {
    const Arguments a = ParseArguments(args);
    if (a.command == "tables") return Tables(a, out);
    if (a.command == "schema") return Schema(a, out);
    if (a.command == "dump") return Dump(a, out);
    if (a.command == "check") return Check(a, out);
    if (a.command == "create") return Create(a, out);
    if (a.command == "import") return Import(a, out, err);
    if (a.command == "rebuild") return Rebuild(a, out, err, terminal);
    throw Failure{"unknown command " + a.command + "; " + kUsage};
  } catch (const Failure& f) {
    err << "tsr: " << f.message << "\n";
    return kError;
  } catch (const std::exception& e) {
    err << "tsr: " << e.what() << "\n";
    return kError;
  }
}

}  // namespace tsr
