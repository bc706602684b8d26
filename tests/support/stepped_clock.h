#pragma once

// A clock stepped by the test, for the code that takes a WakeClock: nothing it times
// happens until the test moves the clock, and then at once.
#include "platform/core/WakeClock.h"

#include <QMetaObject>

#include <chrono>
#include <optional>

namespace testing_support {

class SteppedClock : public WakeClock
{
public:
    std::chrono::milliseconds now() const override { return m_now; }
    void wakeAt(std::chrono::milliseconds when) override
    {
        m_wake = when;
        if (when <= m_now) // due now: soon, as a timer of no delay would be
            QMetaObject::invokeMethod(this, [this] { step(std::chrono::milliseconds::zero()); }, Qt::QueuedConnection);
    }
    void cancelWake() override { m_wake.reset(); }
    void step(std::chrono::milliseconds by)
    {
        m_now += by;
        if (m_wake && *m_wake <= m_now) {
            m_wake.reset();
            emit woke();
        }
    }

private:
    std::chrono::milliseconds m_now{1000000};
    std::optional<std::chrono::milliseconds> m_wake;
};

} // namespace testing_support
