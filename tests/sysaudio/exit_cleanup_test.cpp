// Exit clean-up: a process ended by a signal, killed outright, or whose signal wait
// fails leaves the default output on the real device and none of our sinks behind;
// the watchdog restores only when the application did not end cleanly.
#include "sysaudio/VAExitCleanup.h"

#include "sysaudio/VirtualAudioDriver.h"

#include "routing_fixture.h"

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
    EXPECT_TRUE(waitFor([&] { return !hasOurSinks(); }, std::chrono::seconds(3)));
}

INSTANTIATE_TEST_SUITE_P(Signals, SignalTest, ::testing::Values(SIGTERM, SIGINT, SIGHUP, SIGQUIT), [](const auto &info) {
    return std::string(sigabbrev_np(info.param));
});

TEST_F(ExitCleanupTest, AKilledProcessIsCleanedUpByTheWatchdog)
{
    ASSERT_TRUE(startChild());
    m_child.kill();
    ASSERT_TRUE(m_child.waitForFinished(5000));
    EXPECT_TRUE(waitFor([&] { return defaultSink() == kSpeaker; }, std::chrono::seconds(3)));
    EXPECT_TRUE(waitFor([&] { return !hasOurSinks(); }, std::chrono::seconds(3)));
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
    const QByteArray commands = "server " + QUrl::toPercentEncoding(address()) + "\noutput headphones\nbefore speaker\narmed\n" +
                                GetParam().lastCommands;
    ASSERT_EQ(::write(sockets[0], commands.constData(), std::size_t(commands.size())), commands.size());
    ::close(sockets[0]); // the application is gone
    watchdog.join();
    EXPECT_EQ(defaultSink(), GetParam().restores ? kHeadphones : kVADeviceUID);
    EXPECT_EQ(hasOurSinks(), !GetParam().restores);
}

INSTANTIATE_TEST_SUITE_P(Cases, WatchdogTest,
                         ::testing::Values(WatchdogCase{"AbnormalEnd", "", true}, WatchdogCase{"CleanExit", "clean\n", false},
                                           WatchdogCase{"ArmedAgainAfterCleanExit", "clean\narmed\n", true}),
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

class ExitWatcherTest : public RoutingFixture, public ::testing::WithParamInterface<WatcherCase>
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
    QProcess m_child;
};

} // namespace

TEST_P(ExitWatcherTest, LogsAndRestoresOnlyOnceArmed)
{
    const WatcherCase &c = GetParam();
    ASSERT_FALSE(VirtualAudioDriver().load());
    m_server->pactl({QStringLiteral("set-default-sink"), kVADeviceUID});
    QStringList arguments{address()};
    if (c.armed)
        arguments << QStringLiteral("--armed");
    m_child.start(QStringLiteral(EXIT_WATCHER_CHILD_PATH), arguments);
    ASSERT_TRUE(m_child.waitForStarted(5000));
    QByteArray output;
    ASSERT_TRUE(waitFor([&] { return (output += m_child.readAllStandardOutput()).contains("ready"); }, std::chrono::seconds(10)));

    ::kill(pid_t(m_child.processId()), c.signal);
    ASSERT_TRUE(m_child.waitForFinished(10000));
    EXPECT_EQ(m_child.exitStatus(), QProcess::CrashExit);
    EXPECT_EQ(m_child.exitCode(), c.signal);
    const QByteArray log = m_child.readAllStandardError();
    for (const char *line : {"Interrupted.", "Exiting."}) {
        const bool expected = c.line && std::strcmp(c.line, line) == 0;
        EXPECT_EQ(log.contains(line), expected) << line << " in: " << log.toStdString();
    }
    // The armed watcher's restore unloads our sinks; before arming they stay as they were.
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
