#pragma once

#include "platform/core/Error.h"

#include <QList>
#include <QMetaType>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <optional>

// What the recording manager reports to the interface, typed. toUserInfo/fromUserInfo
// give the same values as a map (the tray menu's form; the one place that names their keys).

// Every 0.5 s while recording.
struct RecordingProgress
{
    QString duration; // "hh:mm:ss"
    QString size;     // "<recorded>/<free>"
    qint64 state = 0; // 0 idle, 1 recording, 2 paused

    QVariantMap toUserInfo() const;
    static RecordingProgress fromUserInfo(const QVariantMap &userInfo);
};

// Once per recording, at its end.
struct RecordingOutcome
{
    // The recording failed or did not start; also a recording kept but not (yet) listed.
    std::optional<Error> error;
    // What was lost while the recording went on (a sound source that stopped, a
    // microphone that could not be recorded); the recording itself is kept.
    QList<Error> warnings;
    // The recording's listed file: the finished recording, or the part a failed one
    // kept; empty when nothing was listed.
    QString file;

    bool failed() const { return error.has_value(); }
    // The files a failed recording kept, as its error names them; empty when it did not fail.
    QStringList keptFiles() const;
    // The same outcome with the failure's kept files replaced by `kept`.
    RecordingOutcome withKeptFiles(const QStringList &kept) const;

    QVariantMap toUserInfo() const;
    static RecordingOutcome fromUserInfo(const QVariantMap &userInfo);
};

// The processing of a finished recording's file (the microphone merge).
struct FileProcessingState
{
    QString file;
    double progress = 0; // 0-1
    bool finished = false;
    qint64 size = 0;       // bytes, once finished
    QString sizeString;    // once finished
    std::optional<Error> error; // once finished: the microphone could not be mixed in

    QVariantMap toUserInfo() const;
    static FileProcessingState fromUserInfo(const QVariantMap &userInfo);
};

Q_DECLARE_METATYPE(RecordingProgress)
Q_DECLARE_METATYPE(RecordingOutcome)
Q_DECLARE_METATYPE(FileProcessingState)
