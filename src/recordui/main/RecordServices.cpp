/*
 * Connects the recording window to the rest of the application: permission and disk checks,
 * alerts, region selection, countdown, recording bar and tray. Checks that may block run on a
 * worker queue, one for the disk and one for the sound server, and post their answer back to the
 * main thread, so a caller must expect its own state to have changed by then. The countdown on
 * screen is held outside the object, so starting and cancelling it work on the same pointer
 * whichever instance is asked.
 */
#include "recordui/main/RecordServices.h"

#include "account/HyperLinkManager.h"
#include "account/LoginControlModel.h"
#include "account/ZXUserManager.h"
#include "engine/AppSettings.h"
#include "appcore/FinderManager.h"
#include "platform/desktop/CameraProbe.h"
#include "platform/desktop/SystemPreferencesHelper.h"
#include "platform/core/DispatchQueue.h"
#include "platform/core/ShutdownSequence.h"
#include "platform/core/SoundServerQueue.h"
#include "platform/core/Log.h"
#include "recordui/controls/CountdownWindowController.h"
#include "recordui/controls/RecordAlerts.h"
#include "recordui/main/RecordFailureText.h"
#include "recordui/controls/RecordingStateView.h"
#include "recordui/controls/TimerSettingsViewController.h"
#include "recordui/controls/WebcamManager.h"
#include "shell/AppDelegate.h"
#include "shell/EventTracker.h"
#include "shell/PopWindowManager.h"
#include "recordui/selection/CropScreenManager.h"
#include "sysaudio/AudioDeviceProvider.h"
#include "uikit/QKProgressHUD.h"
#include "uikit/QKWindowManager.h"
#include "uikit/ZXLocalization.h"

#include <QDir>
#include <QFileInfo>
#include <QPointer>
#include <QStorageInfo>
#include <QTemporaryFile>

namespace {
// Hands out a reference to the pointer itself, so that setShared() can replace what shared()
// returns. The default object is made on first use, not at program start.
std::shared_ptr<RecordServices> &sharedServices()
{
    static std::shared_ptr<RecordServices> services = std::make_shared<RecordServices>();
    return services;
}

// Questions to the disk (free space, reading a kept file) wait for it: one queue of their
// own, living as long as the process; the application's shutdown drains it.
DispatchQueue &diskQueue()
{
    static DispatchQueue &queue = makeProcessQueue(QStringLiteral("record.disk"));
    return queue;
}

// The countdown on screen, while one runs.
QPointer<CountdownWindowController> &runningCountdown()
{
    // Turns null by itself when the countdown window is destroyed, so cancelCountdown() cannot
    // reach a deleted window.
    static QPointer<CountdownWindowController> countdown;
    return countdown;
}

} // namespace

std::shared_ptr<RecordServices> RecordServices::shared()
{
    return sharedServices();
}

// Null puts a new default object back. Whoever copied the pointer earlier keeps the former one:
// RecordViewController takes its copy when it is constructed, so a replacement has to be installed
// before that.
void RecordServices::setShared(std::shared_ptr<RecordServices> services)
{
    sharedServices() = services ? std::move(services) : std::make_shared<RecordServices>();
}

bool RecordServices::canRecordScreen()
{
    return SystemPreferencesHelper::canRecordScreen();
}

namespace {

// The folder is made at the start when it is missing: the one above it that exists, where
// it will be made, is what counts.
QString nearestExistingFolder(const QString &folder)
{
    // Made absolute first, so that climbing ends at the root. With only /home/a on the disk,
    // /home/a/Videos/Rec gives Videos, then /home/a, which is returned.
    QString existing = QFileInfo(folder).absoluteFilePath();
    // The root is its own parent, so the second condition ends the loop even when nothing on the
    // way exists, such as a drive that is gone.
    while (!QFileInfo::exists(existing) && QFileInfo(existing).absolutePath() != existing)
        existing = QFileInfo(existing).absolutePath();
    return existing;
}

} // namespace

void RecordServices::checkFreeSpace(const QString &folder, std::function<void(std::optional<qint64>)> completion)
{
    // The folder is captured by value: the caller's reference may be gone by the time the queue
    // gets to this block.
    diskQueue().async([folder, completion = std::move(completion)] {
        const QString existing = nearestExistingFolder(folder);
        QStorageInfo storage(existing);
        // Left empty when the disk does not answer, which is not the same as 0 bytes: the start
        // goes on with an unknown amount but stops on 0. A negative count is raised to 0.
        std::optional<qint64> bytes;
        if (storage.isValid() && storage.isReady())
            bytes = std::max<qint64>(0, storage.bytesAvailable());
        else
            LOG_WARN(QStringLiteral("the free space of %1 cannot be read").arg(folder));
        DispatchQueue::main().async([completion, bytes] { completion(bytes); });
    });
}

void RecordServices::checkFolderWritable(const QString &folder, std::function<void(bool)> completion)
{
    diskQueue().async([folder, completion = std::move(completion)] {
        // Made and removed again: permissions alone do not tell a read-only disk, nor what
        // the superuser may do.
        const QString existing = nearestExistingFolder(folder);
        // The X's are replaced with characters that give an unused name, so two probes do not
        // meet. QTemporaryFile removes the file when the probe goes out of scope at the end of
        // this block.
        QTemporaryFile probe(existing + QStringLiteral("/.movira-write-check-XXXXXX"));
        // isDir() comes first: when the climb ended at an ordinary file, nothing is opened and the
        // answer is no.
        const bool writable = QFileInfo(existing).isDir() && probe.open();
        if (!writable)
            LOG_WARN(QStringLiteral("a file cannot be made in %1: %2").arg(existing, probe.errorString()));
        DispatchQueue::main().async([completion, writable] { completion(writable); });
    });
}

void RecordServices::checkPlayableFiles(const QStringList &paths, std::function<void(const QStringList &)> completion)
{
    diskQueue().async([paths, completion = std::move(completion)] {
        QStringList playable;
        // The files are probed one after another, and one that does not play is left out with a
        // line in the log. An empty result is still reported, so the completion runs in that case
        // too.
        for (const QString &path : paths) {
            if (recordui::filePlays(path))
                playable << path;
            else
                LOG_WARN(QStringLiteral("the kept file %1 does not play").arg(path));
        }
        DispatchQueue::main().async([completion, playable] { completion(playable); });
    });
}

void RecordServices::checkVAAudioDevice(std::function<void(bool)> completion)
{
    soundServerQueue().async([completion = std::move(completion)] {
        // The provider's answer is turned round: true from it means `present` is false here, and
        // the start road then shows the alert and ends.
        const bool present = !AudioDeviceProvider::shared().checkSystemSoundIsRecorded();
        DispatchQueue::main().async([completion, present] { completion(present); });
    });
}

void RecordServices::requestWebcamAccess(const QString &cameraId, std::function<void(WebcamAccess)> completion)
{
    // The device list belongs to the main thread; the answer comes in a later turn, as
    // from every other check.
    DispatchQueue::main().async([completion = std::move(completion), cameraId] {
        QString failure;
        // Probing opens the camera for real, so a camera that is listed but refuses to open comes
        // out as Denied and not as Granted.
        CameraProbe::Result result = CameraProbe::probe(cameraId, &failure);
        // A camera that is gone gives way to the default one, as in the webcam window.
        if (result == CameraProbe::Result::NoCamera && !cameraId.isEmpty())
            result = CameraProbe::probe(QString(), &failure);
        // NoCamera here means that the default camera did not answer either. For example, a chosen
        // camera that is unplugged gives NoCamera, the second probe opens the built-in one, and
        // the caller hears Granted.
        switch (result) {
        case CameraProbe::Result::Opened: completion(WebcamAccess::Granted); return;
        case CameraProbe::Result::NoCamera: completion(WebcamAccess::NoCamera); return;
        case CameraProbe::Result::Refused:
            LOG_WARN(QStringLiteral("the camera cannot be opened: %1").arg(failure));
            completion(WebcamAccess::Denied);
            return;
        }
    });
}

void RecordServices::requestMicrophoneAccess(std::function<void(bool)> completion)
{
    SystemPreferencesHelper::requestAuthorizationMicrophoneWithCompletion(std::move(completion));
}

void RecordServices::checkMicrophoneAuthorization(std::function<void(bool)> completion)
{
    soundServerQueue().async([completion = std::move(completion)] {
        const bool permitted = SystemPreferencesHelper::hasAuthorizationMicrophone();
        DispatchQueue::main().async([completion, permitted] { completion(permitted); });
    });
}

void RecordServices::showNoScreenAuthAlert()
{
    // The view model is a temporary that lives for this one call; nothing of it is kept.
    RecordViewModel().showNoScreenAuthAlert();
}

// The provider's first use asks the sound server, and its making may be under way on a worker:
// it is reached on a worker too, and the alert comes on the main thread.
void RecordServices::showVADeviceNotFoundErrorMessage()
{
    soundServerQueue().async([] {
        AudioDeviceProvider &provider = AudioDeviceProvider::shared();
        // checkVAAudioDevice() reports one plain "no" for two different troubles. The device is
        // looked up again here to tell them apart: present but its sound not recorded, or not
        // there at all.
        if (provider.hasVAAudioDevice())
            provider.showSystemSoundNotRecordedErrorMessage();
        else
            provider.showVADeviceNotFoundErrorMessage();
    });
}

void RecordServices::showNotAllowedToAccessWebcamErrorMessage()
{
    WebcamManager::defaultManager().showNotAllowedToAccessWebcamErrorMessage();
}

void RecordServices::showNoCameraErrorMessage()
{
    WebcamManager::defaultManager().showNoCameraErrorMessage();
}

void RecordServices::showNotEnableSoundRecordErrorMessage()
{
    RecordAlertHelper::showNotEnableSoundRecordErrorMessage();
}

void RecordServices::showNotAllowedToAccessMicrophoneErrorMessage()
{
    // Even reaching the provider may wait for the sound server, so the main thread does not call
    // shared() itself.
    soundServerQueue().async([] { AudioDeviceProvider::shared().showNotAllowedToAccessMicrophoneErrorMessage(); });
}

void RecordServices::showNotEnoughSpaceAlert(const QString &folder, qint64 freeBytes)
{
    // The description takes its values in this order: the folder in the platform's own notation,
    // then the free space as readable text. A translation has to keep to that order of arguments.
    QKProgressHUD::showErrorAlertWithTitle(
        ZXLocalizedString(QStringLiteral("record_no_space_alert_title")),
        qk::formatLocalized(ZXLocalizedString(QStringLiteral("record_no_space_alert_desc")),
                            {QDir::toNativeSeparators(folder), FinderManager::fileSizeFromByte(freeBytes)}),
        QKProgressHUD::Action());
}

void RecordServices::showFolderNotWritableAlert(const QString &folder)
{
    QKProgressHUD::showErrorAlertWithTitle(
        ZXLocalizedString(QStringLiteral("record_folder_not_writable_alert_title")),
        qk::formatLocalized(ZXLocalizedString(QStringLiteral("record_folder_not_writable_alert_desc")),
                            {QDir::toNativeSeparators(folder)}),
        QKProgressHUD::Action());
}

void RecordServices::showRecordingFailedAlert(const QString &title, const QString &message)
{
    // The recorded-files window opens at the end of a recording: the alert comes in front
    // of it, not behind it over the main window.
    LOG_INFO(QStringLiteral("recording alert: %1: %2").arg(title, QString(message).replace(QLatin1Char('\n'), QLatin1Char(' '))));
    // The presenter holds one current window of varying kind, so the kind is checked before its
    // window is taken for the recorded-files list.
    PopWindowManager &windows = PopWindowManager::defaultManager();
    QWidget *files = windows.windowControllerKind() == PopWindowManager::WindowKind::RecordFiles
                         ? windows.windowController()
                         : nullptr;
    if (files && files->window()->isVisible())
        QKProgressHUD::showErrorAlertWithTitle(title, message, QKProgressHUD::Action(), files->window());
    else
        QKProgressHUD::showErrorAlertWithTitle(title, message, QKProgressHUD::Action());
}

void RecordServices::showUnavailableAlert(const QString &title, const QString &message)
{
    QKProgressHUD::showAlertWithTitle(title, message, QKProgressHUD::Action());
}

void RecordServices::startCropScreen(std::function<void(bool, const RecordRegion &)> done)
{
    CropScreenManager::defaultManager()->startCropScreen([done = std::move(done)](bool committed, const CropRegion &region) {
        // A committed but invalid region counts as a cancelled one. The region is filled in either
        // way, so the receiver has to look at the flag before it uses the rectangle.
        done(committed && region.isValid(),
             RecordRegion{QRectF(region.rect), region.displayId, float(region.scaleFactor)});
    });
}

void RecordServices::cancelCropScreen()
{
    CropScreenManager::defaultManager()->cancel();
}

void RecordServices::showCountdown(std::function<void()> done)
{
    // Without a countdown window the recording starts at once.
    auto once = std::make_shared<std::function<void()>>(std::move(done));
    // The completion sits in a shared holder because two places may run it: the countdown's end
    // and the fallback below. std::exchange empties the holder before the call, so `done` runs
    // once at most, even if it leads back here.
    QWidget *shown = PopWindowManager::defaultManager().showCountdownWindowWithCompetition([once] {
        runningCountdown() = nullptr;
        if (*once)
            std::exchange(*once, nullptr)();
    });
    // The cast gives null for any other kind of window, and cancelCountdown() then has nothing to
    // stop.
    runningCountdown() = qobject_cast<CountdownWindowController *>(shown);
    // Reached with no window shown. When the completion has already run, the holder is empty and
    // nothing starts a second time.
    if (!shown && *once)
        std::exchange(*once, nullptr)();
}

// The pointer is emptied before the window is stopped, so a second call finds no countdown and
// does nothing.
void RecordServices::cancelCountdown()
{
    // Stopped, it hides without calling its completion (the presenter lets it go then).
    if (QPointer<CountdownWindowController> countdown = std::exchange(runningCountdown(), nullptr))
        countdown->stopAllAnimations();
}

namespace {
// The recording controls' bar, filling the bar the road hands its blocks to.
class ControlsRecordingBar : public RecordingBar
{
public:
    // The blocks of RecordingBar are still empty while this constructor runs; the controller
    // assigns them afterwards. So the view gets small forwarding lambdas that look the block up at
    // the moment of the click. Capturing `this` holds because the view is a child of the bar and
    // goes with it.
    ControlsRecordingBar(bool hasWebcam, bool canCloseWebcam, QWidget *parent)
        : RecordingBar(parent)
        , m_view(new RecordingStateView(this))
    {
        m_view->setHasWebcam(hasWebcam);
        m_view->setCanCloseWebcam(canCloseWebcam);
        m_view->setEnableWebcamBlock([this](bool on) {
            if (enableWebcamBlock)
                enableWebcamBlock(on);
        });
        m_view->setPauseRecording([this] {
            if (pauseBlock)
                pauseBlock();
        });
        m_view->setResumeRecording([this] {
            if (resumeBlock)
                resumeBlock();
        });
        m_view->setStopRecording([this] {
            if (stopBlock)
                stopBlock();
        });
        m_view->setTimerBlock([this] {
            if (timerBlock)
                timerBlock();
        });
    }
    void updateState(qint64 state) override
    {
        // The view takes itself away at 0; the road removes this bar then.
        if (m_view && state != 0)
            m_view->updateState(state);
    }
    void updateDuration(const QString &duration, const QString &size) override
    {
        if (m_view)
            m_view->updateDuration(duration, size);
    }

protected:
    // There is no layout here, so the view follows the bar's size by hand.
    void resizeEvent(QResizeEvent *) override
    {
        if (m_view)
            m_view->setGeometry(rect());
    }

private:
    // The view can disappear before the bar does, so every use of it checks the pointer first.
    QPointer<RecordingStateView> m_view;
};
} // namespace

RecordingBar *RecordServices::makeRecordingBar(bool hasWebcam, bool canCloseWebcam, QWidget *parent)
{
    return new ControlsRecordingBar(hasWebcam, canCloseWebcam, parent);
}

bool RecordServices::isCameraWindowShowing()
{
    return WebcamManager::defaultManager().isCameraWindowShowing();
}

QList<RecordServices::Camera> RecordServices::availableCameras()
{
    QList<Camera> cameras;
    // Qt gives the camera id as bytes; it is turned into text because ids travel as QString
    // through presets and settings.
    for (const QCameraDevice &device : AppSettings::availableVideoDevice())
        cameras.append({QString::fromUtf8(device.id()), device.description()});
    return cameras;
}

// Without an application delegate the report is dropped. The state runs from 0 to 2, so narrowing
// it to int loses nothing.
void RecordServices::updateRecordingState(qint64 state)
{
    if (AppDelegate *delegate = AppDelegate::sharedDelegate())
        delegate->updateRecordingState(int(state));
}

void RecordServices::updateRecordingStateInfo(const RecordingProgress &progress)
{
    if (AppDelegate *delegate = AppDelegate::sharedDelegate())
        delegate->updateRecordingStateInfo(progress.toUserInfo());
}

void RecordServices::setRecordingStartInProgress(bool inProgress)
{
    if (AppDelegate *delegate = AppDelegate::sharedDelegate())
        delegate->setRecordingStartInProgress(inProgress);
}

// The default shows no badge and drops the text. A service that has somewhere to show it overrides
// this.
void RecordServices::setBadgeLabel(const QString &) {}

// `what` is the caller's function name and goes to the log, while the user sees a general text.
// The alert goes through shared(), so an installed replacement receives it too.
static void unavailable(const char *what)
{
    LOG_WARN(QStringLiteral("%1: not available in this build").arg(QString::fromLatin1(what)));
    RecordServices::shared()->showUnavailableAlert(ZXLocalizedString(QStringLiteral("feature_unavailable_alert_title")),
                                                   ZXLocalizedString(QStringLiteral("feature_unavailable_alert_desc")));
}

void RecordServices::homePageAction() { HyperLinkManager::openURLWithUrlString(HyperLinkManager::homePageUrl()); }
void RecordServices::helpAction() { HyperLinkManager::openURLWithUrlString(HyperLinkManager::helpUrl()); }
void RecordServices::contactAction() { HyperLinkManager::openURLWithUrlString(HyperLinkManager::contactUsUrl()); }
void RecordServices::checkUpdateAction()
{
    // The delegate is looked up at each click, so the menu entry answers with the alert while
    // there is none.
    if (AppDelegate *delegate = AppDelegate::sharedDelegate())
        delegate->checkUpdateAction();
    else
        unavailable(__func__);
}
void RecordServices::aboutAction()
{
    if (AppDelegate *delegate = AppDelegate::sharedDelegate())
        delegate->aboutAction();
    else
        unavailable(__func__);
}
void RecordServices::showUserLogin()
{
    // A log-in that failed or was given up sends no event, and neither does a success without
    // stored user data. A user without a qwuid is reported with an empty one.
    LoginControlModel::sharedInstance().showUserLoginWithCallback([](bool success, const QVariant &) {
        if (!success)
            return;
        // The title bar follows the log-in notification itself; this is the usage event.
        if (const std::optional<UserInfoModel> &user = ZXUserManager::sharedInstance().userInfo())
            EventTracker::trackUserEventDidLogin(user->accountNameString(), user->qwuid.value_or(QString()),
                                                 user->regTypeString(), QStringLiteral("RecordViewController"));
    });
}
void RecordServices::showTimerSettings()
{
    // A new controller is made for each call and passed on to the window manager; no pointer to it
    // stays here.
    QKWindowManager::defaultManager().showWindowWithViewController(new TimerSettingsViewController);
}
