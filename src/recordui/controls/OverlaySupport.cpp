#include "recordui/controls/OverlaySupport.h"

#include "platform/desktop/X11DesktopWatcher.h"

namespace recordcontrols {

namespace {
CompositingProbe &probe()
{
    static CompositingProbe instance;
    return instance;
}
} // namespace

void setCompositingProbe(CompositingProbe value)
{
    probe() = std::move(value);
}

bool hasCompositingProbe()
{
    return bool(probe());
}

bool compositingActive()
{
    if (probe())
        return probe()();
    return X11DesktopWatcher::shared()->isCompositorActive();
}

} // namespace recordcontrols
