#pragma once

#include "engine/QVCaptureSource.h"

#include <QCameraDevice>
#include <QList>
#include <QPointer>
#include <QSize>

class CameraInput;
class CameraPreviewLayer;
class CameraTestPatternInput;
struct CameraTestPattern;
class QObject;

// The capture source of camera and sound-only recordings: one camera (Qt Multimedia)
// and an optional sound source, with the live preview of the camera. Device setters
// and the preview run on the main thread.
class QVDeviceCapture : public QVCaptureSource
{
public:
    QVDeviceCapture();
    ~QVDeviceCapture() override;

    // Main thread. While the capture runs, the old camera stops and the new one starts
    // under the source's lock; a null device removes the camera and keeps the sound.
    void setVideoDevice(const QCameraDevice &device);
    QCameraDevice videoDevice() const;
    // The camera a recording names by its unique id: a connected camera, or the
    // installed test pattern that answers to the id; no camera when neither does.
    void setVideoDeviceWithUniqueID(const QString &uniqueID);

    // The frame rate the camera's format must reach (the largest such format is used).
    int framerate() const { return m_framerate; }
    void setFramerate(int value) { m_framerate = std::max(1, value); }

    // Makes a new preview layer that receives every frame of the running capture, for the
    // webcam window to show. A second call replaces the layer kept here (views of the old
    // one keep its last frame); the layer goes with the source. Main thread.
    void setupVideoPreviewLayer();
    CameraPreviewLayer *videoPreviewLayer() const;

protected:
    Error startVideo() override;
    void stopVideo() override;
    bool hasVideoInput() const override;
    void teardownVideo() override;

private:
    void startCameraOnMain();
    void stopCameraOnMain();
    void handleFrame(const QVideoFrame &frame, std::chrono::steady_clock::time_point arrival);
    void replaceCameraLocked(bool start);

    std::unique_ptr<QObject> m_mainContext; // main-thread work is dropped once it is gone
    mutable std::mutex m_lock;
    QCameraDevice m_videoDevice;   // under m_lock
    std::unique_ptr<CameraTestPattern> m_testPattern; // under m_lock: in place of m_videoDevice
    bool m_cameraWanted = false;   // under m_lock: the session runs and wants pictures
    bool m_tornDown = false;       // under m_lock
    CameraInput *m_camera = nullptr; // main thread, under m_lock
    CameraTestPatternInput *m_testPatternInput = nullptr; // main thread, under m_lock
    QPointer<CameraPreviewLayer> m_preview; // main thread, a child of m_mainContext
    std::atomic<int> m_framerate{30};
};

// Device look-ups for the recording layer and the camera menus. Main thread.
namespace CaptureDeviceConvenience {

// The picture size the source uses for `device` at `framerate` (empty without formats).
QSize resolution(const QCameraDevice &device, int framerate = 30);
// The same for the camera setVideoDeviceWithUniqueID() would choose.
QSize resolutionOfDeviceWithUniqueID(const QString &uniqueID, int framerate = 30);
// Every camera, in the system's order.
QList<QCameraDevice> devicesThatCanProduceVideo();
// The camera named `name`, else the first camera; a null device when there is no camera.
QCameraDevice videoDeviceWithName(const QString &name);
// The camera with this unique id; a null device when it is not connected.
QCameraDevice videoDeviceWithUniqueID(const QString &uniqueID);

} // namespace CaptureDeviceConvenience
