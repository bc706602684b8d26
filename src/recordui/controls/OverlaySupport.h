#pragma once

#include <functional>

// Whether a compositing manager runs, for the windows that have a translucent and an
// opaque form (countdown, click effects): the desktop watcher's answer, unless a probe
// is installed (tests).
namespace recordcontrols {

using CompositingProbe = std::function<bool()>;

void setCompositingProbe(CompositingProbe probe);
bool compositingActive();
// Whether a probe other than the desktop watcher is installed.
bool hasCompositingProbe();

} // namespace recordcontrols
