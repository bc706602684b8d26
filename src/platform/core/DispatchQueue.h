#pragma once

#include <QString>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

// A timer made by DispatchQueue::scheduleRepeating(). Once cancel() has returned,
// the timer never fires again (a firing already under way on the queue's thread
// finishes).
class DispatchTimer
{
public:
    void cancel() { m_cancelled = true; }
    bool isCancelled() const { return m_cancelled; }

private:
    std::atomic<bool> m_cancelled{false};
};

// A named serial queue: work runs one item at a time, in the order it was queued,
// on the queue's own thread, which is named after the label: Linux keeps 15 characters of a thread's
// name, so the application's labels are at most 15 characters and each names its queue alone.
// DispatchQueue::main() runs its work on the Qt main thread instead, through the application's event loop.
class DispatchQueue
{
public:
    using Task = std::function<void()>;
    using Clock = std::chrono::steady_clock;

    explicit DispatchQueue(QString label);
    // Runs the work already queued, drops delayed work and joins the thread. Destroyed by
    // its own work, the queue lets its thread finish the work queued so far on its own:
    // the thread holds everything it still touches, and joinLeftThreads() joins it.
    ~DispatchQueue();
    DispatchQueue(const DispatchQueue &) = delete;
    DispatchQueue &operator=(const DispatchQueue &) = delete;

    struct State; // what the queue's thread holds (defined in the source)

    static DispatchQueue &main();
    // The queue whose thread is running the caller, or nullptr.
    static DispatchQueue *current();

    const QString &label() const { return m_label; }
    bool isCurrent() const { return current() == this; }

    // False when the queue refuses the work: it is being destroyed, or it is the main
    // queue and there is no application.
    bool async(Task task);
    // Runs the task and waits for it; runs it at once when called on this queue. False,
    // at once, when the queue refuses the work (see async()); the task has not run then.
    bool sync(const Task &task);
    void after(std::chrono::milliseconds delay, Task task);
    // Fires every `interval` (first after one interval) until the timer is cancelled. The
    // timer holds the queue's state, not the queue: a queue that goes first drops it.
    std::shared_ptr<DispatchTimer> scheduleRepeating(std::chrono::milliseconds interval, Task task);
    // Queues a mark behind the work queued so far: the flag turns true once that work has
    // run. True at once when the queue refuses work (nothing queued behind it runs then).
    std::shared_ptr<const std::atomic<bool>> mark();

    // Takes no more work, lets the work already queued run (delayed work is dropped) and
    // joins the thread once it has ended; false when it has not ended within `deadline`
    // (it is joined by a later stop or the destructor then). The main queue has no thread:
    // true at once.
    bool stop(std::chrono::milliseconds deadline);
    // Joins the threads of queues destroyed by their own work once they have ended, each
    // within what is left of `deadline`; false when one of them has not ended by then.
    static bool joinLeftThreads(std::chrono::milliseconds deadline);

private:
    struct MainTag {};
    DispatchQueue(QString label, MainTag);

    bool enqueue(Clock::time_point due, Task task) { return enqueue(m_state, due, std::move(task)); }
    static bool enqueue(const std::shared_ptr<State> &state, Clock::time_point due, Task task);
    static void run(const std::shared_ptr<State> &state);
    static bool scheduleMain(std::chrono::milliseconds delay, Task task);
    // `state` is null for the main queue.
    static void repeat(std::weak_ptr<State> state, bool onMain, std::shared_ptr<DispatchTimer> timer,
                       std::chrono::milliseconds interval, Clock::time_point due, std::shared_ptr<Task> task);

    const QString m_label;
    const bool m_isMain;
    // Shared with the queue's thread, which may outlive the queue (see the destructor).
    std::shared_ptr<State> m_state;
    std::thread m_thread;
};
