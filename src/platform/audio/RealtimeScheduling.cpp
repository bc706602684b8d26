/*
 * Gives a thread round-robin real-time scheduling, first by a direct system call and, when the
 * kernel answers that with EPERM, through RealtimeKit on the system bus. The fallback reads the
 * service's limits, fits the priority and the process's real-time CPU limit to them, and then
 * makes the request, because the CPU limit must be in place by that time. Success and refusal both
 * come back as a RealtimeGrant whose text says how it ended.
 */
#include "platform/audio/RealtimeScheduling.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <sched.h>
#include <sys/resource.h>

namespace {

constexpr int kBusTimeoutMilliseconds = 1000;
const QString kService = QStringLiteral("org.freedesktop.RealtimeKit1");
const QString kPath = QStringLiteral("/org/freedesktop/RealtimeKit1");

bool setRoundRobin(pid_t threadId, int priority, int *error)
{
    sched_param parameter{};
    parameter.sched_priority = priority;
    // SCHED_RESET_ON_FORK puts children of the thread back to normal scheduling. On failure errno
    // is copied at once, before another call can overwrite it.
    if (sched_setscheduler(threadId, SCHED_RR | SCHED_RESET_ON_FORK, &parameter) == 0)
        return true;
    *error = errno;
    return false;
}

QDBusMessage call(const QDBusConnection &bus, const QString &interface, const QString &method, const QList<QVariant> &arguments)
{
    QDBusMessage message = QDBusMessage::createMethodCall(kService, kPath, interface, method);
    message.setArguments(arguments);
    return bus.call(message, QDBus::Block, kBusTimeoutMilliseconds);
}

// A RealtimeKit property (its integers come as int32 or int64), or `fallback`.
qlonglong property(const QDBusConnection &bus, const char *name, qlonglong fallback)
{
    const QDBusMessage reply = call(bus, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"),
                                    {kService, QString::fromLatin1(name)});
    // An error reply, a timeout, an empty answer and a value that is no number all end in the
    // fallback.
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return fallback;
    bool ok = false;
    const qlonglong value = reply.arguments().constFirst().value<QDBusVariant>().variant().toLongLong(&ok);
    return ok ? value : fallback;
}

RealtimeGrant askRealtimeKit(pid_t threadId, int priority)
{
    RealtimeGrant grant;
    const QDBusConnection bus = QDBusConnection::systemBus();
    if (!bus.isConnected()) {
        grant.how = QStringLiteral("no system bus for RealtimeKit");
        return grant;
    }
    const int most = int(property(bus, "MaxRealtimePriority", priority));
    const qlonglong rtTimeMost = property(bus, "RTTimeUSecMax", 200000);
    // The inner max keeps the upper bound at 1 or more, as std::clamp needs. Asked for 3, a
    // maximum of 20 gives 3, of 2 gives 2 and of 0 gives 1.
    grant.priority = std::clamp(priority, 1, std::max(most, 1));
    // RealtimeKit only serves a process that limits its real-time CPU time, so that a
    // runaway thread is stopped by the kernel instead of freezing the machine.
    rlimit limit{};
    if (getrlimit(RLIMIT_RTTIME, &limit) == 0 &&
        (limit.rlim_max == RLIM_INFINITY || limit.rlim_max > rlim_t(rtTimeMost))) {
        // This lowers the hard limit too, for the whole process, and an unprivileged process
        // cannot raise it again. A hard limit already within the maximum is left alone.
        limit.rlim_cur = limit.rlim_max = rlim_t(rtTimeMost);
        if (setrlimit(RLIMIT_RTTIME, &limit) != 0) {
            grant.how = QStringLiteral("cannot limit real-time CPU time for RealtimeKit: %1").arg(QString::fromLocal8Bit(std::strerror(errno)));
            return grant;
        }
    }
    const QDBusMessage reply = call(bus, kService, QStringLiteral("MakeThreadRealtime"),
                                    {QVariant::fromValue(qulonglong(threadId)), QVariant::fromValue(uint(grant.priority))});
    if (reply.type() != QDBusMessage::ReplyMessage) {
        grant.how = QStringLiteral("RealtimeKit refused: %1").arg(reply.errorMessage().isEmpty() ? reply.errorName() : reply.errorMessage());
        return grant;
    }
    grant.granted = true;
    grant.how = QStringLiteral("granted by RealtimeKit");
    return grant;
}

} // namespace

RealtimeGrant makeThreadRealtime(pid_t threadId, int priority)
{
    int error = 0;
    // sched_setscheduler() takes 0 as the calling thread, so ids below 1 never reach it.
    if (threadId > 0 && setRoundRobin(threadId, priority, &error))
        return {true, priority, QStringLiteral("set directly")};
    if (threadId <= 0)
        return {false, 0, QStringLiteral("no thread")};
    // RealtimeKit can only help with missing permission; other errors are reported as they are.
    if (error != EPERM)
        return {false, 0, QStringLiteral("cannot set the scheduling: %1").arg(QString::fromLocal8Bit(std::strerror(error)))};
    return askRealtimeKit(threadId, priority);
}
