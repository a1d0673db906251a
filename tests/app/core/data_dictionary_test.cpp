/*
 * Checks the data dictionary's table declarations field by field against expected offsets, stored
 * names, types and sizes, its relations and table manager settings, and the per-context record
 * buffers of DictionaryInstance and TableInstance. It also checks the Priority range rule and its
 * message, and then opens the three tables through the engine in a temporary folder. There they
 * are created when missing, shared between two contexts, and left sound once every context is
 * gone.
 */
#include "app/core/data_dictionary.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <cmath>
#include <filesystem>
#include <limits>

#include "storage/check/check.h"
#include "support/recording_presenter.h"

namespace ravelin {
namespace {

using tessera::FieldType;

// The expected layout of one field: its byte offset in the record, its stored upper-case name, its
// type and its size in bytes.
struct FieldExpect {
  uint32_t offset;
  const char* stored;
  FieldType type;
  uint32_t size;
};

// One table's expected declaration: its id, its file name, its name in messages, its record size,
// its fields in order, and its single key with the field indexes it uses.
struct TableExpect {
  TableId id;
  const char* name;
  const char* message_name;
  size_t record_size;
  std::vector<FieldExpect> fields;
  const char* key;
  std::vector<int> key_fields;
};

TEST(DataDictionary, DeclarationsAsTheEngineReceivesThem) {
  // The items record is 128 bytes: 40 + 20 + 8 + 60, laid out in declaration order.
  const TableExpect tables[] = {
      {TableId::kCheckLists, "CHECKLIS", "CheckLists", 40,
       {{0, "CHE:CHECKLISTNAME", FieldType::kString, 40}}, "CHE:BYNAME", {0}},
      {TableId::kCategories, "CATEGORI", "Categories", 40,
       {{0, "CAT:CATEGORY", FieldType::kString, 40}}, "CAT:BYCATEGORY", {0}},
      {TableId::kItems, "ITEMS", "items", 128,
       {{0, "ITE:CHECKLISTNAME", FieldType::kString, 40},
        {40, "ITE:SUBCATEGORY", FieldType::kString, 20},
        {60, "ITE:PRIORITY", FieldType::kReal, 8},
        {68, "ITE:ITEM", FieldType::kString, 60}},
       "ITE:BYITEM", {0, 1, 2, 3}},
  };
  for (const TableExpect& t : tables) {
    SCOPED_TRACE(t.name);
    const TableShape& shape = Shape(t.id);
    const tessera::TableDeclaration& d = shape.declaration;
    EXPECT_EQ(d.name, t.name);
    EXPECT_EQ(shape.message_name, t.message_name);
    EXPECT_EQ(d.record_size, t.record_size);
    EXPECT_EQ(d.attributes, tessera::kTableCreate | tessera::kTablePerThread);
    // Pins the combined bit values of the two flags as well as their names.
    EXPECT_EQ(d.attributes, 0x14);
    EXPECT_TRUE(d.owner.empty());
    EXPECT_TRUE(d.driver.empty());
    EXPECT_TRUE(d.memos.empty());
    ASSERT_EQ(d.fields.size(), t.fields.size());
    uint32_t end = 0;
    for (size_t i = 0; i < t.fields.size(); ++i) {
      const tessera::FieldDescription& f = d.fields[i];
      EXPECT_EQ(f.offset, t.fields[i].offset);
      // end runs over the sizes so far, so each field must start where the one before it ended,
      // and at the end the sum must equal the record size.
      EXPECT_EQ(f.offset, end);  // no gaps, no overlays
      EXPECT_EQ(f.stored_name(), t.fields[i].stored);
      EXPECT_EQ(f.type, t.fields[i].type);
      EXPECT_EQ(f.size(), t.fields[i].size);
      EXPECT_EQ(f.element_count, 1u);
      // field_names keeps the mixed-case names, for example "ITE:Priority", and upper-cases to the
      // stored name.
      EXPECT_EQ(QString::fromStdString(shape.field_names[i]).toUpper().toStdString(),
                f.stored_name());
      end += f.size();
    }
    EXPECT_EQ(end, d.record_size);
    ASSERT_EQ(d.keys.size(), 1u);
    const tessera::KeyDescription& key = d.keys[0];
    EXPECT_EQ(key.stored_name(), t.key);
    // Every key of the three tables has the same attributes.
    EXPECT_EQ(key.attributes, 0x07);  // duplicates, optional, case-insensitive
    ASSERT_EQ(key.components.size(), t.key_fields.size());
    for (size_t i = 0; i < t.key_fields.size(); ++i) {
      EXPECT_EQ(key.components[i].index(), t.key_fields[i]);
      EXPECT_FALSE(key.components[i].descending());
    }
  }
  EXPECT_EQ(Shape(TableId::kItems).field_names[2], "ITE:Priority");
}

TEST(DataDictionary, KeyComponentsUseTheDeclarationNumbering) {
  // field holds the 1-based field number with the sign giving the direction, so index 0 becomes 1
  // or -1; index() and descending() recover the 0-based index and the direction.
  EXPECT_EQ(tessera::KeyComponent::Ascending(0).field, 1);
  EXPECT_EQ(tessera::KeyComponent::Descending(0).field, -1);
  EXPECT_EQ(tessera::KeyComponent::Descending(3).index(), 3);
  EXPECT_TRUE(tessera::KeyComponent::Descending(3).descending());
}

TEST(DataDictionary, RelationsAndManagerSettings) {
  const auto& r = Relations();
  // Two relations from CheckLists, items first, then the back relation of each related table.
  ASSERT_EQ(r.size(), 4u);
  // CheckLists registers items first, then Categories.
  EXPECT_EQ(r[0].table, TableId::kCheckLists);
  EXPECT_EQ(r[0].related, TableId::kItems);
  EXPECT_TRUE(r[0].related_is_child);
  EXPECT_EQ(r[0].on_update, RelationRule::kCascade);
  EXPECT_EQ(r[0].on_delete, RelationRule::kCascade);
  EXPECT_EQ(r[1].related, TableId::kCategories);
  // Renaming a checklist does not reach Categories, though deleting one does.
  EXPECT_EQ(r[1].on_update, RelationRule::kNone);
  EXPECT_EQ(r[1].on_delete, RelationRule::kCascade);
  for (int i : {2, 3}) {
    EXPECT_EQ(r[i].related, TableId::kCheckLists);
    EXPECT_FALSE(r[i].related_is_child);
  }
  EXPECT_EQ(r[2].table, TableId::kCategories);
  EXPECT_EQ(r[3].table, TableId::kItems);

  const ManagerSettings& m = TableManagerSettings();
  EXPECT_TRUE(m.create);
  EXPECT_EQ(m.lock_recovery, 10);
  EXPECT_EQ(m.open_mode, 0x42u);
  EXPECT_TRUE(m.transaction_framing);
  EXPECT_FALSE(m.auto_number);
}

TEST(TableInstance, RecordImageAndPerContextBuffers) {
  DictionaryInstance one, two;
  TableInstance& items = one.table(TableId::kItems);
  // The table's record buffer is its declaration's, and each DictionaryInstance has its own.
  EXPECT_EQ(items.declaration().record, items.record());
  EXPECT_NE(items.record(), two.table(TableId::kItems).record());

  items.SetText(0, "Camping");
  // Text is cut at the field's 60 bytes and padded with spaces: "Camping" fills bytes 0 to 6, so
  // byte 7 is a space.
  items.SetText(3, std::string(70, 'x'));  // longer than the field: cut
  items.SetReal(2, 1.0);
  EXPECT_EQ(items.GetText(0), "Camping");
  EXPECT_EQ(items.GetText(3), std::string(60, 'x'));
  EXPECT_EQ(items.record()[7], ' ');  // padded with spaces
  // Priority at offset 60 is an IEEE double stored little-endian; 1.0 ends in bytes F0 3F.
  const uint8_t one_le[8] = {0, 0, 0, 0, 0, 0, 0xF0, 0x3F};  // 1.0, little-endian
  EXPECT_EQ(std::memcmp(items.record() + 60, one_le, 8), 0);
  EXPECT_EQ(items.GetReal(2), 1.0);
  // The other dictionary's buffer does not see this one's writes.
  EXPECT_EQ(two.table(TableId::kItems).GetText(0), "");
}

TEST(PriorityValidation, ZeroToNinetyNineInclusive) {
  auto log = std::make_shared<testing_support::PresenterLog>();
  platform::ErrorManager errors(std::make_unique<testing_support::RecordingPresenter>(log));
  DictionaryInstance dictionary;
  TableInstance& items = dictionary.table(TableId::kItems);
  // The range is inclusive at 0 and 99; any value past either end, NaN and infinity fail.
  const struct {
    double priority;
    bool passes;
  } cases[] = {
      {0, true},     {99, true},  {42.5, true}, {0.01, true}, {98.999, true},
      {99.5, false}, {-1, false}, {100, false}, {-0.001, false},
      {std::numeric_limits<double>::quiet_NaN(), false},
      {std::numeric_limits<double>::infinity(), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.priority);
    log->shown.clear();
    // items_field numbers are one above the index SetReal takes.
    items.SetReal(items_field::kPriority - 1, c.priority);
    const platform::Level level =
        ValidateItemsField(items_field::kPriority, true, items, errors);
    if (c.passes) {
      EXPECT_EQ(level, platform::Level::kBenign);
      EXPECT_TRUE(log->shown.empty());
    } else {
      EXPECT_EQ(level, platform::Level::kNotify);
      ASSERT_EQ(log->shown.size(), 1u);
      EXPECT_EQ(log->shown[0].number, 18);
      EXPECT_EQ(log->shown[0].title, "Range Error");
      EXPECT_EQ(log->shown[0].text, "The value of ITE:Priority must be in range 0 .. 99.");
      EXPECT_EQ(log->shown[0].buttons, unsigned(platform::kButtonOk));
    }
  }

  // Unreported: the same answer, no message. Other fields have no rule.
  log->shown.clear();
  // With reporting off, the level is still Notify but nothing is shown.
  items.SetReal(items_field::kPriority - 1, 99.5);
  EXPECT_EQ(ValidateItemsField(items_field::kPriority, false, items, errors),
            platform::Level::kNotify);
  for (int field : {items_field::kChecklistName, items_field::kSubCategory, items_field::kItem})
    EXPECT_EQ(ValidateItemsField(field, true, items, errors), platform::Level::kBenign);
  EXPECT_TRUE(log->shown.empty());
}

// The three tables through the engine's table operations, from their
// declarations, in the working folder: missing files are created empty.
TEST(DataDictionary, TheTablesOpenThroughTheEngineAndAreCreatedWhenMissing) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const std::filesystem::path before = std::filesystem::current_path();
  // The tables open by relative file name, so the test works in a temporary folder and returns to
  // the first one at the end.
  std::filesystem::current_path(dir.path().toStdString());
  {
    DictionaryInstance context;
    for (int i = 0; i < kTableCount; ++i) {
      TableInstance& t = context.table(static_cast<TableId>(i));
      SCOPED_TRACE(t.shape().label);
      const uint32_t mode = TableManagerSettings().open_mode;
      // Before Create the open fails with file not found; after it the open succeeds on an empty
      // file.
      EXPECT_EQ(t.ops().Open(mode).code(), tessera::err::kFileNotFound);
      ASSERT_TRUE(t.ops().Create().ok());
      ASSERT_TRUE(t.ops().Open(mode).ok());
      EXPECT_EQ(t.ops().Records().value(), 0u);
    }
    for (const char* file : {"CHECKLIS.TSR", "CATEGORI.TSR", "ITEMS.TSR"}) {
      EXPECT_TRUE(std::filesystem::exists(file)) << file;
    }
    // "Home" and "HOME" both store; a lookup for "home" finds the first.
    TableInstance& lists = context.table(TableId::kCheckLists);
    // The key allows duplicates and ignores case, so both names store and a lookup for "home"
    // finds the first added, "Home".
    for (const char* name : {"Home", "HOME"}) {
      lists.SetText(0, name);
      ASSERT_TRUE(lists.ops().Add().ok());
    }
    lists.SetText(0, "home");
    ASSERT_TRUE(lists.ops().GetByKey(0).ok());
    EXPECT_EQ(lists.GetText(0), "Home");
    // Another context shares the files (read and write, deny none).
    DictionaryInstance other;
    TableInstance& items = other.table(TableId::kItems);
    // A second context opens the same items file in the shared mode, and its add is counted by the
    // first context's table.
    ASSERT_TRUE(items.ops().Open(TableManagerSettings().open_mode).ok());
    items.SetText(items_field::kChecklistName - 1, "Home");
    items.SetReal(items_field::kPriority - 1, 2.5);
    items.SetText(items_field::kItem - 1, "Milk");
    ASSERT_TRUE(items.ops().Add().ok());
    EXPECT_EQ(context.table(TableId::kItems).ops().Records().value(), 1u);
  }  // the contexts give their handles back: every table is closed
  for (const char* file : {"CHECKLIS.TSR", "CATEGORI.TSR", "ITEMS.TSR"}) {
    tessera::CheckReport report;
    // With every handle given back, the engine's check must find each file sound.
    ASSERT_TRUE(tessera::CheckFile(file, "", &report).ok());
    EXPECT_TRUE(report.sound()) << file;
  }
  std::filesystem::current_path(before);
}

}  // namespace
}  // namespace ravelin
