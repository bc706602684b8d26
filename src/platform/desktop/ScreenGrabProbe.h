#pragma once

#include <QString>

// Whether this process can read the screen's pixels: the X display must accept a
// connection and answer a 1x1 image request of its root window.
namespace ScreenGrabProbe {

// On failure, `failure` (when given) receives a readable reason.
bool canGrabRootWindow(QString *failure = nullptr);

} // namespace ScreenGrabProbe
