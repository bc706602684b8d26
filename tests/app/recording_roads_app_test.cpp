// Roads off the usual one where a recording must not be lost, on the real binary with a
// fresh home: a Movira started from a terminal ends as the desktop's end does when the
// terminal asks it to, a limit on the size of files ends a recording as a full disk does,
// and a recordings folder that cannot be written is refused before the countdown.
#include "support/mounted_disk.h"
#include "support/movira_app_session.h"

#include "platform/media/media_test_support.h"

#include <QDir>
#include <QFileInfo>
#include <QPainter>
#include <QProcess>
#include <QRandomGenerator>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include <gtest/gtest.h>

#include <csignal>

#include <sys/resource.h>

using namespace std::chrono_literals;
using namespace testing_support;

namespace {

const QString kStarted = QStringLiteral("recording did start.");

// Ctrl+C (SIGINT) and a closed terminal (SIGHUP) finish a running recording, list it at
// once, give the default output back and exit with status 0.
struct QuitSignal
{
    const char *name;
    int signal;
};

void PrintTo(const QuitSignal &quit, std::ostream *out)
{
    *out << quit.name;
}

class QuitSignalTest : public ::testing::TestWithParam<QuitSignal>
{
};

} // namespace

TEST_P(QuitSignalTest, FinishesTheRecordingListsItGivesTheOutputBackAndExitsWithStatusZero)
{
    MoviraSession session;
    std::string failure;
    ASSERT_TRUE(session.launch({.countdown = false, .systemSound = true, .microphone = false}, &failure)) << failure;
    // The virtual device is the default output while Movira runs with system sound.
    ASSERT_TRUE(waitFor([] { return runTool(QStringLiteral("pactl"), {QStringLiteral("get-default-sink")}).trimmed()
                                    == QStringLiteral("com.tolvane.audio.device"); }, 30s));
    ASSERT_TRUE(session.runAgain({QStringLiteral("--action"), QStringLiteral("start-stop")}));
    ASSERT_TRUE(session.waitForLine(kStarted, 30s)) << "the recording did not start";
    // Some recorded pictures before the signal: the first fragment of the file is written.
    ASSERT_TRUE(waitFor([&] {
        const QStringList files = session.recordings(QStringLiteral("mov"));
        return !files.isEmpty() && QFileInfo(files.first()).size() > 0;
    }, 60s)) << "nothing was written";

    ::kill(pid_t(session.app.processId()), GetParam().signal);
    ASSERT_TRUE(session.app.waitForFinished(120000)) << "the application did not end";
    EXPECT_EQ(session.app.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(session.app.exitCode(), 0);
    EXPECT_TRUE(session.lineTime(QStringLiteral("application will terminate."))) << session.log.toStdString();

    // Listed by this run, not by the next start's scan of the folder.
    const RecordFileModelPtr stored = session.waitForStoredRecording();
    ASSERT_TRUE(stored) << "the recording was not finished and listed";
    EXPECT_GT(stored->fileDuration(), 0);
    EXPECT_GT(QFileInfo(stored->filePath()).size(), 0);
    EXPECT_EQ(runTool(QStringLiteral("pactl"), {QStringLiteral("get-default-sink")}).trimmed(), QStringLiteral("speaker"));
}

INSTANTIATE_TEST_SUITE_P(Terminal, QuitSignalTest,
                         ::testing::Values(QuitSignal{"Interrupt", SIGINT}, QuitSignal{"HangUp", SIGHUP}),
                         [](const auto &info) { return std::string(info.param.name); });

namespace {

// The application's windows other than its main window (an alert, the recorded-files window).
QList<MoviraWindow> otherWindows()
{
    QList<MoviraWindow> others;
    for (const MoviraWindow &window : moviraWindows())
        if (window.frame.size() != QSize(628, 208))
            others << window;
    return others;
}


// A window of noise that changes many times a second: a recording of the screen grows fast.
class NoiseWindow : public QWidget
{
public:
    NoiseWindow()
    {
        setGeometry(100, 100, 480, 360);
        connect(&m_timer, &QTimer::timeout, this, qOverload<>(&QWidget::update));
        m_timer.start(40);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QImage noise(size(), QImage::Format_RGB32);
        for (int y = 0; y < noise.height(); ++y) {
            auto *line = reinterpret_cast<quint32 *>(noise.scanLine(y));
            for (int x = 0; x < noise.width(); ++x)
                line[x] = QRandomGenerator::global()->generate();
        }
        QPainter(this).drawImage(0, 0, noise);
    }

private:
    QTimer m_timer;
};

} // namespace

// A recordings folder on a read-only disk: the start is refused before any countdown, with
// an alert, and the log names the folder; nothing is recorded.
TEST(RecordingRoads, ARecordingsFolderThatCannotBeWrittenIsRefusedBeforeTheCountdown)
{
    MoviraSession session;
    const QString diskFolder = session.root + QStringLiteral("/read-only");
    QDir().mkpath(diskFolder + QStringLiteral("/recordings"));
    MountedDisk disk(diskFolder, MountedDisk::readOnlyBind(diskFolder));
    if (!disk.mounted())
        GTEST_SKIP() << "a folder cannot be mounted read-only here: " << disk.why().toStdString();
    session.output = session.root + QStringLiteral("/read-only/recordings");
    ASSERT_FALSE(QFile(session.output + QStringLiteral("/probe")).open(QIODevice::WriteOnly)) << "the disk is writable";
    std::string failure;
    ASSERT_TRUE(session.launch({.countdown = true, .systemSound = false, .microphone = false}, &failure)) << failure;

    ASSERT_TRUE(session.runAgain({QStringLiteral("--action"), QStringLiteral("start-stop")}));
    ASSERT_TRUE(session.waitForLine(QStringLiteral("record road ends: the recordings folder cannot be written"), 30s))
        << session.log.toStdString();
    EXPECT_TRUE(session.lineTime(session.output + QStringLiteral(" cannot be written"))) << "the log does not name the folder";
    EXPECT_TRUE(waitFor([] { return !otherWindows().isEmpty(); }, 15s)) << "no alert came";
    // The countdown hides the main window first.
    EXPECT_TRUE(moviraMainWindowFrame().has_value()) << "the main window went away: the countdown ran";
    EXPECT_FALSE(session.lineTime(QStringLiteral("record manager start wiht preset."))) << "the engine was asked to start";
    EXPECT_TRUE(QDir(session.output).entryList(QDir::Files | QDir::Hidden).isEmpty());
}

// A limit on the size of the files the application writes (`ulimit -f`) ends a recording as a
// full disk does: the application is not killed by it, says why, and keeps what it wrote.
TEST(RecordingRoads, AFileSizeLimitEndsTheRecordingAsAFullDiskWithoutEndingTheApplication)
{
    constexpr rlim_t kLimit = 1024 * 1024;
    MoviraSession session;
    session.app.setChildProcessModifier([] {
        const rlimit limit{kLimit, kLimit};
        ::setrlimit(RLIMIT_FSIZE, &limit);
    });
    std::string failure;
    ASSERT_TRUE(session.launch({.countdown = false, .systemSound = false, .microphone = false}, &failure)) << failure;
    ASSERT_TRUE(session.runAgain({QStringLiteral("--action"), QStringLiteral("start-stop")}));
    ASSERT_TRUE(session.waitForLine(kStarted, 30s)) << "the recording did not start";

    // The screen changes all the time, so the limit is reached soon.
    NoiseWindow noise;
    noise.show();
    ASSERT_TRUE(waitFor([&] { return noise.windowHandle() && noise.windowHandle()->isExposed(); }, 30s));
    ASSERT_TRUE(waitFor([&] { return session.lineTime(QStringLiteral("handle recording finished with error")).has_value()
                                     || session.app.state() == QProcess::NotRunning; }, 120s))
        << "the recording did not reach the limit: "
        << QStringList(QDir(session.output).entryList(QDir::Files)).join(QLatin1Char(' ')).toStdString() << " "
        << QFileInfo(session.recordings(QStringLiteral("mov")).value(0)).size() << " bytes";
    ASSERT_EQ(session.app.state(), QProcess::Running) << "the application ended: " << session.log.toStdString();
    EXPECT_TRUE(waitFor([] { return !otherWindows().isEmpty(); }, 30s)) << "nothing told the user";
    const QStringList movies = session.recordings(QStringLiteral("mov"));
    ASSERT_EQ(movies.size(), 1) << session.log.toStdString();
    EXPECT_GT(QFileInfo(movies.first()).size(), 0);
    EXPECT_LE(QFileInfo(movies.first()).size(), qint64(kLimit));

    session.end();
    EXPECT_EQ(session.app.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(session.app.exitCode(), 0);
}

// A screen recording without sound is written as it goes, as one with sound is: a kill
// leaves the fragments written before it, which play (the launch scan repairs the rest).
TEST(RecordingRoads, ARecordingWithoutSoundKilledKeepsWhatWasWrittenBeforeTheKill)
{
    MoviraSession session;
    std::string failure;
    ASSERT_TRUE(session.launch({.countdown = false, .systemSound = false, .microphone = false}, &failure)) << failure;
    ASSERT_TRUE(session.runAgain({QStringLiteral("--action"), QStringLiteral("start-stop")}));
    ASSERT_TRUE(session.waitForLine(kStarted, 30s)) << "the recording did not start";
    // Fragments of half a second's pictures at most reach the disk while it records: the
    // file grows three times before the kill.
    QString movie;
    qint64 size = 0;
    for (int fragment = 0; fragment < 3; ++fragment) {
        ASSERT_TRUE(waitFor([&] {
            movie = session.recordings(QStringLiteral("mov")).value(0);
            return QFileInfo(movie).size() > size;
        }, 60s)) << "nothing more was written while recording: " << size << " bytes";
        size = QFileInfo(movie).size();
    }

    session.app.kill();
    ASSERT_TRUE(session.app.waitForFinished(30000));
    const media_test::FileInfo info = media_test::probeFile(movie);
    ASSERT_TRUE(info.opened && info.video) << movie.toStdString();
    EXPECT_FALSE(info.audio) << "a sound track without sound";
    // The fragment being written at the kill may be cut; the ones before it play.
    EXPECT_GT(info.video->frameTimes.size(), 1u);
}
