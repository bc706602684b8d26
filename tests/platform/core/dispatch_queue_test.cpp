#include "platform/core/DispatchQueue.h"
#include "platform/core/ShutdownSequence.h"
#include "support/test_support.h"

#include <QCoreApplication>
#include <QThread>

#include <gtest/gtest.h>
#include <pthread.h>

using namespace std::chrono_literals;
using testing_support::spin;
using testing_support::waitFor;

TEST(DispatchQueue, SerialQueueRunsInOrderOnItsOwnNamedThread)
{
    DispatchQueue queue(QStringLiteral("qv.capture.video.queue"));
    std::vector<int> order;
    std::set<std::thread::id> threads;
    QString seenLabel;
    char osName[16] = {};
    for (int i = 0; i < 100; ++i) {
        queue.async([&, i] {
            order.push_back(i);
            threads.insert(std::this_thread::get_id());
            if (i == 0) {
                seenLabel = DispatchQueue::current() ? DispatchQueue::current()->label() : QString();
                pthread_getname_np(pthread_self(), osName, sizeof osName);
            }
        });
    }
    queue.sync([] {});
    ASSERT_EQ(order.size(), 100u);
    for (int i = 0; i < 100; ++i)
        EXPECT_EQ(order[i], i);
    EXPECT_EQ(threads.size(), 1u);
    EXPECT_NE(*threads.begin(), std::this_thread::get_id());
    EXPECT_EQ(seenLabel, QStringLiteral("qv.capture.video.queue"));
    EXPECT_STREQ(osName, "ure.video.queue");
}

TEST(DispatchQueue, SyncOnItsOwnQueueDoesNotDeadlock)
{
    DispatchQueue queue(QStringLiteral("Record.Session.queue"));
    bool inner = false;
    queue.sync([&] { queue.sync([&] { inner = true; }); });
    EXPECT_TRUE(inner);
}

TEST(DispatchQueue, DelayedWorkRunsAfterItsDelayAndInDueOrder)
{
    DispatchQueue queue(QStringLiteral("delays"));
    std::mutex mutex;
    std::vector<int> order;
    const auto start = DispatchQueue::Clock::now();
    DispatchQueue::Clock::time_point ranAt;
    queue.after(60ms, [&] {
        std::lock_guard lock(mutex);
        order.push_back(2);
        ranAt = DispatchQueue::Clock::now();
    });
    queue.after(20ms, [&] {
        std::lock_guard lock(mutex);
        order.push_back(1);
    });
    ASSERT_TRUE(waitFor([&] {
        std::lock_guard lock(mutex);
        return order.size() == 2;
    }));
    std::lock_guard lock(mutex);
    EXPECT_EQ(order, (std::vector<int>{1, 2}));
    EXPECT_GE(ranAt - start, 60ms);
}

TEST(DispatchQueue, CancelledTimerNeverFiresAgain)
{
    DispatchQueue queue(QStringLiteral("timers"));
    std::atomic<int> fired{0};
    auto timer = queue.scheduleRepeating(10ms, [&] { ++fired; });
    ASSERT_TRUE(waitFor([&] { return fired >= 3; }));
    queue.sync([&] { timer->cancel(); });
    const int atCancel = fired;
    // Eight periods in which no tick may come: a mark due after them runs after any tick due before it.
    std::atomic<bool> marked{false};
    queue.after(80ms, [&] { marked = true; });
    ASSERT_TRUE(waitFor([&] { return marked.load(); }));
    EXPECT_EQ(fired.load(), atCancel);
}

TEST(DispatchQueue, TimerCancelledFromItsOwnTickStops)
{
    DispatchQueue queue(QStringLiteral("timers"));
    std::atomic<int> fired{0};
    std::shared_ptr<DispatchTimer> timer;
    queue.sync([&] {
        timer = queue.scheduleRepeating(5ms, [&] {
            if (++fired == 2)
                timer->cancel();
        });
    });
    ASSERT_TRUE(waitFor([&] { return fired >= 2; }));
    // Ten periods in which no further tick may come: a mark due after them runs after any tick due before it.
    std::atomic<bool> marked{false};
    queue.after(50ms, [&] { marked = true; });
    ASSERT_TRUE(waitFor([&] { return marked.load(); }));
    EXPECT_EQ(fired.load(), 2);
}

TEST(DispatchQueue, MainQueueRunsOnMainThreadAndItsTimersCancel)
{
    QThread *mainThread = QCoreApplication::instance()->thread();
    bool onMain = false;
    std::thread worker([&] { DispatchQueue::main().async([&] { onMain = QThread::currentThread() == mainThread; }); });
    worker.join();
    ASSERT_TRUE(waitFor([&] { return onMain; }));
    EXPECT_TRUE(DispatchQueue::main().isCurrent());

    int ticks = 0;
    auto timer = DispatchQueue::main().scheduleRepeating(10ms, [&] { ++ticks; });
    ASSERT_TRUE(waitFor([&] { return ticks >= 2; }));
    timer->cancel();
    const int atCancel = ticks;
    // Six periods in which no tick may come: a mark due after them runs after any tick due before it.
    bool marked = false;
    DispatchQueue::main().after(60ms, [&] { marked = true; });
    ASSERT_TRUE(waitFor([&] { return marked; }));
    EXPECT_EQ(ticks, atCancel);
}

TEST(DispatchQueue, DestructionRunsQueuedWorkAndDropsDelayedWork)
{
    std::atomic<int> immediate{0};
    std::atomic<bool> delayedRan{false};
    {
        DispatchQueue queue(QStringLiteral("short-lived"));
        queue.async([&] { std::this_thread::sleep_for(20ms); }); // slow work: the rest is still queued at the end
        for (int i = 0; i < 10; ++i)
            queue.async([&] { ++immediate; });
        queue.after(10s, [&] { delayedRan = true; });
    }
    EXPECT_EQ(immediate.load(), 10);
    EXPECT_FALSE(delayedRan.load());
}

TEST(DispatchQueue, QueueDestroyedByItsOwnWorkFinishesWhatWasQueuedSafely)
{
    // The work that frees the queue is followed by more work and by delayed work: the
    // thread must finish the queued work, drop the delayed one and touch nothing freed.
    std::atomic<int> after{0};
    std::atomic<bool> delayedRan{false};
    std::atomic<bool> currentCleared{false};
    // The queue is freed only once this thread has queued everything (it must not touch
    // the queue after that).
    std::atomic<bool> allQueued{false};
    auto *queue = new DispatchQueue(QStringLiteral("self-freeing"));
    queue->async([&, queue] {
        allQueued.wait(false);
        delete queue;
        currentCleared = DispatchQueue::current() == nullptr;
    });
    for (int i = 0; i < 5; ++i)
        queue->async([&] { ++after; });
    queue->after(10s, [&] { delayedRan = true; });
    allQueued = true;
    allQueued.notify_all();
    ASSERT_TRUE(waitFor([&] { return after.load() == 5; }));
    EXPECT_TRUE(currentCleared.load());
    EXPECT_FALSE(delayedRan.load());
}

namespace {

bool threadRuns(const QString &name)
{
    return ShutdownSequence::otherThreads().contains(name);
}

} // namespace

// A stop runs what was queued, drops delayed work, takes nothing more and leaves no thread.
TEST(DispatchQueue, AStopRunsTheQueuedWorkRefusesMoreAndJoinsTheThread)
{
    DispatchQueue queue(QStringLiteral("stopped.queue"));
    std::atomic<int> ran{0};
    std::atomic<bool> delayedRan{false};
    queue.async([] { std::this_thread::sleep_for(20ms); }); // slow work: the rest is still queued at the stop
    for (int i = 0; i < 10; ++i)
        queue.async([&] { ++ran; });
    queue.after(10s, [&] { delayedRan = true; });
    // The thread names itself once it runs.
    ASSERT_TRUE(waitFor([] { return threadRuns(QStringLiteral("stopped.queue")); }));

    EXPECT_TRUE(queue.stop(30s));
    EXPECT_EQ(ran.load(), 10);
    EXPECT_FALSE(delayedRan.load());
    EXPECT_FALSE(threadRuns(QStringLiteral("stopped.queue"))) << "the queue's thread runs on after its stop";
    EXPECT_FALSE(queue.async([&] { ++ran; })) << "a stopped queue took work";
    EXPECT_FALSE(queue.sync([&] { ++ran; }));
    EXPECT_TRUE(queue.stop(0ms)) << "a second stop of an ended queue";
    EXPECT_EQ(ran.load(), 10);
}

// Work that outlasts the stop's deadline: the stop says so and the queue's thread is joined
// by a later stop once the work has ended.
TEST(DispatchQueue, AStopThatMeetsLongWorkEndsAtItsDeadlineAndALaterOneJoins)
{
    DispatchQueue queue(QStringLiteral("slow.queue"));
    std::atomic<bool> release{false};
    std::atomic<bool> started{false};
    queue.async([&] {
        started = true;
        release.wait(false);
    });
    ASSERT_TRUE(waitFor([&] { return started.load() && threadRuns(QStringLiteral("slow.queue")); }));
    EXPECT_FALSE(queue.stop(50ms));
    EXPECT_TRUE(threadRuns(QStringLiteral("slow.queue")));
    release = true;
    release.notify_all();
    EXPECT_TRUE(queue.stop(30s));
    EXPECT_FALSE(threadRuns(QStringLiteral("slow.queue")));
}

// A queue destroyed by its own work: its thread finishes on its own and is then joined by
// the process's end, not left running.
TEST(DispatchQueue, TheThreadOfAQueueDestroyedByItsOwnWorkIsJoinedLater)
{
    auto *queue = new DispatchQueue(QStringLiteral("freed.queue"));
    std::atomic<bool> release{false};
    std::atomic<bool> allQueued{false};
    std::atomic<bool> freed{false};
    queue->async([&, queue] {
        allQueued.wait(false);
        delete queue;
        freed = true;
    });
    queue->async([&] {
        release.wait(false);
    });
    allQueued = true;
    allQueued.notify_all();
    ASSERT_TRUE(waitFor([&] { return freed.load(); }));
    EXPECT_FALSE(DispatchQueue::joinLeftThreads(50ms)) << "joined while its work still ran";
    release = true;
    release.notify_all();
    EXPECT_TRUE(DispatchQueue::joinLeftThreads(30s));
    EXPECT_FALSE(threadRuns(QStringLiteral("freed.queue")));
}

TEST(DispatchQueue, SyncReportsWorkTheQueueRefuses)
{
    // A queue being destroyed refuses new work: sync() must answer false at once, not
    // wait for work that will never run.
    auto *queue = new DispatchQueue(QStringLiteral("closing"));
    std::atomic<bool> callerDone{false};
    queue->async([&] {
        callerDone.wait(false);
    });
    std::thread destroyer([queue] { delete queue; }); // waits for the work above
    bool ran = false;
    while (queue->async([] {}))
        std::this_thread::yield(); // until the destructor has begun
    const bool accepted = queue->sync([&] { ran = true; });
    callerDone = true;
    callerDone.notify_all();
    destroyer.join();
    EXPECT_FALSE(accepted);
    EXPECT_FALSE(ran);
}

TEST(DispatchQueue, MainQueueSyncFromAWorkerRunsOnMain)
{
    QThread *mainThread = QCoreApplication::instance()->thread();
    std::atomic<bool> answered{false};
    bool accepted = false;
    bool onMain = false;
    std::thread worker([&] {
        accepted = DispatchQueue::main().sync([&] { onMain = QThread::currentThread() == mainThread; });
        answered = true;
    });
    ASSERT_TRUE(waitFor([&] { return answered.load(); }));
    worker.join();
    EXPECT_TRUE(accepted);
    EXPECT_TRUE(onMain);
}

// A timer holds its queue's state, not the queue: a queue destroyed by its own timer's tick
// (its thread finishes on its own) schedules no further tick and touches nothing freed.
TEST(DispatchQueue, ATimerWhoseQueueIsDestroyedByItsOwnTickFiresNoMore)
{
    auto *queue = new DispatchQueue(QStringLiteral("timer.owner"));
    std::atomic<int> fired{0};
    std::atomic<bool> destroyed{false};
    queue->scheduleRepeating(5ms, [&] {
        if (++fired == 2) {
            delete queue;
            destroyed = true;
        }
    });
    ASSERT_TRUE(waitFor([&] { return destroyed.load(); }));
    // Once the queue's thread has ended and been joined, no tick can come any more.
    ASSERT_TRUE(DispatchQueue::joinLeftThreads(30s));
    EXPECT_FALSE(threadRuns(QStringLiteral("timer.owner")));
    EXPECT_EQ(fired.load(), 2);
}
