#pragma once

#include <QString>

// What kind of graphical session the process runs in.
namespace DesktopSession {

// A Wayland session does not let one client read another's pixels through X11,
// so screen recording needs an X11 session.
bool isWaylandSession();

} // namespace DesktopSession
