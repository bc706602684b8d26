// The audio device provider: set-up with and without the user's consent, the
// installation and its failure, quit, and settings kept in memory only.
#include "sysaudio/AudioDeviceProvider.h"

#include "shell/SystemAudioAlerts.h"

#include "platform/core/DispatchQueue.h"
#include "platform/core/MainThreadCheck.h"
#include "platform/core/NotificationCenter.h"
#include "sysaudio/VAAudioDeviceManager.h"
#include "sysaudio/VAErrorUtilities.h"
#include "sysaudio/VAPreferredOutputDevices.h"
#include "sysaudio/VAUserDefaults.h"
#include "uikit/QKKitSettings.h"
#include "uikit/QKProgressHUD.h"
#include "uikit/QKProgressHUDContentViewControllers.h"
#include "uikit/ZXLocalization.h"

#include "playthrough_fixture.h"
#include "support/desktop_tone.h"
#include "routing_fixture.h"

#include <QApplication>
#include <QFile>
#include <QThread>

#include <future>
#include <set>
#include <thread>

using namespace routing_testing;

namespace {

QKProgressHUDAlertViewController *shownAlert()
{
    QKProgressHUDWindowController *window = QKProgressHUD::sharedInstance().contentWindowController();
    return window ? qobject_cast<QKProgressHUDAlertViewController *>(window->contentViewController()) : nullptr;
}

bool alertShown(const QString &titleKey)
{
    return waitFor([&] {
        QKProgressHUDAlertViewController *alert = shownAlert();
        return alert && alert->alertTitle() == ZXLocalizedString(titleKey);
    }, std::chrono::seconds(10));
}

// Counts the server's own change events (a new default is one), on any thread.
class ServerChanges
{
public:
    ServerChanges()
    {
        m_token = PulseConnection::shared().addListener([this](const AudioServerEvent &event) {
            if (event.facility == AudioServerEvent::Facility::Server && event.type == AudioServerEvent::Type::Change)
                ++m_count;
        });
    }
    ~ServerChanges() { PulseConnection::shared().removeListener(m_token); }
    int count() const { return m_count.load(); }

private:
    std::atomic<int> m_count{0};
    int m_token = 0;
};

class AudioDeviceProviderTest : public RoutingFixture
{
protected:
    void SetUp() override
    {
        RoutingFixture::SetUp();
        SystemAudioAlerts::install(); // as the application does at launch
        QKKitSettings::setWindowShownHandler([this](const QString &name) { m_shown << name; });
        QKKitSettings::setWindowClosedHandler([this](const QString &name) { m_closed << name; });
        NotificationCenter::defaultCenter().addObserver(AudioDeviceProvider::kNotificationAudioDeviceSettled, &m_context,
                                                        [this](const Notification &) {
                                                            ++m_settled;
                                                            m_settledOnMain = QThread::currentThread() == qApp->thread();
                                                        });
    }
    void TearDown() override
    {
        NotificationCenter::defaultCenter().removeObserver(&m_context);
        m_provider.reset();
        QKProgressHUD::dismiss();
        AudioDeviceProvider::setNoticePresenter({});
        QKKitSettings::reset();
        RoutingFixture::TearDown();
    }
    void giveConsent() { UserDefaults::standardUserDefaults().setObject(true, VAUserDefaults::kVirtualAudioDriverInstalledKey); }
    void createProvider(const QStringList &arguments = {})
    {
        m_provider = std::make_unique<AudioDeviceProvider>(arguments);
        m_provider->setMicrophoneAccessRequest([this](std::function<void(bool)> reply) {
            DispatchQueue::main().async([this, reply] { reply(m_microphoneAllowed); });
        });
    }
    bool settled() { return waitFor([&] { return m_settled > 0; }, std::chrono::seconds(20)); }

    QObject m_context;
    std::unique_ptr<AudioDeviceProvider> m_provider;
    bool m_microphoneAllowed = true;
    int m_settled = 0;
    bool m_settledOnMain = false;
    QStringList m_shown;
    QStringList m_closed;
};

} // namespace

TEST_F(AudioDeviceProviderTest, SetUpRoutesThroughOurDeviceAndQuitGivesTheDefaultBack)
{
    giveConsent();
    createProvider();
    ASSERT_TRUE(m_provider->hasVAAudioDevice());
    m_provider->setupDeviceManager();
    ASSERT_TRUE(settled());
    EXPECT_TRUE(m_settledOnMain);
    EXPECT_EQ(defaultSink(), kVADeviceUID);
    EXPECT_EQ(m_provider->audioDeviceManager()->outputDevice().CopyDeviceUID(), kSpeaker);
    {
        playthrough_testing::ToneRecorder speaker(address(), kSpeaker + QStringLiteral(".monitor"));
        playthrough_testing::TonePlayer player(address(), kVADeviceUID);
        player.start();
        // The play-through takes a moment to start (longer on a busy machine): the tone is
        // awaited, and a route that never plays it fails at the deadline.
        EXPECT_TRUE(waitFor([&] { return speaker.level() > 0.2; }, std::chrono::seconds(15))) << speaker.level();
    }
    m_provider->resetAudioDeviceToDefault();
    EXPECT_EQ(defaultSink(), kSpeaker);
    EXPECT_FALSE(hasOurSinks());
    EXPECT_FALSE(m_provider->hasVAAudioDevice());
}

// As at launch: set-up on a worker, the microphone's answer on the main thread. Making our
// device the default after that answer asks the sound server, never on the main thread.
TEST_F(AudioDeviceProviderTest, TheMicrophonesAnswerLeavesTheSoundServerToAWorker)
{
    giveConsent();
    createProvider();
    const std::uint64_t waitsBefore = MainThreadCheck::waitsOnMainThread();
    std::thread launch([this] { m_provider->setupDeviceManager(); });
    const bool wasSettled = settled();
    launch.join();
    ASSERT_TRUE(wasSettled);
    EXPECT_EQ(MainThreadCheck::waitsOnMainThread(), waitsBefore) << "a sound-server request ran on the main thread";
    EXPECT_TRUE(m_settledOnMain);
    EXPECT_EQ(defaultSink(), kVADeviceUID);
    m_provider->resetAudioDeviceToDefault();
    EXPECT_EQ(defaultSink(), kSpeaker);
}

// A reinstall replaces the device manager and the preferred devices on a worker while
// others may still hold them: what was handed out keeps working until let go.
TEST_F(AudioDeviceProviderTest, WhatWasHandedOutOutlivesAReinstallAndAReset)
{
    giveConsent();
    createProvider();
    m_provider->setupDeviceManager();
    ASSERT_TRUE(settled());
    std::shared_ptr<VAAudioDeviceManager> manager = m_provider->audioDeviceManager();
    const std::shared_ptr<VAPreferredOutputDevices> preferred = m_provider->preferredOutputDevices();
    ASSERT_TRUE(manager && preferred);
    const std::weak_ptr<VAAudioDeviceManager> watchedManager = manager;

    m_provider->showVADeviceNotFoundErrorMessage();
    ASSERT_TRUE(alertShown(QStringLiteral("audio_device_notinstalled_alert_title")));
    shownAlert()->clickCommit();
    ASSERT_TRUE(waitFor([&] { return m_settled > 1; }, std::chrono::seconds(20)));
    ASSERT_TRUE(m_provider->audioDeviceManager());
    EXPECT_NE(m_provider->audioDeviceManager(), manager);
    EXPECT_NE(m_provider->preferredOutputDevices(), preferred);

    // The replaced objects still answer, the preferred devices through their own manager.
    EXPECT_EQ(manager->outputDevice().CopyDeviceUID(), kSpeaker);
    EXPECT_EQ(preferred->preferredDeviceUIDs().value(0), kSpeaker);
    EXPECT_EQ(preferred->findPreferredDevice(), id(kSpeaker));

    m_provider->resetAudioDeviceToDefault();
    EXPECT_FALSE(m_provider->audioDeviceManager());
    EXPECT_FALSE(m_provider->preferredOutputDevices());
    EXPECT_EQ(preferred->findPreferredDevice(), id(kSpeaker));
    // The preferred devices hold the manager they refer to.
    const VAAudioDeviceManager *raw = manager.get();
    manager.reset();
    EXPECT_FALSE(watchedManager.expired());
    EXPECT_EQ(watchedManager.lock().get(), raw);
}

TEST_F(AudioDeviceProviderTest, WithoutMicrophoneAccessTheDefaultStaysAndTheUserIsTold)
{
    giveConsent();
    m_microphoneAllowed = false;
    createProvider();
    m_provider->setupDeviceManager();
    ASSERT_TRUE(alertShown(QStringLiteral("privacy_microphone_alert_title")));
    EXPECT_TRUE(m_shown.contains(AudioDeviceProvider::kMicrophoneAlertWindowName));
    EXPECT_EQ(defaultSink(), kSpeaker);
    EXPECT_EQ(m_settled, 0);
}

TEST_F(AudioDeviceProviderTest, WithoutConsentNothingIsLoadedAndInstallingSetsUp)
{
    createProvider();
    EXPECT_FALSE(m_provider->hasVAAudioDevice());
    m_provider->setupDeviceManager();
    ASSERT_TRUE(alertShown(QStringLiteral("audio_device_notinstalled_alert_title")));
    EXPECT_FALSE(hasOurSinks());
    EXPECT_TRUE(m_shown.contains(AudioDeviceProvider::kDriverAlertWindowName));

    shownAlert()->clickCommit();
    ASSERT_TRUE(settled());
    EXPECT_TRUE(m_closed.contains(AudioDeviceProvider::kDriverAlertWindowName));
    EXPECT_TRUE(hasSink(kVADeviceUID) && hasSink(kVADeviceUISoundsUID));
    EXPECT_EQ(defaultSink(), kVADeviceUID);
    EXPECT_TRUE(UserDefaults::standardUserDefaults().boolForKey(VAUserDefaults::kVirtualAudioDriverInstalledKey));
    m_provider->resetAudioDeviceToDefault();
    EXPECT_EQ(defaultSink(), kSpeaker);
}

namespace {

// A source holding our device's name: the server cannot give our sink that name.
class RefusedLoadTest : public AudioDeviceProviderTest
{
protected:
    RefusedLoadTest()
    {
        m_extraConfig = {QStringLiteral("load-module module-remap-source master=speaker.monitor source_name=") + kVADeviceUID};
    }
};

class MicrophoneVolumeTest : public AudioDeviceProviderTest
{
protected:
    MicrophoneVolumeTest()
    {
        m_extraConfig = {QStringLiteral("load-module module-remap-source master=speaker.monitor source_name=mic"),
                         QStringLiteral("set-default-source mic")};
    }
};

} // namespace

TEST_F(RefusedLoadTest, ShowsTheFailureAndKeepsNoConsent)
{
    createProvider();
    std::atomic<int> result{-1};
    m_provider->installDriverWithCompletion([&](bool success) { result = success ? 1 : 0; });
    ASSERT_TRUE(waitFor([&] { return result.load() >= 0; }, std::chrono::seconds(20)));
    EXPECT_EQ(result.load(), 0);
    EXPECT_TRUE(alertShown(QStringLiteral("audio_device_install_failed_alert_title")));
    EXPECT_FALSE(hasSink(kVADeviceUID + QStringLiteral(".2")));
    EXPECT_FALSE(hasSink(kVADeviceUISoundsUID));
    EXPECT_FALSE(m_provider->userDefaults().virtualAudioDriverInstalled());
}

// The user agreed earlier, but the device cannot go in now: told at launch, not when a recording fails.
TEST_F(RefusedLoadTest, AtLaunchWithConsentTheFailureIsShownAtOnce)
{
    giveConsent();
    createProvider();
    EXPECT_FALSE(m_provider->hasVAAudioDevice());
    EXPECT_TRUE(alertShown(QStringLiteral("audio_device_install_failed_alert_title")));
    EXPECT_EQ(shownAlert()->message(), ZXLocalizedString(QStringLiteral("audio_device_install_failed_alert_desc")));
}

TEST_F(AudioDeviceProviderTest, WithoutPersistentDataNothingReachesTheDefaultsFile)
{
    createProvider({QStringLiteral("movira"), AudioDeviceProvider::kNoPersistentDataArgument});
    EXPECT_FALSE(m_provider->userDefaults().isPersistent());
    m_provider->setupDeviceManager();
    ASSERT_TRUE(alertShown(QStringLiteral("audio_device_notinstalled_alert_title")));
    shownAlert()->clickCommit();
    ASSERT_TRUE(settled());
    EXPECT_TRUE(m_provider->userDefaults().virtualAudioDriverInstalled());
    const std::shared_ptr<VAAudioDeviceManager> manager = m_provider->audioDeviceManager();
    ASSERT_TRUE(manager);
    // The user's pick, as the menu makes it.
    ASSERT_FALSE(m_provider->preferredOutputDevices()->changeOutputDeviceTo(id(kHeadphones)));
    EXPECT_EQ(m_provider->userDefaults().preferredDeviceUIDs().value(0), kHeadphones);
    m_provider->resetAudioDeviceToDefault();
    UserDefaults::standardUserDefaults().synchronize();
    EXPECT_FALSE(QFile::exists(UserDefaults::standardPath()));
}

// A change of the sink list still waiting to be handled when the user picks an output
// (right after set-up our own sinks have just come, or a device is plugged in) is handled
// with the pick in the list: the pick is neither undone nor left unrecorded.
TEST_F(AudioDeviceProviderTest, APickOfTheOutputOutlastsASinkListChangeHandledAfterIt)
{
    giveConsent();
    createProvider();
    m_provider->setupDeviceManager();
    ASSERT_TRUE(settled());
    const std::shared_ptr<VAAudioDeviceManager> manager = m_provider->audioDeviceManager();
    const std::shared_ptr<VAPreferredOutputDevices> preferred = m_provider->preferredOutputDevices();
    ASSERT_TRUE(manager && preferred);
    ASSERT_EQ(manager->outputDevice().CopyDeviceUID(), kSpeaker);

    // The queue that handles the sink list is held, so that the change of a sink plugged in waits behind the pick.
    struct Hold
    {
        std::promise<void> release;
        ~Hold() { release.set_value(); }
    } hold;
    UserInteractiveQueue()([held = hold.release.get_future().share()] { held.wait(); });
    // Listeners hear an event in the order they were added: a mark queued by ours comes after the list's handling.
    struct Marks
    {
        std::atomic<bool> queued{false};
        std::atomic<bool> reached{false};
    };
    const auto marks = std::make_shared<Marks>();
    std::set<std::uint32_t> known; // sinks whose news may still be on their way from set-up
    for (const AudioObjectID &sink : CAHALAudioSystemObject().GetAudioDevices(AudioDeviceKind::Sink))
        known.insert(sink.index);
    const int token = PulseConnection::shared().addListener([marks, known](const AudioServerEvent &event) {
        if (event.facility != AudioServerEvent::Facility::Sink || event.type != AudioServerEvent::Type::New || known.count(event.index) ||
            marks->queued.exchange(true))
            return;
        UserInteractiveQueue()([marks] { marks->reached = true; });
    });
    ASSERT_TRUE(m_server->pactl({QStringLiteral("load-module"), QStringLiteral("module-null-sink"), QStringLiteral("sink_name=usb"),
                                 QStringLiteral("rate=48000"), QStringLiteral("channels=2")}));
    const bool queued = waitFor([&] { return marks->queued.load(); });
    PulseConnection::shared().removeListener(token);
    ASSERT_TRUE(queued) << "the server never told of the new sink";

    // The user's pick, as the menu makes it.
    ASSERT_FALSE(preferred->changeOutputDeviceTo(id(kHeadphones)));
    hold.release.set_value();
    hold.release = std::promise<void>();
    ASSERT_TRUE(waitFor([&] { return marks->reached.load(); })) << "the sink list's change was not handled";
    EXPECT_EQ(manager->outputDevice().CopyDeviceUID(), kHeadphones);
    EXPECT_EQ(preferred->preferredDeviceUIDs().value(0), kHeadphones);
}

TEST_F(MicrophoneVolumeTest, IsTheDefaultSourcesVolume)
{
    createProvider();
    m_provider->setMicrophoneDeviceVolumeToNewValue(0.5F);
    EXPECT_NEAR(m_provider->getMicrophoneDeviceVolume(), 0.5F, 0.01F);
    EXPECT_NEAR(VAAudioDevice(QStringLiteral("mic")).GetVolumeControlScalarValue(AudioObjectPropertyScope::Input, 0), 0.5F, 0.01F);
    m_provider->setMicrophoneDeviceVolumeToNewValue(0.0F);
    EXPECT_FLOAT_EQ(m_provider->getMicrophoneDeviceVolume(), 0.0F);
}

TEST_F(AudioDeviceProviderTest, QuitWithoutOurDeviceShowsNothing)
{
    createProvider();
    m_provider->resetAudioDeviceToDefault();
    ASSERT_TRUE(runMainQueueToHere()); // an alert is shown from the main queue
    EXPECT_EQ(shownAlert(), nullptr);
}

// The user (or another program) picks another default output while a recording takes the
// system sound from our device's monitor: the play-through follows to the new sink, our
// device becomes the default again, and the desktop's sound stays in the recording. A
// default set to one of our own sinks is no choice of output. What quit gives back is the
// latest real choice.
TEST_F(AudioDeviceProviderTest, ADefaultOutputChosenDuringARecordingIsFollowedAndTheSystemSoundStaysInIt)
{
    giveConsent();
    createProvider();
    m_provider->setupDeviceManager();
    ASSERT_TRUE(settled());
    const std::shared_ptr<VAAudioDeviceManager> manager = m_provider->audioDeviceManager();
    ASSERT_TRUE(manager);
    ASSERT_TRUE(m_server->pactl({QStringLiteral("load-module"), QStringLiteral("module-null-sink"), QStringLiteral("sink_name=usb"),
                                 QStringLiteral("rate=48000"), QStringLiteral("channels=2"),
                                 QStringLiteral("sink_properties=device.description=USB")}));
    ASSERT_TRUE(waitFor([] { return !VAAudioDevice(QStringLiteral("usb")).GetObjectID().isNull(); }, std::chrono::seconds(20)));

    // The recording's system sound is what our device's monitor carries.
    playthrough_testing::ToneRecorder recording(address(), kVADeviceUID + QStringLiteral(".monitor"));
    DesktopTone desktop(playthrough_testing::kToneFrequency, playthrough_testing::kToneAmplitude, address());
    ASSERT_TRUE(desktop.isPlaying());
    ASSERT_TRUE(waitFor([&] {
        playthrough_testing::listen(recording, std::chrono::milliseconds(600));
        return recording.level() > 0.2;
    }, std::chrono::seconds(15))) << "the desktop's sound is recorded before any change";

    struct Case
    {
        const char *name;
        QString choice;
        QString output; // what the play-through plays to afterwards
    };
    const Case cases[] = {
        {"a real sink", kHeadphones, kHeadphones},
        {"our own event-sounds sink", kVADeviceUISoundsUID, kHeadphones},
        {"a sink plugged in meanwhile", QStringLiteral("usb"), QStringLiteral("usb")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ServerChanges changes;
        ASSERT_TRUE(m_server->pactl({QStringLiteral("set-default-sink"), c.choice}));
        // Once the server has announced the user's change, our device is the default only when taken back.
        EXPECT_TRUE(waitFor([&] { return changes.count() >= 1 && defaultSink() == kVADeviceUID; }, std::chrono::seconds(15)))
            << "default " << defaultSink().toStdString();
        EXPECT_TRUE(waitFor([&] { return manager->outputDevice().CopyDeviceUID() == c.output; }, std::chrono::seconds(15)))
            << manager->outputDevice().CopyDeviceUID().toStdString();
        EXPECT_TRUE(waitFor([&] {
            playthrough_testing::listen(recording, std::chrono::milliseconds(600));
            return recording.level() > 0.2;
        }, std::chrono::seconds(15))) << "the desktop's sound is still recorded";
        playthrough_testing::ToneRecorder heard(address(), c.output + QStringLiteral(".monitor"));
        EXPECT_TRUE(waitFor([&] {
            playthrough_testing::listen(heard, std::chrono::milliseconds(600));
            return heard.level() > 0.2;
        }, std::chrono::seconds(15))) << "the play-through plays to " << c.output.toStdString();
    }
    EXPECT_EQ(m_provider->preferredOutputDevices()->preferredDeviceUIDs().value(0), QStringLiteral("usb"));
    EXPECT_EQ(shownAlert(), nullptr) << "nothing went wrong";

    // The check before the next recording finds the system sound on its way.
    const Error check = m_provider->checkSystemSoundIsRecorded();
    EXPECT_FALSE(check) << check.description().toStdString();

    m_provider->resetAudioDeviceToDefault();
    EXPECT_EQ(defaultSink(), QStringLiteral("usb")) << "the user's latest choice is given back";
}

// Another program that keeps taking the default output is not fought for ever: after a
// few times the user is told at once that system sound is not recorded, and the check
// before the next recording takes the default back, so that recording has system sound.
TEST_F(AudioDeviceProviderTest, AProgramThatKeepsTakingTheDefaultIsToldAndTheNextRecordingTakesItBack)
{
    giveConsent();
    createProvider();
    m_provider->setupDeviceManager();
    ASSERT_TRUE(settled());
    const std::shared_ptr<VAAudioDeviceManager> manager = m_provider->audioDeviceManager();
    ASSERT_TRUE(manager);
    playthrough_testing::ToneRecorder recording(address(), kVADeviceUID + QStringLiteral(".monitor"));
    DesktopTone desktop(playthrough_testing::kToneFrequency, playthrough_testing::kToneAmplitude, address());
    ASSERT_TRUE(desktop.isPlaying());

    const auto told = [] {
        QKProgressHUDAlertViewController *alert = shownAlert();
        return alert && alert->alertTitle() == ZXLocalizedString(QStringLiteral("sysaudio_system_sound_not_recorded_title"));
    };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
    int takes = 0;
    while (!told() && std::chrono::steady_clock::now() < deadline) {
        ServerChanges changes;
        ASSERT_TRUE(m_server->pactl({QStringLiteral("set-default-sink"), kHeadphones}));
        ++takes;
        waitFor([&] { return told() || (changes.count() >= 1 && defaultSink() == kVADeviceUID); }, std::chrono::seconds(15));
    }
    ASSERT_TRUE(told()) << "after " << takes << " takes";
    EXPECT_GT(takes, VAAudioDeviceManager::kMaxReclaimsInContestWindow);
    EXPECT_EQ(shownAlert()->message(), ZXLocalizedString(QStringLiteral("sysaudio_system_sound_contested_desc")));
    EXPECT_EQ(defaultSink(), kHeadphones) << "the other program's choice is left in place";

    const Error check = m_provider->checkSystemSoundIsRecorded();
    EXPECT_FALSE(check) << check.description().toStdString();
    EXPECT_EQ(defaultSink(), kVADeviceUID);
    EXPECT_EQ(manager->outputDevice().CopyDeviceUID(), kHeadphones);
    EXPECT_TRUE(waitFor([&] {
        playthrough_testing::listen(recording, std::chrono::milliseconds(600));
        return recording.level() > 0.2;
    }, std::chrono::seconds(15))) << "the next recording has system sound";
}

// Another program sets its default again right after ours was set back (before the
// server has told us ours took): the take back did not stay, which is one more take of
// the default, not an output the system sound cannot follow. It is taken back again.
TEST_F(AudioDeviceProviderTest, ATakeBackThatAnotherProgramUndoesAtOnceIsTriedAgain)
{
    giveConsent();
    createProvider();
    m_provider->setupDeviceManager();
    ASSERT_TRUE(settled());
    // Our change of the default once the other program has taken it (a change while the
    // model names its sink), acknowledged (the model names ours) and about to be asked
    // about: the other program takes the default once more right then.
    enum class Stage { Idle, Armed, Written, Undoing, Undone };
    std::atomic<Stage> stage{Stage::Idle};
    PulseConnection &connection = PulseConnection::shared();
    const auto modelDefault = [&] { return connection.deviceModel()->server.defaultSinkName; };
    connection.setRequestObserver([&](PulseConnection::RequestKind kind) {
        if (kind == PulseConnection::RequestKind::Change && !connection.inLoopThread() && modelDefault() == kHeadphones) {
            Stage armed = Stage::Armed;
            stage.compare_exchange_strong(armed, Stage::Written);
        } else if (kind == PulseConnection::RequestKind::ServerInfo && connection.inLoopThread() && modelDefault() == kVADeviceUID) {
            Stage written = Stage::Written;
            if (stage.compare_exchange_strong(written, Stage::Undoing)) {
                m_server->pactl({QStringLiteral("set-default-sink"), kHeadphones});
                stage = Stage::Undone;
            }
        }
    });
    stage = Stage::Armed;
    ASSERT_TRUE(m_server->pactl({QStringLiteral("set-default-sink"), kHeadphones}));
    EXPECT_TRUE(waitFor([&] { return stage == Stage::Undone; }, std::chrono::seconds(15))) << "the take back was not undone";
    EXPECT_TRUE(waitFor([&] { return defaultSink() == kVADeviceUID; }, std::chrono::seconds(15)))
        << "default " << defaultSink().toStdString();
    connection.setRequestObserver(nullptr);
    EXPECT_EQ(shownAlert(), nullptr) << "nothing is reported after one undone take back";
    EXPECT_EQ(m_provider->audioDeviceManager()->outputDevice().CopyDeviceUID(), kHeadphones);
}

// The check before a recording tests the route itself: our device left as the default
// while nothing listened (the process was busy, a server event lost) is taken back, and a
// device whose sinks are gone is reported, not passed.
TEST_F(AudioDeviceProviderTest, TheCheckBeforeARecordingMakesSureTheSystemSoundReachesIt)
{
    giveConsent();
    createProvider();
    EXPECT_TRUE(m_provider->checkSystemSoundIsRecorded()) << "nothing is set up yet";
    m_provider->setupDeviceManager();
    ASSERT_TRUE(settled());
    const std::shared_ptr<VAAudioDeviceManager> manager = m_provider->audioDeviceManager();
    ASSERT_TRUE(manager);
    EXPECT_FALSE(m_provider->checkSystemSoundIsRecorded());

    // The default moved to the output device itself (as our own quit does, so the manager leaves it).
    ASSERT_FALSE(manager->unsetVADeviceAsOSDefault());
    ASSERT_EQ(defaultSink(), kSpeaker);
    const Error check = m_provider->checkSystemSoundIsRecorded();
    EXPECT_FALSE(check) << check.description().toStdString();
    EXPECT_EQ(defaultSink(), kVADeviceUID);

    // Our sinks taken out of the server behind our back: no route, and it says so.
    const QByteArray modules = m_server->pactl({QStringLiteral("list"), QStringLiteral("short"), QStringLiteral("modules")}).value_or(QByteArray());
    for (const QByteArray &line : modules.split('\n')) {
        if (line.contains(kVADeviceUID.toUtf8()))
            m_server->pactl({QStringLiteral("unload-module"), QString::fromUtf8(line.split('\t').first())});
    }
    ASSERT_TRUE(waitFor([&] { return !hasSink(kVADeviceUID); }, std::chrono::seconds(20)));
    EXPECT_TRUE(m_provider->checkSystemSoundIsRecorded());
}
