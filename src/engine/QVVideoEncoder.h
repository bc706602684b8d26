#pragma once

#include "platform/core/Error.h"
#include "platform/media/MediaOutputSettings.h"
#include "platform/media/MediaWriter.h"
#include "platform/media/SampleBuffer.h"

#include <QString>
#include <QUrl>

#include <memory>
#include <optional>

class QVVideoEncoder;

// Told about the encoder's start, failure and finish. An encoder ends with exactly
// one report: encoderDidFailedWithError when it could not start, else
// encoderDidFinishedWithError.
class QVVideoEncoderDelegate
{
public:
    virtual ~QVVideoEncoderDelegate() = default;
    virtual void encoderDidStartEncoding(QVVideoEncoder *) {}
    virtual void encoderDidFailedWithError(QVVideoEncoder *, const Error &) {}
    virtual void encoderDidFinishedWithError(QVVideoEncoder *, const Error &) {}
};

// Writes one file through a MediaWriter: starts the file's time line at the first
// sample it accepts, drops samples that would go back in time, and finishes the file.
// startEncoding() may run on any thread; after it, every call comes from one serial
// queue. The delegate must outlive the encoder's reports.
class QVVideoEncoder
{
public:
    static const QString kErrorDomain; // "com.tolvane.movira.qvvideoencoder"
    enum ErrorCode {
        UnableToAddVideoInput = -2210,
        UnableToAddAudioInput = -2211,
        StartWritingFailed = -2212,
        NothingToFinish = -2213, // finishing found no file being written
    };

    // Encoder types: 0 writes video (the first video sample starts the file) and
    // audio; 1 writes audio only (the first audio sample starts the file).
    QVVideoEncoder(QUrl URL, QString fileType, std::optional<VideoOutputSettings> videoSettings,
                   std::optional<AudioOutputSettings> audioSettings, QVVideoEncoderDelegate *delegate,
                   qint64 encoderType);
    ~QVVideoEncoder();

    const QUrl &URL() const { return m_URL; }
    const QString &fileType() const { return m_fileType; }
    const std::optional<VideoOutputSettings> &videoSettings() const { return m_videoSettings; }
    const std::optional<AudioOutputSettings> &audioSettings() const { return m_audioSettings; }
    QVVideoEncoderDelegate *delegate() const { return m_delegate; }
    void setDelegate(QVVideoEncoderDelegate *delegate) { m_delegate = delegate; }
    qint64 encoderType() const { return m_encoderType; }
    bool isWriting() const { return m_isWriting; }
    bool firstSample() const { return m_firstSample; }
    MediaTime lastVideoPts() const { return m_lastVideoPts; }
    MediaTime lastAudioPts() const { return m_lastAudioPts; }
    MediaWriter *assetWriter() const { return m_assetWriter.get(); }

    // Default true; switch off when a later step rewrites the finished file anyway.
    void setFinishesAsIndexedFile(bool enabled)
    {
        m_finishesAsIndexedFile = enabled;
        if (m_assetWriter)
            m_assetWriter->setFinishesAsIndexedFile(enabled);
    }

    void startEncoding();
    void encodeSampleBuffer(const SampleBuffer &sample);
    void finishEncoding();
    void cancleEncoding();

private:
    void reportFailure(const Error &error);
    void reportFinish(const Error &error);
    void stopAfterWriteFailure();
    int writerStatus() const;

    const QUrl m_URL;
    const QString m_fileType;
    const std::optional<VideoOutputSettings> m_videoSettings;
    const std::optional<AudioOutputSettings> m_audioSettings;
    QVVideoEncoderDelegate *m_delegate;
    const qint64 m_encoderType;
    std::unique_ptr<MediaWriter> m_assetWriter;
    bool m_isWriting = false;
    bool m_firstSample = true;
    bool m_reported = false;
    bool m_finishesAsIndexedFile = true;
    MediaTime m_lastVideoPts = MediaTime::zero();
    MediaTime m_lastAudioPts = MediaTime::zero();
};
