// Volume and mute of the virtual device kept in step with the real output device.
#include "sysaudio/VADeviceControlSync.h"
#include "sysaudio/VAPlayThrough.h"
#include "platform/audio/AudioVolume.h"

#include "playthrough_fixture.h"

using namespace playthrough_testing;

namespace {

constexpr auto Output = AudioObjectPropertyScope::Output;

class ControlSyncTest : public PlayThroughFixture
{
protected:
    void SetUp() override { startServer(); }
    static VAAudioDevice sink(const QString &name) { return VAAudioDevice(name); }
    static float volumeOf(const QString &name) { return sink(name).GetVolumeControlScalarValue(Output, 0); }
    static bool muteOf(const QString &name) { return sink(name).GetMuteControlValue(Output, 0); }
    void setVolume(const QString &name, const char *percent)
    {
        ASSERT_TRUE(m_server->pactl({QStringLiteral("set-sink-volume"), name, QString::fromLatin1(percent)}));
    }
    void setMute(const QString &name, bool mute)
    {
        ASSERT_TRUE(m_server->pactl({QStringLiteral("set-sink-mute"), name, mute ? QStringLiteral("1") : QStringLiteral("0")}));
    }
    static bool volumeBecomes(const QString &name, float volume)
    {
        return waitFor([&] { return std::fabs(volumeOf(name) - volume) < 0.001F; }, std::chrono::seconds(20));
    }
};

const QString kSpeaker = QStringLiteral("speaker");
const QString kHeadphones = QStringLiteral("headphones");

} // namespace

TEST_F(ControlSyncTest, ActivationCopiesTheOutputsVolumeAndMuteOntoTheVirtualDevice)
{
    setVolume(kSpeaker, "40%");
    setMute(kSpeaker, true);
    VADeviceControlSync sync(sink(kVADeviceUID).GetObjectID(), sink(kSpeaker).GetObjectID());
    sync.Activate();
    EXPECT_TRUE(sync.IsActive());
    EXPECT_NEAR(volumeOf(kVADeviceUID), 0.40F, 0.001F);
    EXPECT_TRUE(muteOf(kVADeviceUID));
}

TEST_F(ControlSyncTest, ChangesOnEitherSideReachTheOther)
{
    VADeviceControlSync sync(sink(kVADeviceUID).GetObjectID(), sink(kSpeaker).GetObjectID());
    sync.Activate();

    setVolume(kVADeviceUID, "30%");
    EXPECT_TRUE(volumeBecomes(kSpeaker, 0.30F)) << volumeOf(kSpeaker);
    setMute(kVADeviceUID, true);
    EXPECT_TRUE(waitFor([&] { return muteOf(kSpeaker); }));

    setVolume(kSpeaker, "70%");
    EXPECT_TRUE(volumeBecomes(kVADeviceUID, 0.70F)) << volumeOf(kVADeviceUID);
    setMute(kSpeaker, false);
    EXPECT_TRUE(waitFor([&] { return !muteOf(kVADeviceUID); }));

    // The exchange settles instead of echoing back and forth: the copies of two more
    // changes, made one after the other on the sync's own queue, have come and gone.
    for (const bool mute : {true, false}) {
        setMute(kVADeviceUID, mute);
        ASSERT_TRUE(waitFor([&] { return muteOf(kSpeaker) == mute; }));
    }
    runServerEventsToHere();
    EXPECT_NEAR(volumeOf(kSpeaker), 0.70F, 0.001F);
    EXPECT_NEAR(volumeOf(kVADeviceUID), 0.70F, 0.001F);
}

TEST_F(ControlSyncTest, TheEchoOfACopyNeverUndoesANewerChangeOnTheOtherSide)
{
    VADeviceControlSync sync(sink(kVADeviceUID).GetObjectID(), sink(kSpeaker).GetObjectID());
    sync.Activate();
    PulseConnection &server = PulseConnection::shared();
    // The real device's volume is copied onto the virtual device; the mute changes on
    // the real device at once, before the virtual device's echo of that copy is heard.
    bool mute = false;
    for (int round = 0; round < 20; ++round) {
        const float volume = 0.3F + 0.02F * float(round);
        server.setDeviceVolume(AudioDeviceKind::Sink, kSpeaker, AudioVolume::withScalar({kAudioVolumeNorm, kAudioVolumeNorm}, volume));
        ASSERT_TRUE(waitFor([&] { return std::fabs(volumeOf(kVADeviceUID) - volume) < 0.001F; })) << round;
        mute = !mute;
        server.setDeviceMute(AudioDeviceKind::Sink, kSpeaker, mute);
        ASSERT_TRUE(waitFor([&] { return muteOf(kVADeviceUID) == mute && muteOf(kSpeaker) == mute; }, std::chrono::seconds(20)))
            << round;
    }
}

TEST_F(ControlSyncTest, ActivatingWithoutAnOutputThrowsDeviceNotSet)
{
    VADeviceControlSync sync(sink(kVADeviceUID).GetObjectID(), {});
    try {
        sync.Activate();
        FAIL() << "activated without an output device";
    } catch (const VA_DeviceNotSetException &exception) {
        EXPECT_STREQ(exception.what(), "DeviceNotSet");
    }
    EXPECT_FALSE(sync.IsActive());
}

TEST_F(ControlSyncTest, AfterDeactivateNothingIsCopied)
{
    VADeviceControlSync sync(sink(kVADeviceUID).GetObjectID(), sink(kSpeaker).GetObjectID());
    sync.Activate();
    sync.Deactivate();
    setVolume(kVADeviceUID, "20%");
    ASSERT_TRUE(volumeBecomes(kVADeviceUID, 0.20F));
    runServerEventsToHere(); // a listener still there would have heard the change
    EXPECT_NEAR(volumeOf(kSpeaker), 1.0F, 0.001F);
}

TEST_F(ControlSyncTest, ChangingDevicesOfAnActiveSyncFollowsTheNewOutput)
{
    setVolume(kHeadphones, "60%");
    VADeviceControlSync sync(sink(kVADeviceUID).GetObjectID(), sink(kSpeaker).GetObjectID());
    sync.Activate();
    sync.ChangeDevices(sink(kVADeviceUID).GetObjectID(), sink(kHeadphones).GetObjectID());
    EXPECT_TRUE(sync.IsActive());
    EXPECT_NEAR(volumeOf(kVADeviceUID), 0.60F, 0.001F);

    setVolume(kVADeviceUID, "25%");
    EXPECT_TRUE(volumeBecomes(kHeadphones, 0.25F));
    runServerEventsToHere();
    EXPECT_NEAR(volumeOf(kSpeaker), 1.0F, 0.001F); // the old output is left alone

    VADeviceControlSync inactive(sink(kVADeviceUID).GetObjectID(), sink(kSpeaker).GetObjectID());
    inactive.ChangeDevices(sink(kVADeviceUID).GetObjectID(), sink(kHeadphones).GetObjectID());
    EXPECT_FALSE(inactive.IsActive());
}

// Levels heard through the sound server in real time.
class ControlSyncTimingTest : public ControlSyncTest
{
};

TEST_F(ControlSyncTimingTest, TheListenerHearsTheRealDevicesVolumeOnce)
{
    ToneRecorder speaker(address(), QStringLiteral("speaker.monitor"));
    VADeviceControlSync sync(sink(kVADeviceUID).GetObjectID(), sink(kSpeaker).GetObjectID());
    sync.Activate();
    VAPlayThrough playThrough(sink(kVADeviceUID), sink(kSpeaker));
    playThrough.Start();
    TonePlayer player(address(), kVADeviceUID);
    player.start();

    // Volume keys act on the default output, the virtual device.
    setVolume(kVADeviceUID, "50%");
    ASSERT_TRUE(volumeBecomes(kSpeaker, 0.5F));
    ASSERT_TRUE(waitFor([&] { return std::fabs(playThrough.CompensationGain(0) - 8.0F) < 0.01F; }));
    // 50 % on the server's cubic scale is 0.125 of the amplitude: heard once, not 0.0156.
    // The play-through's first sound may take its time on a busy machine: a wrong level
    // stays wrong, a late one comes.
    EXPECT_TRUE(waitFor([&] {
        listen(speaker, std::chrono::milliseconds(600));
        return std::fabs(speaker.level() - kToneAmplitude * 0.125) <= 0.1 * kToneAmplitude * 0.125;
    }, std::chrono::seconds(20))) << speaker.level();

    // The same from the other side: the real device turned up to 80 % (0.512).
    setVolume(kSpeaker, "80%");
    ASSERT_TRUE(volumeBecomes(kVADeviceUID, 0.8F));
    ASSERT_TRUE(waitFor([&] { return std::fabs(playThrough.CompensationGain(0) - 1.0F / 0.512F) < 0.01F; }));
    // Sound already buffered at the old volume is still on its way, and the server applies
    // the two volume changes one after the other: the level must settle within a few seconds.
    listen(speaker, std::chrono::milliseconds(300));
    for (int window = 0; window < 6; ++window) {
        listen(speaker, std::chrono::milliseconds(600));
        if (std::fabs(speaker.level() - kToneAmplitude * 0.512) <= 0.1 * kToneAmplitude * 0.512)
            break;
    }
    EXPECT_NEAR(speaker.level(), kToneAmplitude * 0.512, 0.1 * kToneAmplitude * 0.512);

    setMute(kVADeviceUID, true);
    ASSERT_TRUE(waitFor([&] { return muteOf(kSpeaker); }));
    listen(speaker, std::chrono::milliseconds(300));
    EXPECT_LT(speaker.level(), 0.001);
}

TEST(ControlsListTest, TheVirtualDeviceOffersTheControlsTheOutputHas)
{
    PrivateSoundServer server;
    ASSERT_TRUE(server.start());
    PulseConnection::resetShared(server.address());
    ASSERT_FALSE(VirtualAudioDriver().load());
    const VAAudioDevice virtualDevice(kVADeviceUID);
    VADeviceControlsList::WriteEnabledOutputControls(virtualDevice, {false, true});
    VADeviceControlsList list(virtualDevice.GetObjectID());
    // Every sink of this server has a settable volume and mute.
    EXPECT_TRUE(list.MatchControlsListOf(VAAudioDevice(QStringLiteral("speaker")).GetObjectID()));
    EXPECT_EQ(VADeviceControlsList::ReadEnabledOutputControls(virtualDevice), (VADeviceControlsList::EnabledControls{true, true}));
    EXPECT_FALSE(list.MatchControlsListOf(VAAudioDevice(QStringLiteral("speaker")).GetObjectID())); // nothing left to change

    VADeviceControlsList unset;
    EXPECT_FALSE(unset.MatchControlsListOf(VAAudioDevice(QStringLiteral("speaker")).GetObjectID()));
    PulseConnection::resetShared();
}
