/*
 * Wraps the standard mutex, condition variable and thread in calls with millisecond limits.
 * Waiting for a thread, or for a lock with a limit, polls in 10 ms sleeps, while an event sleeps
 * on its condition variable. A thread starts in the base constructor but is held in
 * threadProcedure until Resume, and it clears m_running last, which is the flag that WaitFor and
 * GetExitCode trust.
 */
#include "shell/base/Threads.h"

#include <chrono>
#include <exception>
#include <system_error>

namespace corvel {

namespace {
constexpr uint32_t kPollStepMs = 10;

void poll_step()
{
    std::this_thread::sleep_for(std::chrono::milliseconds(kPollStepMs));
}
} // namespace

CXMutex::CXMutex() = default;

CXMutex::~CXMutex() = default;

bool CXMutex::tryTake()
{
    if (!m_mutex.try_lock())
        return false;
    m_owner = std::this_thread::get_id();
    ++m_depth;
    return true;
}

// A limit of 25 tries at 0, 10 and 20 ms and gives up once `waited` is 30; a limit of 0 tries once
// but still sleeps one step. The 64-bit counter cannot wrap, even for the largest 32-bit limit.
bool CXMutex::Lock(int32_t milliseconds)
{
    if (milliseconds == kWaitForever) {
        m_mutex.lock();
        m_owner = std::this_thread::get_id();
        ++m_depth;
        return true;
    }
    const auto limit = static_cast<uint32_t>(milliseconds);
    uint64_t waited = 0;
    do {
        if (tryTake())
            return true;
        poll_step();
        waited += kPollStepMs;
    } while (waited <= limit);
    return false;
}

bool CXMutex::Unlock()
{
    // Unlocking a lock held by someone else is undefined for the standard mutex: refuse it.
    if (m_owner.load() != std::this_thread::get_id() || m_depth == 0)
        return false;
    // The owner is cleared while the mutex is still held: after unlock() another thread may have
    // stored its own id, which this would erase.
    if (--m_depth == 0)
        m_owner = std::thread::id();
    m_mutex.unlock();
    return true;
}

// A null mutex is accepted; otherwise this thread must still hold the lock, or the process ends.
CXMutexGuard::~CXMutexGuard()
{
    if (m_mutex && !m_mutex->Unlock())
        std::terminate();
}

CXMutex *mutex_create()
{
    return new CXMutex();
}

void mutex_destroy(CXMutex *mutex)
{
    if (!mutex)
        raise_error(kErrorBadPointer, "Bad pointer");
    delete mutex;
}

void mutex_lock(CXMutex *mutex)
{
    if (!mutex)
        raise_error(kErrorBadPointer, "Bad pointer");
    if (!mutex->Lock(kWaitForever))
        raise_error(kErrorUnexpected, "Unexpected error");
}

void mutex_unlock(CXMutex *mutex)
{
    if (!mutex)
        raise_error(kErrorBadPointer, "Bad pointer");
    mutex->Unlock();
}

CXEvent::CXEvent(bool autoReset, bool initialState)
    : m_autoReset(autoReset)
    , m_signaled(initialState)
{
}

void CXEvent::Signal()
{
    {
        std::lock_guard lock(m_mutex);
        m_signaled = true;
    }
    // With auto-reset, the first waiter to retake the mutex clears the signal and the others go on
    // waiting. Signals are not counted: two before a Wait let only one through.
    m_condition.notify_all();
}

void CXEvent::Reset()
{
    std::lock_guard lock(m_mutex);
    m_signaled = false;
}

bool CXEvent::Wait(int32_t milliseconds)
{
    std::unique_lock lock(m_mutex);
    if (milliseconds == kWaitForever) {
        m_condition.wait(lock, [this] { return m_signaled; });
    } else {
        // One fixed deadline keeps early wake-ups from lengthening the wait.
        const auto deadline = std::chrono::steady_clock::now()
            + std::chrono::milliseconds(static_cast<uint32_t>(milliseconds));
        if (!m_condition.wait_until(lock, deadline, [this] { return m_signaled; }))
            return false;
    }
    if (m_autoReset)
        m_signaled = false;
    return true;
}

CCorvelBasedThread::CCorvelBasedThread()
{
    try {
        // The new thread can run before the derived constructor has finished; m_suspended,
        // initially true, keeps it away from Execute. m_thread is declared last so that the flags
        // exist before the thread reads them.
        m_thread = std::thread(&CCorvelBasedThread::threadProcedure, this);
    } catch (const std::system_error &) {
        raise_error(kErrorUnexpected, "Unexpected error");
    }
}

CCorvelBasedThread::~CCorvelBasedThread()
{
    StopAndJoin();
}

void CCorvelBasedThread::StopAndJoin()
{
    // Waiting for a body that was never resumed would wait for ever; and once the
    // object is being destroyed it must not begin at all.
    m_abandoned = true;
    // Comes after m_abandoned, so a thread released here already sees that it must skip Execute.
    m_suspended = false;
    // A second call, from the base destructor after a derived one, finds nothing left to join.
    if (m_thread.joinable())
        m_thread.join();
}

void CCorvelBasedThread::threadProcedure()
{
    while (m_suspended)
        poll_step();
    int32_t exitCode = -1;
    if (!m_abandoned) {
        try {
            exitCode = Execute();
        } catch (...) {
            record_current_exception();
            exitCode = -1;
        }
    }
    m_error.Assign(GetCorvelException());
    ReleaseCorvelException();
    m_exitCode = exitCode;
    // Cleared last: whoever sees false can read m_exitCode and m_error, both written by then.
    m_running = false;
}

// A limit of 25 sleeps three steps, to 30; a limit of 0 only looks. Without a limit, a body still
// suspended blocks the caller until it is resumed.
bool CCorvelBasedThread::WaitFor(int32_t milliseconds)
{
    if (milliseconds == kWaitForever) {
        while (m_running)
            poll_step();
        return true;
    }
    if (!m_running)
        return true;
    const auto limit = static_cast<uint32_t>(milliseconds);
    for (uint64_t slept = 0; slept < limit;) {
        poll_step();
        slept += kPollStepMs;
        if (!m_running)
            return true;
    }
    return !m_running;
}

bool CCorvelBasedThread::GetExitCode(int32_t *exitCode) const
{
    if (m_running)
        return false;
    if (exitCode)
        *exitCode = m_exitCode;
    return true;
}

void sleep_ms(uint32_t milliseconds)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

uint64_t tick_count_ms()
{
    static const auto first = std::chrono::steady_clock::now();
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - first).count());
}

int32_t cpu_count()
{
    const unsigned count = std::thread::hardware_concurrency();
    // The standard library gives 0 when the count is unknown.
    return count ? static_cast<int32_t>(count) : 1;
}

} // namespace corvel
