/*
 * Runs the life of the single webcam preview window, from the access request to the notice that it
 * has closed. Both show methods ask the backend for access and act in its callback: they reuse the
 * open window, or have openWindow() build one around a WebcamSource. The window owns itself and
 * its content, while the manager holds QPointers that windowShouldClose() clears. Failed requests
 * go through refuse(), which posts the same notice as a closing window. A request counter makes
 * the latest show request win.
 */
#include "recordui/controls/WebcamManager.h"

#include "platform/desktop/SystemPreferencesHelper.h"
#include "platform/core/DispatchQueue.h"
#include "platform/core/Log.h"
#include "platform/core/NotificationCenter.h"
#include "recordui/controls/RecordControlsNotifications.h"
#include "recordui/controls/WebcamPreViewController.h"
#include "uikit/QKKitSettings.h"
#include "uikit/QKProgressHUD.h"
#include "uikit/ZXLocalization.h"

WebcamManager &WebcamManager::defaultManager()
{
    // Allocated once and not deleted, so the destructor does not run during static destruction,
    // when the Qt application may already be gone.
    static WebcamManager *instance = new WebcamManager();
    return *instance;
}

WebcamManager::WebcamManager(std::shared_ptr<WebcamBackend> backend, QObject *parent)
    : QObject(parent)
    , m_backend(backend ? std::move(backend) : std::make_shared<CameraWebcamBackend>())
{
}

// The close handler captures this, so it is dropped before the window is deleted; the window then
// cannot call back into a manager being destroyed.
WebcamManager::~WebcamManager()
{
    if (m_windowController) {
        m_windowController->setShouldCloseHandler(nullptr);
        delete m_windowController.data();
    }
}

// Applies to later requests. A window already open keeps the source and the backend it was built
// with.
void WebcamManager::setBackend(std::shared_ptr<WebcamBackend> backend)
{
    m_backend = backend ? std::move(backend) : std::make_shared<CameraWebcamBackend>();
}

bool WebcamManager::isCameraWindowShowing() const
{
    return m_windowController && m_windowController->isVisible();
}

void WebcamManager::showWebcamPreviewWindowWithCameraId(const QString &cameraId)
{
    // If request 1 is still waiting when request 2 arrives, the counter is 2 and the answer to 1
    // is dropped without an alert or a notice. The weak pointer covers a manager deleted while the
    // answer is pending.
    const quint64 request = ++m_requestGeneration;
    QPointer<WebcamManager> weakSelf(this);
    m_backend->requestAccess(cameraId, [weakSelf, cameraId, request](bool granted) {
        if (!weakSelf || request != weakSelf->m_requestGeneration)
            return; // a newer request decides
        if (!granted) {
            weakSelf->refuse(QStringLiteral("webcam device access permission denied."), true);
            return;
        }
        // Devices are looked up once access is granted, so the choice reflects the cameras
        // connected at that moment, not at the time of the call.
        WebcamDevice device = weakSelf->cameraDeviceWithId(cameraId);
        if (device.isNull())
            device = weakSelf->defaultCameraDevice();
        if (device.isNull()) {
            weakSelf->refuse(QStringLiteral("no camera is connected."), false);
            return;
        }
        // Both pointers are cleared as soon as a close is accepted, so a window on its way out
        // does not count as open and a new one is made.
        if (weakSelf->m_preViewController && weakSelf->m_windowController) {
            // One preview window: the open one switches its camera.
            weakSelf->m_preViewController->switchToDevice(device);
            weakSelf->m_windowController->showWindow();
            return;
        }
        weakSelf->openWindow(weakSelf->m_backend->makeSource(device));
    });
}

// Shares the request counter with the camera id variant, so either kind of request overrides the
// other. The raw capture pointer is used when the access answer arrives and must still be valid
// then.
void WebcamManager::showWebcamPreviewWindowWithCapture(QVDeviceCapture *capture)
{
    const quint64 request = ++m_requestGeneration;
    QPointer<WebcamManager> weakSelf(this);
    m_backend->requestAccess(QString(), [weakSelf, capture, request](bool granted) {
        if (!weakSelf || request != weakSelf->m_requestGeneration)
            return;
        if (!granted) {
            weakSelf->refuse(QStringLiteral("webcam device access permission denied."), true);
            return;
        }
        if (weakSelf->m_preViewController && weakSelf->m_windowController) {
            // The window already open hands its camera over to the recording.
            weakSelf->stopCameraCapture();
            if (std::unique_ptr<WebcamSource> source = weakSelf->m_backend->sourceForCapture(capture))
                weakSelf->m_preViewController->changePreviewLayer(source->previewWidget());
            weakSelf->m_windowController->showWindow();
            return;
        }
        weakSelf->openWindow(weakSelf->m_backend->sourceForCapture(capture));
    });
}

// Takes ownership of the source and passes it to the content. A null source ends in the no-camera
// alert and opens nothing.
void WebcamManager::openWindow(std::unique_ptr<WebcamSource> source)
{
    if (!source) {
        refuse(QStringLiteral("there is no camera picture to show."), false);
        return;
    }
    auto *window = new WebcamWindowCntroller();
    // Nobody else deletes the window after a normal close; the QPointers do not own it.
    window->setAttribute(Qt::WA_DeleteOnClose);
    auto *content = new WebcamPreViewController(std::move(source), m_backend);
    window->setContentViewController(content);
    window->setShouldCloseHandler([this] { return windowShouldClose(); });
    m_windowController = window;
    m_preViewController = content;
    window->showWindow();
}

// Closing runs windowShouldClose() through the window's close event. A second call finds the
// pointer cleared and does nothing, so the notice is not repeated.
void WebcamManager::dismissWebcamPreviewWindow()
{
    if (m_windowController)
        m_windowController->close();
}

// Used as a hook on closing, not as a veto: it returns true every time.
bool WebcamManager::windowShouldClose()
{
    postWindowClosed();
    // The window deletes itself once closed; its content stops the picture as it goes.
    m_preViewController.clear();
    m_windowController.clear();
    return true;
}

// The source is stopped but stays with the page, so its picture widget remains until another one
// replaces it.
void WebcamManager::stopCameraCapture()
{
    if (m_preViewController && m_preViewController->capture())
        m_preViewController->capture()->stop();
}

// A null layer removes the current picture and leaves the page empty. Without an open page no
// widget is created.
void WebcamManager::changeCameraPreviewLayer(CameraPreviewLayer *previewLayer)
{
    if (m_preViewController)
        m_preViewController->changePreviewLayer(previewLayer ? new CameraPreviewWidget(previewLayer) : nullptr);
}

// The alerts are queued on the main queue while the notice is posted directly, so the notice goes
// out before an alert appears.
void WebcamManager::refuse(const QString &logLine, bool accessDenied)
{
    LOG_INFO(logLine);
    if (accessDenied)
        showNotAllowedToAccessWebcamErrorMessage();
    else
        showNoCameraErrorMessage();
    postWindowClosed();
}

void WebcamManager::showNoCameraErrorMessage()
{
    DispatchQueue::main().async([] {
        QKProgressHUD::showAlertWithTitle(ZXLocalizedString(QStringLiteral("webcam_no_camera_alert_title")),
                                          ZXLocalizedString(QStringLiteral("webcam_no_camera_alert_desc")),
                                          QKProgressHUD::AlertTypeHint, QKProgressHUD::Action(),
                                          QKProgressHUD::Action([] {}), QKKitSettings::defaultWindow());
    });
}

// The second action opens the system's webcam preference; in the no-camera alert that action does
// nothing. The queued block captures nothing, so it does not depend on the manager still existing.
void WebcamManager::showNotAllowedToAccessWebcamErrorMessage()
{
    DispatchQueue::main().async([] {
        QKProgressHUD::showAlertWithTitle(ZXLocalizedString(QStringLiteral("privacy_camera_alert_title")),
                                          ZXLocalizedString(QStringLiteral("privacy_camera_alert_desc")),
                                          QKProgressHUD::AlertTypeHint, QKProgressHUD::Action([] {}),
                                          [] { SystemPreferencesHelper::openWebcamPreferenceSetting(); },
                                          QKKitSettings::defaultWindow());
    });
}

WebcamDevice WebcamManager::cameraDeviceWithId(const QString &uniqueID) const
{
    return m_backend->deviceWithId(uniqueID);
}

WebcamDevice WebcamManager::defaultCameraDevice() const
{
    return m_backend->defaultDevice();
}

void WebcamManager::postWindowClosed()
{
    NotificationCenter::defaultCenter().post(QLatin1String(recordcontrols::kNotificationWebcamWindowClosed));
}
