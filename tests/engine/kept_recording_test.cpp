// What a recording left on disk becomes rows of the list: cut fragments shortened, the
// microphone mixed in where both play, else each file that plays listed on its own,
// every row with the duration the file holds (as ffprobe reads it).
#include "engine/AVFileType.h"
#include "engine/ConfigManager.h"
#include "engine/RecordStore.h"
#include "engine/KeptRecording.h"
#include "engine/QVComposition.h"
#include "engine/RecordFileManager.h"
#include "engine_test_home.h"
#include "platform/core/DispatchQueue.h"
#include "platform/media/MediaWriter.h"
#include "platform/media/media_test_support.h"
#include "platform/media/mix_test_support.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QtEndian>

#include <gtest/gtest.h>

#include <algorithm>

using namespace media_test;

namespace {

constexpr int kWidth = 160;
constexpr int kHeight = 120;
constexpr double kRate = 30;
// One picture frame, about 33 ms: the tolerance for comparing a stored duration with the probed
// one.
constexpr double kFrame = 1 / kRate;

// A movie (picture and silence) or a sound file (a 1 kHz tone) of `seconds`, left
// fragmented as a recording in progress is.
void writeRecording(const QString &path, const QString &type, double seconds, bool picture)
{
    Error error;
    auto writer = MediaWriter::create(path, type, &error);
    ASSERT_TRUE(writer) << error.description().toStdString();
    // Without this the finished file would be an ordinary indexed one, with no fragments for the
    // tests to cut.
    writer->setFinishesAsIndexedFile(false);
    if (picture) {
        const VideoOutputSettings video = smallVideoSettings(kWidth, kHeight, kRate);
        ASSERT_TRUE(writer->addVideoInput(video));
    }
    ASSERT_TRUE(writer->addAudioInput(AudioOutputSettings::recordingAac()));
    ASSERT_TRUE(writer->startWriting());
    writer->startSession(MediaTime::zero());
    int block = 0;
    for (int f = 0; f < int(seconds * kRate); ++f) {
        const double t = f / kRate;
        if (picture) {
            // Noise from five alternating seeds keeps the pictures from being identical from one
            // frame to the next.
            ASSERT_TRUE(writer->appendVideo(videoFrame(noiseFrameBytes(kWidth, kHeight, f % 5 + 1), kWidth, kHeight, t, kRate)));
        }
        // Appends the sound blocks that begin before the current frame ends, which keeps sound and
        // picture in step. A block lasts 1024 / 48000 s, about 21.3 ms, so the first frame takes
        // the blocks at 0 and 21.3 ms and leaves the one at 42.7 ms to the next. The last argument
        // asks for the tone only when there is no picture.
        for (; block * 1024 / 48000.0 < t + kFrame; ++block)
            ASSERT_TRUE(writer->appendAudio(audioBlock(block * 1024 / 48000.0, 1024, 48000, 2, !picture)));
    }
    ASSERT_TRUE(writer->finishWriting());
}

// Cuts the file inside its last fragment, as a full disk leaves it.
void cutInsideLastFragment(const QString &path)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    const QByteArray data = file.readAll();
    qint64 offset = 0;
    qint64 lastMdat = -1;
    // Walks the top-level boxes: four bytes of big-endian size, then four of type. Each mdat
    // overwrites the cut position, so the last one wins; one at 10000 with size 4000 gives a cut
    // at 12000, in the middle of its data.
    while (offset + 8 <= data.size()) {
        const qint64 size = qFromBigEndian<quint32>(data.constData() + offset);
        if (data.mid(offset + 4, 4) == "mdat")
            lastMdat = offset + size / 2;
        // A step of at least eight bytes, the length of a box header, keeps the loop moving even
        // when a size field reads 0.
        offset += std::max<qint64>(size, 8);
    }
    // Still -1 when no mdat was found, in which case there is nothing to cut.
    ASSERT_GT(lastMdat, 0);
    ASSERT_TRUE(file.resize(lastMdat));
}

class KeptRecordingTest : public ::testing::Test
{
protected:
    // The fixture's members are constructed before SetUp runs, so m_home has already redirected
    // the folders and the shared configuration opens a database of this test's own.
    void SetUp() override { ConfigManager::sharedInstance().loadConfiguration(); }
    // The database's change notices go out on the main queue: none is left for the next test.
    void TearDown() override
    {
        bool drained = false;
        DispatchQueue::main().async([&drained] { drained = true; });
        EXPECT_TRUE(testing_support::waitFor([&drained] { return drained; }));
    }

    QList<RecordFileModelPtr> rows() const
    {
        // A failed query reads as an empty list here, so tests that expect rows fail on their
        // count.
        return ConfigManager::sharedInstance().recordStore()->database().getAllRecordFileData().value_or(QList<RecordFileModelPtr>());
    }
    QString path(const QString &name) const { return QDir(m_dir).filePath(name); }

    // The stored row holds the file's own length and size, and says whether it is sound only.
    void expectRowMeasuresItsFile(const RecordFileModelPtr &row, const QString &file, bool sound)
    {
        // The returned row only has to exist. The values are compared on the row read back from
        // the database, found by its path, so m_stored must be refreshed after listing and before
        // this call.
        ASSERT_TRUE(row);
        const auto stored = std::find_if(m_stored.begin(), m_stored.end(),
                                         [&](const RecordFileModelPtr &m) { return m->filePath() == file; });
        ASSERT_NE(stored, m_stored.end()) << file.toStdString() << " is not listed";
        const double probed = ffprobeDuration(file);
        ASSERT_GT(probed, 0) << file.toStdString();
        // Within one frame of what ffprobe reads; the size on the next line has to match exactly.
        EXPECT_NEAR((*stored)->fileDuration(), probed, kFrame) << file.toStdString();
        EXPECT_EQ((*stored)->fileSize(), QFileInfo(file).size());
        EXPECT_EQ((*stored)->isAudio(), sound);
        EXPECT_EQ((*stored)->fileName(), QFileInfo(file).fileName());
        EXPECT_FALSE(hasMovieFragments(file)) << "an ordinary indexed file";
    }

    EngineTestHome m_home;
    QString m_dir = testing_support::makeTempDir(QStringLiteral("kept"));
    QList<RecordFileModelPtr> m_stored;
};

TEST_F(KeptRecordingTest, EveryFileThatPlaysIsListedWithTheLengthItHolds)
{
    struct Case
    {
        const char *name;
        bool cutMovie;
        bool movieIsGarbage;
        bool microphone;
        bool blockMerge;
        // Expected: the movie listed (with the microphone in it when merged), the microphone on its own.
        bool movieListed;
        bool merged;
        bool microphoneListed;
    };
    // The four outcomes: merged into one row, the movie alone, two separate rows because the merge
    // failed, and the microphone alone because the movie does not play.
    const Case cases[] = {
        {"a cut movie and its microphone", true, false, true, false, true, true, false},
        {"a cut movie alone", true, false, false, false, true, false, false},
        {"a movie whose microphone cannot be mixed in", false, false, true, true, true, false, true},
        {"a microphone beside a movie that does not play", false, true, true, false, false, false, true},
    };
    int index = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString movie = path(QStringLiteral("rec%1.mov").arg(index));
        // The increment sits in the second name, so both files of a case share a number: rec0.mov
        // goes with rec0(1).m4a.
        const QString microphone = path(QStringLiteral("rec%1(1).m4a").arg(index++));
        if (c.movieIsGarbage) {
            QFile garbage(movie);
            ASSERT_TRUE(garbage.open(QIODevice::WriteOnly));
            garbage.write(QByteArray(5000, 'g'));
        } else {
            writeRecording(movie, AVFileTypeQuickTimeMovie, 3.0, true);
        }
        if (c.cutMovie)
            cutInsideLastFragment(movie);
        if (c.microphone)
            writeRecording(microphone, AVFileTypeAppleM4A, 3.0, false);
        if (c.blockMerge) {
            // A folder standing at the path of the merge's temporary output keeps that file from
            // being written, which makes the merge fail while both inputs stay playable.
            ASSERT_TRUE(QDir().mkpath(QVComposition::temporaryOutputPath(movie)));
        }
        const QByteArray garbageBytes = c.movieIsGarbage ? QByteArray(5000, 'g') : QByteArray();

        // The cases share one database, so rows add up from case to case and only the growth is
        // checked.
        const qsizetype before = rows().size();
        const KeptRecording::Listed listed =
            KeptRecording::listKeptRecording(movie, c.microphone ? microphone : QString());
        m_stored = rows();
        EXPECT_TRUE(listed.notStored.isEmpty());
        EXPECT_EQ(m_stored.size(), before + int(c.movieListed) + int(c.microphoneListed));
        EXPECT_EQ(listed.files.merged, c.merged);
        // An error is expected only where the merge was tried and blocked. The movie that does not
        // play also ends unmerged, but without a merge error.
        EXPECT_EQ(bool(listed.files.mergeError), c.blockMerge);
        if (c.movieListed) {
            expectRowMeasuresItsFile(listed.row, movie, false);
            const mix_test::DecodedSound sound = mix_test::decodeSound(movie);
            // The movie was written with silence and the microphone file with a 1 kHz tone, so a
            // level above 0.05 at 1000 Hz can only come from the microphone.
            EXPECT_EQ(sound.level(1000, 0.3, 1.5) > 0.05, c.merged) << "the microphone is in the movie when merged";
        }
        if (c.microphoneListed) {
            // The microphone's row is in microphoneRow when the movie is listed as well; when it
            // is the only file listed, it takes the place of the main row.
            expectRowMeasuresItsFile(c.movieListed ? listed.microphoneRow : listed.row, microphone, true);
        }
        EXPECT_EQ(QFileInfo::exists(microphone), c.microphone && !c.merged) << "only a merged microphone goes";
        if (c.movieIsGarbage) {
            QFile kept(movie);
            ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
            EXPECT_EQ(kept.readAll(), garbageBytes) << "a file that does not play is left as it was";
        }
    }
}

TEST_F(KeptRecordingTest, AFileWithoutAWholeFragmentIsNeitherListedNorChanged)
{
    const QString movie = path(QStringLiteral("short.mp4"));
    writeRecording(movie, AVFileTypeMPEG4, 0.3, true);
    // Only the header and part of the first fragment reached the disk.
    QFile file(movie);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    const QByteArray data = file.readAll();
    // Finds the type word of the first fragment's header. Keeping 100 bytes from there leaves the
    // file's own header and a fragment that is not whole.
    const qsizetype firstMoof = data.indexOf("moof");
    ASSERT_GT(firstMoof, 0);
    ASSERT_TRUE(file.resize(firstMoof + 100));
    file.close();
    // Read after the cut, so the comparison at the end is with the shortened file. It is closed
    // while the listing runs and opened again to read what is on disk afterwards.
    QFile reread(movie);
    ASSERT_TRUE(reread.open(QIODevice::ReadOnly));
    const QByteArray bytes = reread.readAll();
    reread.close();

    const KeptRecording::Listed listed = KeptRecording::listKeptRecording(movie);
    EXPECT_FALSE(listed.row);
    EXPECT_TRUE(listed.files.recording.isEmpty());
    EXPECT_TRUE(rows().isEmpty());
    ASSERT_TRUE(reread.open(QIODevice::ReadOnly));
    EXPECT_EQ(reread.readAll(), bytes);
}

} // namespace
