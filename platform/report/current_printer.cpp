#include "platform/report/current_printer.h"

#include <QPrinter>

namespace platform::report {

QPrinter& CurrentPrinter() {
  // Never destroyed: the printer may be in use by windows that close while
  // the application object goes away.
  static QPrinter* printer = new QPrinter(QPrinter::HighResolution);
  return *printer;
}

}  // namespace platform::report
