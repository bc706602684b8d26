/*
 * Checks the mutex, event, thread and clock helpers with real threads. Where a test depends on
 * another thread already being blocked, it asks the kernel for that thread's state through /proc
 * instead of guessing with a delay, which ties these tests to Linux. Thread objects start
 * suspended, run their body after a resume, and then offer an exit code and an error record. Plain
 * locals shared with a helper thread are read only after it is joined; what is read earlier is
 * atomic.
 */
#include "shell/base/Threads.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include <sys/types.h>
#include <unistd.h>

#include <set>
#include <stdexcept>

using namespace corvel;
using namespace std::chrono_literals;

namespace {

class BodyThread : public CCorvelBasedThread
{
public:
    explicit BodyThread(std::function<int32_t()> body) : m_body(std::move(body)) {}
    // The join must happen here and not in the base class: by then the body would be destroyed and
    // Execute no longer overridden, while the thread might still be using both.
    ~BodyThread() override { StopAndJoin(); }
    std::atomic<bool> ran{false};

protected:
    int32_t Execute() override
    {
        ran = true;
        return m_body();
    }

private:
    std::function<int32_t()> m_body;
};

// The kernel's word on a thread of this process: asleep in a wait, or gone (it ended).
// What tells that a thread is blocked in a wait, which nothing in the thread itself marks.
bool asleepOrGone(pid_t thread)
{
    QFile stat(QStringLiteral("/proc/self/task/%1/stat").arg(thread));
    if (!stat.open(QIODevice::ReadOnly))
        return true;
    const QByteArray line = stat.readAll();
    // The thread's name stands in parentheses and may contain a closing one itself, so the last is
    // taken. The state letter follows after one space, as in `(name) S`, hence the offset of 2.
    const qsizetype name = line.lastIndexOf(')');
    // Any state but R counts as asleep, and a line too short to hold a state counts as gone.
    return name < 0 || line.size() < name + 3 || line.at(name + 2) != 'R';
}

// Waits until `thread` is asleep or gone, checking every millisecond (false after 20 s).
bool waitUntilAsleep(pid_t thread)
{
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (!asleepOrGone(thread)) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(1ms); // the poll step of a wait with a deadline
    }
    return true;
}

std::set<pid_t> threadsOfThisProcess()
{
    std::set<pid_t> threads;
    for (const QString &entry : QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot))
        threads.insert(pid_t(entry.toInt()));
    return threads;
}

} // namespace

TEST(CXMutex, RecursiveForTheHolderTimedForOthers)
{
    CXMutex mutex;
    ASSERT_TRUE(mutex.Lock());
    EXPECT_TRUE(mutex.Lock(0)); // the holder locks again at once
    bool otherGot = true;
    bool otherUnlocked = true;
    std::chrono::steady_clock::duration waited{};
    // Another thread is needed because the holder's own attempts succeed. The join makes the three
    // results readable without further locking.
    std::thread([&] {
        const auto start = std::chrono::steady_clock::now();
        otherGot = mutex.Lock(0);
        waited = std::chrono::steady_clock::now() - start;
        otherUnlocked = mutex.Unlock();
    }).join();
    EXPECT_FALSE(otherGot);
    // For a thread that is not the holder, a limit of 0 still waits briefly: at least 10 ms must
    // pass before it gives up.
    EXPECT_GE(waited, 10ms);
    EXPECT_FALSE(otherUnlocked); // not the holder
    // Two locks by the holder need two unlocks; the third finds nothing held and fails.
    EXPECT_TRUE(mutex.Unlock());
    EXPECT_TRUE(mutex.Unlock());
    EXPECT_FALSE(mutex.Unlock());
}

TEST(CXMutex, TimedLockSucceedsOnceReleased)
{
    CXMutex mutex;
    mutex.Lock();
    bool got = false;
    std::atomic<pid_t> waiterId{0};
    std::thread waiter([&] {
        waiterId = gettid();
        got = mutex.Lock(2000);
        if (got)
            mutex.Unlock();
    });
    // The waiter is blocked in its timed lock before the holder lets go.
    while (waiterId.load() == 0)
        std::this_thread::yield();
    EXPECT_TRUE(waitUntilAsleep(waiterId.load()));
    mutex.Unlock();
    waiter.join();
    EXPECT_TRUE(got);
}

TEST(CXMutex, FreeFunctionsAndGuard)
{
    CXMutex *mutex = mutex_create();
    mutex_lock(mutex);
    {
        // The guard takes over the lock already held and releases it once at the end of the block.
        // If it locked again itself, one lock would remain and the other thread below could not
        // get in.
        CXMutexGuard guard(mutex);
    }
    bool free = false;
    std::thread([&] {
        free = mutex->Lock(0);
        if (free)
            mutex->Unlock();
    }).join();
    EXPECT_TRUE(free);
    mutex_destroy(mutex);
    // The plus signs turn the lambdas into plain function pointers, giving the list a single
    // element type.
    for (auto call : {+[] { mutex_lock(nullptr); }, +[] { mutex_unlock(nullptr); }, +[] { mutex_destroy(nullptr); }}) {
        try {
            call();
            ADD_FAILURE() << "no exception";
        } catch (const CBaseException &error) {
            EXPECT_EQ(error.GetCode(), 10021003);
            EXPECT_STREQ(error.GetMessage(), "Bad pointer");
        }
    }
}

TEST(CXEvent, ManualAndAutomaticReset)
{
    // The first argument chooses automatic reset and the second the initial state. A manual event
    // stays signalled through both waits until it is reset.
    CXEvent manual(false, true);
    EXPECT_TRUE(manual.Wait(0));
    EXPECT_TRUE(manual.Wait(0));
    manual.Reset();
    EXPECT_FALSE(manual.Wait(20));

    CXEvent automatic(true, false);
    EXPECT_FALSE(automatic.Wait(0));
    automatic.Signal();
    // The first wait uses up the signal, so the second finds the event reset.
    EXPECT_TRUE(automatic.Wait(0));
    EXPECT_FALSE(automatic.Wait(0));
}

TEST(CXEvent, WakesAWaiterOnAnotherThread)
{
    CXEvent event(true, false);
    const pid_t waiter = gettid();
    std::thread signaller([&] {
        // The waiter (this test's thread) is blocked in its wait before the signal.
        EXPECT_TRUE(waitUntilAsleep(waiter));
        // A signal sent before the wait began would be remembered, and the test would pass without
        // waking anyone.
        event.Signal();
    });
    EXPECT_TRUE(event.Wait(kWaitForever));
    signaller.join();
}

TEST(CCorvelBasedThread, NeverResumedNeverRunsAndDestroysPromptly)
{
    // The new thread's id is found by comparing the process's threads before and after it is
    // created.
    const std::set<pid_t> before = threadsOfThisProcess();
    auto thread = std::make_unique<BodyThread>([] { return 1; });
    // The thread runs its wait loop from the start: once it sleeps in it (or has ended,
    // wrongly), it has passed where it could begin its body at once.
    std::set<pid_t> started;
    for (const pid_t id : threadsOfThisProcess())
        if (!before.contains(id))
            started.insert(id);
    EXPECT_LE(started.size(), 1u);
    for (const pid_t id : started)
        EXPECT_TRUE(waitUntilAsleep(id));
    EXPECT_TRUE(thread->IsSuspended());
    EXPECT_FALSE(thread->ran);
    EXPECT_FALSE(thread->WaitFor(0));
    int32_t code = 0;
    EXPECT_FALSE(thread->GetExitCode(&code));
    thread.reset(); // must not hang
}

TEST(CCorvelBasedThread, ExitCodeOfTheBody)
{
    BodyThread thread([] { return 42; });
    thread.Resume();
    EXPECT_TRUE(thread.WaitFor(kWaitForever));
    // Waiting does not use up the end of the thread, so later waits succeed too.
    EXPECT_TRUE(thread.WaitFor(0));
    int32_t code = 0;
    ASSERT_TRUE(thread.GetExitCode(&code));
    EXPECT_EQ(code, 42);
    EXPECT_TRUE(thread.ran);
    EXPECT_EQ(thread.GetError()->GetCode(), 0);
}

TEST(CCorvelBasedThread, WaitForWithALimitGivesUp)
{
    // Declared before the thread so that it is destroyed after it; the body waits on this event.
    CXEvent release(false, false);
    BodyThread thread([&] {
        release.Wait();
        return 0;
    });
    thread.Resume();
    EXPECT_FALSE(thread.WaitFor(25));
    release.Signal();
    EXPECT_TRUE(thread.WaitFor(5000));
}

TEST(CCorvelBasedThread, EscapingExceptionsGiveMinusOneAndTheRecord)
{
    struct Case
    {
        std::function<int32_t()> body;
        int32_t code;
        std::string message;
    };
    // A raised library error keeps its code and message, a standard exception gives its own text
    // under a general code, and any other type gets a fixed message. The last case throws nothing:
    // it fills the record and returns normally.
    const std::vector<Case> cases = {
        {[]() -> int32_t { raise_error(kErrorProcessState, "The process has not run"); }, 10021019, "The process has not run"},
        {[]() -> int32_t { throw std::logic_error("bad state"); }, 10021015, "bad state"},
        {[]() -> int32_t { throw 3.5; }, 10021008, "Unknown exception"},
        {[]() -> int32_t {
             GetCorvelException()->Set(10021016, "End of file", 1, "x");
             return 5;
         },
         10021016, "End of file"},
    };
    for (const Case &c : cases) {
        BodyThread thread(c.body);
        thread.Resume();
        thread.WaitFor(kWaitForever);
        int32_t code = 0;
        thread.GetExitCode(&code);
        // An escaped exception replaces the exit code with -1, while a body that only filled the
        // record keeps its own 5.
        EXPECT_EQ(code, c.code == 10021016 ? 5 : -1);
        EXPECT_EQ(thread.GetError()->GetCode(), c.code);
        EXPECT_EQ(thread.GetError()->GetMessage(), c.message);
    }
}

TEST(Clocks, SleepAndTicks)
{
    const uint64_t before = tick_count_ms();
    sleep_ms(30);
    // Only the lower limit is checked, since a busy machine may sleep longer than asked.
    EXPECT_GE(tick_count_ms() - before, 30u);
    EXPECT_GE(cpu_count(), 1);
}
