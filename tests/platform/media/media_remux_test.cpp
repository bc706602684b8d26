// A fragmented movie cut off where the disk filled up: shortened to its whole fragments,
// and never touched where it is not cut off (or not a movie at all).
#include "platform/media/MediaProbe.h"
#include "platform/media/MediaRemux.h"
#include "platform/media/MediaWriter.h"
#include "platform/media/media_test_support.h"
#include "support/test_support.h"

#include <QDir>
#include <QFile>
#include <QtEndian>

#include <gtest/gtest.h>

using namespace media_test;

namespace {

constexpr int kWidth = 160;
constexpr int kHeight = 120;
constexpr double kRate = 30;

// A top-level box of the file. Offset and size count from its header, so offset + size is where
// the next box starts.
struct Box
{
    QByteArray type;
    qint64 offset;
    qint64 size;
};

QList<Box> boxesOf(const QString &path)
{
    QFile file(path);
    file.open(QIODevice::ReadOnly);
    const QByteArray data = file.readAll();
    QList<Box> boxes;
    qint64 offset = 0;
    // Walks the boxes by their 32-bit sizes; a size below 8, which includes the special values 0
    // and 1, ends the walk. The last box is listed even if its size reaches past the end of the
    // data.
    while (offset + 8 <= data.size()) {
        const qint64 size = qFromBigEndian<quint32>(data.constData() + offset);
        if (size < 8)
            break;
        boxes.append({data.mid(offset + 4, 4), offset, size});
        offset += size;
    }
    return boxes;
}

QByteArray readAll(const QString &path)
{
    QFile file(path);
    file.open(QIODevice::ReadOnly);
    return file.readAll();
}

void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    // In a helper, a failed ASSERT leaves only the helper: the caller goes on with the failure
    // recorded. The file is closed on return, so the caller can read the bytes straight away.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

class TrimToWholeFragmentsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Three seconds of moving picture and sound, left fragmented as a recording in progress is.
        m_whole = QDir(m_dir).filePath(QStringLiteral("whole.mp4"));
        Error error;
        auto writer = MediaWriter::create(m_whole, MediaFileTypeId::MPEG4, &error);
        ASSERT_TRUE(writer) << error.description().toStdString();
        // Without this the finished file would be indexed, and there would be no moof boxes to cut
        // at.
        writer->setFinishesAsIndexedFile(false);
        const VideoOutputSettings video = smallVideoSettings(kWidth, kHeight, kRate);
        ASSERT_TRUE(writer->addVideoInput(video));
        ASSERT_TRUE(writer->addAudioInput(AudioOutputSettings{}));
        ASSERT_TRUE(writer->startWriting());
        writer->startSession(MediaTime::zero());
        int block = 0;
        // 90 pictures. The noise seeds run 1 to 5 in turn, so neighbouring pictures differ.
        for (int f = 0; f < int(3 * kRate); ++f) {
            const double t = f / kRate;
            ASSERT_TRUE(writer->appendVideo(videoFrame(noiseFrameBytes(kWidth, kHeight, f % 5 + 1), kWidth, kHeight, t, kRate)));
            // Sound is kept level with the picture: blocks are added until one would start at or
            // after the end of this frame. A block lasts 1024 / 44100 = 23.2 ms, so frame 0 (to
            // 33.3 ms) takes the blocks at 0 and 23.2 ms, and the one at 46.4 ms waits for frame
            // 1. `block` lives outside the frame loop so that the sound has no gaps.
            for (; block * 1024 / 44100.0 < t + 1 / kRate; ++block)
                ASSERT_TRUE(writer->appendAudio(audioBlock(block * 1024 / 44100.0, 1024, 44100, 2, true)));
        }
        ASSERT_TRUE(writer->finishWriting());
        m_bytes = readAll(m_whole);
        m_boxes = boxesOf(m_whole);
        // The tests drop the last fragment and still expect more than a second of movie, so a file
        // with fewer fragments would not serve.
        ASSERT_GE(std::count_if(m_boxes.begin(), m_boxes.end(), [](const Box &b) { return b.type == "moof"; }), 3);
    }

    // The n-th box of `type` from the end (0: the last).
    Box fromEnd(const char *type, int n = 0) const
    {
        // `n` goes down only on boxes of the right type, because && skips the decrement for the
        // others. When there are too few, the result is an empty box with offset and size 0.
        for (auto it = m_boxes.rbegin(); it != m_boxes.rend(); ++it)
            if (it->type == type && n-- == 0)
                return *it;
        return {};
    }
    Box first(const char *type) const
    {
        for (const Box &box : m_boxes)
            if (box.type == type)
                return box;
        return {};
    }

    QString m_dir = testing_support::makeTempDir(QStringLiteral("trim"));
    QString m_whole;
    QByteArray m_bytes;
    QList<Box> m_boxes;
};

TEST_F(TrimToWholeFragmentsTest, ACutFileEndsAtItsLastWholeFragmentAndPlaysWhatItHeld)
{
    // A fragment is a moof (its index) followed by an mdat (its samples). The cuts below all fall
    // in the last fragment, so the file must shrink to the end of the mdat before it.
    const Box lastMdat = fromEnd("mdat");
    const Box lastMoof = fromEnd("moof");
    const Box previousMdat = fromEnd("mdat", 1);
    struct Case
    {
        const char *name;
        qint64 cutAt;
        qint64 expectedEnd;
        bool readableBefore; // the reader overlooks a few bytes of a box header
    };
    const Case cases[] = {
        {"inside the last fragment's sound and picture", lastMdat.offset + lastMdat.size / 2, previousMdat.offset + previousMdat.size, false},
        {"just after the last fragment's index", lastMoof.offset + lastMoof.size, previousMdat.offset + previousMdat.size, false},
        {"inside the last fragment's index", lastMoof.offset + lastMoof.size / 2, previousMdat.offset + previousMdat.size, false},
        {"inside a box header", lastMoof.offset + 5, previousMdat.offset + previousMdat.size, true},
    };
    const double wholeLength = MediaProbe::probe(m_whole)->duration.seconds();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString cut = QDir(m_dir).filePath(QStringLiteral("cut.mp4"));
        writeFile(cut, m_bytes.left(c.cutAt));
        Error error;
        // Probed before trimming, to show that the cut really makes the file unreadable where the
        // case says so.
        EXPECT_EQ(bool(MediaProbe::probe(cut)), c.readableBefore);
        EXPECT_TRUE(trimToWholeFragments(cut, &error)) << error.description().toStdString();
        EXPECT_EQ(QFile(cut).size(), c.expectedEnd);
        EXPECT_EQ(readAll(cut), m_bytes.left(c.expectedEnd)) << "only the cut-off end goes";
        const MediaInfoPtr info = MediaProbe::probe(cut, &error);
        ASSERT_TRUE(info) << error.description().toStdString();
        // The lower bound shows that the earlier fragments survive, the upper one that the last is
        // gone.
        EXPECT_GT(info->duration.seconds(), 1.0);
        EXPECT_LT(info->duration.seconds(), wholeLength);
        const FileInfo decoded = probeFile(cut);
        ASSERT_TRUE(decoded.video);
        EXPECT_EQ(decoded.video->decodeErrors, 0);
        // False also stands for "nothing to trim", not just for a failure.
        EXPECT_FALSE(trimToWholeFragments(cut)) << "a second pass changes nothing";
        QFile::remove(cut);
    }
}

TEST_F(TrimToWholeFragmentsTest, FilesThatAreNotCutOffOrHoldNoWholeFragmentAreLeftAlone)
{
    const Box moov = first("moov");
    const Box firstMdat = first("mdat");
    const Box lastMdat = fromEnd("mdat");
    const Box lastMoof = fromEnd("moof");
    QByteArray damaged = m_bytes;
    // Only the size field changes and the file keeps its length, so this is damage within the
    // file, not a missing end.
    qToBigEndian<quint32>(3, damaged.data() + lastMdat.offset); // a size no box can have
    // Ends with a complete moof, then an mdat whose 32-bit size of 1 says that a 64-bit size
    // follows the type. That size is 0x1000000000, or 2^36 bytes, while only 64 bytes of content
    // follow. The moof has lost its samples, so the trim must go back to where the moof starts.
    QByteArray large = m_bytes.left(lastMdat.offset);
    large += QByteArray::fromHex("00000001") + "mdat" + QByteArray::fromHex("0000001000000000") + QByteArray(64, 'x');
    struct Case
    {
        const char *name;
        QByteArray bytes;
        bool trimmed;
        qint64 expectedEnd; // when trimmed
    };
    // The last two cases look cut off to a plain box walk: "aaaa" read as a size is far beyond
    // 4096 bytes, and the text has a 16-byte box followed by "rld," as the next size. With no
    // movie in them they must stay as they are. The byte strings with zeros give their length,
    // since a C string would end at the first zero.
    const Case cases[] = {
        {"a whole fragmented file", m_bytes, false, 0},
        {"cut exactly after a whole fragment", m_bytes.left(lastMoof.offset), false, 0},
        {"cut inside the movie header", m_bytes.left(moov.offset + moov.size / 2), false, 0},
        {"cut inside the first fragment", m_bytes.left(firstMdat.offset + firstMdat.size / 2), false, 0},
        {"a damaged box size", damaged, false, 0},
        {"a 64-bit size past the end", large, true, lastMoof.offset},
        {"empty", QByteArray(), false, 0},
        {"shorter than a box header", QByteArray("\0\0\0", 3), false, 0},
        {"not a movie", QByteArray(4096, 'a'), false, 0},
        {"a text file that starts like a box", QByteArray("\0\0\0\x10wavehello world, this is text", 32), false, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = QDir(m_dir).filePath(QStringLiteral("file.mp4"));
        writeFile(path, c.bytes);
        EXPECT_EQ(trimToWholeFragments(path), c.trimmed);
        // Compared byte for byte, so a rewrite that kept the length would be noticed too.
        EXPECT_EQ(readAll(path), c.trimmed ? c.bytes.left(c.expectedEnd) : c.bytes);
        QFile::remove(path);
    }
    EXPECT_FALSE(trimToWholeFragments(QDir(m_dir).filePath(QStringLiteral("missing.mp4"))));
}

} // namespace
