// The printing seams (item_source.h) over the tables: what the reports print
// and the selection windows list is read from CATEGORI.TSR and ITEMS.TSR
// through the calling context's table managers.
//
// Items: `items` opened through its relation manager (with its related
// tables), "QUICKSCAN=on" sent to each of them, then read in the order of
// the query's key (ITE:ByItem). Every record read is tested by the
// expression evaluator's compiled filter ("ITE:ChecklistName=pcat") on the
// record buffer itself, with `pcat` bound under the name "pcat"; the records
// that pass are handed out one at a time, so a long checklist is never held
// in memory. The appended "ITE:SubCategory" changes nothing: the key already
// sorts by it after the name. The count is not known beforehand.
//
// Categories: every Categories record in stored order (the window sorts).
#pragma once

#include <memory>

#include "app/printing/report_procedures.h"

namespace ravelin {

std::unique_ptr<ItemSource> MakeTableItemSource(ThreadContext& context, const ItemQuery& query);
std::unique_ptr<CategorySource> MakeTableCategorySource(ThreadContext& context);

// Points `environment`'s record seams at the tables.
void UseTablesForPrinting(PrintingEnvironment& environment);

}  // namespace ravelin
