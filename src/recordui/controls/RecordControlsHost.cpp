/*
 * Forwards the webcam calls to the one default WebcamManager and builds the click-effect overlay.
 * The host keeps no state of its own, so what one host does to the webcam window shows through
 * another too. An overlay passes to the caller, who owns it and starts it.
 */
#include "recordui/controls/RecordControlsHost.h"

#include "recordui/controls/ClickEffects.h"
#include "recordui/controls/OverlaySupport.h"
#include "recordui/controls/WebcamManager.h"

bool RecordControlsHost::isCameraWindowShowing()
{
    return WebcamManager::defaultManager().isCameraWindowShowing();
}

void RecordControlsHost::stopCameraCapture()
{
    WebcamManager::defaultManager().stopCameraCapture();
}

void RecordControlsHost::changeCameraPreviewLayer(CameraPreviewLayer *previewLayer)
{
    WebcamManager::defaultManager().changeCameraPreviewLayer(previewLayer);
}

void RecordControlsHost::showWebcamPreviewWindowWithCapture(QVDeviceCapture *capture)
{
    WebcamManager::defaultManager().showWebcamPreviewWindowWithCapture(capture);
}

void RecordControlsHost::showWebcamPreviewWindowWithCameraId(const QString &cameraId)
{
    WebcamManager::defaultManager().showWebcamPreviewWindowWithCameraId(cameraId);
}

void RecordControlsHost::dismissWebcamPreviewWindow()
{
    WebcamManager::defaultManager().dismissWebcamPreviewWindow();
}

std::unique_ptr<MouseAnimationWindowController> RecordControlsHost::makeMouseAnimationWindow(QScreen *screen,
                                                                                           bool highlight,
                                                                                           bool animation)
{
    // Callers must expect null here: with both effects off there is nothing to draw, so no window
    // is made.
    if (!highlight && !animation)
        return nullptr;
    auto overlay = std::make_unique<ClickEffectsWindowController>(screen, highlight, animation,
                                                                  recordcontrols::compositingActive());
    // compositingActive() answers false while no probe is set, so such an overlay starts in the
    // non-compositing form and relies on this call to change.
    if (!recordcontrols::hasCompositingProbe())
        overlay->followCompositor(); // the translucent or the shaped form, as the desktop changes
    return overlay;
}
