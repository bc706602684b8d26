// The X server going away during a recording (the desktop session ended under it, the
// server crashed): the application ends without a crash, the part recorded is kept, the
// default output is given back and the next start lists the recording.
#include "support/movira_app_session.h"
#include "support/x11_test_support.h"

#include "platform/media/media_test_support.h"

#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using namespace testing_support;

namespace {

const QString kStarted = QStringLiteral("recording did start.");

// Every crash report below `folder`, each with what it says.
std::string crashReports(const QString &folder)
{
    std::string reports;
    QDirIterator files(folder, {QStringLiteral("crash-*")}, QDir::Files, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        QFile report(files.next());
        report.open(QIODevice::ReadOnly);
        reports += report.fileName().toStdString() + ":\n" + report.readAll().toStdString() + "\n";
    }
    return reports;
}

QString defaultSink()
{
    return runTool(QStringLiteral("pactl"), {QStringLiteral("get-default-sink")}).trimmed();
}

} // namespace

TEST(DisplayLost, TheXServerGoingAwayDuringARecordingEndsTheApplicationWithoutACrashAndKeepsTheRecording)
{
    MoviraSession session;
    std::string failure;
    QString movie;
    {
        // A desktop of its own, with a window manager, that can go away under the application.
        PrivateXServer display(QStringLiteral("1280x720x24"));
        ASSERT_TRUE(display.start()) << "Xvfb did not start";
        const ScopedDisplay onIt(display.display());
        QProcess windowManager;
        windowManager.start(QStringLiteral("openbox"), {QStringLiteral("--sm-disable")});
        ASSERT_TRUE(windowManager.waitForStarted());

        ASSERT_TRUE(session.launch({.countdown = false, .systemSound = true, .microphone = false}, &failure)) << failure;
        ASSERT_TRUE(waitFor([] { return defaultSink() == QStringLiteral("com.tolvane.audio.device"); }, 30s));
        ASSERT_TRUE(session.runAgain({QStringLiteral("--action"), QStringLiteral("start-stop")}));
        ASSERT_TRUE(session.waitForLine(kStarted, 30s)) << "the recording did not start";
        ASSERT_NO_FATAL_FAILURE(waitForTheMovieToGrow(session, 3));
        movie = session.recordings(QStringLiteral("mov")).value(0);

        display.kill();
        ASSERT_TRUE(session.app.waitForFinished(120000)) << "the application did not end with its display";
        windowManager.waitForFinished(10000);
    }
    EXPECT_EQ(session.app.exitStatus(), QProcess::NormalExit) << "the application crashed";
    EXPECT_EQ(crashReports(session.root), "") << "a crash was recorded";
    EXPECT_TRUE(waitFor([] { return defaultSink() == QStringLiteral("speaker"); }, 30s))
        << "the default output was not given back: " << defaultSink().toStdString();
    const media_test::FileInfo info = media_test::probeFile(movie);
    ASSERT_TRUE(info.opened && info.video) << movie.toStdString();
    EXPECT_GT(info.video->frameTimes.size(), 1u);

    // The next start, on the desktop's display, lists the recording.
    QObject::disconnect(&session.app, &QProcess::readyReadStandardOutput, nullptr, nullptr);
    session.log.clear();
    ASSERT_TRUE(session.startAndWaitForTheLaunch(&failure)) << failure;
    EXPECT_TRUE(waitFor([&] {
        const std::optional<QList<RecordFileModelPtr>> rows =
            RecordFileManager(session.root + QStringLiteral("/data/zoqmirmac/qv_data.db")).getAllRecordFileData();
        return rows && rows->size() == 1 && rows->first()->filePath() == movie && rows->first()->fileSize() > 0;
    }, 60s)) << "the recording is not listed";
}
