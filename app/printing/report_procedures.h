// The report procedures `checklist`, `checklist1` and `LittleList`.
//
// Each is the common report run (platform/report/report_run.h) with its own
// layout (report_layouts.h), its query over `items` (item_source.h), its
// procedure name (error manager, settings section of its progress window,
// PDF producer and subject) and the PDF document information: creator
// "ravelin2", title "Ravelin Checklist", empty author and keywords,
// compressed content and pictures.
//
// A selection window makes the run with CreateReport() on its own context,
// connects to its finished() signal, starts it, and stays inactive until
// finished(): that is when the procedure "returns". The run deletes itself
// after finished().
#pragma once

#include <QString>

#include "app/printing/item_source.h"
#include "platform/report/report_run.h"

class QPrinter;

namespace ravelin {

class ThreadContext;

enum class ReportKind { kChecklist, kChecklist1, kLittleList };

// What the printing windows need from outside: the record seams, the
// printer and, for tests, a scripted file-name question.
struct PrintingEnvironment {
  ItemSourceFactory items;
  CategorySourceFactory categories;
  QPrinter* printer = nullptr;  // null: the desktop's current printer
  platform::report::SaveNameAsker* save_asker = nullptr;  // null: the file dialog
  int records_per_tick = 0;     // > 0: pace the reading (tests)
};

// The environment of the frame's print commands. Until the table-backed
// sources are plugged in (at start-up, before the frame opens) both lists
// are empty, so every print ends with "No Records".
PrintingEnvironment& DefaultPrintingEnvironment();

QString ReportProcedure(ReportKind kind);
platform::report::ReportLayout ReportLayoutOf(ReportKind kind);
ItemQuery ReportQuery(ReportKind kind);
platform::pdf::DocumentInfo ReportDocumentInfo(ReportKind kind);

inline constexpr const char* kPdfCreator = "ravelin2";
inline constexpr const char* kPdfTitle = "Ravelin Checklist";

// Adapts an item source to the report run's reader.
std::unique_ptr<platform::report::RecordReader> MakeItemReader(std::unique_ptr<ItemSource> source);

// Makes report `kind` on `context`, ready for Start().
platform::report::ReportRun* CreateReport(ReportKind kind, ThreadContext& context,
                                         const PrintingEnvironment& environment);

}  // namespace ravelin
