// Key component encoding; the format and its invariants are in key_codec.h.
#include "storage/keys/key_codec.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace tessera {
namespace {

// Applied twice it gives back the bytes, which DecodeComponent relies on to undo a descending key
// and the inverted negatives of REAL, SREAL and DECIMAL.
void Invert(uint8_t* p, size_t n) {
  for (size_t i = 0; i < n; ++i) p[i] = static_cast<uint8_t>(~p[i]);
}

// Record buffers hold numbers little-endian, so reversing the bytes puts the most significant byte
// first, as memcmp needs.
void ReverseCopy(const uint8_t* from, size_t n, uint8_t* to) {
  std::reverse_copy(from, from + n, to);
}

// These are the types whose encoding goes through the string treatment. IsDecodable is the
// negation of this test.
bool IsStringType(uint8_t type) {
  return type == field_type::kString || type == field_type::kCString ||
         type == field_type::kPString || type == field_type::kGroup;
}

// The tables of the treatment for one key's settings.
PreparedStrings PrepareStrings(const StringTreatment& st) {
  PreparedStrings p;
  const CollationTables& t = *st.tables;
  for (int b = 0; b < 256; ++b) {
    const auto byte = static_cast<uint8_t>(b);
    // A byte changes here only when the key is case-insensitive and the byte's class has kLower.
    // Every other byte maps to itself.
    p.folded[b] =
        st.case_insensitive && (t.classes[byte] & char_class::kLower) ? t.upper[byte] : byte;
    // With OEM tables the weight is looked up by the OEM byte. Otherwise it comes straight from
    // sort_order.
    p.weight[b] = st.oem ? t.key_weights[AnsiToOem(byte)] : t.sort_order[byte];
  }
  // This composes folding and weighting, so a string without any rule byte needs one lookup per
  // byte.
  for (int b = 0; b < 256; ++b) p.direct[b] = p.weight[p.folded[b]];
  // Which rule (1-based) a byte starts: the first rule for a byte wins, as a
  // scan of the rules in order finds it.
  size_t rule_count = 0;
  while (rule_count < kMaxCollationRules && t.rules[4 * rule_count] != 0) ++rule_count;
  // Walking the rules from last to first lets an earlier rule overwrite a later one for the same
  // byte, so the first rule wins. For example, if rules 0 and 2 both start with one byte, r=2
  // stores 3 and then r=0 stores 1. An entry of 0 means the byte starts no rule.
  for (size_t r = rule_count; r-- > 0;) p.rule_of[t.rules[4 * r]] = static_cast<uint8_t>(r + 1);
  p.rules = rule_count > 0;
  return p;
}

// Steps 1-3 of the string treatment, in place on the S bytes at p, from the
// key's prepared tables (or tables worked out for this string).
void TreatString(uint8_t* p, size_t s, const StringTreatment& st) {
  PreparedStrings worked_out;
  // Without prepared tables, all four 256-entry tables are rebuilt on every call.
  if (st.prepared == nullptr) worked_out = PrepareStrings(st);
  const PreparedStrings& t = st.prepared != nullptr ? *st.prepared : worked_out;
  // One lookup a byte unless a byte starts a rule.
  bool expands = false;
  if (t.rules) {
    // The test uses the folded byte because rules apply after step 1. It stops at the first byte
    // that starts a rule.
    for (size_t i = 0; i < s && !expands; ++i) expands = t.rule_of[t.folded[p[i]]] != 0;
  }
  if (!expands) {
    for (size_t i = 0; i < s; ++i) p[i] = t.direct[p[i]];
    return;
  }
  // Expansion writes at least as far as it reads, so it reads from a copy.
  uint8_t small[256];
  std::vector<uint8_t> large;
  uint8_t* in = small;
  if (s > sizeof(small)) {
    large.resize(s);
    in = large.data();
  }
  for (size_t i = 0; i < s; ++i) in[i] = t.folded[p[i]];
  const CollationTables& tables = *st.tables;
  size_t out = 0;
  // Each input byte writes at least one output byte, so out never falls behind i and all S bytes
  // are written. For example, with S=3 and a middle byte whose rule has two replacements, the
  // output is the weights of the first byte and both replacements, and the last input byte is
  // dropped.
  for (size_t i = 0; i < s && out < s; ++i) {
    const uint8_t which = t.rule_of[in[i]];
    if (which == 0) {
      p[out++] = t.weight[in[i]];
      continue;
    }
    // A rule is 4 bytes: the matched byte, the first replacement, then a second replacement or 0.
    const uint8_t* rule = &tables.rules[4 * (which - 1)];
    p[out++] = t.weight[rule[1]];
    if (rule[2] != 0 && out < s) p[out++] = t.weight[rule[2]];
  }
}

}  // namespace

void StringTreatment::Prepare() {
  // Copies of this StringTreatment share one const table set. After the settings change, Prepare
  // must be called again.
  prepared = std::make_shared<const PreparedStrings>(PrepareStrings(*this));
}

bool EncodeComponent(const CodecComponent& c, const StringTreatment& st,
                     std::span<const uint8_t> field, std::span<uint8_t> out) {
  const size_t s = c.size;
  // Both spans are checked before anything is written. With S=0 the call succeeds and writes
  // nothing.
  if (field.size() < s || out.size() < s) return false;
  const uint8_t* f = field.data();
  uint8_t* o = out.data();
  if (s == 0) return true;
  switch (c.type) {
    case field_type::kUShort:
    case field_type::kDate:
    case field_type::kTime:
    case field_type::kULong:
      ReverseCopy(f, s, o);
      break;
    case field_type::kShort:
    case field_type::kLong:
      ReverseCopy(f, s, o);
      // Flipping the sign bit puts negatives below positives. For example, short -1 (FF FF)
      // encodes to 7F FF, and short 1 (01 00) encodes to 80 01.
      o[0] ^= 0x80;
      break;
    case field_type::kSReal:
    case field_type::kReal:
      // IEEE sign-magnitude: a negative number's bits grow with its
      // magnitude, so inverting them puts larger magnitudes first.
      ReverseCopy(f, s, o);
      // For example, REAL -0 reverses to 80 00.. and inverts to 7F FF.., while +0 becomes 80 00...
      // So -0 sorts just before +0.
      if (o[0] & 0x80) {
        Invert(o, s);
      } else {
        o[0] |= 0x80;
      }
      break;
    case field_type::kDecimal:
      std::memcpy(o, f, s);
      // A non-zero high nibble in the first byte marks a negative. After clearing and inverting,
      // that nibble is F, and the ^0x80 below turns it to 7, so negatives start below 0x80 and
      // positives at 0x80 or above.
      if (o[0] & 0xF0) {
        o[0] &= 0x0F;
        Invert(o, s);
      }
      o[0] ^= 0x80;
      break;
    case field_type::kString:
    case field_type::kGroup:
      std::memcpy(o, f, s);
      TreatString(o, s, st);
      break;
    case field_type::kCString: {
      // The search stays within S bytes. With no terminator, the whole field is text.
      const void* end = std::memchr(f, 0, s);
      size_t n = end ? static_cast<size_t>(static_cast<const uint8_t*>(end) - f) : s;
      std::memcpy(o, f, n);
      // Zero-filling makes bytes after the terminator irrelevant to the key.
      std::memset(o + n, 0, s - n);
      TreatString(o, s, st);
      break;
    }
    case field_type::kPString: {
      // The length byte is read as signed. For example, with S=10, a length byte of 200 (-56)
      // gives 0 text bytes and 20 gives 9, since the text starts at f+1.
      int length = static_cast<int8_t>(f[0]);
      size_t n = static_cast<size_t>(std::clamp(length, 0, static_cast<int>(s) - 1));
      std::memcpy(o, f + 1, n);
      std::memset(o + n, 0, s - n);
      TreatString(o, s, st);
      break;
    }
    default:
      std::memcpy(o, f, s);
      break;
  }
  // This is applied last, so it reverses whatever order the type's encoding produced.
  if (c.descending) Invert(o, s);
  return true;
}

bool IsDecodable(uint8_t type) { return !IsStringType(type); }

bool DecodeComponent(const CodecComponent& c, std::span<const uint8_t> key,
                     std::span<uint8_t> field) {
  const size_t s = c.size;
  if (!IsDecodable(c.type) || key.size() < s || field.size() < s) return false;
  if (s == 0) return true;
  uint8_t* d = field.data();
  std::memcpy(d, key.data(), s);
  // Encoding applied the descending inversion last, so decoding undoes it first.
  if (c.descending) Invert(d, s);
  switch (c.type) {
    case field_type::kUShort:
    case field_type::kDate:
    case field_type::kTime:
    case field_type::kULong:
      std::reverse(d, d + s);
      break;
    case field_type::kShort:
    case field_type::kLong:
      d[0] ^= 0x80;
      std::reverse(d, d + s);
      break;
    case field_type::kSReal:
    case field_type::kReal:
      // A set top bit in the key means the value was not negative: clearing it restores the stored
      // bytes. Otherwise the value was negative, and inverting restores it, sign bit included.
      if (d[0] & 0x80) {
        d[0] &= 0x7F;
      } else {
        Invert(d, s);
      }
      std::reverse(d, d + s);
      break;
    case field_type::kDecimal:
      d[0] ^= 0x80;
      if (d[0] & 0x80) {  // was below 0x80: negative
        // For example, a stored first byte D1 encodes as 01 → FE → 7E. Decoding gives FE → 01 →
        // F1.
        Invert(d, s);
        d[0] |= 0xF0;
      }
      break;
    default:
      break;
  }
  return true;
}

bool IsBlankField(uint8_t type, std::span<const uint8_t> field) {
  switch (type) {
    case field_type::kString:
    case field_type::kGroup:
      // An empty field passes this test and counts as blank.
      return std::all_of(field.begin(), field.end(), [](uint8_t b) { return b == ' '; });
    case field_type::kCString:
    case field_type::kPString:
      // For a PSTRING this means a zero length byte.
      return field.empty() || field[0] == 0;
    default:
      return std::all_of(field.begin(), field.end(), [](uint8_t b) { return b == 0; });
  }
}

size_t ComponentsSize(std::span<const CodecComponent> components) {
  size_t total = 0;
  for (const CodecComponent& c : components) total += c.size;
  return total;
}

namespace {
bool FieldOf(const CodecComponent& c, std::span<const uint8_t> record,
             std::span<const uint8_t>* field) {
  // Comparing size with the room left after offset means offset + size is never computed, so it
  // cannot wrap.
  if (c.offset > record.size() || c.size > record.size() - c.offset) return false;
  *field = record.subspan(c.offset, c.size);
  return true;
}
}  // namespace

bool EncodeComponents(std::span<const CodecComponent> components,
                      const StringTreatment& st, std::span<const uint8_t> record,
                      std::span<uint8_t> out) {
  // Every component's field is checked before any byte is written, so a bad component leaves out
  // untouched.
  if (out.size() < ComponentsSize(components)) return false;
  for (const CodecComponent& c : components) {
    std::span<const uint8_t> field;
    if (!FieldOf(c, record, &field)) return false;
  }
  size_t at = 0;
  for (const CodecComponent& c : components) {
    std::span<const uint8_t> field;
    (void)FieldOf(c, record, &field);
    // Each component fills exactly c.size bytes at position at. The total size check above ensures
    // the subspan is large enough.
    if (!EncodeComponent(c, st, field, out.subspan(at))) return false;
    at += c.size;
  }
  return true;
}

bool AllComponentsBlank(std::span<const CodecComponent> components,
                        std::span<const uint8_t> record) {
  for (const CodecComponent& c : components) {
    std::span<const uint8_t> field;
    // An empty component list counts as all blank.
    if (!FieldOf(c, record, &field) || !IsBlankField(c.type, field)) return false;
  }
  return true;
}

}  // namespace tessera
