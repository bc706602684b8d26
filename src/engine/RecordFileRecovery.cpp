/*
 * Brings recordings in an output folder back into the record list. A scan reads the rows first,
 * because a file counts as lost only against that list. It then finishes the rows left at size 0,
 * lets findOrphans() judge the folder, and turns each find into rows that are stored one by one.
 * ScanDatabase holds the database steps as callbacks, so the same scan runs on a manager directly
 * or through the record store's queue. Launch scans run on one process-wide queue and share a
 * cancel flag and a count of unfinished scans, used for stopping and waiting.
 */
#include "engine/RecordFileRecovery.h"

#include "engine/ConfigManager.h"
#include "engine/KeptRecording.h"
#include "engine/QVComposition.h"
#include "engine/RecordFileManager.h"
#include "engine/RecordStore.h"
#include "engine/RecordFileRepair.h"
#include "engine/RecordSession.h"
#include "platform/core/DispatchQueue.h"
#include "platform/core/Log.h"
#include "platform/core/ShutdownSequence.h"
#include "platform/media/MediaProbe.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QUrl>

#include <algorithm>
#include <functional>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

namespace RecordFileRecovery {

namespace {

// All in lower case, so a suffix is lowered before it is looked up. The order also decides between
// movies with the same stem: for "a(1).m4a" beside "a.mov" and "a.mp4", movieOf() answers "a.mov".
const QStringList &recordingSuffixes()
{
    static const QStringList suffixes{QStringLiteral("mov"), QStringLiteral("mp4"), QStringLiteral("m4v"),
                                      QStringLiteral("m4a"), QStringLiteral("caf"), QStringLiteral("wav")};
    return suffixes;
}

// The microphone recorder's containers.
bool isMicrophoneSuffix(const QString &suffix)
{
    // Compares case-sensitively: the caller passes the suffix in lower case.
    return suffix == QLatin1String("m4a") || suffix == QLatin1String("caf");
}

// Matched against the end of the complete base name, so dots in a name do no harm: "a.b(1).m4a"
// has the stem "a.b".
const QString kMicrophoneMark = QStringLiteral("(1)");
const QString kMergeMark = QStringLiteral("_merge");

// Works on the text of the path alone: links are not followed and the file need not exist. Path
// sets are compared as strings, so paths on both sides must have gone through here.
QString cleanAbsolute(const QString &path)
{
    return QDir::cleanPath(QFileInfo(path).absoluteFilePath());
}

// Both spellings of a path: as written, and through any links on the way.
bool isIn(const QSet<QString> &paths, const QFileInfo &info)
{
    if (paths.contains(cleanAbsolute(info.filePath())))
        return true;
    // Empty when the file does not exist, and then there is no second spelling to look up.
    const QString canonical = info.canonicalFilePath();
    return !canonical.isEmpty() && paths.contains(canonical);
}

// Puts up to two spellings of each path in the set, to match the two that isIn() tries. With /rec
// a link to /data/rec, "/rec/a.mov" adds itself and "/data/rec/a.mov". A file that is gone keeps
// its textual form only, and empty paths are dropped.
QSet<QString> withCanonicalForms(const QSet<QString> &paths)
{
    QSet<QString> all;
    for (const QString &path : paths) {
        if (path.isEmpty())
            continue;
        all << cleanAbsolute(path);
        if (const QString canonical = QFileInfo(path).canonicalFilePath(); !canonical.isEmpty())
            all << canonical;
    }
    return all;
}

// Not every file system records a birth time; the last change stands in for it. It has to be read
// before a repair or a mix, since a rewritten file gets new times.
QDateTime beganAt(const QFileInfo &info)
{
    const QDateTime born = info.birthTime();
    return born.isValid() ? born : info.lastModified();
}

// Answers an unsaved row, or null when the file does not play. The repair comes first because it
// can rewrite the file: probing and measuring earlier would describe the old one. A failed repair
// does not end the attempt, since the probe decides.
RecordFileModelPtr rowForFile(const QString &path, const QDateTime &created)
{
    RecordFileRepair::repairFile(path);
    Error error;
    const MediaInfoPtr info = MediaProbe::probe(path, &error);
    // Written as "not greater than zero" so that a NaN duration is refused as well; a test for "<=
    // 0" would let it pass.
    if (!info || !info->duration.isValid() || !(info->duration.seconds() > 0)) {
        LOG_WARN(QStringLiteral("the kept file %1 does not play and is not listed: %2")
                     .arg(path, error ? error.description() : QStringLiteral("no duration")));
        return nullptr;
    }
    auto model = std::make_shared<RecordFileModel>();
    model->setFileName(QFileInfo(path).fileName());
    model->setFileDuration(info->duration.seconds());
    model->setFileSize(QFileInfo(path).size());
    model->setFilePath(path);
    // Decided by the tracks, not by the extension: an "mp4" without a video track is listed as
    // audio.
    model->setIsAudio(!info->video.has_value());
    model->setCreateTime(created.isValid() ? created : QDateTime::currentDateTime());
    return model;
}

} // namespace

// Works in three steps, because what happens to a microphone file depends on its movie: every
// entry gets a state, microphone files are then paired with movies, and what is left over is
// answered. It only reads the folder and changes no file.
QList<Orphan> findOrphans(const ScanInput &input)
{
    const QDir folder(input.folder);
    if (input.folder.isEmpty() || !folder.exists())
        return {};
    const QSet<QString> listed = withCanonicalForms(input.listedPaths);
    const QSet<QString> busy = withCanonicalForms(input.busyPaths);

    // Every entry of the folder by name, hidden ones left out: a rewrite's or an export's
    // temporary file is hidden.
    const QFileInfoList entries = folder.entryInfoList(QDir::Files | QDir::NoDotAndDotDot, QDir::Name);
    QHash<QString, QFileInfo> byName;
    for (const QFileInfo &entry : entries)
        byName.insert(entry.fileName(), entry);

    // Orphan is a recording without a row, Listed one that has a row. Left covers everything this
    // scan must not touch: other files, links, files in use or just changed, and the output of a
    // merge that was cut short.
    enum class State { Orphan, Listed, Left };
    // The order of the tests matters. Busy and freshly changed files are sorted out before the
    // list is asked, so a listed movie that is still being written is Left and not Listed, and its
    // microphone file is held back with it.
    const auto stateOf = [&](const QFileInfo &info) {
        if (info.isSymLink() || !info.isFile() || info.fileName().startsWith(QLatin1Char('.')))
            return State::Left;
        if (!recordingSuffixes().contains(info.suffix().toLower()))
            return State::Left;
        if (isIn(busy, info))
            return State::Left;
        // Changed since the scan began: something of this run is writing it.
        if (input.startedAt.isValid() && info.lastModified() >= input.startedAt)
            return State::Left;
        if (isIn(listed, info))
            return State::Listed;
        // A merge that was cut short leaves its output beside the movie it was made from.
        const QString base = info.completeBaseName();
        // With "a.mov" in the folder, "a_merge.mov" is Left. Without it the merge output is an
        // orphan like any other recording, as its source is no longer there.
        if (base.endsWith(kMergeMark)) {
            const QString source = base.chopped(kMergeMark.size()) + QLatin1Char('.') + info.suffix();
            if (byName.contains(source))
                return State::Left;
        }
        return State::Orphan;
    };

    QHash<QString, State> states;
    for (const QFileInfo &entry : entries)
        states.insert(entry.fileName(), stateOf(entry));

    // The movie a microphone file belongs to, when there is one in the folder.
    const auto movieOf = [&](const QFileInfo &microphone) -> QString {
        const QString base = microphone.completeBaseName();
        // A file named only "(1).m4a" has no stem left to look for and so counts as a recording of
        // its own.
        if (!isMicrophoneSuffix(microphone.suffix().toLower()) || !base.endsWith(kMicrophoneMark) ||
            base.size() == kMicrophoneMark.size())
            return {};
        const QString stem = base.chopped(kMicrophoneMark.size());
        for (const QString &suffix : recordingSuffixes()) {
            // Names in byName are matched case-sensitively, so both "a.mov" and "a.MOV" are tried
            // for each suffix.
            for (const QString &spelling : {suffix, suffix.toUpper()}) {
                const QString name = stem + QLatin1Char('.') + spelling;
                if (name != microphone.fileName() && byName.contains(name))
                    return name;
            }
        }
        return {};
    };

    QList<Orphan> orphans;
    QSet<QString> paired; // microphone files that go with their movie
    QHash<QString, QString> microphoneOfMovie;
    for (const QFileInfo &entry : entries) {
        if (states.value(entry.fileName()) != State::Orphan)
            continue;
        const QString movie = movieOf(entry);
        if (movie.isEmpty())
            continue;
        // A name without an entry would read as Orphan, the enum's first value. That cannot happen
        // here: movieOf() answers only names from byName, and each of those was given a state.
        switch (states.value(movie)) {
        case State::Orphan: // both left behind: mixed together
            microphoneOfMovie.insert(movie, entry.filePath());
            paired << entry.fileName();
            break;
        case State::Left: // its movie is being written, or is no recording: not now
            paired << entry.fileName();
            break;
        case State::Listed: break; // its movie is listed: the microphone file is listed on its own
        }
    }
    // Needs the finished pairing, hence a loop of its own: "a(1).m4a" sorts before "a.mov", so a
    // single pass would meet the microphone file before its movie.
    for (const QFileInfo &entry : entries) {
        if (states.value(entry.fileName()) != State::Orphan || paired.contains(entry.fileName()))
            continue;
        orphans << Orphan{cleanAbsolute(entry.filePath()),
                          microphoneOfMovie.contains(entry.fileName())
                              ? cleanAbsolute(microphoneOfMovie.value(entry.fileName()))
                              : QString()};
    }
    return orphans;
}

// Answers up to two rows, and none when nothing plays. Both start times are taken before the mix
// and the repair, which may replace the files.
QList<RecordFileModelPtr> rowsForKeptFiles(const QString &path, const QString &microphonePath)
{
    const QDateTime created = beganAt(QFileInfo(path));
    QList<RecordFileModelPtr> rows;
    if (!microphonePath.isEmpty() && QFileInfo(microphonePath).isFile()) {
        const QDateTime microphoneCreated = beganAt(QFileInfo(microphonePath));
        // Has to run before the movie's row is made, so that the row measures the mixed file. An
        // error is only logged, and each file that plays still gets a row.
        const QVComposition::MixResult mix =
            QVComposition::mixAudioFiles(QUrl::fromLocalFile(microphonePath), QUrl::fromLocalFile(path), {}, {});
        if (mix.error)
            LOG_WARN(QStringLiteral("the kept microphone file %1 cannot be mixed into %2 (%3): both are listed")
                         .arg(microphonePath, path, mix.error.description()));
        if (RecordFileModelPtr row = rowForFile(path, created))
            rows << row;
        // Left when it was not mixed in (no readable sound, or the mix failed).
        if (QFileInfo(microphonePath).isFile()) {
            if (RecordFileModelPtr row = rowForFile(microphonePath, microphoneCreated))
                rows << row;
        }
        return rows;
    }
    if (RecordFileModelPtr row = rowForFile(path, created))
        rows << row;
    return rows;
}

namespace {

// The scan's steps with the database: reading the list, storing a row, and writing the
// measures of a row it has.
struct ScanDatabase
{
    // An empty optional means that the list could not be read and makes the scan try again. An
    // empty list is a valid answer: no file has a row yet.
    std::function<std::optional<QList<RecordFileModelPtr>>()> readAll;
    std::function<RecordFileManager::StoreOutcome(const RecordFileModelPtr &)> storeRow;
    std::function<bool(const RecordFileModelPtr &)> updateMeasures;
};

// The microphone file a recorder left beside `moviePath` ("<name>(1).m4a" or ".caf"); empty when there is none.
QString microphoneFileOf(const QString &moviePath)
{
    // When both exist, the "m4a" is taken before the "caf". Links are passed over, as in
    // findOrphans().
    const QFileInfo movie(moviePath);
    for (const QString &suffix : {QStringLiteral("m4a"), QStringLiteral("caf")}) {
        const QFileInfo microphone(movie.dir().filePath(movie.completeBaseName() + kMicrophoneMark + QLatin1Char('.') + suffix));
        if (microphone.isFile() && !microphone.isSymLink())
            return cleanAbsolute(microphone.filePath());
    }
    return {};
}

// A row whose recording was never finished: stored at the stop with size 0, then the
// application ended during the microphone merge (or before it). The merge's output that
// was cut short goes, the microphone is mixed in again (where it cannot be, it is listed
// on its own and the log says so), and the row takes the file's own size and length.
// Answers whether the row was measured.
bool finishUnfinishedRow(const ScanDatabase &database, const RecordFileModelPtr &row, const QSet<QString> &listed,
                         const QSet<QString> &busy)
{
    // Kept in its cleaned form, because it is compared below with the path that finishFiles()
    // answers and with the sets of listed and busy paths.
    const QString path = cleanAbsolute(row->filePath());
    const QString merge = QVComposition::temporaryOutputPath(path);
    // A merge output that a recording of this process is using stays. When the removal fails, the
    // row is still worked on.
    if (QFileInfo(merge).isFile() && !busy.contains(merge)) {
        if (QFile::remove(merge))
            LOG_INFO(QStringLiteral("removed %1, left by a microphone merge that was cut short").arg(merge));
        else
            LOG_WARN(QStringLiteral("cannot remove %1, left by a microphone merge that was cut short").arg(merge));
    }
    QString microphone = microphoneFileOf(path);
    // A microphone file that has its own row or is in use is not mixed in; the movie is then
    // finished alone. An empty path is in neither set, so it passes through unchanged.
    if (listed.contains(microphone) || busy.contains(microphone))
        microphone.clear();
    KeptRecording::FinishedFiles finished;
    {
        // Keeps repairFile() from rewriting the same file at the same time. The lock ends with
        // this block, so that waiting for the database below does not hold up other repairs.
        const std::lock_guard rewriting(RecordFileRepair::rewriteMutex());
        finished = KeptRecording::finishFiles(path, microphone);
    }
    if (!microphone.isEmpty()) {
        if (finished.merged)
            LOG_INFO(QStringLiteral("the microphone file %1 is mixed into the unfinished recording %2").arg(microphone, path));
        else
            LOG_WARN(QStringLiteral("the microphone file %1 cannot be mixed into the unfinished recording %2 (%3): both are "
                                    "listed")
                         .arg(microphone, path,
                              finished.mergeError ? finished.mergeError.description() : QStringLiteral("one does not play")));
    }
    // The separate microphone row takes the movie row's creation time, so both show the same date.
    // A failure to store it is logged and does not keep the movie's own row from being finished.
    if (!finished.separateMicrophone.isEmpty()) {
        const RecordFileModelPtr microphoneRow =
            KeptRecording::rowForFile(finished.separateMicrophone, finished.microphoneMeasure, row->createTime());
        if (database.storeRow(microphoneRow) == RecordFileManager::StoreOutcome::Failed)
            LOG_ERROR(QStringLiteral("the microphone file %1 could not be listed").arg(finished.separateMicrophone));
    }
    // The row keeps its size of 0, which is the mark scanFolderWith() looks for, so a later scan
    // takes it up again.
    if (finished.recording != path) {
        LOG_WARN(QStringLiteral("the unfinished recording %1 does not play: its row stays as it is").arg(path));
        return false;
    }
    // The measures are set on the model first, as the callback takes them from there. A failed
    // write answers false, and the row is not counted as finished.
    row->setFileSize(finished.recordingMeasure.size);
    row->setFileDuration(finished.recordingMeasure.duration);
    if (!database.updateMeasures(row)) {
        LOG_ERROR(QStringLiteral("the measures of the unfinished recording %1 could not be stored").arg(path));
        return false;
    }
    LOG_INFO(QStringLiteral("the unfinished recording %1 is finished: %2 bytes, %3 s")
                 .arg(path)
                 .arg(finished.recordingMeasure.size)
                 .arg(finished.recordingMeasure.duration));
    return true;
}

// Shared by both scanFolder() versions. A cancel returns with `completed` still false, but with
// the counts reached so far. Nothing in the folder is touched until the rows have been read.
ScanResult scanFolderWith(const ScanDatabase &database, const QString &folder, const QDateTime &startedAt,
                          const std::atomic<bool> &cancelled, std::chrono::milliseconds retryInterval)
{
    ScanResult result;
    std::optional<QList<RecordFileModelPtr>> rows;
    while (!cancelled.load()) {
        rows = database.readAll();
        if (rows)
            break;
        LOG_WARN(QStringLiteral("the recordings list cannot be read now; the scan of %1 tries again").arg(folder));
        // Looked at often, so that a cancel is not kept waiting.
        const auto until = std::chrono::steady_clock::now() + retryInterval;
        // An interval of 2000 ms is slept in steps of 50 ms, so a cancel is noticed after about
        // one step. An interval shorter than 50 ms is slept in one piece.
        while (!cancelled.load() && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::min<std::chrono::milliseconds>(retryInterval, std::chrono::milliseconds(50)));
    }
    // Reached without rows only when the scan was cancelled before a read succeeded.
    if (!rows)
        return result;

    // The files in use are asked for once. A recording that begins later is kept out by its files'
    // change time, which is then not before `startedAt`.
    ScanInput input{folder, {}, RecordSession::filesInUse(), startedAt};
    for (const RecordFileModelPtr &row : *rows)
        input.listedPaths << row->filePath();

    // Rows of this folder left at size 0 by a run that ended before their recording was finished.
    const QSet<QString> listed = withCanonicalForms(input.listedPaths);
    const QSet<QString> busy = withCanonicalForms(input.busyPaths);
    const QString cleanFolder = cleanAbsolute(folder);
    // Must come before findOrphans(): there, a movie that has a row leaves its microphone file to
    // be listed alone, so the mixing has to be done by then.
    for (const RecordFileModelPtr &row : *rows) {
        if (cancelled.load())
            return result;
        const QFileInfo file(row->filePath());
        // Takes only rows at size 0 whose file exists directly in this folder, is not in use and
        // was last changed before the scan began. For the folder "/rec", a row for
        // "/rec/old/a.mov" is passed over.
        if (row->fileSize() != 0 || !file.isFile() || cleanAbsolute(file.absolutePath()) != cleanFolder || isIn(busy, file) ||
            (startedAt.isValid() && file.lastModified() >= startedAt))
            continue;
        if (finishUnfinishedRow(database, row, listed, busy))
            ++result.finished;
    }
    // A microphone file listed on its own just now has a row.
    if (const std::optional<QList<RecordFileModelPtr>> again = database.readAll()) {
        for (const RecordFileModelPtr &row : *again)
            input.listedPaths << row->filePath();
    }
    const QList<Orphan> orphans = findOrphans(input);
    if (!orphans.isEmpty())
        LOG_INFO(QStringLiteral("%1 recordings in %2 have no row: they are listed").arg(orphans.size()).arg(folder));
    for (const Orphan &orphan : orphans) {
        if (cancelled.load())
            return result;
        const QList<RecordFileModelPtr> found = rowsForKeptFiles(orphan.path, orphan.microphonePath);
        // Counts orphans, not files: a movie and its microphone file that both fail to play add
        // one.
        if (found.isEmpty())
            ++result.unplayable;
        for (const RecordFileModelPtr &row : found) {
            switch (database.storeRow(row)) {
            case RecordFileManager::StoreOutcome::Stored: ++result.stored; break;
            case RecordFileManager::StoreOutcome::Kept: ++result.kept; break;
            // A failed row appears in the log but in no counter, and the scan goes on with the
            // next one.
            case RecordFileManager::StoreOutcome::Failed:
                LOG_ERROR(QStringLiteral("the kept file %1 could not be listed").arg(row->filePath()));
                break;
            }
        }
    }
    // Says that every orphan was tried, not that every row was stored.
    result.completed = true;
    return result;
}

} // namespace

// Runs each database step directly on the calling thread. The callbacks hold `manager` by
// reference, so it must live until the scan returns.
ScanResult scanFolder(RecordFileManager &manager, const QString &folder, const QDateTime &startedAt,
                      const std::atomic<bool> &cancelled, std::chrono::milliseconds retryInterval)
{
    const ScanDatabase database{[&manager] { return manager.getAllRecordFileData(); },
                                [&manager](const RecordFileModelPtr &row) { return manager.storeRow(row); },
                                [&manager](const RecordFileModelPtr &row) { return manager.updateMeasuresOfStoredRow(row); }};
    return scanFolderWith(database, folder, startedAt, cancelled, retryInterval);
}

ScanResult scanFolder(RecordStore &store, const QString &folder, const QDateTime &startedAt,
                      const std::atomic<bool> &cancelled, std::chrono::milliseconds retryInterval)
{
    // The measuring of files runs here; each step with the database waits its turn on the store's queue.
    const ScanDatabase database{
        [&store] {
            // The list is itself an optional, wrapped in a second one by performAndWait(). No
            // answer from the store and an unreadable list thus both end as an empty optional, and
            // the scan tries again.
            return store.performAndWait([](RecordFileManager &manager) { return manager.getAllRecordFileData(); })
                .value_or(std::nullopt);
        },
        [&store](const RecordFileModelPtr &row) {
            // Capturing the row by reference is enough, since the call waits for the step to end.
            // Without an answer the row counts as failed.
            return store.performAndWait([&row](RecordFileManager &manager) { return manager.storeRow(row); })
                .value_or(RecordFileManager::StoreOutcome::Failed);
        },
        [&store](const RecordFileModelPtr &row) {
            return store
                .performAndWait([&row](RecordFileManager &manager) { return manager.updateMeasuresOfStoredRow(row); })
                .value_or(false);
        }};
    return scanFolderWith(database, folder, startedAt, cancelled, retryInterval);
}

namespace {

// `running` is guarded by the mutex. `cancelled` is atomic, because scans read it between steps
// without taking the lock.
struct LaunchScans
{
    std::mutex mutex;
    std::condition_variable ended;
    // Includes scans still waiting in the queue, not only the one at work.
    int running = 0;
    std::atomic<bool> cancelled{false};
};

LaunchScans &launchScans()
{
    // Allocated once and never freed, so a scan that is still running while static objects are
    // destroyed at exit can go on using the mutex and the condition.
    static LaunchScans *scans = new LaunchScans;
    return *scans;
}

DispatchQueue &scanQueue()
{
    // Never destroyed: the application's shutdown stops the scan, then drains the queue.
    static DispatchQueue &queue = makeProcessQueue(QStringLiteral("record.scan"));
    return queue;
}

} // namespace

// Reaches every launch scan at once: a queued one still runs, but sees the flag before its first
// read and ends there. Returns without waiting, and the flag stays set until the next
// startLaunchScan().
void stopLaunchScans()
{
    launchScans().cancelled = true;
}

void startLaunchScan(const QString &folder)
{
    LaunchScans &scans = launchScans();
    DispatchQueue &queue = scanQueue();
    {
        // Counted before the job is queued, so that a waitForLaunchScan() called right afterwards
        // does not find zero and return too early.
        std::lock_guard lock(scans.mutex);
        ++scans.running;
        scans.cancelled = false;
    }
    // Taken here and not inside the job: the scan may have to wait in the queue, and files changed
    // meanwhile must still count as being written.
    const QDateTime startedAt = QDateTime::currentDateTime();
    queue.async([folder, startedAt] {
        LaunchScans &scans = launchScans();
        // The shared pointer is held through the whole scan, so the store cannot go away beneath
        // it.
        if (const std::shared_ptr<RecordStore> store = ConfigManager::sharedInstance().recordStore()) {
            const ScanResult result = scanFolder(*store, folder, startedAt, scans.cancelled,
                                                 std::chrono::milliseconds(RecordFileManager::kRetryIntervalMs));
            LOG_INFO(QStringLiteral("launch scan of %1: %2 listed, %3 waiting for the database, %4 not playable, %5 "
                                    "unfinished finished%6")
                         .arg(folder)
                         .arg(result.stored)
                         .arg(result.kept)
                         .arg(result.unplayable)
                         .arg(result.finished)
                         .arg(result.completed ? QString() : QStringLiteral(" (stopped)")));
        } else {
            LOG_ERROR(QStringLiteral("launch scan of %1 skipped: no record database").arg(folder));
        }
        {
            // Lowered whether or not there was a store; otherwise waitForLaunchScan() would run
            // into its timeout.
            std::lock_guard lock(scans.mutex);
            --scans.running;
        }
        scans.ended.notify_all();
    });
}

bool waitForLaunchScan(std::chrono::milliseconds timeout)
{
    LaunchScans &scans = launchScans();
    std::unique_lock lock(scans.mutex);
    // True at once when nothing is running. A scan started during the wait raises the same count
    // and is waited for as well.
    return scans.ended.wait_for(lock, timeout, [&scans] { return scans.running == 0; });
}

} // namespace RecordFileRecovery
