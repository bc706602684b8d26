/*
 * Holds one process-wide probe in a function-local static; while that is empty, bool conversion
 * fails and the answer is false.
 */
#include "recordui/controls/OverlaySupport.h"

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

bool compositingActive()
{
    return probe() ? probe()() : false;
}

} // namespace recordcontrols
