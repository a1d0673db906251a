/*
 * Sends a finished page description to a printer or to a PDF file. PrintPages sizes the printer's
 * paper from the description and paints every page through the page painter. DialogFilters and
 * WithPdfExtension turn the save filter and the chosen name into what the file dialog and the
 * writer need. A SaveNameAsker supplies the file name, and ExportPdf runs the PDF writer while a
 * modal ExportWindow counts pages, repainting between pages.
 */
#include "platform/report/report_output.h"

#include <QApplication>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QPainter>
#include <QPageLayout>
#include <QPageSize>
#include <QPrinter>
#include <QVBoxLayout>

#include "platform/report/page_painter.h"

namespace platform::report {

bool PrintPages(QPrinter& printer, const PageDescription& pages) {
  // An empty description prints nothing and counts as a failure, so the caller handles it like a
  // printer error.
  if (pages.pages.empty()) return false;
  // Paper is kept in thousandths of an inch; 8500 x 11000 becomes 8.5 x 11 inches.
  const QSizeF inches(pages.paper.width() / 1000.0, pages.paper.height() / 1000.0);
  printer.setFullPage(true);
  // A standard paper by its name, so that the printer feeds the right one.
  const QPageSize::PageSizeId id = QPageSize::id(inches, QPageSize::Inch, QPageSize::FuzzyMatch);
  printer.setPageSize(id != QPageSize::Custom ? QPageSize(id) : QPageSize(inches, QPageSize::Inch));
  printer.setPageOrientation(QPageLayout::Portrait);
  // Full page and zero margins put the painter's origin at the paper's corner, which is where page
  // positions are measured from.
  printer.setPageMargins(QMarginsF(0, 0, 0, 0), QPageLayout::Millimeter);
  QPainter painter;
  if (!painter.begin(&printer)) return false;
  // Converts mils to device pixels: at 1200 dpi one mil is 1.2 pixels.
  const double pixels_per_mil = printer.resolution() / 1000.0;
  for (size_t i = 0; i < pages.pages.size(); ++i) {
    // The first page is already open after begin(); each later page needs newPage(), and a refusal
    // stops the job.
    if (i > 0 && !printer.newPage()) return false;
    PaintPage(painter, pages.pages[i], pixels_per_mil);
  }
  // end() reports whether the job finished, and that decides success.
  return painter.end();
}

QStringList DialogFilters(const QString& pipe_filter) {
  const QStringList parts = pipe_filter.split(u'|');
  QStringList filters;
  // Parts are read as name/pattern pairs, and a last unpaired part is dropped; "Text|*.TXT;*.LOG"
  // gives "Text (*.TXT *.LOG)".
  for (qsizetype i = 0; i + 1 < parts.size(); i += 2)
    filters << parts[i] + QStringLiteral(" (") + QString(parts[i + 1]).replace(u';', u' ') + u')';
  return filters;
}

QString WithPdfExtension(const QString& name) {
  if (name.isEmpty()) return name;
  // Only the file part is checked, so "out.d/list" still gets ".PDF", while "list.txt" is left as
  // it is.
  if (QFileInfo(name).fileName().contains(u'.')) return name;
  return name + QStringLiteral(".PDF");
}

std::optional<QString> FileDialogAsker::Ask(QWidget* parent, const QString& title,
                                            const QStringList& filters) {
  QFileDialog dialog(parent, title);
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  dialog.setNameFilters(filters);
  // The ".PDF" rule is ours; the dialog must not add a suffix of its own.
  dialog.setDefaultSuffix(QString());
  // A rejected dialog, or one with no selection, is taken as the user cancelling.
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
  return dialog.selectedFiles().first();
}

ExportWindow::ExportWindow(const QString& file_name, int page_count, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint), count_(page_count) {
  title_ = new QLabel(tr("Exporting to"));
  // The label shows only the file's name; the full path is in its tooltip.
  file_ = new QLabel(QFileInfo(file_name).fileName());
  file_->setToolTip(file_name);
  page_ = new QLabel;
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(title_);
  layout->addWidget(file_);
  layout->addWidget(page_);
  setWindowTitle(tr("Exporting"));
  SetPage(0);
}

void ExportWindow::SetPage(int page) { page_->setText(tr("Page %1 of %2").arg(page).arg(count_)); }

pdf::WriteResult ExportPdf(const PageDescription& pages, const pdf::DocumentInfo& info,
                           const QString& path, QWidget* parent,
                           const std::function<void(ExportWindow&)>& on_window) {
  const int count = static_cast<int>(pages.pages.size());
  ExportWindow window(path, count, parent);
  window.setWindowModality(Qt::ApplicationModal);
  window.show();
  // Lets the new window paint before writing starts, without taking clicks or keys in the
  // meantime.
  QApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
  if (on_window) on_window(window);
  const pdf::WriteResult result = pdf::WritePdfFile(pages, info, path, [&](int page, int) {
    // The page about to be written; the count of pages done shows.
    window.SetPage(page - 1);
    QApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    return true;
  });
  // After success the count is set to the total, so the window ends on "Page M of M".
  if (result.ok) window.SetPage(count);
  // The window lives on this function's stack, so it is closed here and destroyed on return.
  window.close();
  return result;
}

}  // namespace platform::report
