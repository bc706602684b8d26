#include "support/completion_counter.h"
#include "engine/QVVideoRecorder.h"
#include "platform/media/media_test_support.h"
#include "support/test_support.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QScopeGuard>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <future>

#include <cmath>
#include <mutex>
#include <thread>

using namespace media_test;
using testing_support::waitFor;

namespace {

constexpr int kWidth = 320;
constexpr int kHeight = 240;
constexpr double kRate = 15;
constexpr double kBlock = 1024 / 44100.0;

// Interleaved S16 stereo whose samples from `marker` on carry a tone.
SampleBuffer markedBlock(double start, double marker)
{
    QByteArray bytes = pcmBytes(1024, 2, false, 44100);
    auto *samples = reinterpret_cast<int16_t *>(bytes.data());
    for (int i = 0; i < 1024; ++i) {
        if (marker >= 0 && start + i / 44100.0 >= marker) {
            const auto value = static_cast<int16_t>(16000 * std::sin(2 * M_PI * 1000 * i / 44100.0));
            samples[2 * i] = samples[2 * i + 1] = value;
        }
    }
    return SampleBuffer::audioBlock(SampleFormat::S16, 44100, 2, bytes, MediaTime::fromSeconds(start));
}

// An instant on the samples' clock of these tests (their times start at 0).
MediaTime at(double seconds)
{
    return MediaTime::fromSeconds(seconds);
}

// Samples of a recording in the order they are delivered: frames at kRate and 1024-frame
// audio blocks stamped before `end`, each block delivered `audioDelay` after its time
// (sound comes later than pictures), and control calls made just before the first
// sample delivered at or after their time.
struct Timeline
{
    double end = 10;
    bool video = true;
    bool audio = true;
    double audioDelay = 0;
    double marker = -1; // from here on: white pictures and a tone
    std::vector<std::pair<double, std::function<void()>>> actions;

    void play(QVVideoRecorder &recorder, double from = 0) const
    {
        static const QByteArray dark = greyFrameBytes(kWidth, kHeight, 40);
        static const QByteArray white = greyFrameBytes(kWidth, kHeight, 255);
        size_t action = 0;
        while (action < actions.size() && actions[action].first < from)
            ++action;
        int frame = int(std::ceil(from * kRate - 1e-9));
        int block = int(std::ceil(from / kBlock - 1e-9));
        for (;;) {
            const double frameTime = video && frame / kRate < end ? frame / kRate : 1e9;
            const double blockTime = audio && block * kBlock < end ? block * kBlock : 1e9;
            const double t = std::min(frameTime, blockTime + audioDelay);
            if (t >= 1e9)
                break;
            while (action < actions.size() && actions[action].first <= t)
                actions[action++].second();
            if (frameTime <= blockTime + audioDelay) {
                const bool marked = marker >= 0 && frameTime >= marker - 1e-9;
                recorder.writeSampleBuffer(videoFrame(marked ? white : dark, kWidth, kHeight, frameTime, kRate));
                ++frame;
            } else {
                recorder.writeSampleBuffer(markedBlock(blockTime, marker));
                ++block;
            }
        }
        for (; action < actions.size(); ++action)
            actions[action].second();
    }
};

class VideoRecorderTest : public ::testing::Test
{
protected:
    QString path(const QString &name) const { return QDir(m_dir).filePath(name); }

    std::unique_ptr<QVVideoRecorder> makeRecorder(const QString &name, const QString &type = MediaFileTypeId::MPEG4,
                                                  bool audioOnly = false)
    {
        auto recorder = std::make_unique<QVVideoRecorder>(QUrl::fromLocalFile(path(name)), type,
                                                          QSizeF(kWidth, kHeight), kRate, audioOnly);
        // Samples come far faster than real time here: let every one reach the file.
        recorder->setMaximumPendingVideoFrames(0);
        return recorder;
    }

    // The samples of these tests are stamped from 0 on.
    void start(QVVideoRecorder &recorder) { recorder.startRecordWithCompletion(m_done.completion(), at(0)); }
    int completions() const { return m_done.count(); }
    Error lastError() const { return m_done.last(); }
    bool waitForCompletion() { return waitFor([this] { return completions() > 0; }, std::chrono::seconds(30)); }

    // The first bright picture and the first loud audio of a file, in file time.
    static void expectMarkerAligned(const FileInfo &info, double expected)
    {
        ASSERT_TRUE(info.video && info.audio);
        double bright = -1;
        for (size_t i = 0; i < info.video->frameLuma.size(); ++i) {
            if (info.video->frameLuma[i] > 128) {
                bright = info.video->frameTimes[i];
                break;
            }
        }
        EXPECT_NEAR(bright, expected, 0.01);
        EXPECT_NEAR(info.audio->firstLoudTime, expected, 0.03);
    }

    static void expectNoHoles(const StreamInfo &video)
    {
        for (size_t i = 1; i < video.frameTimes.size(); ++i)
            ASSERT_LE(video.frameTimes[i] - video.frameTimes[i - 1], 1 / kRate + 0.002) << "hole before frame " << i;
    }

    QString m_dir = testing_support::makeTempDir(QStringLiteral("video-recorder"));
    testing_support::CompletionCounter m_done;
};

} // namespace

TEST_F(VideoRecorderTest, TheFirstVideoAndAudioSamplesOnlyAnnounceTheirFormat)
{
    auto recorder = makeRecorder(QStringLiteral("first.mp4"));
    start(*recorder);
    const QByteArray white = greyFrameBytes(kWidth, kHeight, 255);
    const QByteArray dark = greyFrameBytes(kWidth, kHeight, 40);
    recorder->writeSampleBuffer(videoFrame(white, kWidth, kHeight, 0, kRate));
    recorder->writeSampleBuffer(markedBlock(0.1, 0)); // the first audio: all tone
    for (int f = 1; f < 15; ++f) {
        recorder->writeSampleBuffer(videoFrame(dark, kWidth, kHeight, f / kRate, kRate));
        recorder->writeSampleBuffer(markedBlock(0.1 + f * kBlock, -1));
    }
    recorder->stopRecording();
    ASSERT_TRUE(waitForCompletion());
    EXPECT_FALSE(lastError()) << lastError().description().toStdString();
    const FileInfo info = probeFile(path(QStringLiteral("first.mp4")));
    ASSERT_TRUE(info.video && info.audio);
    EXPECT_EQ(info.video->frameTimes.size(), 14u);
    for (double luma : info.video->frameLuma)
        EXPECT_LT(luma, 128);
    EXPECT_LT(info.audio->firstLoudTime, 0);
}

TEST_F(VideoRecorderTest, APauseLeavesNoHoleAndKeepsAudioWithThePicture)
{
    auto recorder = makeRecorder(QStringLiteral("pause.mov"), MediaFileTypeId::QuickTimeMovie);
    start(*recorder);
    Timeline timeline;
    timeline.marker = 9.0;
    timeline.actions = {{3.0, [&] { recorder->pauseRecording(at(3.0)); }}, {8.0, [&] { recorder->resumeRecording(at(8.0)); }},
                        {10.0, [&] { recorder->stopRecording(at(10.0)); }}};
    timeline.play(*recorder);
    ASSERT_TRUE(waitForCompletion());
    EXPECT_FALSE(lastError()) << lastError().description().toStdString();

    const FileInfo info = probeFile(path(QStringLiteral("pause.mov")));
    ASSERT_TRUE(info.video && info.audio);
    // 10 s of samples, 5 s paused, and the first frame (at 0) only announced the format.
    EXPECT_EQ(info.video->frameTimes.size(), 74u);
    EXPECT_NEAR(info.video->endTime(), 5.0 - 1 / kRate, 0.01);
    expectNoHoles(*info.video);
    EXPECT_NEAR(double(info.audio->audioSamples) / 44100, info.video->endTime(), 0.1);
    expectMarkerAligned(info, 9.0 - 5.0 - 1 / kRate);
    EXPECT_NEAR(recorder->currentRecordTime(), 5.0, 0.1);
    EXPECT_EQ(completions(), 1);
}

TEST_F(VideoRecorderTest, TwoPausesAddUp)
{
    auto recorder = makeRecorder(QStringLiteral("pauses.mp4"));
    start(*recorder);
    Timeline timeline;
    timeline.marker = 9.0;
    timeline.actions = {{2.0, [&] { recorder->pauseRecording(at(2.0)); }}, {4.0, [&] { recorder->resumeRecording(at(4.0)); }},
                        {6.0, [&] { recorder->pauseRecording(at(6.0)); }}, {7.0, [&] { recorder->resumeRecording(at(7.0)); }},
                        {10.0, [&] { recorder->stopRecording(at(10.0)); }}};
    timeline.play(*recorder);
    ASSERT_TRUE(waitForCompletion());
    EXPECT_FALSE(lastError());
    const FileInfo info = probeFile(path(QStringLiteral("pauses.mp4")));
    ASSERT_TRUE(info.video);
    EXPECT_NEAR(info.video->endTime(), 7.0 - 1 / kRate, 0.01);
    expectNoHoles(*info.video);
    expectMarkerAligned(info, 9.0 - 3.0 - 1 / kRate);
}

// Sound delivered later than the pictures captured with it, as sound servers hand it
// over: what was captured before a pause or the stop is kept when it comes after it,
// what was captured during a pause or after the stop is not, and after two pauses the
// sound sits with its picture.
class LateSoundTest : public VideoRecorderTest, public ::testing::WithParamInterface<double>
{
};

TEST_P(LateSoundTest, SoundIsPlacedByWhenItWasCaptured)
{
    auto recorder = makeRecorder(QStringLiteral("late.mp4"));
    start(*recorder);
    Timeline timeline;
    timeline.end = 10.2; // stamped after the stop too, as a capture runs on until the recorder ends
    timeline.audioDelay = GetParam();
    timeline.marker = 9.0;
    // Pauses between frames: 2.04 s and 0.98 s long.
    timeline.actions = {{2.01, [&] { recorder->pauseRecording(at(2.01)); }},
                        {4.05, [&] { recorder->resumeRecording(at(4.05)); }},
                        {6.02, [&] { recorder->pauseRecording(at(6.02)); }},
                        {7.0, [&] { recorder->resumeRecording(at(7.0)); }},
                        {10.0, [&] { recorder->stopRecording(at(10.0)); }}};
    timeline.play(*recorder);
    ASSERT_TRUE(waitForCompletion());
    EXPECT_FALSE(lastError()) << lastError().description().toStdString();
    const double paused = 3.02;
    EXPECT_NEAR(recorder->timeOffset().seconds(), paused, 1e-9) << "the pauses' own lengths";

    const FileInfo info = probeFile(path(QStringLiteral("late.mp4")));
    ASSERT_TRUE(info.video && info.audio);
    EXPECT_NEAR(info.video->endTime(), 10.0 - paused - 1 / kRate, 0.01);
    expectNoHoles(*info.video);
    expectMarkerAligned(info, 9.0 - paused - 1 / kRate);
    // All the sound captured up to the stop, none after it (the tone goes on past it).
    EXPECT_NEAR(double(info.audio->audioSamples) / 44100, info.video->endTime(), 0.03);
}

INSTANTIATE_TEST_SUITE_P(Delays, LateSoundTest, ::testing::Values(0.05, 0.1, 0.2));

TEST_F(VideoRecorderTest, AStopFinishesThoughAMediumNeverDeliversAgain)
{
    auto recorder = makeRecorder(QStringLiteral("silent-end.mp4"));
    start(*recorder);
    Timeline timeline;
    timeline.end = 1.0;
    timeline.play(*recorder);
    // The pictures reach the stop; the sound never comes again. The finish waits for it
    // no longer than the bound.
    recorder->stopRecording(at(1.0));
    recorder->writeSampleBuffer(videoFrame(greyFrameBytes(kWidth, kHeight, 40), kWidth, kHeight, 1.0, kRate));
    ASSERT_TRUE(waitForCompletion());
    EXPECT_FALSE(lastError()) << lastError().description().toStdString();
    const FileInfo info = probeFile(path(QStringLiteral("silent-end.mp4")));
    ASSERT_TRUE(info.video && info.audio);
    EXPECT_EQ(info.video->frameTimes.size(), 14u);
}

TEST_F(VideoRecorderTest, StopWhilePausedEndsWithTheLastSampleBeforeThePause)
{
    auto recorder = makeRecorder(QStringLiteral("paused-stop.mp4"));
    start(*recorder);
    Timeline timeline;
    timeline.end = 5.0;
    timeline.actions = {{3.0, [&] { recorder->pauseRecording(at(3.0)); }}, {5.0, [&] { recorder->stopRecording(at(5.0)); }}};
    timeline.play(*recorder);
    ASSERT_TRUE(waitForCompletion());
    EXPECT_FALSE(lastError());
    EXPECT_FALSE(recorder->isRecording());
    EXPECT_FALSE(recorder->isPaused());
    const FileInfo info = probeFile(path(QStringLiteral("paused-stop.mp4")));
    ASSERT_TRUE(info.video);
    EXPECT_EQ(info.video->frameTimes.size(), 44u);
    EXPECT_NEAR(info.video->endTime(), 3.0 - 1 / kRate, 0.01);
}

TEST_F(VideoRecorderTest, RecordTimeDoesNotGrowDuringAPause)
{
    auto recorder = makeRecorder(QStringLiteral("time.mp4"));
    // The file-start handler runs on the recorder's writing queue: a mark queued there has
    // run once everything queued before it has been written.
    std::atomic<DispatchQueue *> writing{nullptr};
    recorder->setFileStartHandler([&writing](const MediaTime &) { writing = DispatchQueue::current(); });
    start(*recorder);
    Timeline timeline;
    timeline.end = 3.0;
    timeline.play(*recorder);
    recorder->pauseRecording(at(3.0));
    ASSERT_TRUE(waitFor([&] { return writing.load() != nullptr; }));
    ASSERT_TRUE(writing.load()->sync([] {}));
    const double before = recorder->currentRecordTime();
    EXPECT_GT(before, 2.5);
    timeline.end = 8.0;
    timeline.play(*recorder, 3.0);
    ASSERT_TRUE(writing.load()->sync([] {}));
    EXPECT_EQ(recorder->currentRecordTime(), before);
    recorder->resumeRecording(at(8.0));
    timeline.end = 10.0;
    timeline.play(*recorder, 8.0);
    recorder->stopRecording();
    ASSERT_TRUE(waitForCompletion());
    EXPECT_NEAR(recorder->currentRecordTime(), before + 2.0, 0.1);
}

TEST_F(VideoRecorderTest, AnAudioOnlyRecordingStartsAtItsFirstKeptAudio)
{
    auto recorder = makeRecorder(QStringLiteral("sound.m4a"), MediaFileTypeId::AppleM4A, true);
    start(*recorder);
    Timeline timeline;
    timeline.end = 3.0;
    timeline.marker = 2.0;
    timeline.actions = {{1.0, [&] { start(*recorder); }}}; // restarting while recording changes nothing
    timeline.play(*recorder);
    recorder->stopRecording();
    ASSERT_TRUE(waitForCompletion());
    EXPECT_FALSE(lastError());
    const FileInfo info = probeFile(path(QStringLiteral("sound.m4a")));
    EXPECT_FALSE(info.video);
    ASSERT_TRUE(info.audio);
    EXPECT_NEAR(info.audio->firstTime(), 0, 0.03);
    // The second block is the first one kept.
    EXPECT_NEAR(info.audio->firstLoudTime, 2.0 - kBlock, 0.03);
}

TEST_F(VideoRecorderTest, SoundCapturedBeforeTheStartStaysOut)
{
    // The sound comes late: blocks captured before the start arrive after it.
    auto recorder = makeRecorder(QStringLiteral("late-start.m4a"), MediaFileTypeId::AppleM4A, true);
    recorder->startRecordWithCompletion(m_done.completion(), at(0.5));
    Timeline timeline;
    timeline.video = false;
    timeline.end = 2.0;
    timeline.marker = 1.0;
    timeline.play(*recorder);
    recorder->stopRecording(at(2.0));
    ASSERT_TRUE(waitForCompletion());
    EXPECT_FALSE(lastError()) << lastError().description().toStdString();
    const FileInfo info = probeFile(path(QStringLiteral("late-start.m4a")));
    ASSERT_TRUE(info.audio);
    EXPECT_NEAR(double(info.audio->audioSamples) / 44100, 1.5, 0.03);
    EXPECT_NEAR(info.audio->firstLoudTime, 0.5, 0.03);
}

TEST_F(VideoRecorderTest, AFileLeftAtThePathIsReplaced)
{
    const QString file = path(QStringLiteral("old.mp4"));
    {
        QFile old(file);
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        old.write("not a movie");
    }
    auto recorder = makeRecorder(QStringLiteral("old.mp4"));
    start(*recorder);
    Timeline timeline;
    timeline.end = 1.0;
    timeline.play(*recorder);
    recorder->stopRecording();
    ASSERT_TRUE(waitForCompletion());
    EXPECT_FALSE(lastError());
    const FileInfo info = probeFile(file);
    ASSERT_TRUE(info.video);
    EXPECT_EQ(info.video->frameTimes.size(), 14u);
    EXPECT_GT(recorder->currentFileSize(), 0);
}

TEST_F(VideoRecorderTest, StopBeforeAnySampleEndsOnceWithNothingRecorded)
{
    auto recorder = makeRecorder(QStringLiteral("nothing.mp4"));
    start(*recorder);
    recorder->stopRecording();
    recorder->stopRecording();
    ASSERT_TRUE(waitForCompletion());
    EXPECT_EQ(lastError().domain(), QVVideoRecorder::kErrorDomain);
    EXPECT_EQ(lastError().message(), QStringLiteral("nothing was recorded"));
    // Samples after the stop create no file and no second completion.
    Timeline timeline;
    timeline.end = 0.5;
    timeline.play(*recorder);
    EXPECT_FALSE(recorder->isRecording());
    recorder.reset(); // its writing queue runs what was queued before it goes
    EXPECT_EQ(completions(), 1);
    EXPECT_FALSE(QFile::exists(path(QStringLiteral("nothing.mp4"))));
}

TEST_F(VideoRecorderTest, SamplesAfterStopNeitherReachTheFileNorEndItTwice)
{
    auto recorder = makeRecorder(QStringLiteral("after-stop.mp4"));
    start(*recorder);
    Timeline timeline;
    timeline.end = 1.0;
    timeline.play(*recorder);
    recorder->stopRecording(at(1.0));
    Timeline late;
    late.end = 2.0;
    late.marker = 1.0;
    late.play(*recorder, 1.0);
    recorder->stopRecording();
    ASSERT_TRUE(waitForCompletion());
    recorder.reset(); // its writing queue runs what was queued before it goes
    EXPECT_EQ(completions(), 1);
    EXPECT_FALSE(lastError());
    const FileInfo info = probeFile(path(QStringLiteral("after-stop.mp4")));
    ASSERT_TRUE(info.video);
    EXPECT_EQ(info.video->frameTimes.size(), 14u);
    for (double luma : info.video->frameLuma)
        EXPECT_LT(luma, 128);
}

TEST_F(VideoRecorderTest, AFailedStartEndsTheRecordingOnce)
{
    auto recorder = makeRecorder(QStringLiteral("bad.avi"), QStringLiteral("public.avi"));
    start(*recorder);
    Timeline timeline;
    timeline.end = 0.5;
    timeline.play(*recorder);
    ASSERT_TRUE(waitForCompletion());
    EXPECT_EQ(lastError().domain(), MediaWriter::kErrorDomain);
    recorder->stopRecording();
    EXPECT_FALSE(recorder->isRecording());
    EXPECT_FALSE(recorder->videoEncoder());
    recorder.reset(); // its writing queue runs what was queued before it goes
    EXPECT_EQ(completions(), 1);
}

TEST_F(VideoRecorderTest, FramesBeyondTheEncodersBacklogAreDropped)
{
    auto recorder = makeRecorder(QStringLiteral("backlog.mp4"));
    recorder->setMaximumPendingVideoFrames(8);
    start(*recorder);
    Timeline timeline; // 10 s of frames and sound at once: far more than the encoder takes at a time
    timeline.play(*recorder);
    recorder->stopRecording();
    ASSERT_TRUE(waitForCompletion());
    EXPECT_FALSE(lastError());
    const FileInfo info = probeFile(path(QStringLiteral("backlog.mp4")));
    ASSERT_TRUE(info.video && info.audio);
    EXPECT_GE(info.video->frameTimes.size(), 8u);
    EXPECT_LT(info.video->frameTimes.size(), 150u);
    // Pictures give way, the sound is kept whole.
    ASSERT_FALSE(info.audio->frameTimes.empty());
    EXPECT_GT(*std::max_element(info.audio->frameTimes.begin(), info.audio->frameTimes.end()), timeline.end - 0.2);
    // The recorder's account adds up and matches the file.
    const QVVideoRecorder::VideoFrameCounts counts = recorder->videoFrameCounts();
    EXPECT_EQ(counts.written, qint64(info.video->frameTimes.size()));
    EXPECT_GT(counts.dropped, 0);
    EXPECT_EQ(counts.captured, counts.written + counts.dropped);
    EXPECT_EQ(counts.captured, qint64(std::lround(timeline.end * kRate)) - 1); // the first frame only announces the format
}

// The encoder's start holds the writing queue (on a busy machine opening it and its
// first pictures take a few hundred milliseconds): the frames of that time wait for it
// instead of being dropped, up to a second of them at the recording's rate, or as many
// large pictures as fit the memory allowed. Frames beyond that are dropped and counted.
TEST_F(VideoRecorderTest, AStalledEncoderStartKeepsASecondOfFramesWithinTheMemoryAllowed)
{
    struct Case
    {
        const char *name;
        double rate;
        int width;
        int height;
        int kept; // frames that may wait
    };
    const Case cases[] = {
        {"15 fps", 15, kWidth, kHeight, 15},
        {"60 fps", 60, kWidth, kHeight, 60},
        {"60 fps of full-HD frames", 60, 1920, 1080, int(QVVideoRecorder::kMaximumPendingVideoBytes / (1920 * 1080 * 4))},
    };
    constexpr int kBeyond = 10;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString name = QStringLiteral("stalled-start-%1x%2-%3.mp4").arg(c.width).arg(c.height).arg(c.rate);
        testing_support::CompletionCounter done;
        std::promise<void> release;
        std::shared_future<void> released = release.get_future().share();
        std::atomic<bool> held{false};
        auto recorder = std::make_unique<QVVideoRecorder>(QUrl::fromLocalFile(path(name)), MediaFileTypeId::MPEG4,
                                                          QSizeF(kWidth, kHeight), c.rate, false);
        recorder->setRecordsSound(false);
        // Told on the writing queue while the first frame is encoded: the queue stalls here.
        recorder->setFileStartHandler([released, &held](const MediaTime &) {
            held = true;
            released.wait();
        });
        auto letGo = qScopeGuard([&release] { release.set_value(); });
        recorder->startRecordWithCompletion(done.completion(), at(0));

        const QByteArray picture = greyFrameBytes(c.width, c.height, 90);
        const int frames = c.kept + kBeyond;
        for (int i = 0; i <= frames; ++i) // the frame at 0 only announces the format
            recorder->writeSampleBuffer(videoFrame(picture, c.width, c.height, i / c.rate, c.rate));
        ASSERT_TRUE(waitFor([&] { return held.load(); })) << "the encoder never started";
        const QVVideoRecorder::VideoFrameCounts stalled = recorder->videoFrameCounts();
        EXPECT_EQ(stalled.captured, frames);
        EXPECT_EQ(stalled.dropped, kBeyond) << "the frames of the stall wait, those beyond the bound do not";
        EXPECT_EQ(stalled.written, 0);

        letGo.dismiss();
        release.set_value();
        recorder->stopRecording(at((frames + 1) / c.rate));
        ASSERT_TRUE(waitFor([&] { return done.count() > 0; }, std::chrono::seconds(60)));
        EXPECT_FALSE(done.last()) << done.last().description().toStdString();
        const QVVideoRecorder::VideoFrameCounts counts = recorder->videoFrameCounts();
        EXPECT_EQ(counts.written, c.kept);
        EXPECT_EQ(counts.captured, counts.written + counts.dropped);
        const FileInfo info = probeFile(path(name));
        ASSERT_TRUE(info.video);
        EXPECT_EQ(qint64(info.video->frameTimes.size()), counts.written);
    }
}

// Frames that tell where they changed (as a damage-following grab's do) and are dropped
// while the encoder is behind: their changes reach the file with the next frame written.
// Each frame lights one more square of a grid, so every written picture must show all
// squares up to its own, with no square of a dropped frame missing.
TEST_F(VideoRecorderTest, ChangesOfDroppedFramesReachTheNextFrameWritten)
{
    auto recorder = makeRecorder(QStringLiteral("dropped-changes.mp4"));
    recorder->setMaximumPendingVideoFrames(2);
    start(*recorder);
    constexpr int kFrames = 150, kColumns = kWidth / 16, kSquare = 6;
    const auto square = [](int i) { return ChangedArea{(i % kColumns) * 16 + 5, (i / kColumns) * 16 + 5, kSquare, kSquare}; };
    const QByteArray background = greyFrameBytes(kWidth, kHeight, 40);
    std::vector<char> canvas(background.begin(), background.end());
    std::vector<QByteArray> pictures; // each frame's own bytes, let go after the recording
    for (int i = 0; i < kFrames; ++i) {
        if (i % 6 == 0 || i == kFrames - 1) {
            // Bursts of frames with the encoder catching up in between (as a loaded
            // machine does now and then); the last frame comes once it caught up, so
            // that it is written.
            ASSERT_TRUE(waitFor([&] {
                const QVVideoRecorder::VideoFrameCounts c = recorder->videoFrameCounts();
                return c.written + c.dropped == c.captured;
            }, std::chrono::seconds(60))) << "the encoder never caught up, frame " << i;
        }
        const ChangedArea area = square(i);
        for (int y = area.y; y < area.y + area.height; ++y)
            std::memset(canvas.data() + (y * kWidth + area.x) * 4, 0xff, std::size_t(area.width) * 4);
        pictures.emplace_back(canvas.data(), qsizetype(canvas.size()));
        SampleBuffer frame = videoFrame(pictures.back(), kWidth, kHeight, i / kRate, kRate);
        auto changed = std::make_shared<ChangedRows>();
        changed->source = 77;
        changed->sequence = std::uint64_t(i) + 1;
        if (i == 0) {
            changed->bands = {{0, kHeight}}; // read whole: where it changed is not known
        } else {
            changed->bands = {{area.y, area.y + area.height}};
            changed->areasKnown = true;
            changed->areas = {area};
        }
        frame.setChangedRows(changed);
        recorder->writeSampleBuffer(frame);
    }
    recorder->stopRecording();
    ASSERT_TRUE(waitForCompletion());
    EXPECT_FALSE(lastError());
    const QVVideoRecorder::VideoFrameCounts counts = recorder->videoFrameCounts();
    EXPECT_GT(counts.dropped, 0) << "frames came faster than the encoder takes them";

    int decodedPictures = 0, lastLit = 0;
    media_test::decodeFrames(path(QStringLiteral("dropped-changes.mp4")), AVMEDIA_TYPE_VIDEO, [&](const AVFrame *frame, AVRational) {
        std::vector<bool> lit;
        for (int i = 0; i < kFrames; ++i) {
            const ChangedArea area = square(i);
            lit.push_back(frame->data[0][(area.y + kSquare / 2) * frame->linesize[0] + area.x + kSquare / 2] > 150);
        }
        const int count = int(std::count(lit.begin(), lit.end(), true));
        for (int i = 0; i < count; ++i) {
            EXPECT_TRUE(lit[std::size_t(i)]) << "picture " << decodedPictures << ": square " << i << " is missing, "
                                            << count << " are lit";
        }
        EXPECT_GE(count, lastLit) << "picture " << decodedPictures;
        lastLit = count;
        ++decodedPictures;
    });
    EXPECT_EQ(decodedPictures, counts.written);
    EXPECT_EQ(lastLit, kFrames) << "the last picture shows every square";
}

TEST(VideoRecorderSettings, BitRateFollowsThePictureArea)
{
    struct Case
    {
        double width, height;
        qint64 bitRate;
    } cases[] = {
        {640, 480, 3102720},   // not below the threshold: 10.1 per pixel
        {639, 480, 1242216},   // below: 4.05 per pixel
        {1920, 1080, 20943360},
        {0, 0, 0},             // audio-only recorders
    };
    for (const Case &c : cases) {
        EXPECT_EQ(QVVideoRecorder::bitRateForResolution(QSizeF(c.width, c.height)), c.bitRate)
            << c.width << "x" << c.height;
        QVVideoRecorder recorder(QUrl::fromLocalFile(QStringLiteral("/tmp/unused.mov")),
                                 MediaFileTypeId::QuickTimeMovie, QSizeF(c.width, c.height), 29.97, false);
        EXPECT_EQ(recorder.videoCompressionSettings().averageBitRate, c.bitRate);
    }
}

TEST(VideoRecorderSettings, OutputSettingsOfARecording)
{
    QVVideoRecorder recorder(QUrl::fromLocalFile(QStringLiteral("/tmp/unused.mov")), MediaFileTypeId::QuickTimeMovie,
                             QSizeF(1280, 720), 29.97, false);
    const VideoOutputSettings video = recorder.videoCompressionSettings();
    EXPECT_EQ(video.codec, VideoOutputSettings::Codec::H264);
    EXPECT_EQ(video.width, 1280);
    EXPECT_EQ(video.height, 720);
    EXPECT_DOUBLE_EQ(video.expectedSourceFrameRate, 29.97);
    EXPECT_DOUBLE_EQ(video.maxKeyFrameInterval, 29.97);
    EXPECT_FALSE(video.allowFrameReordering);
    const AudioOutputSettings audio = recorder.audioCompressionSettings();
    EXPECT_EQ(audio.formatID, kAudioFormatMPEG4AAC);
    EXPECT_EQ(audio.numberOfChannels, 2);
    EXPECT_EQ(audio.sampleRate, 44100);
    EXPECT_EQ(audio.encoderBitRate, 64000);
}

TEST_F(VideoRecorderTest, VideoAndAudioFeedConcurrentlyWithPauses)
{
    auto recorder = makeRecorder(QStringLiteral("concurrent.mp4"));
    start(*recorder);
    std::atomic<bool> go{false};
    std::thread video([&] {
        const QByteArray dark = greyFrameBytes(kWidth, kHeight, 40);
        for (int f = 0; f < 60; ++f) {
            recorder->writeSampleBuffer(videoFrame(dark, kWidth, kHeight, f / kRate, kRate));
            std::this_thread::sleep_for(std::chrono::milliseconds(2)); // paces the feeder
        }
    });
    std::thread audio([&] {
        for (int b = 0; b < 172; ++b) {
            recorder->writeSampleBuffer(markedBlock(b * kBlock, -1));
            std::this_thread::sleep_for(std::chrono::microseconds(700)); // paces the feeder
        }
    });
    std::thread reader([&] {
        while (!go) {
            (void)recorder->currentRecordTime();
            (void)recorder->currentFileSize();
            (void)recorder->startTime();
            std::this_thread::yield();
        }
    });
    ASSERT_TRUE(waitFor([&] { return recorder->videoEncoder() != nullptr; }));
    // Short pauses of known length, while the feeders run.
    for (int i = 0; i < 4; ++i) {
        recorder->pauseRecording();
        std::this_thread::sleep_for(std::chrono::milliseconds(8)); // the pause's known length
        recorder->resumeRecording();
        std::this_thread::sleep_for(std::chrono::milliseconds(8)); // recording between the pauses
    }
    video.join();
    audio.join();
    recorder->stopRecording();
    go = true;
    reader.join();
    ASSERT_TRUE(waitForCompletion());
    recorder.reset(); // its writing queue runs what was queued before it goes
    EXPECT_EQ(completions(), 1);
    EXPECT_FALSE(lastError()) << lastError().description().toStdString();
    const FileInfo info = probeFile(path(QStringLiteral("concurrent.mp4")));
    ASSERT_TRUE(info.video);
    EXPECT_GT(info.video->frameTimes.size(), 0u);
    for (size_t i = 1; i < info.video->frameTimes.size(); ++i)
        EXPECT_GT(info.video->frameTimes[i], info.video->frameTimes[i - 1]);
}

#ifdef MOVIRA_RECORDER_FAULT_CHILD

TEST_F(VideoRecorderTest, AFullDiskEndsTheRecordingAtOnceAndKeepsWhatWasWritten)
{
    const QString file = path(QStringLiteral("full.mp4"));
    const qint64 limit = 150000;
    QProcess child;
    child.start(QStringLiteral(MOVIRA_RECORDER_FAULT_CHILD),
                {QStringLiteral("fsize"), file, QString::number(limit)});
    ASSERT_TRUE(child.waitForFinished(90000)) << child.readAllStandardError().toStdString();
    const QStringList lines = QString::fromUtf8(child.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
    const QStringList completionLines = lines.filter(QStringLiteral("completion"));
    ASSERT_EQ(completionLines.size(), 1) << lines.join('|').toStdString();
    EXPECT_NE(completionLines.first(), QStringLiteral("completion 0"));
    // The recording ended by itself, before the stop.
    EXPECT_LT(lines.indexOf(completionLines.first()), lines.indexOf(QStringLiteral("stop")));
    EXPECT_TRUE(lines.contains(QStringLiteral("exit 1")));

    EXPECT_LE(QFile(file).size(), limit);
    const FileInfo info = probeFile(file);
    ASSERT_TRUE(info.opened);
    ASSERT_TRUE(info.video);
    EXPECT_GT(info.video->frameTimes.size(), 15u);
    EXPECT_LT(info.video->frameTimes.size(), 900u);
}

TEST_F(VideoRecorderTest, AKilledRecordingPlaysUpToItsLastSecond)
{
    const QString file = path(QStringLiteral("killed.mp4"));
    QProcess child;
    child.start(QStringLiteral(MOVIRA_RECORDER_FAULT_CHILD), {QStringLiteral("realtime"), file});
    ASSERT_TRUE(child.waitForStarted());
    QByteArray output;
    ASSERT_TRUE(waitFor(
        [&] {
            child.waitForReadyRead(50);
            output += child.readAllStandardOutput();
            return output.contains("started");
        },
        std::chrono::seconds(20)));
    std::this_thread::sleep_for(std::chrono::seconds(3)); // the recording's length is what is tested
    child.kill(); // SIGKILL
    ASSERT_TRUE(child.waitForFinished());
    EXPECT_EQ(child.exitStatus(), QProcess::CrashExit);

    const FileInfo info = probeFile(file);
    ASSERT_TRUE(info.opened);
    ASSERT_TRUE(info.video);
    EXPECT_GE(info.video->frameTimes.size(), 60u); // 2 s at 30 fps
    EXPECT_GE(info.video->endTime(), 2.0);
}

#endif
