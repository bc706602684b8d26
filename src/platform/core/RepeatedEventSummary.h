#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>

// Counts an event that can repeat many times a second (a sound server's overload report,
// say) and tells when to write one summary line for it: the first event at once, then at
// most one summary per interval, carrying how many came since the last one. The clock is
// injected so that a test can step it.
class RepeatedEventSummary
{
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    explicit RepeatedEventSummary(std::chrono::milliseconds interval,
                                  Clock clock = [] { return std::chrono::steady_clock::now(); });

    // Counts one event. Returns how many to report now (this one and those held back since
    // the last summary), or 0 while the interval since the last summary has not passed.
    std::uint64_t note();

    // Takes what was held back and not yet reported (at the end of a run), or 0.
    std::uint64_t takeUnreported();

    // Takes what was held back, as takeUnreported(), and starts anew: the next event is
    // reported at once (a new connection, say, whose first event is news of its own).
    std::uint64_t restart();

private:
    std::chrono::milliseconds mInterval;
    Clock mClock;
    std::mutex mMutex;
    std::uint64_t mHeldBack = 0;
    bool mReportedOnce = false;
    std::chrono::steady_clock::time_point mLastReport;
};
