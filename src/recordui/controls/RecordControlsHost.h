#pragma once

#include <QString>

#include <memory>

class QScreen;
class QVDeviceCapture;
class CameraPreviewLayer;

// The click-effect overlay of one recording: a borderless window over the screen that
// draws highlights and ripples where the user clicks.
class MouseAnimationWindowController
{
public:
    virtual ~MouseAnimationWindowController() = default;
    // Starts following the mouse and shows the overlay.
    virtual void startMouseAnimation() {}
    // Stops following the mouse and hides the overlay.
    virtual void removeMouseAnimation() {}
};

// The windows of the recording controls that a recording brings: the webcam window
// (through WebcamManager::defaultManager()) and the click-effect overlay, a
// ClickEffectsWindowController in the form the compositing state asks for. Main thread.
class RecordControlsHost
{
public:
    virtual ~RecordControlsHost() = default;

    bool isCameraWindowShowing();
    void stopCameraCapture();
    void changeCameraPreviewLayer(CameraPreviewLayer *previewLayer);
    void showWebcamPreviewWindowWithCapture(QVDeviceCapture *capture);
    void showWebcamPreviewWindowWithCameraId(const QString &cameraId);
    void dismissWebcamPreviewWindow();
    // A new overlay for `screen` (not shown yet); nullptr when neither effect is on.
    virtual std::unique_ptr<MouseAnimationWindowController> makeMouseAnimationWindow(QScreen *screen, bool highlight,
                                                                                     bool animation);
};
