/*
 * Keeps one count of unreported events under a mutex; whichever method hands the count out also
 * sets it to zero, so no event is reported twice.
 */
#include "platform/core/RepeatedEventSummary.h"

RepeatedEventSummary::RepeatedEventSummary(std::chrono::milliseconds interval, Clock clock)
    : mInterval(interval), mClock(std::move(clock))
{
}

std::uint64_t RepeatedEventSummary::note()
{
    const auto now = mClock();
    std::lock_guard lock(mMutex);
    ++mHeldBack;
    // With an interval of 1000 ms, events at 0, 300 and 1000 ms return 1, 0 and 2: exactly the
    // interval is enough.
    if (mReportedOnce && now - mLastReport < mInterval)
        return 0;
    mReportedOnce = true;
    mLastReport = now;
    const std::uint64_t count = mHeldBack;
    mHeldBack = 0;
    return count;
}

std::uint64_t RepeatedEventSummary::takeUnreported()
{
    std::lock_guard lock(mMutex);
    const std::uint64_t count = mHeldBack;
    mHeldBack = 0;
    return count;
}

std::uint64_t RepeatedEventSummary::restart()
{
    std::lock_guard lock(mMutex);
    const std::uint64_t count = mHeldBack;
    mHeldBack = 0;
    mReportedOnce = false;
    return count;
}
