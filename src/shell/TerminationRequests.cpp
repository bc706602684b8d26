#include "shell/TerminationRequests.h"

#include "platform/core/Log.h"

#include <QMetaObject>

#include <mutex>

namespace {

struct Forwarding
{
    std::mutex mutex;
    QObject *receiver = nullptr;
    std::function<void()> handler;
};

Forwarding &forwarding()
{
    static Forwarding *instance = new Forwarding; // never destroyed: the watcher waits until the process ends
    return *instance;
}

// Hands a quit request to the receiver; false when none is set.
bool forward()
{
    Forwarding &state = forwarding();
    std::lock_guard lock(state.mutex);
    if (!state.receiver || !state.handler)
        return false;
    // Posted under the lock: the receiver cannot go meanwhile, and a request posted to an
    // object that goes later is dropped with it.
    QMetaObject::invokeMethod(state.receiver, state.handler, Qt::QueuedConnection);
    return true;
}

// The ways a user or the desktop asks a program to end: the session's end or `kill`
// (SIGTERM), Ctrl+C in its terminal (SIGINT), the terminal closed (SIGHUP). SIGQUIT stays
// the abnormal end it is meant to be.
bool isQuitRequest(int signal)
{
    return signal == SIGTERM || signal == SIGINT || signal == SIGHUP;
}

QString signalName(int signal)
{
    switch (signal) {
    case SIGTERM:
        return QStringLiteral("SIGTERM");
    case SIGINT:
        return QStringLiteral("SIGINT");
    case SIGHUP:
        return QStringLiteral("SIGHUP");
    default:
        return QString::number(signal);
    }
}

} // namespace

TerminationRequests::TerminationRequests(QObject *receiver, std::function<void()> handler)
{
    Forwarding &state = forwarding();
    std::lock_guard lock(state.mutex);
    state.receiver = receiver;
    state.handler = std::move(handler);
}

TerminationRequests::~TerminationRequests()
{
    Forwarding &state = forwarding();
    std::lock_guard lock(state.mutex);
    state.receiver = nullptr;
    state.handler = nullptr;
}

int TerminationRequests::waitForSignal(const sigset_t *set, int *signal)
{
    while (true) {
        const int result = sigwait(set, signal);
        if (result != 0 || !isQuitRequest(*signal) || !forward())
            return result;
        LOG_INFO(QStringLiteral("%1 received: the application is asked to quit.").arg(signalName(*signal)));
    }
}
