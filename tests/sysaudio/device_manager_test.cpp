// The audio device manager: output switches, their failures and reverts, our own
// sinks refused as output, and the routing rebuilt after a sound-server restart.
#include "sysaudio/VAAudioDeviceManager.h"

#include "playthrough_fixture.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

using namespace playthrough_testing;

namespace {

const QString kSpeaker = QStringLiteral("speaker");
const QString kHeadphones = QStringLiteral("headphones");

// The server's streams and devices, to tell where the sound went when it was not heard.
std::string serverRouting(const PrivateSoundServer &server)
{
    QByteArray routing = server.pactl({QStringLiteral("info")}).value_or("?");
    for (const char *what : {"sinks", "sources", "sink-inputs", "source-outputs"})
        routing += QByteArray("\n") + what + ":\n" + server.pactl({QStringLiteral("list"), QStringLiteral("short"), QString::fromLatin1(what)}).value_or("?");
    // Each device's volume and mute, each stream's state (corked, its target) and, on
    // PipeWire, the graph's links.
    for (const QByteArray &line : server.pactl({QStringLiteral("list"), QStringLiteral("sinks")}).value_or("?").split('\n')) {
        const QByteArray trimmed = line.trimmed();
        if (trimmed.startsWith("Name:") || trimmed.startsWith("Mute:") || trimmed.startsWith("Volume:") || trimmed.startsWith("State:"))
            routing += '\n' + trimmed;
    }
    for (const char *what : {"sink-inputs", "source-outputs"})
        routing += QByteArray("\n") + what + " in full:\n" + server.pactl({QStringLiteral("list"), QString::fromLatin1(what)}).value_or("?");
    if (testsRunOnPipeWire()) {
        QProcess links;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        QString runtime = server.address().mid(int(qstrlen("unix:")));
        runtime.chop(int(qstrlen("native")));
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime + QStringLiteral("runtime"));
        environment.remove(QStringLiteral("PIPEWIRE_REMOTE"));
        links.setProcessEnvironment(environment);
        links.start(QStringLiteral("pw-link"), {QStringLiteral("-l"), QStringLiteral("-I")});
        links.waitForFinished(10000);
        routing += "\nlinks:\n" + links.readAllStandardOutput();
        // Each link's state: one that never got its format stays unready while it is listed.
        QProcess dump;
        dump.setProcessEnvironment(environment);
        dump.start(QStringLiteral("pw-dump"));
        dump.waitForFinished(10000);
        routing += "link states:";
        for (const QJsonValue &object : QJsonDocument::fromJson(dump.readAllStandardOutput()).array()) {
            if (object[QStringLiteral("type")].toString() != QLatin1String("PipeWire:Interface:Link"))
                continue;
            const QJsonObject info = object[QStringLiteral("info")].toObject();
            routing += QStringLiteral("\n  %1: node %2 -> node %3 %4 %5")
                           .arg(object[QStringLiteral("id")].toInt())
                           .arg(info[QStringLiteral("output-node-id")].toInt())
                           .arg(info[QStringLiteral("input-node-id")].toInt())
                           .arg(info[QStringLiteral("state")].toString(), info[QStringLiteral("error")].toString())
                           .toUtf8();
        }
    }
    return routing.toStdString();
}

// Counts the default outputs the manager tells its observers as choices, while it lives.
class ChoicesTold
{
public:
    explicit ChoicesTold(VAAudioDeviceManager &manager)
        : m_manager(manager)
        , m_token(manager.addDefaultOutputObserver([this](const VAAudioDeviceManager::DefaultOutputChoice &) { ++m_count; }))
    {
    }
    ~ChoicesTold() { m_manager.removeDefaultOutputObserver(m_token); }
    ChoicesTold(const ChoicesTold &) = delete;
    ChoicesTold &operator=(const ChoicesTold &) = delete;
    int count() const { return m_count.load(); }

private:
    VAAudioDeviceManager &m_manager;
    std::atomic<int> m_count{0};
    int m_token;
};

struct CountingObserver : VAOutputDeviceObserver
{
    void outputDeviceDidChange() override { ++changes; }
    int changes = 0;
};

class DeviceManagerTest : public PlayThroughFixture
{
protected:
    void SetUp() override
    {
        startServer();
        m_manager = VAAudioDeviceManager::create();
        ASSERT_TRUE(m_manager);
    }
    void TearDown() override
    {
        m_manager.reset();
        PlayThroughFixture::TearDown();
    }
    static AudioObjectID id(const QString &name) { return VAAudioDevice(name).GetObjectID(); }
    QString outputName() const { return m_manager->outputDevice().CopyDeviceUID(); }
    void observeLog()
    {
        SetAudioLogObserver([this](AudioLogPriority, const QString &line) {
            std::lock_guard lock(m_linesMutex);
            m_lines << line;
        });
    }
    bool logged(const QString &text)
    {
        std::lock_guard lock(m_linesMutex);
        return std::any_of(m_lines.begin(), m_lines.end(), [&](const QString &line) { return line.contains(text); });
    }

    // Routes the sound through our device to a sink of the running server's own, which a
    // restart loses (its configuration knows nothing of it); `*gone` is its name.
    void routeToASinkARestartLoses(QString *gone)
    {
        *gone = uniqueSinkName(QStringLiteral("earbuds"));
        ASSERT_TRUE(m_server->pactl({QStringLiteral("load-module"), QStringLiteral("module-null-sink"),
                                     QStringLiteral("sink_name=%1 rate=48000 channels=2").arg(*gone)}));
        ASSERT_TRUE(waitFor([&] { return !id(*gone).isNull(); }));
        ASSERT_FALSE(m_manager->setOutputDeviceWithID(id(*gone), false));
        ASSERT_FALSE(m_manager->setVADeviceAsOSDefault());
    }
    // PipeWire only: the server restarts without the output `gone`, its session manager held
    // back until the manager has done what it could without a default (its own sinks are
    // back), then started, remembering `rememberedDefault` when one is given.
    void restartWithoutTheOutputAndTheSessionManagerLate(quint64 generation, const QString &gone, const QString &rememberedDefault = {})
    {
        m_server->kill();
        m_server->deferSessionManager();
        if (!rememberedDefault.isEmpty()) {
            ASSERT_TRUE(m_server->rememberDefaultSink(rememberedDefault));
        }
        ASSERT_TRUE(m_server->start()) << m_server->log().toStdString();
        ASSERT_TRUE(waitFor([&] { return PulseConnection::shared().generation() > generation; }, std::chrono::seconds(20)));
        ASSERT_TRUE(waitFor([&] { return logged(QStringLiteral("output device %1 not found again, and the server has no real default").arg(gone)); },
                            std::chrono::seconds(30)));
        ASSERT_TRUE(waitFor([] { return !id(kVADeviceUID).isNull(); }));
        ASSERT_TRUE(m_server->startSessionManager());
    }
    // After a restart that lost the output: the routing is rebuilt to a real output of the
    // restarted server, our device is the default again, and what plays into it is heard there.
    void expectTheSoundFollowsARealOutput(quint64 generation, const QString &gone, const char *notRebuilt)
    {
        ASSERT_TRUE(waitFor(
            [&] {
                return m_manager->outputDevice().GetObjectID().generation > generation && m_manager->playThrough().IsPlayingThrough() &&
                       m_manager->playThrough().OutputDevice().IsAlive();
            },
            std::chrono::seconds(30)))
            << notRebuilt << serverRouting(*m_server);
        const QString output = outputName();
        EXPECT_TRUE(output == kSpeaker || output == kHeadphones) << output.toStdString();
        EXPECT_TRUE(id(gone).isNull());
        EXPECT_TRUE(logged(QStringLiteral("output device %1 not found again; the play-through follows").arg(gone)));
        EXPECT_TRUE(waitFor([] { return PulseConnection::shared().serverInfo().defaultSinkName == kVADeviceUID; }));

        // What plays into our device is heard on the output it follows now (once the idle null
        // sink has woken up: it renders in 2-second blocks until then).
        ToneRecorder heard(address(), output + QStringLiteral(".monitor"));
        ToneRecorder played(address(), kVADeviceUID + QStringLiteral(".monitor")); // where the play-through takes it from
        TonePlayer player(address(), kVADeviceUID);
        player.start();
        EXPECT_TRUE(heardAtToneLevel(heard)) << "what plays into our device is not heard on " << output.toStdString()
                                             << " (last level " << heard.level() << ", in our device " << played.level() << ")"
                                             << playThroughState() << serverRouting(*m_server);
    }

    // The play-through's own account, for a failure: its gains, resyncs and overloads, and
    // (in the log) the state of each side that is not stopped.
    std::string playThroughState()
    {
        VAPlayThrough &playThrough = m_manager->playThrough();
        return QStringLiteral("\nplay-through: gains %1 %2, %3 resyncs, %4 overloads, both sides stopped: %5")
            .arg(playThrough.CompensationGain(0))
            .arg(playThrough.CompensationGain(1))
            .arg(playThrough.ResyncCount())
            .arg(playThrough.OverloadCount())
            .arg(playThrough.CheckIOProcsAreStopped() ? "yes" : "no")
            .toStdString();
    }

    std::unique_ptr<VAAudioDeviceManager> m_manager;
    std::mutex m_linesMutex;
    QStringList m_lines;
};

} // namespace

TEST(DeviceManagerCreationTest, IsNullWithoutTheVirtualDevice)
{
    PrivateSoundServer server;
    ASSERT_TRUE(server.start());
    PulseConnection::resetShared(server.address());
    QStringList lines;
    std::mutex mutex;
    SetAudioLogObserver([&](AudioLogPriority, const QString &line) {
        std::lock_guard lock(mutex);
        lines << line;
    });
    EXPECT_FALSE(VAAudioDeviceManager::create());
    SetAudioLogObserver(nullptr);
    EXPECT_TRUE(lines.contains(QStringLiteral("VAAudioDeviceManager::init: VADevice not found. (%1)").arg(FourCC("nope"))));
    PulseConnection::resetShared();
}

TEST_F(DeviceManagerTest, SwitchingTheOutputMovesTheSound)
{
    ToneRecorder speaker(address(), kSpeaker + QStringLiteral(".monitor"));
    ToneRecorder headphones(address(), kHeadphones + QStringLiteral(".monitor"));
    ASSERT_FALSE(m_manager->setOutputDeviceWithID(id(kSpeaker), false));
    EXPECT_TRUE(m_manager->isOutputDevice(id(kSpeaker)));
    EXPECT_TRUE(m_manager->deviceControlSync().IsActive());
    EXPECT_TRUE(m_manager->playThroughUISounds().IsPlayingThrough());
    TonePlayer player(address(), kVADeviceUID);
    player.start();
    EXPECT_TRUE(heardAtToneLevel(speaker)) << "last level " << speaker.level();

    CountingObserver menu;
    m_manager->setOutputDeviceMenuSection(&menu);
    ASSERT_FALSE(m_manager->setOutputDeviceWithID(id(kHeadphones), true));
    EXPECT_EQ(outputName(), kHeadphones);
    EXPECT_EQ(menu.changes, 1);
    EXPECT_TRUE(heardAtToneLevel(headphones)) << "last level " << headphones.level();
    listen(speaker, std::chrono::milliseconds(300));
    EXPECT_LT(speaker.level(), 0.01);
}

TEST_F(DeviceManagerTest, TheSameDeviceAgainOnlyNotifies)
{
    ASSERT_FALSE(m_manager->setOutputDeviceWithID(id(kSpeaker), false));
    auto streamsOnSpeaker = [] {
        std::vector<std::uint32_t> indexes;
        const std::uint32_t speaker = id(kSpeaker).index;
        for (const auto &stream : PulseConnection::shared().playbackStreams()) {
            if (stream.sinkIndex == speaker)
                indexes.push_back(stream.index);
        }
        return indexes;
    };
    const auto streams = streamsOnSpeaker();
    EXPECT_EQ(streams.size(), 2U); // both play-throughs
    CountingObserver item;
    m_manager->setOutputVolumeMenuItem(&item);
    ASSERT_FALSE(m_manager->setOutputDeviceWithID(id(kSpeaker), false));
    EXPECT_EQ(item.changes, 1);
    EXPECT_TRUE(m_manager->playThrough().IsPlayingThrough());
    EXPECT_EQ(streamsOnSpeaker(), streams); // the same streams: nothing was re-targeted
    EXPECT_EQ(m_manager->startPlayThroughSync(false), 0);
    EXPECT_EQ(m_manager->startPlayThroughSync(true), 0);
}

TEST_F(DeviceManagerTest, OurOwnSinksAreRefusedAsOutput)
{
    ASSERT_FALSE(m_manager->setOutputDeviceWithID(id(kSpeaker), false));
    PulseConnection::shared().loadModule(QStringLiteral("module-null-sink"), QStringLiteral("sink_name=") + kVANullDeviceUID);
    observeLog();
    for (const QString &own : {kVADeviceUID, kVADeviceUISoundsUID, kVANullDeviceUID}) {
        const Error error = m_manager->setOutputDeviceWithID(id(own), false);
        EXPECT_EQ(error.code(), kAudioHardwareIllegalOperationError) << own.toStdString();
        EXPECT_EQ(outputName(), kSpeaker);
    }
    EXPECT_TRUE(logged(QStringLiteral("Couldn't set device with ID")));
    EXPECT_TRUE(logged(QStringLiteral("Failed to revert to the previous device.")));
    EXPECT_TRUE(m_manager->playThrough().IsPlayingThrough());
    EXPECT_EQ(m_manager->playThrough().OutputDevice().CopyDeviceUID(), kSpeaker);
}

TEST_F(DeviceManagerTest, AFailedSwitchWithRevertRebuildsThePlayThroughsOnThePreviousDevice)
{
    ASSERT_FALSE(m_manager->setOutputDeviceWithID(id(kSpeaker), false));
    // Without its interface-sounds instance the switch fails half-way, after the main
    // play-through was already re-targeted to the new device.
    for (const auto &module : PulseConnection::shared().modules()) {
        if (module.argument == VirtualAudioDriver::kUISoundsInstanceArguments)
            PulseConnection::shared().unloadModule(module.index);
    }
    const Error error = m_manager->setOutputDeviceWithID(id(kHeadphones), true);
    ASSERT_TRUE(error);
    EXPECT_EQ(error.code(), kAudioHardwareIllegalOperationError);
    EXPECT_TRUE(error.userInfo().contains(QStringLiteral("revertError"))); // the interface sounds are still missing

    EXPECT_EQ(outputName(), kSpeaker); // never committed
    EXPECT_EQ(m_manager->playThrough().OutputDevice().CopyDeviceUID(), kSpeaker);
    EXPECT_TRUE(m_manager->playThrough().IsActive());
    EXPECT_TRUE(m_manager->deviceControlSync().IsActive());
}

TEST_F(DeviceManagerTest, ARefusedSwitchWithRevertKeepsTheSoundOnThePreviousDevice)
{
    ToneRecorder speaker(address(), kSpeaker + QStringLiteral(".monitor"));
    ASSERT_FALSE(m_manager->setOutputDeviceWithID(id(kSpeaker), false));
    const Error error = m_manager->setOutputDeviceWithID(id(kVADeviceUID), true);
    EXPECT_EQ(error.code(), kAudioHardwareIllegalOperationError);
    EXPECT_FALSE(error.userInfo().contains(QStringLiteral("revertError")));
    TonePlayer player(address(), kVADeviceUID);
    player.start();
    EXPECT_TRUE(heardAtToneLevel(speaker)) << "last level " << speaker.level();
}

TEST_F(DeviceManagerTest, TheDefaultOutputGoesToTheVirtualDeviceAndBack)
{
    EXPECT_EQ(m_manager->unsetVADeviceAsOSDefault().code(), VAAudioDeviceManager::kErrorNoOutputDevice);
    ASSERT_FALSE(m_manager->setOutputDeviceWithID(id(kHeadphones), false));
    ASSERT_FALSE(m_manager->setVADeviceAsOSDefault());
    EXPECT_EQ(PulseConnection::shared().serverInfo().defaultSinkName, kVADeviceUID);
    ASSERT_FALSE(m_manager->unsetVADeviceAsOSDefault());
    EXPECT_EQ(PulseConnection::shared().serverInfo().defaultSinkName, kHeadphones);
}

TEST_F(DeviceManagerTest, OurDeviceBecomesTheDefaultOnlyWithThePlayThroughRunning)
{
    EXPECT_EQ(m_manager->setVADeviceAsOSDefault().code(), VAAudioDeviceManager::kErrorNoOutputDevice);
    EXPECT_EQ(PulseConnection::shared().serverInfo().defaultSinkName, kSpeaker);
    ASSERT_FALSE(m_manager->setOutputDeviceWithID(id(kHeadphones), false));
    m_manager->playThrough().Deactivate();
    EXPECT_EQ(m_manager->setVADeviceAsOSDefault().code(), VAAudioDeviceManager::kErrorPlayThroughNotRunning);
    EXPECT_EQ(PulseConnection::shared().serverInfo().defaultSinkName, kSpeaker);
}

TEST_F(DeviceManagerTest, AVanishedOutputGivesTheDefaultToTheOneFromBeforeSetUp)
{
    ASSERT_FALSE(m_manager->setOutputDeviceWithID(id(kHeadphones), false));
    ASSERT_FALSE(m_manager->setVADeviceAsOSDefault());
    EXPECT_EQ(m_manager->defaultOutputBeforeSetup(), kSpeaker);
    const QByteArray modules = m_server->pactl({QStringLiteral("list"), QStringLiteral("short"), QStringLiteral("modules")}).value_or(QByteArray());
    for (const QByteArray &line : modules.split('\n')) {
        if (line.contains("sink_name=headphones"))
            m_server->pactl({QStringLiteral("unload-module"), QString::fromUtf8(line.split('\t').first())});
    }
    ASSERT_TRUE(waitFor([] { return !VAAudioDevice(kHeadphones).GetObjectID(); }));
    const Error error = m_manager->unsetVADeviceAsOSDefault();
    EXPECT_FALSE(error) << error.description().toStdString();
    EXPECT_EQ(PulseConnection::shared().serverInfo().defaultSinkName, kSpeaker);
}

TEST_F(DeviceManagerTest, TheRoutingIsRebuiltAfterTheServerRestarts)
{
    ASSERT_FALSE(m_manager->setOutputDeviceWithID(id(kSpeaker), false));
    ASSERT_FALSE(m_manager->setVADeviceAsOSDefault());
    const std::shared_ptr<VAVirtualDevice> before = m_manager->vaDevice();
    const quint64 generation = PulseConnection::shared().generation();

    m_server->kill();
    ASSERT_TRUE(m_server->start());
    ASSERT_TRUE(waitFor([&] { return PulseConnection::shared().generation() > generation; }, std::chrono::seconds(20)));
    ASSERT_TRUE(waitFor(
        [&] {
            return m_manager->outputDevice().GetObjectID().generation > generation && m_manager->playThrough().IsPlayingThrough() &&
                   m_manager->playThrough().OutputDevice().IsAlive();
        },
        std::chrono::seconds(10)));
    EXPECT_EQ(outputName(), kSpeaker);
    EXPECT_TRUE(waitFor([] { return PulseConnection::shared().serverInfo().defaultSinkName == kVADeviceUID; }));
    EXPECT_NE(m_manager->vaDevice(), before);
    EXPECT_TRUE(before->GetObjectID().generation == generation); // still whole for whoever held it

    // Heard on the speaker once its idle null sink has woken up (it renders in 2-second
    // blocks until then).
    ToneRecorder speaker(address(), kSpeaker + QStringLiteral(".monitor"));
    TonePlayer player(address(), kVADeviceUID);
    player.start();
    ToneRecorder played(address(), kVADeviceUID + QStringLiteral(".monitor")); // where the play-through takes it from
    EXPECT_TRUE(heardAtToneLevel(speaker)) << "what plays into our device is not heard on the speaker (last level "
                                           << speaker.level() << ", in our device " << played.level() << ")"
                                           << playThroughState() << serverRouting(*m_server);
}

// The output the sound played to is not there after the restart (a sink of the old
// server's own): the routing is rebuilt to the restarted server's default real output, so
// that the system sound plays, and is recorded, instead of going nowhere.
TEST_F(DeviceManagerTest, AfterARestartWithoutTheOutputTheSoundFollowsTheServersDefault)
{
    observeLog();
    QString gone;
    ASSERT_NO_FATAL_FAILURE(routeToASinkARestartLoses(&gone));
    const quint64 generation = PulseConnection::shared().generation();

    m_server->kill();
    ASSERT_TRUE(m_server->start()); // its configuration knows nothing of the sink loaded above
    ASSERT_TRUE(waitFor([&] { return PulseConnection::shared().generation() > generation; }, std::chrono::seconds(20)));
    // The manager waits a while for the output to come back before it gives up on it.
    expectTheSoundFollowsARealOutput(generation, gone, "the routing was not rebuilt without the output");
}

// PipeWire's session manager may choose the restarted server's default long after the
// server answers (on a busy machine, after the manager has stopped waiting for its output
// and brought its own sinks back): the sound follows that default once it is announced,
// and nobody is told of it as a choice of the user's.
TEST_F(DeviceManagerTest, AfterARestartWithoutTheOutputTheSoundFollowsADefaultChosenLate)
{
    if (!testsRunOnPipeWire())
        GTEST_SKIP() << "PulseAudio has its default as it starts";
    observeLog();
    const ChoicesTold choicesTold(*m_manager);
    QString gone;
    ASSERT_NO_FATAL_FAILURE(routeToASinkARestartLoses(&gone));
    const quint64 generation = PulseConnection::shared().generation();

    ASSERT_NO_FATAL_FAILURE(restartWithoutTheOutputAndTheSessionManagerLate(generation, gone));
    expectTheSoundFollowsARealOutput(generation, gone, "the routing did not follow the default chosen after the restart");
    EXPECT_EQ(choicesTold.count(), 0) << "the restart's output was told as a choice of the user's";
}

// The restarted server has no output at all (the machine's only sound card went with the old
// server): what programs play still goes to our device (its only sinks are ours), so that a
// recording keeps it though nobody hears it, and the first real output that comes (a headset
// plugged in, announced as a new sink while the default stays ours) gets the sound, without
// being told as a choice of the user's.
TEST_F(DeviceManagerTest, AfterARestartWithNoOutputAtAllTheSoundIsRecordedAndFollowsTheFirstOutputThatComes)
{
    observeLog();
    const ChoicesTold choicesTold(*m_manager);
    QString gone;
    ASSERT_NO_FATAL_FAILURE(routeToASinkARestartLoses(&gone));
    const quint64 generation = PulseConnection::shared().generation();

    m_server->kill();
    m_server->removeOutputs();
    ASSERT_TRUE(m_server->start()) << m_server->log().toStdString();
    ASSERT_TRUE(waitFor([&] { return PulseConnection::shared().generation() > generation; }, std::chrono::seconds(20)));
    ASSERT_TRUE(waitFor([&] { return logged(QStringLiteral("output device %1 not found again, and the server has no real default").arg(gone)); },
                        std::chrono::seconds(30)))
        << serverRouting(*m_server);
    EXPECT_TRUE(waitFor([] { return PulseConnection::shared().serverInfo().defaultSinkName == kVADeviceUID; }, std::chrono::seconds(20)))
        << "what programs play does not go to our device" << serverRouting(*m_server);

    ASSERT_TRUE(m_server->pactl({QStringLiteral("load-module"), QStringLiteral("module-null-sink"),
                                 QStringLiteral("sink_name=%1 rate=48000 channels=2").arg(kHeadphones)}));
    expectTheSoundFollowsARealOutput(generation, gone, "the routing did not follow the output that came");
    EXPECT_EQ(choicesTold.count(), 0) << "the output that came was told as a choice of the user's";
}

// A session manager that remembers our device as the default names it, not a real output,
// once our sinks are back: the sound must still go to a real output of the restarted server.
TEST_F(DeviceManagerTest, AfterARestartWhoseDefaultIsOurDeviceTheSoundStillReachesARealOutput)
{
    if (!testsRunOnPipeWire())
        GTEST_SKIP() << "PulseAudio has a real default as it starts";
    observeLog();
    QString gone;
    ASSERT_NO_FATAL_FAILURE(routeToASinkARestartLoses(&gone));
    const quint64 generation = PulseConnection::shared().generation();

    ASSERT_NO_FATAL_FAILURE(restartWithoutTheOutputAndTheSessionManagerLate(generation, gone, kVADeviceUID));
    expectTheSoundFollowsARealOutput(generation, gone, "the routing was not rebuilt when the server's default was our device");
}
