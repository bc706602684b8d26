#pragma once

#include <functional>

// Whether a compositing manager runs, for the windows that have a translucent and an
// opaque form (countdown, click effects). The desktop layer's detection is installed
// at start-up; until then the opaque forms are used, which look right either way.
namespace recordcontrols {

using CompositingProbe = std::function<bool()>;

void setCompositingProbe(CompositingProbe probe);
bool compositingActive();

} // namespace recordcontrols
