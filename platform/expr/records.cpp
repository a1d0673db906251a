/*
 * Implements the two record kinds that expressions read. NamedRecord keeps name/value slots in a
 * vector, with a case-folded hash from name to slot position, and that position serves as the
 * field index. DeclaredRecord matches names against a table declaration's field list and decodes
 * each value from the raw record bytes at the field's offset on every read. Helpers load
 * little-endian integers, decode packed decimals and decide which field types are text. FindField
 * fixes each field's index and type, and Text and Number are later handed that index back.
 */
#include "platform/expr/records.h"

#include <bit>
#include <cmath>
#include <cstring>
#include <span>

#include "platform/text/cp1252.h"
#include "storage/table/declaration.h"

namespace platform::expr {
namespace {

using tessera::FieldType;

template <class T>
T Load(const uint8_t* p) {
  // Record images are little-endian, whatever the machine.
  std::make_unsigned_t<T> bits = 0;
  // Bytes are taken from the highest address down, each shifted in at the bottom, so p[0] ends up
  // as the low byte: bytes 34 12 give 0x1234. Converting the unsigned bits to a signed T yields
  // the two's-complement value.
  for (size_t i = sizeof(T); i-- > 0;) bits = static_cast<decltype(bits)>(bits << 8 | p[i]);
  return static_cast<T>(bits);
}

// Packed decimal: the first nibble is the sign (0 positive), then digits.
double Decimal(const uint8_t* p, size_t size, int places) {
  // Each byte holds two digits, high nibble first, except the first byte, whose low nibble alone
  // is a digit; a nibble above 9 reads as 9. For example, bytes 01 23 with places 1 give 1, then
  // 12, then 123, and finally 12.3.
  double value = 0;
  for (size_t i = 0; i < size; ++i) {
    if (i > 0) value = value * 10 + std::min(p[i] >> 4, 9);
    value = value * 10 + std::min(p[i] & 15, 9);
  }
  if (size > 0 && (p[0] >> 4) != 0) value = -value;
  return value / std::pow(10.0, places);
}

// A GROUP counts as text, so its bytes are read as a string; FindField treats every other type as
// a number.
bool IsText(FieldType t) {
  return t == FieldType::kString || t == FieldType::kCString || t == FieldType::kPString ||
         t == FieldType::kGroup;
}

}  // namespace

// --- NamedRecord -------------------------------------------------------------

NamedRecord::Slot& NamedRecord::Find(const QString& name, ValueType type) {
  // The key is case-folded, so "Name" and "NAME" share one slot. An existing slot keeps its type
  // whatever type this call passes.
  const QString key = name.toCaseFolded();
  auto it = index_.constFind(key);
  if (it != index_.constEnd()) return slots_[*it];
  // The new slot's index is the vector size before push_back, which is exactly its position in the
  // vector.
  index_.insert(key, static_cast<int>(slots_.size()));
  slots_.push_back(Slot{type, QString(), 0});
  return slots_.back();
}

void NamedRecord::SetText(const QString& name, const QString& value) {
  Find(name, ValueType::kText).text = value;
}

void NamedRecord::SetNumber(const QString& name, double value) {
  Find(name, ValueType::kNumber).number = value;
}

std::optional<FieldInfo> NamedRecord::FindField(QStringView name) const {
  // The name is folded the same way as the keys, so the lookup ignores case.
  const auto it = index_.constFind(name.toString().toCaseFolded());
  if (it == index_.constEnd()) return std::nullopt;
  return FieldInfo{*it, slots_[*it].type};
}

// The field must be an index that FindField returned.
QString NamedRecord::Text(int field) const { return slots_[field].text; }
double NamedRecord::Number(int field) const { return slots_[field].number; }

// --- DeclaredRecord ----------------------------------------------------------

DeclaredRecord::DeclaredRecord(const tessera::TableDeclaration& declaration)
    : declaration_(declaration), record_(declaration.record) {}

// Fields are scanned in declaration order, and the first whose label or non-empty external name
// matches wins. A field whose element_count is not 1 is passed over, so a dimensioned field reads
// as an unknown name.
std::optional<FieldInfo> DeclaredRecord::FindField(QStringView name) const {
  const auto& fields = declaration_.fields;
  for (size_t i = 0; i < fields.size(); ++i) {
    const tessera::FieldDescription& f = fields[i];
    if (f.element_count != 1) continue;
    const bool named =
        name.compare(QLatin1StringView(f.label.data(), f.label.size()), Qt::CaseInsensitive) == 0 ||
        (!f.external_name.empty() &&
         name.compare(QLatin1StringView(f.external_name.data(), f.external_name.size()),
                      Qt::CaseInsensitive) == 0);
    if (named)
      return FieldInfo{static_cast<int>(i), IsText(f.type) ? ValueType::kText : ValueType::kNumber};
  }
  return std::nullopt;
}

// A CSTRING ends at its first NUL byte or at the field's end. A PSTRING's first byte is its
// length, capped at size - 1 so the read stays inside the field: with size 10 and a length byte of
// 200, nine bytes are read. STRING and GROUP fields are read whole, trailing blanks included, and
// comparisons ignore those blanks.
QString DeclaredRecord::Text(int field) const {
  const tessera::FieldDescription& f = declaration_.fields[field];
  const uint8_t* p = record_ + f.offset;
  const size_t size = f.size();
  switch (f.type) {
    case FieldType::kCString: {
      const void* nul = std::memchr(p, 0, size);
      const size_t n = nul ? static_cast<size_t>(static_cast<const uint8_t*>(nul) - p) : size;
      return text::ReadStringField(std::span(p, n));
    }
    case FieldType::kPString: {
      if (size == 0) return QString();
      const size_t n = std::min<size_t>(p[0], size - 1);
      return text::ReadStringField(std::span(p + 1, n));
    }
    default:
      return text::ReadStringField(std::span(p, size));
  }
}

// DATE and TIME give their stored unsigned 32-bit values. SREAL and REAL reinterpret the loaded
// bits as float and double. Any other type gives 0.
double DeclaredRecord::Number(int field) const {
  const tessera::FieldDescription& f = declaration_.fields[field];
  const uint8_t* p = record_ + f.offset;
  switch (f.type) {
    case FieldType::kByte: return p[0];
    case FieldType::kShort: return Load<int16_t>(p);
    case FieldType::kUShort: return Load<uint16_t>(p);
    case FieldType::kLong: return Load<int32_t>(p);
    case FieldType::kDate:
    case FieldType::kTime:
    case FieldType::kULong: return Load<uint32_t>(p);
    case FieldType::kSReal: return std::bit_cast<float>(Load<uint32_t>(p));
    case FieldType::kReal: return std::bit_cast<double>(Load<uint64_t>(p));
    case FieldType::kDecimal: return Decimal(p, f.size(), f.places);
    default: return 0;
  }
}

}  // namespace platform::expr
