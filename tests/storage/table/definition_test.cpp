/*
 * Tests the path from a table declaration to its stored form and back. Describe turns the
 * declaration into a definition, EncodeDefinition serialises it, and CutDefinitionBlocks splits
 * the bytes into blocks. A BlocksReader then serves those blocks to LoadDefinition or
 * CompareDefinition. Most tests start from a fresh ItemsDeclaration or StoredShape, change one
 * thing, and check the status code and, where there is one, the report's code_text and text. The
 * last tests feed truncated, damaged, random and failing block sources, and require a status
 * rather than a crash.
 */
#include "storage/table/definition.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>

#include "tests/support/storage/items_declaration.h"

namespace tessera {
namespace {

using testing::ItemsDeclaration;

// Builds one field description. The field's width is element_length × element_count, and count
// defaults to 1, so a plain field's width is just its length.
FieldDescription Field(FieldType type, uint32_t offset, uint32_t length, std::string label,
                       uint32_t count = 1) {
  FieldDescription f;
  f.type = type;
  f.offset = offset;
  f.element_length = length;
  f.element_count = count;
  f.label = std::move(label);
  return f;
}

// A declaration of one table with the given fields laid out back to back.
TableDeclaration Laid(std::vector<std::pair<FieldType, uint32_t>> fields) {
  // Lays the fields out back to back with labels F0, F1, … by position. For example,
  // {(kString,10),(kReal,8)} gives offsets 0 and 10 and a record_size of 18, so the result never
  // has gaps.
  TableDeclaration d;
  // kTableCreate is set, so Describe applies its label rules;
  // WithoutCreateAttributeNamesAreOptional shows that empty labels pass without it.
  d.attributes = kTableCreate;
  uint32_t offset = 0;
  for (size_t i = 0; i < fields.size(); ++i) {
    d.fields.push_back(Field(fields[i].first, offset, fields[i].second, "F" + std::to_string(i)));
    offset += fields[i].second;
  }
  d.record_size = offset;
  return d;
}

// Uses EXPECT rather than ASSERT so it can return a value. On failure the test goes on with
// whatever def holds, and the status text is printed.
TableDefinition MustDescribe(const TableDeclaration& d) {
  TableDefinition def;
  DefinitionReport report;
  Status s = Describe(d, &def, &report);
  EXPECT_TRUE(s.ok()) << s.ToString();
  return def;
}

// Gives the block list a table with this declaration would store, for comparing other declarations
// against.
std::vector<std::vector<uint8_t>> Stored(const TableDeclaration& d) {
  return CutDefinitionBlocks(EncodeDefinition(MustDescribe(d)));
}

// --- Describe ----------------------------------------------------------------

TEST(DescribeTest, ItemsTableDescription) {
  // Pins the ItemsDeclaration shape that later tests mutate by index: a 128-byte record, four
  // fields with the fourth at offset 68 and 60 bytes long, and one key whose fourth part is field
  // 3.
  const TableDefinition def = MustDescribe(ItemsDeclaration());
  EXPECT_EQ(def.record_length, 128u);
  ASSERT_EQ(def.fields.size(), 4u);
  EXPECT_EQ(def.fields[0].name, "ITE:CHECKLISTNAME");
  EXPECT_EQ(def.fields[2].type, static_cast<uint8_t>(FieldType::kReal));
  EXPECT_EQ(def.fields[2].size, 8u);
  EXPECT_EQ(def.fields[3].offset, 68u);
  EXPECT_EQ(def.fields[3].element_length, 60u);
  EXPECT_FALSE(def.fields[3].picture.has_value());
  ASSERT_EQ(def.keys.size(), 1u);
  EXPECT_EQ(def.keys[0].attributes,
            key_attr::kDuplicates | key_attr::kOptional | key_attr::kCaseInsensitive);
  EXPECT_EQ(def.keys[0].parts.size(), 4u);
  EXPECT_EQ(def.keys[0].parts[3].field, 3);
  // Version 1 is expected while the declaration has no blob; VersionFollowsBlobs shows 2 once one
  // is added.
  EXPECT_EQ(def.version(), 1);
}

// One refusal case: the mutation applied to ItemsDeclaration, the expected status code, and the
// expected report code_text and text.
struct Refusal {
  const char* name;
  std::function<void(TableDeclaration*)> change;
  int code;
  const char* code_text;  // nullptr when the code has no report
  const char* text;
};

class DescribeRefusalTest : public ::testing::TestWithParam<Refusal> {};

TEST_P(DescribeRefusalTest, Reports) {
  TableDeclaration d = ItemsDeclaration();
  // Each case mutates its own fresh ItemsDeclaration, so the changes of one case never leak into
  // another.
  GetParam().change(&d);
  TableDefinition def;
  DefinitionReport report;
  Status s = Describe(d, &def, &report);
  EXPECT_EQ(s.code(), GetParam().code) << s.ToString();
  // Code 75 cases carry no report strings, so only the code is compared for them.
  if (GetParam().code_text != nullptr) {
    EXPECT_EQ(report.code_text, GetParam().code_text);
    EXPECT_EQ(report.text, GetParam().text);
  }
}

// Defaults to a non-blob memo with no flags, labelled "M".
MemoDescription Memo(uint32_t size, uint16_t flags = 0, std::string label = "M") {
  MemoDescription m;
  m.label = std::move(label);
  m.size = size;
  m.flags = flags;
  return m;
}

// Layout faults (gaps, overlaps, wrong widths, component out of range, dimensioned components)
// come back as code 75 without a report. Naming and count faults come back as 47 and name the
// element in code_text by kind, 1-based position and attribute. For example, clearing
// fields[1].label reports "FIELD : 2 : LABEL", and 256 memos or 241 keys report the first position
// over the limit.
INSTANTIATE_TEST_SUITE_P(
    Declarations, DescribeRefusalTest,
    ::testing::Values(
        Refusal{"Gap", [](TableDeclaration* d) { d->fields[1].offset = 41; }, 75, nullptr,
                nullptr},
        Refusal{"OverlayInsideAField", [](TableDeclaration* d) { d->fields[2].offset = 50; },
                75, nullptr, nullptr},
        Refusal{"FieldBeyondRecord", [](TableDeclaration* d) { d->record_size = 100; }, 75,
                nullptr, nullptr},
        Refusal{"WrongWidthForType", [](TableDeclaration* d) { d->fields[2].element_length = 4; },
                75, nullptr, nullptr},
        Refusal{"NoLabelWithCreate", [](TableDeclaration* d) { d->fields[1].label.clear(); }, 47,
                "FIELD : 2 : LABEL : D00002", "No Name or Label Specified"},
        Refusal{"UnsupportedType",
                [](TableDeclaration* d) { d->fields[2].type = static_cast<FieldType>(15); }, 47,
                "FIELD : 3 : TYPE : D00003", "Data type not supported"},
        Refusal{"TooManyMemos",
                [](TableDeclaration* d) { d->memos.assign(256, Memo(10)); }, 47,
                "MEMO : 256 : MEMOS : D00003", "Too Many Memos defined"},
        Refusal{"MemoTooLarge", [](TableDeclaration* d) { d->memos = {Memo(64001)}; }, 47,
                "MEMO : 1 : SIZE : D00004",
                "Memo is larger than the maximum size supported by the file driver"},
        Refusal{"BlobWithoutName",
                [](TableDeclaration* d) { d->memos = {Memo(0, kMemoBlob, "")}; }, 47,
                "BLOB : 1 : LABEL : D00002", "No Name or Label Specified"},
        Refusal{"TooManyKeys",
                [](TableDeclaration* d) { d->keys.assign(241, d->keys[0]); }, 47,
                "KEY : 241 : KEYS : D00003", "Too Many Keys defined"},
        Refusal{"KeyWithoutName", [](TableDeclaration* d) { d->keys[0].label.clear(); }, 47,
                "KEY : 1 : LABEL : D00002", "No Name or Label Specified"},
        Refusal{"ComponentOutOfRange",
                [](TableDeclaration* d) { d->keys[0].components.push_back({9}); }, 75, nullptr,
                nullptr},
        Refusal{"DimensionedComponent",
                [](TableDeclaration* d) {
                  // 30 × 2 keeps the field's 60 bytes, so the layout is unchanged. Only the
                  // dimension makes the field, which is key part 3, unacceptable as a component.
                  d->fields[3].element_length = 30;
                  d->fields[3].element_count = 2;
                },
                75, nullptr, nullptr}),
    [](const ::testing::TestParamInfo<Refusal>& info) { return info.param.name; });

// Without kTableCreate, empty field and key labels are accepted, and the field's name stays empty.
TEST(DescribeTest, WithoutCreateAttributeNamesAreOptional) {
  TableDeclaration d = ItemsDeclaration();
  d.attributes = 0;
  d.fields[1].label.clear();
  d.keys[0].label.clear();
  const TableDefinition def = MustDescribe(d);
  EXPECT_EQ(def.fields[1].name, "");
}

// One size case: fields laid out by Laid, plus the expected report, with nullptr meaning Describe
// must succeed.
struct Limit {
  const char* name;
  std::vector<std::pair<FieldType, uint32_t>> fields;
  const char* code_text;  // nullptr: accepted
  const char* text;
};

class DescribeLimitTest : public ::testing::TestWithParam<Limit> {};

// Every refused size case is expected as code 47 with a report.
TEST_P(DescribeLimitTest, Limits) {
  TableDefinition def;
  DefinitionReport report;
  Status s = Describe(Laid(GetParam().fields), &def, &report);
  if (GetParam().code_text == nullptr) {
    EXPECT_TRUE(s.ok()) << s.ToString();
  } else {
    EXPECT_EQ(s.code(), 47);
    EXPECT_EQ(report.code_text, GetParam().code_text);
    EXPECT_EQ(report.text, GetParam().text);
  }
}

// The two report texts shared by the size cases below.
constexpr const char* kLarger = "Field is larger than the maximum supported by the file driver";
constexpr const char* kMismatch = "Component does not match physical file structure";

// A string may be 15000 bytes. A CString of 15001 is refused under DIM, while 15002 is refused
// under SIZE. The record total is also capped: 10000 + 4992 + 8 = 15000 passes, but 4993 makes
// 15001, and the third field, the one crossing the total, is the one named.
INSTANTIATE_TEST_SUITE_P(
    Sizes, DescribeLimitTest,
    ::testing::Values(
        Limit{"String15000", {{FieldType::kString, 15000}}, nullptr, nullptr},
        Limit{"String15001", {{FieldType::kString, 15001}}, "FIELD : 1 : SIZE : D00005", kLarger},
        Limit{"CString15001Element", {{FieldType::kCString, 15001}},
              "FIELD : 1 : DIM : D00006", kMismatch},
        Limit{"CString15002", {{FieldType::kCString, 15002}}, "FIELD : 1 : SIZE : D00005",
              kLarger},
        Limit{"Total15000", {{FieldType::kString, 10000}, {FieldType::kString, 4992},
                             {FieldType::kReal, 8}},
              nullptr, nullptr},
        Limit{"Total15001", {{FieldType::kString, 10000}, {FieldType::kString, 4993},
                             {FieldType::kReal, 8}},
              "FIELD : 3 : SIZE : D00006", kMismatch}),
    [](const ::testing::TestParamInfo<Limit>& info) { return info.param.name; });

// The string gets total − 8 bytes, leaving room for two 4-byte longs, so the second key's three
// components sum to exactly total. 7518 + 4 + 4 = 7526 passes, and 7527 fails with key 2 named.
TEST(DescribeTest, KeyComponentBytesLimit) {
  for (uint32_t total : {7526u, 7527u}) {
    TableDeclaration d = Laid({{FieldType::kString, total - 8}, {FieldType::kLong, 4},
                               {FieldType::kLong, 4}});
    KeyDescription key;
    key.label = "K";
    key.components = {KeyComponent::Ascending(0), KeyComponent::Descending(1),
                      KeyComponent::Ascending(2)};
    d.keys = {key, key};
    d.keys[0].components.pop_back();  // the first key stays well inside
    TableDefinition def;
    DefinitionReport report;
    Status s = Describe(d, &def, &report);
    if (total == 7526) {
      EXPECT_TRUE(s.ok()) << s.ToString();
      // The Descending component keeps its direction in the described key part.
      EXPECT_TRUE(def.keys[1].parts[1].descending);
    } else {
      EXPECT_EQ(s.code(), 47);
      EXPECT_EQ(report.code_text, "KEY : 2 : SIZE : D00101");
      EXPECT_EQ(report.text, "Key components are more than a total of 7526 bytes long");
      // Besides the text, the report carries a number for the text, which is checked against the
      // exported constant.
      EXPECT_EQ(report.text_number, kKeyLengthTextNumber);
    }
  }
}

// Builds G over bytes 0–11 with two members, C at 12–19, and an overlay group OG on C with one
// member.
TEST(DescribeTest, OverlaysAndGroups) {
  TableDeclaration d;
  d.attributes = kTableCreate;
  d.record_size = 20;
  FieldDescription group = Field(FieldType::kGroup, 0, 12, "G");
  group.group_members = 2;
  d.fields = {group,
              Field(FieldType::kLong, 0, 4, "G:A"),
              Field(FieldType::kString, 4, 8, "G:B"),
              // An unnamed, untyped view over the group: stored, never used.
              Field(static_cast<FieldType>(15), 0, 12, ""),
              Field(FieldType::kString, 12, 8, "C")};
  // A group lying over C, whose member inherits the over flag.
  FieldDescription over_group = Field(FieldType::kGroup, 12, 8, "OG");
  // group_members makes the following field count as OG's member.
  over_group.group_members = 1;
  d.fields.push_back(over_group);
  // The member of an over group is itself flagged over, even though it is the only field the group
  // contains.
  d.fields.push_back(Field(FieldType::kString, 12, 8, ""));
  const TableDefinition def = MustDescribe(d);
  std::vector<bool> over;
  for (const FieldDefinition& f : def.fields) over.push_back(f.over);
  // Expected flags in order: G, G:A and G:B are not over; the unnamed view over G is over; C is
  // not; OG and its member are.
  EXPECT_EQ(over, (std::vector<bool>{false, false, false, true, false, true, true}));
  // The group's member count passes through to the definition unchanged.
  EXPECT_EQ(def.fields[0].group_members, 2u);

  // Members that run past their group's end are refused.
  d.fields[2].element_length = 9;
  // 4 + 9 = 13 runs past G's 12 bytes, which gives code 75.
  d.fields[2].label = "G:B";
  TableDefinition ignored;
  // A null report pointer is accepted; only the status is read.
  EXPECT_EQ(Describe(d, &ignored, nullptr).code(), 75);
}

// kKeyPrimary | kKeyIndex maps to key_attr primary | index. kKeyIndex alone maps to kDynamicIndex.
TEST(DescribeTest, KeyAttributeBits) {
  TableDeclaration d = ItemsDeclaration();
  d.keys[0].attributes = kKeyPrimary | kKeyIndex;
  KeyDescription dynamic;
  dynamic.label = "DYN";
  dynamic.attributes = kKeyIndex;
  d.keys.push_back(dynamic);
  const TableDefinition def = MustDescribe(d);
  EXPECT_EQ(def.keys[0].attributes, key_attr::kPrimary | key_attr::kIndex);
  EXPECT_EQ(def.keys[1].attributes, key_attr::kDynamicIndex);
}

// --- The stream --------------------------------------------------------------

TEST(DefinitionStreamTest, ExactBytes) {
  // No kTableCreate is set, so the unlabelled byte field is accepted.
  TableDeclaration d;
  d.record_size = 7;
  // The declaration covers a picture, decimal places with an external name, an unnamed field, a
  // binary memo with an external name, and a no-case descending key.
  FieldDescription s = Field(FieldType::kString, 0, 2, "S");
  s.picture = "@s2";
  d.fields = {s, Field(FieldType::kDecimal, 2, 3, "D")};
  d.fields[1].places = 2;
  d.fields[1].external_name = "X";
  d.fields.push_back(Field(FieldType::kByte, 5, 1, "B"));
  d.fields.push_back(Field(FieldType::kByte, 6, 1, ""));
  MemoDescription memo = Memo(300, kMemoBinary, "N");
  memo.external_name = "EXT";
  d.memos = {memo};
  KeyDescription key;
  key.label = "K";
  key.attributes = kKeyNoCase;
  key.components = {KeyComponent::Descending(2)};
  d.keys = {key};
  const std::vector<uint8_t> expected = {
      1, 0, 7, 0, 4, 0, 1, 0, 1, 0,                                  // header
      18, 0, 0, 'S', 0, 1, 0, 2, 0, 0, 0, 0, 0, 2, 0, '@', 's', '2', 0,  // S
      10, 2, 0, 'X', 0, 1, 0, 3, 0, 0, 0, 1, 0, 2, 3,                // D
      1, 5, 0, 'B', 0, 1, 0, 1, 0, 0, 0, 2, 0,                       // B
      1, 6, 0, 0, 0, 1, 0, 1, 0, 0, 0, 3, 0,                         // empty name
      'N', 0, 'E', 'X', 'T', 0, 0x2C, 1, 2, 0,                       // memo
      'K', 0, 0, 1, 4, 1, 0, 2, 0, 1, 0};                            // key, absent name
  // The expected vector pins the encoding byte for byte, so any change to the stream format fails
  // here.
  EXPECT_EQ(EncodeDefinition(MustDescribe(d)), expected);
}

// The first stream byte is expected to be 1 with only a memo, and 2 once a blob is added.
TEST(DefinitionStreamTest, VersionFollowsBlobs) {
  TableDeclaration d = ItemsDeclaration();
  d.memos = {Memo(1000, 0, "NOTE")};
  const std::vector<uint8_t> memo_only = EncodeDefinition(MustDescribe(d));
  EXPECT_EQ(memo_only[0], 1);
  d.memos.push_back(Memo(0, kMemoBlob | kMemoBinary, "PICTURE"));
  const TableDefinition with_blob = MustDescribe(d);
  EXPECT_EQ(EncodeDefinition(with_blob)[0], 2);

  // Both open either way: loaded as they are, and compared with their
  // declarations.
  for (const TableDeclaration& decl : {d, [&] {
                                         TableDeclaration m = d;
                                         m.memos.pop_back();
                                         return m;
                                       }()}) {
    const TableDefinition def = MustDescribe(decl);
    const auto blocks = CutDefinitionBlocks(EncodeDefinition(def));
    TableDefinition loaded;
    // Loading must reproduce the definition exactly, and comparing with the decimal check on must
    // pass, for both versions.
    ASSERT_TRUE(LoadDefinition(BlocksReader(blocks), &loaded).ok());
    EXPECT_EQ(loaded, def);
    EXPECT_TRUE(CompareDefinition(BlocksReader(blocks), def, true, nullptr).ok());
  }
}

// Sixty fields with long labels push the stream past two 512-byte blocks.
TEST(DefinitionStreamTest, BlocksOf512AndMissingBlocksReadAsZeros) {
  // 60 named fields make a stream of several blocks.
  std::vector<std::pair<FieldType, uint32_t>> fields(60, {FieldType::kString, 10});
  TableDeclaration d = Laid(fields);
  // Prefixing every label makes each field entry long enough that sixty of them fill several
  // blocks.
  for (auto& f : d.fields) f.label = "A_RATHER_LONG_FIELD_LABEL:" + f.label;
  const TableDefinition def = MustDescribe(d);
  const std::vector<uint8_t> stream = EncodeDefinition(def);
  const auto blocks = CutDefinitionBlocks(stream);
  ASSERT_GE(blocks.size(), 3u);
  for (size_t i = 0; i + 1 < blocks.size(); ++i) EXPECT_EQ(blocks[i].size(), 512u);
  // Every block but the last is full, and the last holds the rest. A 1100-byte stream, for
  // example, would give 512, 512 and 76.
  EXPECT_EQ(blocks.back().size(), stream.size() - 512 * (blocks.size() - 1));

  TableDefinition loaded;
  ASSERT_TRUE(LoadDefinition(BlocksReader(blocks), &loaded).ok());
  EXPECT_EQ(loaded, def);

  // Without the last block the tail reads as zeros: the next field's type
  // is 0 where 18 was stored.
  auto truncated = blocks;
  // Dropping the last block makes the reader supply zeros for the missing tail.
  truncated.pop_back();
  DefinitionReport report;
  Status s = CompareDefinition(BlocksReader(truncated), def, true, &report);
  EXPECT_EQ(s.code(), 47);
  EXPECT_EQ(report.code_text.substr(0, 8), "FIELD : ");
  // Loading the same truncated stream must also fail rather than produce a definition.
  EXPECT_FALSE(LoadDefinition(BlocksReader(truncated), &loaded).ok());

  // No blocks at all: every count reads as 0.
  s = CompareDefinition(BlocksReader({}), def, true, &report);
  EXPECT_EQ(report.code_text, "FILE : 0 : FIELDS : D00001");
  EXPECT_EQ(report.text, "Component does not match physical file structure");
}

// --- Compare -------------------------------------------------------------------

struct Mismatch {
  // One comparison case: a mutation of the declaration, which is compared against blocks stored
  // from the unmodified StoredShape.
  const char* name;
  std::function<void(TableDeclaration*)> change;  // applied to the declaration
  const char* code_text;                          // nullptr: opens
};

class CompareTest : public ::testing::TestWithParam<Mismatch> {};

// Extends ItemsDeclaration to 140 bytes: a 6-byte decimal at 128, a long at 134 and a short at 138
// (128 + 6 + 4 + 2 = 140). It also adds a memo and a blob and marks the key primary, so every
// compared attribute has something to differ in.
TableDeclaration StoredShape() {
  TableDeclaration d = ItemsDeclaration();
  d.record_size = 140;
  d.fields.push_back(Field(FieldType::kDecimal, 128, 6, "ITE:COST"));
  d.fields.back().places = 2;
  d.fields.push_back(Field(FieldType::kLong, 134, 4, "ITE:A"));
  d.fields.push_back(Field(FieldType::kShort, 138, 2, "ITE:B"));
  d.memos = {Memo(500, 0, "ITE:NOTES"), Memo(0, kMemoBlob, "ITE:PICTURE")};
  d.keys[0].attributes |= kKeyPrimary;
  return d;
}

TEST_P(CompareTest, Reports) {
  // The stored side is always the unchanged shape; only the declared side gets the mutation.
  const auto blocks = Stored(StoredShape());
  TableDeclaration declared = StoredShape();
  GetParam().change(&declared);
  const TableDefinition def = MustDescribe(declared);
  DefinitionReport report;
  Status s = CompareDefinition(BlocksReader(blocks), def, true, &report);
  if (GetParam().code_text == nullptr) {
    EXPECT_TRUE(s.ok()) << s.ToString();
  } else {
    EXPECT_EQ(s.code(), 47);
    EXPECT_EQ(report.code_text, GetParam().code_text);
  }
}

// Names, pictures, labels, the primary bit and blob sizes are not compared. Key components are
// reported as 1000 plus their 1-based position: swapping components 1 and 2 reports COMPONENT
// 1002, and changing components[3] reports 1004.
INSTANTIATE_TEST_SUITE_P(
    Declarations, CompareTest,
    ::testing::Values(
        Mismatch{"Same", [](TableDeclaration*) {}, nullptr},
        Mismatch{"NamesAndOffsetsIgnored",
                 [](TableDeclaration* d) {
                   // Names, pictures and labels are not compared.
                   d->fields[0].label = "OTHER";
                   d->fields[0].picture = "@s40";
                   d->keys[0].label = "K";
                   d->memos[0].label = "NOTES2";
                 },
                 nullptr},
        Mismatch{"OnlyPrimaryBitDiffers",
                 [](TableDeclaration* d) { d->keys[0].attributes &= ~kKeyPrimary; }, nullptr},
        Mismatch{"BlobSizeIgnored", [](TableDeclaration* d) { d->memos[1].size = 9000; },
                 nullptr},
        Mismatch{"FieldCount", [](TableDeclaration* d) { d->fields.pop_back(); },
                 "FILE : 0 : FIELDS : D00001"},
        Mismatch{"MemoCount", [](TableDeclaration* d) { d->memos.pop_back(); },
                 "FILE : 0 : MEMOS : D00001"},
        Mismatch{"KeyCount", [](TableDeclaration* d) { d->keys.clear(); },
                 "FILE : 0 : KEYS : D00001"},
        Mismatch{"Type",
                 [](TableDeclaration* d) { d->fields[5].type = FieldType::kULong; },
                 "FIELD : 6 : TYPE : D00001"},
        Mismatch{"Size",
                 [](TableDeclaration* d) {
                   // Shrinking field 1 by a byte and moving every later field down one keeps the
                   // record gapless, so Describe accepts it and only the size differs.
                   d->fields[1].element_length = 19;
                   // Keep the layout without gaps.
                   for (size_t i = 2; i < d->fields.size(); ++i) --d->fields[i].offset;
                   --d->record_size;
                 },
                 "FIELD : 2 : SIZE : D00001"},
        Mismatch{"Dimensions",
                 [](TableDeclaration* d) {
                   // 3 × 2 keeps the decimal's 6 bytes, so only the dimension differs.
                   d->fields[4].element_length = 3;
                   d->fields[4].element_count = 2;
                 },
                 "FIELD : 5 : DIM : D00001"},
        Mismatch{"Over",
                 [](TableDeclaration* d) {
                   // The short now covers 134–135 inside ITE:A's 134–137, and 138 becomes the
                   // record end, so the stored and declared over flags differ.
                   d->fields[6].offset = 134;  // now lies over ITE:A
                   d->record_size = 138;
                 },
                 "FIELD : 7 : OVER : D00001"},
        Mismatch{"DecimalPlaces", [](TableDeclaration* d) { d->fields[4].places = 3; },
                 "FIELD : 5 : SIZE : D00001"},
        Mismatch{"MemoSize", [](TableDeclaration* d) { d->memos[0].size = 501; },
                 "MEMO : 1 : SIZE : D00001"},
        Mismatch{"Binary", [](TableDeclaration* d) { d->memos[1].flags |= kMemoBinary; },
                 "BLOB : 2 : BINARY : D00001"},
        Mismatch{"KeyCaseInsensitivity",
                 [](TableDeclaration* d) { d->keys[0].attributes &= ~kKeyNoCase; },
                 "KEY : 1 : ATTRIBUTE : D00001"},
        Mismatch{"ComponentCount",
                 [](TableDeclaration* d) { d->keys[0].components.pop_back(); },
                 "KEY : 1 : FIELDS : D00001"},
        Mismatch{"ComponentField",
                 [](TableDeclaration* d) {
                   std::swap(d->keys[0].components[1], d->keys[0].components[2]);
                 },
                 "COMPONENT : 1002 : FIELD : D00001"},
        Mismatch{"ComponentDirection",
                 [](TableDeclaration* d) {
                   d->keys[0].components[3] = KeyComponent::Descending(3);
                 },
                 "COMPONENT : 1004 : ASCENDING : D00001"}),
    [](const ::testing::TestParamInfo<Mismatch>& info) { return info.param.name; });

// The reverse direction of KeyCaseInsensitivity: stored case-sensitive against a declared
// case-insensitive key is also a mismatch.
TEST(CompareDefinitionTest, StoredCaseSensitiveKeyAgainstCaseInsensitiveDeclaration) {
  TableDeclaration stored = ItemsDeclaration();
  stored.keys[0].attributes &= ~kKeyNoCase;
  DefinitionReport report;
  Status s = CompareDefinition(BlocksReader(Stored(stored)), MustDescribe(ItemsDeclaration()),
                               true, &report);
  EXPECT_EQ(s.code(), 47);
  EXPECT_EQ(report.code_text, "KEY : 1 : ATTRIBUTE : D00001");
  EXPECT_EQ(report.text, "Component does not match physical file structure");
}

// The third argument of CompareDefinition turns the decimal check on or off: with false, a places
// difference is tolerated, and with true it is refused.
TEST(CompareDefinitionTest, DecimalCheckOff) {
  TableDeclaration declared = StoredShape();
  declared.fields[4].places = 4;
  const auto blocks = Stored(StoredShape());
  EXPECT_TRUE(CompareDefinition(BlocksReader(blocks), MustDescribe(declared), false, nullptr).ok());
  EXPECT_EQ(CompareDefinition(BlocksReader(blocks), MustDescribe(declared), true, nullptr).code(),
            47);
}

// A version byte of 3 is above the 2 that blobs produce. Compare refuses it with D00102 and its
// text number, but Load still reads the blocks.
TEST(CompareDefinitionTest, NewerVersionIsRefusedButLoads) {
  auto blocks = Stored(ItemsDeclaration());
  blocks[0][0] = 3;
  DefinitionReport report;
  Status s = CompareDefinition(BlocksReader(blocks), MustDescribe(ItemsDeclaration()), true,
                               &report);
  EXPECT_EQ(s.code(), 47);
  EXPECT_EQ(report.code_text, "FILE : 0 : VERSION : D00102");
  EXPECT_EQ(report.text,
            "You are attempting to open a newer Tessera file format than the driver supports");
  EXPECT_EQ(report.text_number, kVersionTextNumber);
  TableDefinition loaded;
  EXPECT_TRUE(LoadDefinition(BlocksReader(blocks), &loaded).ok());
}

// --- Damaged streams -----------------------------------------------------------

TEST(DamagedDefinitionTest, SpecificDamageIsRefused) {
  // Each case damages one specific place in a good stream and requires kInvalidDataFile from
  // LoadDefinition.
  const TableDefinition def = MustDescribe(StoredShape());
  const std::vector<uint8_t> good = EncodeDefinition(def);
  struct Case {
    const char* name;
    std::function<void(std::vector<uint8_t>*)> damage;
  };
  const Case cases[] = {
      {"BadTextMarker",
       [](std::vector<uint8_t>* s) {
         // The first field's picture is absent (00 01); make it 00 05.
         const size_t name_end = 13 + std::string("ITE:CHECKLISTNAME").size() + 1;
         const size_t picture = name_end + 8 + 2;
         // If the stream layout moves, this ASSERT stops the case before it writes at the wrong
         // byte.
         ASSERT_EQ((*s)[picture + 1], 1);
         (*s)[picture + 1] = 5;
       }},
      {"ComponentOutOfRange", [](std::vector<uint8_t>* s) { (*s)[s->size() - 4] = 40; }},
      {"TooManyKeys", [](std::vector<uint8_t>* s) { (*s)[8] = 241; }},
      {"FieldOutsideRecord", [](std::vector<uint8_t>* s) { (*s)[2] = 20; }},
  };
  // SCOPED_TRACE names the case in any failure, since all cases share one loop.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> bad = good;
    c.damage(&bad);
    TableDefinition loaded;
    Status s = LoadDefinition(BlocksReader(CutDefinitionBlocks(bad)), &loaded);
    EXPECT_EQ(s.code(), err::kInvalidDataFile) << s.ToString();
  }
}

// The fixed seed 7 makes the 3000 rounds repeat exactly. Each round overwrites one to three random
// bytes, and every fifth round also cuts the stream to a random shorter length, possibly to zero.
TEST(DamagedDefinitionTest, NoDamageCrashesAndWhatLoadsIsUsable) {
  const TableDefinition def = MustDescribe(StoredShape());
  const std::vector<uint8_t> good = EncodeDefinition(def);
  std::mt19937 rng(7);
  for (int round = 0; round < 3000; ++round) {
    std::vector<uint8_t> bad = good;
    const int hits = 1 + static_cast<int>(rng() % 3);
    for (int h = 0; h < hits; ++h) bad[rng() % bad.size()] = static_cast<uint8_t>(rng());
    // bad.size() is never zero here, because the byte overwrites keep the length of the non-empty
    // good stream.
    if (round % 5 == 0) bad.resize(rng() % bad.size());
    const auto blocks = CutDefinitionBlocks(bad);
    TableDefinition loaded;
    if (LoadDefinition(BlocksReader(blocks), &loaded).ok()) {
      // What loads keeps the invariants the table layer relies on, and
      // re-encodes to a stream that loads to the same description.
      TableDefinition again;
      // Whatever loads must re-encode and load back to an equal definition.
      ASSERT_TRUE(LoadDefinition(BlocksReader(CutDefinitionBlocks(EncodeDefinition(loaded))),
                                 &again)
                      .ok());
      ASSERT_EQ(again, loaded);
      for (const FieldDefinition& f : loaded.fields) {
        // Every field must fit inside the record, and every key part must name an existing field.
        ASSERT_LE(f.offset + f.size, loaded.record_length);
      }
      for (const KeyDefinition& k : loaded.keys) {
        for (const KeyPart& p : k.parts) ASSERT_LT(p.field, loaded.fields.size());
      }
    }
    (void)CompareDefinition(BlocksReader(blocks), def, true, nullptr);
  }
}

TEST(DamagedDefinitionTest, ReaderErrorsPassThrough) {
  // A reader that fails on every block: both LoadDefinition and CompareDefinition must return its
  // code unchanged.
  DefinitionBlockReader failing = [](uint16_t, std::vector<uint8_t>*) {
    return Status::Error(err::kFileSystemError, "read failed");
  };
  TableDefinition loaded;
  EXPECT_EQ(LoadDefinition(failing, &loaded).code(), err::kFileSystemError);
  EXPECT_EQ(CompareDefinition(failing, MustDescribe(ItemsDeclaration()), true, nullptr).code(),
            err::kFileSystemError);
}

}  // namespace
}  // namespace tessera
