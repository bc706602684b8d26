#include "platform/core/ShutdownSequence.h"

#include "platform/core/DispatchQueue.h"
#include "platform/core/Log.h"

#include <QCoreApplication>
#include <QEventLoop>

#include <algorithm>
#include <memory>
#include <mutex>
#include <thread>

namespace {

struct ProcessQueues
{
    std::mutex mutex;
    std::vector<DispatchQueue *> queues;
};

ProcessQueues &processQueues()
{
    static ProcessQueues instance;
    return instance;
}

} // namespace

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
    return state.queues;
}

void ShutdownSequence::addDrain(const QString &name, DispatchQueue &queue, std::chrono::milliseconds deadline)
{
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
        if (Clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

void ShutdownSequence::drainProcessQueues(std::chrono::milliseconds deadline)
{
    ShutdownSequence sequence;
    for (int round = 0; round < 2; ++round) {
        for (DispatchQueue *queue : queuesToDrainAtShutdown())
            sequence.addDrain(QStringLiteral("the queue ") + queue->label(), *queue, deadline);
        sequence.run();
    }
}

bool ShutdownSequence::run()
{
    bool allEnded = true;
    for (Step &step : m_steps) {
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
