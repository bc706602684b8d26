#pragma once

#include "engine/RecordFileModel.h"
#include "engine/RecordFileRepair.h"
#include "platform/core/Error.h"

#include <QObject>
#include <QSet>
#include <QString>

// Rows left at size 0 by a microphone merge that never finished (the application quit
// or crashed meanwhile) are measured again by the list, after RecordFileRepair::repairFile
// (engine/RecordFileRepair.h) has rewritten their movie into an ordinary indexed file.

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
