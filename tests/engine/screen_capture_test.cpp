// The screen source captures the test display (whole, or a region), reports its session
// through the blocks and the delegate, and carries the system sound on the same clock.
#include "capture_queue_mark.h"
#include "capture_test_support.h"

#include "engine/QVScreenCapture.h"
#include "engine/RecordPreset.h"
#include "platform/capture/CaptureError.h"
#include "platform/desktop/X11Displays.h"
#include "support/x11_test_support.h"

#include <QGuiApplication>
#include <QScreen>

#include <gtest/gtest.h>

#include <algorithm>

using namespace testing_support;
using namespace std::chrono_literals;

namespace {

// Returns a source that is configured but neither set up nor started, so a test can attach its
// CaptureEvents first and miss no report. The order is then setupScreenInput() and startCapture().
// The default null crop stands for the whole display.
std::unique_ptr<QVScreenCapture> screenCapture(const QRectF &crop = QRectF(), qint64 framerate = 30)
{
    auto capture = std::make_unique<QVScreenCapture>();
    capture->setScreenId(X11Displays::mainDisplayId());
    capture->setCropRect(crop);
    capture->setFramerate(framerate);
    return capture;
}

TEST(QVScreenCapture, WholeDisplayFramesHaveTheDisplaysSize)
{
    CaptureEvents events; // outlives the capture, whose queues may still report to it
    auto capture = screenCapture();
    events.observe(*capture);
    EXPECT_FALSE(capture->setupScreenInput());
    capture->startCapture();
    // Start is asynchronous, and frames and onStart are waited for together because neither is
    // assumed to come before the other.
    ASSERT_TRUE(waitFor([&] { return events.videoCount() >= 3 && events.has("onStart"); }));
    EXPECT_TRUE(capture->isRunning());
    EXPECT_TRUE(capture->running());
    const SampleBuffer frame = events.video().back();
    const QRect output = X11Displays::outputs().first().geometry;
    EXPECT_EQ(QSize(frame.width(), frame.height()), output.size());
    EXPECT_EQ(capture->captureRect(), output);
    EXPECT_GE(events.delegateSamples(), 3u);
    capture->stopCapture();
    // didStop is the last of the four reports, so once it is in, the list compared below is
    // complete.
    ASSERT_TRUE(waitFor([&] { return events.has("didStop"); }));
    EXPECT_EQ(events.events(), (QStringList{"onStart", "didStart", "onStop", "didStop"})); // block first, delegate second
}

TEST(QVScreenCapture, ARegionInLogicalCoordinatesGivesExactlyThatRegion)
{
    CaptureEvents events; // outlives the capture, whose queues may still report to it
    ColourPatchWindow window(QRect(1423, 181, 200, 160));
    // Logical coordinates: 40 x 30 into the window, 120 x 100 large, across its middle.
    const QRectF region(window.mapToGlobal(QPoint(40, 30)), QSizeF(120, 100));
    auto capture = screenCapture(region);
    events.observe(*capture);
    ASSERT_FALSE(capture->setupScreenInput());
    // The region is given in logical units but captured in device pixels: at a ratio of 1.5 the
    // 120 x 100 region must come out as 180 x 150.
    const qreal ratio = window.devicePixelRatioF();
    const QSize expected = (QSizeF(120, 100) * ratio).toSize();
    EXPECT_EQ(capture->captureRect().size(), expected);
    capture->startCapture();
    // Polled until it holds, because the first frames may be grabbed before the window is painted.
    // The four corner samples lie 2 pixels inside the region's edges. The two middle samples sit
    // on either side of the point where the quarters meet: at ratio 1, (59, 49) is the last pixel
    // of the top left quarter and (60, 50) the first of the bottom right, so a region shifted by a
    // single pixel towards either side shows a wrong colour.
    const auto showsQuarters = [&] {
        const auto frames = events.video();
        // back() on an empty list is undefined, and the poll starts before any frame has come.
        if (frames.empty())
            return false;
        const SampleBuffer &frame = frames.back();
        const int w = frame.width();
        const int h = frame.height();
        return sameColour(pixelAt(frame, 2, 2), ColourPatchWindow::topLeftColour()) &&
               sameColour(pixelAt(frame, w - 3, 2), ColourPatchWindow::topRightColour()) &&
               sameColour(pixelAt(frame, 2, h - 3), ColourPatchWindow::bottomLeftColour()) &&
               sameColour(pixelAt(frame, w - 3, h - 3), ColourPatchWindow::bottomRightColour()) &&
               // the window's middle (100, 80) is the region's (60, 50)
               sameColour(pixelAt(frame, int(59 * ratio), int(49 * ratio)), ColourPatchWindow::topLeftColour()) &&
               sameColour(pixelAt(frame, int(60 * ratio), int(50 * ratio)), ColourPatchWindow::bottomRightColour());
    };
    EXPECT_TRUE(waitFor(showsQuarters)) << "the region did not show the window's quarters";
    const SampleBuffer frame = events.video().back();
    // The source is still running when the test ends. It is declared last and so destroyed first,
    // while the window and the events it reports to still exist.
    EXPECT_EQ(QSize(frame.width(), frame.height()), expected);
}

TEST(QVScreenCapture, FramesAdvanceAtOneOverTheWholeFrameRate)
{
    CaptureEvents events; // outlives the capture, whose queues may still report to it
    // The recording layer truncates the preset's rate: 29.97 becomes 29.
    RecordPreset preset;
    preset.setFramerate(29.97f);
    // The cast to qint64 drops the fraction, so the source is asked for 29 frames a second and the
    // checks below count in steps of 1/29 s.
    auto capture = screenCapture(QRectF(0, 0, 64, 48), qint64(preset.framerate()));
    EXPECT_EQ(capture->framerate(), 29);
    events.observe(*capture);
    ASSERT_FALSE(capture->setupScreenInput());
    // Read before the start, so that together with the reading after the stop it encloses the
    // stamps of the first and last frames.
    const MediaTime before = MediaTime::hostTimeNow();
    capture->startCapture();
    ASSERT_TRUE(waitFor([&] { return events.videoCount() >= 6; }));
    capture->stopCapture();
    ASSERT_TRUE(waitFor([&] { return events.has("didStop"); }));
    const auto frames = events.video();
    EXPECT_GE(frames.front().presentationTime(), before);
    EXPECT_LE(frames.back().presentationTime(), MediaTime::hostTimeNow());
    for (std::size_t i = 1; i < frames.size(); ++i) {
        // The gap between neighbouring frames in units of one frame period. A frame the source
        // skipped is allowed: a gap of 2/29 s gives 2.0 and passes, while a gap of 1/30 s gives
        // about 0.967 and fails as off the grid.
        const double ticks = (frames[i].presentationTime() - frames[i - 1].presentationTime()).seconds() * 29.0;
        EXPECT_NEAR(ticks, std::round(ticks), 1e-6) << "frame " << i;
        // A repeated stamp gives 0 ticks, which is a whole number and would pass the check above.
        // This one demands that time moves forward.
        EXPECT_GE(std::round(ticks), 1.0);
    }
    // A frame lasts one period even if the next one comes later.
    EXPECT_EQ(frames.front().duration(), MediaTime(1, 29));
}

// One way for setup to fail. The same code is expected from setupScreenInput() and from the error
// reported after the start.
struct StartErrorCase
{
    const char *name;
    // 0 keeps the real main display, so that only the region is at fault; a large offset makes an
    // id that no display should have.
    quint32 displayOffset; // added to the main display's id
    QRectF crop;
    int code;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// StartErrorCase.
void PrintTo(const StartErrorCase &c, std::ostream *os)
{
    *os << c.name;
}

class ScreenStartError : public testing::TestWithParam<StartErrorCase>
{
};

TEST_P(ScreenStartError, IsReportedThroughTheProtocolAndNothingRuns)
{
    const StartErrorCase &c = GetParam();
    QVScreenCapture capture;
    capture.setScreenId(X11Displays::mainDisplayId() + c.displayOffset);
    capture.setCropRect(c.crop);
    CaptureEvents events;
    events.observe(capture);
    EXPECT_EQ(capture.setupScreenInput().code(), c.code);
    // Started in spite of the failed setup: the start has to report the stored failure instead of
    // running.
    capture.startCapture();
    ASSERT_TRUE(waitFor([&] { return events.events().size() >= 2; }));
    EXPECT_EQ(events.events(), (QStringList{"onStart(error)", "didStopWithError"}));
    EXPECT_EQ(events.lastError().domain(), CaptureError::kDomain);
    EXPECT_EQ(events.lastError().code(), c.code);
    EXPECT_FALSE(capture.isRunning());
    EXPECT_FALSE(capture.running());
    EXPECT_FALSE(capture.hasSession());
    // Stopping a source that never ran must add no report. The queues are then run past this
    // point, so a late report or frame would be counted below.
    capture.stopCapture();
    capture.stopCapture();
    ASSERT_TRUE(captureQueuesPassed(capture));
    EXPECT_EQ(events.events().size(), 2);
    EXPECT_EQ(events.videoCount(), 0u);
}

// The first region ends at (-3800, -3900), above and left of the display. The second starts at a
// column inside the display but at row 5000, so it tests the vertical direction alone and needs a
// display less than 5000 high.
INSTANTIATE_TEST_SUITE_P(Cases, ScreenStartError,
                         testing::Values(StartErrorCase{"unknown_display", 1000, QRectF(), CaptureError::UnknownDisplay},
                                         StartErrorCase{"region_off_display", 0, QRectF(-4000, -4000, 200, 100),
                                                        CaptureError::EmptyRegion},
                                         StartErrorCase{"region_below_display", 0, QRectF(10, 5000, 200, 100),
                                                        CaptureError::EmptyRegion}),
                         [](const testing::TestParamInfo<StartErrorCase> &info) { return std::string(info.param.name); });

// No display is chosen and no setup is made, so the error has to come from the start itself.
TEST(QVScreenCapture, StartWithoutSetupIsAStartError)
{
    CaptureEvents events; // outlives the capture, whose queues may still report to it
    QVScreenCapture capture;
    events.observe(capture);
    capture.startCapture();
    ASSERT_TRUE(waitFor([&] { return events.has("onStart(error)"); }));
    EXPECT_FALSE(capture.isRunning());
}

TEST(QVScreenCapture, StoppingTwiceIsHarmlessAndNothingArrivesAfterTheStop)
{
    CaptureEvents events; // outlives the capture, whose queues may still report to it
    auto capture = screenCapture(QRectF(0, 0, 320, 200), 60);
    events.observe(*capture);
    ASSERT_FALSE(capture->setupScreenInput());
    // The setup made above must survive this stop, or the start that follows would bring no
    // frames.
    capture->stopCapture(); // before any start: nothing happens
    capture->startCapture();
    capture->startCapture(); // a second start changes nothing
    ASSERT_TRUE(waitFor([&] { return events.videoCount() >= 5 && events.has("onStart"); }));
    capture->stopCapture();
    capture->stopCapture();
    ASSERT_TRUE(waitFor([&] { return events.has("didStop"); }));
    // Counted after didStop. Letting the queues pass before counting again gives a frame still
    // under way the chance to show up as a difference.
    const std::size_t frames = events.videoCount();
    ASSERT_TRUE(captureQueuesPassed(*capture));
    EXPECT_EQ(events.videoCount(), frames);
    EXPECT_EQ(events.samplesAfterEnd(), 0);
    // The exact list also proves that the second start and the second stop reported nothing.
    EXPECT_EQ(events.events(), (QStringList{"onStart", "didStart", "onStop", "didStop"}));
    EXPECT_FALSE(capture->isRunning());
    EXPECT_FALSE(capture->hasSession());
    // A torn-down source does not capture again: a start only records the wish.
    capture->startCapture();
    ASSERT_TRUE(captureQueuesPassed(*capture));
    // The two getters part here: running() tells what was last asked for, isRunning() whether
    // capture is really going on.
    EXPECT_TRUE(capture->running());
    EXPECT_FALSE(capture->isRunning());
    EXPECT_EQ(events.videoCount(), frames);
}

// The inner block destroys the source while it captures, with no stopCapture() before.
TEST(QVScreenCapture, DestroyingARunningSourceEndsItWithoutCallbacks)
{
    CaptureEvents events;
    {
        auto capture = screenCapture(QRectF(0, 0, 64, 64), 60);
        events.observe(*capture);
        ASSERT_FALSE(capture->setupScreenInput());
        capture->setAudioDevice(QStringLiteral("com.tolvane.audio.device.monitor"));
        capture->startCapture();
        // Only frames are waited for, so onStart may or may not have been reported by now. That is
        // why the events are compared with a snapshot taken after the destruction and not with a
        // fixed list.
        ASSERT_TRUE(waitFor([&] { return events.videoCount() >= 2; }));
    }
    // The source's destruction has drained and ended its queues: nothing can report any more.
    const QStringList seen = events.events();
    // Runs whatever was already posted to the main queue, where a leftover report would change the
    // events.
    ASSERT_TRUE(runMainQueueToHere());
    EXPECT_EQ(events.events(), seen);
    EXPECT_FALSE(seen.contains("onStop"));
}

TEST(QVScreenCapture, ALostDisplayIsARuntimeErrorThroughOnErrorAndTheDelegate)
{
    CaptureEvents events; // outlives the capture, whose queues may still report to it
    // A server of its own can be killed without taking the display away from the other tests. It
    // is declared before the capture and so outlives it.
    PrivateXServer server;
    ASSERT_TRUE(server.start()) << "Xvfb did not start";
    QVScreenCapture capture;
    events.observe(capture);
    {
        // The private display is in force only within this block. The id is read from it here, and
        // setup and start are finished before the block ends, so the source is connected to the
        // server that gets killed.
        ScopedDisplay display(server.display());
        const QList<X11Displays::Output> outputs = X11Displays::outputs();
        ASSERT_FALSE(outputs.isEmpty());
        capture.setScreenId(outputs.first().id);
        capture.setFramerate(30);
        ASSERT_FALSE(capture.setupScreenInput());
        capture.startCapture();
        ASSERT_TRUE(waitFor([&] { return events.has("onStart"); }));
    }
    server.kill();
    ASSERT_TRUE(waitFor([&] { return events.has("didStopWithError"); }));
    // When the display is lost, onError and didStopWithError take the places of onStop and
    // didStop; a plain stop must not be reported as well.
    EXPECT_EQ(events.events(), (QStringList{"onStart", "didStart", "onError", "didStopWithError"}));
    EXPECT_EQ(events.lastError().code(), CaptureError::ConnectionLost);
    EXPECT_FALSE(capture.running());
    EXPECT_FALSE(capture.isRunning());
    EXPECT_EQ(events.samplesAfterEnd(), 0);
    capture.stopCapture(); // after the error: harmless
    ASSERT_TRUE(captureQueuesPassed(capture));
    EXPECT_EQ(events.events().size(), 4);
}

TEST(QVScreenCapture, SystemSoundArrivesAsAudioSamplesOnTheFramesClock)
{
    CaptureEvents events; // outlives the capture, whose queues may still report to it
    PrivateSoundDevices sound;
    ASSERT_TRUE(sound.started()) << sound.log().toStdString();
    auto capture = screenCapture(QRectF(0, 0, 64, 48), 30);
    capture->setAudioDevice(QStringLiteral("com.tolvane.audio.device.monitor"));
    EXPECT_EQ(capture->audioDevice(), QStringLiteral("com.tolvane.audio.device.monitor"));
    events.observe(*capture);
    ASSERT_FALSE(capture->setupScreenInput());
    const MediaTime before = MediaTime::hostTimeNow();
    capture->startCapture();
    // Counts the blocks that carry the 440 Hz tone. It is played at 0.5, so a threshold of 0.25
    // rejects silence and still accepts a tone that lost some of its level. The rate of 48000 is
    // assumed here and checked on every block after the stop.
    const auto toneBlocks = [](const auto &blocks) {
        return std::count_if(blocks.begin(), blocks.end(),
                             [](const SampleBuffer &block) { return toneAmplitude(firstChannel(block), 440.0, 48000) > 0.25; });
    };
    {
        // The player lives only for this block, so the tone ends before the capture is stopped.
        TonePlayer tone(QStringLiteral("com.tolvane.audio.device"), 440.0, 0.5);
        // An idle sink may wake late on a busy server: the wait is for the tone itself.
        EXPECT_TRUE(waitFor([&] { return events.audioCount() >= 40 && toneBlocks(events.audio()) >= 10 && events.videoCount() >= 10; }, 30s))
            << "the tone did not come back through the screen source";
    }
    capture->stopCapture();
    ASSERT_TRUE(waitFor([&] { return events.has("didStop"); }));
    const MediaTime after = MediaTime::hostTimeNow();

    // Copied after didStop, so blocks that arrived between the wait and the stop are included.
    const auto audio = events.audio();
    for (const SampleBuffer &block : audio)
        EXPECT_EQ(block.sampleRate(), 48000);
    EXPECT_GE(toneBlocks(audio), 10) << "the tone did not come back through the screen source";

    // Both kinds of sample are stamped on the monotonic clock of this run, in order.
    const auto video = events.video();
    for (const auto *samples : {&audio, &video}) {
        EXPECT_GE(samples->front().presentationTime(), before - MediaTime(1, 2)); // audio reaches back by its latency
        EXPECT_LE(samples->back().presentationTime(), after);
        for (std::size_t i = 1; i < samples->size(); ++i)
            EXPECT_GT((*samples)[i].presentationTime(), (*samples)[i - 1].presentationTime());
    }
    // The later of the two starts and the earlier of the two ends bound the shared stretch. Sound
    // from 10.0 to 11.0 s and frames from 10.3 to 11.2 s share 0.7 s; streams stamped on different
    // clocks would give a negative length.
    const double overlapStart = std::max(audio.front().presentationTime().seconds(), video.front().presentationTime().seconds());
    const double overlapEnd = std::min(audio.back().presentationTime().seconds(), video.back().presentationTime().seconds());
    EXPECT_GT(overlapEnd - overlapStart, 0.2); // the two streams cover the same stretch of time
}

} // namespace
