#pragma once

// Counts the calls of a completion that takes one Error (from any thread) and keeps the
// last error, so a test can check that a completion ran exactly once and with what.
#include "platform/core/DispatchQueue.h"
#include "platform/core/Error.h"

#include <functional>
#include <memory>
#include <mutex>

namespace testing_support {

class CompletionCounter
{
public:
    std::function<void(const Error &)> completion() const
    {
        return [state = m_state](const Error &error) {
            std::lock_guard lock(state->mutex);
            ++state->count;
            state->last = error;
            state->queue = DispatchQueue::current();
        };
    }
    // Runs everything queued until now on the queue the completion last ran on, a mark
    // for "nothing more happened": what a later call queued there (a second completion
    // included) has run when it returns true. False when the completion has not run on
    // a queue. The queue's owner must still live.
    bool passMarkOfItsQueue() const
    {
        DispatchQueue *queue = nullptr;
        {
            std::lock_guard lock(m_state->mutex);
            queue = m_state->queue;
        }
        return queue && queue->sync([] {});
    }
    int count() const
    {
        std::lock_guard lock(m_state->mutex);
        return m_state->count;
    }
    Error last() const
    {
        std::lock_guard lock(m_state->mutex);
        return m_state->last;
    }
    void reset() { m_state = std::make_shared<State>(); }

private:
    struct State
    {
        std::mutex mutex;
        int count = 0;
        Error last;
        DispatchQueue *queue = nullptr;
    };
    std::shared_ptr<State> m_state = std::make_shared<State>();
};

} // namespace testing_support
