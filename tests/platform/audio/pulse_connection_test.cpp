// The connection layer against the shared test server and against a private one.
#include "platform/audio/AudioVolume.h"
#include "platform/audio/PulseConnection.h"
#include "platform/audio/PulseDeviceModel.h"
#include "platform/audio/PulseServerLink.h"
#include "platform/audio/PulseStream.h"

#include "support/sound_test_support.h"

#include <gtest/gtest.h>

#include <QProcess>

#include <pulse/def.h>

#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <mutex>
#include <optional>
#include <thread>

using namespace testing_support;
using Clock = std::chrono::steady_clock;

namespace {

// Records the events a listener hears.
class EventLog
{
public:
    explicit EventLog(PulseConnection &connection)
        : m_connection(connection)
    {
        m_token = connection.addListener([this](const AudioServerEvent &event) {
            std::lock_guard lock(m_mutex);
            m_events.push_back(event);
            m_changed.notify_all();
        });
    }
    ~EventLog() { m_connection.removeListener(m_token); }

    bool waitFor(const std::function<bool(const AudioServerEvent &)> &match, std::chrono::milliseconds timeout = std::chrono::seconds(10))
    {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, timeout, [&] { return std::any_of(m_events.begin(), m_events.end(), match); });
    }

private:
    PulseConnection &m_connection;
    int m_token = 0;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<AudioServerEvent> m_events;
};

using F = AudioServerEvent::Facility;
using T = AudioServerEvent::Type;


} // namespace

TEST(PulseConnection, ListsSinksAndSourcesAndFindsDevicesByName)
{
    PulseConnection connection;
    ASSERT_TRUE(connection.waitUntilReady(std::chrono::seconds(5)));

    const auto sinks = connection.devices(AudioDeviceKind::Sink);
    const auto named = [](const std::vector<AudioDeviceInfo> &devices, const QString &name) {
        return std::find_if(devices.begin(), devices.end(), [&](const AudioDeviceInfo &d) { return d.name == name; }) != devices.end();
    };
    EXPECT_TRUE(named(sinks, QStringLiteral("speaker")));
    EXPECT_TRUE(named(sinks, QStringLiteral("com.tolvane.audio.device")));

    const auto speaker = connection.deviceByName(AudioDeviceKind::Sink, QStringLiteral("speaker"));
    ASSERT_TRUE(speaker);
    EXPECT_EQ(speaker->kind, AudioDeviceKind::Sink);
    EXPECT_EQ(speaker->channels, 2);
    EXPECT_EQ(speaker->description, QStringLiteral("Speaker"));
    EXPECT_EQ(speaker->monitorSourceName, QStringLiteral("speaker.monitor"));
    EXPECT_EQ(speaker->volume.size(), 2U);
    const auto byIndex = connection.deviceByIndex(AudioDeviceKind::Sink, speaker->index);
    ASSERT_TRUE(byIndex);
    EXPECT_EQ(byIndex->name, QStringLiteral("speaker"));

    const auto mic = connection.deviceByName(AudioDeviceKind::Source, QStringLiteral("mic"));
    ASSERT_TRUE(mic);
    EXPECT_FALSE(mic->isMonitor());
    const auto monitor = connection.deviceByName(AudioDeviceKind::Source, QStringLiteral("speaker.monitor"));
    ASSERT_TRUE(monitor);
    EXPECT_EQ(monitor->monitorOfSinkName, QStringLiteral("speaker"));

    EXPECT_FALSE(connection.deviceByName(AudioDeviceKind::Sink, QStringLiteral("no-such-sink")));
    EXPECT_FALSE(connection.deviceByName(AudioDeviceKind::Sink, QStringLiteral("mic"))); // a source is no sink
}

TEST(PulseConnection, SetsAndReadsVolumeAndMuteOfASink)
{
    PulseConnection connection;
    OwnSink sink(connection);
    auto before = connection.deviceByName(AudioDeviceKind::Sink, sink.name);
    ASSERT_TRUE(before);
    EXPECT_FLOAT_EQ(AudioVolume::scalar(before->volume), 1.0F);

    connection.setDeviceVolume(AudioDeviceKind::Sink, sink.name, AudioVolume::withScalar(before->volume, 0.3F));
    connection.setDeviceMute(AudioDeviceKind::Sink, sink.name, true);
    auto after = connection.deviceByName(AudioDeviceKind::Sink, sink.name);
    ASSERT_TRUE(after);
    EXPECT_NEAR(AudioVolume::scalar(after->volume), 0.3F, 0.001F);
    EXPECT_TRUE(after->mute);

    // The balance survives a change of the overall volume.
    connection.setDeviceVolume(AudioDeviceKind::Sink, sink.name, AudioVolume::withBalance(after->volume, after->channelPositions, -0.5F));
    after = connection.deviceByName(AudioDeviceKind::Sink, sink.name);
    connection.setDeviceVolume(AudioDeviceKind::Sink, sink.name, AudioVolume::withScalar(after->volume, 0.8F));
    after = connection.deviceByName(AudioDeviceKind::Sink, sink.name);
    EXPECT_NEAR(AudioVolume::scalar(after->volume), 0.8F, 0.001F);
    EXPECT_NEAR(AudioVolume::balance(after->volume, after->channelPositions), -0.5F, 0.01F);

    connection.setDeviceMute(AudioDeviceKind::Sink, sink.name, false);
    EXPECT_FALSE(connection.deviceByName(AudioDeviceKind::Sink, sink.name)->mute);
}

TEST(PulseConnection, ListenersHearASinkAppearChangeAndDisappear)
{
    PulseConnection connection;
    ASSERT_TRUE(connection.waitUntilReady(std::chrono::seconds(5)));
    EventLog events(connection);
    std::uint32_t index = 0;
    {
        OwnSink sink(connection);
        index = connection.deviceByName(AudioDeviceKind::Sink, sink.name)->index;
        EXPECT_TRUE(events.waitFor([&](const AudioServerEvent &e) { return e.facility == F::Sink && e.type == T::New && e.index == index; }));
        connection.setDeviceMute(AudioDeviceKind::Sink, sink.name, true);
        EXPECT_TRUE(
            events.waitFor([&](const AudioServerEvent &e) { return e.facility == F::Sink && e.type == T::Change && e.index == index; }));
    }
    EXPECT_TRUE(events.waitFor([&](const AudioServerEvent &e) { return e.facility == F::Sink && e.type == T::Remove && e.index == index; }));
}

TEST(PulseConnection, ModuleTheServerRefusesIsAnError)
{
    // PipeWire takes unknown arguments (ours are built and checked by us, never left to
    // the server to refuse), and leaves a request for a module it lacks unanswered.
    if (qgetenv("MOVIRA_SOUND_SERVER") == "pipewire")
        GTEST_SKIP() << "PipeWire refuses no module argument";
    PulseConnection connection;
    try {
        connection.loadModule(QStringLiteral("module-null-sink"), QStringLiteral("no_such_argument=1"));
        FAIL() << "the server took a module with a wrong argument";
    } catch (const CAException &exception) {
        EXPECT_NE(exception.GetError(), 0);
        EXPECT_FALSE(exception.text().isEmpty());
    }
}

TEST(PulseConnection, WithoutAServerRequestsFailInsteadOfHanging)
{
    PulseConnection connection(QStringLiteral("unix:") + makeTempDir() + QStringLiteral("/nothing-here"));
    EXPECT_FALSE(connection.waitUntilReady(std::chrono::milliseconds(300)));
    EXPECT_THROW(connection.serverInfo(), CAException);
}

TEST(PulseConnection, ReadsAndSetsTheDefaultOutputAndInput)
{
    PrivateSoundServer server({QStringLiteral("load-module module-null-sink sink_name=other rate=48000 channels=2")});
    ASSERT_TRUE(server.start()) << server.log().toStdString();
    PulseConnection connection(server.address());
    EXPECT_EQ(connection.serverInfo().defaultSinkName, QStringLiteral("speaker"));
    connection.setDefaultDevice(AudioDeviceKind::Sink, QStringLiteral("other"));
    EXPECT_EQ(connection.serverInfo().defaultSinkName, QStringLiteral("other"));
    connection.setDefaultDevice(AudioDeviceKind::Source, QStringLiteral("other.monitor"));
    EXPECT_EQ(connection.serverInfo().defaultSourceName, QStringLiteral("other.monitor"));
    EXPECT_THROW(connection.setDefaultDevice(AudioDeviceKind::Sink, QStringLiteral("no-such-sink")), CAException);
}

// PipeWire keeps its defaults in its session manager, which starts a moment after the
// server (after a restart too): until then the server refuses a new default.
TEST(PulseConnection, ADefaultSetWhileTheSessionManagerStartsIsTakenOnceItIsUp)
{
    if (!testsRunOnPipeWire())
        GTEST_SKIP() << "PulseAudio keeps its defaults itself";
    PrivateSoundServer server({QStringLiteral("load-module module-null-sink sink_name=other rate=48000 channels=2")});
    server.deferSessionManager();
    ASSERT_TRUE(server.start()) << server.log().toStdString();
    PulseConnection connection(server.address());
    ASSERT_TRUE(connection.waitUntilReady(std::chrono::seconds(5)));
    ASSERT_FALSE(server.pactl({QStringLiteral("set-default-sink"), QStringLiteral("speaker")}).has_value()) << "the server took a default on its own";

    auto set = std::async(std::launch::async, [&] { connection.setDefaultDevice(AudioDeviceKind::Sink, QStringLiteral("other")); });
    ASSERT_TRUE(server.startSessionManager());
    EXPECT_NO_THROW(set.get());
    EXPECT_EQ(connection.serverInfo().defaultSinkName, QStringLiteral("other"));
}

// Setting the default waits for the server's own word on it, as the device model hears
// it: the caller asks the server nothing more itself, and the model holds the new default
// when the call returns.
TEST(PulseConnection, SettingTheDefaultReturnsOnTheServersWordWithoutAskingAgain)
{
    PrivateSoundServer server({QStringLiteral("load-module module-null-sink sink_name=other rate=48000 channels=2")});
    ASSERT_TRUE(server.start()) << server.log().toStdString();
    PulseConnection connection(server.address());
    ASSERT_TRUE(connection.waitUntilReady(std::chrono::seconds(5)));
    ASSERT_TRUE(connection.deviceModel());
    const std::thread::id caller = std::this_thread::get_id();
    std::atomic<int> askedByCaller{0};
    connection.setRequestObserver([&](PulseConnection::RequestKind kind) {
        if (kind == PulseConnection::RequestKind::ServerInfo && std::this_thread::get_id() == caller)
            ++askedByCaller;
    });

    for (const QString &name : {QStringLiteral("other"), QStringLiteral("speaker")}) {
        SCOPED_TRACE(name.toStdString());
        connection.setDefaultDevice(AudioDeviceKind::Sink, name);
        EXPECT_EQ(connection.deviceModel()->server.defaultSinkName, name);
        EXPECT_EQ(askedByCaller.load(), 0);
    }
    connection.setRequestObserver(nullptr);
    EXPECT_EQ(connection.serverInfo().defaultSinkName, QStringLiteral("speaker"));
}

// PipeWire keeps each client's view of the defaults apart, and under load a long-lived
// client's view can miss the change that made a default for good, while a new client is
// told it. Once the new client's word is taken, the link's answers that still name the
// default it is stuck on read as the new one, until the link is told of any change: then
// its own word holds again, the old name included (a user's later choice of it).
TEST(PulseConnection, ADefaultANewClientSawStandsUntilTheLinkIsToldOfAChange)
{
    PrivateSoundServer server({QStringLiteral("load-module module-null-sink sink_name=other rate=48000 channels=2"),
                               QStringLiteral("load-module module-null-sink sink_name=headphones rate=48000 channels=2")});
    ASSERT_TRUE(server.start()) << server.log().toStdString();
    PulseServerLink link(server.address(), QStringLiteral("Movira test"), QByteArray("pulse-loop-test"));
    PulseDeviceModel model(link, QStringLiteral("pulse.events-test"), [](PulseRequestKind) {});
    link.start(&model);
    ASSERT_TRUE(link.waitUntilReady(std::chrono::seconds(5)));
    const auto modelSays = [&] {
        const auto snapshot = model.current(std::chrono::seconds(2));
        return std::make_pair(snapshot->server.defaultSinkName, snapshot->server.defaultSourceName);
    };
    ASSERT_TRUE(waitFor([&] { return modelSays().first == QStringLiteral("speaker"); }));
    const auto setDefault = [&](const char *what, const QString &name) {
        return server.pactl({QString::fromLatin1(what), name}).has_value();
    };

    {
        PulseServerLink::Lock lock(link);
        model.defaultSeenElsewhereLocked(AudioDeviceKind::Sink, QStringLiteral("other"), QStringLiteral("speaker"));
    }
    EXPECT_EQ(modelSays().first, QStringLiteral("other"));
    // A change of the input makes the model ask the server again: its answer still names
    // "speaker" as the output, which reads as "other".
    ASSERT_TRUE(setDefault("set-default-source", QStringLiteral("headphones.monitor")));
    ASSERT_TRUE(waitFor([&] { return modelSays().second == QStringLiteral("headphones.monitor"); }));
    EXPECT_EQ(modelSays().first, QStringLiteral("other"));
    EXPECT_EQ(model.serverDefaults().sinkName, QStringLiteral("other"));

    // The link is told of a change: its word holds from then on, also for the old name.
    for (const QString &name : {QStringLiteral("headphones"), QStringLiteral("speaker")}) {
        SCOPED_TRACE(name.toStdString());
        ASSERT_TRUE(setDefault("set-default-sink", name));
        EXPECT_TRUE(waitFor([&] { return modelSays().first == name; })) << modelSays().first.toStdString();
    }
    link.close();
    model.close();
}

// A server that acknowledges the change and then never says it took it: the change is
// reported as failed, not as done.
TEST(PulseConnection, SettingTheDefaultFailsWhenTheServerNeverSaysItTookIt)
{
    PrivateSoundServer server({QStringLiteral("load-module module-null-sink sink_name=other rate=48000 channels=2")});
    ASSERT_TRUE(server.start()) << server.log().toStdString();
    const pid_t serverPid = pid_t(server.processId());
    PulseConnection connection(server.address());
    ASSERT_TRUE(connection.waitUntilReady(std::chrono::seconds(5)));
    ASSERT_TRUE(connection.deviceModel());
    // The model asks the server for its defaults once the change is acknowledged: the
    // server stops right there, so that neither that answer nor any event comes.
    std::atomic<bool> armed{true};
    connection.setRequestObserver([&](PulseConnection::RequestKind kind) {
        if (kind == PulseConnection::RequestKind::ServerInfo && connection.inLoopThread() && armed.exchange(false))
            ::kill(serverPid, SIGSTOP);
    });

    auto set = std::async(std::launch::async, [&]() -> std::optional<int> {
        try {
            connection.setDefaultDevice(AudioDeviceKind::Sink, QStringLiteral("other"));
            return std::nullopt;
        } catch (const CAException &exception) {
            return int(exception.GetError());
        }
    });
    const bool ended = set.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
    ::kill(serverPid, SIGCONT);
    connection.setRequestObserver(nullptr);
    ASSERT_TRUE(ended || set.wait_for(std::chrono::seconds(30)) == std::future_status::ready) << "setting the default never ended";
    EXPECT_FALSE(armed.load()) << "the server was never stopped";
    const std::optional<int> error = set.get();
    ASSERT_TRUE(error.has_value()) << "a default the server never confirmed was reported as set";
    EXPECT_EQ(*error, PA_ERR_TIMEOUT);
}

// The shared connection is owned: a listener of one that resetShared() replaced knows it
// is gone, and its end leaves the successor's listeners alone, even where the successor
// took the old one's place in memory and handed out the same token.
TEST(PulseConnection, AListenerOfAReplacedSharedConnectionLeavesTheNewOneAlone)
{
    PrivateSoundServer server;
    ASSERT_TRUE(server.start()) << server.log().toStdString();
    PulseConnection::resetShared(server.address());
    const std::weak_ptr<PulseConnection> first = PulseConnection::sharedConnection();
    auto old = std::make_unique<PulseConnection::ScopedListener>(PulseConnection::sharedConnection(), [](const AudioServerEvent &) {});
    EXPECT_TRUE(old->listensTo(first.lock()));

    PulseConnection::resetShared(server.address());
    EXPECT_TRUE(first.expired()) << "the replaced connection lives on";
    const std::shared_ptr<PulseConnection> current = PulseConnection::sharedConnection();
    ASSERT_TRUE(current->waitUntilReady(std::chrono::seconds(5)));
    EXPECT_FALSE(old->listensTo(current));
    EventLog events(*current);
    old.reset();

    current->setDeviceMute(AudioDeviceKind::Sink, QStringLiteral("speaker"), true);
    EXPECT_TRUE(events.waitFor([](const AudioServerEvent &e) { return e.facility == F::Sink && e.type == T::Change; }));
    PulseConnection::resetShared();
}

TEST(PulseConnection, ComesBackAfterTheServerRestartsAndFindsItsDevicesByName)
{
    const QStringList config{QStringLiteral("load-module module-null-sink sink_name=com.tolvane.audio.device rate=48000 channels=2")};
    PrivateSoundServer server(config);
    ASSERT_TRUE(server.start()) << server.log().toStdString();
    PulseConnection connection(server.address());
    ASSERT_TRUE(connection.waitUntilReady(std::chrono::seconds(5)));
    const quint64 firstGeneration = connection.generation();
    ASSERT_TRUE(connection.deviceByName(AudioDeviceKind::Sink, QStringLiteral("com.tolvane.audio.device")));
    EventLog events(connection);

    server.kill();
    EXPECT_TRUE(events.waitFor([](const AudioServerEvent &e) { return e.facility == F::Connection && e.type == T::Disconnected; }));
    EXPECT_FALSE(connection.isReady());
    EXPECT_THROW(connection.serverInfo(), CAException);

    ASSERT_TRUE(server.start()) << server.log().toStdString();
    // The log may still hold the first connection's event: wait for the new generation itself.
    EXPECT_TRUE(testing_support::waitFor([&] { return connection.generation() > firstGeneration && connection.isReady(); },
                                         std::chrono::seconds(15)));
    EXPECT_TRUE(events.waitFor([](const AudioServerEvent &e) { return e.facility == F::Connection && e.type == T::Connected; }));
    EXPECT_TRUE(connection.deviceByName(AudioDeviceKind::Sink, QStringLiteral("com.tolvane.audio.device")));
}

// Once the server is known to be gone, requests fail at once instead of each waiting for
// it to come back: a quit makes several in a row, and they must not add up to a hang.
// The five together take less than one wait for a connection did.
TEST(PulseConnection, OnceTheServerIsGoneRequestsInARowFailAtOnce)
{
    PrivateSoundServer server;
    ASSERT_TRUE(server.start()) << server.log().toStdString();
    PulseConnection connection(server.address());
    ASSERT_TRUE(connection.waitUntilReady(std::chrono::seconds(5)));
    EventLog events(connection);
    server.kill();
    ASSERT_TRUE(events.waitFor([](const AudioServerEvent &e) { return e.facility == F::Connection && e.type == T::Disconnected; }));

    const auto before = std::chrono::steady_clock::now();
    EXPECT_THROW(connection.serverInfo(), CAException);
    EXPECT_THROW(connection.devices(AudioDeviceKind::Sink), CAException);
    EXPECT_THROW(connection.setDefaultDevice(AudioDeviceKind::Sink, QStringLiteral("speaker")), CAException);
    EXPECT_THROW(connection.setDeviceMute(AudioDeviceKind::Sink, QStringLiteral("speaker"), true), CAException);
    EXPECT_THROW(connection.playbackStreams(), CAException);
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(2)) << "the requests waited for the gone server";

    // It is asked again once it is back.
    const quint64 generation = connection.generation();
    ASSERT_TRUE(server.start()) << server.log().toStdString();
    ASSERT_TRUE(testing_support::waitFor([&] { return connection.generation() > generation && connection.isReady(); },
                                         std::chrono::seconds(15)));
    EXPECT_NO_THROW(connection.serverInfo());
}

// A server that comes back (restarted) is asked at once, not refused until the back-off's
// next attempt: the requests made while it was away have let the back-off grow to seconds,
// and a request made as soon as it is back is answered by it.
TEST(PulseConnection, ARequestAsSoonAsTheServerIsBackIsAnswered)
{
    PrivateSoundServer server;
    ASSERT_TRUE(server.start()) << server.log().toStdString();
    PulseConnection connection(server.address());
    ASSERT_TRUE(connection.waitUntilReady(std::chrono::seconds(5)));
    const quint64 generation = connection.generation();
    EventLog events(connection);
    server.kill();
    ASSERT_TRUE(events.waitFor([](const AudioServerEvent &e) { return e.facility == F::Connection && e.type == T::Disconnected; }));
    for (int i = 0; i < 5; ++i)
        EXPECT_THROW(connection.serverInfo(), CAException);

    ASSERT_TRUE(server.start()) << server.log().toStdString();
    EXPECT_NO_THROW(connection.serverInfo()) << "the server that is back was not asked";
    EXPECT_GT(connection.generation(), generation);
}

TEST(PulseConnection, ClosingEndsARequestTheServerNeverAnswers)
{
    PrivateSoundServer server({QStringLiteral("load-module module-null-sink sink_name=other rate=48000 channels=2")});
    ASSERT_TRUE(server.start()) << server.log().toStdString();
    const pid_t serverPid = pid_t(server.processId());
    auto connection = std::make_unique<PulseConnection>(server.address());
    ASSERT_TRUE(connection->waitUntilReady(std::chrono::seconds(5)));

    // A listener (on the connection's events queue) hears a change, and its request meets a
    // server that has stopped answering.
    std::atomic<bool> armed{false};
    std::atomic<int> outcome{0}; // 1: threw, 2: answered
    PulseConnection *raw = connection.get();
    connection->addListener([&, raw](const AudioServerEvent &) {
        if (!armed.exchange(false))
            return;
        ::kill(serverPid, SIGSTOP);
        try {
            raw->serverInfo();
            outcome = 2;
        } catch (const CAException &) {
            outcome = 1;
        }
    });
    armed = true;
    // Another program's change (its own answer may never come: the server stops first).
    QProcess change;
    change.start(QStringLiteral("pactl"), {QStringLiteral("--server=") + server.address(), QStringLiteral("set-default-sink"),
                                          QStringLiteral("other")});
    const bool heard = waitFor([&] { return !armed.load(); });
    if (!heard)
        ::kill(serverPid, SIGCONT);
    ASSERT_TRUE(heard) << "the listener heard nothing";

    // Closing the connection ends that request instead of waiting for the server for ever.
    auto closed = std::async(std::launch::async, [&] { connection.reset(); });
    if (closed.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
        // The waiter can never wake again: report and end here rather than hang the run.
        ::kill(serverPid, SIGCONT);
        ADD_FAILURE() << "closing waited for a reply that never came";
        std::fflush(nullptr);
        std::_Exit(1);
    }
    ::kill(serverPid, SIGCONT);
    change.waitForFinished(10000);
    EXPECT_EQ(outcome.load(), 1);
}

TEST(PulseConnection, ARequestOnTheServersOwnThreadFailsInsteadOfDeadlocking)
{
    PulseConnection connection;
    std::atomic<int> outcome{0}; // 1: threw, 2: answered
    PulseRecordStream stream(connection, QStringLiteral("mic"), AudioStreamFormat{}, std::chrono::milliseconds(20),
                             [&](const void *, std::size_t, Clock::time_point) {
                                 if (outcome.load() != 0)
                                     return;
                                 try {
                                     connection.serverInfo();
                                     outcome = 2;
                                 } catch (const CAException &exception) {
                                     outcome = exception.GetError() == kAudioHardwareIllegalOperationError ? 1 : 3;
                                 }
                             });
    stream.start();
    ASSERT_TRUE(waitFor([&] { return outcome.load() != 0; }));
    EXPECT_EQ(outcome.load(), 1);
}
