#pragma once

#include "engine/QVAudioFileOutput.h"
#include "platform/audio/AudioCaptureInput.h"
#include "platform/audio/AudioTypes.h"
#include "platform/core/DispatchQueue.h"
#include "platform/core/Error.h"

#include <QString>
#include <QUrl>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

class PulseConnection;

// Records one sound source (the microphone) into its own file beside the movie, with
// pause and resume. The capture runs on the sound server's record stream; the file is
// written by a QVAudioFileOutput once the stream is ready. Start, stop, the stream's
// events and the completion run on the recorder's serial queue; the caller never
// waits. The completion runs exactly once per recording, also without a device and
// when stopped before the file began.
class QVAudioRecorder
{
public:
    using Completion = std::function<void(const Error &)>;

    static const QString kErrorDomain; // "capture session error"
    enum ErrorCode { CaptureSessionError = 100, NothingRecorded = 101 };

    // `audioDevice` nothing: the machine has no microphone. `connection` nothing: the
    // process-wide sound server connection.
    QVAudioRecorder(std::optional<AudioDeviceInfo> audioDevice, QUrl fileURL, QString fileType,
                    PulseConnection *connection = nullptr);
    ~QVAudioRecorder();
    QVAudioRecorder(const QVAudioRecorder &) = delete;
    QVAudioRecorder &operator=(const QVAudioRecorder &) = delete;

    void startRecordWithCompletion(Completion completion);
    // The instants are on the samples' clock; without one, now. Sound captured before
    // the stop still goes into the file when it comes: the finish waits for it, up to
    // kStopGrace (see QVVideoRecorder), on the recorder's queue.
    void pauseRecording();
    void pauseRecording(const MediaTime &at);
    void resumeRecording();
    void resumeRecording(const MediaTime &at);
    void stopRecording();
    void stopRecording(const MediaTime &at);
    static constexpr std::chrono::milliseconds kStopGrace{250};
    // While the file is being written (also paused): its seconds and bytes; else 0.
    double currentRecordTime() const;
    qint64 currentFileSize() const;
    // The seconds of sound the last recording wrote into its file, read just before the
    // file was finished and kept after it (0 before and when nothing was written).
    double writtenDuration() const { return m_writtenDuration.load(); }
    void prepareToRecord();

    // The movie's first picture on the capture clock: sound captured before it is left
    // out of the file, so that both start together in the merge. Any thread, any time.
    void setStartTime(const MediaTime &hostTime);
    // Hold the sound until setStartTime() comes (set before starting, when a movie
    // recorder will announce its first picture).
    void setWaitsForStartTime(bool waits);

    // Replaces the device given at construction; before the start only.
    void setAudioDevice(std::optional<AudioDeviceInfo> device);
    std::optional<AudioDeviceInfo> audioDevice() const;
    // Called (on the recorder's queue) when the device was lost during the recording;
    // the file goes on with what comes when it returns. Set before the start.
    void setWarningHandler(std::function<void(const Error &)> handler);
    // Called (on the recorder's queue) when the device's sound flows again after such a
    // loss. Set before the start.
    void setResumedHandler(std::function<void()> handler);
    const QUrl &fileURL() const { return m_fileURL; }
    const QString &fileType() const { return m_fileType; }
    bool isRunning() const { return m_running; }
    Error error() const;

    static AudioOutputSettings audioCompressionSettings();
    // The format the sound server hands over: the file's rate and channels, as floats.
    static AudioStreamFormat captureFormat();

private:
    void setupCaptureSession();
    void startCapture();
    void stopCapture();
    void teardownCaptureSession();
    void captureSessionDidStartRunning();
    void handleNonRecoverableCaptureSessionRuntimeError(const Error &error);
    void captureSessionDidStopRunningWithError(const Error &error);
    void fileOutputDidFinishRecording(const Error &error);
    void finishOnQueue();
    void noteWrittenDuration(const QVAudioFileOutput &output);
    void writeFailedOnQueue(const Error &error);
    void callCompletion(const Error &error);
    static Error captureSessionError(const QString &text);
    std::shared_ptr<QVAudioFileOutput> fileOutput() const;
    MediaTime stopTime() const;

    std::optional<AudioDeviceInfo> m_audioDevice; // under m_mutex
    std::function<void(const Error &)> m_onWarning; // under m_mutex
    std::function<void()> m_onResumed;               // under m_mutex
    const QUrl m_fileURL;
    const QString m_fileType;
    PulseConnection *const m_connection;

    mutable std::mutex m_mutex; // the session, the output, the completion and the error
    std::unique_ptr<AudioCaptureInput> m_captureSession;
    std::shared_ptr<QVAudioFileOutput> m_audioFileOutput;
    std::function<void(const Error &)> m_onStart;
    Completion m_completion;
    Error m_error;
    bool m_started = false;   // a completion is waiting
    bool m_completed = false; // it has run
    bool m_waitsForStartTime = false;
    MediaTime m_startTime;
    MediaTime m_stopTime; // the first stop's instant
    // Pauses and resumptions asked for before the file records (its stream was still getting
    // ready), in order, true for a pause: the file takes them as it begins.
    std::vector<std::pair<bool, MediaTime>> m_earlyPauses; // under m_mutex
    bool m_outputRecording = false;                        // under m_mutex: the file took them

    std::atomic<bool> m_running{false};
    std::atomic<double> m_writtenDuration{0};
    std::atomic<bool> m_stopRequested{false};
    std::unique_ptr<DispatchQueue> m_sessionQueue;
};
