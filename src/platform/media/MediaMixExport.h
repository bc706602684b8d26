#pragma once

#include "platform/core/Error.h"
#include "platform/media/MediaFileType.h"
#include "platform/media/MediaOutputSettings.h"

#include <QString>

#include <atomic>
#include <chrono>
#include <functional>

// Mixes the sound of a second file (a microphone recording) into a movie, written to a
// new file of the given container:
// - the movie's picture is copied packet for packet (no re-encoding: lossless, and far
//   faster than decoding and encoding it again);
// - the movie's sound and the second file's sound both start at time zero, are decoded
//   and added at full volume each (no division by the number of inputs), cut at the
//   movie's duration (the end of its picture, or of its sound when it has no picture),
//   and encoded with `audioSettings` in the codec the container takes;
// - a movie without sound takes the second file's sound alone;
// - the new file is an ordinary indexed file.
//
// run() works on the calling thread and reports progress there. On failure the
// output file is removed; the inputs are only read.
class MediaMixExport
{
public:
    using Progress = std::function<void(double)>;

    static const QString kErrorDomain; // "com.tolvane.movira.mediamixexport"
    enum ErrorCode { UnreadableMovie = 1, UnreadableSound = 2, NothingToExport = 3, WriteFailed = 4, Cancelled = 5 };

    MediaMixExport(QString moviePath, QString soundPath, QString outputPath, MediaFileType outputType,
                   AudioOutputSettings audioSettings);

    // Progress (0 to 1, never going back) comes at most once per interval; the first
    // report comes when the export begins. Default 0.2 s.
    void setProgressInterval(std::chrono::milliseconds interval) { m_progressInterval = interval; }

    Error run(const Progress &progress = {});
    // From any thread: run() stops soon after and fails with Cancelled.
    void cancel() { m_cancelled = true; }

    // Whether `path` opens as a media file with an audio stream that holds at least one packet.
    static bool fileHasReadableAudio(const QString &path);

private:
    struct Job;

    const QString m_moviePath;
    const QString m_soundPath;
    const QString m_outputPath;
    const MediaFileType m_outputType;
    const AudioOutputSettings m_audioSettings;
    std::chrono::milliseconds m_progressInterval{200};
    std::atomic<bool> m_cancelled{false};
};
