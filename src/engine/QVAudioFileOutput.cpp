/*
 * Passes sound to a MediaWriter in stages: m_timeline takes out pauses and what lies past the
 * stop, the start time decides where the file begins, and writeLocked() appends. Until the
 * writer's session has started, samples may gather in m_waiting. m_mutex guards this state, and
 * the methods ending in Locked expect it to be held; the atomics let the readings do without it.
 * The order is startRecording(), then samples and pauses, stopAt() with waitForStop(), and
 * finishRecording(), which gives up the writer.
 */
#include "engine/QVAudioFileOutput.h"

#include "platform/core/Log.h"

#include <QFile>

const QString QVAudioFileOutput::kErrorDomain = QStringLiteral("com.tolvane.movira.audiofileoutput");

QVAudioFileOutput::QVAudioFileOutput(QUrl fileURL, QString fileType, AudioOutputSettings settings)
    : m_fileURL(std::move(fileURL)), m_fileType(std::move(fileType)), m_settings(std::move(settings))
{
}

QVAudioFileOutput::~QVAudioFileOutput() = default;

// Creates a throwaway writer just to ask it about the settings and never starts it; a writer that
// cannot be created counts as a no.
bool QVAudioFileOutput::canRecord() const
{
    Error ignored;
    const std::unique_ptr<MediaWriter> probe = MediaWriter::create(m_fileURL.toLocalFile(), m_fileType, &ignored);
    return probe && probe->canAddAudioInput(m_settings);
}

Error QVAudioFileOutput::startRecording()
{
    std::lock_guard lock(m_mutex);
    if (m_recording)
        return {};
    const QString path = m_fileURL.toLocalFile();
    Error error;
    std::unique_ptr<MediaWriter> writer = MediaWriter::create(path, m_fileType, &error);
    if (!writer)
        return error;
    if (!writer->addAudioInput(m_settings))
        return Error(kErrorDomain, NotRecording, QStringLiteral("the file cannot take this sound"));
    // Reached only once the writer has taken the type and the settings, so a start refused above
    // does not get to this removal.
    if (QFile::exists(path))
        QFile::remove(path);
    if (!writer->startWriting()) {
        error = writer->error();
        writer->cancelWriting();
        return error;
    }
    m_writer = std::move(writer);
    // m_startTime and m_waitsForStartTime are not reset with the rest: both may be set before the
    // recording starts.
    m_timeline.reset();
    m_stopReached = false;
    m_failed = false;
    m_waiting.clear();
    m_recordedDuration = 0;
    m_recordedFileSize = 0;
    m_paused = false;
    m_recording = true;
    return {};
}

void QVAudioFileOutput::pauseRecording()
{
    pauseRecording(MediaTime::hostTimeNow());
}

void QVAudioFileOutput::pauseRecording(const MediaTime &at)
{
    std::lock_guard lock(m_mutex);
    if (m_recording && !m_timeline.isStopped()) {
        m_timeline.pause(at);
        m_paused = m_timeline.isPaused();
    }
}

void QVAudioFileOutput::resumeRecording()
{
    resumeRecording(MediaTime::hostTimeNow());
}

void QVAudioFileOutput::resumeRecording(const MediaTime &at)
{
    std::lock_guard lock(m_mutex);
    m_timeline.resume(at);
    m_paused = m_timeline.isPaused();
}

void QVAudioFileOutput::stopAt(const MediaTime &at)
{
    {
        std::lock_guard lock(m_mutex);
        if (!m_recording || m_timeline.isStopped())
            return;
        // During a pause nothing captured later belongs to the file: nothing to wait for.
        if (m_timeline.isPaused())
            m_stopReached = true;
        m_timeline.stop(at);
    }
    m_stopChanged.notify_all();
}

bool QVAudioFileOutput::waitForStop(std::chrono::milliseconds bound)
{
    std::unique_lock lock(m_mutex);
    // An ended or failed recording also wakes the waiter, which would otherwise sit out the whole
    // bound; the answer is then still m_stopReached alone.
    return m_stopChanged.wait_for(lock, bound, [this] { return m_stopReached || !m_recording || m_failed; }) &&
           m_stopReached;
}

void QVAudioFileOutput::setWaitsForStartTime(bool waits)
{
    std::lock_guard lock(m_mutex);
    m_waitsForStartTime = waits;
}

Error QVAudioFileOutput::setStartTime(const MediaTime &hostTime)
{
    std::lock_guard lock(m_mutex);
    if (m_startTime.isValid() || !hostTime.isValid())
        return {};
    m_startTime = hostTime;
    // Samples already waiting are written within this call, on the caller's thread. With none
    // waiting, the next sample opens the time line in appendLocked().
    if (m_recording && m_writer && !m_writer->sessionStarted() && !m_waiting.empty())
        return startTimeLineLocked(m_startTime);
    return {};
}

Error QVAudioFileOutput::appendSampleBuffer(const SampleBuffer &sample)
{
    std::unique_lock lock(m_mutex);
    if (!m_recording || m_failed || !m_writer || sample.mediaType() != MediaType::Audio)
        return {};
    Error error;
    // One sample can yield several pieces or none, depending on the pauses and the stop it meets.
    for (const SampleBuffer &kept : m_timeline.place(sample)) {
        if ((error = appendLocked(kept)))
            break;
    }
    // Asked of the sample as it came, not of its placed pieces: one captured wholly after the stop
    // adds nothing to the file, yet shows that the stop has been reached.
    const bool reached = !m_stopReached && m_timeline.reachesStop(sample);
    if (reached)
        m_stopReached = true;
    lock.unlock();
    if (reached || error)
        m_stopChanged.notify_all();
    return error;
}

Error QVAudioFileOutput::appendLocked(const SampleBuffer &kept)
{
    if (!m_writer->sessionStarted()) {
        if (m_startTime.isValid()) {
            if (Error error = startTimeLineLocked(m_startTime))
                return error;
        } else if (m_waitsForStartTime) {
            m_waiting.push_back(kept);
            // With the newest sample at 12.0 s, one at 6.5 s is dropped (5.5 s behind) and one at
            // 7.0 s stays (exactly 5.0). The newest itself is never dropped.
            const MediaTime newest = kept.presentationTime();
            while (m_waiting.size() > 1 &&
                   (newest - m_waiting.front().presentationTime()).seconds() > kMaximumWaitSeconds)
                m_waiting.pop_front();
            return {};
        } else {
            m_writer->startSession(kept.presentationTime());
        }
    }
    return writeLocked(kept);
}

Error QVAudioFileOutput::startTimeLineLocked(const MediaTime &start)
{
    // Samples before the start are dropped by the writer, one across it is trimmed.
    m_writer->startSession(start);
    // Taken out before writing, so m_waiting is empty afterwards even if a write fails halfway.
    std::deque<SampleBuffer> waiting;
    waiting.swap(m_waiting);
    for (const SampleBuffer &sample : waiting) {
        if (Error error = writeLocked(sample))
            return error;
    }
    return {};
}

Error QVAudioFileOutput::writeLocked(const SampleBuffer &sample)
{
    if (!m_writer->appendAudio(sample))
        return failLocked();
    noteCountersLocked();
    return {};
}

Error QVAudioFileOutput::failLocked()
{
    // m_recording stays true, so the counters can still be read until finishRecording(), while
    // this flag turns later samples away.
    m_failed = true;
    const Error error = m_writer->error();
    // The file keeps what reached the disk.
    m_writer->closeAfterFailure();
    return error;
}

void QVAudioFileOutput::noteCountersLocked()
{
    m_recordedDuration = m_writer->writtenDuration().seconds();
    m_recordedFileSize = m_writer->writtenBytes();
}

Error QVAudioFileOutput::finishRecording()
{
    std::unique_lock lock(m_mutex);
    if (!m_writer)
        return Error(kErrorDomain, NotRecording, QStringLiteral("the file output is not recording"));
    std::unique_ptr<MediaWriter> writer = std::move(m_writer);
    m_recording = false;
    m_paused = false;
    m_stopChanged.notify_all();
    // failLocked() has already closed the file; only the reason is left to hand back.
    if (m_failed)
        return writer->error();
    if (!writer->sessionStarted() && !m_waiting.empty()) {
        // The start time never came: the file begins with its first sound.
        m_writer = std::move(writer);
        // startTimeLineLocked() works on m_writer, so the writer is lent back for this call and
        // taken out again before the error is looked at. Either way the output ends without one.
        Error error = startTimeLineLocked(m_waiting.front().presentationTime());
        writer = std::move(m_writer);
        if (error)
            return error;
    }
    if (!writer->sessionStarted()) {
        writer->cancelWriting();
        return Error(kErrorDomain, NothingRecorded, QStringLiteral("nothing was recorded"));
    }
    if (!writer->finishWriting())
        return writer->error();
    return {};
}
