#pragma once

#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <vector>

class DispatchQueue;

// The end of the application, in one place: main() lists the steps once its event loop
// has ended, and runs them before the application object goes. Each step begins, then
// the sequence waits until it has ended or its deadline has passed, delivering the main
// thread's events meanwhile (work on other threads hands its last results there). A step
// that does not end in time is logged and left behind; the next one begins all the same.
// Main thread only.
class ShutdownSequence
{
public:
    using Clock = std::chrono::steady_clock;

    struct Step
    {
        QString name;
        std::chrono::milliseconds deadline{0};
        std::function<void()> begin;  // may be empty
        std::function<bool()> ended;  // polled; empty: ended once begun
    };

    void add(Step step) { m_steps.push_back(std::move(step)); }
    // A step that lets the work queued on `queue` so far run, within `deadline`.
    void addDrain(const QString &name, DispatchQueue &queue, std::chrono::milliseconds deadline);

    // Runs the steps in order; false when one of them did not end in time.
    bool run();

    // The end of the process's own threads, before anything they use goes (the application
    // object, the process's static objects): the work queued on every process-long queue
    // (makeProcessQueue) runs, each queue within `deadline`, twice round (work on one queue
    // may hand work to another one drained before it); the steps named with atProcessEnd()
    // for before the queues end run, the last named first; each queue then takes no more
    // work and its thread is joined within `deadline`, and so are the threads of queues
    // destroyed by their own work; last, the steps named for after the queues.
    static void endProcess(std::chrono::milliseconds deadline);

    // Waits until `ended` answers true or `deadline` has passed, delivering the main
    // thread's events meanwhile; the last answer of `ended`.
    static bool waitDelivering(const std::function<bool()> &ended, Clock::time_point deadline);

    // The names of the process's threads other than the caller's, as the system keeps them.
    static QStringList otherThreads();
    // Those of them that the application owns, which should all have ended by the end of
    // main(): the threads of the libraries that end them at their own exit are left out.
    static QStringList ownThreadsStillRunning();

private:
    std::vector<Step> m_steps;
};

// Names a queue that lives as long as the process: the application's shutdown sequence
// (main()) lets the work queued on it by then run, within a deadline, before the
// application object goes. Nothing waits for it otherwise.
void drainQueueAtShutdown(DispatchQueue &queue);
// A queue that lives as long as the process (it is never destroyed, so nothing waits for it
// at the process's exit), named for the shutdown's drain.
DispatchQueue &makeProcessQueue(const QString &label);
// The queues named so far, in the order they were named.
std::vector<DispatchQueue *> queuesToDrainAtShutdown();

// When a step of the process's end runs (see ShutdownSequence::endProcess).
enum class ProcessEndStage
{
    BeforeQueuesEnd, // the work queued so far on the process-long queues has run
    AfterQueuesEnd,  // their threads are joined
};
// Names a step of the process's end once (a later call with the same name is ignored): a part
// that owns threads or work of the process's length ends them there, each within a deadline
// of its own.
void atProcessEnd(const QString &name, ProcessEndStage stage, std::function<void()> step);
