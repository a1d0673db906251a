// Display pictures of report and window fields.
//
//   @sN      text: the first N characters, trailing blanks dropped.
//   @nW[.D]  number: rounded (half away from zero) to D decimals (none when
//            .D is absent), digits grouped by thousands with ",", a leading
//            "-" for negative values, at most W characters in all; a number
//            that needs more is shown as W "#" characters. The text carries
//            no padding: the control's alignment places it.
// A picture that is empty shows the value as text; an unknown picture shows
// the value as text too (never nothing).
#pragma once

#include <QString>
#include <QVariant>

namespace platform::report {

struct Picture {
  enum class Kind { kNone, kString, kNumber } kind = Kind::kNone;
  int width = 0;     // characters
  int decimals = 0;  // numbers only

  static Picture Parse(const QString& text);
};

QString FormatPicture(const Picture& picture, const QVariant& value);
inline QString FormatPicture(const QString& picture, const QVariant& value) {
  return FormatPicture(Picture::Parse(picture), value);
}

}  // namespace platform::report
