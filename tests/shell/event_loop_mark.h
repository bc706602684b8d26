#pragma once

// A mark posted to the main thread's event loop: once it has run, so has everything posted
// there before it (queued completions, timers of no delay that were due). A test that
// checks that nothing happened waits for the mark of the loop that would have done it.
#include "support/test_support.h"

#include <QMetaObject>
#include <QObject>

#include <chrono>

namespace shell_test {

inline bool eventLoopPassed(std::chrono::milliseconds timeout = std::chrono::seconds(20))
{
    QObject context;
    bool reached = false;
    QMetaObject::invokeMethod(&context, [&reached] { reached = true; }, Qt::QueuedConnection);
    return testing_support::waitFor([&reached] { return reached; }, timeout);
}

} // namespace shell_test
