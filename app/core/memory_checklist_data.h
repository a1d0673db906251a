// MemoryChecklistStorage: the three tables kept in memory, behind the same
// contract as the table-backed storage (checklist_data.h). Tests run the
// maintenance windows over it; the program uses it until the table managers
// provide the table-backed storage.
//
// The tables are shared by every context connected to the storage; each
// context gets its own views (ordering, filter) and its own open count.
// Cascades are all or nothing: the three tables' records are taken before
// the first write and put back when any write fails, as a rolled-back
// transaction leaves them.
//
// Failure injection for tests, besides the tables' own FailNext():
// FailNextBegin() makes the next cascade's transaction fail to begin;
// FailNextOpen() makes the next Open() of any context fail as a table that
// cannot be opened (message 26 through the context's error manager).
#pragma once

#include <optional>

#include "app/core/checklist_data.h"
#include "platform/data/memory_table.h"

namespace ravelin {

class MemoryChecklistStorage : public ChecklistStorage {
 public:
  MemoryChecklistStorage();
  ~MemoryChecklistStorage() override;

  platform::MemoryTable& items() { return items_; }
  platform::MemoryTable& categories() { return categories_; }
  platform::MemoryTable& checklists() { return checklists_; }

  void FailNextBegin(int error_code, QString error_text, QString file = QStringLiteral("CheckLists"));
  void FailNextOpen(int error_code, QString error_text, QString file = QStringLiteral("items"));

  std::unique_ptr<ChecklistData> Connect(platform::ErrorManager* errors,
                                         DictionaryInstance* dictionary = nullptr) override;

  // Cascades (called by the contexts' CheckLists stores).
  platform::StoreResult DeleteChecklist(platform::RecordId id);
  platform::StoreResult ChangeChecklist(platform::RecordId id, const QVariantList& as_read,
                                        const QVariantList& values);
  EnsureOutcome EnsureChecklist(const QString& name);

  // Taken by the next Open() / cascade; empty when none is pending.
  std::optional<platform::StoreResult> TakeOpenFailure();

 private:
  struct Image;
  Image Take() const;
  void PutBack(const Image& image);
  std::optional<platform::StoreResult> TakeBeginFailure();

  platform::MemoryTable items_;
  platform::MemoryTable categories_;
  platform::MemoryTable checklists_;
  std::optional<platform::StoreResult> begin_failure_;
  std::optional<platform::StoreResult> open_failure_;
};

}  // namespace ravelin
