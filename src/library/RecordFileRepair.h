#pragma once

#include "engine/RecordFileModel.h"
#include "platform/core/Error.h"

#include <QObject>
#include <QSet>
#include <QString>

// Rows left at size 0 by a microphone merge that never finished (the application quit
// or crashed meanwhile): their movie is still the fragmented file the recorder wrote.
// Such a row is measured again, after its movie has been rewritten into an ordinary
// indexed file, so that it can be played and edited.
namespace RecordFileRepair {

// Whether the file is an ISO movie (QuickTime or MPEG-4 family) written in fragments:
// it has a top-level "moof" box.
bool isFragmentedMovie(const QString &path);

// FFmpeg's muxer for a movie's extension ("mov", "mp4", "ipod"); null for other files.
const char *muxerForPath(const QString &path);

// Rewrites a fragmented movie into an indexed one (kept as it is when that fails) and
// answers the file's size; 0 when it is missing. Blocks: call it on a worker thread.
qint64 repairFile(const QString &path);

} // namespace RecordFileRepair

// Which recordings' microphone merges are running now, and which ended without the
// microphone (their error, until a list has shown it). It follows the merge progress
// notifications from its creation on, and asks the recording manager about the
// recording that finished last. Main thread.
class RecordMergeTracker : public QObject
{
    Q_OBJECT
public:
    static RecordMergeTracker &sharedInstance();
    RecordMergeTracker();

    bool isMerging(const RecordFileModel &model) const;

    // Whether the row should be measured again now: size 0, file present, no merge
    // running, and not tried before in this process (a row is tried once).
    bool claimRepair(const RecordFileModel &model);

    // The merges that failed since the last call, oldest first; each is handed out once.
    QList<Error> takeUnshownFailures();

signals:
    // A merge ended without the microphone: both files are kept (the error says where).
    void mergeFailed();

private:
    QSet<QString> m_merging;
    QList<Error> m_unshownFailures;
    QSet<qint64> m_tried;
};
