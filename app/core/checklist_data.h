// ChecklistData: everything the maintenance windows ask of the three tables,
// for one window context (in the design: one thread, with its own instances
// of CheckLists, Categories and items and its own table managers).
//
// The windows know nothing else about the tables. ChecklistStorage is where
// the program's data lives (the three files); it connects each new context
// to them. Two contexts connected to one storage see each other's writes the
// next time they read, like two windows over one shared file.
//
// Views (platform::RecordSource) and their columns, in this order:
//   items()       ITE:ChecklistName (text), ITE:Item (text), ITE:Priority
//                 (number), ITE:SubCategory (text): every items record, no
//                 filter, in the table's stored record order until the
//                 caller sets an ordering;
//   categories()  CAT:Category (text): every Categories record, stored order;
//   checklists()  CHE:CheckListName (text): every CheckLists record, stored
//                 order.
// Each view's ordering and filter belong to this context alone.
//
// Writes (platform::RecordStore; message names "items", "Categories",
// "CheckLists"):
//   items_store()       insert, change with the check that no other station
//                       changed the record since it was read (kChangedElsewhere
//                       with the values stored now), delete of one record;
//                       items have no relation rules, nothing else is touched;
//   categories_store()  insert (the name combo's add-when-missing); no rules;
//   checklists_store()  Insert adds one CheckLists record. Delete is the
//                       cascaded delete of a whole checklist and Change the
//                       change of a checklist's name with its cascade; each
//                       is ONE call, run by the table-backed implementation
//                       inside one multi-file transaction (see below).
//
// Nobody here shows a message, except Open() (below). Every write answers a
// platform::StoreResult and the caller shows the numbered message:
//   kDone              the write happened (an insert answers the new record).
//   kChangedElsewhere  change only: another station changed the record since
//                      it was read; nothing written. The item form shows 8,
//                      an in-place edit 7.
//   kNotFound          the record is gone; nothing written.
//   kNotBegun          cascade only: the transaction could not begin (another
//                      process holds the tables' locks past the 2-second
//                      wait); nothing was tried. The caller shows 24 with
//                      %File = result.file (the table whose framing failed)
//                      and %ErrorText, and does not retry.
//   kFailed            the write failed (error_code, error_text for
//                      %ErrorText). For a cascade the transaction was rolled
//                      back. related = true: a related record (an item or the
//                      Categories entry) could not be deleted or renamed;
//                      file names its table; the caller shows 13 (delete) or
//                      28 (change) and ends - no retry question. related =
//                      false: the record itself (for a cascade: the CheckLists
//                      record) could not be written; the caller shows 13 and
//                      then asks 36 (delete; Yes calls Delete again, which
//                      repeats the whole cascade from its first step) or
//                      shows 4/28 (insert/change).
// "Nothing changed" is strict: after any result other than kDone, every
// record of all three tables holds exactly the bytes it held before the call,
// no record was added or removed, and no key entry differs.
//
// Text: names are STRING(40), item texts STRING(60), sub-categories
// STRING(20), stored as Windows-1252 bytes. A write whose text cannot be
// stored in Windows-1252, or whose stored bytes (trailing blanks aside) exceed
// the field, is refused as kFailed with error_code 0 and error_text the
// reason (platform::text::CheckStringField's message); nothing is written.
// Windows check first and show message 1002 themselves; this refusal is the
// last guard, never a truncation.
//
// The cascades, as the table-backed implementation runs them (the relation
// rules of CheckLists -> items and CheckLists -> Categories):
//   Delete(id):  re-read the CheckLists record by id (gone: kNotFound); begin
//                one transaction over CheckLists, items and Categories,
//                waiting up to 2 seconds for their locks (fails: kNotBegun);
//                delete every items record whose ITE:ChecklistName equals the
//                name exactly (all 40 bytes, letter case included), visited
//                through ITE:ByItem from the name; then every Categories
//                record whose CAT:Category equals it exactly, through
//                CAT:ByCategory; then the CheckLists record; commit. Any
//                failure rolls the transaction back. A name with no items and
//                no Categories entry is deleted alone. "Home" never takes
//                "Homework" or "HOME" with it.
//   Change(id, as_read, values): when the name is unchanged, a plain change.
//                Otherwise one transaction as above: the CheckLists record is
//                written back with the check against `as_read`
//                (kChangedElsewhere, rolled back), then every items record
//                whose ITE:ChecklistName equals the old name exactly takes the
//                new name. The Categories entry keeps the old name.
//   Where the engine cannot mark a table for a transaction (80), the
//   cascade runs unframed, as the table managers' rule says; only then can a
//   failure part-way leave the records already done (Tessera tables always
//   take part in transactions, so this does not arise with them).
//
// EnsureChecklist(name) is the speed-add window's lookup: CheckLists is read
// by CHE:ByName, which compares without regard to case; when no record has
// the name (in any letter case), one holding it is added directly (no
// relation rules, no transaction, no message). A blank name is never looked
// up or added (the key is optional: a blank record gets no key entry, so it
// could never be found and every call would add another).
//
// Open()/Close(): a window opens its tables when it opens and closes them
// when it ends. Opening any one table opens all three (their relations);
// opens are counted per context and the tables close when the count returns
// to 0. Open() carries out the table managers' open sequence and shows its
// messages itself (2 and read-only, 12, 26, 29, 30 - the fatal ones end the
// program); it answers false when the window must not open.
#pragma once

#include <QString>
#include <memory>

#include "platform/data/record_source.h"
#include "platform/data/record_store.h"

namespace platform {
class ErrorManager;
}

namespace ravelin {

class DictionaryInstance;

// Column order of the items view.
namespace items_view {
inline constexpr int kChecklistName = 0;
inline constexpr int kItem = 1;
inline constexpr int kPriority = 2;
inline constexpr int kSubCategory = 3;
inline constexpr int kColumnCount = 4;
}  // namespace items_view
namespace categories_view {
inline constexpr int kCategory = 0;
}
namespace checklists_view {
inline constexpr int kName = 0;
}

// Stored sizes of the text fields, in bytes.
inline constexpr int kNameBytes = 40;
inline constexpr int kItemBytes = 60;
inline constexpr int kSubCategoryBytes = 20;

// The columns each view declares (names with their prefixes).
QList<platform::ColumnInfo> ItemsColumns();
QList<platform::ColumnInfo> CategoriesColumns();
QList<platform::ColumnInfo> CheckListsColumns();

// An items record as the view holds it, blank (what an insert starts from).
QVariantList BlankItem();

// Checks that `text` can be stored in a text field of `bytes` bytes; when it
// cannot, shows message 1002 ("Invalid Text") naming `label` and the reason
// and answers false.
bool CheckStorableText(platform::ErrorManager* errors, const QString& text, int bytes,
                       const QString& label);
// The same check without a message: the reason, or empty when it fits.
QString UnstorableReason(const QString& text, int bytes, const QString& label);

enum class EnsureOutcome {
  kFound,    // a record with the name (in any letter case) is there
  kAdded,    // none was; one was added
  kRefused,  // blank, or text CheckLists cannot hold; nothing looked up or added
  kFailed,   // the add failed; nothing added
};

class ChecklistData {
 public:
  virtual ~ChecklistData() = default;

  virtual bool Open() = 0;
  virtual void Close() = 0;
  // How many opens are not closed yet.
  virtual int open_count() const = 0;

  virtual platform::RecordSource& items() = 0;
  virtual platform::RecordStore& items_store() = 0;
  virtual platform::RecordSource& categories() = 0;
  virtual platform::RecordStore& categories_store() = 0;
  virtual platform::RecordSource& checklists() = 0;
  virtual platform::RecordStore& checklists_store() = 0;

  virtual EnsureOutcome EnsureChecklist(const QString& name) = 0;
};

class ChecklistStorage {
 public:
  virtual ~ChecklistStorage() = default;
  // A new context's connection. `errors` shows the open messages;
  // `dictionary` is the context's tables with their managers (the
  // table-backed storage works on them; null for a context without).
  virtual std::unique_ptr<ChecklistData> Connect(platform::ErrorManager* errors,
                                                 DictionaryInstance* dictionary) = 0;
};

}  // namespace ravelin
