#include "platform/desktop/X11DisplayLoss.h"

#include "platform/core/LogHygiene.h"

#include <QString>

#include <atomic>

namespace X11DisplayLoss {

void whenLost(std::function<void()> lost)
{
    Log::watchQtMessages([lost = std::move(lost)](QtMsgType, const QString &message) {
        // Qt's X11 plug-in says this, then calls exit(1).
        static std::atomic<bool> told{false};
        if (message.startsWith(QLatin1String("The X11 connection broke")) && !told.exchange(true))
            lost();
    });
    Log::installQtMessageHandler();
}

} // namespace X11DisplayLoss
