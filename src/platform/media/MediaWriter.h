#pragma once

#include "platform/core/Error.h"
#include "platform/media/MediaFileType.h"
#include "platform/media/MediaOutputSettings.h"
#include "platform/media/SampleBuffer.h"

#include <QString>

#include <memory>

// Writes one file from video frames and PCM blocks: H.264 (libx264) and AAC (FFmpeg's
// own encoder), or 16-bit PCM in WAVE and ALAC in CAF. Colour conversion and
// resampling happen inside, so samples come in as the capture delivers them.
//
// Use: create(), add the inputs, startWriting(), startSession() at the first sample's
// time, append samples in time order per medium, finishWriting(). Not thread-safe:
// one caller at a time, in that order.
//
// While the file is written, movie containers are written in fragments (one at least
// every half second), so a killed process leaves a file that plays up to its last
// fragment. finishWriting() then rewrites it by stream copy into an ordinary indexed
// file (temporary file beside it, one atomic rename) unless that is switched off
// because a later step rewrites the file anyway.
class MediaWriter
{
public:
    // The numbers match the states a recorder logs.
    enum class Status { Unknown = 0, Writing = 1, Completed = 2, Failed = 3, Cancelled = 4 };

    static const QString kErrorDomain; // "com.tolvane.movira.mediawriter"
    // In the user info of finishWriting()'s error: where the file was saved instead of its
    // own folder, which went away while it was written and could not be made again.
    static const QString kSavedElsewhereKey;
    enum ErrorCode { UnsupportedFileType = 1, NotWriting = 2, InvalidSample = 3 };

    // Answers null and sets `error` when the file type is unknown or the path is empty.
    static std::unique_ptr<MediaWriter> create(const QString &path, const QString &fileTypeIdentifier, Error *error);
    ~MediaWriter();
    MediaWriter(const MediaWriter &) = delete;
    MediaWriter &operator=(const MediaWriter &) = delete;

    const QString &path() const { return m_path; }
    MediaFileType fileType() const { return m_fileType; }

    bool canAddVideoInput(const VideoOutputSettings &settings) const;
    bool addVideoInput(const VideoOutputSettings &settings);
    bool canAddAudioInput(const AudioOutputSettings &settings) const;
    bool addAudioInput(const AudioOutputSettings &settings);
    bool hasVideoInput() const;
    bool hasAudioInput() const;

    // Default true: the finished movie becomes an ordinary indexed file.
    void setFinishesAsIndexedFile(bool enabled) { m_finishesAsIndexedFile = enabled; }
    bool finishesAsIndexedFile() const { return m_finishesAsIndexedFile; }

    // Opens the encoders and the file and writes the header. False: status Failed, error().
    bool startWriting();
    // The source time that becomes time zero of the file. Samples before it are dropped
    // (audio blocks that straddle it are trimmed).
    void startSession(MediaTime sourceTime);
    bool sessionStarted() const { return m_sessionStarted; }
    // The source time given to startSession(); invalid before.
    MediaTime sessionStartTime() const;

    // What the file holds so far: the end of the latest sample appended, in file time
    // (zero before the first), and the bytes handed to the file.
    MediaTime writtenDuration() const;
    qint64 writtenBytes() const;

    // Encode and write one sample. A video frame whose time is not after the previous
    // one gets the next representable time. False on the first failure: the status is
    // Failed and error() tells why; later calls fail at once.
    bool appendVideo(const SampleBuffer &sample);
    bool appendAudio(const SampleBuffer &sample);

    // Drains the encoders and closes the file. True when the file is complete at its
    // path: should its folder have been removed or moved meanwhile, the folder is made
    // again and the file saved there from what the open file still holds. When that
    // folder cannot be made, the file is saved in the first of the Videos folder, the
    // home folder and the temporary folder that takes it, and the answer is false (the
    // error's kSavedElsewhereKey says where).
    bool finishWriting();
    // After a failure: writes out what can still be written and closes the file, so
    // the part already on disk stays playable. The status stays Failed.
    void closeAfterFailure();
    // Stops at once and deletes the file.
    void cancelWriting();

    Status status() const { return m_status; }
    // Video frames encoded so far, and how many of them told the encoder which
    // macroblocks had not changed since the frame before (damage-following screen grabs).
    qint64 videoFramesEncoded() const;
    qint64 videoFramesWithUnchangedMacroblocks() const;

    // The x264 speed preset for pictures of `pixelsPerSecond` (width x height x frame
    // rate) when `cores` cores may be used: the slowest of "superfast" and "ultrafast"
    // whose expected encoding load leaves most of the cores to the capture and the
    // rest of the machine.
    static QString x264PresetForPixelRate(qint64 pixelsPerSecond, int cores);
    // The cores this process may run on (its affinity mask, not the machine's count).
    static int usableCores();
    Error error() const { return m_error; }

private:
    struct Impl;
    MediaWriter(QString path, MediaFileType type);
    bool fail(const Error &error);
    Error saveAgainWhereItBelongs();
    int followAudioDrift(int64_t gap, int64_t blockFrames, int outputRate);
    void forgetAudioDrift();

    const QString m_path;
    const MediaFileType m_fileType;
    Status m_status = Status::Unknown;
    Error m_error;
    bool m_finishesAsIndexedFile = true;
    bool m_sessionStarted = false;
    std::unique_ptr<Impl> d;
};
