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

// What the recording engine asks of the application around it while it records: the
// webcam window, the region selector, the click-effect overlay and the usage events.
// (Which windows follow the end of a recording is the interface's choice: the engine
// reports the outcome and opens none.) Those belong to the shell and the recording interface, which
// are built on top of the engine; they install their host at start-up. Every method
// does nothing (or answers "none") until then. All calls come on the main thread.
class RecordingHost
{
public:
    virtual ~RecordingHost() = default;

    // The host in use; a host that does nothing when none was installed.
    static std::shared_ptr<RecordingHost> shared();
    static void setShared(std::shared_ptr<RecordingHost> host);

    // Usage events; the duration and size of the end event are accepted and not sent.
    virtual void trackCommonEventShowWindow(const QString &) {}
    virtual void trackCommonEventCloseWindow(const QString &) {}
    virtual void trackMainWindowEventStartRecording(const QString & /*type*/, const QString & /*format*/,
                                                    const QString & /*quantity*/, const QString & /*frameRate*/,
                                                    const QString & /*cameraName*/, const QString & /*audioFormat*/,
                                                    const QString & /*savePath*/, const QString & /*soundSource*/)
    {
    }
    virtual void trackMainWindowEventEndRecording(const QString & /*type*/, const QString & /*format*/,
                                                  const QString & /*quantity*/, const QString & /*frameRate*/,
                                                  const QString & /*cameraName*/, const QString & /*audioFormat*/,
                                                  const QString & /*savePath*/, const QString & /*soundSource*/,
                                                  const QString & /*duration*/, const QString & /*size*/)
    {
    }

    // Webcam window.
    virtual bool isCameraWindowShowing() { return false; }
    virtual void stopCameraCapture() {}
    virtual void changeCameraPreviewLayer(CameraPreviewLayer *) {}
    virtual void showWebcamPreviewWindowWithCapture(QVDeviceCapture *) {}
    virtual void showWebcamPreviewWindowWithCameraId(const QString &) {}
    virtual void dismissWebcamPreviewWindow() {}

    // Region selector: ends the selection and closes its windows.
    virtual void resetCropScreen() {}

    // A new overlay for `screen` (not shown yet); nullptr when the host has none.
    virtual std::unique_ptr<MouseAnimationWindowController> makeMouseAnimationWindow(QScreen * /*screen*/,
                                                                                     bool /*highlight*/,
                                                                                     bool /*animation*/)
    {
        return nullptr;
    }
};
