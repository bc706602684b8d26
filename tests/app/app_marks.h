#pragma once

// A mark of the running application's main thread: a second launch of the binary hands it
// a desktop action it does not know, which it logs as it takes it and otherwise ignores.
// The check that the application did nothing more waits for that line, not for a time.
#include "support/movira_app_session.h"

#include <chrono>

namespace testing_support {

inline bool applicationPassed(MoviraSession &session)
{
    static int serial = 0;
    const QString mark = QStringLiteral("test-mark-%1").arg(++serial);
    return session.runAgain({QStringLiteral("--action"), mark})
           && session.waitForLine(QStringLiteral("desktop action %1.").arg(mark), std::chrono::seconds(30));
}

} // namespace testing_support
