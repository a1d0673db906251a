/*
 * Implements the checklist data contract over engine tables reached through a context's data
 * dictionary. Each TableView reads one table's record buffer through a RowCodec, which converts
 * between view values and record fields. Reading picks a WalkReader over record order, or over the
 * first key when the ordering matches it; otherwise a SortedReader loads every row and sorts them
 * in memory. TableStore checks text, then writes through the table's relation manager, and on a
 * change it rereads the record to detect edits made elsewhere. TableChecklistData ties the views
 * and stores together and counts opens of the items relation.
 */
#include "app/core/table_checklist_data.h"

#include <algorithm>
#include <cstring>

#include "app/core/data_dictionary.h"
#include "app/core/table_managers.h"
#include "platform/text/cp1252.h"

namespace ravelin {
namespace {

using platform::ColumnInfo;
using platform::ColumnType;
using platform::RecordId;
using platform::Row;
using platform::StoreOutcome;
using platform::StoreResult;

// One column of a view: the record field it shows and, for text, the label
// a refusal names.
struct ViewColumn {
  // 0-based index of the record field this column shows.
  int field;
  ColumnType type;
  QString label;
};

QString TrimmedRight(const QString& text) {
  qsizetype end = text.size();
  while (end > 0 && text.at(end - 1) == u' ') --end;
  return text.left(end);
}

// Between a view's values and a table's record buffer.
class RowCodec {
 public:
  RowCodec(TableInstance& table, std::vector<ViewColumn> columns)
      : table_(table), columns_(std::move(columns)) {}

  const std::vector<ViewColumn>& columns() const { return columns_; }
  TableInstance& table() const { return table_; }

  // A span into the table's current record buffer at the field's offset, so it reflects whichever
  // record was last loaded. fields.at throws on an index the declaration lacks.
  std::span<uint8_t> FieldBytes(int field) const {
    const tessera::FieldDescription& f =
        table_.declaration().fields.at(static_cast<size_t>(field));
    return {table_.record() + f.offset, f.size()};
  }

  // Values come out in column order: numbers through GetReal, and text decoded from the field's
  // bytes.
  QVariantList Read() const {
    QVariantList values;
    for (const ViewColumn& c : columns_) {
      if (c.type == ColumnType::kNumber)
        values << table_.GetReal(c.field);
      else
        values << platform::text::ReadStringField(FieldBytes(c.field));
    }
    return values;
  }

  // Why `values` cannot be stored, or empty.
  QString Check(const QVariantList& values) const {
    // Only text columns are checked, each against its own field's byte size; value i belongs to
    // columns_[i].
    for (size_t i = 0; i < columns_.size(); ++i) {
      const ViewColumn& c = columns_[i];
      if (c.type != ColumnType::kText) continue;
      const platform::text::FieldCheck check = platform::text::CheckStringField(
          values.value(static_cast<int>(i)).toString(), FieldBytes(c.field).size(), c.label);
      if (!check.ok()) return check.message;
    }
    return {};
  }

  // Writes checked values into the record buffer.
  void Write(const QVariantList& values) const {
    // The result of WriteStringField is dropped because every caller in this file runs Check on
    // the same values first.
    for (size_t i = 0; i < columns_.size(); ++i) {
      const ViewColumn& c = columns_[i];
      const QVariant v = values.value(static_cast<int>(i));
      if (c.type == ColumnType::kNumber)
        table_.SetReal(c.field, v.toDouble());
      else
        (void)platform::text::WriteStringField(v.toString(), FieldBytes(c.field), c.label);
    }
  }

  // Whether the record as stored (`stored`, as Read gives it) still holds
  // what the caller read (`as_read`, trailing blanks aside).
  bool Same(const QVariantList& stored, const QVariantList& as_read) const {
    // Numbers compare as doubles. For text, trailing spaces are cut from as_read only, so an
    // as_read of "Milk   " matches a stored "Milk".
    for (size_t i = 0; i < columns_.size(); ++i) {
      const int at = static_cast<int>(i);
      if (columns_[i].type == ColumnType::kNumber) {
        if (stored.value(at).toDouble() != as_read.value(at).toDouble()) return false;
      } else if (stored.value(at).toString() != TrimmedRight(as_read.value(at).toString())) {
        return false;
      }
    }
    return true;
  }

 private:
  TableInstance& table_;
  std::vector<ViewColumn> columns_;
};

// Passed as the key to mean a walk in record order.
constexpr int kNoKey = -1;
constexpr int kEndOfSequence = 33;

// A view of one table through the context's instance.
class TableView : public platform::RecordSource {
 public:
  TableView(FileManager& file, QList<ColumnInfo> infos, std::vector<ViewColumn> columns)
      : file_(file), infos_(std::move(infos)), codec_(file.table(), std::move(columns)) {}

  FileManager& file() { return file_; }
  const RowCodec& codec() const { return codec_; }

  QList<ColumnInfo> columns() const override { return infos_; }
  void SetOrdering(const platform::Ordering& ordering) override { ordering_ = ordering; }
  platform::Ordering ordering() const override { return ordering_; }
  void SetFilter(const platform::RowFilter& filter) override { filter_ = filter; }
  platform::RowFilter filter() const override { return filter_; }

  std::unique_ptr<platform::RowReader> Read() override;

  std::optional<Row> Fetch(RecordId id) override {
    // Ids of zero or below are rejected without touching the table. GetByNumber loads the record
    // into the buffer that Current then reads.
    if (id <= 0 || !file_.ops().GetByNumber(id).ok()) return std::nullopt;
    return Current(id);
  }

  // Reads whatever record the buffer holds now and tags it with id, so callers position the table
  // first.
  Row Current(RecordId id) const { return {id, codec_.Read()}; }

  // The key that walks `ordering_`, and in which direction.
  bool KeyServes(bool* backward) const {
    // Only the first key is tried. The ordering must cover a prefix of its components, each sort
    // column's field must equal the matching component, no component may be descending, and every
    // sort column must share one direction. For example, ordering by a column whose field is the
    // key's first component, descending, gives a backward walk.
    if (ordering_.isEmpty()) return false;
    const tessera::TableDeclaration& d = codec_.table().declaration();
    if (d.keys.empty()) return false;
    const std::vector<tessera::KeyComponent>& parts = d.keys.front().components;
    // More sort columns than key components cannot be served by the key.
    if (ordering_.size() > static_cast<qsizetype>(parts.size())) return false;
    for (qsizetype i = 0; i < ordering_.size(); ++i) {
      const platform::SortColumn& s = ordering_[i];
      if (s.column < 0 || s.column >= static_cast<int>(codec_.columns().size())) return false;
      if (codec_.columns()[s.column].field != parts[i].index() || parts[i].descending())
        return false;
      if (s.descending != ordering_.front().descending) return false;
    }
    *backward = ordering_.front().descending;
    return true;
  }

 private:
  FileManager& file_;
  QList<ColumnInfo> infos_;
  RowCodec codec_;
  platform::Ordering ordering_;
  platform::RowFilter filter_;
};

// Walks the table in record order or in its key's order, a page at a time.
class WalkReader : public platform::RowReader {
 public:
  WalkReader(TableView& view, int key, bool backward, platform::RowFilter filter)
      : view_(view), key_(key), backward_(backward), filter_(std::move(filter)) {}

  std::vector<Row> Next(int max) override {
    std::vector<Row> rows;
    if (done_) return rows;
    tessera::TableOps& ops = view_.file().ops();
    tessera::Status s;
    // The first call picks record order or the key. Later calls restore the saved position,
    // because Fetch and the stores move the same table between pages.
    if (!started_)
      s = key_ == kNoKey ? ops.SetRecordOrder() : ops.SetKey(key_);
    else
      s = key_ == kNoKey ? ops.Reset(position_) : ops.ResetKey(key_, position_);
    if (!s.ok()) {
      done_ = true;
      return rows;
    }
    bool first = true;
    bool moved = false;
    // Rows the filter rejects don't count toward max, so a page is short only when the walk ends.
    while (static_cast<int>(rows.size()) < max) {
      s = backward_ ? ops.Previous() : ops.Next();
      if (!s.ok()) {
        done_ = true;  // the end (33), or a failure that ends the walk
        break;
      }
      const RecordId n = ops.Pointer().value();
      // Finding the place again reads the last row once more (or, in record
      // order, the highest record when nothing lies beyond it).
      const bool seen = started_ && (key_ == kNoKey ? n <= last_ : first && n == last_);
      first = false;
      moved = true;
      last_ = key_ == kNoKey ? std::max(last_, n) : n;
      if (seen) continue;
      Row row = view_.Current(n);
      if (!filter_.empty() && !filter_.accepts(row.values)) continue;
      rows.push_back(std::move(row));
    }
    started_ = true;
    // The position is saved only when the walk moved and has not ended. If the position cannot be
    // read, the walk ends.
    if (moved && !done_) {
      const tessera::Result<std::string> p = key_ == kNoKey ? ops.Position() : ops.PositionKey(key_);
      if (p.ok())
        position_ = p.value();
      else
        done_ = true;
    }
    return rows;
  }

  bool AtEnd() const override { return done_; }

 private:
  TableView& view_;
  const int key_;
  const bool backward_;
  platform::RowFilter filter_;
  bool started_ = false;
  bool done_ = false;
  std::string position_;
  RecordId last_ = 0;
};

// Every row, sorted as the browse compares values.
class SortedReader : public platform::RowReader {
 public:
  // Reads every accepted row in record order, 1024 at a time, when the reader is built.
  // stable_sort keeps record order among equal rows, and Next moves rows out page by page.
  SortedReader(TableView& view, platform::Ordering ordering, platform::RowFilter filter) {
    WalkReader all(view, kNoKey, false, std::move(filter));
    while (!all.AtEnd())
      for (Row& row : all.Next(1024)) rows_.push_back(std::move(row));
    const QList<ColumnInfo> columns = view.columns();
    std::stable_sort(rows_.begin(), rows_.end(), [&](const Row& a, const Row& b) {
      return platform::CompareRows(a.values, b.values, ordering, columns) < 0;
    });
  }
  std::vector<Row> Next(int max) override {
    std::vector<Row> page;
    while (next_ < rows_.size() && static_cast<int>(page.size()) < max)
      page.push_back(std::move(rows_[next_++]));
    return page;
  }
  bool AtEnd() const override { return next_ >= rows_.size(); }

 private:
  std::vector<Row> rows_;
  size_t next_ = 0;
};

std::unique_ptr<platform::RowReader> TableView::Read() {
  bool backward = false;
  // No ordering walks record order; an ordering the first key serves walks key 0; any other
  // ordering is sorted in memory.
  if (ordering_.isEmpty()) return std::make_unique<WalkReader>(*this, kNoKey, false, filter_);
  if (KeyServes(&backward)) return std::make_unique<WalkReader>(*this, 0, backward, filter_);
  return std::make_unique<SortedReader>(*this, ordering_, filter_);
}

StoreResult Refused(const QString& reason) {
  StoreResult r;
  r.outcome = StoreOutcome::kFailed;
  r.error_text = reason;
  return r;
}

// Carries the engine's current error text with the record-not-found code.
StoreResult NotFound(RecordId id) {
  StoreResult r;
  r.outcome = StoreOutcome::kNotFound;
  r.id = id;
  r.error_code = code::kRecordNotFound;
  r.error_text = EngineErrorText();
  return r;
}

QString MessageName(TableId id) { return QString::fromStdString(Shape(id).message_name); }

// A write through a relation manager, as a store answers it.
StoreResult FromOutcome(const WriteOutcome& w, TableId own, RecordId id) {
  StoreResult r;
  r.id = id;
  if (w.ok()) return r;
  r.outcome = w.not_begun ? StoreOutcome::kNotBegun : StoreOutcome::kFailed;
  r.error_code = w.code;
  r.error_text = w.error_text;
  r.related = w.related;
  if (w.table != own || w.not_begun) r.file = MessageName(w.table);
  return r;
}

// Writes to one table through its relation manager.
class TableStore : public platform::RecordStore {
 public:
  TableStore(RelationManager& relation, TableView& view) : relation_(relation), view_(view) {}

  QString message_name() const override { return relation_.file().message_name(); }

  // The buffer is cleared first so fields the view lacks are blank. The new id is read from the
  // pointer after a successful insert, and kNoRecord is used otherwise.
  StoreResult Insert(const QVariantList& values) override {
    if (QString reason = view_.codec().Check(values); !reason.isEmpty()) return Refused(reason);
    FileManager& file = relation_.file();
    file.table().Clear();
    view_.codec().Write(values);
    const WriteOutcome w = relation_.Insert();
    const RecordId id = w.ok() ? file.ops().Pointer().value() : platform::kNoRecord;
    return FromOutcome(w, file.id(), id);
  }

  StoreResult Change(RecordId id, const QVariantList& as_read,
                     const QVariantList& values) override {
    if (QString reason = view_.codec().Check(values); !reason.isEmpty()) return Refused(reason);
    FileManager& file = relation_.file();
    tessera::TableOps& ops = file.ops();
    (void)ops.Watch();
    // Loads the record by number so the stored values can be compared with what the caller read.
    const tessera::Status read = ops.GetByNumber(id);
    if (read.code() == code::kRecordNotFound) return NotFound(id);
    if (!read.ok()) return FromOutcome({read.code(), EngineErrorText(), file.id()}, file.id(), id);
    const QVariantList stored = view_.codec().Read();
    // A mismatch returns kChangedElsewhere with the stored values, and nothing is written.
    if (!view_.codec().Same(stored, as_read)) return ChangedElsewhere(id, stored);
    TableInstance& t = file.table();
    // A copy of the record as read, taken before Write overwrites the buffer, for the relation
    // manager's update.
    const std::vector<uint8_t> before(t.record(), t.record() + t.declaration().record_size);
    view_.codec().Write(values);
    const WriteOutcome w = relation_.Update(before);
    // A change conflict on the store's own table is refetched, so the caller gets the current
    // values, or not-found when the record is gone.
    if (w.code == code::kRecordChanged && !w.related) {
      const std::optional<Row> now = view_.Fetch(id);
      if (!now) return NotFound(id);
      return ChangedElsewhere(id, now->values);
    }
    // A record that is not found or not available on the store's own table, and can no longer be
    // fetched, is reported as not found.
    if ((w.code == code::kRecordNotFound || w.code == code::kRecordNotAvailable) && !w.related &&
        !w.not_begun && !view_.Fetch(id))
      return NotFound(id);
    return FromOutcome(w, file.id(), id);
  }

  StoreResult Delete(RecordId id) override {
    FileManager& file = relation_.file();
    // Loads the record by number so the relation manager deletes that record.
    const tessera::Status read = file.ops().GetByNumber(id);
    if (read.code() == code::kRecordNotFound) return NotFound(id);
    if (!read.ok()) return FromOutcome({read.code(), EngineErrorText(), file.id()}, file.id(), id);
    return FromOutcome(relation_.Delete(), file.id(), id);
  }

 private:
  static StoreResult ChangedElsewhere(RecordId id, const QVariantList& current) {
    StoreResult r;
    r.outcome = StoreOutcome::kChangedElsewhere;
    r.id = id;
    r.error_code = code::kRecordChanged;
    r.error_text = QStringLiteral("Record Changed By Another Station");
    r.current = current;
    return r;
  }

  RelationManager& relation_;
  TableView& view_;
};

class TableChecklistData : public ChecklistData {
 public:
  // Items view columns map to record fields 0, 3, 2 and 1, with column 2 as the number. The views
  // are declared before the stores, so they exist when the stores are built from them.
  explicit TableChecklistData(DictionaryInstance& d)
      : dictionary_(d),
        items_(d.file(TableId::kItems), ItemsColumns(),
               {{0, ColumnType::kText, QStringLiteral("ITE:ChecklistName")},
                {3, ColumnType::kText, QStringLiteral("ITE:Item")},
                {2, ColumnType::kNumber, QString()},
                {1, ColumnType::kText, QStringLiteral("ITE:SubCategory")}}),
        categories_(d.file(TableId::kCategories), CategoriesColumns(),
                    {{0, ColumnType::kText, QStringLiteral("CAT:Category")}}),
        checklists_(d.file(TableId::kCheckLists), CheckListsColumns(),
                    {{0, ColumnType::kText, QStringLiteral("CHE:CheckListName")}}),
        items_store_(d.relation(TableId::kItems), items_),
        categories_store_(d.relation(TableId::kCategories), categories_),
        checklists_store_(d.relation(TableId::kCheckLists), checklists_) {}

  // Closes every open this object still holds.
  ~TableChecklistData() override {
    while (open_count_ > 0) Close();
  }

  bool Open() override {
    // items with its related tables: all three.
    if (!dictionary_.relation(TableId::kItems).Open()) return false;
    ++open_count_;
    return true;
  }
  void Close() override {
    // Extra Close calls are ignored.
    if (open_count_ == 0) return;
    --open_count_;
    dictionary_.relation(TableId::kItems).Close();
  }
  int open_count() const override { return open_count_; }

  platform::RecordSource& items() override { return items_; }
  platform::RecordStore& items_store() override { return items_store_; }
  platform::RecordSource& categories() override { return categories_; }
  platform::RecordStore& categories_store() override { return categories_store_; }
  platform::RecordSource& checklists() override { return checklists_; }
  platform::RecordStore& checklists_store() override { return checklists_store_; }

  EnsureOutcome EnsureChecklist(const QString& name) override {
    // Looks the name up through key 0 after writing it into a cleared buffer. If it is missing,
    // the buffer is cleared and the name written again before the insert, so the new record holds
    // only the name. Any lookup error other than not-found gives kFailed.
    const QString n = TrimmedRight(name);
    if (n.isEmpty() || !UnstorableReason(n, kNameBytes, QString()).isEmpty())
      return EnsureOutcome::kRefused;
    FileManager& file = dictionary_.file(TableId::kCheckLists);
    file.table().Clear();
    checklists_.codec().Write({n});
    // CHE:ByName compares without regard to case.
    const tessera::Status found = file.ops().GetByKey(0);
    if (found.ok()) return EnsureOutcome::kFound;
    if (found.code() != code::kRecordNotFound) return EnsureOutcome::kFailed;
    file.table().Clear();
    checklists_.codec().Write({n});
    return dictionary_.relation(TableId::kCheckLists).Insert().ok() ? EnsureOutcome::kAdded
                                                                   : EnsureOutcome::kFailed;
  }

 private:
  DictionaryInstance& dictionary_;
  TableView items_;
  TableView categories_;
  TableView checklists_;
  TableStore items_store_;
  TableStore categories_store_;
  TableStore checklists_store_;
  int open_count_ = 0;
};

}  // namespace

std::unique_ptr<ChecklistData> TableChecklistStorage::Connect(platform::ErrorManager*,
                                                              DictionaryInstance* dictionary) {
  // No context is made without a dictionary.
  if (!dictionary) return nullptr;
  return std::make_unique<TableChecklistData>(*dictionary);
}

}  // namespace ravelin
