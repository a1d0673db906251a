/*
 * Keeps the three checklist tables in memory and gives each connected context its own views, plus
 * stores that check text sizes before any table is written. CheckedStore wraps a table's store and
 * refuses values whose text columns cannot be stored. CheckListsStore sends checklist changes and
 * deletes to MemoryChecklistStorage, which cascades them to the child tables. Before writing, each
 * cascade copies all three tables with Take, and it restores them with PutBack when any write
 * fails. One-shot failures set by FailNextOpen and FailNextBegin are consumed by the next Open or
 * the next cascade.
 */
#include "app/core/memory_checklist_data.h"

#include "platform/error_manager.h"

namespace ravelin {
namespace {

using platform::MemoryTable;
using platform::MemoryTableView;
using platform::RecordId;
using platform::Row;
using platform::StoreOutcome;
using platform::StoreResult;

// Removes only trailing U+0020 spaces and leaves leading blanks and other whitespace: "Milk  "
// becomes "Milk", and " Milk" is unchanged.
QString Trimmed(const QString& text) {
  qsizetype end = text.size();
  while (end > 0 && text.at(end - 1) == u' ') --end;
  return text.left(end);
}

// Linking fields compare exactly: all 40 bytes, letter case included.
bool SameName(const QVariant& a, const QString& name) { return Trimmed(a.toString()) == name; }

// Only the outcome and reason are set; id, code and file keep their defaults.
StoreResult Refused(const QString& reason) {
  StoreResult r;
  r.outcome = StoreOutcome::kFailed;
  r.error_text = reason;
  return r;
}

// A store that refuses text its table cannot hold before the table sees it.
class CheckedStore : public platform::RecordStore {
 public:
  // One checked column: its index in the view's values, the byte capacity of its field, and the
  // label the refusal names.
  struct Text {
    int column;
    int bytes;
    QString label;
  };
  CheckedStore(platform::RecordStore& inner, std::vector<Text> texts)
      : inner_(inner), texts_(std::move(texts)) {}

  QString message_name() const override { return inner_.message_name(); }
  StoreResult Insert(const QVariantList& values) override {
    if (QString reason = Check(values); !reason.isEmpty()) return Refused(reason);
    return inner_.Insert(values);
  }
  StoreResult Change(RecordId id, const QVariantList& as_read,
                     const QVariantList& values) override {
    if (QString reason = Check(values); !reason.isEmpty()) return Refused(reason);
    return inner_.Change(id, as_read, values);
  }
  // A delete carries no values, so it goes straight through.
  StoreResult Delete(RecordId id) override { return inner_.Delete(id); }

  // Checks columns in the order given and returns the first reason found, or an empty string when
  // all pass. A missing value reads as an empty string through QVariantList::value. It is public
  // so that CheckListsStore can check values before it bypasses Change.
  QString Check(const QVariantList& values) const {
    for (const Text& t : texts_) {
      const QString reason = UnstorableReason(values.value(t.column).toString(), t.bytes, t.label);
      if (!reason.isEmpty()) return reason;
    }
    return {};
  }

 private:
  platform::RecordStore& inner_;
  std::vector<Text> texts_;
};

// CheckLists: inserts checked, deletes and name changes cascade.
class CheckListsStore : public platform::RecordStore {
 public:
  // Only the checklist name column is checked.
  CheckListsStore(MemoryChecklistStorage& storage, platform::RecordStore& table)
      : storage_(storage), checked_(table, {{checklists_view::kName, kNameBytes, QStringLiteral("CHE:CheckListName")}}) {}

  QString message_name() const override { return checked_.message_name(); }
  StoreResult Insert(const QVariantList& values) override { return checked_.Insert(values); }
  StoreResult Change(RecordId id, const QVariantList& as_read,
                     const QVariantList& values) override {
    // Values are checked here and then sent to the storage's cascade, not to checked_.Change, so
    // that a rename also reaches the items that carry the old name.
    if (QString reason = checked_.Check(values); !reason.isEmpty()) return Refused(reason);
    return storage_.ChangeChecklist(id, as_read, values);
  }
  StoreResult Delete(RecordId id) override { return storage_.DeleteChecklist(id); }

 private:
  MemoryChecklistStorage& storage_;
  CheckedStore checked_;
};

class MemoryChecklistData : public ChecklistData {
 public:
  // The stores wrap this context's views, not the shared tables. The views are declared before the
  // stores, so they exist by the time the stores are built from them.
  MemoryChecklistData(MemoryChecklistStorage& storage, platform::ErrorManager* errors)
      : storage_(storage),
        errors_(errors),
        items_(storage.items()),
        categories_(storage.categories()),
        checklists_(storage.checklists()),
        items_store_(items_,
                     {{items_view::kChecklistName, kNameBytes, QStringLiteral("ITE:ChecklistName")},
                      {items_view::kItem, kItemBytes, QStringLiteral("ITE:Item")},
                      {items_view::kSubCategory, kSubCategoryBytes,
                       QStringLiteral("ITE:SubCategory")}}),
        categories_store_(categories_,
                          {{categories_view::kCategory, kNameBytes, QStringLiteral("CAT:Category")}}),
        checklists_store_(storage, checklists_) {}

  bool Open() override {
    // The pending failure is consumed here, so only the first Open after FailNextOpen fails. It is
    // reported through errors_ when one was given, and the open count stays unchanged.
    if (auto failure = storage_.TakeOpenFailure()) {
      platform::MessageArgs args;
      args.file = failure->file;
      args.error_text = failure->error_text;
      args.error_code = failure->error_code;
      if (errors_) errors_->Throw(platform::msg::kFileAccessError, args);
      return false;
    }
    ++open_count_;
    return true;
  }
  void Close() override {
    // Extra Close calls stop at zero.
    if (open_count_ > 0) --open_count_;
  }
  int open_count() const override { return open_count_; }

  platform::RecordSource& items() override { return items_; }
  platform::RecordStore& items_store() override { return items_store_; }
  platform::RecordSource& categories() override { return categories_; }
  platform::RecordStore& categories_store() override { return categories_store_; }
  platform::RecordSource& checklists() override { return checklists_; }
  platform::RecordStore& checklists_store() override { return checklists_store_; }

  EnsureOutcome EnsureChecklist(const QString& name) override {
    return storage_.EnsureChecklist(name);
  }

 private:
  MemoryChecklistStorage& storage_;
  platform::ErrorManager* errors_;
  MemoryTableView items_;
  MemoryTableView categories_;
  MemoryTableView checklists_;
  CheckedStore items_store_;
  CheckedStore categories_store_;
  CheckListsStore checklists_store_;
  int open_count_ = 0;
};

}  // namespace

// Copies of the three tables' rows, taken before a cascade writes and restored when it fails.
struct MemoryChecklistStorage::Image {
  std::vector<Row> items;
  std::vector<Row> categories;
  std::vector<Row> checklists;
};

MemoryChecklistStorage::MemoryChecklistStorage()
    : items_(QStringLiteral("items"), ItemsColumns()),
      categories_(QStringLiteral("Categories"), CategoriesColumns()),
      checklists_(QStringLiteral("CheckLists"), CheckListsColumns()) {}

MemoryChecklistStorage::~MemoryChecklistStorage() = default;

std::unique_ptr<ChecklistData> MemoryChecklistStorage::Connect(platform::ErrorManager* errors,
                                                              DictionaryInstance*) {
  return std::make_unique<MemoryChecklistData>(*this, errors);
}

// The failure is only stored here. It is returned by the next cascade that begins a transaction:
// deleting an existing checklist, or changing a checklist's name. A second call before then
// replaces the first.
void MemoryChecklistStorage::FailNextBegin(int error_code, QString error_text, QString file) {
  StoreResult r;
  r.outcome = StoreOutcome::kNotBegun;
  r.error_code = error_code;
  r.error_text = std::move(error_text);
  r.file = std::move(file);
  begin_failure_ = r;
}

void MemoryChecklistStorage::FailNextOpen(int error_code, QString error_text, QString file) {
  StoreResult r;
  r.outcome = StoreOutcome::kFailed;
  r.error_code = error_code;
  r.error_text = std::move(error_text);
  r.file = std::move(file);
  open_failure_ = r;
}

// The swap leaves open_failure_ empty, so each injected failure is returned once.
std::optional<StoreResult> MemoryChecklistStorage::TakeOpenFailure() {
  std::optional<StoreResult> f;
  f.swap(open_failure_);
  return f;
}

std::optional<StoreResult> MemoryChecklistStorage::TakeBeginFailure() {
  std::optional<StoreResult> f;
  f.swap(begin_failure_);
  return f;
}

MemoryChecklistStorage::Image MemoryChecklistStorage::Take() const {
  return {items_.rows(), categories_.rows(), checklists_.rows()};
}

void MemoryChecklistStorage::PutBack(const Image& image) {
  items_.Restore(image.items);
  categories_.Restore(image.categories);
  checklists_.Restore(image.checklists);
}

StoreResult MemoryChecklistStorage::DeleteChecklist(RecordId id) {
  // An unknown id is reported before the begin failure is taken, so a pending begin failure
  // survives a delete that finds nothing.
  const std::optional<Row> parent = checklists_.Fetch(id);
  if (!parent) {
    StoreResult r;
    r.outcome = StoreOutcome::kNotFound;
    r.id = id;
    r.error_code = 35;
    r.error_text = QStringLiteral("Record Not Found");
    return r;
  }
  if (auto failure = TakeBeginFailure()) return *failure;
  const Image before = Take();
  const QString name = Trimmed(parent->values.value(checklists_view::kName).toString());

  // The children in the order of their relations: items, then Categories.
  struct Child {
    MemoryTable& table;
    int column;
  };
  // Items are matched on their checklist name and Categories on their category column, both
  // against the parent's trimmed name.
  for (const Child& child : {Child{items_, items_view::kChecklistName},
                             Child{categories_, categories_view::kCategory}}) {
    // Ids are gathered first and deleted afterwards, so no table is changed while its rows are
    // being walked.
    std::vector<RecordId> doomed;
    for (const Row& row : child.table.rows())
      if (SameName(row.values.value(child.column), name)) doomed.push_back(row.id);
    for (RecordId doomed_id : doomed) {
      StoreResult r = child.table.Delete(doomed_id);
      // On a child's failure all three tables are put back, and the result is marked related and
      // names the child table.
      if (!r.ok()) {
        PutBack(before);
        r.outcome = StoreOutcome::kFailed;
        r.related = true;
        r.file = child.table.message_name();
        return r;
      }
    }
  }
  // The parent goes last, once every child is gone.
  StoreResult r = checklists_.Delete(id);
  if (!r.ok()) {
    PutBack(before);
    r.file = checklists_.message_name();
    r.related = false;
  }
  return r;
}

StoreResult MemoryChecklistStorage::ChangeChecklist(RecordId id, const QVariantList& as_read,
                                                    const QVariantList& values) {
  const QString old_name = Trimmed(as_read.value(checklists_view::kName).toString());
  const QString new_name = Trimmed(values.value(checklists_view::kName).toString());
  // Names are compared after trailing spaces are cut, so "Home" to "Home  " is a plain change: no
  // transaction begins and no pending begin failure is consumed.
  if (old_name == new_name) return checklists_.Change(id, as_read, values);
  if (auto failure = TakeBeginFailure()) return *failure;
  const Image before = Take();
  StoreResult r = checklists_.Change(id, as_read, values);
  if (!r.ok()) {
    PutBack(before);
    r.file = checklists_.message_name();
    return r;
  }
  // Walks the snapshot, whose rows hold the items as they were before the change, so each row's
  // values match the stored row when passed as as_read.
  for (const Row& row : before.items) {
    if (!SameName(row.values.value(items_view::kChecklistName), old_name)) continue;
    QVariantList renamed = row.values;
    renamed[items_view::kChecklistName] = new_name;
    StoreResult child = items_.Change(row.id, row.values, renamed);
    if (!child.ok()) {
      PutBack(before);
      // A child's changed-elsewhere outcome becomes kFailed, and other outcomes are kept. The id
      // is set to the parent's, so the failure is reported against the checklist being changed.
      child.outcome = child.outcome == StoreOutcome::kChangedElsewhere ? StoreOutcome::kFailed
                                                                        : child.outcome;
      child.related = true;
      child.file = items_.message_name();
      child.id = id;
      return child;
    }
  }
  r.id = id;
  return r;
}

// Refuses a name that is empty after trimming or cannot be stored. A case-insensitive match
// ("milk" finds "Milk") counts as found. Otherwise the trimmed name is inserted as a single write,
// so nothing needs putting back.
EnsureOutcome MemoryChecklistStorage::EnsureChecklist(const QString& name) {
  const QString n = Trimmed(name);
  if (n.isEmpty() || !UnstorableReason(n, kNameBytes, QString()).isEmpty())
    return EnsureOutcome::kRefused;
  // CHE:ByName compares without regard to case.
  for (const Row& row : checklists_.rows())
    if (Trimmed(row.values.value(checklists_view::kName).toString())
            .compare(n, Qt::CaseInsensitive) == 0)
      return EnsureOutcome::kFound;
  return checklists_.Insert({n}).ok() ? EnsureOutcome::kAdded : EnsureOutcome::kFailed;
}

}  // namespace ravelin
