#pragma once

#include <QString>

#include <chrono>
#include <functional>

namespace testing_support {

// Runs the Qt event loop until `condition` holds or `timeout` passes; answers the condition.
// The timeout is only for an event that never comes: a busy machine may take its time.
bool waitFor(const std::function<bool()> &condition, std::chrono::milliseconds timeout = std::chrono::seconds(20));

// Runs the main thread's event queue up to a mark posted now: whatever was posted to the
// main thread before it (DispatchQueue::main(), queued signals) has run. False only when
// the mark was not reached within `timeout`.
bool runMainQueueToHere(std::chrono::milliseconds timeout = std::chrono::seconds(20));

// Runs the Qt event loop for `duration`. Only for a time that is itself what the test
// does (a recording of some seconds, a sound that must go on): an expected event is
// waited for with waitFor(), and "nothing happened" is checked once a mark posted to the
// queue or thread that would have done it has been reached, never after a time.
void spin(std::chrono::milliseconds duration);

// A fresh folder below the test run's temporary folder, removed at process exit.
QString makeTempDir(const QString &prefix = QStringLiteral("movira-test"));

} // namespace testing_support

