#include "sysaudio/VAExitCleanup.h"

#include "platform/audio/PulseConnection.h"
#include "platform/core/Log.h"
#include "sysaudio/VAAudioDevice.h"
#include "sysaudio/VirtualAudioDriver.h"

#include <QUrl>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <atomic>
#include <exception>
#include <future>
#include <mutex>
#include <thread>

#include <pthread.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

const QString kErrorDomain = QStringLiteral("com.tolvane.Movira");
constexpr int kErrorRestoreFailed = 10;

// What the restore needs, shared by the main code, the watcher thread and the terminate handler.
struct WatcherState
{
    std::mutex mutex;
    bool started = false;
    bool armed = false;
    bool sinksLoaded = false;
    QString serverAddress;
    QString realOutput;
    QString defaultBeforeSetup;
    int watchdogSocket = -1;
    std::terminate_handler previousTerminateHandler = nullptr;
    std::thread signalThread;
    std::atomic<bool> signalWatchEnding{false};
};

std::atomic<bool> restoringAtExit{false};

WatcherState &state()
{
    static WatcherState *instance = new WatcherState; // never destroyed: the watcher may run during exit
    return *instance;
}

struct RestoreTarget
{
    bool armed = false;
    bool sinksLoaded = false;
    QString serverAddress;
    QString realOutput;
    QString defaultBeforeSetup;
};

RestoreTarget restoreTarget()
{
    WatcherState &watcher = state();
    std::lock_guard lock(watcher.mutex);
    return {watcher.armed, watcher.sinksLoaded, watcher.serverAddress, watcher.realOutput, watcher.defaultBeforeSetup};
}

bool isOwnSink(const QString &name)
{
    return name == kVADeviceUID || name == kVADeviceUISoundsUID;
}

void sendToWatchdog(const QByteArray &command, const QString &argument = {})
{
    WatcherState &watcher = state();
    std::lock_guard lock(watcher.mutex);
    if (watcher.watchdogSocket < 0)
        return;
    QByteArray line = command;
    if (!argument.isNull())
        line += ' ' + QUrl::toPercentEncoding(argument);
    line += '\n';
    // A watchdog that is gone must not end this process by SIGPIPE.
    if (::send(watcher.watchdogSocket, line.constData(), std::size_t(line.size()), MSG_NOSIGNAL) != line.size()) {
        ::close(watcher.watchdogSocket);
        watcher.watchdogSocket = -1;
    }
}

// `target` is one reading of the state: a watcher armed (or sinks loaded) after it was taken does not restore.
Error cleanUpAfterAbnormalEnd(const RestoreTarget &target, const char *why)
{
    if (!target.armed && !target.sinksLoaded)
        return {};
    restoringAtExit = true;
    const Error error =
        VAExitCleanup::restoreDefaultOutput(target.serverAddress, target.realOutput, target.defaultBeforeSetup, VAExitCleanup::kRestoreTimeout);
    if (error)
        LOG_ERROR(QStringLiteral("%1: could not give the default output back: %2").arg(QString::fromLatin1(why), error.description()));
    else
        VAExitCleanup::noteCleanExit();
    return error;
}

[[noreturn]] void endBySignal(int signal)
{
    std::signal(signal, SIG_DFL);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, signal);
    if (pthread_sigmask(SIG_UNBLOCK, &set, nullptr) != 0) {
        std::perror("pthread_sigmask");
        std::abort();
    }
    raise(signal);
    std::_Exit(128 + signal); // only when the default action did not end the process
}

void signalWaitLoop(VAExitCleanup::SignalWait wait)
{
    pthread_setname_np(pthread_self(), "signal.wait");
    const sigset_t set = VAExitCleanup::terminationSignals();
    int signal = 0;
    const int result = wait(&set, &signal);
    if (state().signalWatchEnding)
        return; // woken by endSignalWatcher()
    if (result != 0) {
        // A watcher that cannot wait would leave the process deaf to its signals.
        LOG_ERROR(QStringLiteral("sigwait failed: %1").arg(QString::fromLocal8Bit(std::strerror(result))));
        cleanUpAfterAbnormalEnd(restoreTarget(), "sigwait");
        std::_Exit(EXIT_FAILURE);
    }
    // The thread waits from the start of main(), the watcher is armed much later: a
    // signal before that ends the process as its default action would, without a line,
    // only unloading the sinks this process has loaded meanwhile. The state is read
    // once, so the line and the restore agree even while arming runs.
    const RestoreTarget target = restoreTarget();
    if (target.armed) {
        if (signal == SIGINT)
            LOG_INFO(QStringLiteral("Interrupted."));
        else if (signal == SIGTERM)
            LOG_INFO(QStringLiteral("Exiting."));
    }
    cleanUpAfterAbnormalEnd(target, "signal");
    endBySignal(signal);
}

void exitTerminateHandler()
{
    cleanUpAfterAbnormalEnd(restoreTarget(), "terminate");
    QString text;
    if (const std::exception_ptr exception = std::current_exception()) {
        try {
            std::rethrow_exception(exception);
        } catch (const CAException &audioException) {
            text = QStringLiteral("Uncaught CAException. Error code: '%1' (%2).")
                       .arg(FourCharCodeString(audioException.GetError()))
                       .arg(audioException.GetError());
        } catch (...) {
        }
    }
    std::fprintf(stderr, "%s\n", text.toLocal8Bit().constData());
    LOG_ERROR(text);
    std::terminate_handler previous;
    {
        std::lock_guard lock(state().mutex);
        previous = state().previousTerminateHandler;
    }
    if (previous)
        previous();
    std::abort();
}

void startWatchdog(WatcherState &watcher)
{
    int sockets[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sockets) != 0) {
        std::perror("socketpair");
        return;
    }
    const pid_t child = ::fork();
    if (child < 0) {
        std::perror("fork");
        ::close(sockets[0]);
        ::close(sockets[1]);
        return;
    }
    if (child == 0) {
        ::close(sockets[0]);
        // Its own process group: a Ctrl-C in the terminal is for the application.
        ::setpgid(0, 0);
        // The reader of the application's output (a pipe) may go with the application:
        // a line the restore logs must not end the watchdog halfway.
        std::signal(SIGPIPE, SIG_IGN);
        ::prctl(PR_SET_NAME, "movira-watchdog", 0, 0, 0);
        VAExitCleanup::runWatchdog(sockets[1]);
        std::_Exit(EXIT_SUCCESS);
    }
    ::close(sockets[1]);
    watcher.watchdogSocket = sockets[0];
}

} // namespace

sigset_t VAExitCleanup::terminationSignals()
{
    sigset_t set;
    sigemptyset(&set);
    for (int signal : {SIGINT, SIGQUIT, SIGTERM, SIGHUP})
        sigaddset(&set, signal);
    return set;
}

void VAExitCleanup::blockTerminationSignals()
{
    blockTerminationSignals([](const sigset_t *set, int *signal) { return sigwait(set, signal); });
}

void VAExitCleanup::blockTerminationSignals(SignalWait wait)
{
    WatcherState &watcher = state();
    std::lock_guard lock(watcher.mutex);
    if (watcher.started)
        return;
    const sigset_t set = terminationSignals();
    if (pthread_sigmask(SIG_BLOCK, &set, nullptr) != 0) {
        std::perror("pthread_sigmask");
        return;
    }
    watcher.started = true;
    // Before the first thread: the fork copies a process with this thread alone.
    startWatchdog(watcher);
    watcher.signalThread = std::thread(signalWaitLoop, std::move(wait));
}

void VAExitCleanup::endSignalWatcher()
{
    std::thread thread;
    {
        WatcherState &watcher = state();
        std::lock_guard lock(watcher.mutex);
        thread = std::move(watcher.signalThread);
        watcher.signalWatchEnding = true;
    }
    if (!thread.joinable())
        return;
    // A signal for that thread alone, which its wait takes: SIGQUIT is in the set and is
    // never a quit request, so the wait returns at once.
    pthread_kill(thread.native_handle(), SIGQUIT);
    thread.join();
}

void VAExitCleanup::ArmExitSignalWatcher(const QString &serverAddress)
{
    {
        WatcherState &watcher = state();
        std::lock_guard lock(watcher.mutex);
        watcher.serverAddress = serverAddress;
        if (!watcher.armed) {
            watcher.armed = true;
            watcher.previousTerminateHandler = std::set_terminate(exitTerminateHandler);
        }
    }
    sendToWatchdog("server", serverAddress);
    const RestoreTarget target = restoreTarget();
    if (!target.realOutput.isNull())
        sendToWatchdog("output", target.realOutput);
    if (!target.defaultBeforeSetup.isNull())
        sendToWatchdog("before", target.defaultBeforeSetup);
    sendToWatchdog("armed");
}

bool VAExitCleanup::isArmed()
{
    return restoreTarget().armed;
}

bool VAExitCleanup::isRestoringAtExit()
{
    return restoringAtExit.load();
}

void VAExitCleanup::noteSinksLoaded(const QString &serverAddress)
{
    {
        std::lock_guard lock(state().mutex);
        state().sinksLoaded = true;
        state().serverAddress = serverAddress;
    }
    sendToWatchdog("loaded", serverAddress);
}

void VAExitCleanup::setOutputDeviceToMakeDefaultOnAbnormalTermination(const QString &sinkName)
{
    {
        std::lock_guard lock(state().mutex);
        state().realOutput = sinkName;
    }
    sendToWatchdog("output", sinkName);
}

void VAExitCleanup::setDefaultOutputBeforeSetup(const QString &sinkName)
{
    {
        std::lock_guard lock(state().mutex);
        state().defaultBeforeSetup = sinkName;
    }
    sendToWatchdog("before", sinkName);
}

void VAExitCleanup::noteCleanExit()
{
    sendToWatchdog("clean");
}

Error VAExitCleanup::restoreDefaultOutput(const QString &serverAddress, const QString &realOutput, const QString &defaultBeforeSetup,
                                          std::chrono::milliseconds timeout)
{
    // A server that hangs must not keep the process from ending: the work runs on a thread
    // of its own, and when it takes too long its connection is closed, which fails the
    // request it waits for; the thread is joined either way.
    PulseConnection connection(serverAddress, QStringLiteral("Movira exit clean-up"));
    std::promise<Error> promise;
    std::future<Error> result = promise.get_future();
    std::thread worker([&] {
        QStringList failures;
        OSStatus firstStatus = 0;
        auto failed = [&](const CAException &exception, const QString &step) {
            failures << step + QStringLiteral(": ") + QString::fromLocal8Bit(exception.what());
            if (!firstStatus)
                firstStatus = exception.GetError();
        };
        if (!connection.waitUntilReady(timeout)) {
            promise.set_value(Error(kErrorDomain, kErrorRestoreFailed, QStringLiteral("the sound server did not answer")));
            return;
        }
        try {
            const QString defaultSink = connection.serverInfo().defaultSinkName;
            if (isOwnSink(defaultSink)) {
                QString target;
                for (const QString &candidate : {realOutput, defaultBeforeSetup}) {
                    if (target.isEmpty() && !candidate.isEmpty() && !isOwnSink(candidate) &&
                        connection.deviceByName(AudioDeviceKind::Sink, candidate))
                        target = candidate;
                }
                if (target.isEmpty())
                    throw CAException(kAudioHardwareBadDeviceError, QStringLiteral("no real output device to give the default to"));
                connection.setDefaultDevice(AudioDeviceKind::Sink, target);
            }
        } catch (const CAException &exception) {
            failed(exception, QStringLiteral("default output"));
        }
        // Unloaded even when the default could not be set: the server then picks a sink of its own.
        if (const Error error = VirtualAudioDriver(&connection).unload())
            failures << error.description();
        if (failures.isEmpty())
            promise.set_value({});
        else
            promise.set_value(Error(kErrorDomain, firstStatus ? firstStatus : kErrorRestoreFailed, failures.join(QStringLiteral("; "))));
    });
    const bool inTime = result.wait_for(timeout + std::chrono::milliseconds(500)) == std::future_status::ready;
    if (!inTime)
        connection.close();
    worker.join();
    if (!inTime)
        return Error(kErrorDomain, kErrorRestoreFailed, QStringLiteral("giving the default output back took too long"));
    return result.get();
}

void VAExitCleanup::runWatchdog(int socket)
{
    QString serverAddress;
    QString realOutput;
    QString defaultBeforeSetup;
    bool armed = false;
    bool sinksLoaded = false;
    bool clean = false;
    QByteArray pending;
    char buffer[1024];
    while (true) {
        const ssize_t count = ::recv(socket, buffer, sizeof buffer, 0);
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0)
            break; // the application is gone
        pending.append(buffer, count);
        qsizetype end;
        while ((end = pending.indexOf('\n')) >= 0) {
            const QByteArray line = pending.left(end);
            pending.remove(0, end + 1);
            const qsizetype space = line.indexOf(' ');
            const QByteArray command = space < 0 ? line : line.left(space);
            const QString argument = space < 0 ? QString() : QUrl::fromPercentEncoding(line.mid(space + 1));
            if (command == "server")
                serverAddress = argument;
            else if (command == "output")
                realOutput = argument;
            else if (command == "before")
                defaultBeforeSetup = argument;
            else if (command == "loaded")
                serverAddress = argument, sinksLoaded = true, clean = false;
            else if (command == "armed")
                armed = true, clean = false;
            else if (command == "clean")
                clean = true;
        }
    }
    ::close(socket);
    if ((!armed && !sinksLoaded) || clean)
        return;
    if (const Error error = restoreDefaultOutput(serverAddress, realOutput, defaultBeforeSetup, kRestoreTimeout))
        std::fprintf(stderr, "movira-watchdog: %s\n", error.description().toLocal8Bit().constData());
}
