#pragma once

// Waits of the account tests for events, never for a time.
#include "support/test_support.h"
#include "uikit/QKSegmentedControl.h"
#include "uikit/RZFlatButton.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QObject>
#include <QWidget>

#include <chrono>

namespace account_test {

// A mark posted to the main thread's event loop has run: so has everything posted there
// before it (queued completions, timers of no delay that were due). A check that nothing
// happened waits for it when the main thread is what would have done it.
inline bool eventLoopPassed(std::chrono::milliseconds timeout = std::chrono::seconds(20))
{
    QObject context;
    bool reached = false;
    QMetaObject::invokeMethod(&context, [&reached] { reached = true; }, Qt::QueuedConnection);
    return testing_support::waitFor([&reached] { return reached; }, timeout);
}

// The window of `widget` as it is now is on the display, for a screenshot: no button is
// changing colour and no segmented control is moving any more, and every event posted so
// far has been delivered, the paint requests (which Qt posts at low priority) and what
// they post in turn among them. The toolkit hands its drawing to the display server before
// the request of a later screenshot, and the server carries one client's requests out in
// order. False when an animation was still running at the deadline.
inline bool shownOnDisplay(QWidget *widget, std::chrono::milliseconds timeout = std::chrono::seconds(20))
{
    QWidget *window = widget->window();
    const bool still = testing_support::waitFor(
        [window] {
            for (const RZFlatButton *button : window->findChildren<RZFlatButton *>())
                if (button->isAnimating())
                    return false;
            for (const QKSegmentedControl *control : window->findChildren<QKSegmentedControl *>())
                if (control->isLayoutAnimating() || control->isTrackerMoving())
                    return false;
            return true;
        },
        timeout);
    for (int round = 0; round < 3; ++round) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }
    return still;
}

} // namespace account_test
