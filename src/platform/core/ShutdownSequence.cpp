/*
 * Ends the process's own threads in a fixed order. One static object holds the process-long queues
 * and the named end steps, both under one mutex. endProcess() drains the queues, runs the early
 * steps, stops the queues, joins the threads left over and runs the late steps. The drains go
 * through run() and waitDelivering(), which keep the main thread's events flowing until the work
 * has ended or its deadline has passed.
 */
#include "platform/core/ShutdownSequence.h"

#include "platform/core/DispatchQueue.h"
#include "platform/core/Log.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QEventLoop>

#include <algorithm>
#include <memory>
#include <mutex>
#include <thread>

#include <unistd.h>

namespace {

struct ProcessQueues
{
    struct EndStep
    {
        QString name;
        ProcessEndStage stage;
        std::function<void()> run;
    };
    std::mutex mutex;
    std::vector<DispatchQueue *> queues;
    std::vector<EndStep> endSteps;
};

ProcessQueues &processQueues()
{
    static ProcessQueues instance;
    return instance;
}

// Runs the steps named for `stage`, the last named first, and forgets them.
void runEndSteps(ProcessEndStage stage)
{
    // The steps are moved out and run without the lock: one that calls atProcessEnd() or names a
    // queue takes the same mutex, which is not recursive.
    std::vector<ProcessQueues::EndStep> steps;
    {
        ProcessQueues &state = processQueues();
        std::lock_guard lock(state.mutex);
        // The partition is stable, so the steps of this stage keep the order in which they were
        // named and the reverse loop below can run the last named first. Steps of the other stage
        // stay in the list.
        auto later = std::stable_partition(state.endSteps.begin(), state.endSteps.end(),
                                           [stage](const ProcessQueues::EndStep &step) { return step.stage != stage; });
        std::move(later, state.endSteps.end(), std::back_inserter(steps));
        state.endSteps.erase(later, state.endSteps.end());
    }
    for (auto step = steps.rbegin(); step != steps.rend(); ++step) {
        LOG_INFO(QStringLiteral("process end: %1").arg(step->name));
        step->run();
    }
}

void drainProcessQueues(std::chrono::milliseconds deadline)
{
    ShutdownSequence sequence;
    // run() empties the sequence, so the second round starts without old steps. The list of queues
    // is read anew as well: one named during the first round is still drained in the second.
    for (int round = 0; round < 2; ++round) {
        for (DispatchQueue *queue : queuesToDrainAtShutdown())
            sequence.addDrain(QStringLiteral("the queue ") + queue->label(), *queue, deadline);
        sequence.run();
    }
}

} // namespace

void atProcessEnd(const QString &name, ProcessEndStage stage, std::function<void()> step)
{
    ProcessQueues &state = processQueues();
    std::lock_guard lock(state.mutex);
    // Compared by name alone: a name already used for one stage is ignored for the other too.
    if (std::none_of(state.endSteps.begin(), state.endSteps.end(),
                     [&name](const ProcessQueues::EndStep &named) { return named.name == name; }))
        state.endSteps.push_back({name, stage, std::move(step)});
}

void drainQueueAtShutdown(DispatchQueue &queue)
{
    ProcessQueues &state = processQueues();
    std::lock_guard lock(state.mutex);
    if (std::find(state.queues.begin(), state.queues.end(), &queue) == state.queues.end())
        state.queues.push_back(&queue);
}

DispatchQueue &makeProcessQueue(const QString &label)
{
    auto *queue = new DispatchQueue(label);
    drainQueueAtShutdown(*queue);
    return *queue;
}

std::vector<DispatchQueue *> queuesToDrainAtShutdown()
{
    ProcessQueues &state = processQueues();
    std::lock_guard lock(state.mutex);
    // A copy, so that callers can loop over it without holding the lock.
    return state.queues;
}

void ShutdownSequence::addDrain(const QString &name, DispatchQueue &queue, std::chrono::milliseconds deadline)
{
    // The outer pointer exists now and is shared by both closures; the inner one is filled when
    // the step begins. The mark is thus placed when run() reaches this step, behind the work
    // queued until then, and not when the step is added. Until it is placed the answer is false.
    // The queue is held by reference and must outlive the run.
    auto reached = std::make_shared<std::shared_ptr<const std::atomic<bool>>>();
    add({name, deadline, [reached, &queue] { *reached = queue.mark(); }, [reached] { return *reached && **reached; }});
}

bool ShutdownSequence::waitDelivering(const std::function<bool()> &ended, Clock::time_point deadline)
{
    for (;;) {
        // Asked first: what the work handed to the main thread before it ended is delivered
        // before the answer.
        const bool done = ended();
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        if (done)
            return true;
        // Looked at only after `ended` was asked and events were delivered, so even a deadline
        // already past gets one full try.
        if (Clock::now() >= deadline)
            return false;
        // The pause keeps the polling from taking a whole processor; an end may be noticed about 5
        // ms late for it.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

void ShutdownSequence::endProcess(std::chrono::milliseconds deadline)
{
    drainProcessQueues(deadline);
    runEndSteps(ProcessEndStage::BeforeQueuesEnd);
    // Each queue gets the whole deadline, not a share of it: with 3 queues and 2000 ms, the stops
    // together may take about 6 seconds.
    for (DispatchQueue *queue : queuesToDrainAtShutdown()) {
        if (!queue->stop(deadline))
            LOG_WARN(QStringLiteral("shutdown: the queue %1 did not end within %2 ms")
                         .arg(queue->label())
                         .arg(deadline.count()));
    }
    if (!DispatchQueue::joinLeftThreads(deadline))
        LOG_WARN(QStringLiteral("shutdown: a queue's thread did not end within %1 ms").arg(deadline.count()));
    runEndSteps(ProcessEndStage::AfterQueuesEnd);
}

bool ShutdownSequence::run()
{
    bool allEnded = true;
    for (Step &step : m_steps) {
        // Counted from before begin(), so the time begin() itself takes on this thread comes off
        // the wait.
        const Clock::time_point deadline = Clock::now() + step.deadline;
        if (step.begin)
            step.begin();
        if (!step.ended)
            continue;
        if (!waitDelivering(step.ended, deadline)) {
            allEnded = false;
            LOG_WARN(QStringLiteral("shutdown: %1 did not end within %2 ms; the application ends without it")
                         .arg(step.name)
                         .arg(step.deadline.count()));
        }
    }
    m_steps.clear();
    return allEnded;
}

QStringList ShutdownSequence::otherThreads()
{
    QStringList names;
    // The entries of /proc/self/task are named by the kernel's thread ids, so the caller is
    // recognised by gettid() and not by its pthread handle.
    const QString self = QString::number(gettid());
    const QDir tasks(QStringLiteral("/proc/self/task"));
    for (const QString &task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        if (task == self)
            continue;
        // The kernel keeps at most 15 characters of a thread's name and ends the entry with a line
        // break, hence the trimming here and the cut name "QLibProxyWrappe" in the list below.
        QFile comm(tasks.filePath(task) + QStringLiteral("/comm"));
        if (comm.open(QIODevice::ReadOnly)) // a thread that ended meanwhile has no entry left
            names << QString::fromUtf8(comm.readAll()).trimmed();
    }
    return names;
}

QStringList ShutdownSequence::ownThreadsStillRunning()
{
    // GLib's main-context, D-Bus and pool threads (the keyring's library, the proxy lookup),
    // Qt's D-Bus and proxy threads and Qt Multimedia's sound-server loop end with their
    // libraries, after main().
    static const QStringList libraryThreads{QStringLiteral("gmain"), QStringLiteral("gdbus"),
                                            QStringLiteral("QDBusConnection"), QStringLiteral("QLibProxyWrappe"),
                                            QStringLiteral("threaded-ml")};
    QStringList own;
    for (const QString &name : otherThreads())
        if (!libraryThreads.contains(name) && !name.startsWith(QStringLiteral("pool-")))
            own << name;
    return own;
}
