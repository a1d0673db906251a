// The outputs of a report run: the printer and PDF files.
//
// PrintPages sends a page description to a printer (the desktop's current
// printer, CUPS where it is set up, or a file when the printer says so),
// drawing every page with the page painter at the paper's top-left corner.
//
// Saving as PDF asks for a file name in the dialog "Save PDF File" with the
// filter "PDF|*.PDF|All|*.*" (shown as "PDF (*.PDF)" and "All (*.*)"); a
// name whose file part has no dot gets ".PDF" appended. While the file is
// written the export window shows "Exporting to", the file's name, and "Page
// N of M", starting at "Page 0 of M".
#pragma once

#include <QDialog>
#include <QString>
#include <functional>
#include <optional>

#include "platform/pdf/pdf_writer.h"
#include "platform/report/page_description.h"

class QLabel;
class QPrinter;

namespace platform::report {

bool PrintPages(QPrinter& printer, const PageDescription& pages);

inline constexpr const char* kSavePdfTitle = "Save PDF File";
inline constexpr const char* kSavePdfFilter = "PDF|*.PDF|All|*.*";

// "PDF|*.PDF|All|*.*" as Qt's file dialogs write filters.
QStringList DialogFilters(const QString& pipe_filter);
// `name` with ".PDF" appended when its file part has no dot.
QString WithPdfExtension(const QString& name);

// Asks for the name of the file to save; nothing when the user cancels.
class SaveNameAsker {
 public:
  virtual ~SaveNameAsker() = default;
  virtual std::optional<QString> Ask(QWidget* parent, const QString& title,
                                     const QStringList& filters) = 0;
};

class FileDialogAsker : public SaveNameAsker {
 public:
  std::optional<QString> Ask(QWidget* parent, const QString& title,
                             const QStringList& filters) override;
};

class ExportWindow : public QDialog {
  Q_OBJECT
 public:
  ExportWindow(const QString& file_name, int page_count, QWidget* parent = nullptr);
  void SetPage(int page);

  QLabel* title_label() const { return title_; }
  QLabel* file_label() const { return file_; }
  QLabel* page_label() const { return page_; }

 private:
  QLabel* title_;
  QLabel* file_;
  QLabel* page_;
  int count_;
};

// Writes `pages` to `path` as PDF while an export window shows progress.
// `on_window` (optional) sees the window once it is shown (tests).
pdf::WriteResult ExportPdf(const PageDescription& pages, const pdf::DocumentInfo& info,
                           const QString& path, QWidget* parent,
                           const std::function<void(ExportWindow&)>& on_window = {});

}  // namespace platform::report
