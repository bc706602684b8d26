// The application as a user starts it: a real process on the test display.
#include "support/test_support.h"

#include <QProcess>

#include <gtest/gtest.h>

namespace {

QString runTool(const QString &program, const QStringList &arguments)
{
    QProcess tool;
    tool.start(program, arguments);
    tool.waitForFinished(10000);
    return QString::fromUtf8(tool.readAllStandardOutput());
}

bool mainWindowListed()
{
    // wmctrl -lx lists managed windows with their class ("movira.Movira").
    return runTool(QStringLiteral("wmctrl"), {QStringLiteral("-lx")}).contains(QStringLiteral("movira.Movira"));
}

} // namespace

TEST(Application, OpensItsMainWindowAndExitsCleanlyWhenItIsClosed)
{
    const QString binary = qEnvironmentVariable("MOVIRA_BINARY");
    ASSERT_FALSE(binary.isEmpty());
    QProcess app;
    app.setProcessChannelMode(QProcess::ForwardedChannels);
    app.start(binary, {});
    ASSERT_TRUE(app.waitForStarted());

    ASSERT_TRUE(testing_support::waitFor(mainWindowListed, std::chrono::seconds(20)))
        << "the main window did not appear on the display";

    // Close it the way a user does: through the window manager's close request.
    runTool(QStringLiteral("wmctrl"), {QStringLiteral("-x"), QStringLiteral("-c"), QStringLiteral("movira.Movira")});
    ASSERT_TRUE(app.waitForFinished(20000)) << "the application did not exit after its window was closed";
    EXPECT_EQ(app.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(app.exitCode(), 0);
}
