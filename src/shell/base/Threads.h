#pragma once

#include "shell/base/BaseError.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

// Locks, events, threads, sleeping and clocks. Time limits are milliseconds compared
// as unsigned numbers; -1 (all bits set) means no limit. Waits with a limit poll in
// 10 ms steps.
namespace corvel {

constexpr int32_t kWaitForever = -1;

// A recursive lock: the holder may lock again, each lock needs its unlock.
class CXMutex
{
public:
    CXMutex(); // raising
    virtual ~CXMutex();
    CXMutex(const CXMutex &) = delete;
    CXMutex &operator=(const CXMutex &) = delete;

    bool Lock(int32_t milliseconds = kWaitForever);
    // False when the calling thread does not hold the lock.
    bool Unlock();

private:
    bool tryTake();

    std::recursive_timed_mutex m_mutex;
    std::atomic<std::thread::id> m_owner{};
    int m_depth = 0; // touched only by the owner
};

// Made after the lock was taken; unlocks it at the end of the scope.
class CXMutexGuard
{
public:
    explicit CXMutexGuard(CXMutex *mutex) : m_mutex(mutex) {}
    ~CXMutexGuard();
    CXMutexGuard(const CXMutexGuard &) = delete;
    CXMutexGuard &operator=(const CXMutexGuard &) = delete;

private:
    CXMutex *m_mutex;
};

// All raise 10021003 "Bad pointer" for null.
CXMutex *mutex_create();
void mutex_destroy(CXMutex *mutex);
void mutex_lock(CXMutex *mutex);
void mutex_unlock(CXMutex *mutex);

class CXEvent
{
public:
    // With `autoReset`, a successful Wait clears the signal.
    CXEvent(bool autoReset, bool initialState); // raising
    void Signal();
    void Reset();
    bool Wait(int32_t milliseconds = kWaitForever);

private:
    bool m_autoReset;
    bool m_signaled;
    std::mutex m_mutex;
    std::condition_variable m_condition;
};

// A thread whose body (Execute) begins only after Resume. A concrete thread calls
// StopAndJoin in its own destructor, so that the body has ended (or will never
// begin) before the members it uses are destroyed.
class CCorvelBasedThread
{
public:
    CCorvelBasedThread(); // raising
    virtual ~CCorvelBasedThread();
    CCorvelBasedThread(const CCorvelBasedThread &) = delete;
    CCorvelBasedThread &operator=(const CCorvelBasedThread &) = delete;

    void Resume() { m_suspended = false; }
    // Only holds a body that has not begun.
    void Suspend() { m_suspended = true; }
    bool IsSuspended() const { return m_suspended; }
    bool WaitFor(int32_t milliseconds = kWaitForever);
    bool GetExitCode(int32_t *exitCode) const;
    // The record the body left behind; valid once the body has ended.
    ICorvelException *GetError() { return &m_error; }
    std::thread::native_handle_type GetHandle() { return m_thread.native_handle(); }

protected:
    virtual int32_t Execute() = 0;
    // Waits for a running body; a body that has not begun yet never will.
    void StopAndJoin();

private:
    void threadProcedure();

    CBaseException m_error;
    std::atomic<bool> m_suspended{true};
    std::atomic<bool> m_running{true};
    std::atomic<bool> m_abandoned{false}; // destroyed before the body began
    std::atomic<int32_t> m_exitCode{0};
    std::thread m_thread;
};

void sleep_ms(uint32_t milliseconds);
// Milliseconds since the first call of the process (which gives 0), monotonic.
uint64_t tick_count_ms();
int32_t cpu_count();

} // namespace corvel
