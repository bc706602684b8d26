/*
 * Turns the files left by a recording into measured and listed ones. finishFiles() first shortens
 * each file to what plays, then tries the mix, then rewrites what is still fragmented, and
 * measures last, since the earlier steps can change size and duration. listKeptRecording() runs it
 * and stores a row for each path that comes out. An empty path means there is nothing to list, so
 * one unplayable file does not keep the other from its row.
 */
#include "engine/KeptRecording.h"

#include "engine/QVComposition.h"
#include "platform/core/Log.h"
#include "platform/media/MediaMixExport.h"
#include "platform/media/MediaProbe.h"
#include "platform/media/MediaRemux.h"

#include <QFileInfo>
#include <QUrl>

namespace KeptRecording {

namespace {

bool isFile(const QString &path)
{
    return !path.isEmpty() && QFileInfo(path).isFile();
}

// A file left fragmented (by a failure, or for a merge that did not happen) becomes an
// ordinary indexed file; where that cannot be done (a full disk) it plays as it is.
void finishAsIndexedFile(const QString &path)
{
    if (!movieHasFragments(path))
        return;
    if (const Error error = QVComposition::finishAsIndexedFile(path))
        LOG_WARN(QStringLiteral("keeping the fragmented file %1: %2").arg(path, error.description()));
}

// Shortens a file cut off inside a fragment; says so in the log.
void trimCutFragment(const QString &path)
{
    // True means the file was cut, false with an error that the attempt failed, false without one
    // passes silently. Callers go by what the file plays afterwards, not by this outcome.
    Error error;
    if (trimToWholeFragments(path, &error))
        LOG_WARN(QStringLiteral("%1 was cut off inside a fragment: shortened to its whole fragments").arg(path));
    else if (error)
        LOG_WARN(error.description());
}

} // namespace

std::optional<Measure> measure(const QString &path)
{
    Error error;
    // An empty or missing path gives nullopt without a probe. The probe's error is dropped, as the
    // answer is only whether the file plays.
    const MediaInfoPtr info = isFile(path) ? MediaProbe::probe(path, &error) : nullptr;
    if (!info)
        return std::nullopt;
    Measure result;
    // From time zero, as a player shows it: a picture that begins late counts from zero.
    result.duration = info->containerDuration.seconds();
    result.hasPicture = info->video.has_value();
    result.size = QFileInfo(path).size();
    return result;
}

bool makePlayable(const QString &path)
{
    if (!isFile(path))
        return false;
    // Shortened before it is measured, so the answer describes the file as it is left on disk.
    trimCutFragment(path);
    return measure(path).has_value();
}

bool holdsSound(const QString &path)
{
    if (!isFile(path))
        return false;
    trimCutFragment(path);
    return MediaMixExport::fileHasReadableAudio(path);
}

FinishedFiles finishFiles(const QString &moviePath, const QString &microphonePath, const ProgressBlock &progress)
{
    FinishedFiles result;
    const bool moviePlays = makePlayable(moviePath);
    // A microphone file without sound counts as not playing even if it opens: it is neither mixed
    // nor named in the result.
    const bool microphonePlays = isFile(microphonePath) && holdsSound(microphonePath) && makePlayable(microphonePath);
    if (moviePlays && microphonePlays) {
        const QVComposition::MixResult mix = QVComposition::mixAudioFiles(
            QUrl::fromLocalFile(microphonePath), QUrl::fromLocalFile(moviePath), progress, {});
        result.merged = mix.mixed;
        result.mergeError = mix.error;
    }
    // With both files playing and the mix failed, `recording` is the movie and
    // `separateMicrophone` the microphone file; after a successful mix only the movie is named.
    // When the microphone alone plays, it becomes `recording` and `separateMicrophone` stays
    // empty, so one file never gets two rows.
    if (moviePlays) {
        result.recording = moviePath;
        if (microphonePlays && !result.merged && isFile(microphonePath))
            result.separateMicrophone = microphonePath;
    } else if (microphonePlays) {
        // Nothing of the movie plays: the microphone is what is left of the recording.
        result.recording = microphonePath;
    }
    for (const QString &path : {result.recording, result.separateMicrophone}) {
        if (!path.isEmpty() && !(path == moviePath && result.merged))
            finishAsIndexedFile(path);
    }
    // Measured only now, so the row carries the length and size the file has after the mix or the
    // rewrite.
    if (!result.recording.isEmpty()) {
        if (const std::optional<Measure> measured = measure(result.recording))
            result.recordingMeasure = *measured;
        else
            result.recording.clear(); // the rewrite left nothing that plays (never expected)
    }
    if (!result.separateMicrophone.isEmpty()) {
        if (const std::optional<Measure> measured = measure(result.separateMicrophone))
            result.microphoneMeasure = *measured;
        else
            result.separateMicrophone.clear();
    }
    return result;
}

RecordFileModelPtr rowForFile(const QString &path, const Measure &measure, const QDateTime &createTime)
{
    auto row = std::make_shared<RecordFileModel>();
    row->setFileName(QFileInfo(path).fileName());
    row->setFilePath(path);
    row->setFileDuration(measure.duration);
    row->setFileSize(measure.size);
    row->setIsAudio(!measure.hasPicture);
    row->setCreateTime(createTime.isValid() ? createTime : QDateTime::currentDateTime());
    return row;
}

Listed listKeptRecording(const QString &moviePath, const QString &microphonePath, const QDateTime &createTime,
                         const ProgressBlock &progress)
{
    // Both rows share this time. For a missing movie lastModified() is invalid too, and
    // rowForFile() then falls back to the current time.
    const QDateTime created = createTime.isValid() ? createTime : QFileInfo(moviePath).lastModified();
    Listed listed;
    listed.files = finishFiles(moviePath, microphonePath, progress);
    const auto store = [&](const QString &path, const Measure &measure) -> RecordFileModelPtr {
        if (path.isEmpty())
            return nullptr;
        RecordFileModelPtr row = rowForFile(path, measure, created);
        // A refused row leaves the file where it is and puts its path in notStored; that list
        // tells a null row of a refused file from one where nothing played.
        if (row->saveDataToDB()) {
            LOG_INFO(QStringLiteral("listed the kept recording %1 (%2 s)").arg(path).arg(measure.duration));
            return row;
        }
        LOG_ERROR(QStringLiteral("the kept recording %1 could not be listed").arg(path));
        listed.notStored << path;
        return nullptr;
    };
    listed.row = store(listed.files.recording, listed.files.recordingMeasure);
    listed.microphoneRow = store(listed.files.separateMicrophone, listed.files.microphoneMeasure);
    return listed;
}

} // namespace KeptRecording
