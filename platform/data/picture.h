// Display pictures: how a value is shown in a list or an entry field, and
// what an entry field admits.
//
//   @sN        text, the first N characters shown ("@s20")
//   @n[-]W[.P] number right-aligned in W characters with P decimal places
//              (none when absent); "-" admits and shows a sign. A value too
//              wide for the picture shows as W "#" characters.
//
// An entry under a number picture admits only digits (a sign with "-", a
// decimal point when P > 0) and no more integer digits than fit, so "@n2"
// takes 0 to 99 and nothing else.
#pragma once

#include <QString>
#include <QVariant>
#include <optional>

class QValidator;
class QObject;

namespace platform {

class Picture {
 public:
  enum class Kind { kText, kNumber };

  Picture() = default;
  // An unknown picture shows values as they are.
  static Picture Parse(const QString& text);

  Kind kind() const { return kind_; }
  int width() const { return width_; }
  int places() const { return places_; }
  bool sign() const { return sign_; }
  const QString& text() const { return text_; }

  QString Format(const QVariant& value) const;
  // The value typed into an entry, or nothing when the picture refuses it.
  // An empty number entry is 0.
  std::optional<QVariant> Deformat(const QString& typed) const;
  // A validator for an entry field under this picture (text: none).
  QValidator* MakeValidator(QObject* parent) const;
  // The most characters an entry takes.
  int max_length() const;

 private:
  Kind kind_ = Kind::kText;
  int width_ = 0;  // 0: unlimited
  int places_ = 0;
  bool sign_ = false;
  QString text_;
};

}  // namespace platform
