/*
 * Parses a picture string into kind, width, places and sign, then uses those fields to format
 * values for display, turn typed text back into a value and build a matching input validator. Text
 * that matches neither pattern stays a text picture with width 0, so Format() returns values
 * unchanged.
 */
#include "platform/data/picture.h"

#include <QRegularExpression>
#include <QRegularExpressionValidator>
#include <cmath>

namespace platform {

Picture Picture::Parse(const QString& text) {
  Picture p;
  p.text_ = text;
  // Both patterns are anchored, and the letter may be either case. For example, "@n-7.2" gives a
  // signed number picture of width 7 with 2 places.
  static const QRegularExpression kString(QStringLiteral("^@[sS](\\d+)$"));
  static const QRegularExpression kNumber(QStringLiteral("^@[nN](-?)(\\d+)(?:\\.(\\d+))?$"));
  if (auto m = kString.match(text); m.hasMatch()) {
    p.kind_ = Kind::kText;
    p.width_ = m.captured(1).toInt();
  } else if (auto n = kNumber.match(text); n.hasMatch()) {
    p.kind_ = Kind::kNumber;
    p.sign_ = !n.captured(1).isEmpty();
    p.width_ = n.captured(2).toInt();
    p.places_ = n.captured(3).isEmpty() ? 0 : n.captured(3).toInt();
  }
  return p;
}

QString Picture::Format(const QVariant& value) const {
  if (kind_ == Kind::kText) {
    const QString s = value.toString();
    return width_ > 0 ? s.left(width_) : s;
  }
  const double v = value.toDouble();
  // NaN and infinity show as width "#" characters, which is an empty string when the width is 0.
  if (!std::isfinite(v)) return QString(width_, u'#');
  QString s = QString::number(v, 'f', places_);
  // For example, -0.001 at 2 places formats as "-0.00", and the sign is dropped to give "0.00".
  if (s.startsWith(u'-') && (QString(s).remove(u'-').remove(u'0').remove(u'.').isEmpty()))
    s.remove(0, 1);  // -0 shows as 0
  // Under "@n3", 1234 gives "###". A negative value under a picture without "-" also gives hashes.
  if ((s.startsWith(u'-') && !sign_) || (width_ > 0 && s.size() > width_))
    return QString(width_, u'#');
  return width_ > 0 ? s.rightJustified(width_, u' ') : s;
}

std::optional<QVariant> Picture::Deformat(const QString& typed) const {
  if (kind_ == Kind::kText) {
    if (width_ > 0 && typed.size() > width_) return std::nullopt;
    return QVariant(typed);
  }
  const QString t = typed.trimmed();
  if (t.isEmpty()) return QVariant(0.0);
  // The point and the places take their share of the width. For example, "@n7.2" leaves 4 integer
  // digits, and at least 1 is always allowed.
  const int integer_digits = width_ - (places_ > 0 ? places_ + 1 : 0);
  const QString pattern = QStringLiteral("^%1\\d{0,%2}%3$")
                              .arg(sign_ ? QStringLiteral("-?") : QString())
                              .arg(std::max(1, integer_digits))
                              .arg(places_ > 0 ? QStringLiteral("(\\.\\d{0,%1})?").arg(places_)
                                               : QString());
  if (!QRegularExpression(pattern).match(t).hasMatch()) return std::nullopt;
  bool ok = false;
  const double v = t.toDouble(&ok);
  // A lone "-" passes the pattern with no digits and is taken as 0.
  if (!ok && t != QStringLiteral("-")) return std::nullopt;
  return QVariant(ok ? v : 0.0);
}

QValidator* Picture::MakeValidator(QObject* parent) const {
  if (kind_ != Kind::kNumber) return nullptr;
  const int integer_digits = std::max(1, width_ - (places_ > 0 ? places_ + 1 : 0));
  // Leading blanks are admitted because Format() right-justifies with spaces.
  // QRegularExpressionValidator matches the whole text, so no anchors are written.
  const QString pattern = QStringLiteral(" *%1\\d{0,%2}%3")
                              .arg(sign_ ? QStringLiteral("-?") : QString())
                              .arg(integer_digits)
                              .arg(places_ > 0 ? QStringLiteral("(\\.\\d{0,%1})?").arg(places_)
                                               : QString());
  return new QRegularExpressionValidator(QRegularExpression(pattern), parent);
}

// 32767 matches QLineEdit's default maximum length.
int Picture::max_length() const { return width_ > 0 ? width_ : 32767; }

}  // namespace platform
