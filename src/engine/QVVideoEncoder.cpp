/*
 * Drives one MediaWriter from creation to a closed file and tells the delegate how it went.
 * startEncoding prepares the writer and its inputs and sets m_isWriting, which lets
 * encodeSampleBuffer through. The first accepted sample of the leading medium, picture or sound
 * depending on the encoder type, opens the session; until then the other medium is held off.
 * Finishing, a failed write and cancelling all clear m_isWriting, so later samples are dropped
 * with a warning.
 */
#include "engine/QVVideoEncoder.h"

#include "platform/core/Log.h"

#include <QFile>

const QString QVVideoEncoder::kErrorDomain = QStringLiteral("com.tolvane.movira.qvvideoencoder");

namespace {

Error encoderError(int code, const QString &description)
{
    return Error(QVVideoEncoder::kErrorDomain, code, description);
}

} // namespace

QVVideoEncoder::QVVideoEncoder(QUrl URL, QString fileType, std::optional<VideoOutputSettings> videoSettings,
                               std::optional<AudioOutputSettings> audioSettings, QVVideoEncoderDelegate *delegate,
                               qint64 encoderType)
    : m_URL(std::move(URL)), m_fileType(std::move(fileType)), m_videoSettings(std::move(videoSettings)),
      m_audioSettings(std::move(audioSettings)), m_delegate(delegate), m_encoderType(encoderType)
{
}

QVVideoEncoder::~QVVideoEncoder() = default;

int QVVideoEncoder::writerStatus() const
{
    return m_assetWriter ? static_cast<int>(m_assetWriter->status()) : 0;
}

// Shares m_reported with reportFinish, so whichever report comes first silences the rest. The flag
// is set before the delegate is called, so that a call back into the encoder cannot report twice.
void QVVideoEncoder::reportFailure(const Error &error)
{
    if (m_reported)
        return;
    m_reported = true;
    if (m_delegate)
        m_delegate->encoderDidFailedWithError(this, error);
}

void QVVideoEncoder::reportFinish(const Error &error)
{
    if (m_reported)
        return;
    m_reported = true;
    if (m_delegate)
        m_delegate->encoderDidFinishedWithError(this, error);
}

void QVVideoEncoder::startEncoding()
{
    // The old writer goes before the file at its path is removed.
    m_assetWriter.reset();
    const QString path = m_URL.toLocalFile();
    if (QFile::exists(path))
        QFile::remove(path);

    Error error;
    m_assetWriter = MediaWriter::create(path, m_fileType, &error);
    if (!m_assetWriter) {
        reportFailure(error);
        return;
    }
    // The setter may have run before there was a writer, so the stored choice is applied here.
    m_assetWriter->setFinishesAsIndexedFile(m_finishesAsIndexedFile);

    // An encoder of type 1 gets no video input even when it was given video settings;
    // encodeSampleBuffer relies on that to discard pictures.
    if (m_videoSettings && m_encoderType == 0) {
        if (!m_assetWriter->canAddVideoInput(*m_videoSettings)) {
            reportFailure(encoderError(UnableToAddVideoInput, QStringLiteral("VideoWritter unable to add video input")));
            return;
        }
        m_assetWriter->addVideoInput(*m_videoSettings);
    } else {
        LOG_WARN(QStringLiteral("warning: no video setting"));
    }

    if (m_audioSettings) {
        if (!m_assetWriter->canAddAudioInput(*m_audioSettings)) {
            reportFailure(encoderError(UnableToAddAudioInput, QStringLiteral("VideoWritter unable to add audio input")));
            return;
        }
        m_assetWriter->addAudioInput(*m_audioSettings);
    } else {
        LOG_WARN(QStringLiteral("warning: no audio setting"));
    }

    if (m_assetWriter->startWriting()) {
        m_isWriting = true;
        return;
    }
    // Read before cancelWriting, so that cancelling cannot change the cause that is reported.
    const Error writerError = m_assetWriter->error();
    m_assetWriter->cancelWriting(); // nothing useful is in the file
    reportFailure(Error(kErrorDomain, StartWritingFailed,
                        QStringLiteral("VideoWritter startWriting fail error: %1").arg(writerError.message()),
                        {{Error::kFilePathKey, path}, {Error::kUnderlyingErrorKey, QVariant::fromValue(writerError)}}));
}

void QVVideoEncoder::encodeSampleBuffer(const SampleBuffer &sample)
{
    if (!m_isWriting) {
        LOG_WARN(QStringLiteral("VideoWritter has been finish"));
        return;
    }
    const MediaTime pts = sample.presentationTime();
    if (sample.mediaType() == MediaType::Video) {
        // An equal time passes and an earlier one does not: after a frame at 2.00 s, one at 1.96 s
        // is dropped and another at 2.00 s is written. The limit starts at zero, so negative times
        // are refused too.
        if (pts < m_lastVideoPts) {
            LOG_WARN(QStringLiteral("this video pts is less than last frame timestamp, So rejecting frame"));
            return;
        }
        // Only a file with pictures starts at a picture: an audio-only file starts at
        // its first audio sample, whatever video comes before it.
        if (m_firstSample && m_encoderType == 0) {
            // The session opens before the delegate hears of it, so a delegate can read the
            // session's start time from the writer.
            m_assetWriter->startSession(pts);
            m_firstSample = false;
            if (m_delegate)
                m_delegate->encoderDidStartEncoding(this);
        }
        if (!m_assetWriter->hasVideoInput())
            return;
        if (!m_assetWriter->appendVideo(sample)) {
            stopAfterWriteFailure();
            return;
        }
        // Moved after a successful append, so it tells callers whether a frame really went in.
        m_lastVideoPts = pts;
    } else if (sample.mediaType() == MediaType::Audio) {
        if (pts < m_lastAudioPts) {
            LOG_WARN(QStringLiteral("this audio pts is less than last frame timestamp, So rejecting frame"));
            return;
        }
        if (m_encoderType == 1 && m_firstSample) {
            m_assetWriter->startSession(pts);
            m_firstSample = false;
            if (m_delegate)
                m_delegate->encoderDidStartEncoding(this);
        }
        if (m_firstSample || !m_assetWriter->hasAudioInput())
            return; // no audio ahead of the first video frame
        if (!m_assetWriter->appendAudio(sample)) {
            stopAfterWriteFailure();
            return;
        }
        m_lastAudioPts = pts;
    }
}

// A write failed (the disk is full, say): take nothing more, keep what is on disk
// playable and end the recording now rather than at the user's stop.
void QVVideoEncoder::stopAfterWriteFailure()
{
    // Cleared first, so samples already queued behind this one are turned away. A later
    // finishEncoding() takes its warning path, where m_reported keeps it from reporting again.
    m_isWriting = false;
    m_assetWriter->closeAfterFailure();
    reportFinish(m_assetWriter->error());
}

void QVVideoEncoder::finishEncoding()
{
    // A finish after a failed start, a failed write or a cancel falls through to the warning
    // below.
    if (m_assetWriter && m_assetWriter->status() == MediaWriter::Status::Writing && m_isWriting) {
        m_isWriting = false;
        if (!m_assetWriter->sessionStarted()) {
            // No sample ever started the file: leave no empty file behind.
            m_assetWriter->cancelWriting();
            reportFinish(encoderError(NothingToFinish, QStringLiteral("VideoWritter finished before any sample")));
            return;
        }
        const bool completed = m_assetWriter->finishWriting();
        reportFinish(completed ? Error() : m_assetWriter->error());
        return;
    }
    LOG_WARN(QStringLiteral("warning : stop writing with unsuitable state : %1").arg(writerStatus()));
    // Whoever waits for the finish still hears of it, once.
    if (m_assetWriter && m_assetWriter->error())
        reportFinish(m_assetWriter->error());
    else
        reportFinish(encoderError(NothingToFinish, QStringLiteral("VideoWritter is not writing")));
}

// Abandons the file without telling the delegate. A finishEncoding() that follows finds
// m_isWriting false and reports then, with the writer's error if there is one and NothingToFinish
// otherwise.
void QVVideoEncoder::cancleEncoding()
{
    if (m_assetWriter && m_assetWriter->status() == MediaWriter::Status::Writing && m_isWriting) {
        m_assetWriter->cancelWriting();
        m_isWriting = false;
        return;
    }
    LOG_WARN(QStringLiteral("warning : cancle writing with unsuitable state : %1").arg(writerStatus()));
}
