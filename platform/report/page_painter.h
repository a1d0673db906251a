// Draws one page of a page description on any QPainter: the preview's page
// pictures and the printer's pages use this one function.
//
// The caller puts the painter's origin at the paper's top-left corner and
// says how many device pixels one thousandth of an inch is. Text is drawn in
// the report's face (Arial, or the closest face the desktop has) and
// squeezed or stretched to the width the layout measured, so that the page
// keeps its geometry whatever fonts are installed. Line width 0 draws the
// thinnest line the device can show.
#pragma once

#include <QFont>
#include <QPainter>

#include "platform/report/page_description.h"

namespace platform::report {

void PaintPage(QPainter& painter, const Page& page, double pixels_per_mil);

// The desktop font for a report font, at a pixel size of `pixels_per_point`
// pixels per point.
QFont DesktopFont(const FontSpec& wanted, double pixel_size);

}  // namespace platform::report
