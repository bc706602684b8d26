/*
 * Counts in one atomic the calls to noteMayWait() made on the application object's thread, logs
 * the first of them, and in builds without NDEBUG aborts while the stop flag is set.
 */
#include "platform/core/MainThreadCheck.h"

#include "platform/core/Log.h"

#include <QCoreApplication>
#include <QThread>

#include <atomic>
#include <cstdlib>

namespace {
std::atomic<std::uint64_t> gWaits{0};
#ifdef NDEBUG
std::atomic<bool> gStops{false};
#else
std::atomic<bool> gStops{true};
#endif
} // namespace

namespace MainThreadCheck {

bool isMainThread()
{
    const QCoreApplication *app = QCoreApplication::instance();
    // Without an application object no thread counts as the main one, so nothing is noted then.
    return app && QThread::currentThread() == app->thread();
}

void noteMayWait(const char *what)
{
    if (!isMainThread())
        return;
    // fetch_add() returns the count before the addition, so one call alone sees 0 and logs.
    if (gWaits.fetch_add(1) == 0)
        LOG_ERROR(QStringLiteral("%1 may wait, and runs on the main thread").arg(QString::fromLatin1(what)));
#ifndef NDEBUG
    if (gStops.load())
        std::abort();
#endif
}

std::uint64_t waitsOnMainThread()
{
    return gWaits.load();
}

void setStopsInDebugBuilds(bool stops)
{
    gStops = stops;
}

} // namespace MainThreadCheck
