#pragma once

#include "engine/RecordFileModel.h"
#include "platform/core/Error.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

// What a recording leaves on disk, made into rows of the list of recordings: the
// recording's own file and, where the microphone was recorded apart, the microphone
// file beside it. Serves a recording as it ends (finished, or failed with a part kept)
// and a recording found later without a row (the application ended before listing it).
// Every call reads, and may rewrite, media files; the listing also waits for the
// database: worker threads only.
namespace KeptRecording {

using ProgressBlock = std::function<void(double)>;

// What a file plays, as the media layer reads it from the file itself.
struct Measure
{
    double duration = 0; // seconds, from time zero to the end of its last track
    bool hasPicture = false;
    qint64 size = 0; // bytes
};
// nullopt when the file does not play (missing, unreadable, cut short, no length).
std::optional<Measure> measure(const QString &path);

// Whether the file holds any sound: a microphone file without is empty, and only then
// may it be removed. A fragmented file cut off inside a fragment is first shortened to
// its whole fragments (see makePlayable).
bool holdsSound(const QString &path);

// Makes a file that a recording left as playable as it can be without losing what plays
// (a fragmented movie cut off inside a fragment is shortened to its last whole fragment),
// and answers whether it plays now.
bool makePlayable(const QString &path);

// The recording's files once finished: the microphone mixed into the movie where both
// play, else each file that plays an ordinary indexed file of its own.
struct FinishedFiles
{
    // The file that holds the recording: the movie, or the microphone file when only it
    // plays; empty when nothing plays.
    QString recording;
    Measure recordingMeasure;
    // The microphone file, when it plays but is not in the movie (it gets a row of its own).
    QString separateMicrophone;
    Measure microphoneMeasure;
    bool merged = false; // the microphone is in the movie, and its file is gone
    Error mergeError;    // why the microphone could not be mixed in (both files are kept)
};

// Shortens files cut off inside a fragment, mixes the microphone file (may be empty)
// into the movie where both play, else makes each fragmented file that plays an ordinary
// indexed file, and measures what is left. `progress` hears the mix (0 to 1). Files that
// do not play are left as they are. The database is not touched.
FinishedFiles finishFiles(const QString &moviePath, const QString &microphonePath, const ProgressBlock &progress = {});

// A row for a measured file, not stored: name and path from the file, its duration and
// size, sound only when it has no picture.
RecordFileModelPtr rowForFile(const QString &path, const Measure &measure, const QDateTime &createTime);

struct Listed
{
    FinishedFiles files;
    RecordFileModelPtr row;           // the recording's; null when nothing plays
    RecordFileModelPtr microphoneRow; // the microphone file's own, when it was not mixed in
    QStringList notStored;            // files that play but whose row the database refused
};

// The whole road for a recording file that has no row (and its microphone file, when
// one was left beside it; may be empty): finishFiles(), then one row per file that plays,
// stored with the file's own duration and size. `createTime` invalid: when the recording
// file was last written, read before it is rewritten.
Listed listKeptRecording(const QString &moviePath, const QString &microphonePath = {},
                         const QDateTime &createTime = {}, const ProgressBlock &progress = {});

} // namespace KeptRecording
