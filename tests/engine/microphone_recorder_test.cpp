#include "support/completion_counter.h"
#include "support/tone_player.h"
#include "engine/QVAudioFileOutput.h"
#include "engine/QVAudioRecorder.h"
#include "engine/QVVideoRecorder.h"
#include "platform/audio/MicrophoneSource.h"
#include "platform/audio/PulseConnection.h"
#include "platform/audio/PulseStream.h"
#include "platform/media/mix_test_support.h"
#include "support/test_support.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <cstring>
#include <iostream>
#include <mutex>
#include <thread>

using namespace mix_test;
using testing_support::TonePlayer;
using testing_support::waitFor;

namespace {

constexpr double kAacFrame = 1024.0 / 44100;
constexpr int kRate = 44100;
constexpr int kBlock = 882; // 20 ms, as the sound server hands them over

// A block of the microphone starting at sample `first` of the capture clock, loud or silent.
SampleBuffer microphoneBlock(int64_t first, bool loud)
{
    return SampleBuffer::audioBlock(SampleFormat::S16, kRate, 2, toneBlock(1000, loud ? 0.5 : 0.0, first, kBlock),
                                    MediaTime(first, kRate));
}

// Feeds blocks from `from` to `to` seconds; loud before `loudUntil`.
void feed(QVAudioFileOutput &output, double from, double to, double loudUntil = -1)
{
    const auto loudEnd = int64_t(std::llround(loudUntil * kRate));
    for (auto first = int64_t(std::llround(from * kRate)); first < std::llround(to * kRate); first += kBlock)
        ASSERT_FALSE(output.appendSampleBuffer(microphoneBlock(first, first < loudEnd)));
}

class AudioFileOutputTest : public ::testing::Test
{
protected:
    QString m_dir = testing_support::makeTempDir(QStringLiteral("audio-output"));
    QString m_path = QDir(m_dir).filePath(QStringLiteral("mic(1).m4a"));
    QVAudioFileOutput m_output{QUrl::fromLocalFile(m_path), MediaFileTypeId::AppleM4A,
                               QVAudioRecorder::audioCompressionSettings()};
};

} // namespace

TEST_F(AudioFileOutputTest, APauseIsTakenOutOfTheFileAndReadingsAreZeroOutsideRecording)
{
    EXPECT_EQ(m_output.recordedDuration(), 0.0);
    EXPECT_EQ(m_output.recordedFileSize(), 0);
    ASSERT_FALSE(m_output.startRecording());
    feed(m_output, 100.0, 101.0, 1e9);
    m_output.pauseRecording(MediaTime::fromSeconds(101.0));
    feed(m_output, 101.0, 102.5); // dropped
    EXPECT_NEAR(m_output.recordedDuration(), 1.0, 0.03) << "the time does not grow while paused";
    m_output.resumeRecording(MediaTime::fromSeconds(102.5));
    feed(m_output, 102.5, 103.5, 1e9);
    EXPECT_NEAR(m_output.recordedDuration(), 2.0, 0.03);
    EXPECT_GT(m_output.recordedFileSize(), 0);
    ASSERT_FALSE(m_output.finishRecording());
    EXPECT_EQ(m_output.recordedDuration(), 0.0);
    EXPECT_EQ(m_output.recordedFileSize(), 0);

    const DecodedSound sound = decodeSound(m_path);
    EXPECT_NEAR(sound.seconds(), 2.0, kAacFrame);
    EXPECT_NEAR(sound.level(1000, 0.1, 1.9), 0.5, 0.05) << "no hole where the pause was";
}

// The sound server hands sound over after it was captured: a block is kept or left out by
// its own time. Loud is recorded time, silent the pause and what follows the stop.
TEST_F(AudioFileOutputTest, SoundIsKeptByWhenItWasCapturedNotWhenItArrives)
{
    const auto feedDelivered = [this](double from, double to) {
        for (auto first = int64_t(std::llround(from * kRate)); first < std::llround(to * kRate); first += kBlock) {
            const double time = double(first) / kRate;
            const bool loud = time < 101.02 || (time >= 102.0 && time < 102.3);
            ASSERT_FALSE(m_output.appendSampleBuffer(microphoneBlock(first, loud)));
        }
    };
    ASSERT_FALSE(m_output.startRecording());
    feedDelivered(100.0, 100.9);
    m_output.pauseRecording(MediaTime::fromSeconds(101.01)); // inside the block from 101.0
    feedDelivered(100.9, 101.5); // captured before the pause, and during it
    m_output.resumeRecording(MediaTime::fromSeconds(102.0));
    feedDelivered(101.5, 102.2); // captured during the pause, and after it
    m_output.stopAt(MediaTime::fromSeconds(102.3));
    feedDelivered(102.2, 102.6); // captured before the stop, and after it
    EXPECT_TRUE(m_output.waitForStop(std::chrono::milliseconds(0))) << "sound reaching the stop has come";
    ASSERT_FALSE(m_output.finishRecording());

    const DecodedSound sound = decodeSound(m_path);
    EXPECT_NEAR(sound.seconds(), 1.01 + 0.3, kAacFrame);
    EXPECT_NEAR(sound.level(1000, 0.05, 1.25), 0.5, 0.05) << "sound from the pause or a hole in the file";
}

TEST_F(AudioFileOutputTest, WaitingForTheStopEndsWithTheSoundThatReachesItOrTheBound)
{
    struct Case
    {
        const char *name;
        bool pausedFirst;
        double deliveredUntil; // after the stop at 1.0
        bool reached;
    };
    const Case cases[] = {
        {"the last block reaches the stop", false, 1.02, true},
        {"the sound never comes", false, 0.98, false},
        {"a stop during a pause waits for nothing", true, 0.5, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(m_path);
        QVAudioFileOutput output(QUrl::fromLocalFile(m_path), MediaFileTypeId::AppleM4A,
                                 QVAudioRecorder::audioCompressionSettings());
        ASSERT_FALSE(output.startRecording());
        feed(output, 0.0, 0.5, 1e9);
        if (c.pausedFirst)
            output.pauseRecording(MediaTime::fromSeconds(0.5));
        output.stopAt(MediaTime::fromSeconds(1.0));
        feed(output, 0.5, c.deliveredUntil, 1e9);
        // Bounded: a stream that never brings its sound does not hold the finish.
        EXPECT_EQ(output.waitForStop(std::chrono::milliseconds(50)), c.reached);
        ASSERT_FALSE(output.finishRecording());
    }
}

TEST_F(AudioFileOutputTest, SoundCapturedBeforeTheMoviesFirstPictureDoesNotReachTheFile)
{
    // The microphone is loud before the movie's first picture at 10.5 s and silent after it.
    enum class When { BeforeTheSound, WhileTheSoundWaits };
    for (When when : {When::BeforeTheSound, When::WhileTheSoundWaits}) {
        SCOPED_TRACE(int(when));
        QFile::remove(m_path);
        QVAudioFileOutput output(QUrl::fromLocalFile(m_path), MediaFileTypeId::AppleM4A,
                                 QVAudioRecorder::audioCompressionSettings());
        output.setWaitsForStartTime(true);
        ASSERT_FALSE(output.startRecording());
        if (when == When::BeforeTheSound) {
            ASSERT_FALSE(output.setStartTime(MediaTime::fromSeconds(10.5)));
        }
        feed(output, 10.0, 10.8, 10.5);
        if (when == When::WhileTheSoundWaits) {
            EXPECT_EQ(output.recordedDuration(), 0.0) << "nothing is written while the sound waits";
            ASSERT_FALSE(output.setStartTime(MediaTime::fromSeconds(10.5)));
        }
        feed(output, 10.8, 11.5, 10.5);
        ASSERT_FALSE(output.finishRecording());

        const media_test::FileInfo info = media_test::probeFile(m_path);
        ASSERT_TRUE(info.audio);
        EXPECT_LT(info.audio->firstLoudTime, 0) << "sound from before the first picture reached the file";
        EXPECT_NEAR(decodeSound(m_path).seconds(), 1.0, kAacFrame);
    }
}

TEST_F(AudioFileOutputTest, WithoutAStartTimeTheFileBeginsWithItsFirstSound)
{
    m_output.setWaitsForStartTime(true);
    ASSERT_FALSE(m_output.startRecording());
    feed(m_output, 5.0, 6.0, 1e9);
    ASSERT_FALSE(m_output.finishRecording());
    const DecodedSound sound = decodeSound(m_path);
    EXPECT_NEAR(sound.seconds(), 1.0, kAacFrame);
    EXPECT_NEAR(sound.level(1000, 0.1, 0.9), 0.5, 0.05);
}

TEST_F(AudioFileOutputTest, FinishingWithoutSoundLeavesNoFile)
{
    ASSERT_FALSE(m_output.startRecording());
    const Error error = m_output.finishRecording();
    EXPECT_EQ(error.code(), QVAudioFileOutput::NothingRecorded);
    EXPECT_FALSE(QFile::exists(m_path));
}

namespace {

class AudioRecorderTest : public ::testing::Test
{
protected:
    QVAudioRecorder::Completion completion() { return m_done.completion(); }
    int completions() const { return m_done.count(); }
    Error lastError() const { return m_done.last(); }

    QString m_dir = testing_support::makeTempDir(QStringLiteral("audio-recorder"));
    QString m_path = QDir(m_dir).filePath(QStringLiteral("2026-01-01 10.00.00(1).m4a"));
    testing_support::CompletionCounter m_done;
};

} // namespace

TEST_F(AudioRecorderTest, RecordsTheMicrophoneWithoutThePause)
{
    const std::optional<AudioDeviceInfo> microphone = defaultMicrophoneSource(PulseConnection::shared());
    ASSERT_TRUE(microphone);
    // The other tests of this file that play into the same feed at the same time play other
    // pitches: a second tone of this one would add to it or cancel it, as their phases meet.
    // Its long queue keeps it whole while a busy machine holds the player up.
    TonePlayer tone(QStringLiteral("micfeed"), 1000, 0.5, std::chrono::milliseconds(500));
    QVAudioRecorder recorder(microphone, QUrl::fromLocalFile(m_path), MediaFileTypeId::AppleM4A);
    EXPECT_EQ(recorder.currentRecordTime(), 0.0);
    EXPECT_EQ(recorder.currentFileSize(), 0);
    recorder.startRecordWithCompletion(completion());
    ASSERT_TRUE(waitFor([&] { return recorder.currentRecordTime() > 0; }, std::chrono::seconds(10)));
    EXPECT_TRUE(recorder.isRunning());

    // The time the file should hold is measured, not assumed: a loaded machine may sleep
    // longer than asked. The pause, the resumption and the stop are asked at instants the
    // test stamps itself; the file began at the latest where the time shown was counted
    // from, and that is taken at its earliest over a stretch of polls (the time shown lags
    // the sound by however long the blocks were held up on their way, on a busy machine
    // by more than one of them).
    using SteadyClock = std::chrono::steady_clock;
    SteadyClock::time_point recordingSince = SteadyClock::time_point::max();
    const auto record = [&](std::chrono::milliseconds span) {
        const auto until = SteadyClock::now() + span;
        while (SteadyClock::now() < until) {
            const double shown = recorder.currentRecordTime();
            recordingSince = std::min(recordingSince, SteadyClock::now() - std::chrono::duration_cast<SteadyClock::duration>(
                                                                               std::chrono::duration<double>(shown)));
            std::this_thread::sleep_for(std::chrono::milliseconds(5)); // the poll step within the recorded span
        }
    };
    record(std::chrono::milliseconds(800));
    const auto pausedAt = SteadyClock::now();
    recorder.pauseRecording(MediaTime::fromHostTime(pausedAt));
    // The sound captured before the pause still comes in; once the time shown is at what
    // it held (within 50 ms), it does not grow for the rest of the pause.
    const double beforePause = std::chrono::duration<double>(pausedAt - recordingSince).count();
    ASSERT_TRUE(waitFor([&] { return recorder.currentRecordTime() >= beforePause - 0.05; }, std::chrono::seconds(10)))
        << recorder.currentRecordTime() << " s shown, " << beforePause << " s recorded before the pause";
    const double atPause = recorder.currentRecordTime();
    std::this_thread::sleep_until(std::max(pausedAt + std::chrono::milliseconds(1000), SteadyClock::now() + std::chrono::milliseconds(300)));
    EXPECT_NEAR(recorder.currentRecordTime(), atPause, 0.1) << "the time does not grow while paused";
    const auto resumedAt = SteadyClock::now();
    recorder.resumeRecording(MediaTime::fromHostTime(resumedAt));
    std::this_thread::sleep_for(std::chrono::milliseconds(800)); // the stretch recorded after the pause
    EXPECT_GT(recorder.currentFileSize(), 0);
    // The stop is asked at a moment the recorder has caught up with the sound (within
    // 100 ms): on a busy machine sound can come later than the stop's grace waits for.
    SteadyClock::time_point stoppedAt;
    double beforeStop = 0;
    std::chrono::duration<double> recorded{0};
    ASSERT_TRUE(waitFor([&] {
        beforeStop = recorder.currentRecordTime();
        stoppedAt = SteadyClock::now();
        recorded = (pausedAt - recordingSince) + (stoppedAt - resumedAt);
        return beforeStop >= recorded.count() - 0.1;
    }, std::chrono::seconds(10))) << beforeStop << " s shown, " << recorded.count() << " s recorded";
    recorder.stopRecording(MediaTime::fromHostTime(stoppedAt));
    ASSERT_TRUE(waitFor([&] { return completions() > 0; }, std::chrono::seconds(10)));
    EXPECT_FALSE(lastError()) << lastError().description().toStdString();
    EXPECT_EQ(recorder.currentRecordTime(), 0.0);
    EXPECT_EQ(recorder.currentFileSize(), 0);
    EXPECT_FALSE(recorder.isRunning());

    const DecodedSound sound = decodeSound(m_path);
    // What the recorder showed last, plus the blocks that came before the stop took effect
    // (on a busy machine more of them than on an idle one): no more than was recorded up to
    // the stop.
    std::cout << "file " << sound.seconds() << " s, shown before the stop " << beforeStop << " s, recorded "
              << recorded.count() << " s\n";
    EXPECT_GE(sound.seconds(), beforeStop - kAacFrame);
    EXPECT_LE(sound.seconds(), recorded.count() + 0.1);
    EXPECT_NEAR(sound.seconds(), recorded.count(), 0.25) << "the 1 s pause must not be in the file";
    // The pause joins the tone from before it and from after it at whatever phase the
    // two instants give: each stretch is measured on its own (sound that came in just
    // after the pause was asked for still belongs before it).
    EXPECT_GT(sound.level(1000, 0.3, atPause - 0.15), 0.4);
    EXPECT_GT(sound.level(1000, atPause + 0.15, sound.seconds() - 0.3), 0.4);
    ASSERT_TRUE(m_done.passMarkOfItsQueue());
    EXPECT_EQ(completions(), 1);
}

// A pause the user asks for while the microphone's stream is still getting ready (a slow
// server, a busy machine) is kept: what was captured during it stays out of the file.
TEST_F(AudioRecorderTest, APauseAskedBeforeTheStreamIsReadyIsKept)
{
    const std::optional<AudioDeviceInfo> microphone = defaultMicrophoneSource(PulseConnection::shared());
    ASSERT_TRUE(microphone);
    // Sound in the feed, at a pitch of its own (the test above measures 1 kHz in the same feed).
    TonePlayer tone(QStringLiteral("micfeed"), 1500, 0.3, std::chrono::milliseconds(500));
    QVAudioRecorder recorder(microphone, QUrl::fromLocalFile(m_path), MediaFileTypeId::AppleM4A);
    using SteadyClock = std::chrono::steady_clock;
    recorder.startRecordWithCompletion(completion());
    // Asked at once: the stream answers only after a round trip to the server.
    recorder.pauseRecording(MediaTime::fromHostTime(SteadyClock::now()));
    const bool pausedBeforeReady = recorder.currentRecordTime() == 0;
    std::this_thread::sleep_for(std::chrono::milliseconds(1000)); // the pause's length
    const auto resumedAt = SteadyClock::now();
    recorder.resumeRecording(MediaTime::fromHostTime(resumedAt));
    ASSERT_TRUE(waitFor([&] { return recorder.currentRecordTime() >= 0.8; }, std::chrono::seconds(10)));
    const auto stoppedAt = SteadyClock::now();
    recorder.stopRecording(MediaTime::fromHostTime(stoppedAt));
    ASSERT_TRUE(waitFor([&] { return completions() > 0; }, std::chrono::seconds(10)));
    EXPECT_FALSE(lastError()) << lastError().description().toStdString();

    const double recorded = std::chrono::duration<double>(stoppedAt - resumedAt).count();
    const DecodedSound sound = decodeSound(m_path);
    std::cout << "file " << sound.seconds() << " s, recorded after the pause " << recorded << " s"
              << (pausedBeforeReady ? "" : " (the stream was ready before the pause)") << "\n";
    EXPECT_LE(sound.seconds(), recorded + 0.1) << "the pause's sound is in the file";
    EXPECT_GE(sound.seconds(), 0.8 - kAacFrame);
}

TEST_F(AudioRecorderTest, TheCompletionRunsOnceInEveryPath)
{
    struct Case
    {
        const char *name;
        std::optional<AudioDeviceInfo> device;
        bool stopBeforeStart;
        bool stopAtOnce;
        bool mustFail; // else either way (a block may or may not have come)
    };
    AudioDeviceInfo missing;
    missing.kind = AudioDeviceKind::Source;
    missing.name = QStringLiteral("movira-no-such-source");
    const std::optional<AudioDeviceInfo> microphone = defaultMicrophoneSource(PulseConnection::shared());
    ASSERT_TRUE(microphone);
    const Case cases[] = {
        {"no device", std::nullopt, false, false, true},
        {"no device, stopped", std::nullopt, false, true, true},
        {"a device that cannot be opened", missing, false, false, true},
        {"stopped before it started", microphone, true, false, true},
        {"stopped right after the start", microphone, false, true, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        m_done.reset();
        QFile::remove(m_path);
        {
            QVAudioRecorder recorder(c.device, QUrl::fromLocalFile(m_path), MediaFileTypeId::AppleM4A);
            if (c.stopBeforeStart)
                recorder.stopRecording();
            recorder.startRecordWithCompletion(completion());
            if (c.stopAtOnce)
                recorder.stopRecording();
            if (!c.stopAtOnce && !c.mustFail) {
                ASSERT_TRUE(waitFor([&] { return recorder.currentRecordTime() > 0; }, std::chrono::seconds(10)));
                recorder.stopRecording();
            }
            ASSERT_TRUE(waitFor([&] { return completions() > 0; }, std::chrono::seconds(10)));
            ASSERT_TRUE(m_done.passMarkOfItsQueue()); // what the stops queued has run
            recorder.stopRecording(); // a late stop changes nothing
            ASSERT_TRUE(m_done.passMarkOfItsQueue());
            EXPECT_EQ(completions(), 1);
            if (c.mustFail) {
                EXPECT_TRUE(lastError());
            }
            EXPECT_FALSE(recorder.isRunning());
        }
        EXPECT_EQ(completions(), 1);
        if (c.mustFail) {
            EXPECT_FALSE(QFile::exists(m_path));
        }
    }
}

TEST(MovieStartTime, TheVideoRecorderAnnouncesTheTimeOfItsFilesFirstPicture)
{
    const QString dir = testing_support::makeTempDir(QStringLiteral("movie-start"));
    QVVideoRecorder recorder(QUrl::fromLocalFile(dir + QStringLiteral("/rec.mp4")), MediaFileTypeId::MPEG4,
                             QSizeF(160, 120), 15, false);
    recorder.setMaximumPendingVideoFrames(0);
    std::mutex mutex;
    std::vector<MediaTime> announced;
    recorder.setFileStartHandler([&](const MediaTime &time) {
        std::lock_guard lock(mutex);
        announced.push_back(time);
    });
    std::atomic<int> completions{0};
    recorder.startRecordWithCompletion([&](const Error &) { ++completions; }, MediaTime::zero());
    const QByteArray picture = media_test::greyFrameBytes(160, 120, 80);
    // Sound comes first; the movie's time line starts at its first kept picture.
    for (int64_t first = 44100; first < 2 * 44100; first += kBlock)
        recorder.writeSampleBuffer(microphoneBlock(first, false));
    for (int frame = 0; frame < 10; ++frame)
        recorder.writeSampleBuffer(media_test::videoFrame(picture, 160, 120, 1.5 + frame / 15.0, 15));
    recorder.stopRecording();
    ASSERT_TRUE(waitFor([&] { return completions > 0; }, std::chrono::seconds(20)));
    std::lock_guard lock(mutex);
    ASSERT_EQ(announced.size(), 1u);
    // The very first picture only announces its format.
    EXPECT_NEAR(announced.front().seconds(), 1.5 + 1 / 15.0, 1e-6);
}
