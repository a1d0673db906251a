// Pictures of reports, and the process-wide picture print mode.
//
// A report names its pictures like files ("newcut.GIF"). A program can keep
// its pictures with it instead of on disk by registering them here under
// those names; LoadPicture() looks at the registered pictures first (names
// compared without regard to case, as the desktop's file names are) and
// then reads the file (any format Qt reads, found by its content).
//
// The picture print mode is one value for the whole process, a set of two
// bits, 2 at start: with kDrawPictures a picture's pixels are drawn into the
// page; with kMarkPictures the page also gets a marker naming the picture's
// file, by which the PDF writer embeds the file's picture itself. Report runs
// set both. GUI thread only, like every window.
#pragma once

#include <QImage>
#include <QString>

namespace platform::report {

inline constexpr int kMarkPictures = 1;
inline constexpr int kDrawPictures = 2;

int PicturePrintMode();
void SetPicturePrintMode(int mode);

void RegisterPicture(const QString& name, const QImage& image);
// The picture, or a null image when there is none by that name.
QImage LoadPicture(const QString& name);

}  // namespace platform::report
