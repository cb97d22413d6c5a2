/*
 * Clamps a window size, the room inside the frame winning over the minimum.
 */
#include "window_fit.h"

#include <algorithm>

namespace kestrova::gui {

QSize FitToScreen(QSize wanted, QSize minimum, const QRect& available, const QMargins& frame) {
    // A width of 1024 with borders of 4 leaves 1016, so 1200 becomes 1016.
    const int roomWidth = std::max(1, available.width() - frame.left() - frame.right());
    const int roomHeight = std::max(1, available.height() - frame.top() - frame.bottom());
    const int width = std::min(std::max(wanted.width(), minimum.width()), roomWidth);
    const int height = std::min(std::max(wanted.height(), minimum.height()), roomHeight);
    return {width, height};
}

}  // namespace kestrova::gui
