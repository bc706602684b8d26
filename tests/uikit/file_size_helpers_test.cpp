/*
 * Checks the kit's size texts from three sides: a byte count turned into text, the bytes of one
 * file, and the total of a folder tree. The file and folder cases write files of known length into
 * a temporary folder and compare the results with exact values. Units are decimal, in steps of
 * 1000.
 */
#include "uikit/QKFileSizeHelpers.h"

#include "support/test_support.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <limits>

namespace {

// A failed ASSERT returns from this helper alone: the test is marked failed, but its caller
// carries on.
void writeFile(const QString &path, qint64 size)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    ASSERT_EQ(file.write(QByteArray(size, 'x')), size);
}

} // namespace

TEST(FileSize, ByteCountsInFileStyleWithoutSpaces)
{
    // Rows sit on both sides of the rounding edges: 999499 is 999KB, while 999500 would round to
    // 1000KB and so carries to 1MB. KB has no decimals, MB up to one, larger units up to two, and
    // trailing zeros go: 1960000 is 2MB.
    const std::pair<qint64, const char *> cases[] = {
        {0, "ZeroKB"},
        {1, "1byte"},
        {2, "2bytes"},
        {999, "999bytes"},
        {1000, "1KB"},
        {1499, "1KB"},
        {1500, "2KB"},
        {999499, "999KB"},
        {999500, "1MB"},
        {1000000, "1MB"},
        {1234567, "1.2MB"},
        {1960000, "2MB"},
        {999949999, "999.9MB"},
        {999950000, "1GB"},
        {1234567890, "1.23GB"},
        {1500000000, "1.5GB"},
        {1004999999, "1GB"},
        {1005000000, "1.01GB"},
        {Q_INT64_C(1000000000000), "1TB"},
        {Q_INT64_C(2345678901234567), "2.35PB"},
        {std::numeric_limits<qint64>::max(), "9.22EB"},
    };
    for (const auto &[bytes, expected] : cases) {
        const QString text = qk::fileSizeFromByte(bytes);
        EXPECT_EQ(text, QString::fromLatin1(expected)) << bytes;
        EXPECT_FALSE(text.contains(QLatin1Char(' '))) << bytes;
    }
}

TEST(FileSize, FilesCountTheirBytesAndUnreadableOnesCountZero)
{
    const QString folder = testing_support::makeTempDir(QStringLiteral("file-size"));
    const QString path = folder + QStringLiteral("/sample.bin");
    writeFile(path, 1234);
    EXPECT_EQ(qk::byteOfFileAtPath(path), 1234);
    EXPECT_EQ(qk::sizeOfFileAtPath(path), QStringLiteral("1KB"));
    EXPECT_EQ(qk::byteOfFileAtPath(folder + QStringLiteral("/missing")), 0);
    EXPECT_EQ(qk::byteOfFileAtPath(QString()), 0);
    EXPECT_EQ(qk::sizeOfFileAtPath(folder + QStringLiteral("/missing")), QStringLiteral("ZeroKB"));
}

TEST(FileSize, FoldersSumEveryEntryAtEveryDepth)
{
    const QString folder = testing_support::makeTempDir(QStringLiteral("folder-size"));
    ASSERT_TRUE(QDir(folder).mkpath(QStringLiteral("sub/deeper")));
    // Leaving out a file changes the text: without the hidden one the sum is 1.2MB, without the
    // deepest one 1.5MB.
    writeFile(folder + QStringLiteral("/a.bin"), 600000);
    writeFile(folder + QStringLiteral("/.hidden.bin"), 400000);
    writeFile(folder + QStringLiteral("/sub/b.bin"), 500000);
    writeFile(folder + QStringLiteral("/sub/deeper/c.bin"), 100000);
    // 1.6 MB of files; the folders' own entries are far too small to change the text.
    EXPECT_EQ(qk::sizeOfFolder(folder), QStringLiteral("1.6MB"));
    EXPECT_EQ(qk::sizeOfFolder(folder + QStringLiteral("/missing")), QStringLiteral("ZeroKB"));
}
