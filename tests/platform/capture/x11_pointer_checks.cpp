// The cursor and held buttons show in the frames where XTest put the pointer. These
// tests move the shared pointer, so they run one at a time (RESOURCE_LOCK x11pointer).
#include "grab_test_support.h"

#include "support/x11_test_support.h"

#include <gtest/gtest.h>

using namespace testing_support;

namespace {

// How many pixels of a box around `point` differ from the window's colour there.
int differingPixels(const SampleBuffer &frame, QPoint point, const QColor &ground, int half)
{
    int count = 0;
    for (int y = point.y() - half; y <= point.y() + half; ++y) {
        for (int x = point.x() - half; x <= point.x() + half; ++x) {
            if (x >= 0 && y >= 0 && x < frame.width() && y < frame.height() && !sameColour(pixelAt(frame, x, y), ground, 8))
                ++count;
        }
    }
    return count;
}

class PointerCapture : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_pointer.isValid());
        m_native = m_window.nativeGeometry();
        // The top-left quarter's middle: the cursor and the click mark stay inside one colour.
        m_pointerAt = m_native.topLeft() + QPoint(m_native.width() / 4, m_native.height() / 4);
        m_pointer.moveTo(m_pointerAt);
        ASSERT_EQ(m_pointer.position(), m_pointerAt);
    }

    ColourPatchWindow m_window{QRect(857, 433, 240, 200)};
    XTestPointer m_pointer;
    QRect m_native;
    QPoint m_pointerAt;
};

TEST_F(PointerCapture, ShownCursorIsDrawnAtThePointerAndAHiddenOneIsNot)
{
    const QColor ground = ColourPatchWindow::topLeftColour();
    for (bool showCursor : {true, false}) {
        X11ScreenGrabber grabber;
        ASSERT_FALSE(grabber.open({m_native, 30, showCursor, false}));
        GrabRun run(grabber);
        // The window must have painted: its far corner shows its colour.
        ASSERT_TRUE(run.waitForFrame([&](const SampleBuffer &frame) {
            return sameColour(pixelAt(frame, frame.width() - 3, frame.height() - 3), ColourPatchWindow::bottomRightColour()) &&
                   sameColour(pixelAt(frame, 3, 3), ground);
        }));
        const QPoint inFrame = m_pointerAt - m_native.topLeft();
        if (showCursor) {
            EXPECT_TRUE(run.waitForFrame([&](const SampleBuffer &frame) { return differingPixels(frame, inFrame, ground, 12) > 10; }))
                << "no cursor at the pointer";
            // Moved by XTest, the cursor follows and leaves the old place clean.
            const QPoint moved = m_pointerAt + QPoint(40, 30);
            m_pointer.moveTo(moved);
            EXPECT_TRUE(run.waitForFrame([&](const SampleBuffer &frame) {
                return differingPixels(frame, moved - m_native.topLeft(), ground, 12) > 10 &&
                       differingPixels(frame, inFrame - QPoint(6, 6), ground, 4) == 0;
            })) << "the cursor did not follow the pointer";
            m_pointer.moveTo(m_pointerAt);
        } else {
            // Five more frames taken with the pointer where it is, each with the cursor hidden.
            const std::size_t seen = run.count();
            ASSERT_TRUE(testing_support::waitFor([&] { return run.count() >= seen + 5; }));
            EXPECT_EQ(differingPixels(run.latest(), inFrame, ground, 12), 0) << "a hidden cursor was drawn";
        }
    }
}

TEST_F(PointerCapture, HeldButtonIsHighlightedAtThePointer)
{
    const QColor ground = ColourPatchWindow::topLeftColour();
    X11ScreenGrabber grabber;
    ASSERT_FALSE(grabber.open({m_native, 30, false, true}));
    GrabRun run(grabber);
    const QPoint inFrame = m_pointerAt - m_native.topLeft();
    ASSERT_TRUE(run.waitForFrame([&](const SampleBuffer &frame) {
        return sameColour(pixelAt(frame, frame.width() - 3, frame.height() - 3), ColourPatchWindow::bottomRightColour()) &&
               differingPixels(frame, inFrame, ground, 12) == 0;
    })) << "the window did not show, or a mark was drawn with no button held";

    m_pointer.press(1);
    EXPECT_TRUE(run.waitForFrame([&](const SampleBuffer &frame) {
        return differingPixels(frame, inFrame, ground, 8) == 17 * 17 && differingPixels(frame, inFrame + QPoint(40, 0), ground, 2) == 0;
    })) << "no mark at the pointer while the button is down";
    m_pointer.release(1);
    EXPECT_TRUE(run.waitForFrame([&](const SampleBuffer &frame) { return differingPixels(frame, inFrame, ground, 12) == 0; }))
        << "the mark stayed after the release";
}

} // namespace
