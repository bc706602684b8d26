/*
 * Runs the file logger and its zip export on temporary folders and looks at what ends up on disk.
 * Log lines reach a file only while a logger is set up. An error line is there when its call
 * returns, whereas the other levels are queued and written later, so tests wait before they read
 * those. The export tests put files beside the live log, make the archive and compare its entries
 * with the files they came from.
 */
#include "platform/core/Log.h"
#include "shell/CrashCapture.h"
#include "shell/base/VersionUtil.h"
#include "shell/ZXFileLoger.h"
#include "support/test_support.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>

#include <gtest/gtest.h>
#include <sys/stat.h>

using testing_support::makeTempDir;
using testing_support::waitFor;

namespace {

// A file that cannot be opened reads as empty, so a condition that is polled with this function
// simply does not hold yet and is tried again.
QByteArray contents(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Creates missing parent folders and replaces an existing file. The assertion on opening leaves
// just this function: the test is marked as failed but goes on.
void writeFile(const QString &path, const QByteArray &data)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
    file.write(data);
}

// Answers bare names in name order, from the Logs folder itself and not from its subfolders. A
// folder that does not exist gives an empty list.
QStringList logFiles(const QString &configFolder)
{
    return QDir(configFolder + QStringLiteral("/Logs")).entryList({QStringLiteral("*.log")}, QDir::Files, QDir::Name);
}

// One archive entry as Python's zipfile reads it.
struct ZipEntry
{
    QByteArray data;
    // The whole Unix mode with the file type bits, as stat() gives it, and not just the
    // permissions.
    uint mode = 0;
    QDateTime modified;
};

struct ZipListing
{
    // Stays false on each early return of readZip(), so a test that asserts it stops when the
    // archive could not be read.
    bool valid = false;
    // The map sorts by name, so keys() does not show the order inside the archive, and of two
    // entries with one name the later one remains.
    QMap<QString, ZipEntry> entries;
};

// Reads the archive with an independent reader: Python's zipfile checks every CRC and
// answers names, contents, permission bits and times.
ZipListing readZip(const QString &archivePath)
{
    // testzip() names the first damaged entry or gives None. The contents travel as base64 because
    // JSON cannot carry arbitrary bytes. The Unix mode is in the upper 16 bits of external_attr.
    static const char *script = R"(
import base64, json, sys, zipfile
with zipfile.ZipFile(sys.argv[1]) as z:
    bad = z.testzip()
    entries = [{"name": i.filename, "data": base64.b64encode(z.read(i)).decode(),
                "mode": i.external_attr >> 16, "date": list(i.date_time)} for i in z.infolist()]
print(json.dumps({"valid": bad is None, "entries": entries}))
)";
    ZipListing listing;
    const QString python = QStandardPaths::findExecutable(QStringLiteral("python3"));
    if (python.isEmpty()) {
        ADD_FAILURE() << "python3 is needed to read the archive";
        return listing;
    }
    QProcess process;
    process.start(python, {QStringLiteral("-c"), QString::fromLatin1(script), archivePath});
    // The wait also fails when Python could not be started or takes longer than 30 seconds. The
    // exit code is looked at only after the process has ended.
    if (!process.waitForFinished(30000) || process.exitCode() != 0) {
        ADD_FAILURE() << "zipfile cannot read the archive: " << process.readAllStandardError().toStdString();
        return listing;
    }
    const QJsonObject root = QJsonDocument::fromJson(process.readAllStandardOutput()).object();
    listing.valid = root.value(QStringLiteral("valid")).toBool();
    for (const QJsonValue &value : root.value(QStringLiteral("entries")).toArray()) {
        const QJsonObject object = value.toObject();
        const QJsonArray date = object.value(QStringLiteral("date")).toArray();
        ZipEntry entry;
        entry.data = QByteArray::fromBase64(object.value(QStringLiteral("data")).toString().toLatin1());
        entry.mode = uint(object.value(QStringLiteral("mode")).toInt());
        // Zip times carry no zone; the six numbers are taken as local time, so they compare with a
        // local file time.
        entry.modified = QDateTime(QDate(date[0].toInt(), date[1].toInt(), date[2].toInt()),
                                   QTime(date[3].toInt(), date[4].toInt(), date[5].toInt()));
        listing.entries.insert(object.value(QStringLiteral("name")).toString(), entry);
    }
    return listing;
}

// Follows links and gives 0 when the path cannot be examined, which no existing file has as its
// mode.
uint modeOf(const QString &path)
{
    // The word struct is required: a function with the same name hides the type.
    struct stat status{};
    return ::stat(QFile::encodeName(path).constData(), &status) == 0 ? uint(status.st_mode) : 0;
}

} // namespace

TEST(ZXFileLoger, LinesReachTheLogFileWithTimeTagFileFunctionAndLine)
{
    const QString config = makeTempDir();
    ZXFileLoger loger;
    loger.setupLoggerWithPath(config);
    EXPECT_EQ(loger.path(), config);

    // The file starts with the set-up's own line, which is written asynchronously.
    ASSERT_TRUE(waitFor([&] { return !logFiles(config).isEmpty(); }));
    const QStringList files = logFiles(config);
    ASSERT_EQ(files.size(), 1);
    // The identifier is escaped so that a dot in it matches a dot and nothing else. The time after
    // it runs down to milliseconds, as in "2026-01-02--03-04-05-678.log".
    const QRegularExpression namePattern(QRegularExpression::escape(VersionUtil::bundleIdentifier())
                                         + QStringLiteral(" \\d{4}-\\d{2}-\\d{2}--\\d{2}-\\d{2}-\\d{2}-\\d{3}\\.log$"));
    EXPECT_TRUE(namePattern.match(files.constFirst()).hasMatch()) << files.constFirst().toStdString();
    const QString logFile = config + QStringLiteral("/Logs/") + files.constFirst();

    // Keep the asynchronous writer busy, so that only a synchronous error line can be
    // in the file when the call returns.
    for (int i = 0; i < 5000; ++i)
        LOG_INFO(QStringLiteral("busy line %1").arg(i));
    // Has to stay directly above its log call, since the expected line number is counted from
    // here. The same goes for the two numbers further down.
    const int errorLine = __LINE__ + 1;
    LOG_ERROR(QStringLiteral("disk is full"));
    const QString function = Log::functionName(__PRETTY_FUNCTION__);
    // The first arg() fills the function and the second the line number. The level is spelled
    // "error" in small letters, unlike "Info" and "Warn", and the file appears without its folder.
    const QString errorText = QStringLiteral("  [error][file:zx_file_loger_test.cpp][function:%1][line:%2]:disk is full\n")
                                  .arg(function)
                                  .arg(errorLine);
    EXPECT_TRUE(contents(logFile).contains(errorText.toUtf8()));

    const int infoLine = __LINE__ + 1;
    LOG_INFO(QStringLiteral("click start record."));
    const int warnLine = __LINE__ + 1;
    LOG_WARN(QStringLiteral("camera is busy"));
    const QByteArray infoText = QStringLiteral("  [Info][file:zx_file_loger_test.cpp][function:%1][line:%2]:click start record.\n")
                                    .arg(function)
                                    .arg(infoLine)
                                    .toUtf8();
    const QByteArray warnText = QStringLiteral("  [Warn][file:zx_file_loger_test.cpp][function:%1][line:%2]:camera is busy\n")
                                    .arg(function)
                                    .arg(warnLine)
                                    .toUtf8();
    // Waiting for the last line written is enough: the lines are written in order, so the info
    // line is in the file by then too.
    ASSERT_TRUE(waitFor([&] { return contents(logFile).contains(warnText); }));

    const QStringList lines = QString::fromUtf8(contents(logFile)).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // The milliseconds follow a colon, not a dot, and two spaces come before the first bracket. No
    // message here contains a line break, so each line of the file must begin this way.
    const QRegularExpression timePrefix(QStringLiteral("^\\d{4}/\\d{2}/\\d{2} \\d{2}:\\d{2}:\\d{2}:\\d{3}  \\["));
    for (const QString &line : lines)
        EXPECT_TRUE(timePrefix.match(line).hasMatch()) << line.toStdString();
    EXPECT_TRUE(lines.constFirst().contains(
        QStringLiteral("[file:ZXFileLoger.cpp][function:ZXFileLoger::setupLoggerWithPath][line:")))
        << lines.constFirst().toStdString();
    EXPECT_TRUE(contents(logFile).contains("]:log file init success !\n"));
    // Lines of one writer keep their order.
    const QByteArray all = contents(logFile);
    EXPECT_LT(all.indexOf("busy line 4999\n"), all.indexOf(infoText));
    EXPECT_LT(all.indexOf(infoText), all.indexOf(warnText));
}

TEST(ZXFileLoger, LinesAfterTheLoggerIsGoneDoNotReachItsFile)
{
    const QString config = makeTempDir();
    {
        // The inner block ends the logger's life before the file is read. No wait is needed
        // afterwards, because its destructor writes what is still queued.
        ZXFileLoger loger;
        loger.setupLoggerWithPath(config);
        LOG_INFO(QStringLiteral("queued before the end"));
    }
    // Lines still queued are written when the logger goes away.
    ASSERT_EQ(logFiles(config).size(), 1);
    const QString logFile = config + QStringLiteral("/Logs/") + logFiles(config).constFirst();
    EXPECT_TRUE(contents(logFile).contains("]:queued before the end\n"));
    // An error line is written before the call returns, so its absence from the file can be
    // checked at once.
    LOG_ERROR(QStringLiteral("to the console only"));
    EXPECT_FALSE(contents(logFile).contains("to the console only"));
}

TEST(ZXFileLoger, SharedInstanceStaysSetUpUntilTheProcessEnds)
{
    // The process ends after this test with the shared logger still attached; its
    // queued lines must be written and nothing may crash on the way out.
    const QString config = makeTempDir();
    ZXFileLoger &shared = ZXFileLoger::sharedInstance();
    EXPECT_EQ(&shared, &ZXFileLoger::sharedInstance());
    shared.setupLoggerWithPath(config);
    EXPECT_EQ(ZXFileLoger::sharedInstance().path(), config);
    // An error line again, so that the file exists and can be read in the next statements without
    // waiting.
    LOG_ERROR(QStringLiteral("written before the end"));
    ASSERT_EQ(logFiles(config).size(), 1);
    EXPECT_TRUE(contents(config + QStringLiteral("/Logs/") + logFiles(config).constFirst()).contains("written before the end"));
    LOG_INFO(QStringLiteral("queued at the end"));
}

TEST(ZXFileLoger, ExportBeforeSetUpGivesNothing)
{
    // Without a set-up there is no folder, so the path is empty and the export answers an empty
    // string instead of an archive path.
    ZXFileLoger loger;
    EXPECT_TRUE(loger.path().isEmpty());
    EXPECT_TRUE(loger.createLogZip().isEmpty());
}

// Gives each test a logger that is already writing into its own temporary folder. GoogleTest
// builds a new fixture object per test, so files added by one test are not in the archive of
// another.
class LogExportTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        loger.setupLoggerWithPath(config);
        // The set-up line is written asynchronously; wait for it so the archive sees it.
        ASSERT_TRUE(waitFor([&] {
            // The existence of the file is not enough: the line may still be on its way, and tests
            // look for it in the archive. If the wait fails, the test body is not run.
            const QStringList files = logFiles(config);
            return !files.isEmpty() && contents(logs + QLatin1Char('/') + files.constFirst()).contains("init success");
        }));
        currentLog = logFiles(config).constFirst();
    }

    // Members are initialized in the order they are declared, and logs is built from config, so
    // config has to stay above it.
    const QString config = makeTempDir();
    const QString logs = config + QStringLiteral("/Logs");
    ZXFileLoger loger;
    QString currentLog;
};

TEST_F(LogExportTest, ArchiveHoldsEveryLogFileUnderItsRelativeName)
{
    QByteArray large;
    // The changing number keeps the text from being one line repeated: 14 * 7919 % 104729 is 6137,
    // for example. The largest product is about 31.7 million and fits an int. A line has at least
    // 25 bytes, so the text has at least 100,000, well above the 49,152 asked for below.
    for (int i = 0; i < 4000; ++i)
        large += QByteArray::number(i * 7919 % 104729) + " a line of an older log\n";
    ASSERT_GT(large.size(), 3 * 16 * 1024);
    writeFile(logs + QStringLiteral("/old/nested.log"), large);
    // Set explicitly, because the mode of a newly created file depends on the umask of the
    // process.
    ASSERT_EQ(::chmod(QFile::encodeName(logs + QStringLiteral("/old/nested.log")).constData(), 0640), 0);
    // The seconds are even on purpose: zip stores times in steps of two seconds, so an odd second
    // would not come back equal.
    const QDateTime modified(QDate(2025, 6, 7), QTime(8, 9, 10));
    {
        // A file must be open for its time to be set. ReadWrite leaves the content in place, where
        // WriteOnly would empty it. This comes after the content is written, as writing would move
        // the time again.
        QFile file(logs + QStringLiteral("/old/nested.log"));
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        ASSERT_TRUE(file.setFileTime(modified, QFileDevice::FileModificationTime));
    }
    // A folder without files still appears in the archive, by way of an empty placeholder entry
    // named .DS_Store.
    ASSERT_TRUE(QDir().mkpath(logs + QStringLiteral("/empty")));

    const QString archive = loger.createLogZip();
    ASSERT_EQ(archive, config + QStringLiteral("/log.zip"));
    const ZipListing listing = readZip(archive);
    ASSERT_TRUE(listing.valid);
    // The expected names stand in ascending order, the order in which keys() answers.
    EXPECT_EQ(listing.entries.keys(),
              (QStringList{currentLog, QStringLiteral("empty/.DS_Store"), QStringLiteral("old/nested.log")}));

    const ZipEntry nested = listing.entries.value(QStringLiteral("old/nested.log"));
    EXPECT_EQ(nested.data, large);
    EXPECT_EQ(nested.mode, modeOf(logs + QStringLiteral("/old/nested.log")));
    // Compares the permissions with the fixed value, so the check above cannot pass by both sides
    // being wrong in the same way.
    EXPECT_EQ(nested.mode & 0777, 0640u);
    EXPECT_EQ(nested.modified, modified);
    EXPECT_TRUE(listing.entries.value(currentLog).data.contains("]:log file init success !\n"));
    EXPECT_TRUE(listing.entries.value(QStringLiteral("empty/.DS_Store")).data.isEmpty());
}

TEST_F(LogExportTest, EntriesThatAreNoReadableFilesAreLeftOut)
{
    // The tests run as root, for whom permission bits make no file unreadable; a
    // dangling link cannot be opened by anyone, and a FIFO would block a reader.
    ASSERT_TRUE(QFile::link(logs + QStringLiteral("/missing-target.log"), logs + QStringLiteral("/dangling.log")));
    // Like the dangling link, the pipe has a name ending in .log, so it cannot be left out by its
    // name; what kind of entry it is has to decide.
    ASSERT_EQ(::mkfifo(QFile::encodeName(logs + QStringLiteral("/pipe.log")).constData(), 0644), 0);
    writeFile(logs + QStringLiteral("/kept.log"), "kept\n");

    const QString archive = loger.createLogZip();
    ASSERT_FALSE(archive.isEmpty());
    const ZipListing listing = readZip(archive);
    ASSERT_TRUE(listing.valid);
    EXPECT_EQ(listing.entries.keys(), (QStringList{currentLog, QStringLiteral("kept.log")}));
    EXPECT_EQ(listing.entries.value(QStringLiteral("kept.log")).data, QByteArray("kept\n"));
}

TEST_F(LogExportTest, ASecondExportReplacesTheArchive)
{
    writeFile(logs + QStringLiteral("/extra.log"), "extra\n");
    ASSERT_FALSE(loger.createLogZip().isEmpty());
    // Makes sure that the first archive did hold the extra file; otherwise its absence later would
    // prove nothing.
    ASSERT_TRUE(readZip(config + QStringLiteral("/log.zip")).entries.contains(QStringLiteral("extra.log")));

    ASSERT_TRUE(QFile::remove(logs + QStringLiteral("/extra.log")));
    const QString archive = loger.createLogZip();
    ASSERT_FALSE(archive.isEmpty());
    const ZipListing listing = readZip(archive);
    ASSERT_TRUE(listing.valid);
    // Adding to the old archive would have kept extra.log. The list also shows that the earlier
    // log.zip is not packed into the new one; it lies beside the Logs folder, not in it.
    EXPECT_EQ(listing.entries.keys(), QStringList{currentLog});
}

// Crash reports that no support server took go with the logs, in a folder of their own:
// their copies of older logs keep the names the live logs have.
TEST_F(LogExportTest, CrashReportsGoWithTheLogsInAFolderOfTheirOwn)
{
    const QString crash = CrashCapture::crashFolder(config);
    writeFile(crash + QStringLiteral("/crash-100.txt"), "signal: 11\n");
    // Has the same file name as the live log. Without the folder in front, the two would claim one
    // entry name in the archive.
    writeFile(crash + QStringLiteral("/Logs/") + currentLog, "an older copy\n");

    const QString archive = loger.createLogZip();
    ASSERT_FALSE(archive.isEmpty());
    const ZipListing listing = readZip(archive);
    ASSERT_TRUE(listing.valid);
    // Capital letters sort before small ones, so crashLog/Logs/ comes ahead of
    // crashLog/crash-100.txt.
    EXPECT_EQ(listing.entries.keys(), (QStringList{currentLog, QStringLiteral("crashLog/Logs/") + currentLog,
                                                   QStringLiteral("crashLog/crash-100.txt")}));
    EXPECT_EQ(listing.entries.value(QStringLiteral("crashLog/crash-100.txt")).data, QByteArray("signal: 11\n"));
    // The live log keeps its own content under its plain name and is not replaced by the older
    // copy.
    EXPECT_TRUE(listing.entries.value(currentLog).data.contains("init success"));
    EXPECT_TRUE(QFileInfo::exists(crash + QStringLiteral("/crash-100.txt"))) << "the report is the user's to delete";
}

TEST_F(LogExportTest, AnArchiveThatCannotBeWrittenGivesNothing)
{
    // A folder takes the archive's place. It cannot be opened as a file for writing, not even by
    // root, so the failure does not depend on permissions.
    ASSERT_TRUE(QDir().mkpath(config + QStringLiteral("/log.zip")));
    EXPECT_TRUE(loger.createLogZip().isEmpty());
}

TEST(ZipWriter, EmptyFolderGivesAValidArchiveWithoutEntries)
{
    const QString folder = makeTempDir();
    // Lies in a second temporary folder, so the archive being written is not itself found in the
    // folder to pack.
    const QString archive = makeTempDir() + QStringLiteral("/out.zip");
    std::vector<std::pair<qsizetype, qsizetype>> progress;
    ASSERT_TRUE(ZXFileLoger::createZipFileAtPath(archive, {}, folder, false,
                                                 [&](qsizetype done, qsizetype total) { progress.emplace_back(done, total); }));
    const ZipListing listing = readZip(archive);
    EXPECT_TRUE(listing.valid);
    EXPECT_TRUE(listing.entries.isEmpty());
    // Progress is told per entry, so with nothing to pack the callback is not called, not even
    // with a total of 0.
    EXPECT_TRUE(progress.empty());
}

TEST(ZipWriter, SingleFilesParentFolderNameAndProgress)
{
    const QString base = makeTempDir();
    const QString folder = base + QStringLiteral("/Logs");
    writeFile(folder + QStringLiteral("/a.log"), "a\n");
    writeFile(folder + QStringLiteral("/sub/b.log"), "b\n");
    writeFile(base + QStringLiteral("/single.txt"), "single\n");
    const QString archive = base + QStringLiteral("/out.zip");

    std::vector<std::pair<qsizetype, qsizetype>> progress;
    // With true, the folder's own name leads its entries, as in Logs/a.log; the single file goes
    // to the top level under its bare name. The file that does not exist is skipped, and the call
    // still succeeds.
    ASSERT_TRUE(ZXFileLoger::createZipFileAtPath(
        archive, {base + QStringLiteral("/single.txt"), base + QStringLiteral("/no-such-file.txt")}, folder, true,
        [&](qsizetype done, qsizetype total) { progress.emplace_back(done, total); }));

    const ZipListing listing = readZip(archive);
    ASSERT_TRUE(listing.valid);
    EXPECT_EQ(listing.entries.keys(),
              (QStringList{QStringLiteral("Logs/a.log"), QStringLiteral("Logs/sub/b.log"), QStringLiteral("single.txt")}));
    EXPECT_EQ(listing.entries.value(QStringLiteral("single.txt")).data, QByteArray("single\n"));
    // Three entries below the folder: a.log, sub and sub/b.log.
    const std::vector<std::pair<qsizetype, qsizetype>> expected{{1, 3}, {2, 3}, {3, 3}};
    EXPECT_EQ(progress, expected);
}

TEST(ZipWriter, AnArchiveInAMissingFolderFails)
{
    const QString folder = makeTempDir();
    writeFile(folder + QStringLiteral("/a.log"), "a\n");
    // The parent folder of the archive is not created on the way; the call answers false. The
    // progress callback may be left out.
    EXPECT_FALSE(ZXFileLoger::createZipFileAtPath(makeTempDir() + QStringLiteral("/missing/out.zip"), {}, folder, false));
}
