// Exit clean-up: a process ended by a signal, killed outright, or whose signal wait
// fails leaves the default output on the real device and none of our sinks behind,
// also when it ends after loading its sinks but before routing any sound; the
// watchdog restores only when the application did not end cleanly.
#include "sysaudio/VAExitCleanup.h"

#include "sysaudio/VirtualAudioDriver.h"

#include "routing_fixture.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QUrl>

#include <csignal>
#include <cstring>
#include <thread>

#include <sys/socket.h>
#include <unistd.h>

using namespace routing_testing;

namespace {

class ExitCleanupTest : public RoutingFixture
{
protected:
    void TearDown() override
    {
        if (m_child.state() != QProcess::NotRunning) {
            m_child.kill();
            m_child.waitForFinished(5000);
        }
        RoutingFixture::TearDown();
    }
    // Starts the routing child and waits until its routing has settled.
    bool startChild(const QStringList &extra = {})
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), m_configHome);
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        m_child.setProcessEnvironment(environment);
        m_child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_child.start(QStringLiteral(ROUTING_CHILD_PATH), QStringList{address()} + extra);
        if (!m_child.waitForStarted(5000))
            return false;
        return waitFor([&] { return m_child.readAllStandardOutput().contains("ready"); }, std::chrono::seconds(15)) &&
               defaultSink() == kVADeviceUID;
    }
    QProcess m_child;
};

class SignalTest : public ExitCleanupTest, public ::testing::WithParamInterface<int>
{
};

} // namespace

TEST_P(SignalTest, GivesTheDefaultBackAndEndsBySignal)
{
    ASSERT_TRUE(startChild());
    ::kill(pid_t(m_child.processId()), GetParam());
    ASSERT_TRUE(m_child.waitForFinished(10000));
    EXPECT_EQ(m_child.exitStatus(), QProcess::CrashExit);
    EXPECT_EQ(m_child.exitCode(), GetParam());
    EXPECT_EQ(defaultSink(), kSpeaker);
    EXPECT_TRUE(waitFor([&] { return !hasOurSinks(); }, std::chrono::seconds(20)));
}

INSTANTIATE_TEST_SUITE_P(Signals, SignalTest, ::testing::Values(SIGTERM, SIGINT, SIGHUP, SIGQUIT), [](const auto &info) {
    return std::string(sigabbrev_np(info.param));
});

TEST_F(ExitCleanupTest, AKilledProcessIsCleanedUpByTheWatchdog)
{
    ASSERT_TRUE(startChild());
    m_child.kill();
    ASSERT_TRUE(m_child.waitForFinished(5000));
    EXPECT_TRUE(waitFor([&] { return defaultSink() == kSpeaker; }, std::chrono::seconds(20)));
    EXPECT_TRUE(waitFor([&] { return !hasOurSinks(); }, std::chrono::seconds(20)));
}

TEST_F(ExitCleanupTest, AFailingSignalWaitRestoresAndEndsTheProcess)
{
    ASSERT_TRUE(startChild({QStringLiteral("--failing-sigwait")}));
    ::kill(pid_t(m_child.processId()), SIGTERM);
    ASSERT_TRUE(m_child.waitForFinished(10000));
    EXPECT_EQ(m_child.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(m_child.exitCode(), EXIT_FAILURE);
    EXPECT_EQ(defaultSink(), kSpeaker);
}

namespace {

// What the application said last; "$server" stands for the sound server's address.
struct WatchdogCase
{
    const char *name;
    QByteArray lastCommands;
    bool restores;
};

class WatchdogTest : public RoutingFixture, public ::testing::WithParamInterface<WatchdogCase>
{
};

} // namespace

TEST_P(WatchdogTest, RestoresOnlyWhenTheApplicationDidNotEndCleanly)
{
    ASSERT_FALSE(VirtualAudioDriver().load());
    m_server->pactl({QStringLiteral("set-default-sink"), kVADeviceUID});
    int sockets[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sockets), 0);
    std::thread watchdog([&] { VAExitCleanup::runWatchdog(sockets[1]); });
    const QByteArray server = QUrl::toPercentEncoding(address());
    const QByteArray commands = "server " + server + "\noutput headphones\nbefore speaker\n" +
                                QByteArray(GetParam().lastCommands).replace("$server", server);
    ASSERT_EQ(::write(sockets[0], commands.constData(), std::size_t(commands.size())), commands.size());
    ::close(sockets[0]); // the application is gone
    watchdog.join();
    EXPECT_EQ(defaultSink(), GetParam().restores ? kHeadphones : kVADeviceUID);
    EXPECT_EQ(hasOurSinks(), !GetParam().restores);
}

INSTANTIATE_TEST_SUITE_P(Cases, WatchdogTest,
                         ::testing::Values(WatchdogCase{"AbnormalEnd", "armed\n", true},
                                           WatchdogCase{"CleanExit", "armed\nclean\n", false},
                                           WatchdogCase{"ArmedAgainAfterCleanExit", "armed\nclean\narmed\n", true},
                                           WatchdogCase{"NeverArmed", "", false},
                                           WatchdogCase{"SinksLoadedNeverArmed", "loaded $server\n", true},
                                           WatchdogCase{"SinksLoadedThenCleanExit", "loaded $server\nclean\n", false},
                                           WatchdogCase{"SinksLoadedAgainAfterCleanExit", "armed\nclean\nloaded $server\n", true}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(ExitCleanupTest, RestoreFallsBackToTheDefaultFromBeforeWhenTheOutputIsGone)
{
    ASSERT_FALSE(VirtualAudioDriver().load());
    m_server->pactl({QStringLiteral("set-default-sink"), kVADeviceUID});
    const Error error = VAExitCleanup::restoreDefaultOutput(address(), QStringLiteral("unplugged"), kSpeaker, std::chrono::seconds(3));
    EXPECT_FALSE(error) << error.description().toStdString();
    EXPECT_EQ(defaultSink(), kSpeaker);
    EXPECT_FALSE(hasOurSinks());
}

TEST_F(ExitCleanupTest, RestoreLeavesAnotherChoiceOfTheUserInPlace)
{
    ASSERT_FALSE(VirtualAudioDriver().load());
    m_server->pactl({QStringLiteral("set-default-sink"), kHeadphones});
    EXPECT_FALSE(VAExitCleanup::restoreDefaultOutput(address(), kSpeaker, kSpeaker, std::chrono::seconds(3)));
    EXPECT_EQ(defaultSink(), kHeadphones);
}

namespace {

// A signal before the watcher is armed ends the process the default way: no line, no
// restore. Once armed, SIGINT and SIGTERM say so before the restore.
struct WatcherCase
{
    const char *name;
    int signal;
    bool armed;
    const char *line; // the line the signal logs; null: none
};

// Runs exit_watcher_child and finds its watchdog. The child's error output is a pipe the
// test reads, closed once the child has ended, as a reader of the application's output
// may be: the watchdog logs into it after that.
class WatcherChildFixture : public RoutingFixture
{
protected:
    void TearDown() override
    {
        if (m_child.state() != QProcess::NotRunning) {
            m_child.kill();
            m_child.waitForFinished(5000);
        }
        RoutingFixture::TearDown();
    }
    // Starts the child with these options and waits until it says it is ready.
    bool startChild(const QStringList &options = {})
    {
        m_child.start(QStringLiteral(EXIT_WATCHER_CHILD_PATH), QStringList{address()} + options);
        if (!m_child.waitForStarted(5000))
            return false;
        QByteArray output;
        return waitFor([&] { return (output += m_child.readAllStandardOutput()).contains("ready"); }, std::chrono::seconds(20));
    }
    // The child's watchdog process, found by its name among the child's children; 0: none.
    pid_t watchdogPid() const
    {
        const pid_t parent = pid_t(m_child.processId());
        for (const QString &entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
            bool isPid = false;
            const pid_t pid = entry.toInt(&isPid);
            QFile stat(QStringLiteral("/proc/%1/stat").arg(entry));
            if (!isPid || !stat.open(QIODevice::ReadOnly))
                continue;
            // "pid (comm) state ppid ...": the name may hold spaces, the last ')' ends it.
            const QByteArray line = stat.readAll();
            const qsizetype open = line.indexOf('(');
            const qsizetype close = line.lastIndexOf(')');
            const QList<QByteArray> fields = line.mid(close + 2).split(' ');
            if (line.mid(open + 1, close - open - 1) == "movira-watchdog" && fields.size() > 1 && fields.at(1).toInt() == parent)
                return pid;
        }
        return 0;
    }
    // Waits until the process `pid` has finished its work (gone, or a zombie no one reaped yet).
    static bool waitUntilEnded(pid_t pid)
    {
        return waitFor([pid] {
            QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
            if (!stat.open(QIODevice::ReadOnly))
                return true;
            const QByteArray line = stat.readAll();
            return line.mid(line.lastIndexOf(')') + 2, 1) == "Z";
        }, std::chrono::seconds(10));
    }
    QProcess m_child;
};

class ExitWatcherTest : public WatcherChildFixture, public ::testing::WithParamInterface<WatcherCase>
{
};

} // namespace

TEST_P(ExitWatcherTest, LogsAndRestoresOnlyOnceArmed)
{
    const WatcherCase &c = GetParam();
    ASSERT_FALSE(VirtualAudioDriver().load());
    m_server->pactl({QStringLiteral("set-default-sink"), kVADeviceUID});
    ASSERT_TRUE(startChild(c.armed ? QStringList{QStringLiteral("--armed")} : QStringList{}));

    ::kill(pid_t(m_child.processId()), c.signal);
    ASSERT_TRUE(m_child.waitForFinished(10000));
    EXPECT_EQ(m_child.exitStatus(), QProcess::CrashExit);
    EXPECT_EQ(m_child.exitCode(), c.signal);
    const QByteArray log = m_child.readAllStandardError();
    for (const char *line : {"Interrupted.", "Exiting."}) {
        const bool expected = c.line && std::strcmp(c.line, line) == 0;
        EXPECT_EQ(log.contains(line), expected) << line << " in: " << log.toStdString();
    }
    // The armed watcher's restore unloads our sinks; before arming they stay as they were
    // (this child did not load them).
    EXPECT_EQ(hasOurSinks(), !c.armed);
    if (!c.armed) {
        EXPECT_EQ(defaultSink(), kVADeviceUID);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, ExitWatcherTest,
                         ::testing::Values(WatcherCase{"InterruptBeforeArming", SIGINT, false, nullptr},
                                           WatcherCase{"TerminateBeforeArming", SIGTERM, false, nullptr},
                                           WatcherCase{"InterruptArmed", SIGINT, true, "Interrupted."},
                                           WatcherCase{"TerminateArmed", SIGTERM, true, "Exiting."}),
                         [](const auto &info) { return std::string(info.param.name); });

namespace {

// A process that loaded our sinks and ends before any sound was routed (its watcher not
// armed yet) takes them out with it: the next launch finds their names free. A signal's
// watcher unloads them before the process ends, the watchdog after a kill.
struct LoadedCase
{
    const char *name;
    int signal;
};

class SinksLoadedBeforeArmingTest : public WatcherChildFixture, public ::testing::WithParamInterface<LoadedCase>
{
};

} // namespace

TEST_P(SinksLoadedBeforeArmingTest, LeavesNoSinksAndTheNextLoadSucceeds)
{
    const LoadedCase &c = GetParam();
    ASSERT_TRUE(startChild({QStringLiteral("--load-sinks")}));
    ASSERT_TRUE(hasSink(kVADeviceUID) && hasSink(kVADeviceUISoundsUID));
    const pid_t watchdog = watchdogPid();
    ASSERT_NE(watchdog, 0);

    ::kill(pid_t(m_child.processId()), c.signal);
    ASSERT_TRUE(m_child.waitForFinished(10000));
    EXPECT_EQ(m_child.exitStatus(), QProcess::CrashExit);
    EXPECT_EQ(m_child.exitCode(), c.signal);
    if (c.signal != SIGKILL) {
        EXPECT_FALSE(hasOurSinks()) << "still there when the process had ended";
    }
    ASSERT_TRUE(waitUntilEnded(watchdog));
    EXPECT_FALSE(hasOurSinks());
    // The default never pointed at our sinks: it stays the user's.
    EXPECT_EQ(defaultSink(), kSpeaker);

    const Error error = VirtualAudioDriver().load();
    EXPECT_FALSE(error) << error.description().toStdString();
    EXPECT_TRUE(hasSink(kVADeviceUID) && hasSink(kVADeviceUISoundsUID));
}

INSTANTIATE_TEST_SUITE_P(Cases, SinksLoadedBeforeArmingTest,
                         ::testing::Values(LoadedCase{"Killed", SIGKILL}, LoadedCase{"Terminated", SIGTERM},
                                           LoadedCase{"Interrupted", SIGINT}, LoadedCase{"HungUp", SIGHUP}),
                         [](const auto &info) { return std::string(info.param.name); });

// A process that took its sinks out as a clean quit does leaves its watchdog nothing to
// do: sinks of our name that another process loaded afterwards stay.
TEST_F(WatcherChildFixture, AfterACleanQuitTheWatchdogLeavesSinksAlone)
{
    ASSERT_TRUE(startChild({QStringLiteral("--load-sinks"), QStringLiteral("--quit-cleanly")}));
    ASSERT_FALSE(hasOurSinks());
    const pid_t watchdog = watchdogPid();
    ASSERT_NE(watchdog, 0);
    const Error error = VirtualAudioDriver().load();
    ASSERT_FALSE(error) << error.description().toStdString();

    m_child.kill();
    ASSERT_TRUE(m_child.waitForFinished(5000));
    ASSERT_TRUE(waitUntilEnded(watchdog));
    EXPECT_TRUE(hasSink(kVADeviceUID) && hasSink(kVADeviceUISoundsUID));
}
