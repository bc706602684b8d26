#pragma once

#include "engine/CaptureSession.h"
#include "engine/RecordPreset.h"
#include "engine/RecordSession.h"
#include "engine/RecordingHost.h"
#include "engine/RecordingOutcome.h"

#include <QObject>

#include <chrono>
#include <memory>

// The engine's entry point for the recording interface: starts a recording from a
// preset (capture session + recording session, wired together), pauses, resumes and
// finishes it, and reports the session's progress and outcome on the main thread, with
// the usage events. It opens no window: the interface opens the webcam window and the
// click-effect overlay from the reports (recordingStarting, recordingStarted, recordingFinished).
//
// Always owned through a shared pointer (create()): the capture's callbacks and the
// session hold it weakly. Called on the main thread, which it never makes wait: the
// sound sources are found, and a finished capture is stopped, on worker threads.
//
// Each report is a typed signal on the main thread, sent once (RecordingOutcome.h):
// - starting, in startRecordWithPreset() once the capture is made and before it starts
//   (recordingStarting): the preset and the capture (a webcam recording's capture has its
//   preview layer ready). Not sent when the preset names no capture.
// - started, once the session records (recordingStarted): the preset.
// - progress, every 0.5 s while recording (recordingProgressUpdated).
// - finished, once per recording (recordingFinished):
//     error    present when the recording failed or did not start (a sound source it
//              asked for is not there: the message names it; the capture did not
//              start), or when it was finished and kept but could not be added to the
//              list of recordings (code RecordSession::RecordNotStored; the message and
//              the error's file path give the kept file).
//     warnings what was lost while the recording went on: a sound source that stopped
//              (RecordSession::SoundSourceLost), a microphone that could not be recorded
//              (RecordSession::MicrophoneFailed).
//   Without an error the recording is stored and listed. With one, the part of the
//   recording that plays (the error's RecordSession::kKeptFilesKey names what was kept)
//   is listed all the same, and processed as below. Every row holds the duration its
//   file holds. Every Error shown to the user carries its text in the user's language
//   (Error::localizedDescription()).
// - file processing, while the file is processed (microphone merge), then once finished
//   with its size (fileProcessingUpdated), and an error
//   (RecordSession::MergeFailed) when the microphone could not be mixed in: both the
//   recording and the microphone file are kept and listed (the message names both).
class RecordManager : public QObject,
                      public RecordSessionDelegate,
                      public std::enable_shared_from_this<RecordManager>
{
    Q_OBJECT
public:
    // How long the capture may take to report its start before the attempt ends.
    static constexpr std::chrono::milliseconds kCaptureStartTimeout{5000};

    static std::shared_ptr<RecordManager> create();
    // The process's manager, made at the first call. Main thread.
    static std::shared_ptr<RecordManager> sharedInstance();
    // Lets go of the process's manager (the application's shutdown, before the application
    // object goes: it holds the capture); a later sharedInstance() makes a new one.
    static void releaseSharedInstance();
    ~RecordManager() override;

    void startRecordWithPreset(const std::shared_ptr<RecordPreset> &preset);
    void pauseRecording();
    void resumeRecording();
    void finishRecording();
    // Recording or paused.
    bool isRecording() const;

    const std::shared_ptr<RecordSession> &recordSession() const { return m_recordSession; }
    CaptureSession *captureSession() const { return m_captureSession.get(); }

    void setCaptureStartTimeout(std::chrono::milliseconds timeout) { m_captureStartTimeout = timeout; }

    void recordSessionRecordingDidStart(RecordSession *session) override;
    void recordSessionRecordingDidPaused(RecordSession *session) override;
    void recordSessionRecordingDidResumed(RecordSession *session) override;
    void recordSessionRecordingInfoDidUpdated(RecordSession *session, const RecordingProgress &progress) override;
    void recordSessionRecordingDidFinishedWithError(RecordSession *session, const Error &error) override;
    void recordSessionFileMergeProcessing(RecordSession *session, const FileProcessingState &state) override;
    void recordSessionFileMergeDidFinished(RecordSession *session, const FileProcessingState &state) override;

signals:
    // The capture lives until the next start or the manager's end.
    void recordingStarting(const std::shared_ptr<RecordPreset> &preset, QVCapture *capture);
    void recordingStarted(const std::shared_ptr<RecordPreset> &preset);
    void recordingProgressUpdated(const RecordingProgress &progress);
    void recordingFinished(const RecordingOutcome &outcome);
    void fileProcessingUpdated(const FileProcessingState &state);

private:
    RecordManager() = default;
    void wireCapture();
    void reportFileProcessing(const FileProcessingState &state);
    void trackRecordingEvent(bool end, const QString &duration = {}, const QString &size = {});

    std::shared_ptr<RecordSession> m_recordSession;
    std::unique_ptr<CaptureSession> m_captureSession;
    std::chrono::milliseconds m_captureStartTimeout = kCaptureStartTimeout;
};
