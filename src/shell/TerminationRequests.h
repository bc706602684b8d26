#pragma once

#include <QObject>

#include <functional>

#include <csignal>

// SIGTERM is how a desktop session's end (and a plain `kill`) asks a program to end; SIGINT
// (Ctrl+C) and SIGHUP (its terminal closed) ask the same of a program started from a
// terminal. While a TerminationRequests object lives, each of them is handed to the main
// thread as a request, and the application quits its own way (a running recording
// finished, the termination steps run, status 0). Before one exists and after it is gone,
// they end the process the signal's way.
//
// The termination signals are blocked in every thread and waited for by one watcher thread
// (see VAExitCleanup); waitForSignal() is that thread's wait: it takes those three over while
// a request handler is set and waits on, and hands every other signal (and those without a
// handler) back as sigwait() does. No signal handler runs: the wait is an ordinary thread,
// and the request reaches the main thread through its event queue.
class TerminationRequests
{
public:
    // `handler` runs on `receiver`'s thread for each quit request, while this object lives.
    TerminationRequests(QObject *receiver, std::function<void()> handler);
    ~TerminationRequests();
    TerminationRequests(const TerminationRequests &) = delete;
    TerminationRequests &operator=(const TerminationRequests &) = delete;

    // The watcher thread's wait (same contract as sigwait()).
    static int waitForSignal(const sigset_t *set, int *signal);
};
