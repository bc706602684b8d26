#include "recordui/main/RecordServices.h"

#include "engine/AppSettings.h"
#include "engine/RecordingHost.h"
#include "engine/SystemPreferencesHelper.h"
#include "platform/core/DispatchQueue.h"
#include "platform/core/Log.h"
#include "recordui/main/SimpleRecordingBar.h"
#include "recordui/selection/CropScreenManager.h"
#include "sysaudio/AudioDeviceProvider.h"
#include "uikit/QKProgressHUD.h"
#include "uikit/ZXLocalization.h"

namespace {
std::shared_ptr<RecordServices> &sharedServices()
{
    static std::shared_ptr<RecordServices> services = std::make_shared<RecordServices>();
    return services;
}

void showKeyedAlert(const QString &titleKey, const QString &messageKey, const QString &detail = {})
{
    QString message = ZXLocalizedString(messageKey);
    if (!detail.isEmpty())
        message += QStringLiteral("\n\n") + detail;
    QKProgressHUD::showAlertWithTitle(ZXLocalizedString(titleKey), message, QKProgressHUD::Action());
}
} // namespace

std::shared_ptr<RecordServices> RecordServices::shared()
{
    return sharedServices();
}

void RecordServices::setShared(std::shared_ptr<RecordServices> services)
{
    sharedServices() = services ? std::move(services) : std::make_shared<RecordServices>();
}

bool RecordServices::canRecordScreen()
{
    return SystemPreferencesHelper::canRecordScreen();
}

bool RecordServices::hasVAAudioDevice()
{
    return AudioDeviceProvider::shared().hasVAAudioDevice();
}

void RecordServices::requestWebcamAccess(const QString &cameraId, std::function<void(bool)> completion)
{
    SystemPreferencesHelper::requestAuthorizationWebcamWithCompletion(std::move(completion), cameraId);
}

void RecordServices::requestMicrophoneAccess(std::function<void(bool)> completion)
{
    SystemPreferencesHelper::requestAuthorizationMicrophoneWithCompletion(std::move(completion));
}

void RecordServices::checkMicrophoneAuthorization(std::function<void(bool)> completion)
{
    DispatchQueue::global([completion = std::move(completion)] {
        const bool permitted = SystemPreferencesHelper::hasAuthorizationMicrophone();
        DispatchQueue::main().async([completion, permitted] { completion(permitted); });
    });
}

void RecordServices::showNoScreenAuthAlert()
{
    showKeyedAlert(QStringLiteral("privacy_screen_alert_title"), QStringLiteral("privacy_screen_alert_desc"),
                   SystemPreferencesHelper::screenCaptureRefusalReason());
}

void RecordServices::showVADeviceNotFoundErrorMessage()
{
    AudioDeviceProvider::shared().showVADeviceNotFoundErrorMessage();
}

void RecordServices::showNotAllowedToAccessWebcamErrorMessage()
{
    showKeyedAlert(QStringLiteral("privacy_camera_alert_title"), QStringLiteral("privacy_camera_alert_desc"));
}

void RecordServices::showNotEnableSoundRecordErrorMessage()
{
    DispatchQueue::main().async(
        [] { showKeyedAlert(QStringLiteral("state_sound_alert_title"), QStringLiteral("state_sound_alert_desc")); });
}

void RecordServices::showNotAllowedToAccessMicrophoneErrorMessage()
{
    AudioDeviceProvider::shared().showNotAllowedToAccessMicrophoneErrorMessage();
}

void RecordServices::showRecordingFailedAlert(const QString &title, const QString &message)
{
    QKProgressHUD::showErrorAlertWithTitle(title, message, QKProgressHUD::Action());
}

void RecordServices::showUnavailableAlert(const QString &title, const QString &message)
{
    QKProgressHUD::showAlertWithTitle(title, message, QKProgressHUD::Action());
}

void RecordServices::startCropScreen(std::function<void(bool, const RecordRegion &)> done)
{
    CropScreenManager::defaultManager()->startCropScreen([done = std::move(done)](bool committed, const CropRegion &region) {
        done(committed && region.isValid(),
             RecordRegion{QRectF(region.rect), region.displayId, float(region.scaleFactor)});
    });
}

void RecordServices::showCountdown(std::function<void()> done)
{
    done();
}

RecordingBar *RecordServices::makeRecordingBar(bool, bool, QWidget *parent)
{
    return new SimpleRecordingBar(parent);
}

bool RecordServices::isCameraWindowShowing()
{
    return RecordingHost::shared()->isCameraWindowShowing();
}

QList<RecordServices::Camera> RecordServices::availableCameras()
{
    QList<Camera> cameras;
    for (const QCameraDevice &device : AppSettings::availableVideoDevice())
        cameras.append({QString::fromUtf8(device.id()), device.description()});
    return cameras;
}

void RecordServices::updateRecordingState(qint64) {}
void RecordServices::updateRecordingStateInfo(const QVariantMap &) {}
void RecordServices::setBadgeLabel(const QString &) {}

static void unavailable(const char *what)
{
    LOG_WARN(QStringLiteral("%1: not available in this build").arg(QString::fromLatin1(what)));
    RecordServices::shared()->showUnavailableAlert(ZXLocalizedString(QStringLiteral("feature_unavailable_alert_title")),
                                                   ZXLocalizedString(QStringLiteral("feature_unavailable_alert_desc")));
}

void RecordServices::homePageAction() { unavailable(__func__); }
void RecordServices::helpAction() { unavailable(__func__); }
void RecordServices::contactAction() { unavailable(__func__); }
void RecordServices::checkUpdateAction() { unavailable(__func__); }
void RecordServices::aboutAction() { unavailable(__func__); }
void RecordServices::showUserLogin() { unavailable(__func__); }
void RecordServices::showTimerSettings() { unavailable(__func__); }
