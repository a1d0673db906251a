// The items view's filters through the expression evaluator: a query-by-
// example's text ("UPPER(ITE:Item) = 'MILK' AND ITE:Priority < 10") is
// compiled once against the items record as its table declaration lays it
// out, and each row is written into a record buffer of that layout (texts as
// Windows-1252 bytes, the priority as REAL) and evaluated there, as a filter
// over the table would evaluate the record itself. Field names are matched
// without regard to case.
#pragma once

#include <QString>

#include "platform/data/record_source.h"

namespace ravelin {

// The filter for `expression`. An expression the evaluator refuses gives a
// filter that passes no row (`error`, when given, says why): a query that
// cannot be decided must not look like one that matched everything.
platform::RowFilter MakeItemsFilter(const QString& expression, QString* error = nullptr);

}  // namespace ravelin
