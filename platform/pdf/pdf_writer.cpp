/*
 * Writes a report's pages as a PDF 1.4 document in one forward pass, recording each object's byte
 * offset for the cross-reference table written at the end. Objects 1 to 3 (catalog, page tree,
 * document information) have fixed numbers. The page tree is written last because pages get their
 * numbers only as they are written. Fonts and pictures are written on first use and shared by
 * later pages through their object numbers. WritePdfFile wraps this in a QSaveFile, so a failed or
 * cancelled run leaves the target file untouched.
 */
#include "platform/pdf/pdf_writer.h"

#include <QDateTime>
#include <QHash>
#include <QSaveFile>
#include <QTimeZone>
#include <cmath>
#include <zlib.h>

#include "platform/pdf/standard_faces.h"
#include "platform/pdf/win_ansi.h"
#include "platform/report/pictures.h"

namespace platform::pdf {

using report::ImageOp;
using report::LineOp;
using report::MarkBegin;
using report::MarkEnd;
using report::PageOp;
using report::RectOp;
using report::TextOp;

// Compresses with zlib at level 6. compressBound gives the largest possible output, and the buffer
// is cut to the size compress2 reports; on failure the result is empty.
QByteArray Deflate(const QByteArray& data) {
  uLongf size = compressBound(static_cast<uLong>(data.size()));
  QByteArray out(static_cast<qsizetype>(size), Qt::Uninitialized);
  if (compress2(reinterpret_cast<Bytef*>(out.data()), &size,
                reinterpret_cast<const Bytef*>(data.constData()),
                static_cast<uLong>(data.size()), 6) != Z_OK)
    return QByteArray();
  out.truncate(static_cast<qsizetype>(size));
  return out;
}

namespace {

// A number as PDF writes it: at most three decimals, no exponent.
QByteArray Num(double v) {
  // Without this, a tiny negative value would print as "-0": -0.0004 gives "-0.000", which the
  // trimming reduces to "-0". By contrast, 12.5 gives "12.500" and then "12.5".
  if (std::fabs(v) < 0.0005) return "0";
  QByteArray s = QByteArray::number(v, 'f', 3);
  while (s.endsWith('0')) s.chop(1);
  if (s.endsWith('.')) s.chop(1);
  return s;
}

QByteArray Colour(const QColor& c) {
  // Channels go as fractions from 0 to 1, so pure red gives "1 0 0".
  return Num(c.redF()) + ' ' + Num(c.greenF()) + ' ' + Num(c.blueF());
}

// A literal string of Windows-1252 bytes.
QByteArray Literal(const QByteArray& bytes) {
  QByteArray out = "(";
  for (char ch : bytes) {
    const auto b = static_cast<unsigned char>(ch);
    // Parentheses and the backslash would end or escape the string, so each gets a backslash.
    if (b == '(' || b == ')' || b == '\\') {
      out += '\\';
      out += ch;
    } else if (b < 32 || b >= 127) {
      char buf[5];
      // Bytes outside 32 to 126 go as three-digit octal escapes, e.g. 233 as \351.
      std::snprintf(buf, sizeof buf, "\\%03o", b);
      out += buf;
    } else {
      out += ch;
    }
  }
  out += ')';
  return out;
}

// A text string of the document information: plain when it is printable
// ASCII, else UTF-16BE with its byte-order mark.
QByteArray TextString(const QString& text) {
  bool ascii = true;
  // A control character also forces the UTF-16 form.
  for (QChar c : text)
    if (c.unicode() < 32 || c.unicode() > 126) ascii = false;
  if (ascii) return Literal(text.toLatin1());
  QByteArray out = "<FEFF";
  // Each UTF-16 unit becomes four upper-case hex digits, e.g. "é" gives <FEFF00E9>.
  for (QChar c : text) out += QByteArray::number(c.unicode(), 16).rightJustified(4, '0').toUpper();
  out += '>';
  return out;
}

QByteArray PdfDate(const QDateTime& when) {
  // Local time is followed by the UTC offset as sign, hours and minutes; an offset of -300 minutes
  // gives -05'00'.
  const int offset = when.offsetFromUtc() / 60;
  QByteArray s = "(D:" + when.toString(QStringLiteral("yyyyMMddHHmmss")).toLatin1();
  if (offset == 0) return s + "Z)";
  s += offset < 0 ? '-' : '+';
  const int a = std::abs(offset);
  s += QByteArray::number(a / 60).rightJustified(2, '0') + '\'' +
       QByteArray::number(a % 60).rightJustified(2, '0') + "')";
  return s;
}

struct EncodedImage {
  QByteArray dict;  // without the stream length and filter
  QByteArray data;
  QByteArray mask;  // 8-bit alpha, empty when opaque
  int width = 0;
  int height = 0;
};

EncodedImage EncodeImage(const QImage& source) {
  EncodedImage e;
  const QImage image = source.convertToFormat(QImage::Format_ARGB32);
  e.width = image.width();
  e.height = image.height();
  bool grey = true, bilevel = true, opaque = true;
  for (int y = 0; y < image.height(); ++y) {
    const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
    for (int x = 0; x < image.width(); ++x) {
      const QRgb p = line[x];
      if (qAlpha(p) != 255) opaque = false;
      if (qRed(p) != qGreen(p) || qGreen(p) != qBlue(p)) grey = false;
      // Bilevel needs every pixel pure black or white, which also requires grey, applied just
      // below; alpha plays no part in either test.
      if (qRed(p) != 0 && qRed(p) != 255) bilevel = false;
    }
  }
  bilevel = bilevel && grey;
  if (bilevel) {
    // One bit per pixel, most significant first, with each row padded to whole bytes: width 10
    // gives 2 bytes per row, and pixel 9 sets bit 0x40 of the second byte. White pixels set their
    // bit, and black ones leave it 0.
    const int row = (e.width + 7) / 8;
    e.data = QByteArray(row * e.height, '\0');
    for (int y = 0; y < e.height; ++y) {
      const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
      for (int x = 0; x < e.width; ++x)
        if (qRed(line[x]) == 255) e.data[y * row + x / 8] |= static_cast<char>(0x80 >> (x % 8));
    }
    e.dict = "/ColorSpace /DeviceGray /BitsPerComponent 1";
  } else {
    // Grey images keep one byte per pixel, taken from the red channel, which equals the others
    // there.
    const int channels = grey ? 1 : 3;
    e.data.reserve(e.width * e.height * channels);
    for (int y = 0; y < e.height; ++y) {
      const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
      for (int x = 0; x < e.width; ++x) {
        e.data += static_cast<char>(qRed(line[x]));
        if (!grey) {
          e.data += static_cast<char>(qGreen(line[x]));
          e.data += static_cast<char>(qBlue(line[x]));
        }
      }
    }
    e.dict = grey ? "/ColorSpace /DeviceGray /BitsPerComponent 8"
                  : "/ColorSpace /DeviceRGB /BitsPerComponent 8";
  }
  // Alpha becomes a separate 8-bit grey image, referenced as the soft mask of the picture.
  if (!opaque) {
    e.mask.reserve(e.width * e.height);
    for (int y = 0; y < e.height; ++y) {
      const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
      for (int x = 0; x < e.width; ++x) e.mask += static_cast<char>(qAlpha(line[x]));
    }
  }
  return e;
}

class Writer {
 public:
  Writer(QIODevice& out, const DocumentInfo& info) : out_(out), info_(info) {}

  WriteResult Run(const report::PageDescription& doc, const PageProgress& progress) {
    paper_height_ = report::MilsToPoints(doc.paper.height());
    paper_width_ = report::MilsToPoints(doc.paper.width());
    // The second line is a comment of bytes above 127, which marks the file as binary.
    Put("%PDF-1.4\n%\xE2\xE3\xCF\xD3\n");
    // Index 0 stays for the free entry of the cross-reference table, and 1 to 3 are filled when
    // those objects are written.
    offsets_.resize(4, 0);  // objects 1..3 are fixed
    WriteObject(1, "<< /Type /Catalog /Pages 2 0 R >>");
    WriteInfo();
    std::vector<int> kids;
    const int count = static_cast<int>(doc.pages.size());
    for (int i = 0; i < count; ++i) {
      // A false answer from the progress callback stops the run with no error text and the second
      // flag set.
      if (progress && !progress(i + 1, count)) return {false, true, {}};
      kids.push_back(WritePage(doc.pages[i]));
      if (failed_) return Failure();
    }
    QByteArray tree = "<< /Type /Pages /Count " + QByteArray::number(count) + " /Kids [";
    for (int k : kids) tree += QByteArray::number(k) + " 0 R ";
    tree += "] >>";
    WriteObject(2, tree);
    WriteTrailer();
    if (failed_) return Failure();
    return {true, false, {}};
  }

 private:
  WriteResult Failure() const {
    return {false, false, out_.errorString().isEmpty() ? QStringLiteral("The file could not be written.")
                                                       : out_.errorString()};
  }

  void Put(const QByteArray& bytes) {
    if (failed_) return;
    // A short write marks the run failed, and every later Put writes nothing. Run checks the flag
    // after each page and at the end.
    if (out_.write(bytes) != bytes.size()) failed_ = true;
    position_ += bytes.size();
  }

  int Reserve() {
    // Numbers are handed out before writing, so an object can refer to one written after it, as a
    // font does to its widths and descriptor.
    offsets_.push_back(0);
    return static_cast<int>(offsets_.size()) - 1;
  }

  void WriteObject(int number, const QByteArray& body) {
    // The offset is taken before the header goes out, since the table must point at the "N 0 obj"
    // line.
    offsets_[number] = position_;
    Put(QByteArray::number(number) + " 0 obj\n" + body + "\nendobj\n");
  }

  void WriteStream(int number, QByteArray dict, const QByteArray& data, bool compress) {
    QByteArray bytes = data;
    if (compress) {
      bytes = Deflate(data);
      // The length is taken from the compressed bytes, so the dictionary matches the data that
      // follows.
      dict += " /Filter /FlateDecode";
    }
    offsets_[number] = position_;
    Put(QByteArray::number(number) + " 0 obj\n<< " + dict + " /Length " +
        QByteArray::number(bytes.size()) + " >>\nstream\n");
    Put(bytes);
    Put("\nendstream\nendobj\n");
  }

  void WriteInfo() {
    QByteArray d = "<< /Title " + TextString(info_.title) + " /Author " + TextString(info_.author) +
                   " /Subject " + TextString(info_.subject) + " /Keywords " +
                   TextString(info_.keywords) + " /Creator " + TextString(info_.creator) +
                   " /Producer " + TextString(info_.producer) + " /CreationDate " +
                   PdfDate(QDateTime::currentDateTime()) + " >>";
    WriteObject(3, d);
  }

  // The resource name of the font for `font`, writing the font on first use.
  QByteArray FontName(const report::FontSpec& font) {
    // Bit 0 is bold and bit 1 italic, giving four faces named F1 to F4; bold italic is index 3,
    // with the resource name F4.
    const int index = (font.bold ? 1 : 0) + (font.italic ? 2 : 0);
    if (fonts_[index] == 0) {
      const StandardFace& face = StandardFaceFor(font.bold, font.italic);
      const int number = Reserve();
      const int widths = Reserve();
      const int descriptor = Reserve();
      fonts_[index] = number;
      WriteObject(number, "<< /Type /Font /Subtype /Type1 /BaseFont /" + QByteArray(face.base_font) +
                              " /Encoding /WinAnsiEncoding /FirstChar 32 /LastChar 255 /Widths " +
                              QByteArray::number(widths) + " 0 R /FontDescriptor " +
                              QByteArray::number(descriptor) + " 0 R >>");
      QByteArray w = "[";
      // The widths cover character codes 32 to 255, 224 entries, sixteen to a line.
      for (int i = 0; i < 224; ++i) w += QByteArray::number(face.widths[i]) + (i % 16 == 15 ? "\n" : " ");
      WriteObject(widths, w + "]");
      // Flags: 32 non-symbolic, plus 64 italic.
      WriteObject(descriptor,
                  "<< /Type /FontDescriptor /FontName /" + QByteArray(face.base_font) +
                      " /Flags " + QByteArray::number(32 + (font.italic ? 64 : 0)) +
                      " /FontBBox [" + QByteArray::number(face.bbox[0]) + ' ' +
                      QByteArray::number(face.bbox[1]) + ' ' + QByteArray::number(face.bbox[2]) +
                      ' ' + QByteArray::number(face.bbox[3]) + "] /ItalicAngle " +
                      QByteArray::number(face.italic_angle) + " /Ascent " +
                      QByteArray::number(face.ascent) + " /Descent " +
                      QByteArray::number(face.descent) + " /CapHeight " +
                      QByteArray::number(face.cap_height) + " /XHeight " +
                      QByteArray::number(face.x_height) + " /StemV " +
                      QByteArray::number(face.stem_v) + " >>");
    }
    return "F" + QByteArray::number(index + 1);
  }

  // The resource name of the picture of `op`, writing it on first use.
  QByteArray ImageName(const ImageOp& op) {
    QString key;
    QImage image;
    if (!op.marker.isEmpty()) {
      key = QStringLiteral("file:") + op.marker.toLower();
      // A picture named by a file is loaded once per document, keyed by its lower-case name.
      if (!images_.contains(key)) image = report::LoadPicture(op.marker);
    }
    // This falls back to the op's own pixels, keyed by their cache key, when there is no name or
    // the named file neither loads nor is cached.
    if (key.isEmpty() || (image.isNull() && !images_.contains(key))) {
      key = QStringLiteral("pixels:") + QString::number(op.image.cacheKey());
      image = op.image;
    }
    auto it = images_.find(key);
    if (it == images_.end()) {
      // An empty name tells WritePage to skip the op.
      if (image.isNull()) return QByteArray();
      const EncodedImage e = EncodeImage(image);
      const int number = Reserve();
      QByteArray dict = "/Type /XObject /Subtype /Image /Width " + QByteArray::number(e.width) +
                        " /Height " + QByteArray::number(e.height) + ' ' + e.dict;
      if (!e.mask.isEmpty()) {
        const int mask = Reserve();
        WriteStream(mask,
                    "/Type /XObject /Subtype /Image /Width " + QByteArray::number(e.width) +
                        " /Height " + QByteArray::number(e.height) +
                        " /ColorSpace /DeviceGray /BitsPerComponent 8",
                    e.mask, info_.compress_images);
        dict += " /SMask " + QByteArray::number(mask) + " 0 R";
      }
      WriteStream(number, dict, e.data, info_.compress_images);
      it = images_.insert(key, number);
    }
    return "Im" + QByteArray::number(*it);
  }

  double X(double mils) const { return report::MilsToPoints(mils); }
  // PDF measures up from the bottom of the page and the report measures down from the top, so
  // vertical positions are flipped against the paper height. X only converts units and also serves
  // for lengths.
  double Y(double mils) const { return paper_height_ - report::MilsToPoints(mils); }
  QByteArray Box(const QRect& r) const {
    // A rectangle goes as its lower-left corner and size, so y is the flipped position of its
    // bottom edge.
    return Num(X(r.x())) + ' ' + Num(Y(r.y() + r.height())) + ' ' + Num(X(r.width())) + ' ' +
           Num(X(r.height())) + " re";
  }

  int WritePage(const report::Page& page) {
    QByteArray content;
    QHash<QByteArray, int> used_images;
    bool used_fonts[4] = {};
    for (const PageOp& op : page.ops) {
      if (const auto* m = std::get_if<MarkBegin>(&op)) {
        QByteArray tag;
        for (QChar c : m->kind)
          if (c.isLetterOrNumber() && c.unicode() < 128) tag += static_cast<char>(c.unicode());
        // The marked-content tag keeps only ASCII letters and digits, so "Page header" becomes
        // /Pageheader; when nothing is left, the tag is /Band.
        content += '/' + (tag.isEmpty() ? QByteArray("Band") : tag) + " BMC\n";
      } else if (std::holds_alternative<MarkEnd>(op)) {
        content += "EMC\n";
      } else if (const auto* t = std::get_if<TextOp>(&op)) {
        if (t->text.isEmpty() && !t->background) continue;
        const bool state = t->clip || t->background;
        // Saving and restoring the state keeps the background colour and the clip from reaching
        // later ops.
        if (state) content += "q\n";
        if (t->background) content += Colour(*t->background) + " rg " + Box(t->box) + " f\n";
        // W n sets the clip to the box without painting it.
        if (t->clip) content += Box(t->box) + " W n\n";
        if (!t->text.isEmpty()) {
          const QByteArray font = FontName(t->font);
          // The digit in the name records which faces this page lists in its resources; "F4" marks
          // index 3.
          used_fonts[font.mid(1).toInt() - 1] = true;
          content += "BT /" + font + ' ' + Num(t->font.points) + " Tf " + Colour(t->font.color) +
                     " rg 1 0 0 1 " + Num(X(t->x)) + ' ' + Num(Y(t->baseline)) + " Tm " +
                     Literal(EncodeWindows1252(t->text)) + " Tj ET\n";
        }
        if (state) content += "Q\n";
      } else if (const auto* r = std::get_if<RectOp>(&op)) {
        if (!r->frame && !r->fill) continue;
        content += "q ";
        if (r->fill) content += Colour(*r->fill) + " rg ";
        if (r->frame) content += Colour(*r->frame) + " RG " + Num(X(r->frame_width)) + " w ";
        // Frame and fill together use B, frame only uses S, and fill only uses f.
        content += Box(r->box) + (r->frame && r->fill ? " B" : r->frame ? " S" : " f") + " Q\n";
      } else if (const auto* l = std::get_if<LineOp>(&op)) {
        // Butt caps (0 J) end the line exactly at its points.
        content += "q " + Colour(l->color) + " RG " + Num(X(l->width)) + " w 0 J " +
                   Num(X(l->from.x())) + ' ' + Num(Y(l->from.y())) + " m " + Num(X(l->to.x())) +
                   ' ' + Num(Y(l->to.y())) + " l S Q\n";
      } else if (const auto* i = std::get_if<ImageOp>(&op)) {
        const QByteArray name = ImageName(*i);
        if (name.isEmpty() || i->box.isEmpty()) continue;
        // The object number is parsed back from the name, so "Im12" gives 12, and it is what the
        // resources refer to.
        used_images.insert(name, name.mid(2).toInt());
        // The matrix scales the image's unit square to the box size and places it at the box's
        // lower-left corner.
        content += "q " + Num(X(i->box.width())) + " 0 0 " + Num(X(i->box.height())) + ' ' +
                   Num(X(i->box.x())) + ' ' + Num(Y(i->box.y() + i->box.height())) + " cm /" +
                   name + " Do Q\n";
      }
    }
    const int stream = Reserve();
    WriteStream(stream, QByteArray(), content, info_.compress_content);
    QByteArray resources = "<< /ProcSet [/PDF /Text /ImageB /ImageC]";
    QByteArray fonts;
    for (int f = 0; f < 4; ++f)
      if (used_fonts[f]) fonts += " /F" + QByteArray::number(f + 1) + ' ' + QByteArray::number(fonts_[f]) + " 0 R";
    if (!fonts.isEmpty()) resources += " /Font <<" + fonts + " >>";
    if (!used_images.isEmpty()) {
      resources += " /XObject <<";
      for (auto it = used_images.cbegin(); it != used_images.cend(); ++it)
        resources += " /" + it.key() + ' ' + QByteArray::number(it.value()) + " 0 R";
      resources += " >>";
    }
    resources += " >>";
    const int number = Reserve();
    WriteObject(number, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 " + Num(paper_width_) + ' ' +
                            Num(paper_height_) + "] /Resources " + resources + " /Contents " +
                            QByteArray::number(stream) + " 0 R >>");
    return number;
  }

  void WriteTrailer() {
    const qint64 xref = position_;
    // Each entry is exactly 20 bytes, with a ten-digit offset and a five-digit generation; object
    // 0 heads the free list with generation 65535.
    QByteArray table = "xref\n0 " + QByteArray::number(offsets_.size()) + "\n0000000000 65535 f \n";
    for (size_t i = 1; i < offsets_.size(); ++i)
      table += QByteArray::number(offsets_[i]).rightJustified(10, '0') + " 00000 n \n";
    Put(table);
    Put("trailer\n<< /Size " + QByteArray::number(offsets_.size()) +
        " /Root 1 0 R /Info 3 0 R >>\nstartxref\n" + QByteArray::number(xref) + "\n%%EOF\n");
  }

  QIODevice& out_;
  const DocumentInfo& info_;
  qint64 position_ = 0;
  bool failed_ = false;
  std::vector<qint64> offsets_;
  int fonts_[4] = {};
  QHash<QString, int> images_;
  double paper_height_ = 792;
  double paper_width_ = 612;
};

}  // namespace

WriteResult WritePdf(const report::PageDescription& pages, const DocumentInfo& info,
                     QIODevice& out, const PageProgress& progress) {
  return Writer(out, info).Run(pages, progress);
}

WriteResult WritePdfFile(const report::PageDescription& pages, const DocumentInfo& info,
                         const QString& path, const PageProgress& progress) {
  QSaveFile file(path);
  if (!file.open(QIODevice::WriteOnly))
    return {false, false, file.errorString()};
  WriteResult result = WritePdf(pages, info, file, progress);
  if (!result.ok) {
    // cancelWriting makes QSaveFile drop its temporary file, so an existing file at path keeps its
    // content.
    file.cancelWriting();
    return result;
  }
  // Only commit replaces the target, and its failure is reported like any other write error.
  if (!file.commit()) return {false, false, file.errorString()};
  return result;
}

}  // namespace platform::pdf
