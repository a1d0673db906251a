/*
 * Runs the program with table storage by default and table-backed printing sources, using the main
 * frame as its Main procedure.
 */
#include "app/frame/program.h"

#include "app/core/table_checklist_data.h"
#include "app/frame/main_frame.h"
#include "app/printing/report_procedures.h"
#include "app/printing/table_item_source.h"

namespace ravelin {

int RunProgram(ProgramParts parts) {
  TableChecklistStorage tables;
  // `tables` outlives program.Run, so the default storage stays valid while the frame runs.
  if (parts.storage == nullptr) parts.storage = &tables;
  UseTablesForPrinting(DefaultPrintingEnvironment());
  Program program(std::move(parts));
  return program.Run(RunMainFrame);
}

}  // namespace ravelin
