#pragma once

#include "platform/core/Error.h"

#include <QString>
#include <QUrl>

#include <functional>
#include <optional>

// Mixes a recording's microphone file into the recording: the movie's picture is
// copied as it is, the movie's sound and the microphone's are mixed at full volume
// each over the movie's duration, into a temporary file beside the movie
// (name + "_merge" + the movie's extension) that then replaces the movie in one
// atomic rename; only after that is the microphone file removed.
class QVComposition
{
public:
    using ProgressBlock = std::function<void(double)>;
    using CompletionBlock = std::function<void(const QUrl &)>;

    // Works on the calling thread, which hears the progress (0 to 1, at most every
    // 0.2 s) and the completion: the movie's URL when the movie holds the mix, or when
    // there was nothing to mix (no microphone URL, or a microphone file without
    // readable sound: the movie is left as it is); an empty URL when the mix failed, in
    // which case the movie and the microphone file are as they were.
    // The answer says what happened: whether the movie now holds the mix, and why the
    // mix failed.
    struct MixResult
    {
        bool mixed = false;
        Error error;
    };
    static MixResult mixAudioFiles(const QUrl &audioFileURL, const QUrl &videoFileURL, const ProgressBlock &progressBlock,
                                   const CompletionBlock &completionBlock);
    // Rewrites a movie left fragmented for a merge that did not happen into an
    // ordinary indexed file (in place, atomically); nothing for containers that are
    // never fragmented.
    static Error finishAsIndexedFile(const QString &moviePath);

    static const QString kErrorDomain; // "com.tolvane.movira.composition"
    enum ErrorCode { UnknownContainer = -2250, ReplaceFailed = -2251 };

    // folder/name.ext -> folder/name_merge.ext
    static QString temporaryOutputPath(const QString &moviePath);
    // The container type whose extension the file name carries.
    static std::optional<QString> fileTypeForPath(const QString &path);
};
