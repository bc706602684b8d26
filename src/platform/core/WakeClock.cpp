/*
 * Measures time from its own construction and turns a requested point on that clock into the delay
 * of a single-shot timer, whose timeout is passed on as woke().
 */
#include "platform/core/WakeClock.h"

#include <algorithm>

WakeClock::WakeClock()
{
    m_elapsed.start();
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, &WakeClock::woke);
}

WakeClock::~WakeClock() = default;

std::chrono::milliseconds WakeClock::now() const
{
    return std::chrono::milliseconds(m_elapsed.elapsed());
}

void WakeClock::wakeAt(std::chrono::milliseconds when)
{
    // A time already past, such as 100 ms asked for at 250 ms, gives a delay of 0 instead of -150.
    m_timer.start(std::max(std::chrono::milliseconds::zero(), when - now()));
}

void WakeClock::cancelWake()
{
    m_timer.stop();
}
