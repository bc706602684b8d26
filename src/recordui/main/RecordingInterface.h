#pragma once

#include "engine/RecordingHost.h"
#include "recordui/main/MainWindowController.h"

#include <QPointer>

#include <memory>

// What the engine asks of the recording interface: the region selection's reset, and the
// webcam window and click effects of the recording controls. The usage events go on to
// the host installed before this one (the shell's).
class MainWindowRecordingHost : public RecordingHost
{
public:
    explicit MainWindowRecordingHost(std::shared_ptr<RecordingHost> next);

    void trackCommonEventShowWindow(const QString &name) override { m_next->trackCommonEventShowWindow(name); }
    void trackCommonEventCloseWindow(const QString &name) override { m_next->trackCommonEventCloseWindow(name); }
    void trackMainWindowEventStartRecording(const QString &type, const QString &format, const QString &quantity,
                                            const QString &frameRate, const QString &cameraName,
                                            const QString &audioFormat, const QString &savePath,
                                            const QString &soundSource) override;
    void trackMainWindowEventEndRecording(const QString &type, const QString &format, const QString &quantity,
                                          const QString &frameRate, const QString &cameraName, const QString &audioFormat,
                                          const QString &savePath, const QString &soundSource, const QString &duration,
                                          const QString &size) override;
    bool isCameraWindowShowing() override { return m_controls->isCameraWindowShowing(); }
    void stopCameraCapture() override { m_controls->stopCameraCapture(); }
    void changeCameraPreviewLayer(CameraPreviewLayer *layer) override { m_controls->changeCameraPreviewLayer(layer); }
    void showWebcamPreviewWindowWithCapture(QVDeviceCapture *capture) override
    {
        m_controls->showWebcamPreviewWindowWithCapture(capture);
    }
    void showWebcamPreviewWindowWithCameraId(const QString &id) override { m_controls->showWebcamPreviewWindowWithCameraId(id); }
    void dismissWebcamPreviewWindow() override { m_controls->dismissWebcamPreviewWindow(); }
    void resetCropScreen() override;
    std::unique_ptr<MouseAnimationWindowController> makeMouseAnimationWindow(QScreen *screen, bool highlight,
                                                                             bool animation) override
    {
        return m_controls->makeMouseAnimationWindow(screen, highlight, animation);
    }

private:
    std::shared_ptr<RecordingHost> m_next;
    std::shared_ptr<RecordingHost> m_controls;
};

namespace recordui {
// The application's main window, with its part of the recording host installed.
std::unique_ptr<MainWindowController> makeMainWindow();
} // namespace recordui
