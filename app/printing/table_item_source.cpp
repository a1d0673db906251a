/*
 * Implements the printing seams over the context's dictionary tables. TableItemSource::Open opens
 * the items relation, compiles the query's filter against the items record layout with pcat bound
 * as a variable, and selects the query's key. Next then walks the file in that key order, tests
 * each record buffer with the compiled filter, and returns one matching row per call.
 * TableCategorySource returns the first field of every Categories record in stored order.
 * UseTablesForPrinting installs both factories in an environment.
 */
#include "app/printing/table_item_source.h"

#include "app/core/globals.h"
#include "app/core/table_managers.h"
#include "app/core/thread_context.h"
#include "platform/expr/expression.h"
#include "platform/expr/records.h"
#include "platform/text/cp1252.h"

namespace ravelin {
namespace {

// Each of these files is sent QUICKSCAN=on once the items relation opens; the results of the sends
// are ignored.
constexpr TableId kAllTables[] = {TableId::kItems, TableId::kCheckLists, TableId::kCategories};

class TableItemSource : public ItemSource {
 public:
  TableItemSource(DictionaryInstance* dictionary, ItemQuery query)
      : dictionary_(dictionary), query_(std::move(query)) {}
  ~TableItemSource() override { Close(); }

  bool Open() override {
    // A null dictionary makes Open return false, and a second Open returns true without reopening.
    if (!dictionary_ || open_) return open_;
    RelationManager& items = dictionary_->relation(TableId::kItems);
    if (!items.Open()) return false;
    open_ = true;
    for (TableId id : kAllTables) (void)dictionary_->file(id).Send("QUICKSCAN=on");

    TableInstance& table = dictionary_->table(TableId::kItems);
    // pcat is copied here, so a name chosen after the source has opened does not change this run's
    // filter.
    pcat_ = platform::text::Decode(pcat.view());
    variables_.BindText(QStringLiteral("pcat"), &pcat_);
    record_ = std::make_unique<platform::expr::DeclaredRecord>(table.declaration());
    platform::expr::CompileError error;
    filter_ = platform::expr::CompileCondition(query_.filter, {record_.get(), &variables_}, &error);
    // A filter that does not compile closes the relation again and fails Open.
    if (!filter_) {
      qWarning("items filter refused: %s", qPrintable(error.text()));
      Close();
      return false;
    }
    // The key index defaults to 0 when the query's key names none of the table's keys. Names are
    // matched without regard to case, and the last match wins because the loop never stops early.
    int key = 0;
    const std::vector<std::string>& keys = table.shape().key_names;
    for (size_t i = 0; i < keys.size(); ++i)
      if (query_.key.compare(QString::fromStdString(keys[i]), Qt::CaseInsensitive) == 0)
        key = static_cast<int>(i);
    if (!dictionary_->file(TableId::kItems).ops().SetKey(key).ok()) {
      Close();
      return false;
    }
    return true;
  }

  std::optional<ItemRecord> Next() override {
    if (!open_) return std::nullopt;
    TableInstance& table = dictionary_->table(TableId::kItems);
    tessera::TableOps& ops = dictionary_->file(TableId::kItems).ops();
    // Reading ends at the first Next that fails, for any reason, and the method then returns
    // nullopt.
    while (ops.Next().ok()) {
      if (!filter_->Matches(*record_)) continue;
      auto text = [&](int field) {
        const tessera::FieldDescription& f = table.declaration().fields.at(field);
        return platform::text::ReadStringField(
            std::span<const uint8_t>(table.record() + f.offset, f.size()));
      };
      // The items_field constants are one-based, hence the minus one to index the zero-based
      // declared fields.
      return ItemRecord{text(items_field::kChecklistName - 1), text(items_field::kSubCategory - 1),
                        table.GetReal(items_field::kPriority - 1), text(items_field::kItem - 1)};
    }
    return std::nullopt;
  }

  // The number of matches is not known without reading, so no estimate is given.
  std::optional<qint64> EstimatedCount() const override { return std::nullopt; }

  void Close() override {
    if (!open_) return;
    open_ = false;
    dictionary_->relation(TableId::kItems).Close();
  }

 private:
  DictionaryInstance* dictionary_;
  ItemQuery query_;
  bool open_ = false;
  QString pcat_;
  platform::expr::Variables variables_;
  std::unique_ptr<platform::expr::DeclaredRecord> record_;
  std::unique_ptr<platform::expr::Expression> filter_;
};

class TableCategorySource : public CategorySource {
 public:
  explicit TableCategorySource(DictionaryInstance* dictionary) : dictionary_(dictionary) {}
  ~TableCategorySource() override { Close(); }

  bool Open() override {
    if (!dictionary_ || open_) return open_;
    open_ = dictionary_->relation(TableId::kCategories).Open();
    return open_;
  }
  QStringList Names() override {
    QStringList names;
    if (!open_) return names;
    TableInstance& table = dictionary_->table(TableId::kCategories);
    tessera::TableOps& ops = dictionary_->file(TableId::kCategories).ops();
    // Records are read in record order, not by a key, because the window sorts the names. A failed
    // SetRecordOrder gives an empty list.
    if (!ops.SetRecordOrder().ok()) return names;
    // Only the first declared field is read as the name.
    const tessera::FieldDescription& f = table.declaration().fields.front();
    while (ops.Next().ok())
      names << platform::text::ReadStringField(
          std::span<const uint8_t>(table.record() + f.offset, f.size()));
    return names;
  }
  void Close() override {
    if (!open_) return;
    open_ = false;
    dictionary_->relation(TableId::kCategories).Close();
  }

 private:
  DictionaryInstance* dictionary_;
  bool open_ = false;
};

}  // namespace

// The source keeps the context's dictionary pointer; nothing is opened until Open is called.
std::unique_ptr<ItemSource> MakeTableItemSource(ThreadContext& context, const ItemQuery& query) {
  return std::make_unique<TableItemSource>(context.dictionary(), query);
}

std::unique_ptr<CategorySource> MakeTableCategorySource(ThreadContext& context) {
  return std::make_unique<TableCategorySource>(context.dictionary());
}

void UseTablesForPrinting(PrintingEnvironment& environment) {
  environment.items = MakeTableItemSource;
  environment.categories = MakeTableCategorySource;
}

}  // namespace ravelin
