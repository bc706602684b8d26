#include "platform/desktop/X11DisplayLoss.h"

#include "platform/core/LogHygiene.h"

#include <QString>

#include <atomic>
#include <cstdlib>

namespace X11DisplayLoss {

void whenLost(std::function<void()> lost, void (*cutShort)())
{
    Log::watchQtMessages([lost = std::move(lost), cutShort](QtMsgType, const QString &message) {
        // Qt's X11 plug-in says this, then calls exit(1).
        static std::atomic<bool> told{false};
        if (message.startsWith(QLatin1String("The X11 connection broke")) && !told.exchange(true)) {
            // Registered last, so run first by an exit() that comes while `lost` runs.
            std::atexit(cutShort);
            lost();
        }
    });
    Log::installQtMessageHandler();
}

} // namespace X11DisplayLoss
