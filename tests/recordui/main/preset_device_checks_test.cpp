// The record preset page's device checks with the application's own services while the
// sound server cannot be reached: whatever may wait for the server runs off the main
// thread, and the badges still end up warning about both sound sources.
#include "main_test_support.h"
#include "platform/audio/PulseConnection.h"
#include "recordui/main/RecordPresetView.h"
#include "recordui/main/RecordServices.h"
#include "recordui/main/ScreenPresetView.h"
#include "recordui/main/SoundPresetView.h"
#include "support/main_thread_gaps.h"
#include "support/test_support.h"
#include "platform/core/MainThreadCheck.h"
#include "shell/SystemAudioAlerts.h"
#include "sysaudio/AudioDeviceProvider.h"
#include "uikit/QKKitSettings.h"
#include "uikit/QKProgressHUD.h"
#include "uikit/QKProgressHUDContentViewControllers.h"
#include "uikit/ZXLocalization.h"

#include <QPointer>

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using recordui::SourceBadge;
using testing_support::waitFor;

namespace {

// Checks are measured in real time: the fixture's tests run alone.
class PresetDeviceChecksTimingTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        recordui_test::setUpPresetPanelSettings();
        RecordServices::setShared(nullptr); // the application's own services
        // Every sound-server request now waits up to its connection time-out, and the
        // microphone's probe, which connects as any client would, finds no server either.
        const QString nowhere = QStringLiteral("unix:") + m_folder + QStringLiteral("/no-server");
        m_server = qgetenv("PULSE_SERVER");
        qputenv("PULSE_SERVER", nowhere.toUtf8());
        PulseConnection::resetShared(nowhere);
    }
    void TearDown() override
    {
        qputenv("PULSE_SERVER", m_server);
    }

    // Both badges of `panel` have had their answers.
    static bool settled(PresetPanel *panel, const QList<PresetPanel *> &soundSettled, const QList<PresetPanel *> &microphoneSettled)
    {
        return soundSettled.contains(panel) && microphoneSettled.contains(panel);
    }

    QString m_folder = testing_support::makeTempDir(QStringLiteral("no-sound-server"));
    QByteArray m_server;
};

TEST_F(PresetDeviceChecksTimingTest, OpeningThePresetPanelsNeverHoldsTheMainThreadWhileTheServerIsAway)
{
    testing_support::MainThreadGapWatch mainThread;

    QList<PresetPanel *> soundSettled;
    QList<PresetPanel *> microphoneSettled;
    const auto watch = [&](PresetPanel *panel) {
        QObject::connect(panel, &PresetPanel::soundBadgeSettled, panel, [&soundSettled, panel] { soundSettled << panel; });
        QObject::connect(panel, &PresetPanel::microphoneBadgeSettled, panel,
                         [&microphoneSettled, panel] { microphoneSettled << panel; });
    };

    // The page opens on the screen panel, whose checks start at once; the camera menu
    // lists the cameras; then the sound-only panel replaces it with checks of its own.
    RecordPresetView page;
    QPointer<PresetPanel> screen = page.presetView();
    ASSERT_TRUE(qobject_cast<ScreenPresetView *>(screen.data()));
    watch(screen);
    qobject_cast<ScreenPresetView *>(screen.data())->webcamSelectAction();
    // The answers of the first panel's questions: a lost question would never settle.
    ASSERT_TRUE(waitFor([&] { return settled(screen, soundSettled, microphoneSettled); }, 20s));
    EXPECT_EQ(screen->soundBadge(), SourceBadge::Caution) << "no virtual device without a sound server";
    EXPECT_EQ(screen->microphoneBadge(), SourceBadge::Caution) << "no microphone without a sound server";

    page.typeMenu()->setCurrentIndex(3);
    emit page.typeMenu()->activated(3);
    auto *sound = qobject_cast<SoundPresetView *>(page.presetView());
    ASSERT_TRUE(sound);
    watch(sound);
    ASSERT_TRUE(waitFor([&] { return settled(sound, soundSettled, microphoneSettled); }, 20s));
    EXPECT_EQ(sound->soundBadge(), SourceBadge::Caution);
    EXPECT_EQ(sound->microphoneBadge(), SourceBadge::Caution);
    // Nothing waited on the main thread (counted), and it was never held as long as a wait
    // for the sound server would hold it; a busy machine keeps to that limit.
    mainThread.expectNeverHeld(std::chrono::milliseconds(2000));
}

// The alerts of a failed sound check with the application's own services, each the first
// use of the audio-device provider in its process (its making asks the sound server, which
// is away): the alert comes, with its text and both its buttons, and the main thread never
// waits for the server meanwhile.
struct DeviceAlertCase
{
    const char *name;
    void (RecordServices::*show)();
    const char *titleKey;
    const char *messageKey;
    // The provider's own constant, read when the test runs (it is made with the library).
    const QString *windowName;
};

void PrintTo(const DeviceAlertCase &alertCase, std::ostream *out)
{
    *out << alertCase.name;
}

class DeviceAlertsWithoutServerTest : public PresetDeviceChecksTimingTest, public ::testing::WithParamInterface<DeviceAlertCase>
{
protected:
    void SetUp() override
    {
        PresetDeviceChecksTimingTest::SetUp();
        SystemAudioAlerts::install(); // as the application does at launch
    }
    void TearDown() override
    {
        AudioDeviceProvider::setNoticePresenter({});
        QKProgressHUD::dismiss();
        QKKitSettings::reset();
        PresetDeviceChecksTimingTest::TearDown();
    }
};

TEST_P(DeviceAlertsWithoutServerTest, ComeWithoutTheMainThreadWaitingForTheServer)
{
    const DeviceAlertCase &alertCase = GetParam();
    QStringList shown;
    QKKitSettings::setWindowShownHandler([&shown](const QString &name) { shown << name; });
    const std::uint64_t waitsBefore = MainThreadCheck::waitsOnMainThread();

    (RecordServices::shared().get()->*alertCase.show)();
    const auto alert = [] {
        QKProgressHUDWindowController *window = QKProgressHUD::sharedInstance().contentWindowController();
        return window ? qobject_cast<QKProgressHUDAlertViewController *>(window->contentViewController()) : nullptr;
    };
    ASSERT_TRUE(waitFor([&] { return alert() != nullptr; }, 30s));
    EXPECT_EQ(alert()->alertTitle(), ZXLocalizedString(QLatin1String(alertCase.titleKey)));
    EXPECT_EQ(alert()->message(), ZXLocalizedString(QLatin1String(alertCase.messageKey)));
    EXPECT_TRUE(alert()->cancelButton() && alert()->commitButton());
    EXPECT_EQ(shown, QStringList{*alertCase.windowName});
    EXPECT_EQ(MainThreadCheck::waitsOnMainThread(), waitsBefore) << "a sound-server request ran on the main thread";
}

const DeviceAlertCase kDeviceAlertCases[] = {
    {"VirtualDeviceMissing", &RecordServices::showVADeviceNotFoundErrorMessage, "audio_device_notinstalled_alert_title",
     "audio_device_notinstalled_alert_desc", &AudioDeviceProvider::kDriverAlertWindowName},
    {"MicrophoneRefused", &RecordServices::showNotAllowedToAccessMicrophoneErrorMessage, "privacy_microphone_alert_title",
     "privacy_microphone_alert_desc", &AudioDeviceProvider::kMicrophoneAlertWindowName},
};

INSTANTIATE_TEST_SUITE_P(, DeviceAlertsWithoutServerTest, ::testing::ValuesIn(kDeviceAlertCases),
                         [](const ::testing::TestParamInfo<DeviceAlertCase> &info) { return std::string(info.param.name); });

} // namespace
