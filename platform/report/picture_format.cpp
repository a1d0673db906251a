/*
 * Parses "@s" and "@n" display pictures into a Picture and formats values by them; Parse leaves
 * kNone for anything it cannot read, and FormatPicture then shows the value as trimmed text.
 */
#include "platform/report/picture_format.h"

#include <cmath>

namespace platform::report {

Picture Picture::Parse(const QString& text) {
  Picture p;
  // Anything shorter than three characters, such as a bare "@s", or not starting with "@" stays
  // kNone.
  if (text.size() < 3 || text.at(0) != u'@') return p;
  const QChar kind = text.at(1).toLower();
  const QStringView rest = QStringView(text).mid(2);
  if (kind == u's') {
    bool ok = false;
    const int width = rest.toInt(&ok);
    if (ok && width > 0) {
      p.kind = Kind::kString;
      p.width = width;
    }
  } else if (kind == u'n') {
    const qsizetype dot = rest.indexOf(u'.');
    bool ok = false;
    const int width = (dot < 0 ? rest : rest.left(dot)).toInt(&ok);
    int decimals = 0;
    bool ok_decimals = true;
    // A trailing dot with no digits, as in "@n5.", fails toInt and leaves the picture kNone.
    if (dot >= 0) decimals = rest.mid(dot + 1).toInt(&ok_decimals);
    // Decimals must be fewer than the width, so "@n2.2" is rejected.
    if (ok && ok_decimals && width > 0 && decimals >= 0 && decimals < width) {
      p.kind = Kind::kNumber;
      p.width = width;
      p.decimals = decimals;
    }
  }
  return p;
}

namespace {

QString Trimmed(QString text) {
  qsizetype end = text.size();
  while (end > 0 && text.at(end - 1) == u' ') --end;
  text.truncate(end);
  return text;
}

QString FormatNumber(const Picture& picture, double value) {
  // NaN and infinities print as a row of width "#" characters, the same as an overflow.
  if (!std::isfinite(value)) return QString(picture.width, u'#');
  const double scale = std::pow(10.0, picture.decimals);
  // Round half away from zero at the last shown decimal.
  const double rounded = std::round(value * scale) / scale;
  const bool negative = rounded < 0;
  QString digits = QString::number(std::fabs(rounded), 'f', picture.decimals);
  const qsizetype dot = digits.indexOf(u'.');
  QString whole = dot < 0 ? digits : digits.left(dot);
  const QString fraction = dot < 0 ? QString() : digits.mid(dot);
  // Inserts a comma every three digits from the right: 1234567 becomes 1,234,567.
  for (qsizetype i = whole.size() - 3; i > 0; i -= 3) whole.insert(i, u',');
  QString text = (negative ? QStringLiteral("-") : QString()) + whole + fraction;
  // The width counts sign, commas and dot: "1,234.50" is 8 characters, so "@n7.2" shows "#######".
  if (text.size() > picture.width) return QString(picture.width, u'#');
  return text;
}

}  // namespace

QString FormatPicture(const Picture& picture, const QVariant& value) {
  switch (picture.kind) {
    case Picture::Kind::kString:
      return Trimmed(value.toString().left(picture.width));
    case Picture::Kind::kNumber: {
      bool ok = false;
      const double number = value.toDouble(&ok);
      // A value that does not convert to a number formats as 0.
      return FormatNumber(picture, ok ? number : 0.0);
    }
    case Picture::Kind::kNone:
      break;
  }
  return Trimmed(value.toString());
}

}  // namespace platform::report
