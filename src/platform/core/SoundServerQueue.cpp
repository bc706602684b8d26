#include "platform/core/SoundServerQueue.h"

#include <QCoreApplication>

#include <algorithm>
#include <mutex>
#include <vector>

namespace {

struct QueuesAtEnd
{
    std::mutex mutex;
    std::vector<DispatchQueue *> queues;
    const QCoreApplication *application = nullptr; // the one whose end waits
};

QueuesAtEnd &queuesAtEnd()
{
    static QueuesAtEnd instance;
    return instance;
}

void waitForQueues()
{
    std::vector<DispatchQueue *> queues;
    {
        QueuesAtEnd &state = queuesAtEnd();
        std::lock_guard lock(state.mutex);
        queues = state.queues;
        state.application = nullptr;
    }
    for (DispatchQueue *queue : queues)
        queue->sync([] {});
}

} // namespace

void waitForQueueAtApplicationEnd(DispatchQueue &queue)
{
    QueuesAtEnd &state = queuesAtEnd();
    std::lock_guard lock(state.mutex);
    if (std::find(state.queues.begin(), state.queues.end(), &queue) == state.queues.end())
        state.queues.push_back(&queue);
    const QCoreApplication *application = QCoreApplication::instance();
    if (application && state.application != application) {
        qAddPostRoutine(waitForQueues);
        state.application = application;
    }
}

DispatchQueue &soundServerQueue()
{
    // Never destroyed: work queued at the process's end must not make its exit wait.
    static DispatchQueue *queue = new DispatchQueue(QStringLiteral("movira.sound.server"));
    waitForQueueAtApplicationEnd(*queue);
    return *queue;
}
