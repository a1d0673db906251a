// Reads real PDF files back through poppler's command-line tools, as a
// person's viewer would: pdfinfo for the document information, pdftotext
// -bbox for every word with its box (in points from the page's top-left),
// pdftoppm for rendering, pdfimages -list for the pictures. Each run keeps
// what the tool wrote on stderr, which must stay empty for a sound file.
#pragma once

#include <QMap>
#include <QProcess>
#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <vector>

namespace testing_support {

struct ToolRun {
  int exit_code = -1;
  QByteArray out;
  QByteArray err;
};

inline ToolRun RunTool(const QString& program, const QStringList& args) {
  QProcess p;
  p.start(program, args);
  ToolRun run;
  if (!p.waitForFinished(60000)) return run;
  run.exit_code = p.exitCode();
  run.out = p.readAllStandardOutput();
  run.err = p.readAllStandardError();
  return run;
}

struct PdfWord {
  QString text;
  double x_min, y_min, x_max, y_max;  // points, y from the top of the page
  // The same in thousandths of an inch.
  double Left() const { return x_min * 1000.0 / 72.0; }
  double Right() const { return x_max * 1000.0 / 72.0; }
  double Top() const { return y_min * 1000.0 / 72.0; }
  double Bottom() const { return y_max * 1000.0 / 72.0; }
  // poppler boxes a word of the standard faces from its own ascent and
  // descent (0.718 and 0.207 of the em) around the baseline; from that box
  // come the font size, the baseline, and the top of the line as our
  // layout measures it (the face's ascent, 0.905 of the em, above the
  // baseline), which is where the text control's box begins.
  double Points() const { return (y_max - y_min) / 0.925; }
  double Baseline() const { return (y_min + 0.718 * Points()) * 1000.0 / 72.0; }
  double LineTop() const { return Baseline() - 0.905 * Points() * 1000.0 / 72.0; }
};

struct PdfPageWords {
  std::vector<PdfWord> words;
  // The first word equal to `text` (after `from`), or null.
  const PdfWord* Find(const QString& text, const PdfWord* from = nullptr) const {
    bool seen = from == nullptr;
    for (const PdfWord& w : words) {
      if (!seen) {
        seen = &w == from;
        continue;
      }
      if (w.text == text) return &w;
    }
    return nullptr;
  }
  int Count(const QString& text) const {
    int n = 0;
    for (const PdfWord& w : words) n += w.text == text;
    return n;
  }
};

struct PdfText {
  ToolRun run;
  std::vector<PdfPageWords> pages;
};

inline QString Unescape(QString s) {
  s.replace(QStringLiteral("&lt;"), QStringLiteral("<"));
  s.replace(QStringLiteral("&gt;"), QStringLiteral(">"));
  s.replace(QStringLiteral("&quot;"), QStringLiteral("\""));
  s.replace(QStringLiteral("&apos;"), QStringLiteral("'"));
  s.replace(QStringLiteral("&amp;"), QStringLiteral("&"));
  return s;
}

inline PdfText ReadPdfWords(const QString& path) {
  PdfText text;
  text.run = RunTool(QStringLiteral("pdftotext"), {QStringLiteral("-bbox"), path, QStringLiteral("-")});
  const QString html = QString::fromUtf8(text.run.out);
  static const QRegularExpression page_re(QStringLiteral("<page [^>]*>(.*?)</page>"),
                                          QRegularExpression::DotMatchesEverythingOption);
  static const QRegularExpression word_re(QStringLiteral(
      "<word xMin=\"([-0-9.]+)\" yMin=\"([-0-9.]+)\" xMax=\"([-0-9.]+)\" yMax=\"([-0-9.]+)\">(.*?)</word>"));
  for (auto pm = page_re.globalMatch(html); pm.hasNext();) {
    const auto page = pm.next();
    PdfPageWords words;
    for (auto wm = word_re.globalMatch(page.captured(1)); wm.hasNext();) {
      const auto w = wm.next();
      words.words.push_back({Unescape(w.captured(5)), w.captured(1).toDouble(), w.captured(2).toDouble(),
                             w.captured(3).toDouble(), w.captured(4).toDouble()});
    }
    text.pages.push_back(std::move(words));
  }
  return text;
}

// pdfinfo's fields ("Creator", "Producer", "Pages", ...). A field the file
// has with an empty value maps to an empty string.
struct PdfInfo {
  ToolRun run;
  QMap<QString, QString> fields;
};

inline PdfInfo ReadPdfInfo(const QString& path) {
  PdfInfo info;
  info.run = RunTool(QStringLiteral("pdfinfo"), {path});
  for (const QString& line : QString::fromUtf8(info.run.out).split(u'\n')) {
    const qsizetype colon = line.indexOf(u':');
    if (colon <= 0) continue;
    info.fields.insert(line.left(colon), line.mid(colon + 1).trimmed());
  }
  return info;
}

// Renders every page to PNG files under `dir` (prefix "page") at `dpi`.
inline ToolRun RenderPdf(const QString& path, const QString& dir, int dpi = 50) {
  return RunTool(QStringLiteral("pdftoppm"),
                 {QStringLiteral("-r"), QString::number(dpi), QStringLiteral("-png"), path,
                  dir + QStringLiteral("/page")});
}

// The pictures per page: pdfimages -list, as (page, width, height) rows.
struct PdfImage {
  int page, width, height;
  QString color;
  int bits;
};
inline std::vector<PdfImage> ListPdfImages(const QString& path, ToolRun* run_out = nullptr) {
  const ToolRun run = RunTool(QStringLiteral("pdfimages"), {QStringLiteral("-list"), path});
  if (run_out) *run_out = run;
  std::vector<PdfImage> images;
  const QStringList lines = QString::fromUtf8(run.out).split(u'\n');
  for (qsizetype i = 2; i < lines.size(); ++i) {
    const QStringList f = lines[i].simplified().split(u' ');
    if (f.size() < 8) continue;
    images.push_back({f[0].toInt(), f[3].toInt(), f[4].toInt(), f[5], f[7].toInt()});
  }
  return images;
}

}  // namespace testing_support
