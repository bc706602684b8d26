// The application's end: steps in order, each within its deadline, with the main thread's
// events delivered while a step runs, and queues drained of what was queued on them.
#include "platform/core/DispatchQueue.h"
#include "platform/core/ShutdownSequence.h"
#include "support/test_support.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <atomic>

using namespace std::chrono_literals;

TEST(ShutdownSequence, StepsRunInOrderAndOneThatOutlastsItsDeadlineIsLeftBehind)
{
    std::vector<QString> began;
    bool lateStepEnded = false;
    ShutdownSequence sequence;
    sequence.add({QStringLiteral("first"), 0ms, [&] { began.push_back(QStringLiteral("first")); }, {}});
    sequence.add({QStringLiteral("never ends"), 100ms, [&] { began.push_back(QStringLiteral("never ends")); },
                  [] { return false; }});
    sequence.add({QStringLiteral("last"), 10s, [&] { began.push_back(QStringLiteral("last")); },
                  [&] { return lateStepEnded = true; }});
    EXPECT_FALSE(sequence.run()) << "a step that did not end was reported as ended";
    EXPECT_EQ(began, (std::vector<QString>{QStringLiteral("first"), QStringLiteral("never ends"), QStringLiteral("last")}));
    EXPECT_TRUE(lateStepEnded) << "the step after the late one was not waited for";
}

// A queue's work that hands its last result to the main thread: the drain ends once the
// work has run, and the handed result has been delivered by then.
TEST(ShutdownSequence, ADrainRunsTheQueuedWorkAndDeliversWhatItHandsToTheMainThread)
{
    DispatchQueue queue(QStringLiteral("drained"));
    std::atomic<int> ran{0};
    bool delivered = false;
    for (int i = 0; i < 5; ++i)
        queue.async([&ran] {
            std::this_thread::sleep_for(10ms); // slow work: the drain must wait for it
            ++ran;
        });
    queue.async([&delivered] { DispatchQueue::main().async([&delivered] { delivered = true; }); });
    ShutdownSequence sequence;
    sequence.addDrain(QStringLiteral("the queue"), queue, 30s);
    EXPECT_TRUE(sequence.run());
    EXPECT_EQ(ran.load(), 5);
    EXPECT_TRUE(delivered) << "the result handed to the main thread was not delivered within the drain";
}

// A queue whose work outlasts the drain's deadline: the sequence goes on without it.
TEST(ShutdownSequence, ADrainOfABusyQueueEndsAtItsDeadline)
{
    DispatchQueue queue(QStringLiteral("busy"));
    std::atomic<bool> release{false};
    queue.async([&release] {
        release.wait(false);
    });
    bool after = false;
    ShutdownSequence sequence;
    sequence.addDrain(QStringLiteral("the busy queue"), queue, 100ms);
    sequence.add({QStringLiteral("after"), 0ms, [&after] { after = true; }, {}});
    EXPECT_FALSE(sequence.run());
    EXPECT_TRUE(after);
    release = true;
    release.notify_all();
}
