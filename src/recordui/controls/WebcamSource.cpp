#include "recordui/controls/WebcamSource.h"

#include "engine/QVDeviceCapture.h"
#include "platform/desktop/SystemPreferencesHelper.h"
#include "platform/capture/CameraPreviewWidget.h"
#include "platform/core/Log.h"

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
    m_preview = m_owned->videoPreviewLayer();
}

DeviceCaptureWebcamSource::DeviceCaptureWebcamSource(QVDeviceCapture *borrowed)
    : m_device(webcamDevice(borrowed->videoDevice()))
    , m_borrowed(borrowed)
{
    if (!borrowed->videoPreviewLayer())
        borrowed->setupVideoPreviewLayer();
    m_preview = borrowed->videoPreviewLayer();
}

DeviceCaptureWebcamSource::~DeviceCaptureWebcamSource()
{
    // The owned capture closes its camera and deletes a picture widget nobody took over.
    m_owned.reset();
}

CameraPreviewWidget *DeviceCaptureWebcamSource::previewWidget()
{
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
