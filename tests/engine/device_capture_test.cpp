// The device source: cameras through Qt Multimedia (skipped where none is connected, as
// in CI), the sound of a named source, its session events and its live preview.
#include "capture_queue_mark.h"
#include "capture_test_support.h"

#include "engine/QVDeviceCapture.h"
#include "platform/capture/CameraPreviewLayer.h"

#include <QMediaDevices>

#include <QThread>

#include <gtest/gtest.h>

using namespace testing_support;
using namespace std::chrono_literals;

namespace {

const char *const kNoCamera = "no camera is connected (as on CI machines): camera capture cannot be exercised";

TEST(CaptureDeviceConvenience, WithoutCamerasTheListIsEmptyAndLookUpsFindNothing)
{
    // The reverse of the skip in the camera tests: with a camera connected, the empty list and the
    // null look-ups expected below would not hold.
    if (!QMediaDevices::videoInputs().isEmpty())
        GTEST_SKIP() << "a camera is connected; this test describes a machine without one";
    EXPECT_TRUE(CaptureDeviceConvenience::devicesThatCanProduceVideo().isEmpty());
    EXPECT_TRUE(CaptureDeviceConvenience::videoDeviceWithName(QStringLiteral("Integrated Camera")).isNull());
    // A sound device's name never yields a camera.
    EXPECT_TRUE(CaptureDeviceConvenience::videoDeviceWithName(QStringLiteral("mic")).isNull());
    EXPECT_TRUE(CaptureDeviceConvenience::videoDeviceWithUniqueID(QStringLiteral("/dev/video0")).isNull());
    EXPECT_TRUE(CaptureDeviceConvenience::resolution(QCameraDevice()).isEmpty());
}

TEST(CaptureDeviceConvenience, NameLookUpFallsBackToTheFirstCamera)
{
    const QList<QCameraDevice> cameras = QMediaDevices::videoInputs();
    if (cameras.isEmpty())
        GTEST_SKIP() << kNoCamera;
    // The last camera is asked for because the fallback is the first: where two or more are
    // connected, a look-up that ignored the name would give the wrong one.
    EXPECT_EQ(CaptureDeviceConvenience::videoDeviceWithName(cameras.last().description()), cameras.last());
    EXPECT_EQ(CaptureDeviceConvenience::videoDeviceWithName(QStringLiteral("no such camera \u2603")), cameras.first());
    EXPECT_EQ(CaptureDeviceConvenience::videoDeviceWithUniqueID(QString::fromUtf8(cameras.first().id())), cameras.first());
}

TEST(QVDeviceCapture, ACameraDeliversFramesOfItsResolutionAndFillsThePreview)
{
    CaptureEvents events; // outlives the capture, whose queues may still report to it
    const QList<QCameraDevice> cameras = QMediaDevices::videoInputs();
    if (cameras.isEmpty())
        GTEST_SKIP() << kNoCamera;
    QVDeviceCapture capture;
    events.observe(capture);
    capture.setVideoDevice(cameras.first());
    capture.setupVideoPreviewLayer();
    capture.startCapture();
    // Start and frames are reported from the capture's queues, so the test waits for both
    // conditions together and relies on no order between them.
    ASSERT_TRUE(waitFor([&] { return events.videoCount() >= 3 && events.has("onStart"); }, 10s));
    const SampleBuffer frame = events.video().back();
    EXPECT_EQ(QSize(frame.width(), frame.height()), CaptureDeviceConvenience::resolution(cameras.first()));
    // The preview is filled separately from the sample callback, so frames already received do not
    // prove that the layer has one; hence a wait of its own.
    EXPECT_TRUE(waitFor([&] { return !capture.videoPreviewLayer()->frame().isNull(); }));
    capture.stopCapture();
    ASSERT_TRUE(waitFor([&] { return events.has("didStop"); }));
    EXPECT_EQ(events.samplesAfterEnd(), 0);
}

TEST(QVDeviceCapture, SoundOnlyStartsWithTheFirstBlockAndStopsCleanly)
{
    CaptureEvents events; // outlives the capture, whose queues may still report to it
    // Declared before the capture so that it is destroyed after it: the process's shared
    // connection stays on this server for the capture's whole life.
    PrivateSoundDevices sound;
    ASSERT_TRUE(sound.started()) << sound.log().toStdString();
    QVDeviceCapture capture;
    events.observe(capture);
    capture.setAudioDevice(QStringLiteral("mic"));
    // Taken before the start, as the lower bound for the first block's timestamp further down.
    const MediaTime before = MediaTime::hostTimeNow();
    capture.startCapture();
    {
        // The tone goes into the sink whose monitor feeds "mic". It starts after the capture, so
        // the earliest blocks may hold silence.
        TonePlayer tone(QStringLiteral("micfeed"), 440.0, 0.5);
        ASSERT_TRUE(waitFor([&] { return events.audioCount() >= 30 && events.has("onStart"); }, 10s));
    }
    EXPECT_TRUE(capture.isRunning());
    capture.stopCapture();
    // The second stop must add nothing: the exact event list below has a single onStop and a
    // single didStop.
    capture.stopCapture();
    ASSERT_TRUE(waitFor([&] { return events.has("didStop"); }));
    // Counted once didStop is in. Letting the capture's queues pass and counting again shows that
    // no block was still on its way.
    const std::size_t blocks = events.audioCount();
    ASSERT_TRUE(captureQueuesPassed(capture));
    EXPECT_EQ(events.audioCount(), blocks);
    EXPECT_EQ(events.samplesAfterEnd(), 0);
    EXPECT_EQ(events.events(), (QStringList{"onStart", "didStart", "onStop", "didStop"}));
    EXPECT_EQ(events.videoCount(), 0u);

    const auto audio = events.audio();
    int toneBlocks = 0;
    // A block counts when its first channel holds 440 Hz above 0.25. Five are enough out of thirty
    // or more, since blocks from before the tone began do not qualify.
    for (const SampleBuffer &block : audio)
        toneBlocks += toneAmplitude(firstChannel(block), 440.0, block.sampleRate()) > 0.25 ? 1 : 0;
    EXPECT_GE(toneBlocks, 5) << "the tone played into the microphone feed did not arrive";
    // The first block may carry a time up to half a second before the start was asked for; the
    // last one must not lie in the future.
    EXPECT_GE(audio.front().presentationTime(), before - MediaTime(1, 2));
    EXPECT_LE(audio.back().presentationTime(), MediaTime::hostTimeNow());
    EXPECT_FALSE(capture.hasSession());
}

TEST(QVDeviceCapture, RemovingTheCameraKeepsTheSoundFlowing)
{
    CaptureEvents events; // outlives the capture, whose queues may still report to it
    QVDeviceCapture capture;
    events.observe(capture);
    capture.setAudioDevice(QStringLiteral("mic"));
    capture.startCapture();
    // Only the arrival of blocks matters here, not their level, so no tone is played and no
    // private sound server is set up.
    ASSERT_TRUE(waitFor([&] { return events.audioCount() >= 3; }, 10s));
    capture.setVideoDevice(QCameraDevice());
    EXPECT_TRUE(capture.videoDevice().isNull());
    // Counted after the camera was removed, so the five further blocks have to come from a session
    // that outlived the change.
    const std::size_t before = events.audioCount();
    EXPECT_TRUE(waitFor([&] { return events.audioCount() >= before + 5; }, 5s));
    capture.stopCapture();
    ASSERT_TRUE(waitFor([&] { return events.has("didStop"); }));
}

TEST(QVDeviceCapture, WithNoInputAtAllTheSessionStartsAndStopsWithoutSamples)
{
    CaptureEvents events; // outlives the capture, whose queues may still report to it
    QVDeviceCapture capture;
    events.observe(capture);
    capture.stopCapture(); // never started: nothing
    // Waiting for the queues makes the empty list meaningful: an event caused by the early stop
    // would have been recorded by now.
    ASSERT_TRUE(captureQueuesPassed(capture));
    EXPECT_TRUE(events.events().isEmpty());
    capture.startCapture();
    ASSERT_TRUE(waitFor([&] { return events.has("didStart"); }));
    capture.stopCapture();
    ASSERT_TRUE(waitFor([&] { return events.has("didStop"); }));
    // A session without inputs still reports the full sequence, so a caller can wait for didStart
    // and didStop whatever devices are set.
    EXPECT_EQ(events.events(), (QStringList{"onStart", "didStart", "onStop", "didStop"}));
    EXPECT_EQ(events.audioCount() + events.videoCount(), 0u);
}

TEST(QVDeviceCapture, ASoundSourceThatCannotBeOpenedEndsTheStartWithAnErrorNamingIt)
{
    CaptureEvents events; // outlives the capture, whose queues may still report to it
    QVDeviceCapture capture;
    events.observe(capture);
    capture.setAudioDevice(QStringLiteral("no_such_source_7f3a"));
    capture.startCapture();
    // A failed start arrives through the onStart block with an error set, which the recorder logs
    // under this separate name while keeping the error for lastError().
    ASSERT_TRUE(waitFor([&] { return events.has("onStart(error)"); }, 10s));
    const Error startError = events.lastError();
    EXPECT_TRUE(startError.message().contains("no_such_source_7f3a")) << startError.description().toStdString();
    EXPECT_FALSE(capture.isRunning());
    EXPECT_EQ(events.audioCount(), 0u);
}

TEST(QVDeviceCapture, TheSoundSourceLookUpRunsOnTheCapturesQueueAndItsErrorEndsTheStart)
{
    CaptureEvents events;
    QVDeviceCapture capture;
    events.observe(capture);
    // Starts as true so that a look-up that never ran fails the check below just as one run on the
    // main thread does.
    std::atomic<bool> lookedUpOnMain{true};
    capture.setAudioDeviceLookup([&] {
        lookedUpOnMain = QThread::currentThread() == QCoreApplication::instance()->thread();
        // No source, only an error with code 7. The same code has to come back through onStart,
        // which shows that the look-up's own error is passed on.
        return QVCapture::AudioSourceChoice{{}, Error(QStringLiteral("test"), 7, QStringLiteral("no \"mic\" here"))};
    });
    capture.startCapture();
    ASSERT_TRUE(waitFor([&] { return events.has("onStart(error)"); }, 10s));
    const Error startError = events.lastError();
    EXPECT_FALSE(lookedUpOnMain.load());
    EXPECT_EQ(startError.code(), 7);
    EXPECT_FALSE(capture.isRunning());
}

TEST(QVDeviceCapture, ThePreviewLayerIsReplacedOnRequestAndGoesWithItsSource)
{
    // A QPointer turns null when its object is destroyed, so these two observe the layers'
    // lifetime without owning them.
    QPointer<CameraPreviewLayer> first;
    QPointer<CameraPreviewLayer> second;
    {
        QVDeviceCapture capture;
        EXPECT_EQ(capture.videoPreviewLayer(), nullptr);
        capture.setupVideoPreviewLayer();
        first = capture.videoPreviewLayer();
        ASSERT_FALSE(first.isNull());
        capture.setupVideoPreviewLayer(); // replaces the one kept
        second = capture.videoPreviewLayer();
        EXPECT_NE(second.data(), nullptr);
        // The old layer is gone as soon as the call returns; a pointer to it kept across
        // setupVideoPreviewLayer() would dangle.
        EXPECT_TRUE(first.isNull());
    }
    // The capture owns the layer: leaving the block destroyed both.
    EXPECT_TRUE(second.isNull());
}

} // namespace
