/*
 * Hands each line to syslog, then to the application's log, then to an observer if one is set. One
 * internal function does all three, and the public calls only choose the priority. The observer
 * and its mutex are created on first use and shared by every caller.
 */
#include "platform/audio/AudioLog.h"

#include "platform/core/Log.h"

#include <mutex>
#include <syslog.h>

namespace {

std::mutex &observerMutex()
{
    static std::mutex mutex;
    return mutex;
}

std::function<void(AudioLogPriority, const QString &)> &observer()
{
    static std::function<void(AudioLogPriority, const QString &)> instance;
    return instance;
}

void write(AudioLogPriority priority, const QString &line)
{
    const QByteArray bytes = line.toUtf8();
    syslog(priority == AudioLogPriority::Error ? LOG_ERR : LOG_WARNING, "%s", bytes.constData());
    // The application's log (its files once they are set up), not the bare terminal.
    Log::write(priority == AudioLogPriority::Error ? Log::Level::Error : Log::Level::Warn, __FILE__, "virtual audio", __LINE__,
               line.trimmed());
    // The observer is copied under the lock and called after its release, so it may log or replace
    // itself without deadlocking.
    std::function<void(AudioLogPriority, const QString &)> copy;
    {
        std::lock_guard lock(observerMutex());
        copy = observer();
    }
    if (copy)
        copy(priority, line);
}

} // namespace

void LogError(const QString &line)
{
    write(AudioLogPriority::Error, line);
}

void LogWarning(const QString &line)
{
    write(AudioLogPriority::Warning, line);
}

void SetAudioLogObserver(std::function<void(AudioLogPriority, const QString &)> newObserver)
{
    std::lock_guard lock(observerMutex());
    observer() = std::move(newObserver);
}
