// TableChecklistStorage: the program's data in its three Tessera files
// (CHECKLIS.TSR, CATEGORI.TSR, ITEMS.TSR in the working folder), behind the
// contract of checklist_data.h.
//
// Each window context is connected through its own DictionaryInstance: its
// own declarations and record buffers (so the engine gives it handles of its
// own: current record, position, open state), its own file and relation
// managers. Contexts share the files themselves, so one sees another's saved
// writes the next time it reads.
//
// Views (TableView) read through the context's instance of the table, a page
// at a time: the first page of a browse over 100,000 items reads one page of
// records, not the table. Between pages the reader finds its place again by
// the position of the last record it read (the instance may have been used
// for other work meanwhile, e.g. the item form writing a record):
//   no ordering          stored record order;
//   an ordering the key  the key's order, walked forwards or backwards: the
//   serves               ordering's columns are the key's first components in
//                        order, all ascending or all descending. Texts then
//                        sort as the key sorts them (the platform's collation,
//                        letter case ignored), and rows equal in the ordered
//                        columns come in the order of the key's further
//                        components, then record number;
//   any other ordering   every row read once, sorted as the browse compares
//                        values (CompareRows), equal rows in record order.
// Filters are applied while reading.
//
// Stores write through the relation managers (CheckLists' delete and name
// change cascade, in one transaction). Text goes in and out through
// platform/text (Windows-1252): text that cannot be stored, or whose bytes
// exceed the field, is refused before anything is written.
#pragma once

#include "app/core/checklist_data.h"

namespace ravelin {

class TableChecklistStorage : public ChecklistStorage {
 public:
  std::unique_ptr<ChecklistData> Connect(platform::ErrorManager* errors,
                                         DictionaryInstance* dictionary) override;
};

}  // namespace ravelin
