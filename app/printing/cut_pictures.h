// The pocket list's two frame pictures, drawn by the program: 289 x 58
// pixels, black on white, no grey (so they stay crisp at any scale).
//   "newcuttop.GIF"  the upper part of the cut-out frame: a dashed line
//                    across the top with open scissors at its left end and
//                    short dashed lines running down from both ends;
//   "newcut.GIF"     the lower part: short dashed lines running up at both
//                    ends into a dashed line across the bottom, scissors at
//                    its left end.
// RegisterCutPictures() keeps them under those names with the report
// pictures (platform/report/pictures.h), where the report writer and the
// PDF writer find them as they would find picture files.
#pragma once

#include <QImage>

namespace ravelin {

inline constexpr int kCutPictureWidth = 289;
inline constexpr int kCutPictureHeight = 58;

QImage CutTopPicture();
QImage CutBottomPicture();
void RegisterCutPictures();

}  // namespace ravelin
