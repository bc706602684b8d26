/*
 * Puts up two alerts through the progress HUD, with their texts looked up by key. The screen alert
 * is raised directly in the call, and its window events go to the kit settings; the sound alert is
 * queued, so its caller goes on before the alert appears.
 */
#include "recordui/controls/RecordAlerts.h"

#include "platform/core/DispatchQueue.h"
#include "platform/core/UserDefaults.h"
#include "recordui/controls/RecordControlsAnalytics.h"
#include "uikit/QKKitSettings.h"
#include "uikit/QKProgressHUD.h"
#include "uikit/ZXLocalization.h"

#include <QUrl>

QString RecordViewModel::helpPageUrl()
{
    // Read anew on each call, so a changed default counts at the next click; a missing or empty
    // value gives the built-in address.
    const QString url = UserDefaults::standardUserDefaults().stringForKey(QString::fromLatin1(kHelpUrlKey));
    return url.isEmpty() ? QString::fromLatin1(kDefaultHelpUrl) : url;
}

void RecordViewModel::showNoScreenAuthAlert()
{
    // The handlers copy the name, so it stays valid however late a button is pressed.
    const QString windowName = QString::fromUtf8(kWindowName);
    QKProgressHUD::showAlertWithTitle(
        ZXLocalizedString(QStringLiteral("privacy_screen_alert_title")),
        ZXLocalizedString(QStringLiteral("privacy_screen_alert_desc")), QKProgressHUD::AlertTypeHint,
        [windowName] { QKKitSettings::trackCommonEventCloseWindow(windowName); },
        [windowName] {
            QKKitSettings::openUrl(QUrl(helpPageUrl()));
            RecordControlsAnalytics::trackCommonEventClickTutorial(QString::fromUtf8(kTutorialName));
            QKKitSettings::trackCommonEventCloseWindow(windowName);
        },
        nullptr);
    QKKitSettings::trackCommonEventShowWindow(windowName);
}

void RecordAlertHelper::showNotEnableSoundRecordErrorMessage()
{
    DispatchQueue::main().async([] {
        QKProgressHUD::showAlertWithTitle(ZXLocalizedString(QStringLiteral("state_sound_alert_title")),
                                          ZXLocalizedString(QStringLiteral("state_sound_alert_desc")),
                                          QKProgressHUD::Action());
    });
}
