/*
 * Tells a Wayland session by environment variables alone; with neither set, the answer is no.
 */
#include "platform/desktop/DesktopSession.h"

namespace DesktopSession {

bool isWaylandSession()
{
    if (!qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
        return true;
    return qEnvironmentVariable("XDG_SESSION_TYPE").compare(QStringLiteral("wayland"), Qt::CaseInsensitive) == 0;
}

} // namespace DesktopSession
