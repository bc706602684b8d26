#pragma once

#include "engine/RecordingHost.h"

// The recording controls' side of the recording host: the webcam window calls go to
// WebcamManager::defaultManager() and the click-effect overlay is a
// ClickEffectsWindowController in the form the compositing state asks for. The
// application's host derives from it and adds the main window, the window presenter,
// the region selector and the usage events.
class RecordControlsHost : public RecordingHost
{
public:
    bool isCameraWindowShowing() override;
    void stopCameraCapture() override;
    void changeCameraPreviewLayer(CameraPreviewLayer *previewLayer) override;
    void showWebcamPreviewWindowWithCapture(QVDeviceCapture *capture) override;
    void showWebcamPreviewWindowWithCameraId(const QString &cameraId) override;
    void dismissWebcamPreviewWindow() override;
    std::unique_ptr<MouseAnimationWindowController> makeMouseAnimationWindow(QScreen *screen, bool highlight,
                                                                             bool animation) override;
};
