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
