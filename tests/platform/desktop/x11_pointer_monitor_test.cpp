#include "platform/desktop/X11PointerMonitor.h"
#include "support/test_support.h"
#include "support/x11_test_support.h"

#include <QWidget>
#include <QWindow>

#include <gtest/gtest.h>

#include <vector>

namespace {

using testing_support::waitFor;

// The monitor asks the pointer's position with a round trip on its own connection, and
// reading the reply reads in the events that came before it: those wait in the connection,
// where its socket notifier does not see them. A press read in that way is still told, in
// order with the others, and without another event to wake the monitor up.
TEST(X11PointerMonitor, APressReadInByARoundTripIsToldWithoutAnotherEvent)
{
    // A plain window under the pointer: the clicks go to it, not to the window manager.
    QWidget target;
    target.setGeometry(QRect(300, 300, 200, 200));
    target.show();
    ASSERT_TRUE(waitFor([&] { return target.windowHandle() && target.windowHandle()->isExposed(); }));
    testing_support::XTestPointer pointer;
    ASSERT_TRUE(pointer.isValid());
    pointer.moveTo(QPoint(400, 400));

    X11PointerMonitor monitor;
    ASSERT_TRUE(monitor.start());
    std::vector<X11PointerMonitor::Button> presses;
    QObject::connect(&monitor, &X11PointerMonitor::buttonPressed,
                     [&](X11PointerMonitor::Button button, QPoint) { presses.push_back(button); });

    // The press has reached the monitor's connection before the position's reply does
    // (the display answered the pointer's own connection after taking it).
    pointer.press(1);
    pointer.release(1);
    EXPECT_EQ(monitor.pointerPosition(), QPoint(400, 400));
    ASSERT_TRUE(waitFor([&] { return !presses.empty(); })) << "the press waited for the next event";
    EXPECT_EQ(presses, std::vector<X11PointerMonitor::Button>{X11PointerMonitor::Button::Left});

    // Presses one after the other, none waiting between them: each is told, in order.
    pointer.press(2);
    pointer.release(2);
    pointer.press(1);
    pointer.release(1);
    ASSERT_TRUE(waitFor([&] { return presses.size() >= 3; })) << presses.size() << " presses told";
    EXPECT_EQ(presses, (std::vector<X11PointerMonitor::Button>{X11PointerMonitor::Button::Left, X11PointerMonitor::Button::Other,
                                                                X11PointerMonitor::Button::Left}));
}

} // namespace
