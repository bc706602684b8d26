/*
 * Waits by pumping the Qt event loop in short rounds, so queued calls and timers keep running
 * meanwhile, and hands out temporary folders.
 */
#include "support/test_support.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QTemporaryDir>

#include <memory>
#include <vector>

namespace testing_support {

bool waitFor(const std::function<bool()> &condition, std::chrono::milliseconds timeout)
{
    QDeadlineTimer deadline(timeout);
    while (!condition()) {
        // Asked once more, since the last round of events may have made it true.
        if (deadline.hasExpired())
            return condition();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

bool runMainQueueToHere(std::chrono::milliseconds timeout)
{
    // Shared, because after a timeout the queued call can still run when this function's locals
    // are gone.
    auto reached = std::make_shared<bool>(false);
    QMetaObject::invokeMethod(QCoreApplication::instance(), [reached] { *reached = true; }, Qt::QueuedConnection);
    return waitFor([&] { return *reached; }, timeout);
}

void spin(std::chrono::milliseconds duration)
{
    QDeadlineTimer deadline(duration);
    while (!deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

QString makeTempDir(const QString &prefix)
{
    // Each folder lasts as long as its QTemporaryDir, so these are kept until statics are
    // destroyed.
    static std::vector<std::unique_ptr<QTemporaryDir>> dirs;
    auto dir = std::make_unique<QTemporaryDir>(QDir::tempPath() + QLatin1Char('/') + prefix + QStringLiteral("-XXXXXX"));
    QString path = dir->path();
    dirs.push_back(std::move(dir));
    return path;
}

} // namespace testing_support
