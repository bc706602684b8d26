/*
 * Forwards the main window's commands to the RecordManager and passes the manager's reports on as
 * RecordEngine signals. On the way it opens and removes the windows that go with a recording: the
 * starting report leads to the webcam window, the started report to the click overlay, and the
 * finished report takes the overlay away. Webcam windows go through the shared RecordControlsHost,
 * while the overlay is owned here and stays allocated after its animation is removed.
 */
#include "recordui/main/RecordEngineAdapter.h"

#include "engine/AppSettings.h"
#include "engine/QVDeviceCapture.h"
#include "engine/RecordManager.h"
#include "platform/desktop/X11Displays.h"
#include "recordui/controls/RecordControlsHost.h"
#include "recordui/selection/CropScreenManager.h"
#include "shell/PopWindowManager.h"

#include <QGuiApplication>

// The manager must not be null, since the methods use it without a check. Without controls the
// engine makes a host of its own.
RecordManagerEngine::RecordManagerEngine(std::shared_ptr<RecordManager> manager,
                                         std::shared_ptr<RecordControlsHost> controls)
    : m_manager(std::move(manager))
    , m_controls(controls ? std::move(controls) : std::make_shared<RecordControlsHost>())
{
    // Taken from the member because the parameter has already been moved from.
    RecordManager *source = m_manager.get();
    connect(source, &RecordManager::recordingStarting, this, &RecordManagerEngine::showWebcamWindowForCapture);
    connect(source, &RecordManager::recordingStarted, this, &RecordManagerEngine::showMouseAnimationWindow);
    // The overlay goes before the windows that follow the finish come back.
    connect(source, &RecordManager::recordingFinished, this, &RecordManagerEngine::removeMouseAnimationWindow);
    connect(source, &RecordManager::recordingProgressUpdated, this, &RecordEngine::progressUpdated);
    // Qt runs directly connected slots in the order they were connected, so this has to stay below
    // the overlay's connection to the same signal.
    connect(source, &RecordManager::recordingFinished, this, &RecordEngine::finished);
    connect(source, &RecordManager::fileProcessingUpdated, this, &RecordEngine::fileProcessingUpdated);
}

// Defined here, where MouseAnimationWindowController is a complete type; the header only declares
// it, and the unique_ptr needs the full type to delete it.
RecordManagerEngine::~RecordManagerEngine() = default;

void RecordManagerEngine::startRecordWithPreset(const std::shared_ptr<RecordPreset> &preset)
{
    m_manager->startRecordWithPreset(preset);
}

void RecordManagerEngine::pauseRecording() { m_manager->pauseRecording(); }
void RecordManagerEngine::resumeRecording() { m_manager->resumeRecording(); }
void RecordManagerEngine::finishRecording() { m_manager->finishRecording(); }

// Clears the webcam preview and the crop selection; the manager and its session are not touched.
void RecordManagerEngine::resetRecording()
{
    m_controls->dismissWebcamPreviewWindow();
    CropScreenManager::defaultManager()->reset();
}

// Without a session the state reads as 0.
qint64 RecordManagerEngine::sessionState() const
{
    const std::shared_ptr<RecordSession> &session = m_manager->recordSession();
    return session ? session->state() : 0;
}

// Without a session or a preset the result is -1, which no position in the mode menu uses.
qint64 RecordManagerEngine::sessionRecordType() const
{
    const std::shared_ptr<RecordSession> &session = m_manager->recordSession();
    return session && session->preset() ? qint64(session->preset()->recordType()) : -1;
}

void RecordManagerEngine::showCameraWindowWithCameraId(const QString &cameraId)
{
    m_controls->showWebcamPreviewWindowWithCameraId(cameraId);
}

void RecordManagerEngine::closeCameraWindow() { m_controls->dismissWebcamPreviewWindow(); }
void RecordManagerEngine::showRecordFilesWindow() { PopWindowManager::defaultManager().showRecordFilesWindow(); }
void RecordManagerEngine::showAppSettingsWindow() { PopWindowManager::defaultManager().showAppSettingsWindow(); }

void RecordManagerEngine::showWebcamWindowForCapture(const std::shared_ptr<RecordPreset> &preset, QVCapture *capture)
{
    // Type 2 is the webcam recording. Any other kind of capture, or none, makes the cast give null
    // and no window is opened.
    auto *device = dynamic_cast<QVDeviceCapture *>(capture);
    if (!preset || preset->recordType() != 2 || !device)
        return;
    // A webcam window already open shows the recording's capture in place of its own.
    if (m_controls->isCameraWindowShowing()) {
        // The window's own capture is stopped before its layer is replaced, so it does not run on
        // behind a picture no longer shown.
        m_controls->stopCameraCapture();
        m_controls->changeCameraPreviewLayer(device->videoPreviewLayer());
    } else {
        m_controls->showWebcamPreviewWindowWithCapture(device);
    }
}

void RecordManagerEngine::showMouseAnimationWindow(const std::shared_ptr<RecordPreset> &preset)
{
    // With both click effects off no overlay is made, and the pointer keeps the overlay of an
    // earlier recording, if there was one.
    AppSettings &settings = AppSettings::sharedSettings();
    if (!settings.highlightClicks() && !settings.animationClicks())
        return;
    // The marks belong on the display being recorded, which need not be the main one.
    QScreen *screen = preset ? X11Displays::screenForDisplayId(preset->screenId()) : nullptr;
    // Assigning destroys the previous overlay. A missing preset or an id that matches no screen
    // falls back to the primary screen.
    m_mouseAnimationWindow = m_controls->makeMouseAnimationWindow(screen ? screen : QGuiApplication::primaryScreen(),
                                                                  settings.highlightClicks(), settings.animationClicks());
    if (m_mouseAnimationWindow)
        m_mouseAnimationWindow->startMouseAnimation();
}

void RecordManagerEngine::removeMouseAnimationWindow()
{
    // The object is kept so that mouseAnimationWindow() can still return it; a later finish
    // without a new overlay calls removeMouseAnimation on it again.
    if (m_mouseAnimationWindow)
        m_mouseAnimationWindow->removeMouseAnimation();
}
