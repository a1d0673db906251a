/*
 * Keeps the process-wide picture print mode and a table of pictures keyed by lowercased name,
 * which LoadPicture consults before reading the named file.
 */
#include "platform/report/pictures.h"

#include <QHash>
#include <QImageReader>

namespace platform::report {
namespace {

int& Mode() {
  static int mode = kDrawPictures;
  return mode;
}

QHash<QString, QImage>& Registered() {
  static QHash<QString, QImage> pictures;
  return pictures;
}

}  // namespace

int PicturePrintMode() { return Mode(); }
// Bits other than the two mode flags are dropped.
void SetPicturePrintMode(int mode) { Mode() = mode & (kMarkPictures | kDrawPictures); }

void RegisterPicture(const QString& name, const QImage& image) {
  // Registering a name again replaces its picture.
  Registered().insert(name.toLower(), image);
}

QImage LoadPicture(const QString& name) {
  const auto it = Registered().constFind(name.toLower());
  if (it != Registered().constEnd()) return *it;
  QImageReader reader(name);
  reader.setDecideFormatFromContent(true);
  return reader.read();
}

}  // namespace platform::report
