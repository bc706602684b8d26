// The end of the application as a person meets it, on the real binary with a fresh home:
// a quit during a recording keeps the recording, a quit during an export does not wait for
// it, and the application's last log line comes after everything it held has gone, its
// threads included.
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

// Nothing the application logs comes after its last line, and every thread of its own had
// ended before it (it names those still running).
void expectTheLastLineIsLast(const MoviraSession &session)
{
    const QStringList lines = logLines(session.log);
    ASSERT_FALSE(lines.isEmpty());
    const qsizetype left = lineIndex(lines, QStringLiteral("threads still running at the end"));
    EXPECT_EQ(left, -1) << lines.value(left).toStdString();
    EXPECT_TRUE(lines.last().contains(kLastLine)) << "logged after the quit's last line:\n"
                                                  << lines.mid(std::max<qsizetype>(0, lineIndex(lines, kLastLine)))
                                                         .join(QLatin1Char('\n'))
                                                         .toStdString();
}

// A long movie that the exporter must encode again whole (MPEG-4 Part 2 pictures cannot be
// copied into H.264): fifteen minutes of a still colour, ten seconds made and repeated,
// long enough to export that the quit meets the export under way.
bool runFfmpeg(const QStringList &arguments)
{
    QProcess ffmpeg;
    ffmpeg.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    ffmpeg.start(QStringLiteral("ffmpeg"), QStringList{QStringLiteral("-hide_banner"), QStringLiteral("-loglevel"),
                                                       QStringLiteral("error"), QStringLiteral("-nostdin"), QStringLiteral("-y")}
                                               + arguments);
    return ffmpeg.waitForFinished(120000) && ffmpeg.exitStatus() == QProcess::NormalExit && ffmpeg.exitCode() == 0;
}

bool writeLongMovie(const QString &path)
{
    const QString part = makeTempDir(QStringLiteral("long-movie")) + QStringLiteral("/ten-seconds.mp4");
    return runFfmpeg({QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                      QStringLiteral("color=c=0x2060a0:s=640x360:r=30"), QStringLiteral("-t"), QStringLiteral("10"),
                      QStringLiteral("-c:v"), QStringLiteral("mpeg4"), QStringLiteral("-q:v"), QStringLiteral("10"), part})
           && runFfmpeg({QStringLiteral("-stream_loop"), QStringLiteral("89"), QStringLiteral("-i"), part,
                         QStringLiteral("-c"), QStringLiteral("copy"), path});
}

QStringList filesIn(const QString &folder, const QStringList &patterns)
{
    return QDir(folder).entryList(patterns, QDir::Files | QDir::Hidden);
}

// Whether the recorded-files window (its frame) shows a row at this index: its name and
// size are drawn in light text on the row.
bool listShowsRow(const QRect &list, int row)
{
    const QImage band = grab(QRect(list.topLeft() + QPoint(16, 32 + 36 * row + 4), QSize(list.width() / 2, 28)));
    int light = 0;
    for (int y = 0; y < band.height(); ++y)
        for (int x = 0; x < band.width(); ++x)
            light += qGray(band.pixel(x, y)) > 140 ? 1 : 0;
    return light > 20;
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
    spin(3s); // a few seconds of the screen before the quit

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

// A recording of the screen with system sound and the microphone, quit while it runs: the
// threads of the capture, the sound server's connection and the queues have all ended
// before the application's last line.
TEST(ApplicationShutdown, ARecordingWithSoundAtTheQuitLeavesNoThreadOfTheApplicationRunning)
{
    MoviraSession session;
    std::string failure;
    ASSERT_TRUE(session.launch({.countdown = false, .systemSound = true, .microphone = true}, &failure)) << failure;
    ASSERT_TRUE(session.runAgain({QStringLiteral("--action"), QStringLiteral("start-stop")}));
    ASSERT_TRUE(session.waitForLine(kStarted, 20s)) << "the recording did not start";
    // Something recorded: the movie has reached the disk twice.
    ASSERT_NO_FATAL_FAILURE(waitForTheMovieToGrow(session, 2));

    ASSERT_TRUE(quitAndWait(session, 120s));
    ASSERT_TRUE(session.waitForStoredRecording()) << "the recording was not listed";
    ASSERT_GE(lineIndex(logLines(session.log), kLastLine), 0) << "no last line";
    expectTheLastLineIsLast(session);
}

// An export under way in the editor at the quit is called off: the application ends without
// waiting for it, leaves neither the export nor its temporary file behind, and logs nothing
// after its last line.
TEST(ApplicationShutdown, AnEditorExportUnderWayAtTheQuitIsCalledOffAndLeavesNoFile)
{
    XTestPointer pointer;
    ASSERT_TRUE(pointer.isValid());
    MoviraSession session;
    // A long movie in the recordings folder; the launch scan lists it.
    const QString movie = QDir(session.output).filePath(QStringLiteral("long-movie.mp4"));
    ASSERT_TRUE(writeLongMovie(movie));
    std::string failure;
    const std::optional<QRect> mainWindow =
        session.launch({.countdown = false, .systemSound = false, .microphone = false}, &failure);
    ASSERT_TRUE(mainWindow) << failure;
    ASSERT_TRUE(session.waitForLine(QStringLiteral("1 listed"), 60s)) << "the launch scan did not list the movie";

    // A short recording brings the recorded-files window; the movie is its second row (the
    // list shows the newest first).
    ASSERT_TRUE(session.runAgain({QStringLiteral("--action"), QStringLiteral("start-stop")}));
    ASSERT_TRUE(session.waitForLine(kStarted, 20s)) << "the recording did not start";
    spin(2s); // a short recording's length
    ASSERT_TRUE(session.runAgain({QStringLiteral("--action"), QStringLiteral("start-stop")}));
    const std::optional<QRect> list = session.waitForWindow(kRecordFilesTitle, 60s);
    ASSERT_TRUE(list) << "the recorded-files window did not appear";
    ASSERT_TRUE(session.waitForLine(QStringLiteral("record file process finished."), 60s));
    ASSERT_TRUE(waitFor([&] { return listShowsRow(*list, 1); }, 30s)) << "the list does not show both rows";

    // The movie opened in the editor and exported whole.
    click(pointer, list->topLeft() + QPoint(200, 32 + 36 + 18));
    click(pointer, list->topLeft() + QPoint(16 + 44 + 16, list->height() - 28));
    const std::optional<QRect> editor = session.waitForWindow(kEditorTitle, 30s);
    if (!editor) {
        saveShot(grab(QGuiApplication::primaryScreen()->geometry()), QStringLiteral("shutdown-no-editor.png"));
        FAIL() << "the editor did not open";
    }
    // The editor takes clicks once its tool bar is drawn: the live export-all button shows.
    const QRect exportAll(editor->x() + kExportAllX - 55, editor->y() + kToolBarY - 15, 110, 30);
    ASSERT_TRUE(waitFor([&] { return accentButton(exportAll).has_value(); }, 30s)) << "the editor's tool bar is not drawn";
    click(pointer, editor->topLeft() + QPoint(kExportAllX, kToolBarY));
    ASSERT_TRUE(commitEditorAlert(pointer, *editor)) << "no export confirmation";
    ASSERT_TRUE(waitFor([&] { return !filesIn(session.output, {QStringLiteral(".*.part.*")}).isEmpty(); }, 60s))
        << "the export did not start";

    ASSERT_TRUE(quitAndWait(session, 120s));
    EXPECT_GE(session.lineCount(QStringLiteral("the export was cancelled")), 1) << "the export was not called off";
    EXPECT_EQ(session.lineCount(QStringLiteral("export all slice success.")), 0);
    EXPECT_EQ(filesIn(session.output, {QStringLiteral("*.part.*"), QStringLiteral("*_edit.*")}), QStringList())
        << "the export left a file behind";
    EXPECT_TRUE(QFileInfo::exists(movie));
    expectTheLastLineIsLast(session);
}
