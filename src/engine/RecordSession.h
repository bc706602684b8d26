#pragma once

#include "engine/QVAudioRecorder.h"
#include "engine/QVVideoRecorder.h"
#include "engine/RecordFileModel.h"
#include "engine/RecordPreset.h"
#include "platform/core/DispatchQueue.h"
#include "platform/core/Error.h"

#include <QVariantMap>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>

class RecordSession;

// Hears every step of a recording session; each method is optional and arrives on the
// thread the session names for it.
class RecordSessionDelegate
{
public:
    virtual ~RecordSessionDelegate() = default;
    // Both recorders were told to start (the session's worker thread).
    virtual void recordSessionRecordingDidStart(RecordSession *) {}
    virtual void recordSessionRecordingDidPaused(RecordSession *) {}
    virtual void recordSessionRecordingDidResumed(RecordSession *) {}
    // Every 0.5 s on "Record.Session.queue": "duration", "size" and "state".
    virtual void recordSessionRecordingInfoDidUpdated(RecordSession *, const QVariantMap &) {}
    // Once per session: both files are finished (no error), or the recording failed.
    virtual void recordSessionRecordingDidFinishedWithError(RecordSession *, const Error &) {}
    // The microphone merge: "progress", "state" 0, "url".
    virtual void recordSessionFileMergeProcessing(RecordSession *, const QVariantMap &) {}
    // The merge is over and the row's size stored: "progress" 1, "state" 1, "size", "sizeString", "url".
    virtual void recordSessionFileMergeDidFinished(RecordSession *, const QVariantMap &) {}
};

// Runs one recording from the capture's start to the finished, registered file: the
// movie recorder and (when wanted) the microphone recorder, pause and resume, the info
// ticks with the maximum recording time, the database row and the microphone merge.
//
// Always owned through a shared pointer: the worker that waits for both files and the
// merge hold the session, so whoever drops it first never frees a session still at work.
class RecordSession : public std::enable_shared_from_this<RecordSession>
{
public:
    static const QString kErrorDomain; // "com.tolvane.movira.recordsession"
    enum ErrorCode {
        CaptureDidNotStart = -2230,   // the capture failed at start or never reported a start
        UnknownRecordType = -2231,    // no capture source for the preset's record type
        RecordersDidNotFinish = -2232 // a recorder never reported after the stop
    };
    // How long after the stop the session waits for its recorders before it gives up.
    static constexpr std::chrono::seconds kFinishTimeout{30};
    static constexpr std::chrono::milliseconds kInfoInterval{500};

    // Creates the recorders and starts the info ticks. Main thread.
    static std::shared_ptr<RecordSession> create(std::shared_ptr<RecordPreset> preset,
                                                 std::weak_ptr<RecordSessionDelegate> delegate);
    ~RecordSession();
    RecordSession(const RecordSession &) = delete;
    RecordSession &operator=(const RecordSession &) = delete;

    // The capture has started: starts both recorders on a worker thread that then waits
    // for both files. Only the first call of a session counts, and none after the
    // session has ended.
    void startRecord();
    void pauseRecording();
    void resumeRecording();
    void stopRecording();
    void captureDidOutputSampleBuffer(const SampleBuffer &sample);
    // The capture could not start (or never did): the session ends with `error`,
    // unless it had started already.
    void captureDidFailToStart(const Error &error);

    // 0 idle (before the start and after the finish), 1 recording, 2 paused.
    qint64 state() const { return m_state.load(); }
    // Whether the recording began (startRecord was accepted).
    bool hasStarted() const { return m_phase.load() != Phase::Created; }
    const std::shared_ptr<RecordPreset> &preset() const { return m_preset; }
    QVVideoRecorder *mRecorder() const { return m_recorder.get(); }
    QVAudioRecorder *mAudioRecorder() const { return m_audioRecorder.get(); }
    // The finished recording's row; nullptr before the finish or after a failure.
    RecordFileModelPtr recordFileModel() const;

    // "%02lu:%02lu:%02lu" of whole hours (not limited), minutes and seconds.
    static QString durationText(double seconds);

private:
    enum class Phase { Created, Started, Finished };
    struct FinishWait;

    RecordSession(std::shared_ptr<RecordPreset> preset, std::weak_ptr<RecordSessionDelegate> delegate);
    void setupRecorder();
    void setupTimer();
    void runStartSequence();
    void recorderDidUpdateRecordingInfo();
    void recorderDidFinishRecordingWithError(const Error &error);
    void saveRecordDataToDB();
    void asyncProcessRecordFile();
    QString outputFolder() const;
    std::shared_ptr<RecordSessionDelegate> delegate() const { return m_delegate.lock(); }

    const std::shared_ptr<RecordPreset> m_preset;
    const std::weak_ptr<RecordSessionDelegate> m_delegate;
    // The microphone recorder is declared first so that it outlives the movie
    // recorder, whose completion may still stop it while being destroyed.
    std::unique_ptr<QVAudioRecorder> m_audioRecorder;
    std::unique_ptr<QVVideoRecorder> m_recorder;
    std::atomic<qint64> m_state{0};
    std::atomic<Phase> m_phase{Phase::Created};
    std::shared_ptr<FinishWait> m_finishWait;

    mutable std::mutex m_modelMutex;
    RecordFileModelPtr m_recordFileModel;
    bool m_rowStored = false; // under m_modelMutex

    std::shared_ptr<DispatchTimer> m_durationTimer;
    std::unique_ptr<DispatchQueue> m_sessionQueue; // last: its thread stops before the rest goes
};
