/*
 * Writes through a real spdlog logger into a temporary folder and judges the rolling sink by the
 * names, sizes, order and contents of the files it leaves there. The sink reads the time through a
 * callback to a value the fixture holds, so a test crosses a day by moving that value instead of
 * waiting. makeSink() has to come before the first write, since it also creates the logger. The
 * tests cover the two reasons to start a new file, size and age, the limit on how many remain,
 * taking over the files of an earlier run, and a folder that cannot be used.
 */
#include "shell/RollingLogFileSink.h"
#include "support/test_support.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <gtest/gtest.h>
#include <spdlog/logger.h>

using namespace std::chrono_literals;

namespace {

const QString kPrefix = QStringLiteral("com.example.App");

class RollingLogFileSinkTest : public ::testing::Test
{
protected:
    using TimePoint = std::chrono::system_clock::time_point;

    // Reads the folder at this moment, so a test that wants another one must change it first.
    std::shared_ptr<RollingLogFileSink> makeSink(int maximumFiles = 3)
    {
        RollingLogFileSink::Options options;
        options.directory = folder;
        options.fileNamePrefix = kPrefix;
        options.maximumNumberOfLogFiles = maximumFiles;
        // Evaluated at each call, so moving now later also reaches a sink that already exists.
        options.clock = [this] { return now; };
        auto sink = std::make_shared<RollingLogFileSink>(options);
        logger = std::make_shared<spdlog::logger>("test", sink);
        return sink;
    }

    // The text goes in as an argument, so braces in it are not taken for format fields.
    void write(const std::string &text) { logger->info("{}", text); }

    // The space after the prefix keeps other programs' files out. Sorting by name puts the oldest
    // first, because the time in the name runs from year down to millisecond.
    QStringList logFileNames() const
    {
        return QDir(folder).entryList({kPrefix + QStringLiteral(" *.log")}, QDir::Files, QDir::Name);
    }

    static QByteArray contents(const QString &path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    static TimePoint at(const QString &isoUtc)
    {
        return TimePoint(std::chrono::milliseconds(QDateTime::fromString(isoUtc, Qt::ISODateWithMs).toMSecsSinceEpoch()));
    }

    // Only the parent is created here; the Logs folder itself is left for the sink to make.
    QString folder = testing_support::makeTempDir() + QStringLiteral("/Logs");
    TimePoint now = at(QStringLiteral("2026-03-04T05:06:07.089Z"));
    std::shared_ptr<spdlog::logger> logger;
};

} // namespace

TEST_F(RollingLogFileSinkTest, FileIsNamedByPrefixAndUtcCreationTimeAndLinesCarryLocalTime)
{
    auto sink = makeSink();
    const QDateTime before = QDateTime::currentDateTime();
    write("first line");
    write("second line");
    const QDateTime after = QDateTime::currentDateTime();

    ASSERT_EQ(logFileNames(), QStringList{kPrefix + QStringLiteral(" 2026-03-04--05-06-07-089.log")});
    EXPECT_EQ(sink->currentLogFilePath(), QDir(folder).filePath(logFileNames().constFirst()));
    const QStringList lines = QString::fromUtf8(contents(sink->currentLogFilePath())).split(QLatin1Char('\n'));
    // Two lines and the empty piece after the last line break.
    ASSERT_EQ(lines.size(), 3);
    EXPECT_TRUE(lines.at(2).isEmpty());
    const QRegularExpression linePattern(
        QStringLiteral("^(\\d{4}/\\d{2}/\\d{2} \\d{2}:\\d{2}:\\d{2}:\\d{3})  (first|second) line$"));
    for (int i = 0; i < 2; ++i) {
        const QRegularExpressionMatch match = linePattern.match(lines.at(i));
        ASSERT_TRUE(match.hasMatch()) << lines.at(i).toStdString();
        const QDateTime stamp = QDateTime::fromString(match.captured(1), QStringLiteral("yyyy/MM/dd HH:mm:ss:zzz"));
        // The line's time is the local time of writing, not the injected clock's.
        EXPECT_GE(stamp, before.addSecs(-1));
        EXPECT_LE(stamp, after.addSecs(1));
    }
}

TEST_F(RollingLogFileSinkTest, ReachingTheMaximumSizeStartsANewFile)
{
    auto sink = makeSink();
    // With the 23 characters of the time, two spaces and the line break, each line takes 1049
    // bytes. After 999 lines the file holds 1047951 bytes, below the limit of 1048576; the 1000th
    // brings it to 1049000.
    const std::string line(1023, 'x');
    write(line);
    const QString first = sink->currentLogFilePath();
    // Reads the size from disk after each write, so lines have to get there without a flush().
    while (QFileInfo(first).size() < 1024 * 1024) {
        now += 1ms;
        write(line);
        ASSERT_EQ(sink->currentLogFilePath(), first);
    }
    const qint64 firstSize = QFileInfo(first).size();
    now += 1ms;
    write("after the limit");

    EXPECT_NE(sink->currentLogFilePath(), first);
    EXPECT_EQ(QFileInfo(first).size(), firstSize);
    // The line that crosses the limit still goes into the old file, so the file may exceed it by
    // less than one line, here 424 bytes.
    EXPECT_LT(firstSize, 1024 * 1024 + 1100);
    EXPECT_TRUE(contents(sink->currentLogFilePath()).endsWith("  after the limit\n"));
    EXPECT_EQ(logFileNames().size(), 2);
}

TEST_F(RollingLogFileSinkTest, AFileOlderThanTheRollingFrequencyIsReplaced)
{
    auto sink = makeSink();
    write("day one");
    const QString first = sink->currentLogFilePath();
    // One millisecond short of 24 hours, so the file stays in use. The next millisecond makes its
    // age exactly 24 hours, and that is already enough to replace it.
    now += 86399s + 999ms;
    write("still day one");
    EXPECT_EQ(sink->currentLogFilePath(), first);

    now += 1ms;
    write("day two");
    EXPECT_NE(sink->currentLogFilePath(), first);
    EXPECT_EQ(QFileInfo(sink->currentLogFilePath()).fileName(),
              kPrefix + QStringLiteral(" 2026-03-05--05-06-07-089.log"));
    EXPECT_TRUE(contents(first).endsWith("  still day one\n"));
    EXPECT_TRUE(contents(sink->currentLogFilePath()).endsWith("  day two\n"));
}

TEST_F(RollingLogFileSinkTest, AtMostThreeFilesRemainAndTheOldestGoFirst)
{
    auto sink = makeSink();
    QStringList created;
    // Each step is a full 24 hours, so every write opens a new file. Of the six made, mid(3) names
    // those of days 3, 4 and 5.
    for (int day = 0; day < 6; ++day) {
        write("day " + std::to_string(day));
        created.append(QFileInfo(sink->currentLogFilePath()).fileName());
        EXPECT_LE(logFileNames().size(), 3) << "after day " << day;
        now += 24h;
    }
    EXPECT_EQ(logFileNames(), created.mid(3));
    EXPECT_EQ(sink->sortedLogFilePaths().size(), 3);
    EXPECT_EQ(QFileInfo(sink->sortedLogFilePaths().constLast()).fileName(), created.constLast());
}

TEST_F(RollingLogFileSinkTest, FilesCreatedInTheSameMillisecondKeepTheirOrder)
{
    auto sink = makeSink();
    // A single line that fills the file, so the next write needs a new one although the clock has
    // not moved. Both names carry the same time, and the second is told apart by " 2".
    write(std::string(1024 * 1024, 'y'));
    const QString first = sink->currentLogFilePath();
    write(std::string(1024 * 1024, 'z'));
    const QString second = sink->currentLogFilePath();
    write("third");

    EXPECT_NE(first, second);
    EXPECT_TRUE(QFileInfo(second).fileName().endsWith(QStringLiteral("-089 2.log")));
    // Plain name order would be wrong here: a space sorts before a dot, which would put "-089
    // 2.log" ahead of "-089.log".
    const QStringList sorted = sink->sortedLogFilePaths();
    ASSERT_EQ(sorted.size(), 3);
    EXPECT_EQ(sorted.at(0), first);
    EXPECT_EQ(sorted.at(1), second);
    EXPECT_EQ(sorted.at(2), sink->currentLogFilePath());
}

TEST_F(RollingLogFileSinkTest, ANewSinkContinuesAYoungFileAndTrimsOldOnes)
{
    QDir().mkpath(folder);
    // The ASSERT leaves just this lambda, not the test, and requires it to return void.
    const auto touch = [&](const QString &name, const QByteArray &content) {
        QFile file(QDir(folder).filePath(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(content);
    };
    // The files are all written now, so their age lies in their names alone. At 05:06 on 4 March
    // the newest is about five hours old and is continued; the other three are over a day old, and
    // with a limit of three the one of 1 February goes.
    touch(kPrefix + QStringLiteral(" 2026-02-01--00-00-00-000.log"), "old\n");
    touch(kPrefix + QStringLiteral(" 2026-02-02--00-00-00-000.log"), "old\n");
    touch(kPrefix + QStringLiteral(" 2026-03-01--00-00-00-000.log"), "old\n");
    touch(kPrefix + QStringLiteral(" 2026-03-04--00-00-00-000.log"), "earlier today\n");
    // Neither name has this sink's prefix, so both must survive the trimming, even the one dated
    // 2020.
    touch(QStringLiteral("other.log"), "not ours\n");
    touch(QStringLiteral("com.other.App 2020-01-01--00-00-00-000.log"), "not ours\n");

    auto sink = makeSink();
    write("continued");

    EXPECT_EQ(QFileInfo(sink->currentLogFilePath()).fileName(), kPrefix + QStringLiteral(" 2026-03-04--00-00-00-000.log"));
    EXPECT_TRUE(contents(sink->currentLogFilePath()).startsWith("earlier today\n"));
    EXPECT_TRUE(contents(sink->currentLogFilePath()).endsWith("  continued\n"));
    EXPECT_EQ(logFileNames(), (QStringList{kPrefix + QStringLiteral(" 2026-02-02--00-00-00-000.log"),
                                           kPrefix + QStringLiteral(" 2026-03-01--00-00-00-000.log"),
                                           kPrefix + QStringLiteral(" 2026-03-04--00-00-00-000.log")}));
    EXPECT_TRUE(QFileInfo::exists(QDir(folder).filePath(QStringLiteral("other.log"))));
    EXPECT_TRUE(QFileInfo::exists(QDir(folder).filePath(QStringLiteral("com.other.App 2020-01-01--00-00-00-000.log"))));

    // A day later the same launch goes on in a new file and the oldest one goes.
    now += 24h;
    // The continued file is now 29 hours old by its name, so a new one is opened and the file of 2
    // February drops out to keep three.
    write("next day");
    EXPECT_EQ(QFileInfo(sink->currentLogFilePath()).fileName(), kPrefix + QStringLiteral(" 2026-03-05--05-06-07-089.log"));
    EXPECT_EQ(logFileNames().size(), 3);
    EXPECT_FALSE(logFileNames().contains(kPrefix + QStringLiteral(" 2026-02-02--00-00-00-000.log")));
}

TEST_F(RollingLogFileSinkTest, AnUnwritableFolderLosesLinesWithoutFailing)
{
    // A regular file where the folder should be: nothing can be created in it.
    const QString parent = testing_support::makeTempDir();
    folder = parent + QStringLiteral("/Logs");
    QFile blocker(folder);
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();

    auto sink = makeSink();
    write("lost");
    logger->flush();
    // With no file open the path is empty, and the write and the flush return without an error
    // reaching the caller.
    EXPECT_TRUE(sink->currentLogFilePath().isEmpty());
    // The file standing in the folder's place must not have received the line either.
    EXPECT_EQ(QFileInfo(folder).size(), 0);
}
