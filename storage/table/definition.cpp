/*
 * Turns a program's table declaration into a checked TableDefinition, writes that definition as a
 * byte stream cut into fixed-size blocks, reads it back, and compares a stored stream with a
 * declared definition. Describer checks the declaration in a fixed order: fields (recursively, one
 * Level call per group), then memos, then keys, then key byte totals. Each later step reads what
 * the earlier ones put into the output definition. StreamReader fetches blocks on demand through a
 * DefinitionBlockReader and keeps the first error it meets. EncodeDefinition, LoadDefinition and
 * CompareDefinition must walk the items in the same order and with the same widths, or the stream
 * falls out of step.
 */
#include "storage/table/definition.h"

#include <algorithm>
#include <cstdio>
#include <new>

namespace tessera {
namespace {

// Type codes as bytes, because FieldDefinition::type and the stream hold the raw code rather than
// the enum.
constexpr uint8_t kByte = static_cast<uint8_t>(FieldType::kByte);
constexpr uint8_t kReal = static_cast<uint8_t>(FieldType::kReal);
constexpr uint8_t kDecimal = static_cast<uint8_t>(FieldType::kDecimal);
constexpr uint8_t kString = static_cast<uint8_t>(FieldType::kString);
constexpr uint8_t kCString = static_cast<uint8_t>(FieldType::kCString);
constexpr uint8_t kPString = static_cast<uint8_t>(FieldType::kPString);
constexpr uint8_t kGroup = static_cast<uint8_t>(FieldType::kGroup);

constexpr const char* kMismatchText = "Component does not match physical file structure";
constexpr const char* kNoNameText = "No Name or Label Specified";
constexpr const char* kVersionText =
    "You are attempting to open a newer Tessera file format than the driver supports";
constexpr const char* kKeyLengthText =
    "Key components are more than a total of 7526 bytes long";

// These predicates decide which extra items follow a field in the stream: places and length for
// decimals, element length and picture for strings.
bool IsDecimalType(uint8_t type) { return type == kDecimal || type == field_type::kPDecimal; }
bool IsStringType(uint8_t type) {
  return type == kString || type == kCString || type == kPString;
}
// The range test assumes the FieldType codes from BYTE to DECIMAL are contiguous.
bool IsSupportedType(uint8_t type) {
  return (type >= kByte && type <= kDecimal) || IsStringType(type) || type == kGroup;
}

// Bytes per element of the fixed-width types (BYTE to REAL), else 0.
uint32_t FixedWidth(uint8_t type) {
  // Indexed directly by the type code. Codes outside BYTE..REAL return 0 without touching the
  // table.
  static constexpr uint8_t kWidths[] = {0, 1, 2, 2, 4, 4, 4, 4, 4, 8};
  return type >= kByte && type <= kReal ? kWidths[type] : 0;
}

// Declarations hand names over as C strings would: a zero byte ends them.
// Cutting there keeps the stream's zero-terminated texts decodable.
std::string CText(const std::string& text) { return text.substr(0, text.find('\0')); }
// An empty declared text becomes absent, which is stored as 00 01. A text whose first byte is zero
// is cut to empty instead and stored as 00 00.
std::optional<std::string> OptionalText(const std::string& text) {
  if (text.empty()) return std::nullopt;
  return CText(text);
}

// Structural errors with no report text, such as gaps, impossible overlays or bad component
// references.
Status InvalidDescriptor() {
  return Status::Of(err::kInvalidFieldTypeDescriptor);
}

// Used only for streams read from the file, so a bad stored definition is told apart from a bad
// declaration.
Status Damaged(const std::string& what) {
  return Status::Of(err::kInvalidDataFile, "damaged table definition (" + what + ")");
}

// The status carries the same code text and message that `report` receives, so a null `report`
// loses nothing. For example, kind kField, number 3, "SIZE", column 4 gives "FIELD : 3 : SIZE :
// D00005" with the text "Field is larger than the maximum supported by the file driver".
Status Report(ReportKind kind, int number, const std::string& attribute, int column,
              DefinitionReport* report, const char* text = nullptr, int text_number = 0) {
  DefinitionReport r;
  r.code_text = DefinitionCodeText(kind, number, attribute, column);
  r.text = text != nullptr ? text : DefinitionErrorText(kind, column);
  r.text_number = text_number;
  Status status = Status::Error(err::kInvalidRecordDeclaration, r.code_text + " " + r.text);
  if (report != nullptr) *report = std::move(r);
  return status;
}

// The blob flag alone decides whether a memo's reports say BLOB or MEMO.
ReportKind MemoKind(uint16_t flags) {
  return (flags & kMemoBlob) != 0 ? ReportKind::kBlob : ReportKind::kMemo;
}

// --- Describe ---------------------------------------------------------------

class Describer {
 public:
  // Missing labels are refused only when the declaration asks for the table to be created.
  Describer(const TableDeclaration& declaration, TableDefinition* out,
            DefinitionReport* report)
      : d_(declaration), out_(out), report_(report),
        create_((declaration.attributes & kTableCreate) != 0) {}

  Status Run() {
    // Counts and field indices are written as 2 bytes, so more than 0xFFFF fields cannot be
    // stored.
    if (d_.fields.size() > 0xFFFF) return InvalidDescriptor();
    uint32_t end = 0;
    // The top level starts at offset 0 and is not inside any overlay.
    Status s = Level(0, d_.fields.size(), 0, false, &end);
    if (!s.ok()) return s;
    // The whole buffer is stored as the data record.
    if (d_.record_size > kMaxDataSize) return InvalidDescriptor();
    out_->record_length = static_cast<uint32_t>(d_.record_size);
    // Keys look fields up in out_->fields, so fields must be described first.
    s = Memos();
    if (!s.ok()) return s;
    s = Keys();
    if (!s.ok()) return s;
    return KeySizes();
  }

 private:
  // Describes the fields [first, end) of one level. The running end starts
  // at `start`; `inherited_over` is set inside a group lying over other
  // fields. `*running_end` receives the level's end.
  Status Level(size_t first, size_t end, uint32_t start, bool inherited_over,
               uint32_t* running_end) {
    // `running` is the end of the bytes laid out so far at this level. For example, fields at 0
    // (size 4) and 4 (size 2) leave it at 6. A next field at 4 is an overlay, one at 2 is refused
    // (no sibling starts there), and one at 7 is refused as a gap.
    uint32_t running = start;
    // Holds the start offsets of every earlier field at this level, overlays included, because an
    // overlay may only start where one of them starts.
    std::vector<uint32_t> sibling_offsets;
    size_t i = first;
    while (i < end) {
      const FieldDescription& f = d_.fields[i];
      const int number = static_cast<int>(i) + 1;
      FieldDefinition def;
      def.type = static_cast<uint8_t>(f.type);
      def.offset = f.offset;
      // `i` counts across all levels, so the index is the position in the whole declaration.
      def.index = static_cast<uint32_t>(i);
      def.over = inherited_over;
      // Fields are laid out without gaps; one that starts early must start
      // exactly where an earlier field of its level starts.
      if (f.offset > running) return InvalidDescriptor();
      const bool overlays = f.offset < running;
      if (overlays) {
        bool found = false;
        for (uint32_t o : sibling_offsets) found = found || o == f.offset;
        if (!found) return InvalidDescriptor();
        def.over = true;
      }
      // Overlay fields, including members of an overlaying group, may stay unnamed.
      if (create_ && !def.over && f.label.empty() && f.external_name.empty()) {
        return Report(ReportKind::kField, number, "LABEL", 1, report_);
      }
      def.name = CText(f.stored_name());
      // Stored in 2 bytes. Column 3 picks the report text about dimensions.
      if (f.element_count > 0xFFFF) return Report(ReportKind::kField, number, "DIM", 3, report_);
      def.element_count = f.element_count;
      // Computed in 64 bits so that count times length cannot wrap before the limit checks.
      const uint64_t size = uint64_t{f.element_count} * f.element_length;
      if (IsDecimalType(def.type)) {
        // A decimal's element length is stored in a single byte.
        if (f.element_length > 0xFF) return Report(ReportKind::kField, number, "SIZE", 4, report_);
        def.places = f.places;
        def.element_length = f.element_length;
      } else if (IsStringType(def.type)) {
        // PSTRING has no limit of its own here beyond the 2-byte stream item.
        if ((def.type == kString && f.element_length > kMaxStringLength) ||
            (def.type == kCString && f.element_length > kMaxCStringLength) ||
            f.element_length > 0xFFFF) {
          return Report(ReportKind::kField, number, "SIZE", 4, report_);
        }
        def.element_length = f.element_length;
        def.picture = OptionalText(f.picture);
      } else if (def.type == kGroup) {
        // A group's size still comes from its declared count and length. Its members are checked
        // against it after the recursion.
        def.group_members = f.group_members;
      } else if (FixedWidth(def.type) != 0) {
        // Key building and conversions read these by their type's width.
        if (f.element_length != FixedWidth(def.type)) return InvalidDescriptor();
      } else if (!IsSupportedType(def.type) && !def.over) {
        return Report(ReportKind::kField, number, "TYPE", 2, report_);
      }
      // Groups and overlays cover bytes already counted, so only the other fields add to the data
      // total. A 10-byte group holding two 5-byte members counts 10 once, through its members.
      if (!def.over && def.type != kGroup) {
        if (size > kMaxDataSize) return Report(ReportKind::kField, number, "DIM", 5, report_);
        // data_size_ is a member, so the total runs across all recursive levels.
        data_size_ += static_cast<uint32_t>(size);
        if (data_size_ > kMaxDataSize) {
          return Report(ReportKind::kField, number, "SIZE", 5, report_);
        }
      }
      // Every field, overlays included, must lie inside the record buffer:
      // reading or converting it must never run past the buffer's end.
      if (uint64_t{f.offset} + size > d_.record_size) return InvalidDescriptor();
      def.size = static_cast<uint32_t>(size);
      out_->fields.push_back(std::move(def));
      sibling_offsets.push_back(f.offset);
      // An overlay starts inside bytes already laid out, so it does not move the end.
      if (!overlays) running = f.offset + static_cast<uint32_t>(size);
      if (f.type == FieldType::kGroup) {
        const size_t members = f.group_members;
        // A group may only claim fields that remain in the current level's range, so a nested
        // group cannot reach past its parent.
        if (members > end - i - 1) return InvalidDescriptor();
        uint32_t inner_end = 0;
        // Members start at the group's own offset and inherit its overlay state.
        Status s = Level(i + 1, i + 1 + members, f.offset, out_->fields.back().over, &inner_end);
        if (!s.ok()) return s;
        // Members may fill the group but must not run past its end.
        if (inner_end > f.offset + size) return InvalidDescriptor();
        // Skips the members, which the recursive call has already described.
        i += 1 + members;
      } else {
        ++i;
      }
    }
    *running_end = running;
    return Status::OK();
  }

  // The label check runs before the count check, so an unlabelled 256th memo is reported as
  // missing a label rather than as too many memos.
  Status Memos() {
    for (size_t k = 0; k < d_.memos.size(); ++k) {
      const MemoDescription& m = d_.memos[k];
      const ReportKind kind = MemoKind(m.flags);
      const int number = static_cast<int>(k) + 1;
      if (create_ && m.label.empty() && m.external_name.empty()) {
        return Report(kind, number, "LABEL", 1, report_);
      }
      // k is from 0, so the 256th memo (k = 255) is the first one refused.
      if (k >= kMaxMemos) return Report(kind, number, "MEMOS", 2, report_);
      if (m.size > kMaxMemoSize) return Report(kind, number, "SIZE", 3, report_);
      MemoDefinition def;
      def.label = CText(m.label);
      def.external_name = OptionalText(m.external_name);
      def.size = m.size;
      def.flags = m.flags;
      // Memo numbers are 1-based, matching the report numbers.
      def.number = static_cast<uint32_t>(number);
      out_->memos.push_back(std::move(def));
    }
    return Status::OK();
  }

  Status Keys() {
    for (size_t k = 0; k < d_.keys.size(); ++k) {
      const KeyDescription& key = d_.keys[k];
      const int number = static_cast<int>(k) + 1;
      if (create_ && key.label.empty() && key.external_name.empty()) {
        return Report(ReportKind::kKey, number, "LABEL", 1, report_);
      }
      // The 241st key (k = 240) is the first one refused.
      if (k >= kMaxKeys) return Report(ReportKind::kKey, number, "KEYS", 2, report_);
      if (key.components.size() > 0xFFFF) return InvalidDescriptor();
      KeyDefinition def;
      def.label = CText(key.label);
      def.external_name = OptionalText(key.external_name);
      // Keeps only the attribute bits under mask 0x1F, then adds the index bit as its own flag.
      def.attributes = static_cast<uint8_t>(key.attributes & 0x1F);
      if ((key.attributes & kKeyIndex) != 0) {
        // An index key with no components becomes a dynamic index.
        def.attributes |= key.components.empty() ? key_attr::kDynamicIndex : key_attr::kIndex;
      }
      for (const KeyComponent& c : key.components) {
        // Zero is refused before the index is computed; the index must then name a field already
        // described.
        if (c.field == 0) return InvalidDescriptor();
        const int index = c.index();
        if (index < 0 || static_cast<size_t>(index) >= out_->fields.size()) {
          return InvalidDescriptor();
        }
        // Key building reads a component as a single value, so dimensioned fields are refused.
        if (out_->fields[static_cast<size_t>(index)].element_count != 1) {
          return InvalidDescriptor();
        }
        // The index fits 16 bits because Run refused more than 0xFFFF fields.
        def.parts.push_back({static_cast<uint16_t>(index), c.descending()});
      }
      out_->keys.push_back(std::move(def));
    }
    return Status::OK();
  }

  // Runs after Keys so that every component is known to name a real field. For example, components
  // of 4000 and 4000 bytes reach 8000 > 7526 at the second component, giving "KEY : 1 : SIZE :
  // D00101".
  Status KeySizes() {
    for (size_t k = 0; k < out_->keys.size(); ++k) {
      uint32_t total = 0;
      for (const KeyPart& part : out_->keys[k].parts) {
        total += out_->fields[part.field].size;
        // Tested after each addition, so the report comes at the first component that crosses the
        // limit.
        if (total > kMaxKeyComponentBytes) {
          return Report(ReportKind::kKey, static_cast<int>(k) + 1, "SIZE", 100, report_,
                        kKeyLengthText, kKeyLengthTextNumber);
        }
      }
    }
    return Status::OK();
  }

  const TableDeclaration& d_;
  TableDefinition* out_;
  DefinitionReport* report_;
  const bool create_;
  // Shared by every Level call of one Run.
  uint32_t data_size_ = 0;
};

// --- Stream ------------------------------------------------------------------

void Put16(std::vector<uint8_t>* out, uint32_t v) {
  out->push_back(static_cast<uint8_t>(v));
  out->push_back(static_cast<uint8_t>(v >> 8));
}

// A non-empty text must hold no zero byte, or reading would end it early. CText keeps declared
// names that way.
void PutText(std::vector<uint8_t>* out, const std::optional<std::string>& text) {
  if (!text) {
    out->push_back(0);
    out->push_back(1);
  } else if (text->empty()) {
    out->push_back(0);
    out->push_back(0);
  } else {
    out->insert(out->end(), text->begin(), text->end());
    out->push_back(0);
  }
}

// Reads the stream block by block. Errors are sticky: after the first one
// every read returns zero and status() tells what went wrong.
class StreamReader {
 public:
  explicit StreamReader(const DefinitionBlockReader& read) : read_(read) {}

  // block_ starts empty, so the first read fetches block 0. Once the status has failed, NextBlock
  // refuses and every read yields 0.
  uint8_t U8() {
    if (pos_ == block_.size() && !NextBlock()) return 0;
    return block_[pos_++];
  }
  // Two separate statements fix the order of the two byte reads. Inside one expression the order
  // of the operands would be unspecified.
  uint16_t U16() {
    const uint8_t lo = U8();
    return static_cast<uint16_t>(lo | (U8() << 8));
  }
  // 00 01 reads as absent and 00 00 as empty; any other byte after a leading zero is damage. For
  // example, 41 42 00 reads as "AB". On failure a partial text is returned, so callers must check
  // ok().
  std::optional<std::string> Text() {
    uint8_t c = U8();
    if (c == 0) {
      const uint8_t marker = U8();
      if (marker == 1) return std::nullopt;
      if (marker != 0) Fail(Damaged("bad text marker"));
      return std::string();
    }
    std::string text;
    while (c != 0 && status_.ok()) {
      text.push_back(static_cast<char>(c));
      c = U8();
    }
    return text;
  }

  bool ok() const { return status_.ok(); }
  const Status& status() const { return status_; }
  // Only the first failure is kept, so status() names the original cause.
  void Fail(Status s) {
    if (status_.ok()) status_ = std::move(s);
  }

 private:
  bool NextBlock() {
    if (!status_.ok()) return false;
    // Block numbers are 2 bytes, so block 0x10000 cannot exist. next_block_ is 32 bits so that
    // this value can be reached and caught.
    if (next_block_ > 0xFFFF) {
      Fail(Damaged("longer than its block numbers allow"));
      return false;
    }
    std::vector<uint8_t> data;
    Status s = read_(static_cast<uint16_t>(next_block_), &data);
    if (!s.ok()) {
      Fail(std::move(s));
      return false;
    }
    if (data.size() > kDefinitionBlockSize) {
      Fail(Damaged("oversized block " + std::to_string(next_block_)));
      return false;
    }
    // A missing block, or the missing end of a short one, reads as zeros.
    data.resize(kDefinitionBlockSize, 0);
    block_ = std::move(data);
    pos_ = 0;
    ++next_block_;
    return true;
  }

  const DefinitionBlockReader& read_;
  std::vector<uint8_t> block_;
  size_t pos_ = 0;
  uint32_t next_block_ = 0;
  Status status_;
};

// Checks a loaded definition against the invariants the rest of the engine
// relies on (see the header).
Status Validate(const TableDefinition& def) {
  if (def.record_length > kMaxDataSize) return Damaged("record length");
  for (size_t i = 0; i < def.fields.size(); ++i) {
    const FieldDefinition& f = def.fields[i];
    const std::string where = "field " + std::to_string(i + 1);
    if (f.index != i) return Damaged(where + " index");
    if (uint64_t{f.offset} + f.size > def.record_length) return Damaged(where + " outside record");
    // An overlay of an unknown type is kept, but its size cannot be derived, so the size check is
    // skipped for it.
    if (!f.over && !IsSupportedType(f.type)) return Damaged(where + " type");
    if (!IsSupportedType(f.type)) continue;
    // A group's size is taken as stored. For example, a STRING with 2 elements of 10 bytes must
    // have size 20.
    uint64_t expected = f.size;
    if (IsDecimalType(f.type) || IsStringType(f.type)) {
      expected = uint64_t{f.element_count} * f.element_length;
    } else if (f.type != kGroup) {
      expected = uint64_t{f.element_count} * FixedWidth(f.type);
    }
    if (expected != f.size) return Damaged(where + " size");
    // Group member counts are checked here only against the end of the field list.
    if (f.type == kGroup && f.group_members > def.fields.size() - i - 1) {
      return Damaged(where + " group members");
    }
  }
  for (const MemoDefinition& m : def.memos) {
    if (m.size > kMaxMemoSize) return Damaged("memo size");
  }
  for (const KeyDefinition& k : def.keys) {
    for (const KeyPart& part : k.parts) {
      if (part.field >= def.fields.size()) return Damaged("key component field");
      if (def.fields[part.field].element_count != 1) return Damaged("key component dimensions");
    }
  }
  return Status::OK();
}

}  // namespace

// Decides the stream version, since version() is 2 exactly when this is true.
bool TableDefinition::has_blob() const {
  for (const MemoDefinition& m : memos) {
    if (m.blob()) return true;
  }
  return false;
}

const char* ReportKindWord(ReportKind kind) {
  switch (kind) {
    case ReportKind::kFile: return "FILE";
    case ReportKind::kField: return "FIELD";
    case ReportKind::kMemo: return "MEMO";
    case ReportKind::kBlob: return "BLOB";
    case ReportKind::kKey: return "KEY";
    case ReportKind::kComponent: return "COMPONENT";
  }
  return "";
}

// Each kind has its own table indexed by column; a column outside the table gives "Unknown Error".
// Memos and blobs share one table, and FILE knows only column 0.
const char* DefinitionErrorText(ReportKind kind, int column) {
  constexpr const char* kUnknown = "Unknown Error";
  switch (kind) {
    case ReportKind::kFile:
      return column == 0 ? kMismatchText : kUnknown;
    case ReportKind::kField: {
      static constexpr const char* kTexts[] = {
          kMismatchText, kNoNameText, "Data type not supported",
          "Number of dimensions is greater than that supported by the file driver",
          "Field is larger than the maximum supported by the file driver", kMismatchText};
      return column >= 0 && column <= 5 ? kTexts[column] : kUnknown;
    }
    case ReportKind::kMemo:
    case ReportKind::kBlob: {
      static constexpr const char* kTexts[] = {
          kMismatchText,
          kNoNameText,
          "Too Many Memos defined",
          "Memo is larger than the maximum size supported by the file driver",
          "Driver does not support BLOBs",
          "Driver does not support MEMOs",
          "Driver does not support BINARY memos or blobs",
          kMismatchText};
      return column >= 0 && column <= 7 ? kTexts[column] : kUnknown;
    }
    case ReportKind::kKey: {
      static constexpr const char* kTexts[] = {kMismatchText, kNoNameText,
                                               "Too Many Keys defined", kMismatchText};
      return column >= 0 && column <= 3 ? kTexts[column] : kUnknown;
    }
    case ReportKind::kComponent: {
      static constexpr const char* kTexts[] = {
          kMismatchText, "Driver does not support Descending Key Components",
          "Driver does not support mixed Ascending and Descending Key Components"};
      return column >= 0 && column <= 2 ? kTexts[column] : kUnknown;
    }
  }
  return kUnknown;
}

// snprintf cuts the result to fit the buffer. For example, kind kKey, number 2, "SIZE", column 100
// gives "KEY : 2 : SIZE : D00101".
std::string DefinitionCodeText(ReportKind kind, int number, const std::string& attribute,
                               int column) {
  char buffer[160];
  std::snprintf(buffer, sizeof buffer, "%s : %d : %s : %s%05d", ReportKindWord(kind), number,
                attribute.c_str(), "D", column + 1);
  return buffer;
}

// The definition is built locally, so *out changes only on success.
Status Describe(const TableDeclaration& declaration, TableDefinition* out,
                DefinitionReport* report) {
  try {
    TableDefinition def;
    Status s = Describer(declaration, &def, report).Run();
    if (!s.ok()) return s;
    *out = std::move(def);
    return Status::OK();
  } catch (const std::bad_alloc&) {
    return Status::Of(err::kInsufficientMemory);
  }
}

// The writing order here is the reading order of LoadDefinition and CompareDefinition; a change
// must be made in all three.
std::vector<uint8_t> EncodeDefinition(const TableDefinition& def) {
  std::vector<uint8_t> out;
  Put16(&out, def.version());
  Put16(&out, def.record_length);
  Put16(&out, static_cast<uint32_t>(def.fields.size()));
  Put16(&out, static_cast<uint32_t>(def.memos.size()));
  Put16(&out, static_cast<uint32_t>(def.keys.size()));
  for (const FieldDefinition& f : def.fields) {
    out.push_back(f.type);
    Put16(&out, f.offset);
    PutText(&out, f.name);
    Put16(&out, f.element_count);
    Put16(&out, f.size);
    Put16(&out, f.over ? 1 : 0);
    Put16(&out, f.index);
    if (IsDecimalType(f.type)) {
      out.push_back(f.places);
      // Describer bounds a decimal's element length to 0xFF, so one byte holds it.
      out.push_back(static_cast<uint8_t>(f.element_length));
    } else if (IsStringType(f.type)) {
      Put16(&out, f.element_length);
      PutText(&out, f.picture);
    }
  }
  for (const MemoDefinition& m : def.memos) {
    PutText(&out, m.label);
    PutText(&out, m.external_name);
    Put16(&out, m.size);
    Put16(&out, m.flags);
  }
  for (const KeyDefinition& k : def.keys) {
    PutText(&out, k.label);
    PutText(&out, k.external_name);
    out.push_back(k.attributes);
    Put16(&out, static_cast<uint32_t>(k.parts.size()));
    for (const KeyPart& part : k.parts) {
      Put16(&out, part.field);
      Put16(&out, part.descending ? 1 : 0);
    }
  }
  return out;
}

// For example, a 1100-byte stream gives blocks of 512, 512 and 76 bytes. Encoded streams are never
// empty, since the five counts alone take 10 bytes.
std::vector<std::vector<uint8_t>> CutDefinitionBlocks(const std::vector<uint8_t>& stream) {
  std::vector<std::vector<uint8_t>> blocks;
  for (size_t at = 0; at < stream.size(); at += kDefinitionBlockSize) {
    const size_t n = std::min(kDefinitionBlockSize, stream.size() - at);
    blocks.emplace_back(stream.begin() + static_cast<ptrdiff_t>(at),
                        stream.begin() + static_cast<ptrdiff_t>(at + n));
  }
  return blocks;
}

// Parsing continues until the first failure, then the partly read definition is thrown away and
// *out is left untouched.
Status LoadDefinition(const DefinitionBlockReader& read, TableDefinition* out) {
  try {
    StreamReader in(read);
    TableDefinition def;
    in.U16();  // version: read without a check on an undeclared open
    def.record_length = in.U16();
    const size_t fields = in.U16();
    const size_t memos = in.U16();
    const size_t keys = in.U16();
    if (!in.ok()) return in.status();
    // Checked before the loops, so damaged counts cannot drive long reads; fields are bounded only
    // by the 2-byte count.
    if (memos > kMaxMemos || keys > kMaxKeys) return Damaged("counts");
    for (size_t i = 0; i < fields && in.ok(); ++i) {
      FieldDefinition f;
      f.type = in.U8();
      f.offset = in.U16();
      // An absent name loads as empty.
      f.name = in.Text().value_or(std::string());
      f.element_count = in.U16();
      f.size = in.U16();
      const uint16_t over = in.U16();
      if (over > 1) in.Fail(Damaged("over flag"));
      f.over = over == 1;
      f.index = in.U16();
      if (IsDecimalType(f.type)) {
        f.places = in.U8();
        f.element_length = in.U8();
      } else if (IsStringType(f.type)) {
        f.element_length = in.U16();
        f.picture = in.Text();
      }
      // A field's type tells what follows it; a non-overlay field of an
      // unknown type means the stream is out of step, so stop here.
      if (!f.over && !IsSupportedType(f.type)) in.Fail(Damaged("field type"));
      def.fields.push_back(std::move(f));
    }
    for (size_t k = 0; k < memos && in.ok(); ++k) {
      MemoDefinition m;
      m.label = in.Text().value_or(std::string());
      m.external_name = in.Text();
      m.size = in.U16();
      m.flags = in.U16();
      // Numbers are reassigned from position, as Describer does.
      m.number = static_cast<uint32_t>(k) + 1;
      def.memos.push_back(std::move(m));
    }
    for (size_t k = 0; k < keys && in.ok(); ++k) {
      KeyDefinition key;
      key.label = in.Text().value_or(std::string());
      key.external_name = in.Text();
      key.attributes = in.U8();
      const size_t parts = in.U16();
      for (size_t c = 0; c < parts && in.ok(); ++c) {
        KeyPart part;
        part.field = in.U16();
        const uint16_t descending = in.U16();
        if (descending > 1) in.Fail(Damaged("descending flag"));
        part.descending = descending == 1;
        key.parts.push_back(part);
      }
      def.keys.push_back(std::move(key));
    }
    if (!in.ok()) return in.status();
    // Stream parsing alone checks none of the layout, so the loaded data must still pass Validate.
    Status s = Validate(def);
    if (!s.ok()) return s;
    *out = std::move(def);
    return Status::OK();
  } catch (const std::bad_alloc&) {
    return Status::Of(err::kInsufficientMemory);
  }
}

// Walks the stream in encoding order and skips items that are not compared: record length,
// offsets, names, field indices, string lengths, pictures and labels. It stops at the first
// difference.
Status CompareDefinition(const DefinitionBlockReader& read, const TableDefinition& declared,
                         bool decimal_check, DefinitionReport* report) {
  StreamReader in(read);
  // A difference read from a failed stream is no difference: report the
  // damage instead.
  auto differ = [&](ReportKind kind, int number, const char* attribute,
                    int column = 0) -> Status {
    if (!in.ok()) return in.status();
    return Report(kind, number, attribute, column, report);
  };
  const uint16_t version = in.U16();
  // For example, a stored version of 3 gives "FILE : 0 : VERSION : D00102" with the version text.
  if (version > kHighestDefinitionVersion) {
    if (!in.ok()) return in.status();
    return Report(ReportKind::kFile, 0, "VERSION", 101, report, kVersionText,
                  kVersionTextNumber);
  }
  in.U16();  // record length
  if (in.U16() != declared.fields.size()) return differ(ReportKind::kFile, 0, "FIELDS");
  if (in.U16() != declared.memos.size()) return differ(ReportKind::kFile, 0, "MEMOS");
  if (in.U16() != declared.keys.size()) return differ(ReportKind::kFile, 0, "KEYS");
  for (size_t i = 0; i < declared.fields.size(); ++i) {
    const FieldDefinition& f = declared.fields[i];
    const int number = static_cast<int>(i) + 1;
    const uint8_t type = in.U8();
    // Compared first, because the type decides which items follow the field.
    if (type != f.type) return differ(ReportKind::kField, number, "TYPE");
    in.U16();   // offset
    in.Text();  // name
    if (in.U16() != f.element_count) return differ(ReportKind::kField, number, "DIM");
    if (in.U16() != f.size) return differ(ReportKind::kField, number, "SIZE");
    if (in.U16() != (f.over ? 1 : 0)) return differ(ReportKind::kField, number, "OVER");
    in.U16();  // field index
    // Uses the stored type, which at this point equals the declared one.
    if (IsDecimalType(type)) {
      const uint8_t places = in.U8();
      const uint8_t length = in.U8();
      // With the check off, the two bytes are still read, which keeps the stream in step.
      if (decimal_check) {
        if (places != f.places) return differ(ReportKind::kField, number, "SIZE");
        if (length != f.element_length) return differ(ReportKind::kField, number, "PLACES");
      }
    } else if (IsStringType(type)) {
      in.U16();   // element length
      in.Text();  // picture
    }
    if (!in.ok()) return in.status();
  }
  for (size_t k = 0; k < declared.memos.size(); ++k) {
    const MemoDefinition& m = declared.memos[k];
    const ReportKind kind = MemoKind(m.flags);
    const int number = static_cast<int>(k) + 1;
    in.Text();  // label
    in.Text();  // external name
    const uint16_t size = in.U16();
    // Blob sizes are not compared.
    if (!m.blob() && size != m.size) return differ(kind, number, "SIZE");
    // Of the flags, only the binary bit must agree.
    if (((in.U16() ^ m.flags) & kMemoBinary) != 0) return differ(kind, number, "BINARY");
  }
  for (size_t k = 0; k < declared.keys.size(); ++k) {
    const KeyDefinition& key = declared.keys[k];
    const int number = static_cast<int>(k) + 1;
    in.Text();  // label
    in.Text();  // external name
    // The primary bit may differ; every other attribute bit must match.
    if (((in.U8() ^ key.attributes) & ~key_attr::kPrimary) != 0) {
      return differ(ReportKind::kKey, number, "ATTRIBUTE");
    }
    if (in.U16() != key.parts.size()) return differ(ReportKind::kKey, number, "FIELDS");
    for (size_t c = 0; c < key.parts.size(); ++c) {
      // Key k, component c gives k * 1000 + c + 1001. For example, the third component of the
      // second key is 2003.
      const int component = static_cast<int>(k * 1000 + c + 1001);
      if (in.U16() != key.parts[c].field) {
        return differ(ReportKind::kComponent, component, "FIELD");
      }
      if (in.U16() != (key.parts[c].descending ? 1 : 0)) {
        return differ(ReportKind::kComponent, component, "ASCENDING");
      }
    }
  }
  // OK when every item matched. Bytes after the last key are not examined.
  return in.status();
}

// Holds its own copy of the blocks. A missing block comes back empty, which StreamReader reads as
// zeros.
DefinitionBlockReader BlocksReader(const std::vector<std::vector<uint8_t>>& blocks) {
  return [blocks](uint16_t block, std::vector<uint8_t>* data) {
    data->clear();
    if (block < blocks.size()) *data = blocks[block];
    return Status::OK();
  };
}

}  // namespace tessera
