/*
 * Turns notices from the system-audio set-up into alerts and a progress display. install()
 * registers show() with the provider, and show() picks the texts by the notice's kind. Plain
 * alerts only inform, while offers also carry the notice's accept action and are counted when
 * shown and closed. No state is kept here between notices.
 */
#include "shell/SystemAudioAlerts.h"

#include "sysaudio/AudioDeviceProvider.h"
#include "uikit/QKKitSettings.h"
#include "uikit/QKProgressHUD.h"
#include "uikit/ZXLocalization.h"

namespace SystemAudioAlerts {

namespace {

// The title is a key but the message is finished text, so a caller can fill in a device name
// first.
void showPlain(const QString &titleKey, const QString &message)
{
    QKProgressHUD::showAlertWithTitle(ZXLocalizedString(titleKey), message, QKProgressHUD::Action());
}

// An alert whose commit does what the notice offers; its showing and closing are counted
// under `windowName`.
void showOffer(const QString &titleKey, const QString &messageKey, const QString &windowName, std::function<void()> accept)
{
    // Both callbacks count the closing, so each way out through them matches the showing counted
    // below. Only the second one runs `accept`.
    QKProgressHUD::showAlertWithTitle(
        ZXLocalizedString(titleKey), ZXLocalizedString(messageKey), QKProgressHUD::AlertTypeHint,
        [windowName] { QKKitSettings::trackCommonEventCloseWindow(windowName); },
        [windowName, accept = std::move(accept)] {
            // Calling an empty std::function throws, and a notice may come without an action.
            if (accept)
                accept();
            QKKitSettings::trackCommonEventCloseWindow(windowName);
        },
        nullptr);
    QKKitSettings::trackCommonEventShowWindow(windowName);
}

} // namespace

void install()
{
    AudioDeviceProvider::setNoticePresenter(&show);
}

void show(const AudioDeviceNotice &notice)
{
    using Kind = AudioDeviceNotice::Kind;
    const QString notRecordedTitle = QStringLiteral("sysaudio_system_sound_not_recorded_title");
    // There is no default case: a kind added without a case here shows nothing, and compilers can
    // warn about it.
    switch (notice.kind) {
    case Kind::InstallFailed:
        showPlain(QStringLiteral("audio_device_install_failed_alert_title"),
                  ZXLocalizedString(QStringLiteral("audio_device_install_failed_alert_desc")));
        return;
    case Kind::OutputDeviceNotSet:
        showPlain(QStringLiteral("audio_device_errorset_alert_title"), ZXLocalizedString(QStringLiteral("audio_device_errorset_alert_desc")));
        return;
    case Kind::SystemSoundNotRecorded:
        showPlain(notRecordedTitle, ZXLocalizedString(QStringLiteral("sysaudio_system_sound_not_routed_desc")));
        return;
    case Kind::DefaultOutputNotFollowed:
        // The device name takes the place of %1 in the translated text, so each translation has to
        // keep that marker.
        showPlain(notRecordedTitle, ZXLocalizedString(QStringLiteral("sysaudio_system_sound_not_followed_desc")).arg(notice.deviceName));
        return;
    case Kind::DefaultOutputContested:
        showPlain(notRecordedTitle, ZXLocalizedString(QStringLiteral("sysaudio_system_sound_contested_desc")));
        return;
    case Kind::VirtualDeviceMissing:
        showOffer(QStringLiteral("audio_device_notinstalled_alert_title"), QStringLiteral("audio_device_notinstalled_alert_desc"),
                  AudioDeviceProvider::kDriverAlertWindowName, notice.accept);
        return;
    case Kind::MicrophoneRefused:
        showOffer(QStringLiteral("privacy_microphone_alert_title"), QStringLiteral("privacy_microphone_alert_desc"),
                  AudioDeviceProvider::kMicrophoneAlertWindowName, notice.accept);
        return;
    case Kind::Installing:
        // Can come many times during one installation, each time with the current progress.
        QKProgressHUD::showProgress(notice.progress, ZXLocalizedString(QStringLiteral("audio_device_installing_message")));
        return;
    case Kind::InstallingEnded:
        // Of the cases here only this one takes the progress away; InstallFailed shows its alert
        // and leaves the progress to this notice.
        QKProgressHUD::dismiss();
        return;
    }
}

} // namespace SystemAudioAlerts
