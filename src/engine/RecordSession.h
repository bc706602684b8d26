#pragma once

#include "engine/QVAudioRecorder.h"
#include "engine/QVCapture.h"
#include "engine/QVVideoRecorder.h"
#include "engine/RecordFileModel.h"
#include "engine/RecordPreset.h"
#include "engine/RecordingOutcome.h"
#include "platform/core/DispatchQueue.h"
#include "platform/core/Error.h"

#include <QSet>
#include <QHash>
#include <QVariantMap>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>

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
    // Every 0.5 s on the session queue.
    virtual void recordSessionRecordingInfoDidUpdated(RecordSession *, const RecordingProgress &) {}
    // Once per session: both files are finished (no error), or the recording failed; a
    // failed recording leaves no empty file, and its error lists the files it kept
    // ("keptFiles") and names the output folder ("outputFolder"). The part of a failed
    // recording that plays is listed as a finished one is, before this is told, and its
    // microphone merge follows (a microphone file that will be mixed in is not in
    // "keptFiles"; a merge that fails names both files).
    // The error is also set when the file was kept but could not be listed (its message
    // names the file), or cannot be listed yet: the database is locked by another program
    // or the disk is full, and the row is written once it can be (RecordNotYetListed). What was lost on the way without ending the recording is in
    // RecordSession::warnings().
    virtual void recordSessionRecordingDidFinishedWithError(RecordSession *, const Error &) {}
    // The microphone merge: its progress, not finished.
    virtual void recordSessionFileMergeProcessing(RecordSession *, const FileProcessingState &) {}
    // The merge is over and the row's size stored: finished, with the size, and an error
    // when the microphone could not be mixed in (both files are kept).
    virtual void recordSessionFileMergeDidFinished(RecordSession *, const FileProcessingState &) {}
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
    // The user-info keys of a failed recording's error: the files it kept (QStringList)
    // and the folder the recording was to be written to.
    static inline const QString kKeptFilesKey = QStringLiteral("keptFiles");
    static inline const QString kOutputFolderKey = QStringLiteral("outputFolder");
    // Also in a failed recording's error, when a part of it plays: that file, which is
    // listed and then processed (its microphone mixed in) as a finished recording is.
    static inline const QString kProcessedFileKey = QStringLiteral("processedFile");
    enum ErrorCode {
        CaptureDidNotStart = -2230,   // the capture failed at start or never reported a start
        UnknownRecordType = -2231,    // no capture source for the preset's record type
        RecordersDidNotFinish = -2232, // a recorder never reported after the stop
        RecordNotStored = -2233,       // the file is kept but its row could not be stored
        MergeFailed = -2234,           // the microphone could not be mixed in; both files kept
        SoundSourceLost = -2235,       // a warning: a sound source stopped during the recording
        MicrophoneFailed = -2236,      // a warning: the microphone recorder ended with an error
        RecordNotYetListed = -2237,    // the file is kept; its row is written once the database can be written
        RecordingFileGone = -2238      // the recorders finished, but the recording's file is not at its path
    };
    // How long after the stop the session waits for its recorders before it gives up.
    static constexpr std::chrono::seconds kFinishTimeout{30};
    // How long the process's end waits for a recording still running, which it stops, to
    // finish its files.
    static constexpr std::chrono::seconds kTeardownTimeout{10};
    static constexpr std::chrono::milliseconds kInfoInterval{500};

    // Creates the recorders and starts the info ticks. Main thread.
    static std::shared_ptr<RecordSession> create(std::shared_ptr<RecordPreset> preset,
                                                 std::weak_ptr<RecordSessionDelegate> delegate);
    ~RecordSession();
    RecordSession(const RecordSession &) = delete;
    RecordSession &operator=(const RecordSession &) = delete;

    // The application's shutdown (main()): stops every recording still running, kept as a
    // stop keeps it (its recorders get kTeardownTimeout), and answers a check that turns
    // true once every session's worker has done the work it was given by then. A process
    // that ends without it gets the same stop from the process end's clean-up.
    static std::function<bool()> endRunningSessions();
    // The process ends: stops the recording and bounds the wait for its files by
    // kTeardownTimeout (called by the process end's clean-up).
    void endAtTeardown();
    // Waits until the session's worker has finished the work it was given, or `deadline`
    // has passed; false then (the process end's clean-up).
    bool waitForWork(std::chrono::milliseconds deadline);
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
    // Finds the sound sources the preset asks for: the microphone for the microphone
    // recorder, and the source the capture records (the system sound, or for a
    // sound-only recording without it the microphone). An error names a source that
    // is not there. Waits for the sound server: never on the main thread.
    QVCapture::AudioSourceChoice resolveSoundSources();
    // Something was lost while the recording went on (any thread).
    void addWarning(const Error &warning);
    // A sound source stopped during the recording (`cause` from the sound input, its
    // user info naming the source): from this recording time on its sound is missing.
    // Told again before the source came back, it is the same loss.
    void soundSourceLost(const Error &cause);
    // The sound of a source lost before flows again: its loss ends at this recording time.
    void soundSourceResumed(const QString &sourceName);
    // What was lost while the recording went on; complete once the finish was reported.
    // Each loss of a sound source is one SoundSourceLost warning that names the source as
    // the user knows it (its description; the system sound as such) and says from when to
    // when (or to the end) of the recording its sound is missing.
    QList<Error> warnings() const;

    // 0 idle (before the start and after the finish), 1 recording, 2 paused.
    qint64 state() const { return m_state.load(); }
    // Whether the recording began (startRecord was accepted).
    bool hasStarted() const { return m_phase.load() != Phase::Created; }
    const std::shared_ptr<RecordPreset> &preset() const { return m_preset; }
    QVVideoRecorder *mRecorder() const { return m_recorder.get(); }
    QVAudioRecorder *mAudioRecorder() const { return m_audioRecorder.get(); }
    // The finished recording's row, or that of the part a failed recording kept; nullptr
    // before the finish and when nothing was listed.
    RecordFileModelPtr recordFileModel() const;

    // "%02lu:%02lu:%02lu" of whole hours (not limited), minutes and seconds.
    static QString durationText(double seconds);

    // The files of every session that still exists (the movie, the microphone file and a
    // merge's output): written, or about to be processed, by this process. Any thread.
    static QSet<QString> filesInUse();

private:
    enum class Phase { Created, Started, Finished };
    struct FinishWait;

    RecordSession(std::shared_ptr<RecordPreset> preset, std::weak_ptr<RecordSessionDelegate> delegate);
    void setupRecorder();
    void setupTimer();
    void runStartSequence();
    // The session's own worker: the start that waits for both files, the finish and the merge.
    void runOnWorker(std::function<void()> work);
    void watchTeardown();
    void unwatchTeardown();
    void recorderDidUpdateRecordingInfo();
    void recorderDidFinishRecordingWithError(const Error &error);
    // The files a recording leaves: the one that holds it (to be listed) and the
    // microphone file to mix into it (may be empty).
    struct KeptFiles
    {
        QString recording;
        QString microphone;
    };
    // A failed recording's files: the empty ones removed (judged from the files, and
    // from what the recorders wrote), the rest listed in the error's "keptFiles" (with
    // the output folder in "outputFolder"); `kept` says which of them plays and is listed.
    Error withFilesSortedOut(const Error &error, KeptFiles *kept) const;
    // Stores the row of `path` at once, with the duration the file holds so far (size 0
    // until its processing is over).
    Error saveRecordDataToDB(const QString &path);
    bool recordsMicrophoneThroughCapture() const;
    // The microphone merge (or the rewrite into an ordinary file), then the row measured
    // again; a microphone that could not be mixed in is listed on its own.
    void asyncProcessRecordFile(const KeptFiles &files);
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
    bool m_rowStored = false;     // under m_modelMutex
    QList<Error> m_warnings;      // under m_modelMutex
    // A sound source's loss, in recording seconds; `to` unset while the sound is missing.
    struct SoundLoss
    {
        QString source;
        double from = 0;
        std::optional<double> to;
        Error cause;
    };
    QList<SoundLoss> m_soundLosses;            // under m_modelMutex
    QHash<QString, QString> m_sourceTitles;    // source name -> what the user calls it; under m_modelMutex
    bool m_soundResolved = false; // under m_modelMutex

    std::shared_ptr<DispatchTimer> m_durationTimer;
    std::unique_ptr<DispatchQueue> m_workQueue;    // last two: their threads stop before the rest goes
    std::unique_ptr<DispatchQueue> m_sessionQueue;
};
