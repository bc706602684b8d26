/*
 * Checks that mixing a movie with a separate microphone recording copies the picture unchanged and
 * adds both sounds together at full level. Small helpers write synthetic inputs, run the exporter
 * on them and hand back its error, which tests as true on failure, so ASSERT_FALSE around a mix
 * demands success. The tests then decode the output and measure how strong a tone is within a time
 * window. Because the two inputs carry different tones, a single mixed track still shows how much
 * of each input it holds, and where.
 */
#include "platform/media/MediaMixExport.h"
#include "platform/media/MediaProbe.h"
#include "platform/media/mix_test_support.h"
#include "support/test_support.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

using namespace mix_test;

namespace {

// Movies are written without naming this frequency, so it has to equal the default toneFrequency
// of TestFile.
constexpr double kMovieTone = 440;
constexpr double kMicrophoneTone = 1000;
// The level expected of each tone, before and after mixing. A mix that averaged its inputs would
// give 0.125, far outside the 0.03 tolerance used below.
constexpr double kLevel = 0.25;
// An AAC packet holds 1024 samples, so the end of a track can be off by up to about 23 ms at 44100
// Hz. The length checks allow that much.
constexpr double kAacFrame = 1024.0 / 44100;

// GoogleTest builds a new fixture object for each test, so the directory is requested anew each
// time, while the passes of a loop inside one test share it and reuse its file names.
class MediaMixExportTest : public ::testing::Test
{
protected:
    QString path(const QString &name) const { return QDir(m_dir).filePath(name); }

    // Writes to a fixed name, so a second call in the same test replaces the first recording. A
    // failed write is reported but the path is still returned, since ASSERT cannot be used in a
    // function that returns a value.
    QString microphone(double seconds)
    {
        const QString file = path(QStringLiteral("mic.m4a"));
        TestFile spec;
        spec.fileType = MediaFileTypeId::AppleM4A;
        spec.picture = false;
        spec.seconds = seconds;
        spec.toneFrequency = kMicrophoneTone;
        EXPECT_TRUE(writeTestFile(file, spec));
        return file;
    }

    // The extension in the name does not choose the container: a caller wanting something other
    // than the default must set fileType in the spec to match.
    QString movie(const QString &name, TestFile spec = {})
    {
        const QString file = path(name);
        EXPECT_TRUE(writeTestFile(file, spec));
        return file;
    }

    Error mix(const QString &moviePath, const QString &soundPath, const QString &output, MediaFileType type,
              std::vector<double> *progress = nullptr)
    {
        MediaMixExport exporter(moviePath, soundPath, output, type, AudioOutputSettings());
        // With no minimum interval between reports, even these very short exports give enough
        // values to examine.
        exporter.setProgressInterval(std::chrono::milliseconds(0));
        // The callback captures the pointer by value and accepts null, so tests that ignore
        // progress can leave the argument out.
        return exporter.run([progress](double value) {
            if (progress)
                progress->push_back(value);
        });
    }

    QString m_dir = testing_support::makeTempDir(QStringLiteral("mix-export"));
};

} // namespace

TEST_F(MediaMixExportTest, CopiesThePictureAndAddsBothSoundsAtFullLevelOverTheMoviesDuration)
{
    const QString source = movie(QStringLiteral("movie.mp4"));
    const QString output = path(QStringLiteral("out.mp4"));
    std::vector<double> progress;
    ASSERT_FALSE(mix(source, microphone(1.5), output, MediaFileType::MPEG4, &progress));

    const std::vector<QByteArray> sourcePackets = videoPackets(source);
    // Two empty lists would compare equal, so the comparison below needs this check to mean
    // anything.
    ASSERT_FALSE(sourcePackets.empty());
    EXPECT_TRUE(videoPackets(output) == sourcePackets) << "the picture must be copied packet for packet";
    EXPECT_FALSE(media_test::hasMovieFragments(output)) << "the mix is an ordinary indexed file";

    const DecodedSound sound = decodeSound(output);
    const media_test::FileInfo info = media_test::probeFile(output);
    // Both streams are dereferenced below, so the test has to stop here if either is absent.
    ASSERT_TRUE(info.video && info.audio);
    EXPECT_EQ(info.audio->codec, AV_CODEC_ID_AAC);
    EXPECT_EQ(info.audio->sampleRate, 44100);
    EXPECT_EQ(info.audio->channels, 2);
    EXPECT_NEAR(sound.seconds(), info.video->endTime(), kAacFrame);
    // The window keeps 0.2 s away from either end of the 1.5 s microphone recording, so edge
    // effects do not disturb the measured level.
    EXPECT_NEAR(sound.level(kMovieTone, 0.2, 1.3), kLevel, 0.03) << "the movie's sound at full level";
    EXPECT_NEAR(sound.level(kMicrophoneTone, 0.2, 1.3), kLevel, 0.03) << "the microphone at full level";

    ASSERT_FALSE(progress.empty());
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
    EXPECT_GE(progress.front(), 0.0);
    EXPECT_LE(progress.back(), 1.0);
}

TEST_F(MediaMixExportTest, TheMicrophoneCoversWhatItHoldsWithinTheMoviesDuration)
{
    struct Case
    {
        double microphoneSeconds;
        double movieSeconds;
    };
    // The first microphone outlasts the movie and must be cut at 1.5 s; the second stops at 0.7 s
    // and the movie's sound goes on alone. The second pass writes to the same output path as the
    // first, so an existing file must be replaced.
    for (const Case &c : {Case{2.5, 1.5}, Case{0.7, 1.5}}) {
        SCOPED_TRACE(c.microphoneSeconds);
        TestFile spec;
        spec.seconds = c.movieSeconds;
        const QString source = movie(QStringLiteral("movie.mov"), [&] {
            TestFile mov = spec;
            mov.fileType = MediaFileTypeId::QuickTimeMovie;
            return mov;
        }());
        const QString output = path(QStringLiteral("out.mov"));
        ASSERT_FALSE(mix(source, microphone(c.microphoneSeconds), output, MediaFileType::QuickTimeMovie));
        const DecodedSound sound = decodeSound(output);
        EXPECT_NEAR(sound.seconds(), media_test::probeFile(output).video->endTime(), kAacFrame);
        // The shorter of the two lengths bounds the window: 0.1 to 1.4 s in the first case, 0.1 to
        // 0.6 s in the second.
        EXPECT_NEAR(sound.level(kMicrophoneTone, 0.1, std::min(c.microphoneSeconds, c.movieSeconds) - 0.1), kLevel, 0.03);
        EXPECT_NEAR(sound.level(kMovieTone, 0.1, c.movieSeconds - 0.1), kLevel, 0.03);
        // Only the second case gets here, and it measures from 0.8 to 1.5 s.
        if (c.microphoneSeconds < c.movieSeconds) {
            EXPECT_LT(sound.level(kMicrophoneTone, c.microphoneSeconds + 0.1, c.movieSeconds), 0.01)
                << "after its end the microphone adds nothing";
        }
    }
}

// A recording's sounds may begin after its first picture (a capture that started a little
// later): each keeps its place in the mix rather than moving to the start.
// The microphone's capture began well over a second after the first picture: the silence
// before it goes into the mix piece by piece.
TEST_F(MediaMixExportTest, SoundsThatBeginAfterTheStartKeepTheirPlace)
{
    TestFile movieSpec;
    movieSpec.seconds = 3.0;
    movieSpec.soundStart = 0.3;
    const QString source = movie(QStringLiteral("movie.mp4"), movieSpec);
    TestFile microphoneSpec;
    microphoneSpec.fileType = MediaFileTypeId::AppleM4A;
    microphoneSpec.picture = false;
    microphoneSpec.toneFrequency = kMicrophoneTone;
    microphoneSpec.seconds = 3.0;
    microphoneSpec.soundStart = 1.4;
    const QString sound = path(QStringLiteral("mic.m4a"));
    ASSERT_TRUE(writeTestFile(sound, microphoneSpec));
    const QString output = path(QStringLiteral("out.mp4"));
    ASSERT_FALSE(mix(source, sound, output, MediaFileType::MPEG4));

    const DecodedSound mixed = decodeSound(output);
    const media_test::FileInfo info = media_test::probeFile(output);
    ASSERT_TRUE(info.audio);
    // Where a tone is first heard: the middle of the first 10 ms window at half its level.
    const auto onset = [&](double frequency) {
        // A window whose middle lies on the onset is half filled with the tone and so reaches half
        // its level. For a start at 0.3 s that is the window from 0.295 to 0.305 s, hence the
        // added 0.005. The track's first timestamp is added because decoded samples count from
        // zero.
        for (double t = 0; t + 0.01 <= mixed.seconds(); t += 0.0005)
            if (mixed.level(frequency, t, t + 0.01) >= kLevel / 2)
                return info.audio->firstTime() + t + 0.005;
        // A tone that is not found gives a time that fails both checks below.
        return -1.0;
    };
    EXPECT_NEAR(onset(kMovieTone), 0.3, 0.005);
    EXPECT_NEAR(onset(kMicrophoneTone), 1.4, 0.005);
    EXPECT_NEAR(mixed.level(kMovieTone, 0.5, 2.5), kLevel, 0.03);
    EXPECT_NEAR(mixed.level(kMicrophoneTone, 1.5, 2.5), kLevel, 0.03);
}

TEST_F(MediaMixExportTest, AMovieWithoutSoundTakesTheMicrophoneAlone)
{
    TestFile spec;
    // A frequency of zero yields a file without readable sound, which the probe test at the end
    // relies on too.
    spec.toneFrequency = 0;
    const QString source = movie(QStringLiteral("silent.mp4"), spec);
    const QString output = path(QStringLiteral("out.mp4"));
    ASSERT_FALSE(mix(source, microphone(3), output, MediaFileType::MPEG4));
    EXPECT_TRUE(videoPackets(output) == videoPackets(source));
    const DecodedSound sound = decodeSound(output);
    EXPECT_NEAR(sound.seconds(), media_test::probeFile(output).video->endTime(), kAacFrame);
    EXPECT_NEAR(sound.level(kMicrophoneTone, 0.1, 1.4), kLevel, 0.03);
    // Nothing may appear at the movie's frequency when the movie brought no sound.
    EXPECT_LT(sound.level(kMovieTone, 0.1, 1.4), 0.01);
}

TEST_F(MediaMixExportTest, SoundOnlyRecordingsKeepTheirContainer)
{
    struct Case
    {
        QString fileType;
        QString extension;
        MediaFileType type;
        AVCodecID codec;
    };
    // The container decides the codec of the mix: AAC for m4a, ALAC for caf.
    for (const Case &c : {Case{MediaFileTypeId::AppleM4A, QStringLiteral("m4a"), MediaFileType::AppleM4A, AV_CODEC_ID_AAC},
                          Case{MediaFileTypeId::CoreAudioFormat, QStringLiteral("caf"), MediaFileType::CoreAudioFormat,
                               AV_CODEC_ID_ALAC}}) {
        SCOPED_TRACE(c.extension.toStdString());
        TestFile spec;
        spec.fileType = c.fileType;
        spec.picture = false;
        const QString source = movie(QStringLiteral("sound.") + c.extension, spec);
        const QString output = path(QStringLiteral("out.") + c.extension);
        ASSERT_FALSE(mix(source, microphone(3), output, c.type));
        const media_test::FileInfo info = media_test::probeFile(output);
        ASSERT_TRUE(info.audio);
        EXPECT_FALSE(info.video);
        EXPECT_EQ(info.audio->codec, c.codec);
        const DecodedSound sound = decodeSound(output);
        // There is no picture to set the length here, so the first input's own duration does,
        // although the microphone runs for 3 s.
        EXPECT_NEAR(sound.seconds(), spec.seconds, kAacFrame) << "cut at the recording's length";
        if (c.type == MediaFileType::CoreAudioFormat) {
            // Lossless and without priming: the file states the samples it holds.
            MediaProbe::clearCache();
            const MediaInfoPtr probed = MediaProbe::probe(output);
            ASSERT_TRUE(probed);
            // Compared without tolerance, as a sample count over a rate: 66150 samples at 44100
            // Hz, for instance, must be reported as exactly 1.5 s.
            EXPECT_EQ(probed->duration, MediaTime(int64_t(sound.samples.size()), sound.rate))
                << probed->duration.seconds() << " for " << sound.seconds();
        }
        EXPECT_NEAR(sound.level(kMovieTone, 0.1, 1.4), kLevel, 0.03);
        EXPECT_NEAR(sound.level(kMicrophoneTone, 0.1, 1.4), kLevel, 0.03);
    }
}

TEST_F(MediaMixExportTest, ProgressRisesFromTheStartToTheEndOfTheMovie)
{
    // Progress must behave alike whether the movie is stored in fragments or with an ordinary
    // index.
    for (bool fragmented : {true, false}) {
        SCOPED_TRACE(fragmented);
        TestFile spec;
        spec.fragmented = fragmented;
        spec.seconds = 2;
        const QString source = movie(QStringLiteral("movie.mp4"), spec);
        std::vector<double> progress;
        ASSERT_FALSE(mix(source, microphone(2), path(QStringLiteral("out.mp4")), MediaFileType::MPEG4, &progress));
        // Together with the bounds below, this rejects an exporter that reports only at the start
        // or only at the end.
        ASSERT_GE(progress.size(), 3u);
        EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
        EXPECT_LE(progress.front(), 0.2);
        EXPECT_GE(progress.back(), 0.8);
        EXPECT_LE(progress.back(), 1.0);
    }
}

TEST_F(MediaMixExportTest, UnreadableInputsFailAndLeaveNoOutput)
{
    const QString good = movie(QStringLiteral("movie.mp4"));
    const QString corrupt = path(QStringLiteral("corrupt.mp4"));
    {
        // The file object lives in its own scope so that it is flushed and closed before the
        // exporter reads the path.
        QFile file(corrupt);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // Each replaced byte is computed from its offset, so the noise is the same on each run:
        // offset 64 gives 64 * 7919 = 506816, whose low byte is 192.
        QByteArray bytes = fileBytes(good);
        // The header survives, the rest is noise.
        for (qsizetype i = 64; i < bytes.size(); ++i)
            bytes[i] = char((i * 7919) & 0xff);
        file.write(bytes);
    }
    const QString mic = microphone(1);
    const QString output = path(QStringLiteral("out.mp4"));
    struct Case
    {
        QString movie;
        QString sound;
    };
    // One input is bad at a time while the other is good, so each failure can be traced to a
    // single file.
    for (const Case &c : {Case{corrupt, mic}, Case{path(QStringLiteral("missing.mp4")), mic},
                          Case{good, path(QStringLiteral("missing.m4a"))}}) {
        SCOPED_TRACE(c.movie.toStdString() + " + " + c.sound.toStdString());
        EXPECT_TRUE(mix(c.movie, c.sound, output, MediaFileType::MPEG4));
        // The cases share this path, so a file left behind by one would also show up in the next.
        EXPECT_FALSE(QFile::exists(output));
    }
}

TEST(MediaMixExportProbe, ReadableAudioNeedsAnAudioStreamWithPackets)
{
    const QString dir = testing_support::makeTempDir(QStringLiteral("mix-probe"));
    TestFile pictureOnly;
    pictureOnly.toneFrequency = 0;
    ASSERT_TRUE(writeTestFile(dir + QStringLiteral("/picture.mp4"), pictureOnly));
    TestFile sound;
    sound.fileType = MediaFileTypeId::AppleM4A;
    sound.picture = false;
    ASSERT_TRUE(writeTestFile(dir + QStringLiteral("/sound.m4a"), sound));
    QFile empty(dir + QStringLiteral("/empty.m4a"));
    // Opening for writing creates the file, and closing it at once leaves it with zero bytes.
    ASSERT_TRUE(empty.open(QIODevice::WriteOnly));
    empty.close();

    EXPECT_TRUE(MediaMixExport::fileHasReadableAudio(dir + QStringLiteral("/sound.m4a")));
    // A picture without sound, a file without content and a path without a file must each give a
    // plain false.
    EXPECT_FALSE(MediaMixExport::fileHasReadableAudio(dir + QStringLiteral("/picture.mp4")));
    EXPECT_FALSE(MediaMixExport::fileHasReadableAudio(dir + QStringLiteral("/empty.m4a")));
    EXPECT_FALSE(MediaMixExport::fileHasReadableAudio(dir + QStringLiteral("/missing.m4a")));
}
