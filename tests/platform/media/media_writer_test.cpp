/*
 * Writes short synthetic recordings with MediaWriter, then reads the files back through FFmpeg to
 * check codecs, times, sound and colours. A writer is created for a container type, given its
 * inputs, started, given a session start time, fed pictures and sound, and finished. The session
 * start becomes time zero in the file, so expected times are the appended times minus that start.
 * The fixture covers the steps up to startWriting and leaves the session to the test; tests that
 * need other settings run the whole sequence themselves.
 */
#include "platform/media/MediaWriter.h"
#include "platform/media/media_test_support.h"
#include "support/test_support.h"

#include <QDir>
#include <QFile>
#include <QProcess>

#include <gtest/gtest.h>

using namespace media_test;

namespace {

// The default picture size, used for the settings and for the frames alike, so no scaling takes
// place unless a test passes another size.
constexpr int kWidth = 320;
constexpr int kHeight = 240;
// A double, so that f / kRate yields fractions of a second; with an integer rate every frame of
// the first second would land on 0.
constexpr double kRate = 30;

// The size is taken as double and passed on unrounded, which lets a test hand odd sizes to the
// writer and watch what it makes of them.
VideoOutputSettings videoSettings(double width = kWidth, double height = kHeight)
{
    VideoOutputSettings settings;
    settings.width = width;
    settings.height = height;
    settings.averageBitRate = 300000;
    settings.expectedSourceFrameRate = kRate;
    settings.maxKeyFrameInterval = kRate;
    return settings;
}

// GoogleTest builds a new fixture object for each test, so the folder is requested anew each time
// and the writer is owned by the test body.
class MediaWriterTest : public ::testing::Test
{
protected:
    QString path(const QString &name) const { return QDir(m_dir).filePath(name); }

    // Returns a writer that has been started but has no session yet; the caller must call
    // startSession before appending. The result is null if creation failed, so callers assert on
    // it first. The checks here are EXPECTs because the ASSERT macros only work in functions
    // returning void.
    std::unique_ptr<MediaWriter> startWriter(const QString &file, const QString &type, bool video, bool audio,
                                             double width = kWidth, double height = kHeight)
    {
        Error error;
        auto writer = MediaWriter::create(file, type, &error);
        EXPECT_FALSE(error) << error.description().toStdString();
        if (!writer)
            return writer;
        if (video) {
            EXPECT_TRUE(writer->addVideoInput(videoSettings(width, height)));
        }
        if (audio) {
            EXPECT_TRUE(writer->addAudioInput(AudioOutputSettings{}));
        }
        EXPECT_TRUE(writer->startWriting()) << writer->error().description().toStdString();
        return writer;
    }

    // `seconds` of frames at 30 fps and 1024-frame audio blocks, both from time `start`.
    static void feed(MediaWriter &writer, double start, double seconds, bool video, bool audio, int width = kWidth,
                     int height = kHeight)
    {
        // The same grey picture serves for every frame; only its time changes.
        const QByteArray frameBytes = greyFrameBytes(width, height, 90);
        const int frames = int(std::lround(seconds * kRate));
        // Rounded up so the sound covers the whole span: one second is 43.07 blocks, hence 44, and
        // the sound runs to about 1.022 s.
        const int blocks = int(std::ceil(seconds * 44100 / 1024));
        int block = 0;
        // One pass more than there are frames. Over one second the last frame is at 0.967 s while
        // the last audio block starts at 0.998 s, so only the extra pass at 1.0 s lets that block
        // through.
        for (int f = 0; f <= frames; ++f) {
            const double t = start + f / kRate;
            // Sound that starts at or before this picture goes in first, which keeps the two
            // inputs interleaved by time as in a live capture.
            while (audio && block < blocks && start + block * 1024 / 44100.0 <= t) {
                ASSERT_TRUE(writer.appendAudio(audioBlock(start + block * 1024 / 44100.0)));
                ++block;
            }
            if (video && f < frames) {
                ASSERT_TRUE(writer.appendVideo(videoFrame(frameBytes, width, height, t, kRate)));
            }
        }
    }

    QString m_dir = testing_support::makeTempDir(QStringLiteral("media-writer"));
};

} // namespace

// One container type, whether it is given a picture, and the audio codec its file must hold.
struct ContainerCase
{
    const char *name;
    QString type;
    bool video;
    AVCodecID audioCodec;
};

TEST_F(MediaWriterTest, EachContainerDecodesBackWithItsCodecs)
{
    const ContainerCase cases[] = {
        {"mov", MediaFileTypeId::QuickTimeMovie, true, AV_CODEC_ID_AAC},
        {"mp4", MediaFileTypeId::MPEG4, true, AV_CODEC_ID_AAC},
        {"m4v", MediaFileTypeId::AppleM4V, true, AV_CODEC_ID_AAC},
        {"m4a", MediaFileTypeId::AppleM4A, false, AV_CODEC_ID_AAC},
        {"wav", MediaFileTypeId::WAVE, false, AV_CODEC_ID_PCM_S16LE},
        {"caf", MediaFileTypeId::CoreAudioFormat, false, AV_CODEC_ID_ALAC},
    };
    for (const ContainerCase &c : cases) {
        SCOPED_TRACE(c.name);
        // A misleading extension: the type decides the container.
        const QString file = path(QStringLiteral("out-%1.bin").arg(QLatin1String(c.name)));
        auto writer = startWriter(file, c.type, c.video, true);
        ASSERT_TRUE(writer);
        // The session starts at 100 s and the feed uses the same origin, so the file times checked
        // below must come out near 0 and not near 100.
        writer->startSession(MediaTime::fromSeconds(100));
        feed(*writer, 100, 1.0, c.video, true);
        ASSERT_TRUE(writer->finishWriting()) << writer->error().description().toStdString();
        EXPECT_EQ(writer->status(), MediaWriter::Status::Completed);

        const FileInfo info = probeFile(file);
        ASSERT_TRUE(info.opened);
        // Both directions are checked: a sound-only container must not gain a video stream. It
        // also ensures that info.video can be dereferenced below.
        ASSERT_EQ(info.video.has_value(), c.video);
        if (c.video) {
            EXPECT_EQ(info.video->codec, AV_CODEC_ID_H264);
            EXPECT_EQ(info.video->profile, FF_PROFILE_H264_HIGH);
            // Without B-frames, pictures are stored in the order in which they are shown.
            EXPECT_EQ(info.video->bFrames, 0);
            EXPECT_EQ(info.video->width, kWidth);
            EXPECT_EQ(info.video->height, kHeight);
            EXPECT_EQ(info.video->frameTimes.size(), 30u);
            EXPECT_NEAR(info.video->firstTime(), 0.0, 1e-6);
            EXPECT_NEAR(info.video->endTime(), 1.0, 0.01);
        }
        ASSERT_TRUE(info.audio.has_value());
        EXPECT_EQ(info.audio->codec, c.audioCodec);
        // The profile is compared for AAC alone; the PCM and ALAC files are identified by their
        // codec.
        if (c.audioCodec == AV_CODEC_ID_AAC) {
            EXPECT_EQ(info.audio->profile, FF_PROFILE_AAC_LOW);
        }
        EXPECT_EQ(info.audio->sampleRate, 44100);
        EXPECT_EQ(info.audio->channels, 2);
        // 44 blocks of 1024 samples are 45056 samples, or 1.022 s, so the tolerance has to take in
        // a partly used last block.
        EXPECT_NEAR(double(info.audio->audioSamples) / 44100, 1.0, 0.05);
        // For out-mov.bin this is .out-mov.bin.indexing in the same folder; no such file may be
        // left beside the finished movie.
        EXPECT_FALSE(QFile::exists(path(QStringLiteral(".out-%1.bin.indexing").arg(QLatin1String(c.name)))));
    }
}

TEST_F(MediaWriterTest, ContainersThatHoldNoVideoRefuseAVideoInput)
{
    for (const QString &type : {MediaFileTypeId::AppleM4A, MediaFileTypeId::WAVE, MediaFileTypeId::CoreAudioFormat}) {
        // Creation succeeds for these types, since they are valid for sound; the refusal comes
        // only when a video input is asked about. The error pointer may be null.
        auto writer = MediaWriter::create(path(QStringLiteral("x")), type, nullptr);
        ASSERT_TRUE(writer);
        EXPECT_FALSE(writer->canAddVideoInput(videoSettings())) << type.toStdString();
    }
    Error error;
    // A type the writer does not support is turned down already at creation, with an error in the
    // writer's own domain.
    EXPECT_FALSE(MediaWriter::create(path(QStringLiteral("x")), QStringLiteral("public.avi"), &error));
    EXPECT_EQ(error.domain(), MediaWriter::kErrorDomain);
}

TEST_F(MediaWriterTest, OddPictureSizesAreRoundedDownToEven)
{
    const QString file = path(QStringLiteral("odd.mp4"));
    auto writer = startWriter(file, MediaFileTypeId::MPEG4, true, false, 321, 241);
    ASSERT_TRUE(writer);
    writer->startSession(MediaTime::zero());
    // The frames keep the odd size while the output is 320 x 240, so the writer has to accept
    // input that is one pixel larger each way. Half a second at 30 fps gives the 15 frames counted
    // below.
    feed(*writer, 0, 0.5, true, false, 321, 241);
    ASSERT_TRUE(writer->finishWriting());
    const FileInfo info = probeFile(file);
    ASSERT_TRUE(info.video);
    EXPECT_EQ(info.video->width, 320);
    EXPECT_EQ(info.video->height, 240);
    EXPECT_EQ(info.video->frameTimes.size(), 15u);
}

TEST_F(MediaWriterTest, PicturesOfAnotherShapeAreFittedWithBars)
{
    const QString file = path(QStringLiteral("fit.mov"));
    auto writer = startWriter(file, MediaFileTypeId::QuickTimeMovie, true, false);
    ASSERT_TRUE(writer);
    writer->startSession(MediaTime::zero());
    // A white picture twice as wide: it fills the middle half of the height.
    const QByteArray white = greyFrameBytes(640, 240, 255);
    // The writer was set up for 320 x 240. A 640 x 240 picture shrinks to 320 x 120 there, leaving
    // bars of 60 rows above and below.
    for (int f = 0; f < 5; ++f)
        ASSERT_TRUE(writer->appendVideo(videoFrame(white, 640, 240, f / kRate, kRate)));
    ASSERT_TRUE(writer->finishWriting());
    const FileInfo info = probeFile(file);
    ASSERT_TRUE(info.video);
    // Asserted before back() is called, which needs at least one entry.
    ASSERT_EQ(info.video->frameLuma.size(), 5u);
    // Half white (235) and half black (16).
    EXPECT_NEAR(info.video->frameLuma.back(), (235 + 16) / 2.0, 8);
}

TEST_F(MediaWriterTest, FramesWithTheSameTimeAreAllWritten)
{
    const QString file = path(QStringLiteral("same.mp4"));
    auto writer = startWriter(file, MediaFileTypeId::MPEG4, true, false);
    ASSERT_TRUE(writer);
    writer->startSession(MediaTime::zero());
    const QByteArray grey = greyFrameBytes(kWidth, kHeight, 60);
    // The second and third frames share the time 1/30 s. Neither may be dropped, and the file
    // needs strictly rising times, so one of them has to be moved.
    for (double t : {0.0, 1 / kRate, 1 / kRate, 2 / kRate, 3 / kRate})
        ASSERT_TRUE(writer->appendVideo(videoFrame(grey, kWidth, kHeight, t, kRate)));
    ASSERT_TRUE(writer->finishWriting());
    const FileInfo info = probeFile(file);
    ASSERT_TRUE(info.video);
    ASSERT_EQ(info.video->frameTimes.size(), 5u);
    for (size_t i = 1; i < info.video->frameTimes.size(); ++i)
        EXPECT_GT(info.video->frameTimes[i], info.video->frameTimes[i - 1]);
}

TEST_F(MediaWriterTest, AudioOfOtherRatesAndLayoutsIsResampled)
{
    const QString file = path(QStringLiteral("resampled.m4a"));
    auto writer = startWriter(file, MediaFileTypeId::AppleM4A, false, true);
    ASSERT_TRUE(writer);
    writer->startSession(MediaTime::zero());
    // One second of 48 kHz mono float in 10 ms blocks.
    for (int b = 0; b < 100; ++b) {
        // Each block is 480 mono frames of 4-byte floats. Its time is an exact count over 48000,
        // so a hundred blocks join without rounding gaps and make exactly one second.
        const SampleBuffer block = SampleBuffer::audioBlock(SampleFormat::F32, 48000, 1, QByteArray(480 * 4, 0),
                                                            MediaTime(b * 480, 48000));
        ASSERT_TRUE(writer->appendAudio(block));
    }
    ASSERT_TRUE(writer->finishWriting());
    const FileInfo info = probeFile(file);
    ASSERT_TRUE(info.audio);
    // The output keeps the default format of 44.1 kHz stereo whatever came in, while the length in
    // seconds stays the same.
    EXPECT_EQ(info.audio->sampleRate, 44100);
    EXPECT_EQ(info.audio->channels, 2);
    EXPECT_NEAR(double(info.audio->audioSamples) / 44100, 1.0, 0.05);
}

TEST_F(MediaWriterTest, AudioKeepsItsPlaceOnTheTimeLine)
{
    // Audio that starts before the file is cut; a hole in the audio is filled with
    // silence, so a tone after it plays at its own time.
    const QString file = path(QStringLiteral("timeline.mov"));
    auto writer = startWriter(file, MediaFileTypeId::QuickTimeMovie, true, true);
    ASSERT_TRUE(writer);
    // Everything before 1.0 s lies outside the file, and input time 2.0 s becomes file time 1.0 s.
    writer->startSession(MediaTime::fromSeconds(1.0));
    const QByteArray grey = greyFrameBytes(kWidth, kHeight, 60);
    for (int f = 0; f < 60; ++f)
        ASSERT_TRUE(writer->appendVideo(videoFrame(grey, kWidth, kHeight, 1.0 + f / kRate, kRate)));
    // Thirty blocks of 1024 frames last 0.697 s. The first half second of them falls before the
    // session, and the sound then breaks off at about 1.2 s, leaving a hole of 0.8 s.
    for (int b = 0; b < 30; ++b) // 0.5 s .. 1.2 s of silence
        ASSERT_TRUE(writer->appendAudio(audioBlock(0.5 + b * 1024 / 44100.0)));
    for (int b = 0; b < 20; ++b) // a tone from 2.0 s
        ASSERT_TRUE(writer->appendAudio(audioBlock(2.0 + b * 1024 / 44100.0, 1024, 44100, 2, true)));
    ASSERT_TRUE(writer->finishWriting());
    const FileInfo info = probeFile(file);
    ASSERT_TRUE(info.audio);
    EXPECT_NEAR(info.audio->firstTime(), 0.0, 0.03);
    // If the hole were closed up, the tone would follow the silence directly and be heard at about
    // 0.2 s.
    EXPECT_NEAR(info.audio->firstLoudTime, 1.0, 0.03);
}

// The samples of the file's first audio channel, as written.
std::vector<double> decodedSound(const QString &file)
{
    std::vector<double> samples;
    // Frames arrive in decoding order and are appended one after another, so an index divided by
    // the sample rate is the position in the sound.
    decodeFrames(file, AVMEDIA_TYPE_AUDIO, [&](const AVFrame *frame, AVRational) {
        for (int i = 0; i < frame->nb_samples; ++i)
            samples.push_back(sampleValue(frame, i));
    });
    return samples;
}

// One simulated capture: how many frames it delivers per block against how far its clock moves
// meanwhile.
struct DriftCase
{
    const char *name;
    int inputRate;
    double clockPerBlock; // how far the capture's clock moves per block of 20 ms of frames
    double jitter;        // each block's time off by up to this much, alternating
};

// A capture whose count of frames and clock part (PipeWire under load delivers about
// 2% fewer frames than its clock passes): a tone that begins 1.5 s into the capture by
// its clock begins 1.5 s into the file, and the splices that keep it there leave no
// step in the waveform. Blocks whose times only jitter are placed by their count,
// untouched.
TEST_F(MediaWriterTest, SoundFollowsItsOwnTimesWhenTheCaptureCountDrifts)
{
    // Each block holds 20 ms of frames. A clock step of 20.4 ms thus means too few frames, 19.6 ms
    // too many, and 20 ms a match on average.
    const DriftCase cases[] = {
        {"2% fewer frames than the clock passes, 48 kHz", 48000, 0.0204, 0},
        {"2% fewer frames than the clock passes, 44.1 kHz", 44100, 0.0204, 0},
        {"2% more frames than the clock passes", 48000, 0.0196, 0},
        {"on time with jittering times", 44100, 0.020, 0.003},
    };
    for (const DriftCase &c : cases) {
        SCOPED_TRACE(c.name);
        const QString file = path(QStringLiteral("drift-%1.wav").arg(&c - cases));
        auto writer = startWriter(file, MediaFileTypeId::WAVE, false, true);
        ASSERT_TRUE(writer);
        writer->startSession(MediaTime::zero());
        // A fiftieth of a second: 960 frames at 48 kHz, 882 at 44.1 kHz.
        const int blockFrames = c.inputRate / 50;
        constexpr double kToneAt = 1.5;
        // The frame count at which the tone began, or -1 before that. The tone is generated
        // relative to it, so it starts at phase zero and continues unbroken from block to block by
        // count.
        int64_t toneFrame = -1;
        int blocks = 0;
        for (int b = 0; b < 125; ++b) {
            const double clock = b * c.clockPerBlock;
            // Even blocks are stamped early and odd ones late, so the error averages out and never
            // accumulates.
            const double stamp = clock + (b % 2 ? c.jitter : -c.jitter);
            // The small allowance keeps a block whose clock should be exactly 1.5 s from missing
            // the limit through floating-point error.
            const bool tone = clock >= kToneAt - 1e-9;
            if (tone && toneFrame < 0)
                toneFrame = int64_t(b) * blockFrames;
            const QByteArray pcm = pcmBytes(blockFrames, 2, tone, c.inputRate, tone ? int64_t(b) * blockFrames - toneFrame : 0);
            // The first block of the jittering case would be stamped at -0.003 s, so times are
            // held at zero or above.
            ASSERT_TRUE(writer->appendAudio(SampleBuffer::audioBlock(SampleFormat::S16, c.inputRate, 2, pcm,
                                                                     MediaTime::fromSeconds(std::max(0.0, stamp)))));
            ++blocks;
        }
        // The tone can only start on a block boundary. With 0.0204 s per block that is block 74,
        // at 1.5096 s; with 0.0196 s it is block 77, at 1.5092 s; with 0.020 s it is block 75, at
        // 1.5 s.
        const double toneAt = std::ceil(kToneAt / c.clockPerBlock - 1e-9) * c.clockPerBlock;
        ASSERT_TRUE(writer->finishWriting());

        const FileInfo info = probeFile(file);
        ASSERT_TRUE(info.audio);
        // Placed by count alone, block 74 of the first case would begin at 1.48 s, about 30 ms
        // early and well outside this tolerance.
        EXPECT_NEAR(info.audio->firstLoudTime, toneAt, 0.006) << "the tone is placed off its own time";
        const std::vector<double> sound = decodedSound(file);
        // A 1 kHz tone at half scale moves at most 0.07 per sample at 44.1 kHz, a little
        // more while it crossfades into itself; a cut, or silence let in, steps further.
        double steepest = 0;
        for (std::size_t i = 1; i < sound.size(); ++i)
            steepest = std::max(steepest, std::abs(sound[i] - sound[i - 1]));
        EXPECT_LT(steepest, 0.085) << "the waveform steps";
        if (c.jitter > 0) {
            // The length must match to the sample: 125 blocks of 882 frames are 110250 samples,
            // with none added or removed to follow the jitter.
            EXPECT_EQ(int64_t(sound.size()), av_rescale(int64_t(blocks) * blockFrames, 44100, c.inputRate))
                << "blocks that only jitter were stretched";
        }
    }
}

TEST_F(MediaWriterTest, AFileInProgressPlaysUpToItsLastFragment)
{
    const QString file = path(QStringLiteral("progress.mp4"));
    auto writer = startWriter(file, MediaFileTypeId::MPEG4, true, true);
    ASSERT_TRUE(writer);
    writer->startSession(MediaTime::zero());
    feed(*writer, 0, 3.0, true, true);
    // Not finished: what a killed process would leave.
    const FileInfo partial = probeFile(file);
    ASSERT_TRUE(partial.opened);
    ASSERT_TRUE(partial.video);
    // Of the 90 frames appended at least 60, two seconds' worth, must be readable; the rest may
    // still be waiting for its fragment.
    EXPECT_GE(partial.video->frameTimes.size(), 60u);
    EXPECT_TRUE(hasMovieFragments(file));

    ASSERT_TRUE(writer->finishWriting());
    // Finishing turns the fragmented file into one with a single index, and the count below shows
    // that all 90 frames survive the rewrite.
    EXPECT_FALSE(hasMovieFragments(file));
    EXPECT_TRUE(topLevelBoxes(file).contains("moov"));
    EXPECT_EQ(probeFile(file).video->frameTimes.size(), 90u);
}

TEST_F(MediaWriterTest, TheIndexingRewriteCanBeLeftToALaterStep)
{
    const QString file = path(QStringLiteral("fragmented.mov"));
    Error error;
    auto writer = MediaWriter::create(file, MediaFileTypeId::QuickTimeMovie, &error);
    ASSERT_TRUE(writer);
    // Set before startWriting, which is why this test does not use startWriter. finishWriting then
    // succeeds but leaves the fragments in place, in a file that still reads back in full.
    writer->setFinishesAsIndexedFile(false);
    ASSERT_TRUE(writer->addVideoInput(videoSettings()));
    ASSERT_TRUE(writer->startWriting());
    writer->startSession(MediaTime::zero());
    feed(*writer, 0, 1.0, true, false);
    ASSERT_TRUE(writer->finishWriting());
    EXPECT_TRUE(hasMovieFragments(file));
    EXPECT_EQ(probeFile(file).video->frameTimes.size(), 30u);
}

TEST_F(MediaWriterTest, AFileThatCannotBeCreatedFailsTheStart)
{
    Error error;
    auto writer = MediaWriter::create(path(QStringLiteral("missing/dir/x.mov")), MediaFileTypeId::QuickTimeMovie,
                                      &error);
    // Creation does not need the folder to exist; the failure shows up when startWriting has to
    // open the file.
    ASSERT_TRUE(writer);
    ASSERT_TRUE(writer->addVideoInput(videoSettings()));
    EXPECT_FALSE(writer->startWriting());
    EXPECT_EQ(writer->status(), MediaWriter::Status::Failed);
    EXPECT_TRUE(writer->error());
    // Once failed, the writer refuses samples by returning false, so a caller that carries on gets
    // an answer for each append.
    EXPECT_FALSE(writer->appendVideo(videoFrame(greyFrameBytes(kWidth, kHeight, 0), kWidth, kHeight, 0, kRate)));
}

namespace {

// The picture decoded back to RGB by the ffmpeg program, which converts with the matrix
// and range the stream's tags name.
QByteArray decodedRgb(const QString &file, int width, int height)
{
    QProcess ffmpeg;
    // The final dash sends the raw picture to standard output, which QProcess buffers until it is
    // read after the program ends.
    ffmpeg.start(QStringLiteral("ffmpeg"), {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-i"), file,
                                            QStringLiteral("-frames:v"), QStringLiteral("1"), QStringLiteral("-f"),
                                            QStringLiteral("rawvideo"), QStringLiteral("-pix_fmt"), QStringLiteral("rgb24"),
                                            QStringLiteral("-")});
    if (!ffmpeg.waitForFinished(60000) || ffmpeg.exitCode() != 0)
        return {};
    const QByteArray rgb = ffmpeg.readAllStandardOutput();
    // Raw rgb24 has no header or row padding, so 1280 x 720 must be exactly 2764800 bytes. The
    // comparison catches a truncated picture or one of another size.
    return rgb.size() == qsizetype(width) * height * 3 ? rgb : QByteArray();
}

} // namespace

// Pure red, green and blue come back within two levels in a player that honours the
// stream's colour tags: HD pictures are converted with BT.709 and say so, smaller ones
// with BT.601 (limited range both).
TEST_F(MediaWriterTest, PrimariesDecodeRightThroughTheColourTags)
{
    // The picture size decides which tags are expected; all three colour properties must agree
    // with it.
    struct Case
    {
        int width, height;
        AVColorSpace matrix;
        AVColorPrimaries primaries;
        AVColorTransferCharacteristic transfer;
    } cases[] = {{1280, 720, AVCOL_SPC_BT709, AVCOL_PRI_BT709, AVCOL_TRC_BT709},
                 {640, 480, AVCOL_SPC_SMPTE170M, AVCOL_PRI_SMPTE170M, AVCOL_TRC_SMPTE170M}};
    // Stored as 0xAARRGGBB words; the shifts by 16, 8 and 0 in the comparison below take the
    // channels out in the same order.
    const uint32_t bands[] = {0xffff0000, 0xff00ff00, 0xff0000ff}; // red, green, blue
    for (const Case &c : cases) {
        const QString file = path(QStringLiteral("colours-%1.mp4").arg(c.height));
        Error error;
        auto writer = MediaWriter::create(file, MediaFileTypeId::MPEG4, &error);
        ASSERT_TRUE(writer);
        VideoOutputSettings settings = videoSettings(c.width, c.height);
        // 640 x 480 gets 3072000 bits per second here in place of the 300000 that videoSettings
        // sets.
        settings.averageBitRate = qint64(c.width) * c.height * 10; // what recordings get, so the encoder's loss stays small
        ASSERT_TRUE(writer->addVideoInput(settings));
        ASSERT_TRUE(writer->startWriting());
        // Left uninitialised because the loops below write every pixel.
        QByteArray bytes(qsizetype(c.width) * c.height * 4, Qt::Uninitialized);
        auto *pixels = reinterpret_cast<uint32_t *>(bytes.data());
        // Three vertical bands: x * 3 / width stays below 3 because x is below the width. At 640
        // wide, columns 0 to 213 are red and green starts at 214.
        for (int y = 0; y < c.height; ++y)
            for (int x = 0; x < c.width; ++x)
                pixels[y * c.width + x] = bands[x * 3 / c.width];
        writer->startSession(MediaTime::zero());
        for (int f = 0; f < 5; ++f)
            ASSERT_TRUE(writer->appendVideo(videoFrame(bytes, c.width, c.height, f / kRate, kRate)));
        ASSERT_TRUE(writer->finishWriting());

        // Opened directly to read the colour tags from the stream's parameters, with no decoding.
        // The tag checks are EXPECTs, so a mismatch still reaches the close below.
        AVFormatContext *format = nullptr;
        ASSERT_GE(avformat_open_input(&format, QFile::encodeName(file).constData(), nullptr, nullptr), 0);
        const AVCodecParameters *video = format->streams[av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0)]->codecpar;
        EXPECT_EQ(video->color_space, c.matrix) << c.height;
        EXPECT_EQ(video->color_primaries, c.primaries) << c.height;
        EXPECT_EQ(video->color_trc, c.transfer) << c.height;
        EXPECT_EQ(video->color_range, AVCOL_RANGE_MPEG) << c.height;
        avformat_close_input(&format);

        const QByteArray rgb = decodedRgb(file, c.width, c.height);
        ASSERT_FALSE(rgb.isEmpty()) << "ffmpeg could not decode " << file.toStdString();
        for (int band = 0; band < 3; ++band) {
            // The middle of each band, at 640 wide columns 106, 320 and 533. Near an edge the
            // halved chroma resolution would mix neighbouring colours.
            const int x = c.width * (2 * band + 1) / 6, y = c.height / 2;
            const auto *pixel = reinterpret_cast<const uint8_t *>(rgb.constData()) + (std::size_t(y) * c.width + x) * 3;
            const uint32_t expected = bands[band];
            EXPECT_NEAR(pixel[0], int((expected >> 16) & 0xff), 2) << c.height << " band " << band;
            EXPECT_NEAR(pixel[1], int((expected >> 8) & 0xff), 2) << c.height << " band " << band;
            EXPECT_NEAR(pixel[2], int(expected & 0xff), 2) << c.height << " band " << band;
        }
    }
}

// The phase (radians, against a tone of `frequency`) and level of the sound in
// windows of `window` samples, each taken through a Hann window.
struct ToneWindow
{
    // From atan2, so between -pi and pi; differences between windows have to be wrapped before
    // they are compared.
    double phase;
    // The amplitude of the tone, 0.5 for a sine that swings between -0.5 and 0.5.
    double level;
};

// Multiplies each window by a cosine and a sine of the given frequency and sums the products; the
// two sums give phase and level. Windows do not overlap, and a remainder shorter than one window
// is dropped.
std::vector<ToneWindow> toneWindows(const std::vector<double> &sound, int sampleRate, double frequency, int window)
{
    std::vector<ToneWindow> windows;
    for (std::size_t start = 0; start + window <= sound.size(); start += window) {
        double re = 0;
        double im = 0;
        double weights = 0;
        for (int i = 0; i < window; ++i) {
            // The weight falls to nearly zero at both ends, so a window that holds no whole number
            // of periods disturbs the result little.
            const double w = 0.5 - 0.5 * std::cos(2 * M_PI * (i + 0.5) / window);
            // Counted from the start of the sound and not of the window, so a steady tone of
            // exactly this frequency shows the same phase in every window.
            const double t = double(start + i) / sampleRate;
            re += w * sound[start + i] * std::cos(2 * M_PI * frequency * t);
            im -= w * sound[start + i] * std::sin(2 * M_PI * frequency * t);
            weights += w;
        }
        // Correlating a sine with its own frequency yields half its amplitude times the sum of the
        // weights, hence the doubling and the division.
        windows.push_back({std::atan2(im, re), 2 * std::hypot(re, im) / weights});
    }
    return windows;
}

// A sound device whose clock runs 0.1% faster or slower than the recording's (a
// crystal's usual error, ten times over): the writer keeps the sound on the
// recording's clock by stretching it imperceptibly, so a steady tone comes out whole
// (no step in its phase or level anywhere, as a cut or a splice would leave) and the
// sound ends with the picture.
TEST_F(MediaWriterTest, AToneWhoseClockDriftsALittleComesOutWholeAndAsLongAsThePicture)
{
    // Positive drift means the device delivers frames faster than its nominal rate.
    struct Case
    {
        const char *name;
        double drift; // the device's frames per recording second, against its nominal rate
    };
    const Case cases[] = {{"the device's clock 0.1% fast", 0.001}, {"the device's clock 0.1% slow", -0.001}};
    constexpr int kInputRate = 48000;
    constexpr int kBlockFrames = 480;
    constexpr double kSeconds = 20;
    constexpr double kTone = 440;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString file = path(QStringLiteral("slow-drift-%1.mov").arg(&c - cases));
        auto writer = startWriter(file, MediaFileTypeId::QuickTimeMovie, true, true);
        ASSERT_TRUE(writer);
        writer->startSession(MediaTime::zero());
        const QByteArray grey = greyFrameBytes(kWidth, kHeight, 60);
        // The true time one block takes on the recording's clock: at +0.1% it is 480 / 48048,
        // about 9.99 ms instead of 10 ms.
        const double blockSeconds = kBlockFrames / (kInputRate * (1 + c.drift));
        int64_t frame = 0;
        int picture = 0;
        for (int b = 0; b * blockSeconds < kSeconds; ++b) {
            const double stamp = b * blockSeconds;
            // Pictures due by this block's time go in first. The bound stops at 600 pictures, the
            // 20 s that the sound is compared with.
            while (picture < kSeconds * kRate && picture / kRate <= stamp) {
                ASSERT_TRUE(writer->appendVideo(videoFrame(grey, kWidth, kHeight, picture / kRate, kRate)));
                ++picture;
            }
            QByteArray pcm(kBlockFrames * 2 * int(sizeof(float)), '\0');
            auto *samples = reinterpret_cast<float *>(pcm.data());
            // The frame counter runs on across blocks, so the tone has no break at a block
            // boundary. It is 440 Hz by the device's count, which makes it about 440.44 Hz on the
            // recording's clock when the device is fast.
            for (int i = 0; i < kBlockFrames; ++i, ++frame)
                samples[2 * i] = samples[2 * i + 1] = float(0.5 * std::sin(2 * M_PI * kTone * double(frame) / kInputRate));
            ASSERT_TRUE(writer->appendAudio(
                SampleBuffer::audioBlock(SampleFormat::F32, kInputRate, 2, pcm, MediaTime::fromSeconds(stamp))));
        }
        ASSERT_TRUE(writer->finishWriting());

        const FileInfo info = probeFile(file);
        ASSERT_TRUE(info.video);
        ASSERT_TRUE(info.audio);
        // The first sample's time plus the length of all samples, so a late start counts towards
        // the end as well.
        const double soundEnd = info.audio->firstTime() + double(info.audio->audioSamples) / info.audio->sampleRate;
        EXPECT_NEAR(soundEnd, info.video->endTime(), 1 / kRate) << "the sound is not as long as the picture";

        // Windows of 10 ms; the encoder's start and end are left out.
        const std::vector<double> sound = decodedSound(file);
        const int window = info.audio->sampleRate / 100;
        const std::vector<ToneWindow> windows = toneWindows(sound, info.audio->sampleRate, kTone, window);
        // The loop below leaves out ten windows at each end; this ensures that enough remain for
        // the result to mean something.
        ASSERT_GT(windows.size(), 100u);
        int steps = 0;
        double worstPhaseStep = 0;
        // Started at opposite extremes, so the first window examined replaces both.
        double lowest = 1;
        double highest = 0;
        // Beginning at 10 skips 100 ms and also keeps k - 2 in range. The bound adds to k because
        // subtracting from an unsigned size could wrap around.
        for (std::size_t k = 10; k + 10 < windows.size(); ++k) {
            lowest = std::min(lowest, windows[k].level);
            highest = std::max(highest, windows[k].level);
            // The tone's own frequency moves the phase evenly from window to window; a
            // splice or a cut moves it by a part of a period at once.
            const double step = std::remainder(windows[k].phase - windows[k - 1].phase, 2 * M_PI);
            // The same difference one window earlier. A tone slightly off 440 Hz has a constant
            // step, about 0.028 rad for 0.44 Hz over 10 ms, which cancels out when the two are
            // compared.
            const double before = std::remainder(windows[k - 1].phase - windows[k - 2].phase, 2 * M_PI);
            // Wrapped again, since two steps on either side of pi would otherwise seem almost a
            // full turn apart.
            const double change = std::abs(std::remainder(step - before, 2 * M_PI));
            worstPhaseStep = std::max(worstPhaseStep, change);
            // At 440 Hz, 0.3 rad is about 0.11 ms, or five samples at 44.1 kHz.
            if (change > 0.3)
                ++steps;
        }
        EXPECT_EQ(steps, 0) << "the tone's phase jumps (worst " << worstPhaseStep << " rad between windows)";
        // The tone was written at 0.5, so its level may vary by a tenth either way. A gap or a
        // splice in opposite phase would pull a window below this.
        EXPECT_GT(lowest, 0.45) << "the tone's level dips";
        EXPECT_LT(highest, 0.55) << "the tone's level swells";
    }
}
