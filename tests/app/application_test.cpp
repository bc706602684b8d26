// The application as a user starts it: a real process on the test display, with a
// fresh configuration and a sound server of its own.
#include "support/sound_test_support.h"
#include "support/test_support.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>

#include <gtest/gtest.h>

#include <csignal>

namespace {

using namespace std::chrono_literals;

QString runTool(const QString &program, const QStringList &arguments)
{
    QProcess tool;
    tool.start(program, arguments);
    tool.waitForFinished(10000);
    return QString::fromUtf8(tool.readAllStandardOutput());
}

// The id of the main window of the process `pid` among the managed (mapped) windows:
// wmctrl -lpx lists id, desktop, process id and class ("movira.Movira"). Empty when none.
QString mainWindowOf(qint64 pid)
{
    const QStringList lines = runTool(QStringLiteral("wmctrl"), {QStringLiteral("-lpx")}).split(QLatin1Char('\n'));
    for (const QString &line : lines) {
        const QStringList fields = line.simplified().split(QLatin1Char(' '));
        if (fields.size() >= 4 && fields.at(2) == QString::number(pid) && fields.at(3) == QStringLiteral("movira.Movira"))
            return fields.at(0);
    }
    return {};
}

// Fresh folders for configuration, data and the runtime socket: a user starting Movira
// for the first time.
class FreshUser
{
public:
    FreshUser() : m_root(testing_support::makeTempDir(QStringLiteral("movira-app")))
    {
        for (const char *folder : {"config", "data", "runtime"})
            QDir(m_root).mkpath(QString::fromLatin1(folder));
        QFile::setPermissions(path(QStringLiteral("runtime")), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }

    QString path(const QString &relative) const { return QDir(m_root).filePath(relative); }
    QString configFolder() const { return path(QStringLiteral("data/zoqmirmac")); }

    // The user agreed to the virtual audio device earlier.
    void giveAudioDeviceConsent() const
    {
        QDir().mkpath(path(QStringLiteral("config/Movira")));
        QFile file(path(QStringLiteral("config/Movira/Movira.conf")));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("[General]\nVirtualAudioDriverInstalled=true\n");
    }

    std::unique_ptr<QProcess> launch(const QStringList &arguments = {}, const QString &soundServer = {},
                                     QProcess::ProcessChannelMode channels = QProcess::ForwardedChannels) const
    {
        const QString binary = qEnvironmentVariable("MOVIRA_BINARY");
        auto app = std::make_unique<QProcess>();
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), path(QStringLiteral("config")));
        environment.insert(QStringLiteral("XDG_DATA_HOME"), path(QStringLiteral("data")));
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), path(QStringLiteral("runtime")));
        if (!soundServer.isEmpty())
            environment.insert(QStringLiteral("PULSE_SERVER"), soundServer);
        app->setProcessEnvironment(environment);
        app->setProcessChannelMode(channels);
        app->start(binary, arguments);
        return app;
    }

    // Every log file's text.
    QString logText() const
    {
        QString text;
        QDirIterator files(QDir(configFolder()).filePath(QStringLiteral("Logs")), {QStringLiteral("*.log")}, QDir::Files);
        while (files.hasNext()) {
            QFile file(files.next());
            if (file.open(QIODevice::ReadOnly))
                text += QString::fromUtf8(file.readAll());
        }
        return text;
    }

private:
    QString m_root;
};

QString defaultSink(const testing_support::PrivateSoundServer &server)
{
    return QString::fromUtf8(server.pactl({QStringLiteral("get-default-sink")}).value_or(QByteArray())).trimmed();
}

} // namespace

TEST(Application, AFirstLaunchSetsUpItsFilesStaysAfterItsWindowClosesAndIsRaisedByASecondLaunch)
{
    ASSERT_FALSE(qEnvironmentVariable("MOVIRA_BINARY").isEmpty());
    FreshUser user;
    user.giveAudioDeviceConsent();
    testing_support::PrivateSoundServer server;
    ASSERT_TRUE(server.start());

    std::unique_ptr<QProcess> app = user.launch({}, server.address());
    ASSERT_TRUE(app->waitForStarted());
    const auto mainWindowListed = [&] { return !mainWindowOf(app->processId()).isEmpty(); };
    ASSERT_TRUE(testing_support::waitFor(mainWindowListed, 20s)) << "the main window did not appear on the display";

    // The configuration folder, the settings, the database and a log with the launch line.
    EXPECT_TRUE(testing_support::waitFor(
        [&] { return user.logText().contains(QStringLiteral("Application Did Finish Launching. Product:")); }, 20s))
        << user.logText().toStdString();
    EXPECT_TRUE(QFile::exists(QDir(user.configFolder()).filePath(QStringLiteral("settings.plist"))));
    // The database is made by the launch scan, on its own worker.
    EXPECT_TRUE(testing_support::waitFor(
        [&] { return QFile::exists(QDir(user.configFolder()).filePath(QStringLiteral("qv_data.db"))); }, 20s));
    // With the user's consent the virtual device is the default output while Movira runs.
    EXPECT_TRUE(testing_support::waitFor([&] { return defaultSink(server) == QStringLiteral("com.tolvane.audio.device"); }, 20s))
        << defaultSink(server).toStdString();

    // Closing the main window leaves the application running.
    runTool(QStringLiteral("wmctrl"), {QStringLiteral("-i"), QStringLiteral("-c"), mainWindowOf(app->processId())});
    ASSERT_TRUE(testing_support::waitFor([&] { return !mainWindowListed(); }, 10s));
    EXPECT_FALSE(app->waitForFinished(1000)) << "the application quit when its last window closed";

    // A second launch hands over to the first, which brings its window back.
    std::unique_ptr<QProcess> second = user.launch({}, server.address());
    ASSERT_TRUE(second->waitForFinished(20000));
    EXPECT_EQ(second->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second->exitCode(), 0);
    EXPECT_TRUE(testing_support::waitFor(mainWindowListed, 10s)) << "the first instance's window did not come back";
    EXPECT_EQ(app->state(), QProcess::Running);

    // SIGTERM quits as the quit item does: the termination steps run, the default output is
    // given back, and the status is 0.
    ::kill(pid_t(app->processId()), SIGTERM);
    ASSERT_TRUE(app->waitForFinished(20000));
    EXPECT_EQ(app->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(app->exitCode(), 0);
    EXPECT_EQ(defaultSink(server), QStringLiteral("speaker"));
    EXPECT_TRUE(user.logText().contains(QStringLiteral("application will terminate."))) << user.logText().toStdString();
}

TEST(Application, AStartWithoutNetworkLogsTheMissingRemoteConfigurationOnceAndSaysNothingOnTheTerminal)
{
    ASSERT_FALSE(qEnvironmentVariable("MOVIRA_BINARY").isEmpty());
    FreshUser user;
    testing_support::PrivateSoundServer server;
    ASSERT_TRUE(server.start());

    // The default settings: the support server cannot be reached from the test machine.
    std::unique_ptr<QProcess> app = user.launch({}, server.address(), QProcess::MergedChannels);
    ASSERT_TRUE(app->waitForStarted());
    const QString missing = QStringLiteral("The remote configuration was not loaded");
    EXPECT_TRUE(testing_support::waitFor([&] { return user.logText().contains(missing); }, 120s))
        << user.logText().toStdString();

    ::kill(pid_t(app->processId()), SIGTERM);
    ASSERT_TRUE(app->waitForFinished(20000));
    const QString terminal = QString::fromUtf8(app->readAllStandardOutput());
    EXPECT_EQ(user.logText().count(missing), 1) << user.logText().toStdString();
    EXPECT_FALSE(terminal.contains(missing)) << terminal.toStdString();
    EXPECT_FALSE(terminal.contains(QStringLiteral("load config data error"))) << terminal.toStdString();
}

TEST(Application, AnUpgradeIsNoticedOnce)
{
    FreshUser user;
    QDir().mkpath(user.path(QStringLiteral("config/Movira")));
    {
        // A configuration written by an older version.
        QFile file(user.path(QStringLiteral("config/Movira/Movira.conf")));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("[General]\nfirstLaunch=firstLaunch\nCFBundleShortVersionString=0.0.1\n");
    }
    for (int launch = 0; launch < 2; ++launch) {
        std::unique_ptr<QProcess> app = user.launch();
        ASSERT_TRUE(app->waitForStarted());
        ASSERT_TRUE(testing_support::waitFor(
            [&] { return user.logText().count(QStringLiteral("Application Did Finish Launching.")) == launch + 1; }, 20s));
        ::kill(pid_t(app->processId()), SIGTERM);
        ASSERT_TRUE(app->waitForFinished(20000));
    }
    EXPECT_EQ(user.logText().count(QStringLiteral(": new version.")), 1) << user.logText().toStdString();
    QFile conf(user.path(QStringLiteral("config/Movira/Movira.conf")));
    ASSERT_TRUE(conf.open(QIODevice::ReadOnly));
    EXPECT_FALSE(conf.readAll().contains("CFBundleShortVersionString=0.0.1"));
}

TEST(Application, ADesktopActionReachesTheRunningInstance)
{
    FreshUser user;
    std::unique_ptr<QProcess> app = user.launch();
    ASSERT_TRUE(app->waitForStarted());
    ASSERT_TRUE(testing_support::waitFor(
        [&] { return user.logText().contains(QStringLiteral("Application Did Finish Launching.")); }, 20s));

    std::unique_ptr<QProcess> action = user.launch({QStringLiteral("--action"), QStringLiteral("start-stop")});
    ASSERT_TRUE(action->waitForFinished(20000));
    EXPECT_EQ(action->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(action->exitCode(), 0);
    // The running instance logs the action before it posts the start/stop notification.
    EXPECT_TRUE(testing_support::waitFor([&] { return user.logText().contains(QStringLiteral("desktop action start-stop.")); }, 10s))
        << user.logText().toStdString();
    EXPECT_EQ(user.logText().count(QStringLiteral("Application Did Finish Launching.")), 1) << "a second instance started";

    ::kill(pid_t(app->processId()), SIGTERM);
    ASSERT_TRUE(app->waitForFinished(20000));
}
