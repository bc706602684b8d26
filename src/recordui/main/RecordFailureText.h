#pragma once

#include "engine/RecordingOutcome.h"
#include "platform/core/Error.h"

#include <QString>
#include <QVariantMap>

namespace recordui {

// What the user is told when a recording ends badly: a title and the reason, in the
// interface's language, with the files that were kept; or, for a recording kept with
// losses (a sound source that stopped), what was lost. Both empty for a recording that
// ended well. The engine's own text goes to the log, never to the user.
struct FailureText
{
    QString title;
    QString message;
};
FailureText failureText(const RecordingOutcome &outcome);

// Whether the file at `path` is a recording that plays: the media probe reads a track
// with a length, and its first picture (for a movie) decodes. Reads the file: never on
// the main thread.
bool filePlays(const QString &path);

// The kinds of engine failure the user is told apart.
enum class FailureKind {
    Described,         // the engine already says it in the user's language
    FolderNotWritable, // the output folder is missing, read-only or not ours
    DiskFull,          // no space left where the files go
    FileNotWritten,    // writing the file failed otherwise
    CaptureNotStarted, // the capture did not start in time
    ScreenUnavailable, // the display cannot be captured
    CameraMissing,     // the camera is not connected
    CameraFailed,      // the camera could not be opened or stopped delivering
    SoundUnavailable,  // a sound source could not be recorded
    NothingRecorded,   // the recording ended before anything was written
    NotFinished,       // the recorders did not finish in time
    Unknown,
};
FailureKind failureKind(const Error &error);
// One sentence in the interface's language for `error`; `folder` is where the recording
// was to be written.
QString failureReason(const Error &error, const QString &folder);

} // namespace recordui
