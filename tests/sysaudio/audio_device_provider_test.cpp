// The audio device provider: set-up with and without the user's consent, the
// installation and its failure, quit, and settings kept in memory only.
#include "sysaudio/AudioDeviceProvider.h"

#include "platform/core/DispatchQueue.h"
#include "platform/core/MainThreadCheck.h"
#include "platform/core/NotificationCenter.h"
#include "sysaudio/VAAudioDeviceManager.h"
#include "sysaudio/VAPreferredOutputDevices.h"
#include "sysaudio/VAUserDefaults.h"
#include "uikit/QKKitSettings.h"
#include "uikit/QKProgressHUD.h"
#include "uikit/QKProgressHUDContentViewControllers.h"
#include "uikit/ZXLocalization.h"

#include "playthrough_fixture.h"
#include "routing_fixture.h"

#include <QApplication>
#include <QFile>
#include <QThread>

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

class AudioDeviceProviderTest : public RoutingFixture
{
protected:
    void SetUp() override
    {
        RoutingFixture::SetUp();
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
    bool settled() { return waitFor([&] { return m_settled > 0; }, std::chrono::seconds(10)); }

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
        playthrough_testing::listen(speaker, std::chrono::milliseconds(500));
        EXPECT_GT(speaker.level(), 0.2);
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
    ASSERT_TRUE(waitFor([&] { return m_settled > 1; }, std::chrono::seconds(10)));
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
    ASSERT_TRUE(waitFor([&] { return result.load() >= 0; }, std::chrono::seconds(10)));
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
    ASSERT_FALSE(manager->setOutputDeviceWithID(id(kHeadphones), false));
    m_provider->preferredOutputDevices()->userChangedOutputDeviceTo(id(kHeadphones));
    EXPECT_EQ(m_provider->userDefaults().preferredDeviceUIDs().value(0), kHeadphones);
    m_provider->resetAudioDeviceToDefault();
    UserDefaults::standardUserDefaults().synchronize();
    EXPECT_FALSE(QFile::exists(UserDefaults::standardPath()));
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
    spin(std::chrono::milliseconds(100));
    EXPECT_EQ(shownAlert(), nullptr);
}
