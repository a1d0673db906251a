// The program as the process entry runs it: its data in CHECKLIS.TSR,
// CATEGORI.TSR and ITEMS.TSR in the working folder (made empty when
// missing, app/core/table_checklist_data.h), the print selection windows
// and reports reading the same files, and the main frame as the main
// procedure, inside start-up and shut-down (app/core/startup.h).
//
// main() only adds the desktop drag setting; tests run the same program with
// their own presenter and settings folder.
#pragma once

#include "app/core/startup.h"

namespace ravelin {

// Runs the program; `parts.storage`, when not given, is the program's own
// table-backed storage. Returns the frame's result (1 after a fatal
// message).
int RunProgram(ProgramParts parts);

}  // namespace ravelin
