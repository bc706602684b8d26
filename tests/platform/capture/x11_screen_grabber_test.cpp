// The X11 grabber reads the test display: known window colours come back at their
// places, frames sit on the frame-rate grid of the monotonic clock, and a broken or
// unusual display is an error, never a crash.
#include "grab_test_support.h"

#include "platform/capture/CaptureError.h"
#include "support/x11_test_support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>
#include <vector>

using namespace testing_support;
using namespace std::chrono_literals;

namespace {

QRect rootRect()
{
    xcb_connection_t *c = xcb_connect(nullptr, nullptr);
    const xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    const QRect rect(0, 0, screen->width_in_pixels, screen->height_in_pixels);
    xcb_disconnect(c);
    return rect;
}

// Does the frame (of `frameRect` on the root) show the window's four colours at their places?
bool showsWindow(const SampleBuffer &frame, const QRect &frameRect, const ColourPatchWindow &window)
{
    const QRect native = window.nativeGeometry();
    const qreal ratio = window.devicePixelRatioF();
    for (QPoint probe : {QPoint(10, 10), QPoint(window.width() - 10, 10), QPoint(10, window.height() - 10),
                         QPoint(window.width() - 10, window.height() - 10)}) {
        const QPoint onRoot = native.topLeft() + probe * ratio;
        const QPoint inFrame = onRoot - frameRect.topLeft();
        if (!QRect(0, 0, frame.width(), frame.height()).contains(inFrame))
            return false;
        if (!sameColour(pixelAt(frame, inFrame.x(), inFrame.y()), window.colourAt(probe)))
            return false;
    }
    return true;
}

TEST(X11ScreenGrabber, TheWholeDisplayShowsAWindowOfKnownColours)
{
    ColourPatchWindow window(QRect(613, 287, 160, 120));
    X11ScreenGrabber grabber;
    const QRect root = rootRect();
    ASSERT_FALSE(grabber.open({root, 30, false, false}));
    EXPECT_TRUE(grabber.usesSharedMemory()); // the test display offers MIT-SHM
    GrabRun run(grabber);
    EXPECT_TRUE(run.waitForFrame([&](const SampleBuffer &frame) { return showsWindow(frame, root, window); }))
        << "the window's colours never showed in the frames";
    const SampleBuffer frame = run.latest();
    EXPECT_EQ(QSize(frame.width(), frame.height()), root.size());
    EXPECT_EQ(frame.pixelFormat(), PixelFormat::BGRA);
    EXPECT_EQ(pixelAt(frame, 0, 0).alpha(), 255);
    EXPECT_FALSE(run.finish());
}

TEST(X11ScreenGrabber, ARegionGivesExactlyThatRegion)
{
    ColourPatchWindow window(QRect(1331, 611, 200, 160));
    const QRect native = window.nativeGeometry();
    // A region that starts inside the window's top-left quarter and ends inside its bottom-right one.
    const QRect region(native.topLeft() + QPoint(50, 40), QSize(101, 77));
    X11ScreenGrabber grabber;
    ASSERT_FALSE(grabber.open({region, 30, false, false}));
    GrabRun run(grabber);
    const auto regionShowsQuarters = [&](const SampleBuffer &frame) {
        return sameColour(pixelAt(frame, 0, 0), ColourPatchWindow::topLeftColour()) &&
               sameColour(pixelAt(frame, frame.width() - 1, 0), ColourPatchWindow::topRightColour()) &&
               sameColour(pixelAt(frame, 0, frame.height() - 1), ColourPatchWindow::bottomLeftColour()) &&
               sameColour(pixelAt(frame, frame.width() - 1, frame.height() - 1), ColourPatchWindow::bottomRightColour()) &&
               // the window's middle (x 100, y 80) falls on column 50 and row 40 of the region
               sameColour(pixelAt(frame, 49, 39), ColourPatchWindow::topLeftColour()) &&
               sameColour(pixelAt(frame, 50, 40), ColourPatchWindow::bottomRightColour());
    };
    EXPECT_TRUE(run.waitForFrame(regionShowsQuarters)) << "the region did not show the window's quarters";
    const SampleBuffer frame = run.latest();
    EXPECT_EQ(frame.width(), 101);
    EXPECT_EQ(frame.height(), 77);
    EXPECT_EQ(frame.planes()[0].stride, 101 * 4);
}

class FrameTimes : public testing::TestWithParam<int>
{
};

TEST_P(FrameTimes, LieOnTheGridOfTheFrameRateOnTheMonotonicClock)
{
    const int framerate = GetParam();
    X11ScreenGrabber grabber;
    ASSERT_FALSE(grabber.open({QRect(0, 0, 64, 48), framerate, false, false}));
    const MediaTime before = MediaTime::hostTimeNow();
    GrabRun run(grabber);
    ASSERT_TRUE(waitFor([&] { return run.count() >= 8; }));
    run.finish();
    const MediaTime after = MediaTime::hostTimeNow();
    const auto frames = run.frames();
    const double period = 1.0 / framerate;
    EXPECT_GE(frames.front().presentationTime(), before);
    EXPECT_LE(frames.back().presentationTime(), after);
    for (std::size_t i = 1; i < frames.size(); ++i) {
        const double ticks = (frames[i].presentationTime() - frames.front().presentationTime()).seconds() / period;
        EXPECT_NEAR(ticks, std::round(ticks), 1e-6) << "frame " << i;
        EXPECT_GE(std::round(ticks), double(i)); // later frames, never two on one tick
    }
    EXPECT_EQ(frames.front().duration(), MediaTime(1, framerate));
}

INSTANTIATE_TEST_SUITE_P(Rates, FrameTimes, testing::Values(29, 30, 60));

TEST(X11ScreenGrabber, ALateTickIsTakenLateAndOlderOnesAreSkipped)
{
    X11ScreenGrabber grabber;
    ASSERT_FALSE(grabber.open({QRect(0, 0, 64, 48), 50, false, false}));
    // Every delivery takes 50 ms, two and a half periods: when it ends, the tick half a
    // period ago is grabbed at once and the one before it is skipped.
    GrabRun run(grabber, [] { std::this_thread::sleep_for(50ms); });
    ASSERT_TRUE(waitFor([&] { return run.count() >= 10; }, 10s));
    run.finish();
    const auto frames = run.frames();
    const ScreenGrabStatistics statistics = grabber.statistics();
    EXPECT_EQ(statistics.framesDelivered, frames.size());
    EXPECT_GE(statistics.framesSkipped, frames.size() - 1);
    int takenLate = 0;
    for (std::size_t i = 1; i < frames.size(); ++i) {
        // Still on the grid, never a tick that had a later one passed before the delivery ended.
        const double ticks = (frames[i].presentationTime() - frames[i - 1].presentationTime()).seconds() / 0.02;
        EXPECT_NEAR(ticks, std::round(ticks), 1e-6) << "frame " << i;
        EXPECT_GE(std::round(ticks), 2.0) << "frame " << i;
        takenLate += std::round(ticks) == 2.0 ? 1 : 0;
    }
    EXPECT_GT(takenLate, 0) << "the tick that passed during the delivery was skipped instead of grabbed late";
}

TEST(X11ScreenGrabber, StopBeforeRunEndsAtOnceWithoutFrames)
{
    X11ScreenGrabber grabber;
    ASSERT_FALSE(grabber.open({QRect(0, 0, 16, 16), 30, false, false}));
    grabber.stop();
    int frames = 0;
    EXPECT_FALSE(grabber.run([&](const SampleBuffer &) { ++frames; }));
    EXPECT_EQ(frames, 0);
}

TEST(X11ScreenGrabber, RectangleOffTheRootWindowIsRefused)
{
    const QRect root = rootRect();
    for (const QRect &rect : {QRect(root.width() - 10, 0, 20, 20), QRect(-1, 0, 10, 10), QRect(5, 5, 0, 0)}) {
        X11ScreenGrabber grabber;
        const Error error = grabber.open({rect, 30, false, false});
        EXPECT_EQ(error.code(), CaptureError::EmptyRegion) << error.description().toStdString();
    }
}

TEST(X11ScreenGrabber, ALostDisplayEndsTheRunWithAnError)
{
    PrivateXServer server;
    ASSERT_TRUE(server.start()) << "Xvfb did not start";
    X11ScreenGrabber grabber;
    {
        ScopedDisplay display(server.display());
        ASSERT_FALSE(grabber.open({QRect(0, 0, 320, 240), 30, true, true}));
    }
    GrabRun run(grabber);
    ASSERT_TRUE(waitFor([&] { return run.count() >= 2; }));
    server.kill();
    ASSERT_TRUE(waitFor([&] { return run.finished(); }));
    const Error error = run.finish();
    EXPECT_EQ(error.domain(), CaptureError::kDomain);
    EXPECT_EQ(error.code(), CaptureError::ConnectionLost) << error.description().toStdString();
}

TEST(X11ScreenGrabber, DisplaysThatAreNotTrueColourAreRefused)
{
    PrivateXServer server(QStringLiteral("320x240x16"));
    ASSERT_TRUE(server.start()) << "Xvfb did not start";
    ScopedDisplay display(server.display());
    X11ScreenGrabber grabber;
    EXPECT_EQ(grabber.open({QRect(0, 0, 320, 240), 30, false, false}).code(), CaptureError::UnsupportedVisual);
}

TEST(X11ScreenGrabber, NoDisplayIsAnError)
{
    ScopedDisplay display(QStringLiteral(":4711"));
    X11ScreenGrabber grabber;
    EXPECT_EQ(grabber.open({QRect(0, 0, 10, 10), 30, false, false}).code(), CaptureError::DisplayUnavailable);
}

} // namespace

namespace {

// Frames come in shared-memory images the grabber reuses: an image must never be
// handed out again while a frame in it is still held, and every held frame keeps
// its own picture, also once the pool is used up and frames are copied.
TEST(X11ScreenGrabber, HeldFramesKeepTheirImagesAndReleasedImagesAreReused)
{
    ColourPatchWindow window(QRect(401, 233, 160, 120));
    const QRect native = window.nativeGeometry();
    const QRect region(native.topLeft() + QPoint(8, 8), QSize(64, 48)); // inside the top-left quarter
    X11ScreenGrabber grabber;
    ASSERT_FALSE(grabber.open({region, 120, false, false}));
    ASSERT_TRUE(grabber.usesSharedMemory());
    const auto showsPatch = [](const SampleBuffer &frame) {
        return sameColour(pixelAt(frame, 0, 0), ColourPatchWindow::topLeftColour()) &&
               sameColour(pixelAt(frame, 63, 47), ColourPatchWindow::topLeftColour()) && pixelAt(frame, 5, 5).alpha() == 255;
    };
    // Wait for the window to be on screen, then hold 24 frames (more than the pool has).
    std::vector<SampleBuffer> held;
    std::vector<const uint8_t *> afterRelease;
    std::atomic<bool> shown{false};
    std::atomic<bool> finished{false};
    bool released = false;
    std::thread thread([&] {
        const Error error = grabber.run([&](const SampleBuffer &frame) {
            if (!shown) {
                shown = showsPatch(frame);
                return;
            }
            if (!released) {
                held.push_back(frame);
                if (held.size() == 24) {
                    released = true;
                    for (const SampleBuffer &kept : held)
                        EXPECT_TRUE(showsPatch(kept)) << "a held frame's picture was overwritten";
                    // Keep only the first half: the others' images go back to the pool.
                    held.resize(12);
                }
                return;
            }
            afterRelease.push_back(frame.data());
            if (afterRelease.size() == 6)
                grabber.stop();
        });
        EXPECT_FALSE(error);
        finished = true;
    });
    // The window paints on this thread's event loop.
    const bool done = waitFor([&] { return finished.load(); }, std::chrono::seconds(10));
    grabber.stop();
    thread.join();
    ASSERT_TRUE(done);
    ASSERT_TRUE(shown) << "the window never showed";
    ASSERT_EQ(held.size(), 12u);
    std::set<const uint8_t *> heldImages;
    for (const SampleBuffer &frame : held) {
        EXPECT_TRUE(showsPatch(frame));
        heldImages.insert(frame.data());
    }
    EXPECT_EQ(heldImages.size(), held.size()) << "two held frames share one image";
    for (const uint8_t *image : afterRelease)
        EXPECT_EQ(heldImages.count(image), 0u) << "an image still held was handed out again";
}

} // namespace
