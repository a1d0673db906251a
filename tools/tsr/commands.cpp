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
#include "storage/ops/table_ops.h"
#include "tools/tsr/cp1252.h"
#include "tools/tsr/declaration_text.h"
#include "tools/tsr/record_text.h"

namespace tsr {

using tessera::Result;
using tessera::Status;
using tessera::TableOps;

namespace {

constexpr uint32_t kReadMode = tessera::kOpenReadShared;
constexpr uint32_t kWriteMode = tessera::kOpenExclusive;
// Imports share the file with other readers and writers: each batch holds
// the file's writer byte until its commit, so imports into one file take
// turns batch by batch.
constexpr uint32_t kShareWriteMode = tessera::kOpenShared;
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
  std::string password;  // --password in Windows-1252, as the engine takes it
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
  // A password is text like any other: the program hands the engine its
  // Windows-1252 bytes, so the terminal's UTF-8 is converted before any file
  // is touched, and one Windows-1252 cannot hold (no file can have it) is
  // refused.
  if (auto it = a.options.find("--password"); it != a.options.end()) {
    std::string fault;
    if (!Utf8ToCp1252(it->second, &a.password, &fault)) throw Failure{"--password: " + fault};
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

std::string Password(const Arguments& a) { return a.password; }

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
  const tessera::TableNameParts split = tessera::SplitName(name);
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

// A table as tsr works on it: opened as stored (a declaration with a name
// and password only: the definition comes from the file, the record buffer
// is the engine's), its handle given back when the command is done.
//
// Names: the command line's name is UTF-8; the engine stores the table part
// (after "\\!") in Windows-1252, while the file part is the OS's own name and
// stays as it is. Messages show the file with its extension and the table
// part back in UTF-8.
class Table {
 public:
  explicit Table(const std::string& name, const std::string& password = {})
      : given_(name) {
    declaration_.name = StoredName(name);
    declaration_.owner = password;
  }
  ~Table() { (void)ops().ReleaseHandle(); }
  Table(const Table&) = delete;
  Table& operator=(const Table&) = delete;

  TableOps ops() { return TableOps(declaration_); }
  tessera::TableDeclaration& declaration() { return declaration_; }
  // The table's name in messages (see above).
  std::string name() const {
    const tessera::TableNameParts n = tessera::SplitName(declaration_.name);
    if (n.table == "UNNAMED") return n.file;
    return n.file + "\\!" + Cp1252ToUtf8(n.table);
  }
  // The table part alone, in UTF-8.
  std::string table_name() const { return Cp1252ToUtf8(tessera::SplitName(declaration_.name).table); }
  std::string file_name() const { return tessera::SplitName(declaration_.name).file; }

  void Open(uint32_t mode) {
    Status s = ops().Open(mode);
    if (!s.ok()) {
      throw Failure{OpenError(s, given_, (mode & tessera::kOpenAccessBits) != 0)};
    }
    definition_ = ops().Definition();
  }
  void Close() {
    Status s = ops().Close();
    if (!s.ok()) throw Failure{name() + ": closing failed: " + Describe(s)};
  }
  const tessera::TableDefinition& definition() const { return definition_; }
  std::span<uint8_t> record() { return ops().Record(); }
  std::vector<std::vector<uint8_t>> memos() {
    std::vector<std::vector<uint8_t>> out;
    for (size_t m = 0; m < definition_.memos.size(); ++m) {
      out.push_back(ops().Memo(static_cast<int>(m)).value());
    }
    return out;
  }
  // Throws the engine's words for a failed step.
  void Must(const Status& s, const std::string& what = {}) {
    if (!s.ok()) throw Failure{name() + ": " + (what.empty() ? "" : what + ": ") + Describe(s)};
  }

  // A name from the command line as the engine stores it.
  static std::string StoredName(const std::string& name) {
    const tessera::TableNameParts split = tessera::SplitName(name);
    const std::string marked = "\\!" + split.table;
    if (!name.ends_with(marked)) return name;  // no table part
    std::string table, fault;
    if (!Utf8ToCp1252(split.table, &table, &fault)) {
      throw Failure{"table name " + split.table + ": " + fault};
    }
    return name.substr(0, name.size() - split.table.size()) + table;
  }

 private:
  std::string given_;
  tessera::TableDeclaration declaration_;
  tessera::TableDefinition definition_;
};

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
  const std::string file = tessera::SplitName(a.positional[0]).file;
  std::vector<std::string> names;
  {
    Table list(file, Password(a));
    (void)list.ops().Send("PNMQ", &names);
    if (names.empty()) {
      // No names: an empty file, or one that cannot be read -- say which.
      Table probe(file, Password(a));
      Status s = probe.ops().Open(kReadMode);
      const bool no_table = s.code() == tessera::err::kFileNotFound && std::filesystem::exists(file);
      if (!s.ok() && !no_table) throw Failure{OpenError(s, file)};
      std::error_code ec;
      const bool empty = std::filesystem::file_size(file, ec) == 0 && !ec;
      out << file << ": no tables" << (empty ? " (the file is empty)" : "") << "\n";
      return kOk;
    }
  }
  for (const std::string& stored : names) {
    const std::string name = Cp1252ToUtf8(stored);
    Table t(file + "\\!" + name, Password(a));
    t.Open(kReadMode);
    const Result<uint32_t> records = t.ops().Records();
    if (!records.ok()) throw Failure{t.name() + ": " + Describe(records.status())};
    out << name << "  number " << t.ops().GetProperty(tessera::Property::kTableNumber).value()
        << "  records " << records.value() << "\n";
    for (size_t k = 0; k < t.definition().keys.size(); ++k) {
      const auto& kd = t.definition().keys[k];
      out << "  key " << Cp1252ToUtf8(kd.label) << KeyKind(kd);
      if (kd.attributes & tessera::key_attr::kDynamicIndex) {
        out << "  (built on demand)\n";
        continue;
      }
      const int key = static_cast<int>(k);
      Result<std::string> entries = t.ops().GetKeyProperty(key, tessera::KeyProperty::kEntries);
      Result<std::string> stale = t.ops().GetKeyProperty(key, tessera::KeyProperty::kRebuildPoint);
      if (!entries.ok() || !stale.ok()) {
        out << "  counter unreadable: "
            << (entries.ok() ? stale : entries).status().message() << "\n";
        continue;
      }
      out << "  entries " << entries.value();
      if (stale.value() != "0") out << "  (stale from record " << stale.value() << ")";
      out << "\n";
    }
    t.Close();
  }
  return kOk;
}

// --- schema --------------------------------------------------------------------

int Schema(const Arguments& a, std::ostream& out) {
  Expect(a, 1, {});
  Table t(a.positional[0], Password(a));
  t.Open(kReadMode);
  // The declaration's texts (names, pictures) are stored bytes; the file
  // name is the OS's.
  out << "! table " << t.table_name() << " (number "
      << t.ops().GetProperty(tessera::Property::kTableNumber).value() << ") of " << t.file_name()
      << ", record length " << t.definition().record_length << "\n";
  out << Cp1252ToUtf8(FormatDefinition(t.definition()));
  t.Close();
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

int Dump(const Arguments& a, std::ostream& out) {
  Expect(a, 1, {"--csv", "--json", "--key"});
  if (a.options.count("--csv") && a.options.count("--json")) throw Failure{"choose --csv or --json"};
  const bool json = a.options.count("--json") != 0;
  Table t(a.positional[0], Password(a));
  t.Open(kReadMode);
  const auto& def = t.definition();
  if (auto it = a.options.find("--key"); it != a.options.end()) {
    const std::optional<int> k = FindKey(def, it->second);
    if (!k) throw Failure{t.name() + ": no key named " + it->second};
    if (def.keys[*k].attributes & tessera::key_attr::kDynamicIndex) {
      throw Failure{t.name() + ": key " + it->second + " is built on demand only"};
    }
    Result<std::string> stale = t.ops().GetKeyProperty(*k, tessera::KeyProperty::kRebuildPoint);
    if (stale.ok() && stale.value() != "0") {
      throw Failure{t.name() + ": key " + it->second + " is not up to date; run tsr rebuild first"};
    }
    t.Must(t.ops().SetKey(*k));
  } else {
    t.Must(t.ops().SetRecordOrder());
  }
  const std::vector<Column> columns = ColumnsOf(def);
  if (json) {
    out << "[";
  } else {
    for (size_t c = 0; c < columns.size(); ++c) out << (c ? "," : "") << CsvField(columns[c].name);
    out << "\n";
  }
  bool first = true;
  for (;;) {
    Status s = t.ops().Next();
    if (s.code() == tessera::err::kRecordNotAvailable) break;  // past the last
    t.Must(s);
    const std::span<const uint8_t> buffer = t.record();
    const std::vector<std::vector<uint8_t>> memos = t.memos();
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
  t.Close();
  return kOk;
}

// --- check ---------------------------------------------------------------------

int Check(const Arguments& a, std::ostream& out) {
  Expect(a, 1, {});
  const std::string file = tessera::SplitName(a.positional[0]).file;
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
  const std::string name = Table::StoredName(given);
  const std::string shown = tessera::SplitName(given).full;
  tessera::TableDeclaration d;
  std::string error, declaration;
  // Names, pictures and texts are stored in Windows-1252; columns in faults
  // then count characters.
  if (!Utf8ToCp1252(a.positional[1], &declaration, &error)) throw Failure{"declaration: " + error};
  if (!ParseDeclaration(declaration, &d, &error)) throw Failure{"declaration, " + error};
  {
    // Never replace a table that exists: that would drop its records.
    Table existing(given, Password(a));
    Status s = existing.ops().Open(kReadMode);
    if (s.ok()) {
      (void)existing.ops().Close();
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
  TableOps t(d);
  Status s = t.Create();
  const tessera::PostedError refused = tessera::LastError();
  const uint32_t length = t.Definition().record_length;
  (void)t.ReleaseHandle();
  if (!s.ok()) {
    if (!refused.file_error_code.empty()) {
      throw Failure{"declaration refused: " + refused.file_error_code + " " + refused.file_error};
    }
    throw Failure{OpenError(s, given, true)};
  }
  out << "created " << shown << ": " << d.fields.size() << " field(s), "
      << d.memos.size() << " memo(s), " << d.keys.size() << " key(s), record length " << length
      << "\n";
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

  Table t(a.positional[0], Password(a));
  t.Open(kShareWriteMode);
  const auto& def = t.definition();
  const std::vector<Column> all = ColumnsOf(def);
  std::vector<const Column*> header;
  for (const std::string& raw : rows[0].values) {
    std::string name = Upper(raw);
    while (!name.empty() && name.back() == ' ') name.pop_back();
    while (!name.empty() && name.front() == ' ') name.erase(name.begin());
    auto it = std::find_if(all.begin(), all.end(), [&](const Column& c) { return Upper(c.name) == name; });
    if (it == all.end()) {
      throw Failure{path + " line 1: table " + t.table_name() + " has no field " + raw};
    }
    if (std::find(header.begin(), header.end(), &*it) != header.end()) {
      throw Failure{path + " line 1: field " + raw + " named twice"};
    }
    header.push_back(&*it);
  }

  // Rows go in as transactions of kImportBatch rows, each one commit.
  TableOps o = t.ops();
  size_t added = 0, refused = 0, pending = 0;
  size_t committed = 0, first_pending_line = 0;  // rows safely in; where the batch began
  // What a failed write did to the import, with the OS's reason.
  auto lost = [&](const Status& s) {
    std::string text = Describe(s) + "; " + std::to_string(committed) + " row(s) committed";
    if (first_pending_line != 0) {
      text += ", the rows from line " + std::to_string(first_pending_line) + " on are not written";
    }
    return text;
  };
  auto begin = [&] {
    (void)o.BeginTransactionPhase(tessera::TransactionPhase::kLogout);
    Status s = o.Logout();
    (void)o.EndTransactionPhase(tessera::TransactionPhase::kLogout);
    t.Must(s, "a transaction could not begin");
  };
  auto commit = [&] {
    (void)o.BeginTransactionPhase(tessera::TransactionPhase::kCommit);
    Status s = o.Commit();
    (void)o.EndTransactionPhase(tessera::TransactionPhase::kCommit);
    if (!s.ok()) throw Failure{t.name() + ": commit failed: " + lost(s)};
    committed = added;
    first_pending_line = 0;
  };
  begin();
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
    std::copy(record.begin(), record.end(), t.record().begin());
    for (size_t m = 0; m < memos.size(); ++m) t.Must(o.SetMemo(static_cast<int>(m), memos[m]));
    Status s = o.Add();
    if (s.code() == tessera::err::kCreatesDuplicateKey) {
      std::string key = "a unique key";
      for (size_t k = 0; k < def.keys.size(); ++k) {
        Result<bool> d = o.Duplicate(static_cast<int>(k));
        if (d.ok() && d.value()) {
          key = "key " + Cp1252ToUtf8(def.keys[k].label);
          break;
        }
      }
      err << where << "duplicate in " << key << "\n";
      ++refused;
      continue;
    }
    if (!s.ok()) {
      // Keep the promise of the message: drop the uncommitted batch.
      (void)o.BeginTransactionPhase(tessera::TransactionPhase::kRollback);
      (void)o.Rollback();
      (void)o.EndTransactionPhase(tessera::TransactionPhase::kRollback);
      if (first_pending_line == 0) first_pending_line = row.line;
      throw Failure{where + lost(s)};
    }
    if (first_pending_line == 0) first_pending_line = row.line;
    ++added;
    if (++pending == kImportBatch) {
      commit();
      begin();
      pending = 0;
    }
  }
  commit();
  t.Close();
  out << added << " record(s) added, " << refused << " refused\n";
  return refused == 0 ? kOk : kProblems;
}

// --- rebuild -------------------------------------------------------------------

// The progress of a rebuild: the engine posts each build to this "window",
// which runs it and hears how far it got.
class ProgressBar final : public tessera::BuildEvents {
 public:
  ProgressBar(std::ostream& err, bool draw) : err_(err), draw_(draw) {}
  void Start(const std::string& label) {
    label_ = label;
    last_ = -1;
    Draw(0);
  }
  void BuildPosted(tessera::TableDeclaration&) override {}
  bool Progress(tessera::TableDeclaration&, int percent) override {
    Draw(percent);
    return false;
  }
  bool Completed(tessera::TableDeclaration&, int) override { return false; }
  void Finish() {
    if (draw_) err_ << "\r" << label_ << " [" << std::string(30, '#') << "] 100%\n" << std::flush;
  }
  // Ends a bar cut short by a failure, so the message starts a line.
  void Abandon() {
    if (draw_) err_ << "\n" << std::flush;
  }

 private:
  void Draw(int percent) {
    if (!draw_ || percent == last_) return;
    last_ = percent;
    const int filled = std::clamp(percent, 0, 100) * 30 / 100;
    err_ << "\r" << label_ << " [" << std::string(filled, '#') << std::string(30 - filled, ' ')
         << "] " << percent << "%" << std::flush;
  }

  std::ostream& err_;
  bool draw_;
  std::string label_;
  int last_ = -1;
};

// A rebuild is what a program's BUILD of the table does with the FULLBUILD
// option set: the table's collation record is written anew from this
// platform's character tables, and every maintained key is built from the
// first record with them. So the file afterwards says which tables its keys
// were built with, even if it said nothing (or named other tables) before.
// The table's build leaves INDEX keys to builds of their own; they follow,
// one by one, so that every key is whole when tsr is done. Progress reports
// go to the bar every 128 records: one bar for the table's build (the engine
// reports the table's progress, not its keys'), one for each INDEX key.
int Rebuild(const Arguments& a, std::ostream& out, std::ostream& err, bool terminal) {
  Expect(a, 1, {});
  Table t(a.positional[0], Password(a));
  t.Open(kWriteMode);
  const auto& def = t.definition();
  ProgressBar bar(err, terminal);
  tessera::SetThreadBuildEvents(&bar);
  struct Unset {
    ~Unset() { tessera::SetThreadBuildEvents(nullptr); }
  } unset;
  TableOps o = t.ops();
  // One full build, posted to the bar and run; duplicates in a unique key do
  // not stop it (the other keys are built) and are reported below.
  auto build = [&](const std::string& label, const std::string& what, auto&& post) {
    bar.Start(label);
    t.Must(o.Send("FULLBUILD=ON").status());
    t.Must(o.SetProperty(tessera::Property::kProgressEvents, "100"));
    t.Must(post());
    Status s = o.RunDeferredBuild();
    if (!s.ok() && s.code() != tessera::err::kCreatesDuplicateKey) {
      bar.Abandon();
      throw Failure{t.name() + ": " + what + Describe(s)};
    }
    bar.Finish();
  };
  std::string label = std::filesystem::path(t.file_name()).filename().string();
  if (tessera::SplitName(t.declaration().name).table != "UNNAMED") label += "\\!" + t.table_name();
  build(label, "", [&] { return o.Build(); });
  for (int k = 0; k < static_cast<int>(def.keys.size()); ++k) {
    const uint8_t attributes = def.keys[k].attributes;
    if ((attributes & tessera::key_attr::kIndex) == 0 ||
        (attributes & tessera::key_attr::kDynamicIndex) != 0) {
      continue;
    }
    const std::string key = Cp1252ToUtf8(def.keys[k].label);
    build(key, "key " + key + ": ", [&] { return o.BuildKey(k); });
  }
  // A key left stale by its build met records that duplicate each other.
  int result = kOk;
  for (int k = 0; k < static_cast<int>(def.keys.size()); ++k) {
    if (def.keys[k].attributes & tessera::key_attr::kDynamicIndex) continue;
    const std::string key = Cp1252ToUtf8(def.keys[k].label);
    Result<std::string> stale = o.GetKeyProperty(k, tessera::KeyProperty::kRebuildPoint);
    t.Must(stale.status(), "key " + key);
    if (stale.value() != "0") {
      err << "tsr: key " << key << ": records duplicate each other in this unique key\n";
      result = kProblems;
      continue;
    }
    Result<uint32_t> entries = o.RecordsByKey(k);
    t.Must(entries.status(), "key " + key);
    out << "key " << key << ": " << entries.value() << " entries\n";
  }
  t.Close();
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
