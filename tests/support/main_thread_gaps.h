#pragma once

// Watches the main thread while a test drives something that must never block it: a
// 5 ms timer on the main thread notes the longest time the thread was held between its
// ticks (holds over 30 ms are logged when they end), and the waits counted on the main
// thread are compared at the end. The thread is held while it works or waits (a join, a
// lock, a blocking call); the time it spent ready but kept from a processor by other
// programs is the machine's, not the code's, and does not count (the kernel's run delay
// of the thread). The waits counted are what finds a request that may wait on the main
// thread; the hold is bounded only by what a person notices, a window that stops
// answering for seconds, with room for a busy machine (page faults, a slow disk): how
// fast the main thread's work is belongs in bench/.
#include "platform/core/Log.h"
#include "platform/core/MainThreadCheck.h"
#include "support/thread_run_delay.h"

#include <QObject>
#include <QTimer>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <iostream>

namespace testing_support {

class MainThreadGapWatch
{
public:
    MainThreadGapWatch()
    {
        QObject::connect(&m_ticker, &QTimer::timeout, [this] {
            using namespace std::chrono_literals;
            const ThreadHoldMeter::Tick tick = m_meter.tick();
            if (tick.held > 30ms)
                LOG_INFO(QStringLiteral("main thread held for %1 ms (a gap of %2 ms between ticks)")
                             .arg(std::chrono::duration_cast<std::chrono::milliseconds>(tick.held).count())
                             .arg(std::chrono::duration_cast<std::chrono::milliseconds>(tick.gap).count()));
        });
        m_ticker.start(5);
        m_meter.start();
        m_waitsBefore = MainThreadCheck::waitsOnMainThread();
    }

    // A hold of the main thread that a person notices: the window stops answering for
    // seconds. A busy machine stays well below it with work that only touches widgets.
    static constexpr std::chrono::milliseconds kNoticeableHold{2000};

    // Stops watching and checks that nothing waited on the main thread or held it as long
    // as `limit`.
    void expectNeverHeld(std::chrono::milliseconds limit = kNoticeableHold)
    {
        m_ticker.stop();
        const auto longest = std::chrono::duration_cast<std::chrono::milliseconds>(m_meter.longest());
        std::cout << "longest hold of the main thread between its timer's ticks: "
                  << std::chrono::duration_cast<std::chrono::microseconds>(m_meter.longest()).count() / 1000.0 << " ms\n";
        EXPECT_EQ(MainThreadCheck::waitsOnMainThread(), m_waitsBefore)
            << "a request that may wait (sound server, database) ran on the main thread";
        EXPECT_LT(longest.count(), limit.count());
    }

private:
    QTimer m_ticker;
    ThreadHoldMeter m_meter;
    std::uint64_t m_waitsBefore = 0;
};

} // namespace testing_support
