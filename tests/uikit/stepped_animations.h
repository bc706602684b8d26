#pragma once

// The time the main thread's animations go by, stepped by the test while the object lives:
// no animation moves until the test steps it, and then by exactly that much.

#include "uikit/event_marks.h"

#include <QAnimationDriver>

#include <algorithm>
#include <chrono>
#include <functional>

namespace test_marks {

class SteppedAnimationDriver : public QAnimationDriver
{
public:
    SteppedAnimationDriver() { install(); }
    ~SteppedAnimationDriver() override { uninstall(); }

    // Moves the animations on by `by`, in ticks of at most `tick` as a screen's frames would
    // (animations started meanwhile join at the next tick, as they do on a real clock).
    void step(std::chrono::milliseconds by, std::chrono::milliseconds tick = std::chrono::milliseconds(16))
    {
        runPosted(1);
        while (by > std::chrono::milliseconds::zero()) {
            const auto now = std::min(by, tick);
            m_elapsed += now.count();
            by -= now;
            advance();
            runPosted(1);
        }
    }
    // Steps tick by tick until `condition` holds or `limit` has gone by; answers the condition.
    bool stepUntil(const std::function<bool()> &condition, std::chrono::milliseconds limit,
                   std::chrono::milliseconds tick = std::chrono::milliseconds(16))
    {
        for (auto gone = std::chrono::milliseconds::zero(); !condition() && gone < limit; gone += tick)
            step(tick, tick);
        return condition();
    }
    qint64 elapsed() const override { return m_elapsed; }

protected:
    // The animations' time goes on from where it was when the driver starts.
    void start() override
    {
        m_elapsed = 0;
        QAnimationDriver::start();
    }

private:
    qint64 m_elapsed = 0;
};

} // namespace test_marks
