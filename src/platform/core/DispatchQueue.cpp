#include "platform/core/DispatchQueue.h"

#include <QCoreApplication>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <pthread.h>

struct DispatchQueue::State
{
    struct Item
    {
        Clock::time_point due;
        quint64 sequence;
        Task task;
    };

    QByteArray threadName;
    std::mutex mutex;
    std::condition_variable wake;
    std::vector<Item> items; // a heap ordered by (due, sequence)
    quint64 sequence = 0;
    bool stopping = false;
    bool ended = false; // the thread has left its loop
    std::condition_variable endedChanged;
    std::atomic<DispatchQueue *> owner{nullptr}; // cleared when the queue is destroyed

    // Waits until the thread has left its loop, or the deadline has passed.
    bool waitEnded(Clock::time_point deadline)
    {
        std::unique_lock lock(mutex);
        return endedChanged.wait_until(lock, deadline, [this] { return ended; });
    }
};

namespace {

thread_local DispatchQueue::State *tCurrentState = nullptr;

// The threads of queues destroyed by their own work, with what each one holds.
struct LeftThreads
{
    std::mutex mutex;
    std::vector<std::pair<std::thread, std::shared_ptr<DispatchQueue::State>>> threads;
};

LeftThreads &leftThreads()
{
    static auto *instance = new LeftThreads; // never destroyed: a queue may go during the process's exit
    return *instance;
}

bool laterThan(const auto &a, const auto &b)
{
    return a.due != b.due ? a.due > b.due : a.sequence > b.sequence;
}

} // namespace

DispatchQueue::DispatchQueue(QString label)
    : m_label(std::move(label)), m_isMain(false), m_state(std::make_shared<State>())
{
    // Linux limits thread names to 15 characters (see the class's comment): a longer
    // label keeps its end.
    m_state->threadName = m_label.toUtf8().right(15);
    m_state->owner = this;
    m_thread = std::thread([state = m_state] { run(state); });
}

DispatchQueue::DispatchQueue(QString label, MainTag) : m_label(std::move(label)), m_isMain(true) {}

DispatchQueue::~DispatchQueue()
{
    if (m_isMain)
        return;
    {
        std::lock_guard lock(m_state->mutex);
        m_state->stopping = true;
        m_state->owner = nullptr;
    }
    m_state->wake.notify_all();
    if (!m_thread.joinable())
        return;
    if (m_thread.get_id() == std::this_thread::get_id()) {
        // Destroyed by its own work: the thread keeps the state alive and ends once the
        // work queued so far has run; joinLeftThreads() joins it.
        LeftThreads &left = leftThreads();
        std::lock_guard lock(left.mutex);
        left.threads.emplace_back(std::move(m_thread), m_state);
        return;
    }
    m_thread.join();
}

bool DispatchQueue::stop(std::chrono::milliseconds deadline)
{
    if (m_isMain)
        return true;
    {
        std::lock_guard lock(m_state->mutex);
        m_state->stopping = true;
    }
    m_state->wake.notify_all();
    if (!m_thread.joinable())
        return true;
    if (m_thread.get_id() == std::this_thread::get_id() || !m_state->waitEnded(Clock::now() + deadline))
        return false;
    m_thread.join(); // it has left its loop: returns at once
    return true;
}

bool DispatchQueue::joinLeftThreads(std::chrono::milliseconds deadline)
{
    const Clock::time_point until = Clock::now() + deadline;
    LeftThreads &left = leftThreads();
    std::lock_guard lock(left.mutex);
    bool allEnded = true;
    for (auto it = left.threads.begin(); it != left.threads.end();) {
        if (it->second->waitEnded(until)) {
            it->first.join();
            it = left.threads.erase(it);
        } else {
            allEnded = false;
            ++it;
        }
    }
    return allEnded;
}

DispatchQueue &DispatchQueue::main()
{
    static DispatchQueue queue(QStringLiteral("main"), MainTag{});
    return queue;
}

DispatchQueue *DispatchQueue::current()
{
    if (tCurrentState)
        return tCurrentState->owner.load(); // nullptr once the queue of this thread has gone
    QCoreApplication *app = QCoreApplication::instance();
    if (app && QThread::currentThread() == app->thread())
        return &main();
    return nullptr;
}

bool DispatchQueue::async(Task task)
{
    if (m_isMain)
        return scheduleMain(std::chrono::milliseconds(0), std::move(task));
    return enqueue(Clock::now(), std::move(task));
}

bool DispatchQueue::sync(const Task &task)
{
    if (isCurrent()) {
        task();
        return true;
    }
    // Shared with the work item: a queue that drops the item unrun (the main queue when
    // the application goes) must not leave it pointing into this frame.
    struct Done
    {
        std::mutex mutex;
        std::condition_variable changed;
        bool ran = false;
        bool dropped = false;
    };
    auto done = std::make_shared<Done>();
    struct Guard
    {
        std::shared_ptr<Done> done;
        ~Guard()
        {
            if (!done)
                return;
            std::lock_guard lock(done->mutex);
            done->dropped = !done->ran;
            done->changed.notify_all();
        }
    };
    auto guard = std::make_shared<Guard>();
    guard->done = done;
    const bool accepted = async([&task, guard] {
        task();
        std::lock_guard lock(guard->done->mutex);
        guard->done->ran = true;
        guard->done->changed.notify_all();
    });
    guard.reset();
    if (!accepted)
        return false;
    std::unique_lock lock(done->mutex);
    done->changed.wait(lock, [&] { return done->ran || done->dropped; });
    return done->ran;
}

void DispatchQueue::after(std::chrono::milliseconds delay, Task task)
{
    if (m_isMain) {
        scheduleMain(delay, std::move(task));
        return;
    }
    enqueue(Clock::now() + delay, std::move(task));
}

std::shared_ptr<DispatchTimer> DispatchQueue::scheduleRepeating(std::chrono::milliseconds interval, Task task)
{
    auto timer = std::make_shared<DispatchTimer>();
    repeat(m_state, m_isMain, timer, interval, Clock::now() + interval, std::make_shared<Task>(std::move(task)));
    return timer;
}

std::shared_ptr<const std::atomic<bool>> DispatchQueue::mark()
{
    auto reached = std::make_shared<std::atomic<bool>>(false);
    if (!async([reached] { *reached = true; }))
        *reached = true;
    return reached;
}

void DispatchQueue::repeat(std::weak_ptr<State> state, bool onMain, std::shared_ptr<DispatchTimer> timer,
                           std::chrono::milliseconds interval, Clock::time_point due, std::shared_ptr<Task> task)
{
    // Each firing schedules the next one on an absolute time line, so ticks do not drift.
    // The firing holds the queue's state weakly: a queue that has gone schedules nothing.
    auto fire = [state, onMain, timer, interval, due, task] {
        if (timer->isCancelled())
            return;
        (*task)();
        if (!timer->isCancelled())
            repeat(state, onMain, timer, interval, due + interval, task);
    };
    if (onMain) {
        auto delay = std::chrono::duration_cast<std::chrono::milliseconds>(due - Clock::now());
        scheduleMain(std::max(delay, std::chrono::milliseconds(0)), std::move(fire));
    } else if (const std::shared_ptr<State> held = state.lock()) {
        enqueue(held, due, std::move(fire));
    }
}

bool DispatchQueue::scheduleMain(std::chrono::milliseconds delay, Task task)
{
    QCoreApplication *app = QCoreApplication::instance();
    if (!app)
        return false;
    if (delay.count() <= 0)
        return QMetaObject::invokeMethod(app, std::move(task), Qt::QueuedConnection);
    // A timer must be started on the thread that owns its receiver: hop to the main thread first.
    return QMetaObject::invokeMethod(
        app, [app, delay, task = std::move(task)]() mutable { QTimer::singleShot(delay, app, std::move(task)); },
        Qt::QueuedConnection);
}

bool DispatchQueue::enqueue(const std::shared_ptr<State> &state, Clock::time_point due, Task task)
{
    {
        std::lock_guard lock(state->mutex);
        if (state->stopping)
            return false;
        state->items.push_back(State::Item{due, state->sequence++, std::move(task)});
        std::push_heap(state->items.begin(), state->items.end(), laterThan<State::Item, State::Item>);
    }
    state->wake.notify_all();
    return true;
}

void DispatchQueue::run(const std::shared_ptr<State> &state)
{
    tCurrentState = state.get();
    pthread_setname_np(pthread_self(), state->threadName.constData());

    std::unique_lock lock(state->mutex);
    for (;;) {
        if (state->items.empty()) {
            if (state->stopping)
                break;
            state->wake.wait(lock);
            continue;
        }
        const auto now = Clock::now();
        State::Item &next = state->items.front();
        if (next.due > now) {
            if (state->stopping)
                break; // delayed work is dropped when the queue goes away
            state->wake.wait_until(lock, next.due);
            continue;
        }
        std::pop_heap(state->items.begin(), state->items.end(), laterThan<State::Item, State::Item>);
        State::Item item = std::move(state->items.back());
        state->items.pop_back();
        lock.unlock();
        item.task();
        item.task = nullptr; // what the work holds goes here, not under the lock
        lock.lock();
    }
    // Dropped delayed work lets go of what it holds, outside the lock.
    std::vector<State::Item> dropped = std::move(state->items);
    lock.unlock();
    dropped.clear();
    tCurrentState = nullptr;
    lock.lock();
    state->ended = true;
    state->endedChanged.notify_all();
}
