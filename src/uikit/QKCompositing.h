#pragma once

#include <functional>

namespace qk {

// Whether a compositing manager runs on the display, asked anew on every call (it may
// start or stop while the application runs). A translucent window is honest only then;
// without one the kit's bubbles are opaque and shaped.
bool compositingManagerRunning();

// Replaces the built-in test (the owner of the "_NET_WM_CM_S0" selection); an empty
// function restores it. The desktop layer installs its own watcher here at launch.
void setCompositingManagerProbe(std::function<bool()> probe);

} // namespace qk
