#pragma once

// A mark posted to the main thread's event loop: the check that nothing happened there
// waits for it to come through, not for a time.
#include "support/test_support.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <chrono>
#include <memory>

namespace testing_support {

// Runs the main thread's event loop until what was posted to it so far has been delivered,
// and what that posted in turn: a mark posted behind it comes through, twice. The check
// that nothing happened on the main thread waits for this, not for a time.
inline bool eventLoopPassed(std::chrono::milliseconds deadline = std::chrono::seconds(30))
{
    for (int round = 0; round < 2; ++round) {
        auto reached = std::make_shared<bool>(false);
        QMetaObject::invokeMethod(QCoreApplication::instance(), [reached] { *reached = true; }, Qt::QueuedConnection);
        if (!testing_support::waitFor([&] { return *reached; }, deadline))
            return false;
    }
    return true;
}

} // namespace testing_support
