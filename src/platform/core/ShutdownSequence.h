#pragma once

#include <QString>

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

    // Lets the work queued on every process-long queue (makeProcessQueue) run, each queue
    // within `deadline`, twice round: work on one queue may hand work to another one drained
    // before it. Their threads are never stopped, so this comes before anything they use
    // goes: the application object, the process's static objects.
    static void drainProcessQueues(std::chrono::milliseconds deadline);

    // Waits until `ended` answers true or `deadline` has passed, delivering the main
    // thread's events meanwhile; the last answer of `ended`.
    static bool waitDelivering(const std::function<bool()> &ended, Clock::time_point deadline);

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
