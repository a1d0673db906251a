// PdfWriter: writes a page description (platform/report/page_description.h)
// as a PDF file.
//
// File structure (PDF 1.4, classic cross-reference table):
//   1 0 obj  catalog -> 2 0 R
//   2 0 obj  page tree, every page a direct kid, written last
//   3 0 obj  document information (Title, Author, Subject, Keywords,
//            Creator, Producer, CreationDate as given)
//   then the fonts in use, each page's content stream, the page, and each
//   picture once (a picture used on many pages is one image object).
// Text is set in the standard faces (standard_faces.h) with WinAnsiEncoding,
// their Widths and a FontDescriptor, so viewers need no embedded font; text
// Windows-1252 cannot hold prints as "?". Each band's operations are a
// marked-content section tagged with the band's kind (/DETAIL BMC ... EMC).
// Content streams and pictures are Flate-compressed when asked (zlib).
//
// Pictures: an operation naming its picture file (a picture marker) embeds
// the picture read through platform/report/pictures.h (registered pictures,
// then the file); otherwise the pixels the page carries. Pictures become
// 1-bit or 8-bit grey when they hold only black and white or only greys, RGB
// otherwise, with a soft mask when they have transparency.
//
// Writing goes to a QSaveFile, so a failed or abandoned export leaves any
// earlier file of that name as it was.
#pragma once

#include <QIODevice>
#include <QString>
#include <functional>

#include "platform/report/page_description.h"

namespace platform::pdf {

struct DocumentInfo {
  QString title;
  QString author;
  QString subject;
  QString keywords;
  QString creator;
  QString producer;
  bool compress_content = true;
  bool compress_images = true;
};

// Called before each page is written with the page's number (from 1) and
// the page count; answering false stops the export.
using PageProgress = std::function<bool(int page, int count)>;

struct WriteResult {
  bool ok = false;
  bool cancelled = false;
  QString error;  // for the user, when !ok && !cancelled
};

WriteResult WritePdf(const report::PageDescription& pages, const DocumentInfo& info,
                     QIODevice& out, const PageProgress& progress = {});
WriteResult WritePdfFile(const report::PageDescription& pages, const DocumentInfo& info,
                         const QString& path, const PageProgress& progress = {});

// zlib deflate of `data` in the zlib format PDF's FlateDecode reads.
QByteArray Deflate(const QByteArray& data);

}  // namespace platform::pdf
