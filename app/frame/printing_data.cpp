/*
 * Adapts the context's ChecklistData to the printing code's category and item sources. Each source
 * opens the data in Open() and closes it in Close(), which its destructor also calls. The open_
 * flag makes sure data_->Close() follows only an Open() that succeeded. The item source reads
 * every row when it opens and hands the finished records to a VectorItemSource, which serves
 * Next() and the count.
 */
#include "app/frame/printing_data.h"

#include "app/core/checklist_data.h"
#include "app/core/thread_context.h"
#include "app/printing/item_source.h"

namespace ravelin {
namespace {

// Reads pages of up to 256 rows until the reader reports its end. An empty page also ends the
// loop, even while AtEnd() is still false.
std::vector<platform::Row> AllRows(platform::RecordSource& source) {
  std::vector<platform::Row> rows;
  std::unique_ptr<platform::RowReader> reader = source.Read();
  while (!reader->AtEnd()) {
    std::vector<platform::Row> page = reader->Next(256);
    if (page.empty()) break;
    for (platform::Row& row : page) rows.push_back(std::move(row));
  }
  return rows;
}

class DataCategorySource : public CategorySource {
 public:
  explicit DataCategorySource(ChecklistData* data) : data_(data) {}
  ~DataCategorySource() override { Close(); }

  bool Open() override {
    // Null data or a failed Open leaves open_ false. Names() then returns an empty list, and
    // Close() does not touch the data.
    open_ = data_ && data_->Open();
    return open_;
  }
  QStringList Names() override {
    QStringList names;
    if (!open_) return names;
    for (const platform::Row& row : AllRows(data_->categories()))
      names << row.values.value(categories_view::kCategory).toString();
    return names;
  }
  void Close() override {
    // Close() can run twice (explicitly and from the destructor), but the flag lets data_->Close()
    // run only once.
    if (open_) data_->Close();
    open_ = false;
  }

 private:
  ChecklistData* data_;
  bool open_ = false;
};

class DataItemSource : public ItemSource {
 public:
  explicit DataItemSource(ChecklistData* data) : data_(data) {}
  ~DataItemSource() override { Close(); }

  bool Open() override {
    // On failure both open_ and passing_ stay unset, so Next() and EstimatedCount() give nullopt.
    if (!data_ || !data_->Open()) return false;
    open_ = true;
    std::vector<ItemRecord> all;
    for (const platform::Row& row : AllRows(data_->items()))
      all.push_back({row.values.value(items_view::kChecklistName).toString(),
                     row.values.value(items_view::kSubCategory).toString(),
                     row.values.value(items_view::kPriority).toDouble(),
                     row.values.value(items_view::kItem).toString()});
    passing_ = std::make_unique<VectorItemSource>(std::move(all));
    // If this Open fails, the data stays open until Close() runs.
    return passing_->Open();
  }
  std::optional<ItemRecord> Next() override {
    return passing_ ? passing_->Next() : std::nullopt;
  }
  std::optional<qint64> EstimatedCount() const override {
    return passing_ ? passing_->EstimatedCount() : std::nullopt;
  }
  void Close() override {
    // The record source goes first, then the data it was read from is closed.
    if (passing_) passing_->Close();
    passing_.reset();
    if (open_) data_->Close();
    open_ = false;
  }

 private:
  ChecklistData* data_;
  bool open_ = false;
  std::unique_ptr<VectorItemSource> passing_;
};

}  // namespace

void UseChecklistDataForPrinting(PrintingEnvironment& environment) {
  // Each call makes a fresh source over the calling context's data. A context without data gets a
  // source whose Open() fails.
  environment.items = [](ThreadContext& context, const ItemQuery&) -> std::unique_ptr<ItemSource> {
    return std::make_unique<DataItemSource>(context.data());
  };
  environment.categories = [](ThreadContext& context) -> std::unique_ptr<CategorySource> {
    return std::make_unique<DataCategorySource>(context.data());
  };
}

}  // namespace ravelin
