/*
 * Feeds pictures from a camera or a test pattern into the capture source and into a live preview.
 * Starting and stopping note the wish in m_cameraWanted and post the work to the main thread,
 * where replaceCameraLocked drops the old input and makes the new one. Frames come back through
 * handleFrame, which moves them to the video queue, turns them into samples for the base class and
 * passes the image on to the preview layer. m_lock guards the chosen device and the running input.
 */
#include "engine/QVDeviceCapture.h"

#include "platform/capture/CameraInput.h"
#include "platform/capture/CameraPreviewLayer.h"
#include "platform/core/Log.h"


#include <QMediaDevices>
#include <QMetaObject>

QVDeviceCapture::QVDeviceCapture()
    : m_mainContext(std::make_unique<QObject>())
{
}

QVDeviceCapture::~QVDeviceCapture()
{
    // Done here, while virtual calls still reach this class's overrides; from the base destructor
    // they no longer would. A stop posted to m_mainContext may be dropped with it, so the inputs
    // are deleted by hand below.
    shutdown();
    {
        std::lock_guard lock(m_lock);
        delete m_camera;
        m_camera = nullptr;
        delete m_testPatternInput;
        m_testPatternInput = nullptr;
    }
    // The preview layer goes with m_mainContext, its parent.
}

void QVDeviceCapture::setVideoDevice(const QCameraDevice &device)
{
    std::lock_guard lock(m_lock);
    m_videoDevice = device;
    m_testPattern.reset();
    if (m_tornDown)
        return; // only kept: a torn-down source captures no more
    // Starts the new device if the capture wants pictures now; otherwise this just removes the old
    // input, and startCameraOnMain makes the new one later.
    replaceCameraLocked(m_cameraWanted);
}

void QVDeviceCapture::setVideoDeviceWithUniqueID(const QString &uniqueID)
{
    std::optional<CameraTestPattern> pattern = cameraTestPattern(uniqueID);
    if (!pattern) {
        setVideoDevice(CaptureDeviceConvenience::videoDeviceWithUniqueID(uniqueID));
        return;
    }
    // Locked after the branch above because setVideoDevice takes m_lock itself, and locking this
    // plain mutex twice on one thread would deadlock.
    std::lock_guard lock(m_lock);
    m_videoDevice = QCameraDevice();
    m_testPattern = std::make_unique<CameraTestPattern>(std::move(*pattern));
    if (m_tornDown)
        return;
    replaceCameraLocked(m_cameraWanted);
}

QCameraDevice QVDeviceCapture::videoDevice() const
{
    std::lock_guard lock(m_lock);
    return m_videoDevice;
}

// The caller holds m_lock and is on the main thread. The old input is stopped and deleted before
// the new one is made, so a device is let go before it is opened again. A test pattern wins over a
// camera. The frame rate is read here, so a later setFramerate() counts from the next replacement.
void QVDeviceCapture::replaceCameraLocked(bool start)
{
    if (m_camera) {
        m_camera->stop();
        delete m_camera;
        m_camera = nullptr;
    }
    if (m_testPatternInput) {
        m_testPatternInput->stop();
        delete m_testPatternInput;
        m_testPatternInput = nullptr;
    }
    if (!start)
        return;
    if (m_testPattern) {
        m_testPatternInput = new CameraTestPatternInput(
            *m_testPattern, m_framerate.load(),
            [this](const QVideoFrame &frame, std::chrono::steady_clock::time_point arrival) { handleFrame(frame, arrival); });
        m_testPatternInput->start();
        return;
    }
    if (m_videoDevice.isNull())
        return;
    m_camera = new CameraInput(
        m_videoDevice, m_framerate.load(),
        [this](const QVideoFrame &frame, std::chrono::steady_clock::time_point arrival) { handleFrame(frame, arrival); },
        [this](const Error &error) { reportRuntimeError(error); });
    m_camera->start();
}

void QVDeviceCapture::setupVideoPreviewLayer()
{
    delete m_preview.data();
    m_preview = new CameraPreviewLayer(m_mainContext.get());
}

CameraPreviewLayer *QVDeviceCapture::videoPreviewLayer() const
{
    return m_preview.data();
}

Error QVDeviceCapture::startVideo()
{
    {
        std::lock_guard lock(m_lock);
        m_cameraWanted = true;
    }
    QMetaObject::invokeMethod(m_mainContext.get(), [this] { startCameraOnMain(); }, Qt::QueuedConnection);
    return {};
}

void QVDeviceCapture::startCameraOnMain()
{
    std::lock_guard lock(m_lock);
    // The state may have changed while this call was queued: a stop or teardown cancels it, and a
    // setVideoDevice in between has already made the input.
    if (m_cameraWanted && !m_tornDown && !m_camera && !m_testPatternInput)
        replaceCameraLocked(true);
}

void QVDeviceCapture::stopVideo()
{
    {
        std::lock_guard lock(m_lock);
        m_cameraWanted = false;
    }
    // Frames still on their way find delivery switched off.
    QMetaObject::invokeMethod(m_mainContext.get(), [this] { stopCameraOnMain(); }, Qt::QueuedConnection);
}

void QVDeviceCapture::stopCameraOnMain()
{
    std::lock_guard lock(m_lock);
    // After a quick stop and start, m_cameraWanted is true again by the time this runs, and the
    // camera stays.
    if (!m_cameraWanted)
        replaceCameraLocked(false);
}

bool QVDeviceCapture::hasVideoInput() const
{
    std::lock_guard lock(m_lock);
    return !m_videoDevice.isNull() || m_testPattern;
}

void QVDeviceCapture::teardownVideo()
{
    std::lock_guard lock(m_lock);
    m_tornDown = true;
    m_cameraWanted = false;
}

void QVDeviceCapture::handleFrame(const QVideoFrame &frame, std::chrono::steady_clock::time_point arrival)
{
    if (!isDelivering())
        return;
    videoQueue().async([this, frame, arrival] {
        // Asked again because delivery may have been switched off while the frame waited in the
        // queue.
        if (!isDelivering())
            return;
        const QImage image = imageFromVideoFrame(frame);
        // Stamped with the arrival time, so that waiting in the queue does not shift the picture
        // against the sound.
        const SampleBuffer sample = sampleBufferFromImage(image, MediaTime::fromHostTime(arrival));
        if (sample.isNull()) {
            LOG_WARN(QStringLiteral("sample buffer is not ready. Skipping sample"));
            return;
        }
        deliverVideo(sample);
        QMetaObject::invokeMethod(m_mainContext.get(), [this, image] {
            if (m_preview)
                m_preview->setFrame(image);
        }, Qt::QueuedConnection);
    });
}

namespace CaptureDeviceConvenience {

QSize resolution(const QCameraDevice &device, int framerate)
{
    return bestCameraFormat(device, framerate).resolution();
}

QSize resolutionOfDeviceWithUniqueID(const QString &uniqueID, int framerate)
{
    // Patterns are tried first, in the same order as setVideoDeviceWithUniqueID.
    if (const std::optional<CameraTestPattern> pattern = cameraTestPattern(uniqueID))
        return pattern->size;
    return resolution(videoDeviceWithUniqueID(uniqueID), framerate);
}

QList<QCameraDevice> devicesThatCanProduceVideo()
{
    return QMediaDevices::videoInputs();
}

QCameraDevice videoDeviceWithName(const QString &name)
{
    // Cameras only: a sound device of the same name is never the answer.
    const QList<QCameraDevice> cameras = QMediaDevices::videoInputs();
    if (cameras.isEmpty())
        return {};
    for (const QCameraDevice &camera : cameras) {
        if (camera.description() == name)
            return camera;
    }
    return cameras.first();
}

QCameraDevice videoDeviceWithUniqueID(const QString &uniqueID)
{
    const QList<QCameraDevice> cameras = QMediaDevices::videoInputs();
    for (const QCameraDevice &camera : cameras) {
        if (QString::fromUtf8(camera.id()) == uniqueID)
            return camera;
    }
    return {};
}

} // namespace CaptureDeviceConvenience
