/*
 * Feeds a QVVideoEncoder synthetic grey frames and audio blocks, then judges it from two sides:
 * the callbacks counted by a delegate and the file read back with probeFile. The usual path is to
 * build an encoder through the fixture, call startEncoding, send samples, call finishEncoding and
 * only then probe the file. Counts are read straight after these calls without waiting, so the
 * tests rely on the delegate having been told by the time a call returns. Sample times are in
 * seconds on an arbitrary clock, while times read from the file count from its own start.
 */
#include "engine/QVVideoEncoder.h"
#include "platform/media/media_test_support.h"
#include "support/log_capture.h"
#include "support/test_support.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

using namespace media_test;
using testing_support::LogCapture;

namespace {

constexpr int kWidth = 320;
constexpr int kHeight = 240;
// A double on purpose: f / kRate with an integer f would otherwise truncate to 0 for the first 30
// frames.
constexpr double kRate = 30;

// Counts each callback and keeps the error of the latest one. The counters catch a missing or
// repeated report, which the stored errors alone can't show.
struct DelegateLog : QVVideoEncoderDelegate
{
    int starts = 0;
    int failures = 0;
    int finishes = 0;
    Error failure;
    Error finish;
    void encoderDidStartEncoding(QVVideoEncoder *) override { ++starts; }
    void encoderDidFailedWithError(QVVideoEncoder *, const Error &error) override
    {
        ++failures;
        failure = error;
    }
    void encoderDidFinishedWithError(QVVideoEncoder *, const Error &error) override
    {
        ++finishes;
        finish = error;
    }
};

// The bit rate is 4.05 bits per pixel, the factor the recorder's settings test expects for small
// pictures: 320 x 240 = 76800 pixels, times 4.05 gives 311040.
VideoOutputSettings videoSettings()
{
    VideoOutputSettings settings;
    settings.width = kWidth;
    settings.height = kHeight;
    settings.averageBitRate = 311040;
    settings.expectedSourceFrameRate = kRate;
    settings.maxKeyFrameInterval = kRate;
    return settings;
}

class VideoEncoderTest : public ::testing::Test
{
protected:
    QString path(const QString &name) const { return QDir(m_dir).filePath(name); }

    // Passing std::nullopt for audio makes a video-only encoder. The encoder is given the address
    // of m_log, so it must not outlive the fixture; the tests keep it in a local variable.
    std::unique_ptr<QVVideoEncoder> makeEncoder(const QString &file, const QString &type, qint64 encoderType,
                                                std::optional<VideoOutputSettings> video = videoSettings(),
                                                std::optional<AudioOutputSettings> audio = AudioOutputSettings{})
    {
        return std::make_unique<QVVideoEncoder>(QUrl::fromLocalFile(file), type, video, audio, &m_log, encoderType);
    }

    SampleBuffer frame(double t, uint8_t level = 80)
    {
        return videoFrame(greyFrameBytes(kWidth, kHeight, level), kWidth, kHeight, t, kRate);
    }

    QString m_dir = testing_support::makeTempDir(QStringLiteral("video-encoder"));
    DelegateLog m_log;
};

} // namespace

TEST_F(VideoEncoderTest, TypeZeroStartsAtTheFirstVideoSampleAndDropsEarlierAudio)
{
    const QString file = path(QStringLiteral("type0.mov"));
    auto encoder = makeEncoder(file, MediaFileTypeId::QuickTimeMovie, 0);
    encoder->startEncoding();
    ASSERT_TRUE(encoder->isWriting());
    // A tone before the first frame, silence after it.
    for (int b = 0; b < 21; ++b)
        encoder->encodeSampleBuffer(audioBlock(10.0 + b * 1024 / 44100.0, 1024, 44100, 2, true));
    // The 21 blocks end at 10.0 + 21 * 1024 / 44100, about 10.488, so all of them lie before the
    // first frame at 10.5 and none may start the file.
    EXPECT_EQ(m_log.starts, 0);
    EXPECT_TRUE(encoder->firstSample());
    int block = 0;
    for (int f = 0; f < 30; ++f) {
        const double t = 10.5 + f / kRate;
        encoder->encodeSampleBuffer(frame(t));
        // Sends the blocks that begin before the next frame is due, after the current frame, so
        // that a picture opens the file. At f = 0 the limit is 10.533, which lets blocks 0 and 1
        // through.
        for (; 10.5 + block * 1024 / 44100.0 < t + 1 / kRate; ++block)
            encoder->encodeSampleBuffer(audioBlock(10.5 + block * 1024 / 44100.0));
    }
    EXPECT_EQ(m_log.starts, 1);
    encoder->finishEncoding();
    EXPECT_EQ(m_log.finishes, 1);
    EXPECT_FALSE(m_log.finish);

    const FileInfo info = probeFile(file);
    ASSERT_TRUE(info.video && info.audio);
    EXPECT_EQ(info.video->frameTimes.size(), 30u);
    // The frame stamped 10.5 becomes time 0 in the file.
    EXPECT_NEAR(info.video->firstTime(), 0, 1e-6);
    EXPECT_NEAR(info.audio->firstTime(), 0, 0.03);
    // 44 blocks were sent from 10.5 on, about 1.02 s. The earlier tone would add almost half a
    // second and break the tolerance.
    EXPECT_NEAR(double(info.audio->audioSamples) / 44100, 1.0, 0.05);
    // A negative time means that no loud audio was found.
    EXPECT_LT(info.audio->firstLoudTime, 0) << "audio from before the first frame reached the file";
}

TEST_F(VideoEncoderTest, TypeOneStartsAtTheFirstAudioSampleAndIgnoresVideo)
{
    const QString file = path(QStringLiteral("type1.m4a"));
    auto encoder = makeEncoder(file, MediaFileTypeId::AppleM4A, 1);
    encoder->startEncoding();
    ASSERT_TRUE(encoder->isWriting());
    // Comes before any audio, so an encoder that let video start the file would report a start
    // here.
    encoder->encodeSampleBuffer(frame(4.0));
    EXPECT_EQ(m_log.starts, 0);
    for (int b = 0; b < 43; ++b) {
        // Only block 20 carries the tone, which marks a known place in the sound: 20 * 1024 /
        // 44100, about 0.464 s after the start.
        encoder->encodeSampleBuffer(audioBlock(5.0 + b * 1024 / 44100.0, 1024, 44100, 2, b == 20));
        encoder->encodeSampleBuffer(frame(5.0 + b / kRate));
    }
    EXPECT_EQ(m_log.starts, 1);
    encoder->finishEncoding();
    EXPECT_FALSE(m_log.finish);
    const FileInfo info = probeFile(file);
    // Video settings were passed and frames were sent, yet type 1 leaves no video stream in the
    // file.
    EXPECT_FALSE(info.video);
    ASSERT_TRUE(info.audio);
    EXPECT_EQ(info.audio->codec, AV_CODEC_ID_AAC);
    EXPECT_NEAR(double(info.audio->audioSamples) / 44100, 43 * 1024 / 44100.0, 0.03);
    EXPECT_NEAR(info.audio->firstLoudTime, 20 * 1024 / 44100.0, 0.03);
}

TEST_F(VideoEncoderTest, AnEarlierTimeIsRejectedAndAnEqualOneAccepted)
{
    const QString file = path(QStringLiteral("order.mp4"));
    auto encoder = makeEncoder(file, MediaFileTypeId::MPEG4, 0, videoSettings(), std::nullopt);
    encoder->startEncoding();
    LogCapture log;
    // Counted in frame intervals after 1.0, the times are 0, 1, 1, 2, 1.5 and 3. Only 1.5 lies
    // behind the frame accepted before it.
    for (double t : {1.0, 1.0 + 1 / kRate, 1.0 + 1 / kRate, 1.0 + 2 / kRate, 1.0 + 1.5 / kRate, 1.0 + 3 / kRate})
        encoder->encodeSampleBuffer(frame(t));
    EXPECT_EQ(log.text().count(QStringLiteral("this video pts is less than last frame timestamp, So rejecting frame")),
              1);
    EXPECT_EQ(encoder->lastVideoPts(), MediaTime::fromSeconds(1.0 + 3 / kRate));
    encoder->finishEncoding();
    const FileInfo info = probeFile(file);
    ASSERT_TRUE(info.video);
    EXPECT_EQ(info.video->frameTimes.size(), 5u); // the equal one in, the earlier one out
}

TEST_F(VideoEncoderTest, AnExistingFileAtThePathIsReplaced)
{
    const QString file = path(QStringLiteral("existing.mp4"));
    {
        // The inner scope closes the file, and so flushes it, before the encoder opens the same
        // path.
        QFile old(file);
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        old.write(QByteArray(100000, 'x'));
    }
    auto encoder = makeEncoder(file, MediaFileTypeId::MPEG4, 0);
    encoder->startEncoding();
    for (int f = 0; f < 10; ++f)
        encoder->encodeSampleBuffer(frame(f / kRate));
    encoder->finishEncoding();
    // Audio was configured but no block was sent; the file must still finish without an error.
    EXPECT_FALSE(m_log.finish);
    const FileInfo info = probeFile(file);
    ASSERT_TRUE(info.video);
    EXPECT_EQ(info.video->frameTimes.size(), 10u);
    EXPECT_FALSE(QFile(file).size() == 100000);
}

TEST_F(VideoEncoderTest, StartFailuresAreReportedOnceWithTheirCodes)
{
    AudioOutputSettings badAudio;
    badAudio.sampleRate = 0;
    struct Case
    {
        // One way for startEncoding to fail. The message is compared by its beginning only, since
        // details may follow the fixed text.
        const char *name;
        QString file;
        QString type;
        std::optional<AudioOutputSettings> audio;
        QString domain;
        int code;
        QString messageStart;
    } cases[] = {
        {"video into WAVE", path(QStringLiteral("a.wav")), MediaFileTypeId::WAVE, AudioOutputSettings{},
         QVVideoEncoder::kErrorDomain, -2210, QStringLiteral("VideoWritter unable to add video input")},
        {"unusable audio settings", path(QStringLiteral("b.mov")), MediaFileTypeId::QuickTimeMovie, badAudio,
         QVVideoEncoder::kErrorDomain, -2211, QStringLiteral("VideoWritter unable to add audio input")},
        {"folder missing", path(QStringLiteral("no/such/c.mov")), MediaFileTypeId::QuickTimeMovie,
         AudioOutputSettings{}, QVVideoEncoder::kErrorDomain, -2212,
         QStringLiteral("VideoWritter startWriting fail error: ")},
        {"unknown type", path(QStringLiteral("d.avi")), QStringLiteral("public.avi"), AudioOutputSettings{},
         MediaWriter::kErrorDomain, MediaWriter::UnsupportedFileType, QString()},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Reset by assignment for each case, because all cases share one fixture and the counts
        // below are per encoder.
        m_log = DelegateLog{};
        auto encoder = makeEncoder(c.file, c.type, 0, videoSettings(), c.audio);
        encoder->startEncoding();
        EXPECT_FALSE(encoder->isWriting());
        EXPECT_EQ(m_log.failures, 1);
        EXPECT_EQ(m_log.failure.domain(), c.domain);
        EXPECT_EQ(m_log.failure.code(), c.code);
        EXPECT_TRUE(m_log.failure.message().startsWith(c.messageStart)) << m_log.failure.message().toStdString();
        // Samples are dropped, and finishing adds no second report.
        encoder->encodeSampleBuffer(frame(0));
        encoder->finishEncoding();
        // The sum shows that the failure stands in for the finish report: a refused start is not
        // followed by a finish callback.
        EXPECT_EQ(m_log.failures + m_log.finishes, 1);
        EXPECT_EQ(m_log.starts, 0);
    }
}

TEST_F(VideoEncoderTest, FinishIsReportedExactlyOnceInEveryState)
{
    // Finished twice after writing: one clean report.
    {
        m_log = DelegateLog{};
        auto encoder = makeEncoder(path(QStringLiteral("twice.mp4")), MediaFileTypeId::MPEG4, 0);
        encoder->startEncoding();
        encoder->encodeSampleBuffer(frame(0));
        encoder->finishEncoding();
        // Captured from after the first finish, so the messages checked below come from the second
        // finish and the late frame.
        LogCapture log;
        encoder->finishEncoding();
        EXPECT_EQ(m_log.finishes, 1);
        EXPECT_FALSE(m_log.finish);
        encoder->encodeSampleBuffer(frame(1));
        EXPECT_TRUE(log.text().contains(QStringLiteral("warning : stop writing with unsuitable state : 2")));
        EXPECT_TRUE(log.text().contains(QStringLiteral("VideoWritter has been finish")));
        // One picture in the file: the frame at 1 came after the finish and was left out.
        EXPECT_EQ(probeFile(path(QStringLiteral("twice.mp4"))).video->frameTimes.size(), 1u);
    }
    // Never started: the finish still comes, with an error.
    {
        m_log = DelegateLog{};
        auto encoder = makeEncoder(path(QStringLiteral("never.mp4")), MediaFileTypeId::MPEG4, 0);
        encoder->finishEncoding();
        encoder->finishEncoding();
        EXPECT_EQ(m_log.finishes, 1);
        EXPECT_EQ(m_log.finish.code(), QVVideoEncoder::NothingToFinish);
    }
    // Started but no sample started the file: an error, and no empty file left.
    {
        m_log = DelegateLog{};
        const QString file = path(QStringLiteral("empty.mp4"));
        auto encoder = makeEncoder(file, MediaFileTypeId::MPEG4, 0);
        encoder->startEncoding();
        encoder->encodeSampleBuffer(audioBlock(0)); // type 0: audio alone starts nothing
        encoder->finishEncoding();
        EXPECT_EQ(m_log.finishes, 1);
        EXPECT_EQ(m_log.finish.code(), QVVideoEncoder::NothingToFinish);
        EXPECT_FALSE(QFile::exists(file));
    }
    // Cancelled: finishing afterwards reports once.
    {
        m_log = DelegateLog{};
        const QString file = path(QStringLiteral("cancelled.mp4"));
        auto encoder = makeEncoder(file, MediaFileTypeId::MPEG4, 0);
        encoder->startEncoding();
        encoder->encodeSampleBuffer(frame(0));
        encoder->cancleEncoding();
        // Checked before finishEncoding, so it is the cancel itself that must leave no file
        // behind.
        EXPECT_FALSE(QFile::exists(file));
        encoder->finishEncoding();
        // Counts over both the cancel and the finish, so it holds whichever of the two calls made
        // the report.
        EXPECT_EQ(m_log.finishes, 1);
        EXPECT_TRUE(m_log.finish);
    }
}
