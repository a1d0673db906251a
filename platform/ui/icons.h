// Pictures of the platform's own components, drawn with QPainter: the
// browse's find (query) control, the quick-query menu and the query window's
// Load button.
#pragma once

#include <QIcon>

namespace platform {

enum class IconKind { kFind, kQueryMenu, kQueryLoad };

QIcon StandardIcon(IconKind kind);

}  // namespace platform
