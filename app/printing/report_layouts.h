// The three checklist reports as designed: paper, page areas, bands and
// controls, in thousandths of an inch.
//
//   checklist   US Letter; header with "Checklist:" (14 pt bold), the name
//               (bold), "Item" and "Priority" over a rule; one block per
//               item with a tick box, the item, its priority (@n2, decimal
//               aligned) and a ruled "Note:" line, kept with the block before
//               it; a centred 8-point footer line.
//   checklist1  US Letter; the same header with "Checklist:" in 12 pt bold
//               and the name in regular weight; one line per item (tick box,
//               item, priority @n5 left-aligned); a narrower footer line.
//   LittleList  a 3.5-inch pocket card framed by a dashed cut line with
//               scissors ("newcuttop.GIF" above, "newcut.GIF" below after
//               the last item, as the footer of a break on the checklist
//               name); one short line per item starting with "__".
// Records reach the bands as fields ITE:CHECKLISTNAME, ITE:SUBCATEGORY,
// ITE:PRIORITY and ITE:ITEM.
#pragma once

#include <QString>

#include "platform/report/report_layout.h"

namespace ravelin {

// The one-line ownership notice in the reports' footers.
inline constexpr const char* kOwnershipNotice = "Printed with Ravelin 3.0.4";

platform::report::ReportLayout ChecklistLayout();
platform::report::ReportLayout Checklist1Layout();
platform::report::ReportLayout LittleListLayout();

}  // namespace ravelin
