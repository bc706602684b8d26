/*
 * Records live samples into one file, cutting out pauses. Capture threads call writeSampleBuffer,
 * which lets the timeline place each sample and queues the kept pieces; a serial writing queue
 * creates, feeds and finishes the encoder, whose reports lead to endRecording and the completion.
 * m_mutex guards the recording's state, and because jobs are queued under it, their order on the
 * queue matches the order of decisions. A stop does not finish at once: it waits until each medium
 * seen has reached the stop time or a grace period runs out.
 */
#include "engine/QVVideoRecorder.h"

#include "platform/core/Log.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cmath>

const QString QVVideoRecorder::kErrorDomain = QStringLiteral("com.tolvane.movira.qvvideorecorder");

QVVideoRecorder::QVVideoRecorder(QUrl fileURL, QString fileType, QSizeF resolution, double framerate, bool audioOnly)
    : m_fileURL(std::move(fileURL)), m_fileType(std::move(fileType)), m_resolution(resolution),
      m_framerate(framerate), m_audioOnly(audioOnly),
      m_writingQueue(std::make_unique<DispatchQueue>(QStringLiteral("video.writing")))
{
}

// The lock is released before the queue is destroyed, because the jobs that still run then take
// m_mutex themselves.
QVVideoRecorder::~QVVideoRecorder()
{
    {
        // A stop still waiting for late samples finishes with what has come.
        std::lock_guard lock(m_mutex);
        if (m_stopping)
            finishLocked();
    }
    // Runs the queued work while every member is still alive.
    m_writingQueue.reset();
}

Error QVVideoRecorder::nothingRecordedError()
{
    return Error(kErrorDomain, NothingRecorded, QStringLiteral("nothing was recorded"));
}

void QVVideoRecorder::startRecordWithCompletion(Completion completion)
{
    startRecordWithCompletion(std::move(completion), MediaTime::hostTimeNow());
}

void QVVideoRecorder::startRecordWithCompletion(Completion completion, const MediaTime &at)
{
    std::lock_guard lock(m_mutex);
    m_completion = nullptr;
    m_completion = std::move(completion);
    // A start during a recording swaps the completion and leaves the running recording as it is.
    if (m_isRecording)
        return;
    m_videoEncoder.reset();
    m_isPaused = false;
    m_discont = false;
    m_stopping = false;
    m_finishQueued = false;
    m_videoReachedStop = false;
    m_audioReachedStop = false;
    // Makes a stop timer left over from an earlier recording recognisable as stale.
    ++m_generation;
    m_encoderStarted = false;
    m_timeline.reset();
    m_timeline.start(at);
    m_videoFramesCaptured = 0;
    m_videoFramesDropped = 0;
    m_videoFramesWritten = 0;
    m_isRecording = true;
}

void QVVideoRecorder::pauseRecording()
{
    pauseRecording(MediaTime::hostTimeNow());
}

void QVVideoRecorder::pauseRecording(const MediaTime &at)
{
    std::lock_guard lock(m_mutex);
    // A second pause, or one after the stop, is ignored, so the timeline sees each pause once and
    // keeps its first time.
    if (m_isRecording && !m_stopping && !m_timeline.isPaused()) {
        m_timeline.pause(at);
        m_isPaused = true;
        m_discont = true;
    }
}

void QVVideoRecorder::resumeRecording()
{
    resumeRecording(MediaTime::hostTimeNow());
}

void QVVideoRecorder::resumeRecording(const MediaTime &at)
{
    std::lock_guard lock(m_mutex);
    if (m_isPaused) {
        m_timeline.resume(at);
        m_isPaused = false;
    }
}

void QVVideoRecorder::stopRecording()
{
    stopRecording(MediaTime::hostTimeNow());
}

void QVVideoRecorder::stopRecording(const MediaTime &at)
{
    std::lock_guard lock(m_mutex);
    if (!m_isRecording || m_stopping)
        return;
    // Read before stop() acts on the timeline.
    const bool paused = m_timeline.isPaused();
    m_timeline.stop(at);
    m_stopping = true;
    m_videoReachedStop = false;
    m_audioReachedStop = false;
    // Stopped before any sample was kept (there is no file, but the caller still hears
    // that the recording is over), or during a pause: nothing more to wait for.
    if (!m_videoEncoder || paused) {
        finishLocked();
        return;
    }
    const quint64 generation = m_generation;
    // Covers a medium that has gone quiet and would never bring a sample past the stop. If a new
    // recording has begun by then, say generation 4 while the timer carries 3, the timer does
    // nothing.
    m_writingQueue->after(kStopGrace, [this, generation] {
        std::lock_guard lock(m_mutex);
        if (m_generation == generation && m_stopping)
            finishLocked();
    });
}

// Needs m_mutex held. m_finishQueued makes it run once, whether the samples, the grace timer or
// the destructor gets here first. The job holds its own reference to the encoder, since
// endRecording drops m_videoEncoder while finishEncoding() is still running.
void QVVideoRecorder::finishLocked()
{
    if (m_finishQueued)
        return;
    m_finishQueued = true;
    if (std::shared_ptr<QVVideoEncoder> encoder = m_videoEncoder)
        m_writingQueue->async([encoder] { encoder->finishEncoding(); });
    else
        m_writingQueue->async([this] { endRecording(nothingRecordedError()); });
}

void QVVideoRecorder::writeSampleBuffer(const SampleBuffer &sample)
{
    const MediaType type = sample.mediaType();
    if (type == MediaType::None)
        return;
    // The first sample of each medium just marks that medium as present and is not recorded. The
    // flags also tell a stop which media to wait for. They are atomic because they are read here
    // before the lock is taken.
    std::atomic<bool> &sawFormat = type == MediaType::Video ? m_sawVideoFormat : m_sawAudioFormat;
    if (!sawFormat.exchange(true))
        return;

    const bool isVideo = type == MediaType::Video;
    std::lock_guard lock(m_mutex);
    // Once finishing, samples neither reach the finishing file nor start a new one.
    if (!m_isRecording || m_finishQueued)
        return;

    const std::vector<SampleBuffer> pieces = m_timeline.place(sample);
    // With no piece kept there is nothing to write, so no encoder and no file are made for it. The
    // stop check further down still looks at the sample.
    if (!pieces.empty()) {
        std::shared_ptr<QVVideoEncoder> encoder = m_videoEncoder;
        if (!encoder) {
            const QString path = m_fileURL.toLocalFile();
            if (QFile::exists(path))
                QFile::remove(path);
            std::optional<AudioOutputSettings> sound;
            if (m_recordsSound || m_audioOnly)
                sound = audioCompressionSettings();
            // Video settings are passed for a sound-only recording too; encoder type 1 ignores
            // them.
            encoder = std::make_shared<QVVideoEncoder>(m_fileURL, m_fileType, videoCompressionSettings(), std::move(sound),
                                                       this, m_audioOnly ? 1 : 0);
            encoder->setFinishesAsIndexedFile(m_finishesAsIndexedFile);
            m_videoEncoder = encoder;
            // Opening the encoders and the file takes a good part of a frame's time: on the
            // writing queue, ahead of every sample, so that the capture thread that brought
            // the first sample does not miss the next frames. A failed start is reported from there.
            m_writingQueue->async([encoder] { encoder->startEncoding(); });
        }
        m_discont = false;
        // A picture uses the first piece alone, while sound may be split into several pieces and
        // each is queued.
        if (isVideo)
            queueVideoLocked(encoder, sample, pieces.front());
        else
            for (const SampleBuffer &kept : pieces)
                queueLocked(encoder, kept, false);
    }

    // Checked after queueing, so a sample that reaches the stop is in the queue ahead of the
    // finish it sets off.
    if (m_stopping) {
        if (m_timeline.reachesStop(sample))
            (isVideo ? m_videoReachedStop : m_audioReachedStop) = true;
        // Every medium of the recording has brought what was captured before the stop.
        if ((!m_sawVideoFormat || m_videoReachedStop) && (!m_sawAudioFormat || m_audioReachedStop))
            finishLocked();
    }
}

void QVVideoRecorder::queueVideoLocked(const std::shared_ptr<QVVideoEncoder> &encoder, const SampleBuffer &sample,
                                       SampleBuffer kept)
{
    ++m_videoFramesCaptured;
    const int maximum = pendingVideoFrameBound(sample.bytes().size());
    const ChangedRows *changed = sample.changedRows();
    // A bound of zero switches dropping off.
    if (maximum > 0 && m_pendingVideoFrames >= maximum) {
        ++m_videoFramesDropped; // the encoder is behind: drop rather than queue without bound
        // What the dropped frame changed still differs from the last frame written:
        // the next frame written carries it.
        if (changed && m_droppedChanges && changed->source == m_droppedChanges->source &&
            changed->basis() == m_droppedChanges->sequence)
            m_droppedChanges->foldIn(*changed);
        else if (changed && !m_droppedChanges)
            m_droppedChanges = *changed;
        else
            m_droppedChanges.reset(); // not a run of one source's frames: the next is converted whole
        return;
    }
    if (m_droppedChanges) {
        if (changed && changed->source == m_droppedChanges->source && changed->basis() == m_droppedChanges->sequence) {
            // Folded into a copy, because the sample's own record may be shared with other
            // holders. Without the dropped rows, the written frame would leave old picture content
            // where they had changed.
            auto folded = std::make_shared<ChangedRows>(*m_droppedChanges);
            folded->foldIn(*changed);
            kept.setChangedRows(std::move(folded));
        }
        m_droppedChanges.reset();
    }
    // Counted before queueing; the job gives the place back on each of its ways out.
    ++m_pendingVideoFrames;
    queueLocked(encoder, kept, true);
}

// A fixed limit of zero or more is used as it is. A negative one means the bound is worked out
// from memory and time, whichever allows fewer frames, but not below kMinimumPendingVideoFrames,
// so that very large frames still get some room.
int QVVideoRecorder::pendingVideoFrameBound(qint64 frameBytes) const
{
    const int fixed = m_maximumPendingVideoFrames;
    if (fixed >= 0)
        return fixed;
    const qint64 byMemory = kMaximumPendingVideoBytes / std::max<qint64>(1, frameBytes);
    const double byTime = std::chrono::duration<double>(kMaximumPendingVideoTime).count() * m_framerate;
    // The time limit is rounded up: 7.2 frames by time against 20 by memory gives 8. A NaN frame
    // rate fails the comparison and leaves the memory limit.
    const qint64 bound = byTime < double(byMemory) ? qint64(std::ceil(byTime)) : byMemory; // false for NaN too
    return int(std::max<qint64>(kMinimumPendingVideoFrames, bound));
}

// Under the lock, so that every sample kept is queued before a finish decided after it.
void QVVideoRecorder::queueLocked(const std::shared_ptr<QVVideoEncoder> &encoder, const SampleBuffer &kept,
                                  bool isVideo)
{
    m_writingQueue->async([this, encoder, kept, isVideo] {
        // Asked on the queue, not when queueing: startEncoding() is an earlier job there, so its
        // outcome is known by now.
        if (!encoder->isWriting()) { // its start failed, or a write did: already reported
            if (isVideo)
                --m_pendingVideoFrames;
            return;
        }
        noteWritten(kept.presentationTime());
        const MediaTime lastVideo = encoder->lastVideoPts();
        encoder->encodeSampleBuffer(kept);
        // The encoder returns nothing, so a changed lastVideoPts is the sign that it took the
        // frame; a rejected or failed one leaves the time as it was.
        if (isVideo && encoder->isWriting() && encoder->lastVideoPts() != lastVideo)
            ++m_videoFramesWritten;
        m_currentFileSize = QFileInfo(m_fileURL.toLocalFile()).size();
        if (isVideo)
            --m_pendingVideoFrames;
    });
}

// Counts recorded time from the first sample handed in: if that was at 2.0 s, one at 5.5 s gives
// 3.5 s. Sound and pictures both move it.
void QVVideoRecorder::noteWritten(const MediaTime &pts)
{
    MediaTime start;
    {
        std::lock_guard lock(m_startTimeMutex);
        if (!m_startTime.isValid())
            m_startTime = pts;
        start = m_startTime;
    }
    m_currentRecordTime = (pts - start).seconds();
}

SampleBuffer QVVideoRecorder::adjustTime(const SampleBuffer &sample, const MediaTime &offset)
{
    return PauseTimeline::shifted(sample, offset);
}

qint64 QVVideoRecorder::bitRateForResolution(const QSizeF &resolution)
{
    const auto area = static_cast<qint64>(resolution.width() * resolution.height());
    const float factor = area < 640 * 480 ? 4.05f : 10.1f;
    return static_cast<qint64>(static_cast<float>(area) * factor);
}

VideoOutputSettings QVVideoRecorder::videoCompressionSettings() const
{
    VideoOutputSettings settings;
    settings.scalingMode = VideoOutputSettings::ScalingMode::ResizeAspect;
    settings.codec = VideoOutputSettings::Codec::H264;
    settings.width = m_resolution.width();
    settings.height = m_resolution.height();
    settings.averageBitRate = bitRateForResolution(m_resolution);
    settings.expectedSourceFrameRate = m_framerate;
    settings.maxKeyFrameInterval = m_framerate;
    settings.allowFrameReordering = false;
    settings.profileLevel = VideoOutputSettings::ProfileLevel::H264HighAutoLevel;
    // writeSampleBuffer calls this with m_mutex already held, so the mutex has to be a recursive
    // one.
    std::lock_guard lock(m_mutex);
    settings.encoderSpeedPreset = m_encoderSpeedPreset.toLatin1();
    return settings;
}

AudioOutputSettings QVVideoRecorder::audioCompressionSettings() const
{
    return AudioOutputSettings::recordingAac();
}

std::shared_ptr<QVVideoEncoder> QVVideoRecorder::videoEncoder() const
{
    std::lock_guard lock(m_mutex);
    return m_videoEncoder;
}

MediaTime QVVideoRecorder::timeOffset() const
{
    std::lock_guard lock(m_mutex);
    return m_timeline.offset();
}

MediaTime QVVideoRecorder::startTime() const
{
    std::lock_guard lock(m_startTimeMutex);
    return m_startTime;
}

void QVVideoRecorder::setFinishesAsIndexedFile(bool enabled)
{
    std::lock_guard lock(m_mutex);
    m_finishesAsIndexedFile = enabled;
}

void QVVideoRecorder::setRecordsSound(bool enabled)
{
    std::lock_guard lock(m_mutex);
    m_recordsSound = enabled;
}

void QVVideoRecorder::setEncoderSpeedPreset(const QString &preset)
{
    std::lock_guard lock(m_mutex);
    m_encoderSpeedPreset = preset;
}

QVVideoRecorder::VideoFrameCounts QVVideoRecorder::videoFrameCounts() const
{
    return {m_videoFramesCaptured.load(), m_videoFramesDropped.load(), m_videoFramesWritten.load()};
}

void QVVideoRecorder::setFileStartHandler(FileStartHandler handler)
{
    std::lock_guard lock(m_mutex);
    m_fileStartHandler = std::move(handler);
}

// Called on the writing queue from within encodeSampleBuffer. The handler is copied under the lock
// and run outside it, so a slow handler does not hold up the capture threads.
void QVVideoRecorder::encoderDidStartEncoding(QVVideoEncoder *encoder)
{
    FileStartHandler handler;
    {
        std::lock_guard lock(m_mutex);
        m_encoderStarted = true;
        handler = m_fileStartHandler;
    }
    if (handler && encoder && encoder->assetWriter())
        handler(encoder->assetWriter()->sessionStartTime());
}

void QVVideoRecorder::encoderDidFailedWithError(QVVideoEncoder *, const Error &error)
{
    // The encoder could not start, so the cause goes to the completion unchanged, not replaced by
    // NothingRecorded.
    endRecording(error);
}

void QVVideoRecorder::encoderDidFinishedWithError(QVVideoEncoder *, const Error &error)
{
    bool started = false;
    {
        std::lock_guard lock(m_mutex);
        started = m_encoderStarted;
    }
    // A file that no sample ever started holds nothing worth keeping or listing.
    endRecording(started ? error : nothingRecordedError());
}

// Every ending comes through here: a failed start, a finish, a write failure, or a stop with no
// encoder. The completion is copied under the lock and called after it is released, so it can
// start the next recording or wait for a thread that uses this recorder.
void QVVideoRecorder::endRecording(const Error &error)
{
    Completion completion;
    {
        std::lock_guard lock(m_mutex);
        if (!m_isRecording)
            return; // already ended: the completion runs once
        m_isRecording = false;
        m_isPaused = false;
        m_discont = false;
        m_stopping = false;
        m_finishQueued = true; // until the next start: nothing more reaches this file
        // The encoder may be the very one calling; the queue job's own reference keeps it alive
        // until it returns.
        m_videoEncoder.reset();
        completion = m_completion;
    }
    if (error)
        LOG_WARN(QStringLiteral("recording ended with error: %1").arg(error.description()));
    if (!m_audioOnly)
        LOG_INFO(QStringLiteral("video frames: %1 captured, %2 dropped while the encoder was behind, %3 written")
                     .arg(m_videoFramesCaptured.load())
                     .arg(m_videoFramesDropped.load())
                     .arg(m_videoFramesWritten.load()));
    if (completion)
        completion(error);
}
