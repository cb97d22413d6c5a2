// Who the window says it is to the desktop. The desktop entry, the AppStream metainfo and
// the window must name one id, or docks and task switchers can't match the window to its
// launcher: on Wayland the window's app id is the desktop file name; on X11 the dock matches
// StartupWMClass against the window's class, which Qt takes from the application name.
#pragma once

namespace kestrova::gui {

// packaging/org.kestrova.FileRecovery.desktop, without ".desktop" (as Qt wants it).
inline constexpr char kDesktopFileId[] = "org.kestrova.FileRecovery";
// Also where QSettings keeps the window's layout: ~/.config/kestrova/kestrova.conf.
inline constexpr char kApplicationName[] = "kestrova";

}  // namespace kestrova::gui
