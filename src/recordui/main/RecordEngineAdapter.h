#pragma once

#include "recordui/main/RecordServices.h"

#include <memory>

class RecordManager;
class RecordControlsHost;
class MouseAnimationWindowController;
class QVCapture;

// The main window's engine: the process's one RecordManager. It opens and closes the
// windows a recording brings from the manager's reports: the webcam window of a webcam
// recording as its capture is made, the click-effect overlay (when the settings ask for
// click effects) once the recording has started, and the overlay goes at the finish (also
// of a recording that failed), before the finish is passed on.
class RecordManagerEngine : public RecordEngine
{
public:
    explicit RecordManagerEngine(std::shared_ptr<RecordManager> manager,
                                 std::shared_ptr<RecordControlsHost> controls = nullptr);
    ~RecordManagerEngine() override;

    void startRecordWithPreset(const std::shared_ptr<RecordPreset> &preset) override;
    void pauseRecording() override;
    void resumeRecording() override;
    void finishRecording() override;
    void resetRecording() override;
    qint64 sessionState() const override;
    qint64 sessionRecordType() const override;
    void showCameraWindowWithCameraId(const QString &cameraId) override;
    void closeCameraWindow() override;
    void showRecordFilesWindow() override;
    void showAppSettingsWindow() override;

    const std::shared_ptr<RecordManager> &manager() const { return m_manager; }
    // The overlay of the last recording that had one; nullptr before.
    MouseAnimationWindowController *mouseAnimationWindow() const { return m_mouseAnimationWindow.get(); }

private:
    void showWebcamWindowForCapture(const std::shared_ptr<RecordPreset> &preset, QVCapture *capture);
    void showMouseAnimationWindow(const std::shared_ptr<RecordPreset> &preset);
    void removeMouseAnimationWindow();

    std::shared_ptr<RecordManager> m_manager;
    std::shared_ptr<RecordControlsHost> m_controls;
    std::unique_ptr<MouseAnimationWindowController> m_mouseAnimationWindow;
};
