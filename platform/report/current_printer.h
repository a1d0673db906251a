// The desktop's current printer: the one the frame's "&Print Setup ..."
// sets up and the reports print to. One for the whole process, made on
// first use (GUI thread only) and kept until the process ends.
#pragma once

class QPrinter;

namespace platform::report {

QPrinter& CurrentPrinter();

}  // namespace platform::report
