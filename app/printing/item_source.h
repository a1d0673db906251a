// The record seams of printing: where the reports get their items and the
// selection windows their checklist names.
//
// A report does not read the `items` table itself. It asks an ItemSource for
// the items that pass its filter, in its order, one at a time. The query it
// passes says what the view over `items` is:
//   filter  "ITE:ChecklistName=pcat" (the pocket list writes it in lower
//           case); `pcat` is the process-wide ravelin::pcat, to be bound
//           under the name "pcat" before the filter is set. Equal means
//           equal character for character, letter case included, trailing
//           blanks ignored ("HOME" is not "Home").
//   order   the key `ITE:ByItem` (checklist name, sub-category, priority,
//           item, ascending, case ignored), plus "ITE:SubCategory" appended
//           for the report with note space (same resulting order).
// Open() opens `items` (with its related tables) through the calling
// context's table managers, which tell the user about failures; the source
// may send the driver option "QUICKSCAN=on" there, which the engine ignores.
// Next() yields the next record that passes, text already converted from the
// stored Windows-1252 bytes. EstimatedCount() is the number of records that
// will pass when it is cheap to know (it drives the progress bar), nothing
// otherwise.
//
// VectorItemSource applies exactly these rules to records held in memory:
// the tests drive every report through it, and it is the reference for the
// table-backed source that plugs in here.
//
// CategorySource gives a selection window the names of every `Categories`
// record (every record, no filter, duplicates kept); the window sorts them.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace ravelin {

class ThreadContext;

struct ItemRecord {
  QString checklist_name;  // ITE:ChecklistName
  QString sub_category;    // ITE:SubCategory
  double priority = 0;     // ITE:Priority
  QString item;            // ITE:Item
};

struct ItemQuery {
  QString filter;        // "ITE:ChecklistName=pcat"
  QString key;           // "ITE:ByItem"
  QString appended_order;  // "ITE:SubCategory" or empty
};

class ItemSource {
 public:
  virtual ~ItemSource() = default;
  virtual bool Open() = 0;
  virtual std::optional<ItemRecord> Next() = 0;
  virtual std::optional<qint64> EstimatedCount() const = 0;
  virtual void Close() = 0;
};

class CategorySource {
 public:
  virtual ~CategorySource() = default;
  // Opens `Categories` through the context's table managers.
  virtual bool Open() = 0;
  virtual QStringList Names() = 0;
  virtual void Close() = 0;
};

using ItemSourceFactory =
    std::function<std::unique_ptr<ItemSource>(ThreadContext& context, const ItemQuery& query)>;
using CategorySourceFactory =
    std::function<std::unique_ptr<CategorySource>(ThreadContext& context)>;

// Whether `name` (a checklist name as stored) equals `pcat` under the
// filter's rule: Windows-1252 bytes compared exactly, trailing blanks ignored.
bool MatchesPcat(const QString& name, const QByteArray& pcat);

// Orders items as the key ITE:ByItem does.
bool ItemKeyLess(const ItemRecord& a, const ItemRecord& b);

class VectorItemSource : public ItemSource {
 public:
  // `pcat` is read when the source opens, as the filter reads the bound
  // variable; nothing given reads ravelin::pcat.
  explicit VectorItemSource(std::vector<ItemRecord> all,
                            std::optional<QByteArray> pcat = std::nullopt);

  bool Open() override;
  std::optional<ItemRecord> Next() override;
  std::optional<qint64> EstimatedCount() const override;
  void Close() override;

  bool is_open() const { return open_; }
  int opens() const { return opens_; }

 private:
  std::vector<ItemRecord> all_;
  std::optional<QByteArray> pcat_;
  std::vector<ItemRecord> passing_;
  size_t next_ = 0;
  bool open_ = false;
  int opens_ = 0;
};

class VectorCategorySource : public CategorySource {
 public:
  explicit VectorCategorySource(QStringList names) : names_(std::move(names)) {}
  bool Open() override { return true; }
  QStringList Names() override { return names_; }
  void Close() override {}

 private:
  QStringList names_;
};

}  // namespace ravelin
