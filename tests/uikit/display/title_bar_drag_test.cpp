// Dragging a frameless window by the kit's title bar on the test display, with the
// pointer driven through XTest: a drag moves the window; a press let go where it was
// pressed leaves it where it is, also when the pointer moves on afterwards.
#include "display_test_support.h"

#include "uikit/QKTitleBarView.h"

#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

using testing_support::waitFor;
using testing_support::XTestPointer;
using namespace std::chrono_literals;

namespace {

class TitleBarDrag : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(pointer.isValid());
        window.setWindowFlags(Qt::FramelessWindowHint);
        window.setGeometry(240, 180, 400, 200);
        titleBar = new QKTitleBarView(QKTitleBarView::Options{}, &window);
        titleBar->setGeometry(0, 0, 400, QKTitleBarView::kHeight);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.windowHandle()));
        ASSERT_TRUE(testing_support::windowManagerReachedHere());
        ASSERT_TRUE(test_marks::syncWithDisplay());
        origin = test_marks::windowOnDisplay(&window);
        // On the title bar, clear of its controls.
        grip = origin + QPoint(220, QKTitleBarView::kHeight / 2);
        pointer.moveTo(grip);
        ASSERT_TRUE(waitFor([&] { return window.underMouse(); }, 20s));
    }

    // Every input sent so far has been handled by the application (and what it asked of
    // the display, a move above all, reached the server) and then by the window manager.
    void settle()
    {
        ASSERT_TRUE(test_marks::syncWithDisplay());
        ASSERT_TRUE(testing_support::windowManagerReachedHere());
        ASSERT_TRUE(test_marks::syncWithDisplay());
    }

    XTestPointer pointer;
    QWidget window;
    QKTitleBarView *titleBar = nullptr;
    QPoint origin;
    QPoint grip;
};

TEST_F(TitleBarDrag, APressLetGoInPlaceLeavesTheWindowWhereItIs)
{
    test_marks::InputArrivals releases(QEvent::MouseButtonRelease);
    pointer.press(1);
    pointer.release(1);
    ASSERT_TRUE(releases.waitForCount(1));
    settle();

    // The pointer goes on, no button held: the window must not follow it.
    pointer.moveTo(grip + QPoint(60, 50));
    pointer.moveTo(grip + QPoint(150, 120));
    settle();
    EXPECT_EQ(test_marks::windowOnDisplay(&window), origin);

    // Nor does a later click elsewhere drop the window there.
    pointer.press(1);
    pointer.release(1);
    settle();
    EXPECT_EQ(test_marks::windowOnDisplay(&window), origin);
}

TEST_F(TitleBarDrag, ADragMovesTheWindowAndEndsWithTheRelease)
{
    test_marks::InputArrivals moves(QEvent::MouseMove);
    pointer.press(1);
    pointer.moveTo(grip + QPoint(4, 3));
    ASSERT_TRUE(moves.waitForCount(1));
    settle();
    pointer.moveTo(grip + QPoint(60, 50));
    EXPECT_TRUE(waitFor([&] { return test_marks::windowOnDisplay(&window) != origin; }, 20s))
        << "the window did not follow the drag";
    pointer.release(1);
    settle();
    const QPoint dropped = test_marks::windowOnDisplay(&window);

    pointer.moveTo(grip + QPoint(150, 120));
    settle();
    EXPECT_EQ(test_marks::windowOnDisplay(&window), dropped) << "the window went on following after the release";
}

} // namespace
