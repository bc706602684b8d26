// A process that crashes leaves its crash report and log files behind, and the next start
// sends them in one record before the folder goes.
#include "shell/CrashCapture.h"
#include "shell/LogServerLaunchRecords.h"
#include "shell/LogserverManager.h"
#include "support/test_support.h"

#include "event_loop_mark.h"
#include "fake_log_server_backend.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <cerrno>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

// A child process is made to crash with its data in a temporary folder, and the crash folder it
// leaves is checked file by file. The sending side is tested without a real crash: the files are
// written by hand, then sent through a manager on a scripted backend, or walked and removed
// directly. What passes from one step to the next is the state on disk, so each test makes a
// temporary folder of its own. Where the expected result is that nothing changes, the test first
// lets the event loop run past the pending answers.
extern char **environ;

namespace {

// Missing parent folders are made first, because opening a file for writing does not create them.
// A failed open ends only this helper with a fatal failure; the calling test runs on.
void writeFile(const QString &path, const QByteArray &content)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(content);
}

// A missing file and an empty one both give an empty array, so a comparison with non-empty content
// also proves that the file exists.
QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Runs the crashing child on `folder`; answers its wait status, or -1 when it hung.
int runCrashingChild(const QString &folder)
{
    const QByteArray program = MOVIRA_CRASH_CHILD;
    const QByteArray argument = QFile::encodeName(folder);
    // The array points into the two byte arrays above, which must therefore outlive the spawn
    // call; the null entry ends the list.
    char *argv[] = {const_cast<char *>(program.constData()), const_cast<char *>(argument.constData()), nullptr};
    pid_t pid = 0;
    // -2 stands for a child that could not be started or could not be watched, apart from the -1
    // of a hang.
    if (posix_spawn(&pid, program.constData(), nullptr, nullptr, argv, environ) != 0)
        return -2;
    // The child's end makes its pidfd readable.
    const int pidfd = int(syscall(SYS_pidfd_open, pid, 0));
    int status = 0;
    // Without a pidfd there is no wait with a time limit, so the child is killed and reaped at
    // once instead of being left running.
    if (pidfd < 0) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        return -2;
    }
    // The wait is limited to 20 seconds; a signal that interrupts it starts the full time again.
    pollfd ended{pidfd, POLLIN, 0};
    int ready = 0;
    do
        ready = poll(&ended, 1, 20000);
    while (ready < 0 && errno == EINTR);
    close(pidfd);
    // Zero is the timeout and a negative value a failed poll. The kill comes before waitpid, which
    // would otherwise block on a child that is still running.
    if (ready <= 0) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        return -1;
    }
    // The child has already ended, so this returns at once and frees its process entry.
    waitpid(pid, &status, 0);
    return status;
}

TEST(CrashCapture, ACrashLeavesTheCrashFileAndTheLogCopies)
{
    const QString folder = testing_support::makeTempDir();
    // The names cover each choice the capture makes: logs at the top level and in Logs are copied,
    // another extension is not, and neither is a folder whose name ends in .log.
    writeFile(QDir(folder).filePath(QStringLiteral("app.log")), "top level log\n");
    writeFile(QDir(folder).filePath(QStringLiteral("notes.txt")), "not a log\n");
    writeFile(QDir(folder).filePath(QStringLiteral("Logs/movira.log")), "rolling log\n");
    writeFile(QDir(folder).filePath(QStringLiteral("Logs/movira.1.log")), "older log\n");
    QDir().mkpath(QDir(folder).filePath(QStringLiteral("Logs/archive.log"))); // a folder, passed over

    const int status = runCrashingChild(folder);
    ASSERT_NE(status, -1) << "the crashing process hung";
    // A child that exits by itself fails here: when the capture cannot be installed it returns 2,
    // which shows as status 512.
    ASSERT_TRUE(WIFSIGNALED(status)) << "status " << status;
    EXPECT_EQ(WTERMSIG(status), SIGSEGV) << "the process ends by the signal it got";

    const QDir crash(CrashCapture::crashFolder(folder));
    const QStringList crashFiles = crash.entryList({QStringLiteral("crash-*.txt")}, QDir::Files);
    ASSERT_EQ(crashFiles.size(), 1);
    const QByteArray report = readFile(crash.filePath(crashFiles.first()));
    // 11 is SIGSEGV on Linux, and the address below is zero because the child writes through a
    // null pointer.
    EXPECT_TRUE(report.startsWith("signal: 11\n")) << report.left(200).toStdString();
    EXPECT_TRUE(report.contains("\naddress: 0x0\n"));
    EXPECT_TRUE(report.contains("backtrace:\n"));
    // The kernel gives this label to the main thread's stack in a process's memory map.
    EXPECT_TRUE(report.contains("[stack]")) << "the memory map is there";
    // The copies lie side by side in the crash folder: Logs/movira.log is found as movira.log,
    // without its subfolder.
    EXPECT_EQ(readFile(crash.filePath(QStringLiteral("app.log"))), QByteArray("top level log\n"));
    EXPECT_EQ(readFile(crash.filePath(QStringLiteral("movira.log"))), QByteArray("rolling log\n"));
    EXPECT_EQ(readFile(crash.filePath(QStringLiteral("movira.1.log"))), QByteArray("older log\n"));
    EXPECT_FALSE(crash.exists(QStringLiteral("notes.txt")));
    EXPECT_FALSE(crash.exists(QStringLiteral("archive.log")));
}

TEST(CrashCapture, ACrashWithoutLogFoldersStillLeavesTheCrashFile)
{
    const QString folder = testing_support::makeTempDir();
    const int status = runCrashingChild(folder);
    ASSERT_TRUE(WIFSIGNALED(status)) << "status " << status;
    const QDir crash(CrashCapture::crashFolder(folder));
    // With no logs to copy, the one file is the crash report itself.
    EXPECT_EQ(crash.entryList(QDir::Files).size(), 1);
}

struct Sent
{
    // The manager receives ownership through the unique_ptr below; this plain pointer is kept only
    // to script the backend and read its records, and must not be deleted. It is declared first
    // because the manager's initializer uses it.
    FakeLogServerBackend *backend = new FakeLogServerBackend;
    LogserverManager manager{std::unique_ptr<LogServerBackend>(backend)};
    Sent() { manager.installLogServer(testing_support::makeTempDir()); }
};

TEST(CrashReports, AllFilesGoInOneRecordAndTheFolderGoesOnceItIsStored)
{
    const QString folder = testing_support::makeTempDir();
    const QString crash = CrashCapture::crashFolder(folder);
    writeFile(crash + QStringLiteral("/crash-1.txt"), "signal: 11\n");
    writeFile(crash + QStringLiteral("/older/crash-0.txt"), "signal: 6\n");
    writeFile(crash + QStringLiteral("/older/deeper/app.log"), "log\n");

    // Not stored: the files stay for the next start.
    Sent refused;
    // The fake then answers false and keeps no record, which is the refusal that must leave the
    // folder alone.
    refused.backend->storesRecords = false;
    LogServerLaunchRecords::sendCrashReports(refused.manager, folder);
    ASSERT_TRUE(shell_test::eventLoopPassed()); // the refusal's answer has come
    EXPECT_TRUE(QFileInfo(crash).isDir());

    Sent sent;
    LogServerLaunchRecords::sendCrashReports(sent.manager, folder);
    ASSERT_TRUE(testing_support::waitFor([&] { return !QFileInfo::exists(crash); }));
    // Three files at three depths make one record, not one each.
    ASSERT_EQ(sent.backend->records.size(), 1);
    const QList<LogRecordField> fields = sent.backend->records.first().fields;
    EXPECT_EQ(fields.mid(0, 4), (QList<LogRecordField>{{50, qint64(1)}, {51, QByteArray("0001")}, {52, QByteArray("0001")},
                                                       {53, QByteArray("software crash")}}));
    QStringList names;
    // Each file has its own field 55. The names are sorted before comparing, so the order in which
    // the folder is walked does not matter.
    for (const LogRecordField &field : fields) {
        if (field.number == 55)
            names.append(QFileInfo(std::get<LogRecordField::File>(field.value).path).fileName());
    }
    names.sort();
    EXPECT_EQ(names, (QStringList{QStringLiteral("app.log"), QStringLiteral("crash-0.txt"), QStringLiteral("crash-1.txt")}));
}

// What the next starts make of one crash: its usage event comes once, however its files
// fare (no support server, a record stored, a record that cannot be stored), and a later
// crash is a new one.
TEST(CrashReports, ACrashIsReportedOnceAcrossStarts)
{
    struct Case
    {
        const char *name;
        bool supportServer;
        bool storesRecords;
        bool filesStay;
    };
    // The first row leaves storesRecords true on purpose: a record committed without a support
    // server would be counted and fail the total below.
    const Case cases[] = {
        {"no support server: kept for the exported logs", false, true, true},
        {"record stored", true, true, false},
        {"record not stored", true, false, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString folder = testing_support::makeTempDir();
        const QString crash = CrashCapture::crashFolder(folder);
        writeFile(crash + QStringLiteral("/crash-100.txt"), "signal: 11\n");
        writeFile(crash + QStringLiteral("/Logs/app.log"), "log\n");
        int records = 0;
        // One start of the application: a fresh manager and backend each time, over the same
        // folder. The crash is asked about before the reports are sent, since a stored record
        // takes the files away. The records are counted while the manager, which owns the backend,
        // is still alive.
        const auto start = [&](const QStringList &newFiles) {
            for (const QString &file : newFiles)
                writeFile(crash + QLatin1Char('/') + file, "signal: 6\n");
            auto *backend = new FakeLogServerBackend;
            backend->installs = c.supportServer;
            backend->storesRecords = c.storesRecords;
            LogserverManager manager{std::unique_ptr<LogServerBackend>(backend)};
            manager.installLogServer(folder);
            const bool reported = LogServerLaunchRecords::takeUnreportedCrash(folder);
            LogServerLaunchRecords::sendCrashReports(manager, folder);
            EXPECT_TRUE(shell_test::eventLoopPassed()); // the record's answer has come
            records += int(backend->records.size());
            return reported;
        };
        EXPECT_TRUE(start({}));
        EXPECT_EQ(QFileInfo(crash).isDir(), c.filesStay);
        EXPECT_FALSE(start({})) << "the same crash was reported again";
        EXPECT_EQ(QFileInfo(crash).isDir(), c.filesStay);
        // The new file makes this a later crash even where crash-100.txt is still in the folder.
        EXPECT_TRUE(start({QStringLiteral("crash-200.txt")})) << "a later crash was not reported";
        EXPECT_FALSE(start({}));
        // With a server that stores, the first start sends crash-100 and the third crash-200,
        // while the second and fourth find nothing to send: 2 records. In the other rows none is
        // kept.
        EXPECT_EQ(records, c.supportServer && c.storesRecords ? 2 : 0);
        EXPECT_EQ(QFileInfo::exists(crash + QStringLiteral("/crash-100.txt")), c.filesStay) << "files of a crash were lost";
    }
}

TEST(CrashReports, AFolderWithoutFilesStaysAndSendsNothing)
{
    const QString folder = testing_support::makeTempDir();
    const QString crash = CrashCapture::crashFolder(folder);
    Sent sent;
    LogServerLaunchRecords::sendCrashReports(sent.manager, folder); // no folder at all
    QDir().mkpath(crash + QStringLiteral("/empty/inner"));
    LogServerLaunchRecords::sendCrashReports(sent.manager, folder);
    // One mark is enough for both calls, as it runs after whatever either of them had posted.
    ASSERT_TRUE(shell_test::eventLoopPassed());
    EXPECT_TRUE(sent.backend->records.isEmpty());
    // Removal belongs to a stored record, so empty folders are left as they are.
    EXPECT_TRUE(QFileInfo(crash + QStringLiteral("/empty/inner")).isDir());
}

} // namespace

namespace {

// What the next start finds in a crash folder: every file at any depth under the folder's
// own path, links to files included, links to folders never followed.
TEST(CrashReports, TheWalkFindsEveryFileAndFollowsNoFolderLink)
{
    const QString folder = testing_support::makeTempDir();
    const QString crash = CrashCapture::crashFolder(folder);
    // Existence is about the folder, not its contents: false while it is missing, true once it is
    // made, though collect returns an empty list both times.
    EXPECT_FALSE(CrashReports::exists(crash));
    EXPECT_TRUE(CrashReports::collect(crash).isEmpty()) << "a missing folder";
    ASSERT_TRUE(QDir().mkpath(crash));
    EXPECT_TRUE(CrashReports::exists(crash));
    EXPECT_TRUE(CrashReports::collect(crash).isEmpty()) << "an empty folder";

    writeFile(crash + "/crash-1.txt", "crash");
    // Qt's directory listings skip names with a leading dot unless hidden entries are asked for,
    // so this file checks that the walk does.
    writeFile(crash + "/.hidden.log", "hidden");
    writeFile(crash + "/a/b/c/deep.log", "deep");
    ASSERT_TRUE(QDir().mkpath(crash + "/empty"));
    const QString outside = testing_support::makeTempDir();
    writeFile(outside + "/outside.log", "outside");
    // The first argument is the target and the second the link. Following this one would add
    // outside.log a second time, under folder-link.
    ASSERT_TRUE(QFile::link(outside, crash + "/folder-link"));
    ASSERT_TRUE(QFile::link(outside + "/outside.log", crash + "/file-link.log"));
    // A symbolic link can be made without its target; as it leads to no file, it is absent from
    // the expected list.
    ASSERT_TRUE(QFile::link(outside + "/gone.log", crash + "/broken-link.log"));

    QStringList found = CrashReports::collect(crash);
    found.sort();
    // Written in sorted order to match the sorted result. The linked file appears under the link's
    // path, not its target's.
    const QStringList expected{crash + "/.hidden.log", crash + "/a/b/c/deep.log", crash + "/crash-1.txt",
                               crash + "/file-link.log"};
    EXPECT_EQ(found, expected);
    // The folder as given, however it is spelt.
    QStringList again = CrashReports::collect(crash + "/");
    again.sort();
    // The trailing slash must not show in the results: a path with a double slash would differ
    // here.
    EXPECT_EQ(again, expected);

    // The hidden file, the broken link and the empty folder must all go too, or the crash folder
    // could not be removed.
    EXPECT_TRUE(CrashReports::remove(crash));
    EXPECT_FALSE(QFileInfo::exists(crash));
    EXPECT_TRUE(QFileInfo::exists(outside + "/outside.log")) << "a link is removed, not what it points to";
    EXPECT_TRUE(CrashReports::remove(crash)) << "nothing there is nothing left";
}

} // namespace
