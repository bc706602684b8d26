#pragma once

#include "platform/core/Error.h"

#include <QString>

#include <chrono>
#include <csignal>
#include <functional>

// Gives the default output back when the process ends abnormally.
//
// main() calls blockTerminationSignals() first thing, before any thread exists (Qt,
// the logger and the sound-server loops all start threads, and each inherits the
// blocked set), so that SIGINT, SIGQUIT, SIGTERM and SIGHUP reach only the watcher
// thread it starts. Until our sinks are loaded (noteSinksLoaded()) or the watcher is
// armed (ArmExitSignalWatcher()) the watcher lets a signal end the process the default
// way; after that it first gives the default output back where it points at our
// sinks, over a sound-server connection of its own (bounded wait), unloads our sinks,
// and then ends the process by the same signal.
//
// What no handler can catch (SIGKILL, a crash) is left to a watchdog: a small
// process forked by blockTerminationSignals() while this process still has one
// thread. It learns through a socket that our sinks are loaded and the real output
// device at every change, and when the socket closes without a clean-exit note it
// does the same restore.
class VAExitCleanup
{
public:
    using SignalWait = std::function<int(const sigset_t *set, int *signal)>;

    static constexpr std::chrono::milliseconds kRestoreTimeout{2000};

    // The signals the watcher takes.
    static sigset_t terminationSignals();

    // Blocks the termination signals in the calling thread, forks the watchdog and
    // starts the watcher thread. Once per process; later calls do nothing.
    static void blockTerminationSignals();
    // The same with another wait than sigwait (tests of a failing wait).
    static void blockTerminationSignals(SignalWait wait);
    // Ends the watcher thread and joins it: the end of main(), once the application's own
    // end has run. A termination signal after it stays blocked: the process ends as it was
    // ending, with its status.
    static void endSignalWatcher();

    // From now on a termination signal or an uncaught exception restores the default
    // output first. `serverAddress` is the sound server's (empty: libpulse's default).
    static void ArmExitSignalWatcher(const QString &serverAddress);
    static bool isArmed();
    // The watcher has begun giving the default output back as the process ends: a change
    // of the default from now on is ours, not the user's.
    static bool isRestoringAtExit();

    // This process has loaded a sink of ours on the server at `serverAddress`: from now on
    // an abnormal end unloads our sinks, armed or not, so that the next launch finds
    // their names free.
    static void noteSinksLoaded(const QString &serverAddress);

    // The real output device, by sink name, to give the default back to.
    static void setOutputDeviceToMakeDefaultOnAbnormalTermination(const QString &sinkName);
    // The default output before our device took its place: the target while no real output is known.
    static void setDefaultOutputBeforeSetup(const QString &sinkName);
    // The normal quit path has given the default back: the watchdog need not.
    static void noteCleanExit();

    // Where the default output still points at our sinks, sets it to the real output
    // (else the default from before set-up), then unloads our sinks; both steps are
    // tried, their errors combined. Over a connection of its own, within `timeout`.
    static Error restoreDefaultOutput(const QString &serverAddress, const QString &realOutput, const QString &defaultBeforeSetup,
                                      std::chrono::milliseconds timeout);

    // The watchdog's loop over the socket from the application; answers when it closed.
    static void runWatchdog(int socket);
};
