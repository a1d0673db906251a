// The trace log of a table handle: a text file the program names through a
// property, one line per traced event (operations with their results, lock
// failures, lines the program writes). Off while no file is named. A line
// that cannot be written is dropped: tracing never fails an operation.
#pragma once

#include <string>

#include "storage/ops/handle.h"

namespace tessera::ops {

void Trace(const TableHandle& h, const std::string& line);

}  // namespace tessera::ops
