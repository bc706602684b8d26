/*
 * Checks that mixing a microphone file into a recording either puts a movie with both sounds in
 * the recording's place and removes the microphone file, or leaves the movie byte for byte as it
 * was. The recording's tone is measured at 440 Hz and the microphone's at 1000 Hz, so the level at
 * each frequency tells what went into the mix. The reported URL separates the outcomes: the movie
 * when it is usable, merged or not, and an empty URL when the merge failed. One test runs the
 * merge in a child process that hits a file size limit.
 */
#include "engine/QVComposition.h"
#include "platform/media/mix_test_support.h"
#include "support/test_support.h"

#include <QDir>
#include <QFile>
#include <QProcess>

#include <gtest/gtest.h>

using namespace mix_test;

namespace {

// One AAC frame at 44.1 kHz, about 23.2 ms: sound is coded in whole frames, so its length can be
// off by that much.
constexpr double kAacFrame = 1024.0 / 44100;

class MicrophoneMergeTest : public ::testing::Test
{
protected:
    struct Result
    {
        // Counted rather than flagged, so a second completion call would be noticed.
        int completions = 0;
        QUrl url;
        std::vector<double> progress;
    };

    QString path(const QString &name) const { return QDir(m_dir).filePath(name); }

    QString writeMovie(const QString &name, TestFile spec = {})
    {
        const QString file = path(name);
        // EXPECT and not ASSERT, because a fatal assertion can only be used in a function
        // returning void.
        EXPECT_TRUE(writeTestFile(file, spec));
        return file;
    }

    QString writeMicrophone(double seconds, const QString &name = QStringLiteral("rec(1).m4a"))
    {
        TestFile spec;
        spec.fileType = MediaFileTypeId::AppleM4A;
        spec.picture = false;
        spec.seconds = seconds;
        // Differs from the 440 Hz of the movies, which lets the two sounds be told apart after
        // mixing.
        spec.toneFrequency = 1000;
        return writeMovie(name, spec);
    }

    static Result merge(const QString &microphone, const QString &movie)
    {
        // The callbacks write into this local by reference, so the completion has to run before
        // mixAudioFiles returns. The tests depend on that too: they read the result at once,
        // without waiting.
        Result result;
        QVComposition::mixAudioFiles(
            microphone.isEmpty() ? QUrl() : QUrl::fromLocalFile(microphone), QUrl::fromLocalFile(movie),
            [&result](double progress) { result.progress.push_back(progress); },
            [&result](const QUrl &url) {
                ++result.completions;
                result.url = url;
            });
        return result;
    }

    QString m_dir = testing_support::makeTempDir(QStringLiteral("microphone-merge"));
};

} // namespace

TEST_F(MicrophoneMergeTest, WithoutAMicrophoneTheMovieIsReportedAtOnce)
{
    const QString movie = writeMovie(QStringLiteral("rec.mp4"));
    const QByteArray before = fileBytes(movie);
    const Result result = merge(QString(), movie);
    EXPECT_EQ(result.completions, 1);
    EXPECT_EQ(result.url, QUrl::fromLocalFile(movie));
    // With nothing to mix there is no work to report: the completion comes without any progress
    // call.
    EXPECT_TRUE(result.progress.empty());
    EXPECT_EQ(fileBytes(movie), before);
    EXPECT_FALSE(QFile::exists(path(QStringLiteral("rec_merge.mp4"))));
}

TEST_F(MicrophoneMergeTest, TheMergedMovieReplacesTheRecordingAndTheMicrophoneFileGoes)
{
    const QString movie = writeMovie(QStringLiteral("rec.mp4"));
    const QString microphone = writeMicrophone(1.5);
    // Taken before the merge, which overwrites the movie in place, to compare the picture
    // afterwards.
    const std::vector<QByteArray> pictureBefore = videoPackets(movie);
    // A leftover of an earlier run is replaced, not kept.
    QFile leftover(path(QStringLiteral("rec_merge.mp4")));
    ASSERT_TRUE(leftover.open(QIODevice::WriteOnly));
    leftover.write("leftover");
    leftover.close();

    const Result result = merge(microphone, movie);
    EXPECT_EQ(result.completions, 1);
    EXPECT_EQ(result.url, QUrl::fromLocalFile(movie));
    EXPECT_FALSE(QFile::exists(path(QStringLiteral("rec_merge.mp4"))));
    EXPECT_FALSE(QFile::exists(microphone));
    // The fixture's folder is new for each test, so this also rules out stray files under names
    // the test did not think of.
    EXPECT_EQ(QDir(m_dir).entryList(QDir::Files), QStringList{QStringLiteral("rec.mp4")});

    EXPECT_TRUE(videoPackets(movie) == pictureBefore) << "the picture must be copied packet for packet";
    EXPECT_FALSE(media_test::hasMovieFragments(movie)) << "the merge finalizes the movie as an indexed file";
    const DecodedSound sound = decodeSound(movie);
    // The sound must end with the picture, give or take one AAC frame.
    EXPECT_NEAR(sound.seconds(), media_test::probeFile(movie).video->endTime(), kAacFrame);
    // Both tones keep a level of 0.25. The window from 0.2 to 1.3 s stays clear of the beginning
    // and the end of the sound.
    EXPECT_NEAR(sound.level(440, 0.2, 1.3), 0.25, 0.03);
    EXPECT_NEAR(sound.level(1000, 0.2, 1.3), 0.25, 0.03);
    EXPECT_TRUE(std::is_sorted(result.progress.begin(), result.progress.end()));
}

TEST_F(MicrophoneMergeTest, EveryKindOfRecordingIsMergedInItsOwnContainer)
{
    struct Case
    {
        const char *name;
        QString file;
        TestFile movie;
        double microphoneSeconds;
        bool movieTone;
    };
    // A tone frequency of 0 makes a movie without sound, so the microphone becomes its only audio.
    TestFile silentMovie;
    silentMovie.toneFrequency = 0;
    silentMovie.fileType = MediaFileTypeId::AppleM4V;
    TestFile mov;
    mov.fileType = MediaFileTypeId::QuickTimeMovie;
    TestFile soundOnly;
    soundOnly.fileType = MediaFileTypeId::AppleM4A;
    soundOnly.picture = false;
    TestFile soundOnlyCaf = soundOnly;
    soundOnlyCaf.fileType = MediaFileTypeId::CoreAudioFormat;
    const Case cases[] = {
        {"movie without sound", QStringLiteral("a.m4v"), silentMovie, 1.5, false},
        {"microphone longer than the movie", QStringLiteral("b.mov"), mov, 2.5, true},
        {"microphone shorter than the movie", QStringLiteral("c.mov"), mov, 0.8, true},
        {"sound only", QStringLiteral("d.m4a"), soundOnly, 1.5, true},
        {"sound only, CAF", QStringLiteral("e.caf"), soundOnlyCaf, 1.5, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString movie = writeMovie(c.file, c.movie);
        // The same microphone name is used in each round; the merge has removed the previous file
        // by then, which the check below confirms.
        const QString microphone = writeMicrophone(c.microphoneSeconds);
        const media_test::FileInfo before = media_test::probeFile(movie);
        const Result result = merge(microphone, movie);
        EXPECT_EQ(result.url, QUrl::fromLocalFile(movie));
        EXPECT_FALSE(QFile::exists(microphone));

        const media_test::FileInfo after = media_test::probeFile(movie);
        ASSERT_TRUE(after.audio);
        EXPECT_EQ(after.video.has_value(), before.video.has_value());
        // The recording's codec is kept; where it had no sound to take one from, AAC is expected.
        EXPECT_EQ(after.audio->codec, before.audio ? before.audio->codec : AV_CODEC_ID_AAC);
        // The picture's end sets the length, and a recording of sound only uses the seconds it was
        // written with.
        const double length = before.video ? before.video->endTime() : c.movie.seconds;
        const DecodedSound sound = decodeSound(movie);
        EXPECT_NEAR(sound.seconds(), length, kAacFrame) << "the sound lasts as long as the recording";
        // The microphone is heard only while both last: 0.8 s of it in a longer movie is measured
        // from 0.1 to 0.7 s, and 2.5 s of it only up to the movie's end. The 440 Hz tone is
        // measured over the whole length, to show that a short microphone does not cut the movie's
        // own sound.
        EXPECT_NEAR(sound.level(1000, 0.1, std::min(length, c.microphoneSeconds) - 0.1), 0.25, 0.03);
        EXPECT_NEAR(sound.level(440, 0.1, length - 0.1), c.movieTone ? 0.25 : 0.0, 0.03);
    }
}

TEST_F(MicrophoneMergeTest, AMicrophoneFileWithoutReadableSoundLeavesTheMovieAsItIs)
{
    const QString movie = writeMovie(QStringLiteral("rec.mp4"));
    const QByteArray before = fileBytes(movie);
    QFile empty(path(QStringLiteral("empty(1).m4a")));
    ASSERT_TRUE(empty.open(QIODevice::WriteOnly));
    empty.close();
    TestFile pictureOnly;
    pictureOnly.toneFrequency = 0;
    const QString noSound = writeMovie(QStringLiteral("nosound(1).mp4"), pictureOnly);
    // Three ways of having no sound: no file, an empty file, and a movie with a picture only. One
    // movie serves all three, since it must come out unchanged each time.
    for (const QString &microphone : {path(QStringLiteral("missing(1).m4a")), empty.fileName(), noSound}) {
        SCOPED_TRACE(microphone.toStdString());
        const Result result = merge(microphone, movie);
        EXPECT_EQ(result.completions, 1);
        // The recording itself is still good, so it is reported as the result, unlike the empty
        // URL of a failed merge.
        EXPECT_EQ(result.url, QUrl::fromLocalFile(movie));
        EXPECT_EQ(fileBytes(movie), before);
        EXPECT_FALSE(QFile::exists(path(QStringLiteral("rec_merge.mp4"))));
    }
}

TEST_F(MicrophoneMergeTest, ACorruptMovieLeavesBothFilesAndReportsNil)
{
    const QString good = writeMovie(QStringLiteral("good.mp4"));
    const QString movie = path(QStringLiteral("rec.mp4"));
    QByteArray bytes = fileBytes(good);
    // Overwrites every third byte from 48 on with the low byte of its position, 0x30 at 48 and
    // 0x33 at 51. The file keeps its size and first 48 bytes, so it still begins like a movie.
    for (qsizetype i = 48; i < bytes.size(); i += 3)
        bytes[i] = char(i & 0xff);
    QFile file(movie);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
    file.close();
    const QString microphone = writeMicrophone(1.5);
    const QByteArray microphoneBefore = fileBytes(microphone);

    const Result result = merge(microphone, movie);
    EXPECT_EQ(result.completions, 1);
    // An empty URL tells the caller that the merge failed; both files must then be intact, since
    // they are all that is left of the recording.
    EXPECT_TRUE(result.url.isEmpty());
    EXPECT_EQ(fileBytes(movie), bytes);
    EXPECT_EQ(fileBytes(microphone), microphoneBefore);
    EXPECT_FALSE(QFile::exists(path(QStringLiteral("rec_merge.mp4"))));
}

#ifdef MOVIRA_RECORDER_FAULT_CHILD

TEST_F(MicrophoneMergeTest, AFullDiskLeavesBothFilesAndReportsNil)
{
    TestFile spec;
    spec.seconds = 2;
    const QString movie = writeMovie(QStringLiteral("rec.mp4"), spec);
    const QString microphone = writeMicrophone(2);
    const QByteArray movieBefore = fileBytes(movie);
    const QByteArray microphoneBefore = fileBytes(microphone);

    QProcess child;
    child.setProcessChannelMode(QProcess::MergedChannels);
    // The last argument is half the movie's size in bytes. The merge copies the picture packet for
    // packet, so its output outgrows that limit partway through.
    child.start(QStringLiteral(MOVIRA_RECORDER_FAULT_CHILD),
                {QStringLiteral("merge"), microphone, movie, QString::number(movieBefore.size() / 2)});
    ASSERT_TRUE(child.waitForFinished(60000));
    const QString output = QString::fromUtf8(child.readAllStandardOutput());
    EXPECT_TRUE(output.contains(QStringLiteral("File too large"))) << "the limit must be what stopped the merge";
    const QStringList lines = output.split('\n', Qt::SkipEmptyParts);
    // Exactly one completion line, with nothing after the space: the child reported an empty URL,
    // once.
    EXPECT_EQ(lines.filter(QStringLiteral("completion")), QStringList{QStringLiteral("completion ")})
        << lines.join('|').toStdString();
    double last = 0;
    for (const QString &line : lines.filter(QStringLiteral("progress "))) {
        // Skips the nine characters of "progress ", so "progress 0.5" gives 0.5. Equal values in a
        // row are allowed, falling ones are not.
        const double value = line.mid(9).toDouble();
        EXPECT_GE(value, last) << "progress went backwards";
        last = value;
    }
    EXPECT_EQ(fileBytes(movie), movieBefore);
    EXPECT_EQ(fileBytes(microphone), microphoneBefore);
    EXPECT_FALSE(QFile::exists(path(QStringLiteral("rec_merge.mp4"))));
}

#endif

TEST(MicrophoneMergePaths, TemporaryOutputAndContainerFollowTheMoviesName)
{
    // The suffix begins at the last dot of the file name: the dots of the time stay in the name,
    // and in the next check the dot of the folder "a.b" is left alone.
    EXPECT_EQ(QVComposition::temporaryOutputPath(QStringLiteral("/v/2026-01-01 10.00.00.mov")),
              QStringLiteral("/v/2026-01-01 10.00.00_merge.mov"));
    EXPECT_EQ(QVComposition::temporaryOutputPath(QStringLiteral("/v/a.b/rec.m4a")), QStringLiteral("/v/a.b/rec_merge.m4a"));
    EXPECT_EQ(QVComposition::fileTypeForPath(QStringLiteral("/v/x.mp4")), MediaFileTypeId::MPEG4);
    EXPECT_EQ(QVComposition::fileTypeForPath(QStringLiteral("/v/x.m4v")), MediaFileTypeId::AppleM4V);
    EXPECT_EQ(QVComposition::fileTypeForPath(QStringLiteral("/v/x.caf")), MediaFileTypeId::CoreAudioFormat);
    // An unknown extension gives no type at all rather than a default container.
    EXPECT_EQ(QVComposition::fileTypeForPath(QStringLiteral("/v/x.txt")), std::nullopt);
}
