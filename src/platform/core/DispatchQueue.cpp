#include "platform/core/DispatchQueue.h"

#include <QCoreApplication>
#include <QThread>
#include <QThreadPool>
#include <QTimer>

#include <algorithm>
#include <pthread.h>

namespace {

thread_local DispatchQueue *tCurrentQueue = nullptr;

bool laterThan(const auto &a, const auto &b)
{
    return a.due != b.due ? a.due > b.due : a.sequence > b.sequence;
}

} // namespace

DispatchQueue::DispatchQueue(QString label) : m_label(std::move(label)), m_isMain(false)
{
    m_thread = std::thread([this] { run(); });
}

DispatchQueue::DispatchQueue(QString label, MainTag) : m_label(std::move(label)), m_isMain(true) {}

DispatchQueue::~DispatchQueue()
{
    if (m_isMain)
        return;
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_all();
    if (m_thread.joinable()) {
        if (m_thread.get_id() == std::this_thread::get_id())
            m_thread.detach(); // destroyed by its own work: nothing left to wait for
        else
            m_thread.join();
    }
}

DispatchQueue &DispatchQueue::main()
{
    static DispatchQueue queue(QStringLiteral("com.apple.main-thread"), MainTag{});
    return queue;
}

DispatchQueue *DispatchQueue::current()
{
    if (tCurrentQueue)
        return tCurrentQueue;
    QCoreApplication *app = QCoreApplication::instance();
    if (app && QThread::currentThread() == app->thread())
        return &main();
    return nullptr;
}

void DispatchQueue::global(Task task)
{
    QThreadPool::globalInstance()->start(std::move(task));
}

void DispatchQueue::async(Task task)
{
    if (m_isMain) {
        scheduleMain(std::chrono::milliseconds(0), std::move(task));
        return;
    }
    enqueue(Clock::now(), std::move(task));
}

void DispatchQueue::sync(const Task &task)
{
    if (isCurrent()) {
        task();
        return;
    }
    std::mutex doneMutex;
    std::condition_variable doneCondition;
    bool done = false;
    async([&] {
        task();
        std::lock_guard lock(doneMutex);
        done = true;
        doneCondition.notify_all();
    });
    std::unique_lock lock(doneMutex);
    doneCondition.wait(lock, [&] { return done; });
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
    repeat(timer, interval, Clock::now() + interval, std::make_shared<Task>(std::move(task)));
    return timer;
}

void DispatchQueue::repeat(std::shared_ptr<DispatchTimer> timer, std::chrono::milliseconds interval,
                           Clock::time_point due, std::shared_ptr<Task> task)
{
    // Each firing schedules the next one on an absolute time line, so ticks do not drift.
    auto fire = [this, timer, interval, due, task] {
        if (timer->isCancelled())
            return;
        (*task)();
        if (!timer->isCancelled())
            repeat(timer, interval, due + interval, task);
    };
    if (m_isMain) {
        auto delay = std::chrono::duration_cast<std::chrono::milliseconds>(due - Clock::now());
        scheduleMain(std::max(delay, std::chrono::milliseconds(0)), std::move(fire));
    } else {
        enqueue(due, std::move(fire));
    }
}

void DispatchQueue::scheduleMain(std::chrono::milliseconds delay, Task task)
{
    QCoreApplication *app = QCoreApplication::instance();
    if (!app)
        return;
    if (delay.count() <= 0) {
        QMetaObject::invokeMethod(app, std::move(task), Qt::QueuedConnection);
        return;
    }
    // A timer must be started on the thread that owns its receiver: hop to the main thread first.
    QMetaObject::invokeMethod(
        app, [app, delay, task = std::move(task)]() mutable { QTimer::singleShot(delay, app, std::move(task)); },
        Qt::QueuedConnection);
}

void DispatchQueue::enqueue(Clock::time_point due, Task task)
{
    {
        std::lock_guard lock(m_mutex);
        if (m_stopping)
            return;
        m_items.push_back(Item{due, m_sequence++, std::move(task)});
        std::push_heap(m_items.begin(), m_items.end(), laterThan<Item, Item>);
    }
    m_wake.notify_all();
}

void DispatchQueue::run()
{
    tCurrentQueue = this;
    // Linux limits thread names to 15 characters: keep the end, which tells queues apart.
    QByteArray name = m_label.toUtf8();
    if (name.size() > 15)
        name = name.right(15);
    pthread_setname_np(pthread_self(), name.constData());

    std::unique_lock lock(m_mutex);
    for (;;) {
        if (m_items.empty()) {
            if (m_stopping)
                break;
            m_wake.wait(lock);
            continue;
        }
        const auto now = Clock::now();
        Item &next = m_items.front();
        if (next.due > now) {
            if (m_stopping)
                break; // delayed work is dropped when the queue goes away
            m_wake.wait_until(lock, next.due);
            continue;
        }
        std::pop_heap(m_items.begin(), m_items.end(), laterThan<Item, Item>);
        Item item = std::move(m_items.back());
        m_items.pop_back();
        lock.unlock();
        item.task();
        lock.lock();
    }
    tCurrentQueue = nullptr;
}
