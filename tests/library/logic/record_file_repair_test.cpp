/*
 * Builds small box-structured byte strings and one real recording, then checks how the repair code
 * tells fragmented movies from indexed ones, picks a muxer for a path and rewrites a file in
 * place. Hand-made boxes are enough where only their headers matter; the last test goes through a
 * real writer because its result is probed for frames. The files share one temporary folder for
 * the whole run, so each test gives its files names of their own.
 */
#include "library/RecordFileRepair.h"
#include "platform/media/MediaWriter.h"
#include "platform/media/media_test_support.h"
#include "support/test_support.h"

#include <QDir>
#include <QFileInfo>
#include <QFile>
#include <QtEndian>

#include <gtest/gtest.h>

namespace {

using namespace media_test;

// The size field counts the 8 header bytes as well: box("ftyp", 16) is 24 bytes long and starts
// with a big-endian 24. The type must have four characters, since exactly four are copied.
QByteArray box(const char *type, int payload)
{
    QByteArray bytes(8, '\0');
    qToBigEndian<quint32>(quint32(8 + payload), bytes.data());
    bytes.replace(4, 4, type, 4);
    return bytes + QByteArray(payload, 'p');
}

// A 32-bit size of 1 announces that the real size follows the type as 64 bits. The header is then
// 16 bytes, so largeBox("mdat", 300) is 316 bytes, and a reader that took the 1 literally would
// miss the box after it.
QByteArray largeBox(const char *type, int payload)
{
    QByteArray bytes(16, '\0');
    qToBigEndian<quint32>(1, bytes.data());
    bytes.replace(4, 4, type, 4);
    qToBigEndian<quint64>(quint64(16 + payload), bytes.data() + 8);
    return bytes + QByteArray(payload, 'p');
}

QString writeFile(const QString &name, const QByteArray &bytes)
{
    // Made on the first call and kept; writing a name twice replaces the earlier file.
    static const QString folder = testing_support::makeTempDir(QStringLiteral("repair"));
    QFile file(QDir(folder).filePath(name));
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
    return file.fileName();
}

TEST(RecordFileRepairTest, FragmentedMoviesAreToldFromIndexedOnes)
{
    struct Case
    {
        const char *name;
        QByteArray bytes;
        bool fragmented;
    };
    // The open-ended box has size 0, which means it runs to the end of the file. The text's first
    // four bytes read as a size of about 1.95 billion, far past its end. The truncated moov
    // announces 108 bytes but only 30 are there.
    const Case cases[] = {
        {"fragmented.mp4", box("ftyp", 16) + box("moov", 100) + box("moof", 40) + box("mdat", 500), true},
        {"indexed.mov", box("ftyp", 16) + box("mdat", 500) + box("moov", 100), false},
        {"large-box.mp4", box("ftyp", 16) + largeBox("mdat", 300) + box("moof", 8), true},
        {"open-ended.mp4", box("ftyp", 16) + QByteArray::fromHex("00000000") + "mdat" + QByteArray(50, 'x'), false},
        {"text.mp4", QByteArray("this is not a movie at all, just some words"), false},
        {"empty.mp4", QByteArray(), false},
        {"truncated.mp4", box("ftyp", 16) + box("moov", 100).left(30), false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(RecordFileRepair::isFragmentedMovie(writeFile(QString::fromLatin1(c.name), c.bytes)), c.fragmented)
            << c.name;
    EXPECT_FALSE(RecordFileRepair::isFragmentedMovie(QStringLiteral("/nonexistent/file.mp4")));
}

TEST(RecordFileRepairTest, OnlyMovieContainersAreRewritten)
{
    struct Case
    {
        const char *path;
        const char *muxer;
    };
    // The extension counts in either case, and a null muxer means the file is not rewritten.
    const Case cases[] = {{"a.mov", "mov"}, {"a.MP4", "mp4"}, {"a.m4v", "ipod"}, {"a.m4a", "ipod"},
                          {"a.caf", nullptr}, {"a.wav", nullptr},  {"noextension", nullptr}};
    for (const Case &c : cases) {
        const char *muxer = RecordFileRepair::muxerForPath(QString::fromLatin1(c.path));
        // Compares the characters, not the pointers, and takes two nulls as equal.
        EXPECT_STREQ(muxer, c.muxer) << c.path;
    }
}

TEST(RecordFileRepairTest, AFileThatCannotBeRewrittenIsMeasuredAsItIs)
{
    // Fragments without a moov have no track description, so the rewrite cannot succeed. The
    // expected size is 24 + 48 + 208 = 280 bytes.
    const QByteArray bytes = box("ftyp", 16) + box("moof", 40) + box("mdat", 200);
    const QString path = writeFile(QStringLiteral("broken-fragments.mp4"), bytes);
    EXPECT_EQ(RecordFileRepair::repairFile(path), bytes.size());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), bytes); // untouched
    EXPECT_EQ(RecordFileRepair::repairFile(QStringLiteral("/nonexistent/file.mp4")), 0);
}

TEST(RecordFileRepairTest, AnUnfinishedRecordingBecomesAnIndexedMovieThatStillPlays)
{
    constexpr double kRate = 30.0;
    constexpr int kWidth = 320;
    constexpr int kHeight = 240;
    const QString path = writeFile(QStringLiteral("unfinished.mov"), QByteArray());
    // The helper served only to get a path in the shared folder; the writer starts without a file
    // there.
    QFile::remove(path);
    Error error;
    auto writer = MediaWriter::create(path, MediaFileTypeId::QuickTimeMovie, &error);
    ASSERT_TRUE(writer);
    writer->setFinishesAsIndexedFile(false); // what a merge that never ran leaves behind
    VideoOutputSettings settings;
    settings.width = kWidth;
    settings.height = kHeight;
    settings.averageBitRate = 300000;
    settings.expectedSourceFrameRate = kRate;
    settings.maxKeyFrameInterval = kRate;
    ASSERT_TRUE(writer->addVideoInput(settings));
    ASSERT_TRUE(writer->startWriting());
    writer->startSession(MediaTime::zero());
    const QByteArray grey = greyFrameBytes(kWidth, kHeight, 90);
    for (int f = 0; f < 30; ++f)
        ASSERT_TRUE(writer->appendVideo(videoFrame(grey, kWidth, kHeight, f / kRate, kRate)));
    ASSERT_TRUE(writer->finishWriting());
    writer.reset();
    // Proves the starting state; otherwise a file that was indexed from the start would pass the
    // checks below.
    ASSERT_TRUE(RecordFileRepair::isFragmentedMovie(path));

    const qint64 size = RecordFileRepair::repairFile(path);
    EXPECT_EQ(size, QFileInfo(path).size());
    EXPECT_GT(size, 0);
    EXPECT_FALSE(RecordFileRepair::isFragmentedMovie(path));
    EXPECT_TRUE(topLevelBoxes(path).contains("moov"));
    const FileInfo info = probeFile(path);
    ASSERT_TRUE(info.video);
    // One second at 30 frames per second went in, and no frame may be lost in the rewrite.
    EXPECT_EQ(info.video->frameTimes.size(), 30u);
}

} // namespace
