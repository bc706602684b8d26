// The test services that scripts/test starts are really there: every test that
// records the screen or sound relies on them.
#include <QProcess>
#include <QProcessEnvironment>

#include <gtest/gtest.h>

namespace {
// Runs a program to its end and returns what it wrote to standard output. A program that cannot
// start, needs more than 10 seconds, crashes or exits with a code other than 0 gives an empty
// string, so one isEmpty() check in the caller covers all of these.
QString run(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForFinished(10000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        return QString();
    return QString::fromUtf8(process.readAllStandardOutput());
}
} // namespace

TEST(TestServices, XDisplayAnswersWithTheTestScreen)
{
    ASSERT_FALSE(qEnvironmentVariableIsEmpty("DISPLAY")) << "run the tests through scripts/test";
    const QString info = run(QStringLiteral("xdpyinfo"), {});
    ASSERT_FALSE(info.isEmpty()) << "the X display does not answer";
    EXPECT_TRUE(info.contains(QStringLiteral("1920x1080 pixels")));
    // xdpyinfo also lists the extensions of the display; this one lets images pass through shared
    // memory.
    EXPECT_TRUE(info.contains(QStringLiteral("MIT-SHM")));
}

TEST(TestServices, SoundServerHasTheNullSinksAndAMicrophoneThatIsNoMonitor)
{
    const QString sinks = run(QStringLiteral("pactl"), {QStringLiteral("list"), QStringLiteral("short"), QStringLiteral("sinks")});
    ASSERT_FALSE(sinks.isEmpty()) << "the PulseAudio server does not answer";
    EXPECT_TRUE(sinks.contains(QStringLiteral("com.tolvane.audio.device")));
    EXPECT_TRUE(sinks.contains(QStringLiteral("speaker")));

    const QString sources = run(QStringLiteral("pactl"), {QStringLiteral("list"), QStringLiteral("short"), QStringLiteral("sources")});
    bool micFound = false;
    for (const QString &line : sources.split(QLatin1Char('\n'))) {
        const QStringList fields = line.split(QLatin1Char('\t'));
        // The short listing separates its fields by tabs and has the name second. The whole field
        // must equal mic, so a longer name that merely contains it does not count, and the size
        // check passes over the empty piece after the last newline.
        if (fields.size() > 1 && fields.at(1) == QStringLiteral("mic"))
            micFound = true;
    }
    EXPECT_TRUE(micFound);
    // Existing devices are not enough: a client that names no device gets the defaults, so these
    // are checked as well.
    const QString info = run(QStringLiteral("pactl"), {QStringLiteral("info")});
    EXPECT_TRUE(info.contains(QStringLiteral("Default Source: mic")));
    EXPECT_TRUE(info.contains(QStringLiteral("Default Sink: speaker")));
}
