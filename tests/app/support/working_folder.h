// The program's tables live in the working folder: for one test, a fresh
// temporary folder becomes the working folder, and the old one comes back
// (and the folder goes) when the test ends.
#pragma once

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

namespace testing_support {

class WorkingFolder {
 public:
  WorkingFolder() : previous_(QDir::currentPath()) { QDir::setCurrent(dir_.path()); }
  ~WorkingFolder() { QDir::setCurrent(previous_); }
  WorkingFolder(const WorkingFolder&) = delete;
  WorkingFolder& operator=(const WorkingFolder&) = delete;

  QString path() const { return dir_.path(); }
  QString File(const QString& name) const { return dir_.path() + u'/' + name; }
  bool Exists(const QString& name) const { return QFile::exists(File(name)); }
  QByteArray Bytes(const QString& name) const {
    QFile f(File(name));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
  }

 private:
  QString previous_;
  QTemporaryDir dir_;
};

}  // namespace testing_support
