#pragma once

#include <algorithm>
#include <chrono>
#include <cstdio>

namespace testing_support {

// How long the calling thread has waited, in all, for a processor while it was ready to
// run (the kernel's run delay); zero where the kernel does not keep it.
inline std::chrono::nanoseconds threadRunDelay()
{
    std::FILE *file = std::fopen("/proc/thread-self/schedstat", "r");
    if (!file)
        return std::chrono::nanoseconds::zero();
    unsigned long long running = 0, waiting = 0;
    const int read = std::fscanf(file, "%llu %llu", &running, &waiting);
    std::fclose(file);
    return read == 2 ? std::chrono::nanoseconds(waiting) : std::chrono::nanoseconds::zero();
}

// How long the calling thread was held between two calls of tick() (the first from
// start()): the time passed less the time the thread was ready but kept from a processor.
// The thread is held while it works or waits; the rest is the machine's, not the code's.
class ThreadHoldMeter
{
public:
    using Clock = std::chrono::steady_clock;
    struct Tick
    {
        Clock::duration gap;
        Clock::duration held;
    };

    void start()
    {
        m_last = Clock::now();
        m_lastRunDelay = threadRunDelay();
    }
    Tick tick()
    {
        const Clock::time_point now = Clock::now();
        const std::chrono::nanoseconds runDelay = threadRunDelay();
        const Clock::duration gap = now - m_last;
        const Clock::duration held = gap - std::min<Clock::duration>(gap, runDelay - m_lastRunDelay);
        m_longest = std::max(m_longest, held);
        m_last = now;
        m_lastRunDelay = runDelay;
        return {gap, held};
    }
    Clock::duration longest() const { return m_longest; }

private:
    Clock::time_point m_last = Clock::now();
    std::chrono::nanoseconds m_lastRunDelay{};
    Clock::duration m_longest{};
};

} // namespace testing_support
