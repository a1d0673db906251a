// Properties of a table handle (set and get), key properties, the memo
// operations and CLEAR. The property numbers are table_ops.h's.
//
// Memo buffers are the open table's (one per memo, declaration order): a
// text memo is its declared size, space filled; a blob any length up to
// kMaxBlobBytes. Every memo operation marks its memo touched; reads and
// writes of records clear the marks of blobs (framing.cpp).
#include <algorithm>
#include <cctype>
#include <cfloat>
#include <charconv>
#include <climits>
#include <cstring>

#include "storage/file/tsr_file.h"
#include "storage/keys/keys.h"
#include "storage/ops/cursor.h"
#include "storage/ops/operations.h"
#include "storage/ops/trace.h"
#include "storage/table/field_types.h"

namespace tessera::ops {
namespace {

// The largest blob a memo operation makes.
constexpr uint64_t kMaxBlobBytes = 671088640;

// Table flags read back as "1" or as no text at all, whereas key properties (the yes lambda in
// GetKeyProperty) answer "1" or "0".
std::string Flag(bool on) { return on ? "1" : ""; }
// Only empty text and exactly "0" count as off, so "00", " 0" or "no" all switch a flag on.
bool On(std::string_view value) { return !value.empty() && value != "0"; }

// Case-insensitive, byte by byte. The cast to unsigned char keeps toupper defined for bytes above
// 127.
bool NameEquals(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::toupper(static_cast<unsigned char>(x)) ==
                  std::toupper(static_cast<unsigned char>(y));
         });
}

// Leading spaces are skipped and any trailing text is ignored, so " 12ab" gives 12. A leading '+',
// other text, or a value out of int range leaves 0.
int ToInt(std::string_view text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  int v = 0;
  std::from_chars(text.data(), text.data() + text.size(), v);
  return v;
}

// Returned verbatim by the supported-operations property; nothing here parses it.
const char* const kSupportedOperations =
    "1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,24,25,26,27,28,29,30,31,32,"
    "33,34,35,36,37,38,39,40,41,42,43,44,45,46,47,48,49,50,52,54,56,57,58,60,61,62,63,64,65,"
    "66,67,71,72,73,74,75,76,77,78,79,82,84,85,86,91,92,93,95,98,99,102,104,108";
const char* const kSupportedTypes = "1,2,3,4,5,6,7,8,9,10,18,19,20,22";

// The memo number in the text is the caller's 0-based number, unchanged.
Status NoMemo(int memo) {
  return Status::Error(err::kUnsupportedFunction, "the table has no memo " + std::to_string(memo));
}

// The memo buffer `memo` of the open table; `touch` marks it touched.
Status MemoBuffer(TableHandle& h, int memo, std::vector<uint8_t>** out, bool touch = true) {
  // Memo numbers are 0-based and checked against the open table's memo count. The touched mark is
  // set only when the touched vector reaches that far, so a shorter vector silently skips the
  // mark.
  Status s = CheckOpen(h);
  if (!s.ok()) return s;
  if (memo < 0 || static_cast<size_t>(memo) >= h.table->memo_count()) return NoMemo(memo);
  *out = &h.table->memo(static_cast<size_t>(memo));
  if (touch && static_cast<size_t>(memo) < h.touched.size()) {
    h.touched[static_cast<size_t>(memo)] = true;
  }
  return Status::OK();
}

// There is no bounds check here. Each caller reaches this only after MemoBuffer has validated memo
// against the open table.
bool IsBlob(const TableHandle& h, int memo) { return h.layout().memos[memo].blob(); }

// A value into a field: strings cut or padded, numbers parsed.
Status PutFieldText(const FieldDefinition& f, std::string_view text, std::span<uint8_t> buffer) {
  // The sum is taken in 64 bits so a large offset plus size cannot wrap past the buffer check.
  if (uint64_t{f.offset} + f.size > buffer.size()) return Status::Of(err::kUnsupportedFunction);
  uint8_t* at = buffer.data() + f.offset;
  const uint32_t width = f.element_length;
  // Parses a leading integer, ignoring trailing text, and checks it against the type's range. It
  // then stores the low bytes little-endian: a short given "-2" is stored as FE FF.
  auto integer = [&](int64_t low, int64_t high, size_t bytes) {
    int64_t v = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (ec != std::errc() || v < low || v > high) {
      return Status::Error(err::kUnsupportedFunction, "not a value of the field");
    }
    for (size_t i = 0; i < bytes; ++i) at[i] = static_cast<uint8_t>(static_cast<uint64_t>(v) >> (8 * i));
    return Status::OK();
  };
  switch (f.type) {
    // Only the first element is written (width is the element length). The text is cut to that
    // width or padded with spaces.
    case field_type::kString:
      std::memset(at, ' ', width);
      std::memcpy(at, text.data(), std::min<size_t>(text.size(), width));
      return Status::OK();
    // One byte is always kept for the terminator: width 5 and "hello" store "hell" followed by a
    // zero.
    case field_type::kCString:
      std::memset(at, 0, width);
      std::memcpy(at, text.data(), std::min<size_t>(text.size(), width > 0 ? width - 1 : 0));
      return Status::OK();
    // A length byte comes first, and the text is cut to width-1 and to 255 bytes. Width 4 and
    // "abcdef" store 03 'a' 'b' 'c'; with width 0 nothing is written.
    case field_type::kPString: {
      std::memset(at, 0, width);
      const size_t n = std::min<size_t>(text.size(), width > 0 ? std::min<uint32_t>(width - 1, 255) : 0);
      if (width > 0) at[0] = static_cast<uint8_t>(n);
      std::memcpy(at + 1, text.data(), n);
      return Status::OK();
    }
    case field_type::kByte: return integer(0, 255, 1);
    case field_type::kShort: return integer(SHRT_MIN, SHRT_MAX, 2);
    case field_type::kUShort: return integer(0, USHRT_MAX, 2);
    case field_type::kLong: return integer(INT_MIN, INT_MAX, 4);
    // Dates and times are taken as plain unsigned 32-bit numbers, not as formatted text.
    case field_type::kDate: case field_type::kTime: case field_type::kULong:
      return integer(0, UINT_MAX, 4);
    // The text is parsed as a double. A REAL stores those 8 bytes; an SREAL is narrowed to a
    // 4-byte float first.
    case field_type::kSReal: case field_type::kReal: {
      double v = 0;
      auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
      if (ec != std::errc()) return Status::Error(err::kUnsupportedFunction, "not a number");
      if (f.type == field_type::kReal) {
        std::memcpy(at, &v, 8);
      } else {
        const float x = static_cast<float>(v);
        std::memcpy(at, &x, 4);
      }
      return Status::OK();
    }
    // Decimal, group and other types have no text conversion and fail.
    default:
      return Status::Error(err::kUnsupportedFunction, "no value text for this field type");
  }
}

// One element of a field filled by CLEAR's rule.
void FillElement(uint8_t type, uint8_t* at, uint32_t width, int fill) {
  // Writes v little-endian, clipped to the element width.
  auto bytes = [&](uint64_t v, size_t n) {
    for (size_t i = 0; i < n && i < width; ++i) at[i] = static_cast<uint8_t>(v >> (8 * i));
  };
  // Zeroed first, so fill 0 for numbers, fill -1 for unsigned types and C/Pascal strings, and any
  // type not listed all end as zero bytes.
  std::memset(at, 0, width);
  switch (type) {
    case field_type::kString:
      std::memset(at, fill < 0 ? 0x00 : fill > 0 ? 0xFF : ' ', width);
      return;
    case field_type::kCString:
    case field_type::kPString:
      if (fill > 0) {
        std::memset(at, 0xFF, width);
        if (type == field_type::kCString && width > 0) at[width - 1] = 0;
        // The length byte claims the full width: width 6 gives 05 followed by five 0xFF bytes.
        if (type == field_type::kPString && width > 0) at[0] = static_cast<uint8_t>(std::min<uint32_t>(width - 1, 255));
      }
      return;
    case field_type::kByte: case field_type::kUShort: case field_type::kDate:
    case field_type::kTime: case field_type::kULong:
      if (fill > 0) std::memset(at, 0xFF, width);
      return;
    case field_type::kShort:
      // The lowest or highest short, little-endian: fill -1 stores 00 80.
      if (fill != 0) bytes(fill < 0 ? 0x8000u : 0x7FFFu, 2);
      return;
    case field_type::kLong:
      if (fill != 0) bytes(fill < 0 ? 0x80000000u : 0x7FFFFFFFu, 4);
      return;
    case field_type::kSReal:
      if (fill != 0 && width >= 4) {
        const float v = fill < 0 ? -FLT_MAX : FLT_MAX;
        std::memcpy(at, &v, 4);
      }
      return;
    case field_type::kReal:
      if (fill != 0 && width >= 8) {
        const double v = fill < 0 ? -DBL_MAX : DBL_MAX;
        std::memcpy(at, &v, 8);
      }
      return;
    case field_type::kDecimal:
    case field_type::kPDecimal:
      // The sign is the first nibble: every digit 9, negative for the lowest.
      if (fill != 0 && width > 0) {
        std::memset(at, 0x99, width);
        // Width 3 with the highest fill gives 09 99 99.
        at[0] = fill < 0 ? 0xF9 : 0x09;
      }
      return;
    default:
      return;
  }
}

}  // namespace

// --- table properties ---------------------------------------------------------------

Status SetTableProperty(TableHandle& h, Property property, std::string_view value, int index) {
  // Name, owner and driver also set their marks; per handle.h, a marked value is no longer read
  // from the declaration.
  switch (property) {
    case Property::kName:
      h.name = std::string(value);
      h.name_set = true;
      return Status::OK();
    case Property::kOwner:
      h.owner = std::string(value);
      h.owner_set = true;
      return Status::OK();
    case Property::kDriver:
      h.driver = std::string(value);
      h.driver_set = true;
      return Status::OK();
    // Only bit 0x02 changes; other attribute bits are kept.
    case Property::kAttributeBit1:
      h.attributes = static_cast<uint8_t>(On(value) ? h.attributes | 0x02 : h.attributes & ~0x02);
      return Status::OK();
    case Property::kOem:
      h.attributes = static_cast<uint8_t>(On(value) ? h.attributes | kTableOem
                                                    : h.attributes & ~kTableOem);
      return Status::OK();
    // Any non-empty value sets it, "0" included, unlike the flags that go through On.
    case Property::kFullBuild:
      h.full_build = !value.empty();
      return Status::OK();
    // A value of 0 changes nothing. Any other value flips the progress switch and sets the step to
    // 101 minus the value, kept within 1..100: 10 gives 91, 100 or more gives 1, and 1 or less
    // gives 100.
    case Property::kProgressEvents: {
      const int v = ToInt(value);
      if (v == 0) return Status::OK();
      h.progress_events = !h.progress_events;
      h.progress_step = std::clamp(101 - std::max(v, 1), 1, 100);
      return Status::OK();
    }
    case Property::kTraceFile:
      h.trace_file = std::string(value);
      return Status::OK();
    // The line is written to the trace at once; nothing is stored on the handle.
    case Property::kTraceLine:
      Trace(h, std::string(value));
      return Status::OK();
    case Property::kTraceOperations:
      h.trace_operations = On(value);
      return Status::OK();
    case Property::kTraceLocks:
      h.trace_locks = On(value);
      return Status::OK();
    // Labels are 1-based; an index outside the settable labels is ignored without an error.
    case Property::kMemoLabel:
      if (index >= 1 && static_cast<size_t>(index) <= h.memo_labels.size()) {
        h.memo_labels[static_cast<size_t>(index - 1)] = std::string(value);
      }
      return Status::OK();
    // Expects "NAME=text", split at the first '='. Names match case-insensitively and the first
    // match wins, so "city=abc" fills field CITY. With no '=' or no matching field, it succeeds
    // and changes nothing.
    case Property::kFieldValue: {
      const size_t eq = value.find('=');
      if (eq == std::string_view::npos) return Status::OK();
      const std::string_view name = value.substr(0, eq);
      for (const FieldDefinition& f : h.layout().fields) {
        if (NameEquals(f.name, name)) return PutFieldText(f, value.substr(eq + 1), h.buffer());
      }
      return Status::OK();
    }
    default:
      return Status::OK();  // unknown properties are ignored
  }
}

// Always succeeds. Because out is cleared first, a property with no answer (bad index, closed
// table) reads as no text. Field indexes are 1-based.
Status GetTableProperty(TableHandle& h, Property property, int index, std::string* out) {
  out->clear();
  const TableDefinition& def = h.layout();
  const auto field = [&]() -> const FieldDefinition* {
    return index >= 1 && static_cast<size_t>(index) <= def.fields.size()
               ? &def.fields[static_cast<size_t>(index - 1)]
               : nullptr;
  };
  switch (property) {
    case Property::kLabel: *out = DeclaredName(*h.declaration); break;
    case Property::kName: *out = h.name; break;
    case Property::kOwner: *out = h.owner; break;
    case Property::kDriver: *out = h.driver; break;
    // The full name and the table number are answered only while the table is open.
    case Property::kFullName: if (h.open()) *out = h.table->name(); break;
    // Reports bits 1 to 6 shifted down: an attribute byte of 0x06 reads as "3".
    case Property::kAttributes: *out = std::to_string((h.attributes >> 1) & 0x3F); break;
    case Property::kAttributeBit1: *out = Flag((h.attributes & 0x02) != 0); break;
    case Property::kOem: *out = Flag((h.attributes & kTableOem) != 0); break;
    case Property::kFieldCount: *out = std::to_string(def.fields.size()); break;
    case Property::kMemoCount: *out = std::to_string(def.memos.size()); break;
    case Property::kKeyCount: *out = std::to_string(def.keys.size()); break;
    case Property::kBlobCount:
      *out = std::to_string(std::count_if(def.memos.begin(), def.memos.end(),
                                          [](const MemoDefinition& m) { return m.blob(); }));
      break;
    case Property::kFieldLabel: if (field()) *out = field()->name; break;
    case Property::kFieldType: if (field()) *out = std::to_string(field()->type); break;
    case Property::kFieldSize: if (field()) *out = std::to_string(field()->size); break;
    case Property::kFieldPlaces: if (field()) *out = std::to_string(field()->places); break;
    case Property::kFieldElements: if (field()) *out = std::to_string(field()->element_count); break;
    case Property::kFieldOffset: if (field()) *out = std::to_string(field()->offset); break;
    // A settable label covering the index wins; otherwise the definition's label is used.
    case Property::kMemoLabel:
      if (index >= 1 && static_cast<size_t>(index) <= h.memo_labels.size()) {
        *out = h.memo_labels[static_cast<size_t>(index - 1)];
      } else if (index >= 1 && static_cast<size_t>(index) <= def.memos.size()) {
        *out = def.memos[static_cast<size_t>(index - 1)].label;
      }
      break;
    case Property::kKeyLabel:
      if (index >= 1 && static_cast<size_t>(index) <= def.keys.size()) {
        *out = def.keys[static_cast<size_t>(index - 1)].label;
      }
      break;
    case Property::kKeyComponents:
      if (index >= 1 && static_cast<size_t>(index) <= def.keys.size()) {
        *out = std::to_string(def.keys[static_cast<size_t>(index - 1)].parts.size());
      }
      break;
    case Property::kSupportedOperations: *out = kSupportedOperations; break;
    case Property::kSupportedTypes: *out = kSupportedTypes; break;
    case Property::kFullBuild: *out = Flag(h.full_build); break;
    case Property::kBuildPercent: *out = std::to_string(h.percent); break;
    case Property::kTraceFile: *out = h.trace_file; break;
    case Property::kTraceOperations: *out = Flag(h.trace_operations); break;
    case Property::kTraceLocks: *out = Flag(h.trace_locks); break;
    case Property::kTableNumber: if (h.open()) *out = std::to_string(h.table->number()); break;
    default: break;
  }
  return Status::OK();
}

// The key is 0-based, but the error names it 1-based: key 3 of a three-key table reports "no key
// 4".
Status GetKeyProperty(TableHandle& h, int key, KeyProperty property, int component,
                      std::string* out) {
  out->clear();
  const TableDefinition& def = h.layout();
  if (key < 0 || static_cast<size_t>(key) >= def.keys.size()) {
    return Status::Error(err::kInvalidIndexString,
                         "Invalid Index String: the table has no key " + std::to_string(key + 1));
  }
  const KeyDefinition& k = def.keys[static_cast<size_t>(key)];
  // Index-kind keys always report duplicates as "1", whatever their own attribute says.
  const bool index = (k.attributes & key_attr::kIndex) != 0;
  const KeyPart* part = component >= 1 && static_cast<size_t>(component) <= k.parts.size()
                            ? &k.parts[static_cast<size_t>(component - 1)]
                            : nullptr;
  auto yes = [](bool b) { return std::string(b ? "1" : "0"); };
  switch (property) {
    case KeyProperty::kLabel: *out = k.label; break;
    case KeyProperty::kExternalName: *out = k.external_name.value_or(""); break;
    case KeyProperty::kComponents: *out = std::to_string(k.parts.size()); break;
    case KeyProperty::kDuplicates: *out = yes(k.duplicates() || index); break;
    case KeyProperty::kOptional: *out = yes(k.optional()); break;
    case KeyProperty::kNoCase: *out = yes(k.nocase()); break;
    case KeyProperty::kPrimary: *out = yes((k.attributes & key_attr::kPrimary) != 0); break;
    // The component is 1-based, and its field is reported 1-based too. A component out of range
    // leaves the answer empty.
    case KeyProperty::kComponentField: if (part) *out = std::to_string(part->field + 1); break;
    case KeyProperty::kComponentAscending: if (part) *out = yes(!part->descending); break;
    case KeyProperty::kKind: *out = index ? "INDEX" : "KEY"; break;
    // These two need the key checked on the open table. A dynamic index counts its records live
    // and has no rebuild point, so it answers "0". Other keys read their stored counter.
    case KeyProperty::kEntries:
    case KeyProperty::kRebuildPoint: {
      Status s = CheckKey(h, key);
      if (!s.ok()) return s;
      if ((k.attributes & key_attr::kDynamicIndex) != 0) {
        int32_t count = 0;
        s = h.table->Records(static_cast<uint8_t>(key), &count);
        if (!s.ok()) return s;
        *out = property == KeyProperty::kEntries ? std::to_string(count) : "0";
        break;
      }
      KeyCounter c;
      s = h.table->ReadKeyCounter(key, &c);
      if (!s.ok()) return s;
      *out = std::to_string(property == KeyProperty::kEntries ? static_cast<int64_t>(c.count)
                                                             : int64_t{c.rebuild_point});
      break;
    }
  }
  return Status::OK();
}

// --- memos -------------------------------------------------------------------------------

Status ReadMemoPart(TableHandle& h, int memo, int64_t from, int64_t to, std::string* out) {
  // The range is inclusive and clamped to the memo: for a 10-byte memo, from -3 to 20 reads bytes
  // 0..9. An empty memo makes to -1, so nothing is read.
  out->clear();
  std::vector<uint8_t>* m = nullptr;
  Status s = MemoBuffer(h, memo, &m);
  if (!s.ok()) return s;
  const int64_t size = static_cast<int64_t>(m->size());
  from = std::max<int64_t>(from, 0);
  to = std::min<int64_t>(to, size - 1);
  if (from <= to) out->assign(m->begin() + from, m->begin() + to + 1);
  return Status::OK();
}

// The memo is marked touched before the range is checked, so a negative or reversed range
// succeeds, writes nothing, but still marks it. At most to-from+1 bytes are copied: from 2 to 5
// with "abcdefg" writes "abcd", and shorter text leaves the rest of the range unchanged.
Status WriteMemoPart(TableHandle& h, int memo, int64_t from, int64_t to, std::string_view text) {
  std::vector<uint8_t>* m = nullptr;
  Status s = MemoBuffer(h, memo, &m);
  if (!s.ok()) return s;
  if (from < 0 || to < from) return Status::OK();
  const uint64_t needed = static_cast<uint64_t>(to) + 1;
  // Only a blob grows, with zero bytes; a text memo must already reach to.
  if (needed > m->size()) {
    // A text memo is its declared size; a blob grows as far as memory lets it.
    if (!IsBlob(h, memo) || needed > kMaxBlobBytes) {
      return Status::Error(err::kUnsupportedFunction, "the memo cannot grow that far");
    }
    m->resize(needed, 0);
  }
  const size_t n = std::min<size_t>(text.size(), static_cast<size_t>(to - from + 1));
  std::memcpy(m->data() + from, text.data(), n);
  return Status::OK();
}

// Reading the size does not mark the memo touched.
Status MemoSize(TableHandle& h, int memo, uint64_t* out) {
  *out = 0;
  std::vector<uint8_t>* m = nullptr;
  Status s = MemoBuffer(h, memo, &m, false);
  if (s.ok()) *out = m->size();
  return s;
}

Status SetMemoProperty(TableHandle& h, int memo, MemoProperty property, std::string_view value) {
  std::vector<uint8_t>* m = nullptr;
  Status s = MemoBuffer(h, memo, &m);
  if (!s.ok()) return s;
  switch (property) {
    // Leading spaces are not skipped, so unparsable text stays -1 and fails. A text memo may be
    // cut or grown up to its declared size, padded with spaces; a blob is padded with zeros.
    case MemoProperty::kSize: {
      int64_t size = -1;
      std::from_chars(value.data(), value.data() + value.size(), size);
      if (size < 0 || static_cast<uint64_t>(size) > kMaxBlobBytes ||
          (!IsBlob(h, memo) && static_cast<uint64_t>(size) > h.layout().memos[memo].size)) {
        return Status::Error(err::kUnsupportedFunction, "the memo cannot have that size");
      }
      m->resize(static_cast<size_t>(size), IsBlob(h, memo) ? 0 : ' ');
      return Status::OK();
    }
    case MemoProperty::kHandle:
      // A memory block of the program's is handed over with SetMemo; here
      // only the empty handle, which empties the memo.
      if (ToInt(value) != 0) {
        return Status::Error(err::kUnsupportedFunction, "content is handed over with SetMemo");
      }
      // A blob becomes empty, while a text memo keeps its size filled with spaces.
      if (IsBlob(h, memo)) {
        m->clear();
      } else {
        std::fill(m->begin(), m->end(), ' ');
      }
      return Status::OK();
    default:
      return Status::OK();
  }
}

// Does not mark the memo touched. The handle answers "1" whenever the memo has any bytes.
Status GetMemoProperty(TableHandle& h, int memo, MemoProperty property, std::string* out) {
  out->clear();
  Status s = CheckOpen(h);
  if (!s.ok()) return s;
  if (memo < 0 || static_cast<size_t>(memo) >= h.table->memo_count()) return NoMemo(memo);
  const std::vector<uint8_t>& m = h.table->memo(static_cast<size_t>(memo));
  switch (property) {
    case MemoProperty::kTouched:
      *out = static_cast<size_t>(memo) < h.touched.size() && h.touched[static_cast<size_t>(memo)]
                 ? "1" : "0";
      break;
    case MemoProperty::kSize: *out = std::to_string(m.size()); break;
    case MemoProperty::kHandle: *out = m.empty() ? "0" : "1"; break;
  }
  return Status::OK();
}

// Copies the memo without marking it touched.
Status MemoContent(TableHandle& h, int memo, std::vector<uint8_t>* out) {
  out->clear();
  std::vector<uint8_t>* m = nullptr;
  Status s = MemoBuffer(h, memo, &m, false);
  if (s.ok()) *out = *m;
  return s;
}

Status SetMemoContent(TableHandle& h, int memo, std::span<const uint8_t> content) {
  std::vector<uint8_t>* m = nullptr;
  Status s = MemoBuffer(h, memo, &m);
  if (!s.ok()) return s;
  // A blob is replaced whole, within the size limit.
  if (IsBlob(h, memo)) {
    if (content.size() > kMaxBlobBytes) {
      return Status::Error(err::kUnsupportedFunction, "a blob of that size");
    }
    m->assign(content.begin(), content.end());
    return Status::OK();
  }
  // A text memo keeps its declared size: cut, or filled with spaces.
  const size_t size = h.layout().memos[memo].size;
  m->assign(content.begin(), content.begin() + std::min(content.size(), size));
  m->resize(size, ' ');
  return Status::OK();
}

// --- CLEAR -------------------------------------------------------------------------------

Status ClearBuffer(TableHandle& h, int fill) {
  // Any negative fill acts as -1 and any positive fill as 1.
  fill = fill < 0 ? -1 : fill > 0 ? 1 : 0;
  std::span<uint8_t> buffer = h.buffer();
  for (const FieldDefinition& f : h.layout().fields) {
    // Fields marked over, groups and zero-element fields are skipped; the last also keeps the
    // width division below from dividing by zero. Fields reaching past the buffer are skipped
    // silently.
    if (f.over || f.type == field_type::kGroup || f.element_count == 0) continue;
    if (uint64_t{f.offset} + f.size > buffer.size()) continue;
    // Numbers carry no element length of their own: their width is fixed.
    const uint32_t width = f.element_length != 0 ? f.element_length : f.size / f.element_count;
    for (uint32_t e = 0; e < f.element_count; ++e) {
      FillElement(f.type, buffer.data() + f.offset + e * width, width, fill);
    }
  }
  // Memos are cleared only while the table is open. Blobs are emptied only for fill 0 and kept as
  // they are otherwise; text memos keep their size, filled with zeros, 0xFF or spaces.
  if (h.open()) {
    for (size_t i = 0; i < h.table->memo_count(); ++i) {
      std::vector<uint8_t>& m = h.table->memo(i);
      if (h.layout().memos[i].blob()) {
        if (fill == 0) m.clear();
      } else {
        std::fill(m.begin(), m.end(), fill < 0 ? 0x00 : fill > 0 ? 0xFF : ' ');
      }
    }
  }
  return Status::OK();
}

}  // namespace tessera::ops
