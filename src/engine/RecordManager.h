#pragma once

#include "engine/CaptureSession.h"
#include "engine/RecordPreset.h"
#include "engine/RecordSession.h"
#include "engine/RecordingHost.h"

#include <chrono>
#include <memory>

// The engine's entry point for the recording interface: starts a recording from a
// preset (capture session + recording session, wired together), pauses, resumes and
// finishes it, and turns the session's reports into notifications on the main thread,
// the click-effect overlay, the usage events and the windows coming back at the end.
//
// Always owned through a shared pointer (create()): the capture's callbacks and the
// session hold it weakly. Called on the main thread, which it never makes wait: the
// sound sources are found, and a finished capture is stopped, on worker threads.
//
// The outcome of a recording, as the notifications tell it (all posted on the main
// thread, object nil):
// - "kNotificationRecordingStateInfoUpdated" every 0.5 s while recording: "duration"
//   (QString "hh:mm:ss"), "size" (QString "<recorded>/<free>"), "state" (qint64 0 idle,
//   1 recording, 2 paused).
// - "kNotificationRecordingFinishedWithError" once per recording:
//     "error"    (Error) present when the recording failed or did not start (a sound
//                source it asked for is not there: the message names it; the capture
//                did not start), or when it was finished and kept but could not be
//                added to the list of recordings (code RecordSession::RecordNotStored;
//                the message and the "NSFilePath" user-info entry give the kept file).
//     "warnings" (QList<Error>) present when something was lost while the recording
//                went on: a sound source that stopped (RecordSession::SoundSourceLost),
//                a microphone that could not be recorded (RecordSession::MicrophoneFailed).
//   Without "error" the recording is stored and listed. With it, the part of the
//   recording that plays (the error's "keptFiles" name what was kept) is listed all the
//   same, and processed as below. Every row holds the duration its file holds. Every
//   Error shown to the user carries its text in the user's language under
//   "NSLocalizedDescription".
// - "NotificationUpdateFileProcessingState" while the file is processed (microphone
//   merge): "progress" (double 0-1), "state" (0 while working), "url" (QString path);
//   then once "progress" 1, "state" 1, "size" (qint64 bytes), "sizeString" (QString),
//   "url", and "error" (Error, RecordSession::MergeFailed) when the microphone could not
//   be mixed in: both the recording and the microphone file are kept and listed (the
//   message and its "NSLocalizedDescription" name both), and the list of recordings is
//   brought forward to tell it.
class RecordManager : public RecordSessionDelegate, public std::enable_shared_from_this<RecordManager>
{
public:
    static constexpr const char *kNotificationRecordingStateInfoUpdated = "kNotificationRecordingStateInfoUpdated";
    static constexpr const char *kNotificationRecordingFinishedWithError = "kNotificationRecordingFinishedWithError";
    static constexpr const char *kNotificationUpdateFileProcessingState = "NotificationUpdateFileProcessingState";
    // How long the capture may take to report its start before the attempt ends.
    static constexpr std::chrono::milliseconds kCaptureStartTimeout{5000};

    static std::shared_ptr<RecordManager> create();
    // The process's manager, made at the first call. Main thread.
    static std::shared_ptr<RecordManager> sharedInstance();
    // Lets go of the process's manager (the application's shutdown, before the application
    // object goes: it holds the capture and the click overlay); a later sharedInstance()
    // makes a new one.
    static void releaseSharedInstance();
    ~RecordManager() override;

    void startRecordWithPreset(const std::shared_ptr<RecordPreset> &preset);
    void pauseRecording();
    void resumeRecording();
    void finishRecording();
    // Closes the webcam window and resets the region selection.
    void resetRecording();
    // Recording or paused.
    bool isRecording() const;

    void showCameraWindowWithCameraId(const QString &cameraId);
    void closeCameraWindow();
    void showRecordFilesWindow();
    void showAppSettingsWindow();
    void showMouseAnimationWindow();
    void removeMouseAnimationWindow();

    const std::shared_ptr<RecordSession> &recordSession() const { return m_recordSession; }
    const std::unique_ptr<MouseAnimationWindowController> &mouseAnimationWindowController() const
    {
        return m_mouseAnimationWindowController;
    }
    CaptureSession *captureSession() const { return m_captureSession.get(); }

    void setCaptureStartTimeout(std::chrono::milliseconds timeout) { m_captureStartTimeout = timeout; }

    void recordSessionRecordingDidStart(RecordSession *session) override;
    void recordSessionRecordingDidPaused(RecordSession *session) override;
    void recordSessionRecordingDidResumed(RecordSession *session) override;
    void recordSessionRecordingInfoDidUpdated(RecordSession *session, const QVariantMap &info) override;
    void recordSessionRecordingDidFinishedWithError(RecordSession *session, const Error &error) override;
    void recordSessionFileMergeProcessing(RecordSession *session, const QVariantMap &info) override;
    void recordSessionFileMergeDidFinished(RecordSession *session, const QVariantMap &info) override;

private:
    RecordManager() = default;
    void wireCapture();
    void trackRecordingEvent(bool end, const QString &duration = {}, const QString &size = {});
    // Posts on the main thread (object nil), in the order queued.
    static void postOnMain(const QString &name, const QVariantMap &userInfo = {});

    std::shared_ptr<RecordSession> m_recordSession;
    std::unique_ptr<CaptureSession> m_captureSession;
    std::unique_ptr<MouseAnimationWindowController> m_mouseAnimationWindowController; // main thread
    std::chrono::milliseconds m_captureStartTimeout = kCaptureStartTimeout;
};
