#pragma once

#include "platform/core/Error.h"
#include "platform/media/MediaOutputSettings.h"
#include "platform/media/MediaWriter.h"
#include "platform/media/PauseTimeline.h"

#include <QString>
#include <QUrl>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>

// Writes the sound of one capture device into its own audio file, with pause and
// resume. Pauses leave no hole: they are taken out of the time line by the same rules
// as the movie's (PauseTimeline), so the two files keep their relation when both are
// given the same instants. Sound is kept or left out by when it was captured, not by
// when it arrives.
//
// Samples come in on the capture's thread; the control calls and the readings may come
// from any other thread.
class QVAudioFileOutput
{
public:
    // How long samples wait for the start time before the oldest are given up: they
    // lie before the movie's first picture anyway, which comes within a frame or two.
    static constexpr double kMaximumWaitSeconds = 5.0;

    QVAudioFileOutput(QUrl fileURL, QString fileType, AudioOutputSettings settings);
    ~QVAudioFileOutput();
    QVAudioFileOutput(const QVAudioFileOutput &) = delete;
    QVAudioFileOutput &operator=(const QVAudioFileOutput &) = delete;

    const QUrl &outputFileURL() const { return m_fileURL; }
    const QString &fileType() const { return m_fileType; }

    // Whether a file of this type can take the settings (checked before recording).
    bool canRecord() const;

    // Replaces any file at the URL and opens the new one. Samples are written from here on.
    Error startRecording();
    // The instants are on the samples' clock; without one, now.
    void pauseRecording();
    void pauseRecording(const MediaTime &at);
    void resumeRecording();
    void resumeRecording(const MediaTime &at);
    // Sound captured from `at` on is left out; sound captured before it still goes into
    // the file when it comes. Only the first stop counts; during a pause it stops where
    // the pause began.
    void stopAt(const MediaTime &at);
    // Waits, up to `bound`, until sound reaching the stop instant has come (at once
    // after a stop during a pause). Answers whether it came. Never on the main thread.
    bool waitForStop(std::chrono::milliseconds bound);

    // Lines the file up with a movie recorded at the same time: samples captured before
    // `hostTime` (the movie's first picture, on the clock every capture source stamps
    // with) are left out, so that both start together when they are mixed.
    // Answers a write failure of samples that were waiting for it. Only the first call counts.
    Error setStartTime(const MediaTime &hostTime);
    // When set, samples wait for setStartTime() before the file's time line begins
    // (the first picture may be stamped after the first sound). Set before recording.
    void setWaitsForStartTime(bool waits);

    // Answers the write failure the first time one happens; the file then keeps what
    // was written and later samples are dropped.
    Error appendSampleBuffer(const SampleBuffer &sample);

    // Finishes the file. Without any sample written, the empty file is removed and the
    // answer says that nothing was recorded.
    Error finishRecording();

    bool isRecording() const { return m_recording; }
    bool isPaused() const { return m_paused; }
    // While recording (also paused): the seconds and bytes in the file so far; else 0.
    double recordedDuration() const { return m_recording ? m_recordedDuration.load() : 0.0; }
    qint64 recordedFileSize() const { return m_recording ? m_recordedFileSize.load() : 0; }

    static const QString kErrorDomain; // "com.tolvane.movira.audiofileoutput"
    enum ErrorCode { NotRecording = 1, NothingRecorded = 2 };

private:
    Error appendLocked(const SampleBuffer &kept);
    Error writeLocked(const SampleBuffer &sample);
    Error startTimeLineLocked(const MediaTime &start);
    Error failLocked();
    void noteCountersLocked();

    const QUrl m_fileURL;
    const QString m_fileType;
    const AudioOutputSettings m_settings;

    mutable std::mutex m_mutex;
    std::unique_ptr<MediaWriter> m_writer;
    PauseTimeline m_timeline;
    std::condition_variable m_stopChanged;
    bool m_stopReached = false;
    bool m_failed = false;
    bool m_waitsForStartTime = false;
    MediaTime m_startTime;
    std::deque<SampleBuffer> m_waiting; // placed on the time line, before the start time was known

    std::atomic<bool> m_recording{false};
    std::atomic<bool> m_paused{false};
    std::atomic<double> m_recordedDuration{0};
    std::atomic<qint64> m_recordedFileSize{0};
};
