// Driver options; see driver_options.h.
#include "storage/ops/driver_options.h"

#include <cctype>
#include <cstdint>

#include "storage/file/tsr_file.h"
#include "storage/keys/keys.h"
#include "storage/txn/transaction.h"
#include "storage/table/record_kinds.h"
#include "storage/table/table_catalogue.h"
#include "storage/tree/record.h"
#include "storage/tree/tree.h"

namespace tessera::ops {
namespace {

// Casts through unsigned char so that toupper never receives a negative value for bytes above 127.
char Upper(char c) { return static_cast<char>(std::toupper(static_cast<unsigned char>(c))); }

// Whether `text` begins with `word`, without regard to case.
bool BeginsWith(std::string_view text, std::string_view word) {
  if (text.size() < word.size()) return false;
  for (size_t i = 0; i < word.size(); ++i) {
    if (Upper(text[i]) != Upper(word[i])) return false;
  }
  return true;
}

// Equal lengths plus a case-blind prefix match make the two texts equal without regard to case:
// "register" matches "REGISTER", but "REGISTERX" does not.
bool EqualText(std::string_view a, std::string_view b) {
  return a.size() == b.size() && BeginsWith(a, b);
}

// The part after an option's name: a value (after "=" and blanks) or none.
struct Parsed {
  bool has_value = false;
  std::string_view value;
};

// Blanks may come before and after "="; anything else after the name, as in "DecimalCheckX", gives
// no value, so the option is only a query. The value runs to the end of the text, trailing blanks
// included.
Parsed AfterName(std::string_view text, size_t name_length) {
  Parsed p;
  size_t at = name_length;
  while (at < text.size() && text[at] == ' ') ++at;
  if (at >= text.size() || text[at] != '=') return p;
  ++at;
  while (at < text.size() && text[at] == ' ') ++at;
  p.has_value = true;
  p.value = text.substr(at);
  return p;
}

// Digits are read from the start and reading stops at the first non-digit, so "12ab" gives 12 and
// an empty or non-numeric value gives 0. Anything past 4294967295 is clamped to that maximum.
uint32_t DecimalPrefix(std::string_view text) {
  uint64_t n = 0;
  for (char c : text) {
    if (c < '0' || c > '9') break;
    n = n * 10 + static_cast<uint64_t>(c - '0');
    if (n > 0xFFFFFFFFull) return 0xFFFFFFFFu;
  }
  return static_cast<uint32_t>(n);
}

// Reads the table's data-record counter inside one write operation. With a value, the counter
// record is deleted and reinserted with the new rebuild point. The answer is the point before the
// change, or empty when no counter record decodes.
std::string Flags(TableHandle& h, const Parsed& p) {
  if (!h.open()) return {};
  std::string answer;
  Status s = h.table->RunWrite([&]() -> Status {
    TsrTree* tree = h.table->keys()->file_tree();
    const auto key = EncodeCounterKey(h.table->number(), kDataCounterIndex);
    TsrRecord* r = tree->Find(key);
    Counter c;
    if (r == nullptr || !DecodeCounter(r->data(), &c)) return Status::OK();
    answer = std::to_string(c.rebuild_point);
    if (!p.has_value) return Status::OK();
    c.rebuild_point = DecimalPrefix(p.value);
    tree->Delete(r);
    return tree->Insert(std::make_unique<TsrRecord>(key, EncodeCounter(c)));
  });
  // A failure number is stored on the handle only when none is pending, so the first failure is
  // the one later operations report.
  if (!s.ok() && s.failure() != 0 && h.failure == 0) h.failure = s.failure();
  return answer;
}

std::string NextTableName(TableHandle& h, const Parsed& p) {
  if (!p.has_value || !h.open()) return {};
  std::string answer;
  Status s = h.table->RunRead([&] {
    TsrTree* tree = h.table->keys()->file_tree();
    // Next on the encoded name yields the first record after it in the file tree. When that record
    // is not a name record, the answer stays empty, just as after the last table.
    TsrRecord* r = tree->Next(EncodeNameRecordKey(p.value));
    std::string name;
    if (r != nullptr && DecodeNameRecordKey(r->key(), &name)) answer = name;
    return Status::OK();
  });
  if (s.failure() != 0 && h.failure == 0) h.failure = s.failure();
  return answer;
}

void TableNames(TableHandle& h, std::vector<std::string>* list) {
  if (list == nullptr) return;
  if (h.open()) {
    Status s = h.table->RunRead([&] {
      TsrTree* tree = h.table->keys()->file_tree();
      // Starting from the one-byte prefix of the name kind, the loop walks the name records in key
      // order. It stops at the first record whose key does not decode as a name.
      const uint8_t start[] = {kNameKind};
      std::string name;
      for (TsrRecord* r = tree->Next(std::span<const uint8_t>(start));
           r != nullptr && DecodeNameRecordKey(r->key(), &name); r = tree->Next(*r)) {
        list->push_back(name);
      }
      return Status::OK();
    });
    if (s.failure() != 0 && h.failure == 0) h.failure = s.failure();
    return;
  }
  // With the table closed, the names come from the catalogue through the per-thread or
  // process-wide file registry, matching the handle's attributes. A failing list adds nothing.
  TableServices services;
  const bool per_thread = (h.attributes & kTablePerThread) != 0;
  services.files = per_thread ? &Thread().files : &TsrFileRegistry::Process();
  std::vector<std::string> names;
  if (TableCatalogue::List(services, h.name, &names, h.owner).ok()) {
    list->insert(list->end(), names.begin(), names.end());
  }
}

}  // namespace

std::string ApplyOptionText(TableHandle& h, std::string_view text,
                            std::vector<std::string>* list) {
  if (text.empty()) return {};
  switch (Upper(text[0])) {
    case 'D': {
      constexpr std::string_view kName = "DecimalCheck";
      if (!BeginsWith(text, kName)) return {};
      const Parsed p = AfterName(text, kName.size());
      std::string before = h.decimal_check ? "ON" : "OFF";
      // Any value that does not begin with OFF, an empty one included, turns the check on.
      if (p.has_value) h.decimal_check = !BeginsWith(p.value, "OFF");
      return before;
    }
    case 'F': {
      constexpr std::string_view kFullBuild = "FULLBUILD";
      constexpr std::string_view kFlags = "FLAGS";
      if (BeginsWith(text, kFullBuild)) {
        const Parsed p = AfterName(text, kFullBuild.size());
        std::string before = h.full_build ? "ON" : "OFF";
        // The default is the reverse of DecimalCheck: only a value beginning with ON turns it on.
        if (p.has_value) h.full_build = BeginsWith(p.value, "ON");
        return before;
      }
      if (BeginsWith(text, kFlags)) return Flags(h, AfterName(text, kFlags.size()));
      return {};
    }
    case 'P': {
      constexpr std::string_view kQuery = "PNMQ";
      constexpr std::string_view kNext = "PNM";
      // "PNMQ" must be tested before "PNM", since "PNM" is a prefix of it and would otherwise
      // capture every PNMQ text.
      if (BeginsWith(text, kQuery)) {
        TableNames(h, list);
        return {};
      }
      if (BeginsWith(text, kNext)) return NextTableName(h, AfterName(text, kNext.size()));
      return {};
    }
    case 'T': {
      constexpr std::string_view kName = "TCF";
      if (!BeginsWith(text, kName)) return {};
      const Parsed p = AfterName(text, kName.size());
      std::string before = TransactionControlFile();
      if (p.has_value) SetTransactionControlFile(std::string(p.value));
      return before;
    }
    default:
      return {};
  }
}

// Each "/" starts an option text that runs to the end of the string. So "x/TCF=a/FLAGS" first
// applies "TCF=a/FLAGS" and then "FLAGS". The answers are dropped and no list is filled.
void ApplyDriverString(TableHandle& h, std::string_view driver) {
  for (size_t slash = driver.find('/'); slash != std::string_view::npos;
       slash = driver.find('/', slash + 1)) {
    (void)ApplyOptionText(h, driver.substr(slash + 1), nullptr);
  }
}

Status Send(OpCall& call, std::string_view command, std::string* result,
            std::vector<std::string>* list) {
  TableHandle& h = *call.handle;
  result->clear();
  if (EqualText(command, "REGISTER")) {
    *result = std::to_string(kEngineIdentification);
    // Only a handle that is not busy is marked. The mark makes the framing free and rebuild the
    // handle at its next operation.
    if (!h.busy) h.rebuild = true;
    return Status::OK();
  }
  if (EqualText(command, "IMPORTFILE")) {
    // Warn queues the box, so it is shown after the operation has released its locks. The 37 comes
    // back whether or not the handle is busy.
    if (!h.busy) call.Warn(std::string(kImportFileCaption), std::string(kImportFileWarning));
    return Status::Of(err::kFileNotOpen, "the driver does not import files");
  }
  *result = ApplyOptionText(h, command, list);
  // When an option handler (FLAGS, PNM, PNMQ) recorded an internal failure on the handle, SEND
  // reports that failure instead of success.
  if (h.failure != 0) return FailureStatus(h);
  return Status::OK();
}

}  // namespace tessera::ops
