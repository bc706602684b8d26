// The virtual device and the device classes against a sound server of the test's
// own: these tests load the driver's sinks and move the default output.
#include "sysaudio/VAVirtualDevice.h"
#include "sysaudio/VirtualAudioDriver.h"

#include "platform/audio/AudioLog.h"
#include "platform/audio/AudioVolume.h"
#include "platform/audio/PulseConnection.h"
#include "platform/audio/PulseStream.h"

#include "support/sound_test_support.h"

#include <gtest/gtest.h>

#include <mutex>
#include <unistd.h>

using namespace testing_support;

namespace {

constexpr auto Output = AudioObjectPropertyScope::Output;

// Each test starts its own server through startServer, because the sinks it needs beforehand
// differ. TearDown ends the connection and the server, so no module or default output carries over
// to the next test.
class VirtualDeviceTest : public ::testing::Test
{
protected:
    void startServer(QStringList config = {})
    {
        // Put first, so the headphones sink is loaded before the lines that a test adds.
        config.prepend(QStringLiteral("load-module module-null-sink sink_name=headphones rate=48000 channels=2"));
        m_server = std::make_unique<PrivateSoundServer>(config);
        ASSERT_TRUE(m_server->start()) << m_server->log().toStdString();
        // The shared connection must point at this server before the device classes are used,
        // since the tests look at the server's state through that connection.
        PulseConnection::resetShared(m_server->address());
        ASSERT_TRUE(PulseConnection::shared().waitUntilReady(std::chrono::seconds(5)));
    }
    void TearDown() override
    {
        // An observer set by a test refers to that test's local variables, which no longer exist
        // here, so it is removed before anything else is taken down.
        SetAudioLogObserver(nullptr);
        // The connection goes before the server, so that it is closed from our side instead of
        // losing its server.
        PulseConnection::resetShared();
        m_server.reset();
    }
    // The identifier is null while no device has this name, which the tests use to see that a sink
    // is gone.
    static AudioObjectID sink(const QString &name) { return VAAudioDevice(name).GetObjectID(); }
    static QString defaultOutputName(bool system)
    {
        return VAAudioDevice(CAHALAudioSystemObject().GetDefaultAudioDevice(false, system)).CopyDeviceUID();
    }
    static int modulesNamed(const QString &sinkName)
    {
        int count = 0;
        // The trailing space makes the name match as a whole: "sink_name=com.tolvane.audio.device
        // " does not match an argument that goes on with ".monitor". A name at the very end of an
        // argument is not counted.
        for (const auto &module : PulseConnection::shared().modules())
            count += module.argument.contains(QStringLiteral("sink_name=") + sinkName + QLatin1Char(' ')) ? 1 : 0;
        return count;
    }

    std::unique_ptr<PrivateSoundServer> m_server;
};

// It has the name of our main instance but other arguments. The tests tell our modules from
// foreign ones by comparing the whole argument string, not the name.
const QString kForeignMainSink =
    QStringLiteral("load-module module-null-sink sink_name=com.tolvane.audio.device rate=48000 channels=2");

} // namespace

TEST_F(VirtualDeviceTest, ConstructorFailsWithTheErrorLineUntilBothInstancesAreLoaded)
{
    startServer();
    QStringList lines;
    std::mutex mutex;
    // Log lines may come from another thread than the test's, so the list is touched only under
    // the mutex. Lines of other priorities are ignored.
    SetAudioLogObserver([&](AudioLogPriority priority, const QString &line) {
        std::lock_guard lock(mutex);
        if (priority == AudioLogPriority::Error)
            lines << line;
    });
    const auto constructorFails = [&] {
        {
            // The lock is released before the constructor runs. The constructor logs through the
            // observer, which takes the same mutex, so holding it here would deadlock.
            std::lock_guard lock(mutex);
            lines.clear();
        }
        try {
            VAVirtualDevice device;
            // This records the failure without leaving the lambda, so the log lines are still
            // checked afterwards.
            ADD_FAILURE() << "found a virtual device that is not loaded";
        } catch (const CAException &exception) {
            EXPECT_EQ(exception.GetError(), FourCC("nope"));
        }
        std::lock_guard lock(mutex);
        // The whole list is compared, so a second error line would fail the test as much as a
        // missing one.
        EXPECT_EQ(lines, QStringList{QStringLiteral("VAVirtualDevice::VAVirtualDevice: Error getting VADevice ID")});
    };
    {
        SCOPED_TRACE("nothing loaded");
        constructorFails();
    }
    // An Error converts to true when something went wrong, so ASSERT_FALSE around load() or
    // unload() means that the call succeeded.
    ASSERT_FALSE(VirtualAudioDriver().load());
    EXPECT_NO_THROW(VAVirtualDevice());

    // The main instance alone is not enough.
    for (const auto &module : PulseConnection::shared().modules()) {
        // Matching the whole argument takes down the interface-sounds instance and leaves the main
        // one loaded.
        if (module.argument == VirtualAudioDriver::kUISoundsInstanceArguments)
            PulseConnection::shared().unloadModule(module.index);
    }
    // The constructor may only be tried once the connection no longer lists the sink; before that
    // it could still find both instances.
    ASSERT_TRUE(waitFor([&] { return sink(kVADeviceUISoundsUID).isNull(); }));
    {
        SCOPED_TRACE("the interface-sounds instance unloaded");
        constructorFails();
    }
}

TEST_F(VirtualDeviceTest, LoadingIsIdempotentAndGivesTheFixedDevices)
{
    startServer();
    VirtualAudioDriver driver;
    EXPECT_FALSE(driver.isLoaded());
    ASSERT_FALSE(driver.load());
    // The second call must succeed without adding anything, which the module counts of 1 below
    // confirm.
    ASSERT_FALSE(driver.load());
    EXPECT_TRUE(driver.isLoaded());
    EXPECT_EQ(modulesNamed(kVADeviceUID), 1);
    EXPECT_EQ(modulesNamed(kVADeviceUISoundsUID), 1);

    const AudioDeviceInfo main = VAAudioDevice(kVADeviceUID).GetInfo();
    EXPECT_EQ(main.sampleFormat, QStringLiteral("float32le"));
    EXPECT_EQ(main.rate, 48000U);
    EXPECT_EQ(main.channels, 2);
    EXPECT_EQ(main.description, QStringLiteral("Movira System Audio"));
    // A sound server gives each sink a monitor source named after it with ".monitor" added; this
    // is where the sound played into the virtual device can be recorded.
    EXPECT_TRUE(PulseConnection::shared().deviceByName(AudioDeviceKind::Source, kVADeviceUID + QStringLiteral(".monitor")));
    const AudioDeviceInfo uiSounds = VAAudioDevice(kVADeviceUISoundsUID).GetInfo();
    // The role "event" marks the sink as meant for short notification sounds, which sets it apart
    // from the main instance.
    EXPECT_EQ(uiSounds.properties.value(QStringLiteral("device.intended_roles")).toString(), QStringLiteral("event"));

    VAVirtualDevice device;
    EXPECT_EQ(device.GetObjectID(), sink(kVADeviceUID));
    EXPECT_EQ(device.GetUISoundsInstance().GetObjectID(), sink(kVADeviceUISoundsUID));

    ASSERT_FALSE(driver.unload());
    // There is no wait after unload(), so by the time it returns the connection's own view must
    // already be without the modules and the sink.
    EXPECT_FALSE(driver.isLoaded());
    EXPECT_TRUE(sink(kVADeviceUID).isNull());
}

// A device of one of our names that this process did not load is never taken as ours:
// loading refuses with the name, and unloading leaves it where it is.
TEST_F(VirtualDeviceTest, ADeviceOfOurNameThatSomeoneElseLoadedIsNotTakenAsOurs)
{
    struct Case
    {
        const char *name;
        QString config;
        QString takenName;
        QString sinkLeft; // the foreign sink that must outlive our unload, if any
    };
    // The main instance needs two names, its own and that of its monitor source, so a foreign
    // source with either one blocks it. In both source cases the error is expected to contain the
    // main instance's name, and no foreign sink is left to look for.
    const Case cases[] = {
        {"a sink of the main instance's name", kForeignMainSink, kVADeviceUID, kVADeviceUID},
        {"a sink of the interface-sounds instance's name",
         QStringLiteral("load-module module-null-sink sink_name=com.tolvane.audio.uisounds.device rate=48000 channels=2"),
         kVADeviceUISoundsUID, kVADeviceUISoundsUID},
        {"a source of the main instance's name",
         QStringLiteral("load-module module-remap-source master=speaker.monitor source_name=com.tolvane.audio.device"), kVADeviceUID,
         QString()},
        {"a source of its monitor's name",
         QStringLiteral("load-module module-remap-source master=speaker.monitor source_name=com.tolvane.audio.device.monitor"),
         kVADeviceUID, QString()},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Every case gets a fresh server, as a foreign device left over from the previous case
        // would change which name is taken.
        startServer({c.config});
        VirtualAudioDriver driver;
        const Error error = driver.load();
        ASSERT_TRUE(error);
        EXPECT_TRUE(error.description().contains(c.takenName)) << error.description().toStdString();
        EXPECT_FALSE(driver.isLoaded());
        // Nothing of ours carries the taken name.
        int ownModules = 0;
        for (const auto &module : PulseConnection::shared().modules()) {
            // The foreign module may match by name, but only a module whose full argument is one
            // of our two counts as ours. The expected number is therefore 0 even while the foreign
            // sink exists.
            if (module.argument.contains(QStringLiteral("sink_name=") + c.takenName + QLatin1Char(' ')))
                ownModules += module.argument == VirtualAudioDriver::kMainInstanceArguments ||
                                      module.argument == VirtualAudioDriver::kUISoundsInstanceArguments
                                  ? 1
                                  : 0;
        }
        EXPECT_EQ(ownModules, 0);

        // Unloading after a refused load is no error, and it must pass over the foreign device.
        ASSERT_FALSE(driver.unload());
        if (!c.sinkLeft.isEmpty()) {
            EXPECT_FALSE(sink(c.sinkLeft).isNull());
        }
        // Neither of our instances may remain, including the one whose name was free. The wait
        // allows for the server reporting a removal late.
        EXPECT_TRUE(waitFor([&] {
            for (const auto &module : PulseConnection::shared().modules()) {
                if (module.argument == VirtualAudioDriver::kMainInstanceArguments ||
                    module.argument == VirtualAudioDriver::kUISoundsInstanceArguments)
                    return false;
            }
            return true;
        }));
        // Called by hand to end this case's server before the next one starts. The framework calls
        // it once more after the test, when there is no server left to stop, which does no harm.
        TearDown();
    }
}

TEST_F(VirtualDeviceTest, OurSinksAreOursAgainAfterAReloadAndOnlyWhileNoOtherDeviceHasTheirName)
{
    startServer();
    VirtualAudioDriver driver;
    ASSERT_FALSE(driver.load());
    ASSERT_FALSE(driver.unload());
    ASSERT_FALSE(driver.load()); // what we unloaded ourselves is no one else's
    EXPECT_TRUE(driver.isLoaded());
    EXPECT_EQ(modulesNamed(kVADeviceUID), 1);

    // Someone else loading a sink of the same name later: PulseAudio gives it another
    // name, PipeWire keeps both, and then the name is no longer ours alone.
    ASSERT_TRUE(m_server->pactl({QStringLiteral("load-module"), QStringLiteral("module-null-sink"),
                                 QStringLiteral("sink_name=com.tolvane.audio.uisounds.device")}));
    const auto sinksNamed = [&](const QString &name) {
        int count = 0;
        for (const auto &device : PulseConnection::shared().devices(AudioDeviceKind::Sink))
            count += device.name == name ? 1 : 0;
        return count;
    };
    // The sum is 2 on either server: one plain name and one with ".2" on PulseAudio, or two plain
    // names and none with ".2" on PipeWire.
    ASSERT_TRUE(waitFor([&] { return sinksNamed(kVADeviceUISoundsUID) + sinksNamed(kVADeviceUISoundsUID + QStringLiteral(".2")) == 2; }));
    const bool shared = sinksNamed(kVADeviceUISoundsUID) == 2;
    EXPECT_EQ(driver.isLoaded(), !shared);
    // A true value is an error here. With the name shared, load() must refuse; with the other sink
    // renamed, our instances are still ours alone and it succeeds.
    EXPECT_EQ(bool(driver.load()), shared);
}

TEST_F(VirtualDeviceTest, BecomesTheDefaultOutputAndGivesItBack)
{
    startServer();
    ASSERT_FALSE(VirtualAudioDriver().load());
    const VAVirtualDevice device;
    // Looked up before the default moves, because this is the device that UnsetAsOSDefault is
    // later told to give the output back to.
    const AudioObjectID speaker = sink(QStringLiteral("speaker"));

    // Default and system output the same device: both move to the virtual instances.
    device.SetAsOSDefault();
    EXPECT_EQ(PulseConnection::shared().serverInfo().defaultSinkName, kVADeviceUID);
    // PulseAudio knows a single default sink, so the system output cannot be read from the server
    // information and is asked for through CAHALAudioSystemObject.
    EXPECT_EQ(defaultOutputName(true), kVADeviceUISoundsUID);
    device.UnsetAsOSDefault(speaker);
    EXPECT_EQ(PulseConnection::shared().serverInfo().defaultSinkName, QStringLiteral("speaker"));
    EXPECT_EQ(defaultOutputName(true), QStringLiteral("speaker"));

    // A system output of its own stays where it is.
    CAHALAudioSystemObject().SetDefaultAudioDevice(false, true, sink(QStringLiteral("headphones")));
    // The default output is the speaker and the system output the headphones, so only the first
    // moves to a virtual instance.
    device.SetAsOSDefault();
    EXPECT_EQ(defaultOutputName(false), kVADeviceUID);
    EXPECT_EQ(defaultOutputName(true), QStringLiteral("headphones"));
    // The system output does not point at the interface-sounds instance, so the speaker passed
    // here replaces the default output alone.
    device.UnsetAsOSDefault(speaker);
    EXPECT_EQ(defaultOutputName(false), QStringLiteral("speaker"));
    EXPECT_EQ(defaultOutputName(true), QStringLiteral("headphones"));
}

TEST_F(VirtualDeviceTest, SettingAndGivingBackTheDefaultOutputLeavesTheRealSinkEveryTime)
{
    // A server may acknowledge a new default before it takes effect: every read right
    // after a set must already see it, or the real sink is not given back.
    startServer();
    ASSERT_FALSE(VirtualAudioDriver().load());
    const VAVirtualDevice device;
    const AudioObjectID speaker = sink(QStringLiteral("speaker"));
    // A late change of the default depends on timing and may not show in a single round, so the
    // switch is repeated 20 times with no wait between a set and its read.
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        device.SetAsOSDefault();
        EXPECT_EQ(PulseConnection::shared().serverInfo().defaultSinkName, kVADeviceUID);
        device.UnsetAsOSDefault(speaker);
        EXPECT_EQ(PulseConnection::shared().serverInfo().defaultSinkName, QStringLiteral("speaker"));
        // As another client sees it.
        EXPECT_EQ(m_server->pactl({QStringLiteral("get-default-sink")}).value_or(QByteArray()).trimmed(), QByteArray("speaker"));
    }
}

TEST_F(VirtualDeviceTest, GivingTheDefaultBackKeepsAChoiceTheUserMadeMeanwhile)
{
    startServer();
    ASSERT_FALSE(VirtualAudioDriver().load());
    const VAVirtualDevice device;
    device.SetAsOSDefault();
    // pactl is a client of its own, so this change reaches the shared connection from outside, as
    // a choice in a desktop's sound settings would.
    ASSERT_TRUE(m_server->pactl({QStringLiteral("set-default-sink"), QStringLiteral("headphones")}));
    // The user's choice counts once the server has announced it: PipeWire acknowledges a
    // new default before its session manager makes it the default, and what nobody has
    // been told of yet cannot be kept.
    ASSERT_TRUE(waitFor([] { return defaultOutputName(false) == QStringLiteral("headphones"); }, std::chrono::seconds(15)))
        << "the server never announced the user's choice";
    // The speaker is offered, but the default output is no longer the main instance, so it must
    // stay on the headphones.
    device.UnsetAsOSDefault(sink(QStringLiteral("speaker")));
    EXPECT_EQ(defaultOutputName(false), QStringLiteral("headphones"));
    // The system output still pointed at the UI-sounds instance, so it was given back.
    EXPECT_NE(defaultOutputName(true), kVADeviceUISoundsUID);
}

TEST_F(VirtualDeviceTest, TellsTheVirtualInstancesAndRealOutputsApart)
{
    // This sink is loaded so that the null device exists when it is tested below and is turned
    // down for what it is, not for being absent.
    startServer({QStringLiteral("load-module module-null-sink sink_name=com.tolvane.audio.null.device rate=48000 channels=2")});
    ASSERT_FALSE(VirtualAudioDriver().load());
    const VAAudioDevice main(kVADeviceUID);
    const VAAudioDevice uiSounds(kVADeviceUISoundsUID);
    const VAAudioDevice speaker(QStringLiteral("speaker"));
    const VAAudioDevice monitor(QStringLiteral("speaker.monitor"));
    const VAAudioDevice nullDevice(kVANullDeviceUID);
    // Stands for no device at all; IsVirtualDevice must answer false for it instead of throwing.
    const VAAudioDevice none;

    EXPECT_TRUE(main.IsVirtualDevice(false));
    // The argument decides whether the interface-sounds instance counts too: with false only the
    // main one is virtual, with true both are.
    EXPECT_FALSE(uiSounds.IsVirtualDevice(false));
    EXPECT_TRUE(uiSounds.IsVirtualDevice(true));
    EXPECT_FALSE(speaker.IsVirtualDevice(true));
    EXPECT_FALSE(none.IsVirtualDevice(true));
    EXPECT_TRUE(VAAudioDevice(QStringLiteral("no-such-device")).GetObjectID().isNull());

    EXPECT_TRUE(speaker.CanBeRealOutputDevice());
    EXPECT_TRUE(VAAudioDevice(QStringLiteral("headphones")).CanBeRealOutputDevice());
    EXPECT_FALSE(main.CanBeRealOutputDevice());
    EXPECT_FALSE(uiSounds.CanBeRealOutputDevice());
    EXPECT_FALSE(nullDevice.CanBeRealOutputDevice());
    EXPECT_FALSE(monitor.CanBeRealOutputDevice()); // an input has no output channels
}

TEST_F(VirtualDeviceTest, CopiesVolumeAndMuteFromTheOutputDevice)
{
    startServer();
    ASSERT_FALSE(VirtualAudioDriver().load());
    const VAAudioDevice main(kVADeviceUID);
    const VAAudioDevice speaker(QStringLiteral("speaker"));
    speaker.SetVolumeControlScalarValue(Output, 0, 0.4F);
    // Muting must leave the volume alone: the copy below is expected to bring over 0.4 and the
    // mute as two separate values.
    speaker.SetMuteControlValue(Output, 0, true);

    main.CopyVolumeFrom(speaker, Output);
    main.CopyMuteFrom(speaker, Output);
    // The server keeps volumes as whole-number steps, so a value read back can be slightly off and
    // is compared with a tolerance.
    EXPECT_NEAR(main.GetVolumeControlScalarValue(Output, 0), 0.4F, 0.001F);
    EXPECT_TRUE(main.GetMuteControlValue(Output, 0));

    // Volume in the input scope of an output device: nothing there to copy or set.
    EXPECT_FALSE(main.MasterVolumeIsSettable(AudioObjectPropertyScope::Input));
    // Copying in a scope without a volume must do nothing: it neither throws nor touches the 0.4
    // already set in the output scope.
    main.CopyVolumeFrom(speaker, AudioObjectPropertyScope::Input);
    EXPECT_NEAR(main.GetVolumeControlScalarValue(Output, 0), 0.4F, 0.001F);
}

TEST_F(VirtualDeviceTest, WritingTheVirtualMasterVolumeKeepsTheBalance)
{
    startServer();
    ASSERT_FALSE(VirtualAudioDriver().load());
    const VAAudioDevice main(kVADeviceUID);
    // The balance is set before the volume on purpose, since the test is about whether the later
    // volume write keeps it.
    main.SetVirtualMasterBalance(Output, 0.25F);
    ASSERT_TRUE(main.WriteVirtualMasterVolume(Output, 0.6F));
    float volume = 0.0F;
    float balance = 0.0F;
    ASSERT_TRUE(main.ReadVirtualMasterVolume(Output, volume));
    ASSERT_TRUE(main.ReadVirtualMasterBalance(Output, balance));
    EXPECT_NEAR(volume, 0.6F, 0.001F);
    // The balance is worked out from the volumes of the channels, each rounded by the server, so
    // it gets a wider tolerance than the volume.
    EXPECT_NEAR(balance, 0.25F, 0.01F);
}

TEST_F(VirtualDeviceTest, IsFoundAgainAfterTheServerRestartsWhileOldIndexesGoStale)
{
    // Both sinks come from the server's configuration and not from the driver, so they are there
    // again after the restart without another load(). VAVirtualDevice finds them by name, whoever
    // loaded them.
    startServer({kForeignMainSink, QStringLiteral("load-module module-null-sink sink_name=com.tolvane.audio.uisounds.device "
                                                  "rate=48000 channels=2")});
    const VAVirtualDevice before;
    // Noted before the server is killed; a higher number later proves that the connection was made
    // anew.
    const quint64 generation = PulseConnection::shared().generation();

    m_server->kill();
    // The loss has to be noticed first, or the old connection could still pass for ready after the
    // restart.
    ASSERT_TRUE(waitFor([] { return !PulseConnection::shared().isReady(); }));
    ASSERT_TRUE(m_server->start()) << m_server->log().toStdString();
    ASSERT_TRUE(waitFor([&] { return PulseConnection::shared().isReady() && PulseConnection::shared().generation() > generation; },
                        std::chrono::seconds(15)));

    try {
        // A restarted server numbers its sinks afresh, so an old index could now mean another
        // device. The identifier must fail with "!dev" even though a sink of the same name exists
        // again.
        before.CopyDeviceUID();
        FAIL() << "an index of the earlier connection still answered";
    } catch (const CAException &exception) {
        EXPECT_EQ(exception.GetError(), FourCC("!dev"));
    }
    const VAVirtualDevice after;
    EXPECT_EQ(after.CopyDeviceUID(), kVADeviceUID);
}

TEST_F(VirtualDeviceTest, RunningForAnotherClientMeansSomeoneElsePlaysIntoIt)
{
    startServer();
    ASSERT_FALSE(VirtualAudioDriver().load());
    const VAVirtualDevice device;
    EXPECT_FALSE(device.IsRunningSomewhereOtherThanThisApp());

    // Our own stream does not count.
    PulsePlaybackStream own(PulseConnection::shared(), kVADeviceUID, AudioStreamFormat{}, std::chrono::milliseconds(40),
                            [](void *, std::size_t) { return std::size_t(0); });
    // The callback supplies no bytes, but the stream still exists on the server as one of this
    // process, which is the case the next check needs.
    own.start();
    EXPECT_FALSE(device.IsRunningSomewhereOtherThanThisApp());

    QProcess player;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Without this variable pacat would connect to the user's usual sound server and never reach
    // the virtual device of this test.
    environment.insert(QStringLiteral("PULSE_SERVER"), m_server->address());
    player.setProcessEnvironment(environment);
    // This input never ends, so the player keeps its stream open until it is killed.
    player.setStandardInputFile(QStringLiteral("/dev/zero"));
    player.start(QStringLiteral("pacat"), {QStringLiteral("--playback"), QStringLiteral("-d"), kVADeviceUID});
    ASSERT_TRUE(player.waitForStarted());
    EXPECT_TRUE(waitFor([&] { return device.IsRunningSomewhereOtherThanThisApp(); }));
    player.kill();
    player.waitForFinished();
    // The server needs a moment to drop a killed client's stream, hence the wait. Our own stream
    // is still there and must not keep the answer true.
    EXPECT_TRUE(waitFor([&] { return !device.IsRunningSomewhereOtherThanThisApp(); }));
}

TEST_F(VirtualDeviceTest, AppVolumeAndPanSetTheVolumeOfThatApplicationsStreams)
{
    startServer();
    ASSERT_FALSE(VirtualAudioDriver().load());
    const VAVirtualDevice device;
    PulseConnection &server = PulseConnection::shared();
    const auto silence = [](void *, std::size_t) { return std::size_t(0); };
    PulsePlaybackStream first(server, kVADeviceUID, AudioStreamFormat{}, std::chrono::milliseconds(40), silence);
    first.start();
    // Finds the stream by its index on the server and gives its volume and balance. A stream that
    // is not listed gives -1 and -9, which match none of the expected values.
    const auto streamVolume = [&](const PulsePlaybackStream &stream) {
        for (const auto &info : server.playbackStreams()) {
            if (info.index == stream.streamIndex())
                return std::make_pair(AudioVolume::scalar(info.volume), AudioVolume::balance(info.volume, info.channelPositions));
        }
        return std::make_pair(-1.0F, -9.0F);
    };

    device.WriteAppVolume(50, getpid(), QString());
    EXPECT_NEAR(streamVolume(first).first, 0.5F, 0.001F);
    // The pan is limited to -100, which is a balance of -1.0, fully to one side. The volume of 0.5
    // set before must not change with it.
    device.WriteAppPan(-120, getpid(), QString());
    EXPECT_NEAR(streamVolume(first).first, 0.5F, 0.001F);
    EXPECT_NEAR(streamVolume(first).second, -1.0F, 0.001F);

    // A stream that starts later gets the same.
    PulsePlaybackStream second(server, kVADeviceUISoundsUID, AudioStreamFormat{}, std::chrono::milliseconds(40), silence);
    second.start();
    // The stored settings are applied once the server has told of the new stream, so this is
    // waited for. The stream plays into the other instance, so the setting follows the process and
    // not the sink.
    EXPECT_TRUE(waitFor([&] { return std::abs(streamVolume(second).first - 0.5F) < 0.001F; }));

    const QVariantList table = device.ReadAppVolumes();
    // Volume and pan are two entries for the same process. The pan is kept in its limited form,
    // -100 and not -120, and an empty identifier leaves "bid" out.
    ASSERT_EQ(table.size(), 2);
    EXPECT_EQ(table.at(0).toMap(), (QVariantMap{{QStringLiteral("pid"), int(getpid())}, {QStringLiteral("rvol"), 50}}));
    EXPECT_EQ(table.at(1).toMap(), (QVariantMap{{QStringLiteral("pid"), int(getpid())}, {QStringLiteral("ppos"), -100}}));
}

TEST_F(VirtualDeviceTest, AppVolumesAreClampedAndReachTheCompanionProcesses)
{
    startServer();
    ASSERT_FALSE(VirtualAudioDriver().load());
    const VAVirtualDevice device;
    // The 150 is cut to the upper limit of 100 before it is stored. No stream is started here: the
    // table records the setting by itself.
    device.WriteAppVolume(150, 77, QStringLiteral("com.apple.Safari"));
    const QVariantList table = device.ReadAppVolumes();
    ASSERT_EQ(table.size(), 2);
    EXPECT_EQ(table.at(0).toMap(),
              (QVariantMap{{QStringLiteral("pid"), 77}, {QStringLiteral("bid"), QStringLiteral("com.apple.Safari")}, {QStringLiteral("rvol"), 100}}));
    // Safari's pages run in processes of their own, so the one write also makes an entry under
    // their identifier. It has the same limited volume but a pid of -1, because 77 is the
    // application's own process.
    EXPECT_EQ(table.at(1).toMap(), (QVariantMap{{QStringLiteral("pid"), -1},
                                                {QStringLiteral("bid"), QStringLiteral("com.apple.WebKit.WebContent")},
                                                {QStringLiteral("rvol"), 100}}));
}
