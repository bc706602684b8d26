#pragma once

#include "engine/QVVideoEncoder.h"
#include "platform/core/DispatchQueue.h"
#include "platform/media/PauseTimeline.h"
#include "platform/media/SampleBuffer.h"

#include <QSizeF>
#include <QString>
#include <QUrl>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

// Turns the video and audio samples of one recording into one file. Capture threads
// call writeSampleBuffer() concurrently; under one lock the recorder decides whether a
// sample belongs to the file by the time it was captured (PauseTimeline: recorded time
// lies before the stop instant and outside every pause), removes pauses from the time
// line by shifting later samples back, and hands the samples in that order to its
// encoder on its own serial writing queue. The completion runs exactly once per
// recording: with no error when the file is complete, else with the reason.
//
// Sound arrives later than pictures, so a stop does not close the file at once: samples
// captured before the stop instant are still written when they come. The file is
// finished on the writing queue once every medium of the recording has delivered a
// sample reaching the stop instant, or kStopGrace after the stop, whichever is first.
//
// Destroying the recorder first lets its writing queue run what is queued.
class QVVideoRecorder : public QVVideoEncoderDelegate
{
public:
    using Completion = std::function<void(const Error &)>;
    using FileStartHandler = std::function<void(const MediaTime &)>;

    static const QString kErrorDomain; // "com.tolvane.movira.qvvideorecorder"
    enum ErrorCode { NothingRecorded = -2220 };

    QVVideoRecorder(QUrl fileURL, QString fileType, QSizeF resolution, double framerate, bool audioOnly);
    ~QVVideoRecorder() override;
    QVVideoRecorder(const QVVideoRecorder &) = delete;
    QVVideoRecorder &operator=(const QVVideoRecorder &) = delete;

    // How long a stop waits at most for samples captured before it. Sound comes through
    // the sound server 20-60 ms after capture in steady running (a 20 ms block plus the
    // server's latency); under load some servers hold it back and hand it over in bursts
    // up to about 100 ms late, after a pause of the stream of up to about 120 ms. 250 ms
    // covers that with room, and is short enough that the stop still feels immediate.
    static constexpr std::chrono::milliseconds kStopGrace{250};

    // The instants are on the samples' clock; without one, now. Samples captured before
    // the start are left out (the file begins at the first picture kept).
    void startRecordWithCompletion(Completion completion);
    void startRecordWithCompletion(Completion completion, const MediaTime &at);
    void pauseRecording();
    void pauseRecording(const MediaTime &at);
    void resumeRecording();
    void resumeRecording(const MediaTime &at);
    // A stop during a pause stops where the pause began, and finishes at once.
    void stopRecording();
    void stopRecording(const MediaTime &at);
    void writeSampleBuffer(const SampleBuffer &sample);

    // The sample with its times moved back by `offset`, sharing its data.
    static SampleBuffer adjustTime(const SampleBuffer &sample, const MediaTime &offset);
    VideoOutputSettings videoCompressionSettings() const;
    AudioOutputSettings audioCompressionSettings() const;
    // Bits per second for a picture size: 4.05 per pixel below 640x480, else 10.1.
    static qint64 bitRateForResolution(const QSizeF &resolution);

    std::shared_ptr<QVVideoEncoder> videoEncoder() const;
    qint64 encoderType() const { return m_encoderType; }
    void setEncoderType(qint64 type) { m_encoderType = type; }
    MediaTime startTime() const;
    double currentRecordTime() const { return m_currentRecordTime; }
    qint64 currentFileSize() const { return m_currentFileSize; }
    const QString &fileType() const { return m_fileType; }
    QSizeF resolution() const { return m_resolution; }
    double framerate() const { return m_framerate; }
    bool audioOnly() const { return m_audioOnly; }
    bool isRecording() const { return m_isRecording; }
    bool isPaused() const { return m_isPaused; }
    bool discont() const { return m_discont; }
    const QUrl &fileURL() const { return m_fileURL; }
    // The total length of the pauses so far (invalid before the first).
    MediaTime timeOffset() const;

    // Told once per file, on the writing queue, the capture-clock time of the sample
    // that starts the file (a movie's first picture): a microphone recorded beside the
    // movie leaves out what came before it, so both start together when mixed.
    void setFileStartHandler(FileStartHandler handler);

    // Default true. Switch off when the finished file is rewritten anyway (the
    // microphone merge does), to save one copy of the file.
    void setFinishesAsIndexedFile(bool enabled);

    // Default true. Switch off when no sound comes with the pictures: the file then has no
    // sound track. An empty one would hold the file's header back until the end (a
    // fragment goes out only once every track has data), so a recording that ended
    // abnormally would keep nothing.
    void setRecordsSound(bool enabled);

    // Frames waiting for the encoder beyond a bound are dropped, as by an encoder input
    // that is not ready: the capture never waits and memory stays bounded when the
    // machine cannot encode in real time. Sound is never dropped: it costs next to
    // nothing to encode. The bound by default is kMaximumPendingVideoTime of frames at
    // the recording's rate, at most kMaximumPendingVideoBytes of pictures, and never
    // fewer than kMinimumPendingVideoFrames. Opening the encoder and its first pictures
    // hold the writing queue for a few hundred milliseconds on a busy machine: a second
    // of frames rides that out, so a recording's first moments keep their pictures,
    // while a machine that cannot keep up with the rate still drops.
    static constexpr std::chrono::milliseconds kMaximumPendingVideoTime{1000};
    static constexpr qint64 kMaximumPendingVideoBytes = qint64(256) << 20;
    static constexpr int kMinimumPendingVideoFrames = 8;
    // A fixed count in place of the default bound; 0 waits for every frame (samples fed
    // faster than real time, as tests do), kPendingVideoFramesByTime restores the default.
    static constexpr int kPendingVideoFramesByTime = -1;
    void setMaximumPendingVideoFrames(int frames) { m_maximumPendingVideoFrames = frames; }
    int maximumPendingVideoFrames() const { return m_maximumPendingVideoFrames; }
    // How many frames of `frameBytes` bytes each may wait for the encoder; 0: no bound.
    int pendingVideoFrameBound(qint64 frameBytes) const;

    // An x264 speed preset for the movie ("ultrafast", "superfast", ...); empty (the
    // default) lets the writer choose by pixel rate and cores.
    void setEncoderSpeedPreset(const QString &preset);

    // Video frames of the current (or last) recording: offered while recording,
    // dropped because the encoder was behind, and written to the file.
    struct VideoFrameCounts
    {
        qint64 captured = 0;
        qint64 dropped = 0;
        qint64 written = 0;
    };
    VideoFrameCounts videoFrameCounts() const;

    void encoderDidStartEncoding(QVVideoEncoder *encoder) override;
    void encoderDidFailedWithError(QVVideoEncoder *encoder, const Error &error) override;
    void encoderDidFinishedWithError(QVVideoEncoder *encoder, const Error &error) override;

private:
    void endRecording(const Error &error);
    void finishLocked();
    void queueVideoLocked(const std::shared_ptr<QVVideoEncoder> &encoder, const SampleBuffer &sample, SampleBuffer kept);
    void queueLocked(const std::shared_ptr<QVVideoEncoder> &encoder, const SampleBuffer &kept, bool isVideo);
    void noteWritten(const MediaTime &pts);
    static Error nothingRecordedError();

    const QUrl m_fileURL;
    const QString m_fileType;
    const QSizeF m_resolution;
    const double m_framerate;
    const bool m_audioOnly;
    qint64 m_encoderType = 0;

    // Samples, control calls and encoder reports meet here. Recursive because the
    // encoder reports a failed start from inside startEncoding(), which runs under it.
    mutable std::recursive_mutex m_mutex;
    Completion m_completion;
    FileStartHandler m_fileStartHandler;
    std::shared_ptr<QVVideoEncoder> m_videoEncoder;
    bool m_stopping = false;
    bool m_finishQueued = false; // the encoder's finish is on the writing queue
    // Which media have delivered since the recorder was made, and which of them have
    // reached the stop instant.
    bool m_videoReachedStop = false;
    bool m_audioReachedStop = false;
    quint64 m_generation = 0; // one per recording: a late grace timer of an earlier one does nothing
    bool m_encoderStarted = false;
    bool m_finishesAsIndexedFile = true;
    bool m_recordsSound = true;
    PauseTimeline m_timeline; // the time offset and the last kept times
    std::atomic<bool> m_isRecording{false};
    std::atomic<bool> m_isPaused{false};
    std::atomic<bool> m_discont{false};

    // The first sample of each medium only announces its format.
    std::atomic<bool> m_sawVideoFormat{false};
    std::atomic<bool> m_sawAudioFormat{false};

    // Written on the writing queue, read by the status display.
    mutable std::mutex m_startTimeMutex;
    MediaTime m_startTime;
    std::atomic<double> m_currentRecordTime{0};
    std::atomic<qint64> m_currentFileSize{0};

    std::atomic<int> m_maximumPendingVideoFrames{kPendingVideoFramesByTime};
    std::atomic<int> m_pendingVideoFrames{0};
    QString m_encoderSpeedPreset; // under m_mutex
    std::atomic<qint64> m_videoFramesCaptured{0};
    std::atomic<qint64> m_videoFramesDropped{0};
    // The changes of the frames dropped since the last one queued (under m_mutex).
    std::optional<ChangedRows> m_droppedChanges;
    std::atomic<qint64> m_videoFramesWritten{0};

    std::unique_ptr<DispatchQueue> m_writingQueue;
};
