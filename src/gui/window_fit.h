// The first window's size on the screen it opens on: small laptop screens (1024 x 600) would
// otherwise put the Restore button and the status line below the screen's edge.
#pragma once

#include <QMargins>
#include <QRect>
#include <QSize>

namespace kestrova::gui {

// The wanted size, cut to what the available geometry leaves once the window manager's frame
// (title bar, borders) is added; never below minimum unless the screen itself is smaller,
// since a window larger than its screen is the fault being mended.
QSize FitToScreen(QSize wanted, QSize minimum, const QRect& available, const QMargins& frame);

}  // namespace kestrova::gui
