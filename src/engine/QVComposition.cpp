/*
 * Merges a separately recorded microphone file into its movie and turns fragmentable movies into
 * indexed files, choosing the container by the file's extension. The merge is written to a
 * temporary file beside the movie, renamed over it, and only then is the microphone file deleted,
 * so a failure before the rename leaves both recordings in place. Everything runs on the calling
 * thread, and the outcome is given both to the completion block and in the returned result.
 */
#include "engine/QVComposition.h"

#include "engine/AppSettings.h"
#include "engine/QVAudioRecorder.h"
#include "platform/core/Log.h"
#include "platform/media/MediaMixExport.h"
#include "platform/media/MediaRemux.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdio>
#include <cstring>

const QString QVComposition::kErrorDomain = QStringLiteral("com.tolvane.movira.composition");

// For "/a/clip.mov" the suffix "mov" and its dot, 4 characters, are chopped, giving
// "/a/clip_merge.mov"; "/a/clip" without a suffix becomes "/a/clip_merge". Staying in the movie's
// folder is what lets the later rename replace it in one step.
QString QVComposition::temporaryOutputPath(const QString &moviePath)
{
    const QFileInfo info(moviePath);
    const QString suffix = info.suffix();
    QString stem = moviePath;
    if (!suffix.isEmpty())
        stem.chop(suffix.size() + 1);
    return suffix.isEmpty() ? stem + QStringLiteral("_merge") : stem + QStringLiteral("_merge.") + suffix;
}

std::optional<QString> QVComposition::fileTypeForPath(const QString &path)
{
    // Lower case and a leading dot match the form of the settings' extensions, so "Clip.MOV" is
    // looked up as ".mov". The first type with that extension wins.
    const QString extension = QLatin1Char('.') + QFileInfo(path).suffix().toLower();
    QStringList types = AppSettings::availableVideoFileType() + AppSettings::availableAudioFileType();
    types << MediaFileTypeId::WAVE;
    for (const QString &type : types) {
        if (AppSettings::extensionForAVFileType(type) == extension)
            return type;
    }
    return std::nullopt;
}

Error QVComposition::finishAsIndexedFile(const QString &moviePath)
{
    const std::optional<QString> fileType = fileTypeForPath(moviePath);
    const std::optional<MediaFileType> type = fileType ? mediaFileTypeFromIdentifier(*fileType) : std::nullopt;
    if (!type)
        return Error(kErrorDomain, UnknownContainer, QStringLiteral("cannot tell the container of %1").arg(moviePath));
    // Other containers need no rewriting, so they count as success and the file is left untouched.
    if (!fileTypeIsFragmentable(*type))
        return {};
    return remuxToIndexedFile(moviePath, muxerNameForFileType(*type));
}

QVComposition::MixResult QVComposition::mixAudioFiles(const QUrl &audioFileURL, const QUrl &videoFileURL,
                                                      const ProgressBlock &progressBlock,
                                                      const CompletionBlock &completionBlock)
{
    MixResult result;
    // Holds result by reference, so the error or the mixed flag must be set before the call. The
    // completion block runs before the caller receives the result; an empty URL tells it of
    // failure.
    const auto complete = [&](const QUrl &url) {
        if (completionBlock)
            completionBlock(url);
        return result;
    };
    if (audioFileURL.isEmpty())
        return complete(videoFileURL);
    const QString moviePath = videoFileURL.toLocalFile();
    const QString microphonePath = audioFileURL.toLocalFile();
    // Tested before the container, so a silent microphone file never turns an unknown movie type
    // into an error.
    if (!MediaMixExport::fileHasReadableAudio(microphonePath)) {
        // Nothing to add: the movie stays exactly as it was recorded.
        LOG_WARN(QStringLiteral("microphone file %1 has no readable sound; the movie is kept as it is")
                     .arg(microphonePath));
        return complete(videoFileURL);
    }
    const std::optional<QString> fileType = fileTypeForPath(moviePath);
    const std::optional<MediaFileType> type = fileType ? mediaFileTypeFromIdentifier(*fileType) : std::nullopt;
    if (!type) {
        result.error = Error(kErrorDomain, UnknownContainer, QStringLiteral("cannot tell the container of %1").arg(moviePath));
        LOG_ERROR(result.error.description());
        return complete(QUrl());
    }

    const QString temporaryPath = temporaryOutputPath(moviePath);
    // exists() follows links and is false for a dangling one, so the link itself is tested too; a
    // leftover of either kind is removed before the export.
    if (QFileInfo::exists(temporaryPath) || QFileInfo(temporaryPath).isSymLink())
        QFile::remove(temporaryPath);

    MediaMixExport exporter(moviePath, microphonePath, temporaryPath, *type, QVAudioRecorder::audioCompressionSettings());
    if (Error error = exporter.run(progressBlock)) {
        LOG_ERROR(QStringLiteral("merging the microphone into %1 failed: %2").arg(moviePath, error.description()));
        // A partly written export is discarded here, while the movie and the microphone file stay
        // for another attempt.
        QFile::remove(temporaryPath);
        result.error = error;
        return complete(QUrl());
    }
    // One rename in the same folder: the movie is either the old or the new file, never missing.
    if (std::rename(QFile::encodeName(temporaryPath).constData(), QFile::encodeName(moviePath).constData()) != 0) {
        result.error = Error(kErrorDomain, ReplaceFailed,
                             QStringLiteral("cannot replace %1: %2").arg(moviePath, QString::fromLocal8Bit(std::strerror(errno))));
        LOG_ERROR(result.error.description());
        QFile::remove(temporaryPath);
        return complete(QUrl());
    }
    // The movie already contains the sound at this point, so a microphone file that cannot be
    // deleted only brings a warning and the merge still counts as done.
    if (!QFile::remove(microphonePath))
        LOG_WARN(QStringLiteral("cannot remove the merged microphone file %1").arg(microphonePath));
    result.mixed = true;
    return complete(videoFileURL);
}
