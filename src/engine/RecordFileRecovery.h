#pragma once

#include "engine/RecordFileModel.h"

#include <QDateTime>
#include <QList>
#include <QSet>
#include <QString>

#include <atomic>
#include <chrono>

class RecordFileManager;
class RecordStore;

// Recordings that a crash, a kill or a lost database left in the output folder without a
// row: found at launch, made playable as the list makes its unfinished rows playable
// (RecordFileRepair), and listed once. A row the user deletes takes its file to the trash,
// so a recording in the folder without a row is one the list lost, never one the user
// let go.
namespace RecordFileRecovery {

// One recording found without a row, with the microphone file its recorder left beside it.
struct Orphan
{
    QString path;
    QString microphonePath; // empty when there is none to mix in
    bool operator==(const Orphan &other) const = default;
};

struct ScanInput
{
    QString folder;
    // Files that have a row (absolute paths).
    QSet<QString> listedPaths;
    // Files a recording of this process is writing or processing.
    QSet<QString> busyPaths;
    // A file changed at or after this time belongs to something running now.
    QDateTime startedAt;
};

// The recordings of the folder (not of its subfolders) that have no row: regular files
// (never links, folders, pipes or hidden files) with a recording's extension, neither
// listed nor busy, unchanged since before the scan began. Never a temporary file: hidden
// files (a rewrite's ".name.indexing", an export's ".name.part") and a merge's output
// "<name>_merge.<ext>" beside its movie are left alone. A microphone file
// "<name>(1).m4a" or ".caf" goes with its movie "<name>.<ext>" when that movie is found
// too; on its own when its movie is gone or already listed. Sorted by file name.
QList<Orphan> findOrphans(const ScanInput &input);

// Turns a kept recording (and the microphone file left beside it) into rows carrying
// their true duration, size and the time the recording began: the microphone is mixed
// in where both files can be read (else each file gets a row of its own), and a movie
// left in fragments is rewritten into an ordinary indexed file first. A file that does
// not play gets no row. The rows are not stored. Blocks: never on the main thread.
QList<RecordFileModelPtr> rowsForKeptFiles(const QString &path, const QString &microphonePath = {});

struct ScanResult
{
    bool completed = false; // false when cancelled before the rows could be read or all were listed
    int stored = 0;         // rows written
    int kept = 0;           // rows kept by the manager until the database can be written
    int unplayable = 0;     // orphans that do not play: no row
    int finished = 0;       // rows left at size 0 by a run that ended during the merge, now finished and measured
};

// First finishes the folder's rows that a run left at size 0 (it ended before or during
// the microphone merge): the merge's cut output is removed, the microphone mixed in again
// (else listed on its own), and the row measured. Then lists the folder's orphans in `manager`. The rows are read first, again every
// `retryInterval` while the database cannot be read (a lock held elsewhere): without
// them nothing is listed, so nothing is ever listed twice. Blocks; `cancelled` is
// looked at between steps.
ScanResult scanFolder(RecordFileManager &manager, const QString &folder, const QDateTime &startedAt,
                      const std::atomic<bool> &cancelled, std::chrono::milliseconds retryInterval);
// The same through the record store: each step with the database runs on its queue.
ScanResult scanFolder(RecordStore &store, const QString &folder, const QDateTime &startedAt,
                      const std::atomic<bool> &cancelled, std::chrono::milliseconds retryInterval);

// Runs scanFolder() for the shared record store and `folder` on a worker of its own;
// the application's shutdown stops it (stopLaunchScans) and drains its queue.
void startLaunchScan(const QString &folder);
// Tells the launch scans under way to stop after their current step.
void stopLaunchScans();
// Waits until the launch scans started so far have ended; false when `timeout` passed first.
bool waitForLaunchScan(std::chrono::milliseconds timeout);

} // namespace RecordFileRecovery
