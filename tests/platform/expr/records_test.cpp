/*
 * Checks that a DeclaredRecord exposes a table declaration's fields to compiled conditions. Record
 * bytes are laid out by hand at the declared field offsets and reach the DeclaredRecord through
 * SetRecord or the declaration's record pointer. CompileCondition then builds filters whose
 * Matches results are compared with the expected rows. One test compares a text field with a bound
 * variable and checks a numeric range; the other writes one value of each field type and reads
 * each back through an equality condition. Field labels resolve without regard to case, and a
 * dimensioned field is refused at compile time.
 */
#include "platform/expr/records.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <vector>

#include "storage/table/declaration.h"

namespace platform::expr {
namespace {

using tessera::FieldDescription;
using tessera::FieldType;
using tessera::TableDeclaration;

// Appends a field right after the previous one: its offset is the current record size, which then
// grows by the length, so fields lie end to end in call order.
void AddField(TableDeclaration& d, FieldType type, const char* label, uint32_t length,
              uint8_t places = 0) {
  FieldDescription f;
  f.type = type;
  f.offset = static_cast<uint32_t>(d.record_size);
  f.label = label;
  f.element_length = length;
  f.places = places;
  d.fields.push_back(f);
  d.record_size += length;
}

// The items record as the program declares it: 40 + 20 + 8 + 60 bytes.
TableDeclaration ItemsDeclaration() {
  TableDeclaration d;
  d.name = "ITEMS";
  AddField(d, FieldType::kString, "ITE:CHECKLISTNAME", 40);
  AddField(d, FieldType::kString, "ITE:SUBCATEGORY", 20);
  AddField(d, FieldType::kReal, "ITE:PRIORITY", 8);
  AddField(d, FieldType::kString, "ITE:ITEM", 60);
  return d;
}

// Builds one 128-byte items record: the name at offset 0, the priority at 60 (40 + 20) and the
// item at 68 (60 + 8); the subcategory stays blank.
std::vector<uint8_t> ItemRecord(std::string_view name, double priority, std::string_view item) {
  // Every byte not written stays a space, so string fields read back as space-padded values.
  std::vector<uint8_t> r(128, ' ');
  std::memcpy(r.data(), name.data(), name.size());
  uint64_t bits = std::bit_cast<uint64_t>(priority);
  // Stores the double's bits lowest byte first, one byte per step, as a little-endian REAL field.
  for (int i = 0; i < 8; ++i, bits >>= 8) r[60 + i] = static_cast<uint8_t>(bits);
  std::memcpy(r.data() + 68, item.data(), item.size());
  return r;
}

TEST(DeclaredRecord, ChecklistFilterSelectsExactlyTheChosenItems) {
  const TableDeclaration items = ItemsDeclaration();
  const std::vector<std::vector<uint8_t>> records = {
      ItemRecord("Home", 5, "Keys"),       ItemRecord("HOME", 1, "Upper"),
      ItemRecord("Homework", 2, "Maths"),  ItemRecord("home", 3, "lower"),
      ItemRecord("Home", 0, "Wallet"),     ItemRecord(" Home", 4, "indented"),
      ItemRecord("Caf\xE9", 1, "Menu"),    ItemRecord("", 7, "no list"),
  };
  // One DeclaredRecord is reused for every row; SetRecord below points it at each row's bytes
  // before Matches reads them.
  DeclaredRecord record(items);
  Variables variables;
  QString pcat;
  // The variable is bound by address, so assigning pcat inside the lambda changes what the
  // compiled filter compares without recompiling it.
  variables.BindText("pcat", &pcat);
  CompileError error;
  // The field is named in lower case and still resolves against the upper-case label.
  auto filter = CompileCondition(u"ite:checklistname=pcat", Names{&record, &variables}, &error);
  ASSERT_TRUE(filter) << error.text().toStdString();

  auto selected = [&](const QString& chosen) {
    pcat = chosen;
    std::vector<size_t> out;
    for (size_t i = 0; i < records.size(); ++i) {
      record.SetRecord(records[i].data());
      if (filter->Matches(record)) out.push_back(i);
    }
    return out;
  };
  // Only rows 0 and 4 match: the comparison ignores trailing padding but not case ("HOME",
  // "home"), a leading space (" Home") or extra letters ("Homework").
  EXPECT_EQ(selected("Home"), (std::vector<size_t>{0, 4}));
  // pcat is held whole, 40 characters wide.
  EXPECT_EQ(selected(QStringLiteral("Home").leftJustified(40)), (std::vector<size_t>{0, 4}));
  EXPECT_EQ(selected("HOME"), (std::vector<size_t>{1}));
  // Row 6 stores its name one byte per character, and the match shows that byte is read as the
  // accented letter.
  EXPECT_EQ(selected("Café"), (std::vector<size_t>{6}));
  // An empty variable matches only row 7, whose name field is all spaces.
  EXPECT_EQ(selected(""), (std::vector<size_t>{7}));
  EXPECT_EQ(selected("Nowhere"), (std::vector<size_t>{}));

  // No variables are passed, since this condition names only the record's field.
  auto priority = CompileCondition(u"ITE:Priority >= 2 AND ITE:Priority < 5", Names{&record, nullptr},
                                   &error);
  ASSERT_TRUE(priority) << error.text().toStdString();
  // Priorities are 5, 1, 2, 3, 0, 4, 1, 7, so rows 2, 3 and 5 fall in the range from 2 up to but
  // not including 5; each true match adds 1.
  size_t count = 0;
  for (const auto& r : records) {
    record.SetRecord(r.data());
    count += priority->Matches(record);
  }
  EXPECT_EQ(count, 3u);  // 2, 3 and 4
}

TEST(DeclaredRecord, ReadsEveryFieldType) {
  TableDeclaration d;
  // Fields are packed from offset 0 in this order, so the record is 1 + 2 + 2 + 4 + 4 + 4 + 4 + 8
  // + 3 + 8 + 8 + 4 + 4 = 56 bytes.
  AddField(d, FieldType::kByte, "T:BYTE", 1);
  AddField(d, FieldType::kShort, "T:SHORT", 2);
  AddField(d, FieldType::kUShort, "T:USHORT", 2);
  AddField(d, FieldType::kLong, "T:LONG", 4);
  AddField(d, FieldType::kULong, "T:ULONG", 4);
  AddField(d, FieldType::kDate, "T:DATE", 4);
  AddField(d, FieldType::kSReal, "T:SREAL", 4);
  AddField(d, FieldType::kReal, "T:REAL", 8);
  AddField(d, FieldType::kDecimal, "T:DECIMAL", 3, 2);  // DECIMAL(5,2)
  AddField(d, FieldType::kCString, "T:CSTRING", 8);
  AddField(d, FieldType::kPString, "T:PSTRING", 8);
  AddField(d, FieldType::kString, "T:ARRAY", 4);
  // The array's 4 bytes, already counted in the record size, are split into 2 elements of 2 bytes
  // each.
  d.fields.back().element_count = 2;
  d.fields.back().element_length = 2;
  d.fields.back().external_name = "";
  AddField(d, FieldType::kString, "T:NAMED", 4);
  // This field can be named by its label or, case aside, by its external name, as the cases below
  // show.
  d.fields.back().external_name = "OtherName";
  std::vector<uint8_t> r(d.record_size, 0);
  // Copies bytes to the offset of the field with the given label; every multi-byte number below is
  // written lowest byte first.
  const auto put = [&](const char* label, std::vector<uint8_t> bytes) {
    for (const auto& f : d.fields)
      if (f.label == label) std::memcpy(r.data() + f.offset, bytes.data(), bytes.size());
  };
  put("T:BYTE", {200});
  put("T:SHORT", {0xFE, 0xFF});                // -2
  put("T:USHORT", {0xFE, 0xFF});               // 65534
  put("T:LONG", {0x00, 0x00, 0x00, 0x80});     // INT32_MIN
  put("T:ULONG", {0xFF, 0xFF, 0xFF, 0xFF});
  put("T:DATE", {0x01, 0x00, 0x01, 0x00});     // 65537
  put("T:SREAL", {0x00, 0x00, 0xC0, 0x3F});    // 1.5f
  put("T:REAL", {0, 0, 0, 0, 0, 0, 0x04, 0xC0});  // -2.5
  put("T:DECIMAL", {0xF1, 0x23, 0x45});        // -123.45
  // The text ends at the NUL, and the space before it does not stop 'ab' from matching.
  put("T:CSTRING", {'a', 'b', ' ', 0, 'x', 'x', 'x', 'x'});
  // The leading byte gives the length, so only 'xyz' is read and the rest is ignored.
  put("T:PSTRING", {3, 'x', 'y', 'z', 'q', 'q', 'q', 'q'});
  put("T:NAMED", {'n', ' ', ' ', ' '});
  // The conditions below run without a SetRecord call, so the bytes reach DeclaredRecord through
  // this pointer on the declaration.
  d.record = r.data();

  DeclaredRecord record(d);
  struct Case {
    const char* expression;
  } cases[] = {
      {"t:byte = 200"},
      {"T:Short = -2"},
      {"T:USHORT = 65534"},
      {"T:LONG = -2147483648"},
      {"T:ULONG = 4294967295"},
      {"T:DATE = 65537"},
      {"T:SREAL = 1.5"},
      {"T:REAL = -2.5"},
      {"T:DECIMAL = -123.45"},
      {"T:CSTRING = 'ab'"},
      {"T:PSTRING = 'xyz'"},
      {"othername = 'n'"},
      {"T:NAMED = 'n'"},
  };
  for (const Case& c : cases) {
    CompileError error;
    auto e = CompileCondition(QString::fromUtf8(c.expression), Names{&record, nullptr}, &error);
    ASSERT_TRUE(e) << c.expression << ": " << error.text().toStdString();
    EXPECT_TRUE(e->Matches(record)) << c.expression;
  }
  // A dimensioned field is not a single value.
  CompileError error;
  EXPECT_EQ(CompileCondition(u"T:ARRAY = 'x'", Names{&record, nullptr}, &error), nullptr);
  // The error's column points at the start of the expression, where the array field is named.
  EXPECT_EQ(error.column, 1);
}

}  // namespace
}  // namespace platform::expr
