/*
 * Builds the fixed table shapes, the relation list and the per-context table objects. The shapes
 * are made once, on first use, from field specs whose offsets are laid end to end. A TableInstance
 * copies its shape's declaration and points it at its own record buffer. A DictionaryInstance
 * builds tables, file managers and relation managers in that order, because each step needs the
 * one before it, and tears them down in reverse. ValidateItemsField checks the priority range.
 */
#include "app/core/data_dictionary.h"

#include "app/core/table_managers.h"

#include <bit>
#include <cctype>
#include <cmath>
#include <cstring>

namespace ravelin {
namespace {

using tessera::FieldDescription;
using tessera::FieldType;
using tessera::KeyComponent;
using tessera::KeyDescription;
using tessera::TableDeclaration;

// Every key of every table gets these same attributes.
constexpr uint16_t kKeyAttributes =
    tessera::kKeyDuplicates | tessera::kKeyOptional | tessera::kKeyNoCase;
constexpr uint8_t kTableAttributes = tessera::kTableCreate | tessera::kTablePerThread;

std::string Upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

struct FieldSpec {
  const char* name;
  FieldType type;
  uint32_t length;
};

TableShape MakeShape(const char* label, const char* prefix, const char* message_name,
                     std::vector<FieldSpec> fields, const char* key_name,
                     std::vector<int> key_fields) {
  TableShape shape;
  shape.label = label;
  shape.prefix = prefix;
  shape.message_name = message_name;
  TableDeclaration& d = shape.declaration;
  d.name = Upper(std::string(label).substr(0, 8));
  d.attributes = kTableAttributes;
  // Each field's offset is the sum of the lengths before it, so reordering the specs moves fields
  // within the stored record.
  uint32_t offset = 0;
  for (const FieldSpec& f : fields) {
    FieldDescription field;
    field.type = f.type;
    field.offset = offset;
    field.label = Upper(f.name);
    field.element_length = f.length;
    d.fields.push_back(field);
    // The program keeps the mixed-case names, while the declaration stores the upper-case ones.
    shape.field_names.push_back(f.name);
    offset += f.length;
  }
  d.record_size = offset;
  KeyDescription key;
  key.label = Upper(key_name);
  key.attributes = kKeyAttributes;
  // The components are 0-based positions in `fields`, so items' {0, 1, 2, 3} follows the spec
  // order: name, sub-category, priority, item.
  for (int index : key_fields) key.components.push_back(KeyComponent::Ascending(index));
  d.keys.push_back(key);
  shape.key_names.push_back(key_name);
  return shape;
}

const std::array<TableShape, kTableCount>& Shapes() {
  // The array order must match TableId's values, because Shape indexes it by the cast enum.
  static const std::array<TableShape, kTableCount> shapes = {
      MakeShape("CheckLists", "CHE", "CheckLists",
                {{"CHE:CheckListName", FieldType::kString, 40}}, "CHE:ByName", {0}),
      MakeShape("Categories", "CAT", "Categories",
                {{"CAT:Category", FieldType::kString, 40}}, "CAT:ByCategory", {0}),
      MakeShape("items", "ITE", "items",
                {{"ITE:ChecklistName", FieldType::kString, 40},
                 {"ITE:SubCategory", FieldType::kString, 20},
                 {"ITE:Priority", FieldType::kReal, 8},
                 {"ITE:Item", FieldType::kString, 60}},
                "ITE:ByItem", {0, 1, 2, 3}),
  };
  return shapes;
}

}  // namespace

const TableShape& Shape(TableId table) { return Shapes()[static_cast<int>(table)]; }

const std::vector<RelationLink>& Relations() {
  static const std::vector<RelationLink> relations = {
      {TableId::kCheckLists, TableId::kItems, true, {{0, 0}}, 0,
       RelationRule::kCascade, RelationRule::kCascade},
      {TableId::kCheckLists, TableId::kCategories, true, {{0, 0}}, 0,
       RelationRule::kNone, RelationRule::kCascade},
      {TableId::kCategories, TableId::kCheckLists, false, {{0, 0}}, 0,
       RelationRule::kNone, RelationRule::kNone},
      {TableId::kItems, TableId::kCheckLists, false, {{0, 0}}, 0,
       RelationRule::kNone, RelationRule::kNone},
  };
  return relations;
}

const ManagerSettings& TableManagerSettings() {
  static const ManagerSettings settings;
  return settings;
}

// --- TableInstance ---------------------------------------------------------

TableInstance::TableInstance(TableId table)
    : id_(table),
      buffer_(Shape(table).declaration.record_size),
      declaration_(Shape(table).declaration) {
  // Only this copy gets the record pointer; the shared shape's declaration keeps record ==
  // nullptr. The pointer is valid because buffer_ is constructed before declaration_.
  declaration_.record = buffer_.data();
  Clear();
}

TableInstance::~TableInstance() { (void)ops().ReleaseHandle(); }

void TableInstance::Clear() {
  for (const auto& f : declaration_.fields) {
    const bool text = f.type == FieldType::kString;
    // Text is blanked with spaces, which GetText trims away; numbers are zeroed.
    std::memset(buffer_.data() + f.offset, text ? ' ' : 0, f.size());
  }
}

const tessera::FieldDescription& TableInstance::Field(int field) const {
  return declaration_.fields.at(static_cast<size_t>(field));
}

std::string TableInstance::GetText(int field) const {
  const auto& f = Field(field);
  // Only trailing spaces go: "Home" stored as "Home" plus 36 spaces reads back as "Home", while
  // leading blanks stay.
  std::string text(reinterpret_cast<const char*>(buffer_.data() + f.offset), f.size());
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

void TableInstance::SetText(int field, std::string_view text) {
  const auto& f = Field(field);
  uint8_t* at = buffer_.data() + f.offset;
  std::memset(at, ' ', f.size());
  // The bytes are copied as given, with no encoding conversion; 45 bytes into a 40-byte field keep
  // the first 40.
  std::memcpy(at, text.data(), std::min<size_t>(text.size(), f.size()));
}

double TableInstance::GetReal(int field) const {
  const auto& f = Field(field);
  uint64_t bits = 0;
  // Byte 7 is the most significant, so the stored little-endian order is read the same way on any
  // host.
  for (int i = 7; i >= 0; --i) bits = (bits << 8) | buffer_[f.offset + i];
  return std::bit_cast<double>(bits);
}

void TableInstance::SetReal(int field, double value) {
  const auto& f = Field(field);
  uint64_t bits = std::bit_cast<uint64_t>(value);
  // Writes the lowest byte first, the mirror of GetReal.
  for (int i = 0; i < 8; ++i, bits >>= 8) buffer_[f.offset + i] = static_cast<uint8_t>(bits);
}

DictionaryInstance::DictionaryInstance(platform::ErrorManager* errors) {
  for (int i = 0; i < kTableCount; ++i) {
    tables_[i] = std::make_unique<TableInstance>(static_cast<TableId>(i));
    files_[i] = std::make_unique<FileManager>(*tables_[i], errors);
  }
  std::vector<FileManager*> files;
  for (auto& f : files_) files.push_back(f.get());
  // Each relation manager receives every file manager, so the file managers must all exist before
  // this step.
  for (int i = 0; i < kTableCount; ++i)
    relations_[i] = std::make_unique<RelationManager>(*files_[i], files);
  for (const RelationLink& link : Relations())
    relation(link.table).AddRelation(link, &relation(link.related));
}

DictionaryInstance::~DictionaryInstance() {
  // The context's instances close and the engine lets go of their handles
  // before the declarations they belong to go.
  relations_ = {};
  for (auto& f : files_) f->Release();
  files_ = {};
}

// --- validation --------------------------------------------------------------

platform::Level ValidateItemsField(int field, bool report, const TableInstance& items,
                                   platform::ErrorManager& errors) {
  // The common checks of the window library (must-be-in-list and the like)
  // have nothing to check here: the dictionary declares none for items.
  if (field != items_field::kPriority) return platform::Level::kBenign;
  // `field` counts from 1 and GetReal from 0: field 3 reads index 2, ITE:Priority.
  const double priority = items.GetReal(field - 1);
  // Written so that NaN fails too: it is no number between 0 and 99.
  if (priority >= 0.0 && priority <= 99.0) return platform::Level::kBenign;
  // A silent check fails without showing a message.
  if (!report) return platform::Level::kNotify;
  platform::MessageArgs args;
  args.field = QStringLiteral("ITE:Priority");
  args.message = QStringLiteral("0 .. 99");
  const platform::Level answer = errors.Throw(18, args);
  // A benign answer to the message becomes kNotify, so a priority out of range never passes; any
  // other answer is returned as it is.
  return answer == platform::Level::kBenign ? platform::Level::kNotify : answer;
}

}  // namespace ravelin
