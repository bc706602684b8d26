// The end of the application as a person meets it, on the real binary with a fresh home:
// a quit during a recording keeps the recording, a quit during an export does not wait for
// it, and the application's last log line comes after everything it held has gone.
#include "support/editor_app_support.h"
#include "support/movira_app_session.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>

#include <gtest/gtest.h>

#include <csignal>

using namespace std::chrono_literals;
using namespace testing_support;

namespace {

const QString kStarted = QStringLiteral("recording did start.");
const QString kLastLine = QStringLiteral("application exits with status 0");

// The application's log lines ("... [Info][file:...") in the order it wrote them, from its
// terminal output; other output (Qt's, the sound server's) is left out.
QStringList logLines(const QString &output)
{
    QStringList lines;
    for (const QString &line : output.split(QLatin1Char('\n'), Qt::SkipEmptyParts))
        if (line.contains(QStringLiteral("[Info][")) || line.contains(QStringLiteral("[Warn]["))
            || line.contains(QStringLiteral("[error][")))
            lines << line;
    return lines;
}

// The index of the first line holding `text`, or -1.
qsizetype lineIndex(const QStringList &lines, const QString &text)
{
    for (qsizetype i = 0; i < lines.size(); ++i)
        if (lines.at(i).contains(text))
            return i;
    return -1;
}

// Ends the application by SIGTERM (the session's end, the quit item's way) and waits for the
// process, with a deadline far beyond any bounded step of its shutdown.
::testing::AssertionResult quitAndWait(MoviraSession &session, std::chrono::milliseconds deadline)
{
    ::kill(pid_t(session.app.processId()), SIGTERM);
    if (!session.app.waitForFinished(int(deadline.count())))
        return ::testing::AssertionFailure() << "the application did not end";
    session.app.waitForReadyRead(100); // the last of its output
    if (session.app.exitStatus() != QProcess::NormalExit || session.app.exitCode() != 0)
        return ::testing::AssertionFailure() << "the application ended with status " << session.app.exitCode();
    return ::testing::AssertionSuccess();
}

// Nothing the application logs comes after its last line.
void expectTheLastLineIsLast(const MoviraSession &session)
{
    const QStringList lines = logLines(session.log);
    ASSERT_FALSE(lines.isEmpty());
    EXPECT_TRUE(lines.last().contains(kLastLine)) << "logged after the quit's last line:\n"
                                                  << lines.mid(std::max<qsizetype>(0, lineIndex(lines, kLastLine)))
                                                         .join(QLatin1Char('\n'))
                                                         .toStdString();
}

} // namespace

// A recording under way at the quit is stopped and kept as a stop keeps it, listed, and the
// capture it held is released before the application's last line.
TEST(ApplicationShutdown, ARecordingRunningAtTheQuitIsKeptListedAndItsCaptureReleasedBeforeTheEnd)
{
    MoviraSession session;
    std::string failure;
    ASSERT_TRUE(session.launch({.countdown = false, .systemSound = false, .microphone = false}, &failure)) << failure;
    ASSERT_TRUE(session.runAgain({QStringLiteral("--action"), QStringLiteral("start-stop")}));
    ASSERT_TRUE(session.waitForLine(kStarted, 20s)) << "the recording did not start";
    // Some pictures in the file before the quit.
    ASSERT_TRUE(waitFor([&] {
        const QFileInfoList files = QDir(session.output).entryInfoList(QDir::Files);
        return !files.isEmpty() && files.first().size() > 0;
    }, 20s));

    ASSERT_TRUE(quitAndWait(session, 120s));
    const RecordFileModelPtr stored = session.waitForStoredRecording();
    ASSERT_TRUE(stored) << "the recording was not listed";
    EXPECT_GT(stored->fileDuration(), 0);
    EXPECT_TRUE(QFileInfo(stored->filePath()).size() > 0);

    const QStringList lines = logLines(session.log);
    const qsizetype released = lineIndex(lines, QStringLiteral("capture released."));
    const qsizetype last = lineIndex(lines, kLastLine);
    ASSERT_GE(last, 0) << "no last line";
    ASSERT_GE(released, 0) << "the capture's release was not logged before the end";
    EXPECT_LT(released, last);
    expectTheLastLineIsLast(session);
}

// A quit while the editor exports a long movie: the application ends, the export is
// cancelled rather than waited for, no part of the export is left in the folder, and
// nothing is logged after the quit's last line.
TEST(ApplicationShutdown, AQuitDuringAnEditorExportCancelsItAndLeavesNoPartialFile)
{
    ASSERT_FALSE(qEnvironmentVariable("MOVIRA_BINARY").isEmpty());
    XTestPointer pointer;
    ASSERT_TRUE(pointer.isValid());
    MoviraSession session;
    // A long movie whose pictures the export must encode again (MPEG-4 part 2 is cheap to
    // write, and only H.264 pictures are copied): the launch lists it as a recording.
    const QString movie = QDir(session.output).filePath(QStringLiteral("long-movie.mp4"));
    QProcess writer;
    writer.start(QStringLiteral("ffmpeg"),
                 {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-f"), QStringLiteral("lavfi"),
                  QStringLiteral("-i"), QStringLiteral("testsrc2=size=1280x720:rate=30"), QStringLiteral("-t"),
                  QStringLiteral("600"), QStringLiteral("-c:v"), QStringLiteral("mpeg4"), QStringLiteral("-q:v"),
                  QStringLiteral("8"), QStringLiteral("-an"), movie});
    ASSERT_TRUE(writer.waitForFinished(600000) && writer.exitCode() == 0) << writer.readAllStandardError().toStdString();

    std::string failure;
    const std::optional<QRect> mainWindow =
        session.launch({.countdown = false, .systemSound = false, .microphone = false}, &failure);
    ASSERT_TRUE(mainWindow) << failure;
    ASSERT_TRUE(session.waitForLine(QStringLiteral("1 listed"), 60s)) << "the launch did not list the movie";

    // The recorded-files window from the main window's list button, the movie in the editor.
    click(pointer, mainWindow->topLeft() + QPoint(20 + 8, 30 + 178 - 13 - 8));
    const std::optional<QRect> list = session.waitForWindow(kRecordFilesTitle, 30s);
    ASSERT_TRUE(list) << "the recorded-files window did not appear";
    click(pointer, list->topLeft() + QPoint(200, 32 + 18));
    click(pointer, list->topLeft() + QPoint(16 + 44 + 16, list->height() - 28));
    const std::optional<QRect> editor = session.waitForWindow(kEditorTitle, 30s);
    ASSERT_TRUE(editor) << "the editor did not open";
    spin(2s); // the movie's time line is laid out

    // Export all, confirmed; then quit while it runs.
    click(pointer, editor->topLeft() + QPoint(kExportAllX, kToolBarY));
    ASSERT_TRUE(commitEditorAlert(pointer, *editor)) << "no export confirmation";
    const auto partFiles = [&] {
        return QDir(session.output).entryList({QStringLiteral("*.part.*")}, QDir::Files | QDir::Hidden);
    };
    ASSERT_TRUE(waitFor([&] { return !partFiles().isEmpty(); }, 30s)) << "the export did not begin";

    // Far below what encoding ten minutes again takes, far beyond the shutdown's own bounds.
    ASSERT_TRUE(quitAndWait(session, 60s));
    EXPECT_TRUE(partFiles().isEmpty()) << partFiles().join(QLatin1Char(' ')).toStdString();
    EXPECT_TRUE(QDir(session.output).entryList({QStringLiteral("*_edit.*")}, QDir::Files).isEmpty())
        << "the export was finished, not cancelled";
    EXPECT_GE(lineIndex(logLines(session.log), QStringLiteral("the export was cancelled")), 0)
        << "the export was not cancelled";
    expectTheLastLineIsLast(session);
}
