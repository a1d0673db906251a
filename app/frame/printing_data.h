// The printing windows' record seams (app/printing/item_source.h) over the
// context's ChecklistData, so that what the maintenance windows store is
// what the selection windows list and the reports print.
//
// Categories: every Categories name, in the view's stored order (the window
// sorts them). Items: every items record, read when the report opens it;
// the filter on pcat and the ITE:ByItem order are applied by
// VectorItemSource, the printing code's own reference for those rules.
// Both open the context's tables when they open and close them again.
#pragma once

#include "app/printing/report_procedures.h"

namespace ravelin {

// Points `environment`'s record seams at the calling context's ChecklistData.
void UseChecklistDataForPrinting(PrintingEnvironment& environment);

}  // namespace ravelin
