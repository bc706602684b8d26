/*
 * Checks FinderManager's static helpers on real files and folders: making folders, finding the
 * standard ones, putting sizes into words and measuring free space. The size texts are driven by
 * tables that sit on the rounding and unit borders. Free space is compared with what QStorageInfo
 * reports, within a tolerance because other processes keep writing. The last test goes through the
 * shared configuration and settings, so it sets up a temporary home before touching either.
 */
#include "engine/EngineLocalization.h"
#include "appcore/FinderManager.h"
#include "engine_test_home.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStorageInfo>

#include <gtest/gtest.h>

namespace {

TEST(FinderManagerFolders, CreatesMissingFoldersAndRefusesAFileInTheWay)
{
    const QString root = testing_support::makeTempDir(QStringLiteral("finder"));
    const QString nested = root + QStringLiteral("/a/b/c");
    EXPECT_TRUE(FinderManager::createFolderAtPath(nested));
    EXPECT_TRUE(QFileInfo(nested).isDir());
    // Asking for a folder that already exists succeeds, so callers need not check first.
    EXPECT_TRUE(FinderManager::createFolderAtPath(nested));

    const QString file = root + QStringLiteral("/plain");
    QFile plain(file);
    ASSERT_TRUE(plain.open(QIODevice::WriteOnly));
    plain.write("keep");
    plain.close();
    EXPECT_FALSE(FinderManager::createFolderAtPath(file));
    EXPECT_TRUE(QFileInfo(file).isFile());
    // A plain file cannot be a parent folder, so a path below it fails too, as does an empty path.
    EXPECT_FALSE(FinderManager::createFolderAtPath(file + QStringLiteral("/below")));
    EXPECT_FALSE(FinderManager::createFolderAtPath(QString()));
}

TEST(FinderManagerFolders, StandardFoldersFollowTheEnvironment)
{
    // Has to be built before the calls below: its constructor sets the variables that the standard
    // folders are derived from.
    EngineTestHome home;
    EXPECT_EQ(FinderManager::appSupportPath(), home.data);
    EXPECT_EQ(FinderManager::moviesPath(), home.home + QStringLiteral("/Videos"));
}

TEST(FinderManagerSizes, ByteCountsOfFilesAndFolders)
{
    const QString root = testing_support::makeTempDir(QStringLiteral("sizes"));
    QFile file(root + QStringLiteral("/f.bin"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QByteArray(1500, 'x'));
    file.close();
    EXPECT_EQ(FinderManager::byteOfFileAtPath(file.fileName()), 1500);
    EXPECT_EQ(FinderManager::byteOfFileAtPath(root + QStringLiteral("/missing")), 0);
    // 1500 bytes are 1.5 KB, rounded up to a whole number and written without a space.
    EXPECT_EQ(FinderManager::sizeOfFileAtPath(file.fileName()), QStringLiteral("2KB"));
    EXPECT_EQ(FinderManager::sizeOfFolder(root + QStringLiteral("/missing")), QStringLiteral("ZeroKB"));
}

TEST(FinderManagerSizes, FileStyleTexts)
{
    // Units step by 1000. KB are whole numbers with halves rounded up: 1499 gives 1, 1500 gives 2.
    // 999500 would round to 1000 KB and so moves on to 1 MB. MB keep one decimal and GB two, with
    // trailing zeros dropped: 1234567890 gives 1.23 GB, 2000000000 gives 2 GB.
    const std::pair<qint64, QString> cases[] = {
        {0, "Zero KB"},          {1, "1 byte"},          {999, "999 bytes"},     {1000, "1 KB"},
        {1499, "1 KB"},          {1500, "2 KB"},         {999499, "999 KB"},     {999500, "1 MB"},
        {1500000, "1.5 MB"},     {1000000, "1 MB"},      {1234567890, "1.23 GB"}, {2000000000, "2 GB"},
        {5000000000000, "5 TB"},
    };
    for (const auto &[bytes, text] : cases) {
        EXPECT_EQ(FinderManager::fileStyleByteCount(bytes), text) << bytes;
        // The compact form is the same text without its space, "1.5MB" for "1.5 MB", so one table
        // serves both functions.
        QString compact = text;
        compact.remove(QLatin1Char(' '));
        EXPECT_EQ(FinderManager::fileSizeFromByte(bytes), compact) << bytes;
    }
}

TEST(FinderManagerSizes, BinaryUnitTexts)
{
    // Here units step by 1024 and two decimals are kept: 1536 / 1024 gives 1.50 KB, while 1023 is
    // still written in bytes. The last value is 1024 TB, past the largest unit, and yields the
    // localized text for unknown.
    const std::pair<quint64, QString> cases[] = {
        {0, "0.00 B"},           {1023, "1023.00 B"},    {1024, "1.00 KB"},
        {1536, "1.50 KB"},       {1048576, "1.00 MB"},   {1099511627776ull, "1.00 TB"},
        {1125899906842624ull, engineLocalizedString("未知")},
    };
    for (const auto &[bytes, text] : cases)
        EXPECT_EQ(FinderManager::fileSizeHMString(bytes), text) << bytes;
}

TEST(FinderManagerSizes, FreeSpaceIsThatOfTheAskedVolume)
{
    const QString root = testing_support::makeTempDir(QStringLiteral("free"));
    const qint64 expected = QStorageInfo(root).bytesAvailable();
    const qint64 free = FinderManager::freeDiskSpaceInByteAtPath(root);
    EXPECT_GT(free, 0);
    // Other processes write meanwhile; the same volume answers within a few megabytes.
    EXPECT_LT(std::llabs(free - expected), 64ll * 1000 * 1000);
    // A folder that does not exist yet is measured on the volume that will hold it.
    EXPECT_GT(FinderManager::freeDiskSpaceInByteAtPath(root + QStringLiteral("/not/yet")), 0);
}

} // namespace

#include "engine/AppSettings.h"
#include "engine/ConfigManager.h"

#include <QTemporaryDir>

namespace {

TEST(FinderManagerSizes, FreeSpaceFollowsTheOutputFolder)
{
    EngineTestHome home;
    // A folder in shared memory normally lies on another volume than the temporary home, so
    // measuring the wrong volume would show up in the numbers.
    QTemporaryDir memoryFolder(QStringLiteral("/dev/shm/movira-free-XXXXXX"));
    if (!memoryFolder.isValid())
        GTEST_SKIP() << "no /dev/shm";
    ConfigManager::sharedInstance().loadConfiguration();
    AppSettings::sharedSettings().setOutputFilePath(memoryFolder.path());

    const QStorageInfo outputVolume(memoryFolder.path());
    const qint64 free = FinderManager::freeDiskSpaceInByte(AppSettings::sharedSettings().outputFilePath());
    // An answer taken from a larger disk could exceed the whole size of the output volume.
    EXPECT_LE(free, outputVolume.bytesTotal());
    EXPECT_LT(std::llabs(free - outputVolume.bytesAvailable()), 64ll * 1000 * 1000);
}

} // namespace
