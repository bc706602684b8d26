#pragma once

#include <QString>

#include <chrono>
#include <functional>

namespace testing_support {

// Runs the Qt event loop until `condition` holds or `timeout` passes; answers the condition.
bool waitFor(const std::function<bool()> &condition, std::chrono::milliseconds timeout = std::chrono::seconds(5));

// Runs the Qt event loop for `duration`.
void spin(std::chrono::milliseconds duration);

// A fresh folder below the test run's temporary folder, removed at process exit.
QString makeTempDir(const QString &prefix = QStringLiteral("movira-test"));

} // namespace testing_support

