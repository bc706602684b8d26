#include "recordui/controls/WebcamSource.h"

#include "engine/QVDeviceCapture.h"
#include "platform/capture/CameraPreviewLayer.h"
#include "platform/desktop/SystemPreferencesHelper.h"
#include "platform/core/MainThreadCheck.h"
#include "recordui/controls/CameraPreviewWidget.h"
#include "platform/core/Log.h"

#include <QCoreApplication>

namespace {

WebcamDevice webcamDevice(const QCameraDevice &camera)
{
    if (camera.isNull())
        return {};
    return {QString::fromUtf8(camera.id()), camera.description()};
}

} // namespace

std::unique_ptr<WebcamSource> WebcamBackend::sourceForCapture(QVDeviceCapture *capture)
{
    if (!capture)
        return nullptr;
    return std::make_unique<DeviceCaptureWebcamSource>(capture);
}

WebcamDevice WebcamBackend::deviceWithId(const QString &uniqueID)
{
    if (uniqueID.isEmpty())
        return {};
    const QList<WebcamDevice> devices = videoDevices();
    for (const WebcamDevice &device : devices) {
        if (device.uniqueID == uniqueID)
            return device;
    }
    return {};
}

WebcamDevice WebcamBackend::defaultDevice()
{
    const QList<WebcamDevice> devices = videoDevices();
    return devices.isEmpty() ? WebcamDevice() : devices.first();
}

QList<WebcamDevice> CameraWebcamBackend::videoDevices()
{
    QList<WebcamDevice> devices;
    for (const QCameraDevice &camera : CaptureDeviceConvenience::devicesThatCanProduceVideo())
        devices.append(webcamDevice(camera));
    return devices;
}

void CameraWebcamBackend::requestAccess(const QString &uniqueID, std::function<void(bool granted)> completion)
{
    SystemPreferencesHelper::requestAuthorizationWebcamWithCompletion(std::move(completion), uniqueID);
}

std::unique_ptr<WebcamSource> CameraWebcamBackend::makeSource(const WebcamDevice &device)
{
    return std::make_unique<DeviceCaptureWebcamSource>(device);
}

DeviceCaptureWebcamSource::DeviceCaptureWebcamSource(const WebcamDevice &device)
    : m_device(device)
{
    makeOwnedCapture();
}

void DeviceCaptureWebcamSource::makeOwnedCapture()
{
    m_owned = std::make_unique<QVDeviceCapture>();
    const QCameraDevice camera = CaptureDeviceConvenience::videoDeviceWithUniqueID(m_device.uniqueID);
    if (camera.isNull())
        LOG_WARN(QStringLiteral("camera %1 (%2) is not connected").arg(m_device.localizedName, m_device.uniqueID));
    m_owned->setVideoDevice(camera);
    m_owned->setupVideoPreviewLayer();
}

DeviceCaptureWebcamSource::DeviceCaptureWebcamSource(QVDeviceCapture *borrowed)
    : m_device(webcamDevice(borrowed->videoDevice()))
    , m_borrowed(borrowed)
{
    if (!borrowed->videoPreviewLayer())
        borrowed->setupVideoPreviewLayer();
}

DeviceCaptureWebcamSource::~DeviceCaptureWebcamSource()
{
    m_owned.reset();
    dropUntakenPreview();
}

void DeviceCaptureWebcamSource::dropUntakenPreview()
{
    // A picture widget nobody took over goes; one in a window stays there. While the
    // application object is being destroyed it is left: deleting a widget then waits for
    // the event lists that the application holds locked, and the process would never end.
    if (m_preview && !m_preview->parent() && MainThreadCheck::isMainThread() && !QCoreApplication::closingDown())
        delete m_preview.data();
}

CameraPreviewWidget *DeviceCaptureWebcamSource::previewWidget()
{
    // One widget for each preview layer of the capture: a new capture (or a replaced
    // layer) gets a new widget; a stopped one leaves the last widget with its last frame.
    const QVDeviceCapture *source = capture();
    CameraPreviewLayer *layer = source ? source->videoPreviewLayer() : nullptr;
    if (layer && (!m_preview || m_preview->layer() != layer)) {
        dropUntakenPreview();
        m_preview = new CameraPreviewWidget(layer);
    }
    return m_preview.data();
}

WebcamDevice DeviceCaptureWebcamSource::device() const
{
    return m_device;
}

void DeviceCaptureWebcamSource::start()
{
    // A stopped preview of its own gets a new capture (and a new picture widget).
    if (!m_borrowed && !m_owned)
        makeOwnedCapture();
    QVDeviceCapture *source = capture();
    if (!source->isRunning())
        source->startCapture();
}

void DeviceCaptureWebcamSource::stop()
{
    if (m_borrowed) {
        if (m_borrowed->isRunning())
            m_borrowed->stopCapture();
        return;
    }
    // Destroying the capture closes the camera on this thread before it returns.
    m_owned.reset();
}

bool DeviceCaptureWebcamSource::isRunning() const
{
    const QVDeviceCapture *source = capture();
    return source && source->isRunning();
}

void DeviceCaptureWebcamSource::setDevice(const WebcamDevice &device)
{
    m_device = device;
    if (QVDeviceCapture *source = capture())
        source->setVideoDevice(CaptureDeviceConvenience::videoDeviceWithUniqueID(device.uniqueID));
}
