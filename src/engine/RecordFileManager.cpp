/*
 * Keeps the list of recordings in one SQLite table, and renames or deletes the files its rows
 * name. Table access goes through openLocked(), which checks the file until it has passed once and
 * replaces a damaged one. A failed statement leaves its reason in m_unavailable, from which
 * storeRow() and the retry decide whether a row waits in m_kept or is given up. Inserts, updates
 * and deletes that succeed are announced on the main queue. Functions whose names end in Locked
 * expect the caller to hold m_mutex, which also guards the connection and the kept rows.
 */
#include "engine/RecordFileManager.h"

#include "platform/core/DispatchQueue.h"
#include "platform/core/Log.h"
#include "platform/core/MainThreadCheck.h"
#include "engine/SqlBinds.h"
#include "platform/core/NotificationCenter.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QDateTime>
#include <QHash>

#include <sqlite3.h>

#include <cmath>
#include <utility>

namespace {

// An invalid time is stored as the current one, so a row written here has a number in its time
// columns. Milliseconds become the fraction: 1500 ms is stored as 1.5.
double secondsSince1970(const QDateTime &time)
{
    return static_cast<double>((time.isValid() ? time : QDateTime::currentDateTimeUtc()).toMSecsSinceEpoch()) / 1000.0;
}

// The reverse of secondsSince1970(): 1.5 becomes 1500 ms, rounded to the nearest millisecond. A
// missing column (-1), a NULL and a value that is not finite give an invalid time; llround() has
// no defined result for infinity or NaN, so these must be sorted out first.
QDateTime dateFromColumn(sqlite3_stmt *statement, int column)
{
    if (column < 0 || sqlite3_column_type(statement, column) == SQLITE_NULL)
        return QDateTime();
    const double seconds = sqlite3_column_double(statement, column);
    if (!std::isfinite(seconds))
        return QDateTime();
    return QDateTime::fromMSecsSinceEpoch(std::llround(seconds * 1000.0));
}

QString textFromColumn(sqlite3_stmt *statement, int column)
{
    if (column < 0)
        return QString();
    // The text is fetched before its length: sqlite3_column_text() may convert the value to UTF-8,
    // and sqlite3_column_bytes() then counts the bytes of that form. The pointer belongs to the
    // statement, so the text is copied into a QString before the next step or finalize.
    const auto *text = reinterpret_cast<const char *>(sqlite3_column_text(statement, column));
    return text ? QString::fromUtf8(text, sqlite3_column_bytes(statement, column)) : QString();
}

// A text column's value: never NULL, an absent text is an empty one.
QString textValue(const QString &text)
{
    return text.isNull() ? QStringLiteral("") : text;
}

// Reads the row the statement stands on. Columns are found by name because the queries use SELECT
// *, so their order in the table does not matter. A column that is not there gives 0, an empty
// text or an invalid time instead of failing the row.
RecordFileModelPtr modelFromRow(sqlite3_stmt *statement)
{
    QHash<QByteArray, int> columns;
    for (int i = 0; i < sqlite3_column_count(statement); ++i)
        columns.insert(QByteArray(sqlite3_column_name(statement, i)), i);
    auto column = [&](const char *name) { return columns.value(QByteArray(name), -1); };
    auto integer = [&](const char *name) {
        const int index = column(name);
        return index < 0 ? qint64(0) : static_cast<qint64>(sqlite3_column_int64(statement, index));
    };

    auto model = std::make_shared<RecordFileModel>();
    model->setFileId(integer("id"));
    model->setFileName(textFromColumn(statement, column("file_name")));
    model->setFileDuration(column("file_duration") < 0 ? 0.0 : sqlite3_column_double(statement, column("file_duration")));
    model->setFileSize(integer("file_size"));
    model->setFilePath(textFromColumn(statement, column("file_path")));
    model->setIsAudio(integer("is_audio") == 1);
    model->setCreateTime(dateFromColumn(statement, column("create_time")));
    model->setUpdateTime(dateFromColumn(statement, column("update_time")));
    return model;
}

} // namespace

QString RecordDatabaseError::text() const
{
    return QStringLiteral("%1: %2").arg(QDir::toNativeSeparators(path), message);
}

RecordFileManager::RecordFileManager(QString dbPath, DispatchQueue *retryQueue)
    : m_dbPath(std::move(dbPath)), m_givenRetryQueue(retryQueue)
{
}

// The retry queue is let go before the lock is taken: a retry needs m_mutex itself, so waiting for
// it while holding the lock would never end.
RecordFileManager::~RecordFileManager()
{
    // A retry under way finishes first; the rows still kept go with the manager (their
    // files are listed by the next launch scan).
    m_retryQueue.reset();
    std::lock_guard lock(m_mutex);
    if (!m_kept.isEmpty())
        LOG_WARN(QStringLiteral("%1 recording rows could not be written before the record database closed")
                     .arg(m_kept.size()));
    if (m_db)
        sqlite3_close_v2(m_db);
}

// Gives a connection whose file has passed the check, and returns at once when that was done
// before. After a passing failure such as a lock, the connection stays open but m_checked stays
// false, so the next call checks again without reopening. Damage gets one second attempt on a
// fresh file; if that fails too, the caller gets false rather than a loop.
bool RecordFileManager::openLocked()
{
    if (m_db && m_checked)
        return true;
    Health health = openAndCheckLocked();
    if (health == Health::Damaged) {
        if (!moveAsideLocked())
            return false;
        health = openAndCheckLocked();
    }
    m_checked = health == Health::Ready;
    return m_checked;
}

// Opens the file when it is not open, then checks it and gives it its table.
RecordFileManager::Health RecordFileManager::openAndCheckLocked()
{
    if (!m_db) {
        sqlite3 *db = nullptr;
        // With SQLITE_OPEN_CREATE a missing file is no error but a new, empty database. SQLite
        // reads the content only when it is first needed, so a damaged file often opens well and
        // is found out in checkLocked().
        const int rc = sqlite3_open_v2(m_dbPath.toUtf8().constData(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                                       nullptr);
        if (rc != SQLITE_OK) {
            // SQLite usually hands back a connection even when opening failed. Its message must be
            // read before the close, and the close is needed to free it; `db` is null only when
            // there was no memory for it.
            const QString message = QString::fromUtf8(db ? sqlite3_errmsg(db) : sqlite3_errstr(rc));
            LOG_ERROR(QStringLiteral("Could not open db %1: %2").arg(m_dbPath, message));
            sqlite3_close_v2(db);
            noteFailureLocked(rc, message);
            return rc == SQLITE_NOTADB || rc == SQLITE_CORRUPT ? Health::Damaged : Health::Failed;
        }
        // Another program reading the list (a second instance, a backup, a person with the
        // sqlite3 tool) holds a shared lock for a moment; without a wait our write would fail
        // at once with "database is locked" and a recording would lose its row.
        sqlite3_busy_timeout(db, kBusyTimeoutMs);
        m_db = db;
    }
    const Health health = checkLocked();
    if (health != Health::Ready)
        return health;
    // This runs after each check that passes, also on a file that already has its table, so the
    // statement must accept an existing one. executeLocked() has set m_unavailable when it returns
    // false, and the result is derived from that.
    if (!executeLocked(kCreateTableStatement, {}))
        return m_unavailable == Unavailability::Damaged ? Health::Damaged
               : failureIsPassingLocked()               ? Health::Busy
                                                        : Health::Failed;
    // The recorded failure is cleared only here. Once the file has passed, a later statement that
    // succeeds leaves an older failure in place, so the two values describe the last failure and
    // not the last call.
    m_unavailable = Unavailability::None;
    m_lastError = RecordDatabaseError();
    return Health::Ready;
}

// Whether the file reads as a sound database. A lock held elsewhere is no damage.
RecordFileManager::Health RecordFileManager::checkLocked()
{
    sqlite3_stmt *statement = nullptr;
    // quick_check gives one row with "ok", or a row describing a problem; the argument 1 ends it
    // at the first problem. It leaves out the comparison of indexes with their tables, which makes
    // it faster than integrity_check.
    int rc = sqlite3_prepare_v2(m_db, "PRAGMA quick_check(1)", -1, &statement, nullptr);
    QString verdict;
    if (rc == SQLITE_OK) {
        rc = sqlite3_step(statement);
        if (rc == SQLITE_ROW)
            verdict = textFromColumn(statement, 0);
    }
    sqlite3_finalize(statement);
    if (rc == SQLITE_ROW && verdict == QLatin1String("ok"))
        return Health::Ready;
    if (rc == SQLITE_ROW) {
        LOG_ERROR(QStringLiteral("record database %1 is damaged: %2").arg(m_dbPath, verdict));
        noteFailureLocked(SQLITE_CORRUPT,
                          QStringLiteral("%1 (%2)").arg(QString::fromUtf8(sqlite3_errstr(SQLITE_CORRUPT)), verdict));
        return Health::Damaged;
    }
    // No row came at all: the check could not run. The code tells damage (the file is no database)
    // from a lock or a full disk, which must not get the file moved aside.
    logDatabaseError();
    noteFailureLocked(rc);
    if (m_unavailable == Unavailability::Damaged)
        return Health::Damaged;
    return failureIsPassingLocked() ? Health::Busy : Health::Failed;
}

// The damaged file (and any journal beside it, which must never be played into the new
// file) is renamed, as the settings file is, and the connection let go: the next open
// makes a new database.
bool RecordFileManager::moveAsideLocked()
{
    // The connection is closed before the rename, since an open one would go on using the file
    // under its new name. After a failed open m_db is null, and closing null does nothing.
    sqlite3_close_v2(m_db);
    m_db = nullptr;
    const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd_HHmmss"));
    QString aside = m_dbPath + QStringLiteral(".corrupt-") + stamp;
    // Two damaged files within one second would get the same name, so the second one ends in "-2",
    // the next in "-3", and no earlier copy is touched.
    for (int n = 2; QFileInfo::exists(aside); ++n)
        aside = m_dbPath + QStringLiteral(".corrupt-") + stamp + QStringLiteral("-%1").arg(n);
    if (!QFile::rename(m_dbPath, aside)) {
        LOG_ERROR(QStringLiteral("record database %1 cannot be read and cannot be moved aside").arg(m_dbPath));
        return false;
    }
    // SQLite finds these files by the database's name plus the suffix. They take the new name with
    // the same suffix, so they still belong to the file kept aside. A failure here is only logged,
    // and a new database is made all the same.
    for (const char *companion : {"-journal", "-wal", "-shm"}) {
        const QString path = m_dbPath + QLatin1String(companion);
        if (QFileInfo::exists(path) && !QFile::rename(path, aside + QLatin1String(companion)))
            LOG_ERROR(QStringLiteral("cannot move %1 aside").arg(path));
    }
    LOG_ERROR(QStringLiteral("record database %1 cannot be read; kept as %2, a new one is made").arg(m_dbPath, aside));
    {
        // The path has its own mutex, held only for the assignment, so takeMovedAsidePath() does
        // not wait for database work that holds m_mutex.
        std::lock_guard notice(m_noticeMutex);
        m_movedAsidePath = aside;
    }
    const QVariantMap userInfo{{QString::fromLatin1(kMovedAsidePathKey), aside}};
    DispatchQueue::main().async([userInfo] {
        NotificationCenter::defaultCenter().post(QString::fromLatin1(kNotificationRecordDatabaseMovedAside), nullptr,
                                                 userInfo);
    });
    return true;
}

// Takes the message from the connection, which describes its latest call. It must therefore run
// before another call on m_db replaces that message; where one comes between, the other overload
// is given a text saved earlier.
void RecordFileManager::noteFailureLocked(int code)
{
    noteFailureLocked(code, QString::fromUtf8(m_db ? sqlite3_errmsg(m_db) : sqlite3_errstr(code)));
}

void RecordFileManager::noteFailureLocked(int code, const QString &message)
{
    m_lastError = RecordDatabaseError{m_dbPath, message, code};
    // The low byte is the primary result code; extended codes add detail above it.
    // SQLITE_BUSY_SNAPSHOT is 517, and 517 & 0xff is 5, SQLITE_BUSY, so it counts as a lock too.
    switch (code & 0xff) {
    case SQLITE_BUSY:
    case SQLITE_LOCKED: m_unavailable = Unavailability::Locked; break;
    case SQLITE_FULL: m_unavailable = Unavailability::DiskFull; break;
    case SQLITE_NOTADB:
    case SQLITE_CORRUPT: m_unavailable = Unavailability::Damaged; break;
    default: m_unavailable = Unavailability::Other; break;
    }
}

// A lock held elsewhere, or a full disk: what passes without anything done here.
bool RecordFileManager::failureIsPassingLocked() const
{
    return m_unavailable == Unavailability::Locked || m_unavailable == Unavailability::DiskFull;
}

void RecordFileManager::logDatabaseError()
{
    LOG_ERROR(QStringLiteral("[DB Error] %1: %2").arg(sqlite3_errcode(m_db)).arg(QString::fromUtf8(sqlite3_errmsg(m_db))));
}

// Prepares, binds and steps one statement once, and finalizes it on each way out after a
// successful prepare. `bind` may be empty for SQL without parameters. `changes` is written only on
// success and is meant for INSERT, UPDATE and DELETE, as other statements leave SQLite's count at
// its older value. A false return means that m_unavailable and m_lastError hold the reason.
bool RecordFileManager::executeLocked(const char *sql, const std::function<int(sqlite3_stmt *)> &bind, int *changes)
{
    sqlite3_stmt *statement = nullptr;
    if (int rc = sqlite3_prepare_v2(m_db, sql, -1, &statement, nullptr); rc != SQLITE_OK) {
        logDatabaseError();
        noteFailureLocked(rc);
        return false;
    }
    // A value that could not be bound leaves its parameter NULL: the statement is not run.
    if (const int rc = bind ? bind(statement) : SQLITE_OK; rc != SQLITE_OK) {
        logDatabaseError();
        noteFailureLocked(rc);
        sqlite3_finalize(statement);
        return false;
    }
    const int rc = sqlite3_step(statement);
    // A statement that changes rows ends with SQLITE_DONE on the first step. SQLITE_ROW is
    // accepted for SQL that answers with a row, which is then ignored.
    const bool ok = rc == SQLITE_DONE || rc == SQLITE_ROW;
    if (!ok) {
        logDatabaseError();
        noteFailureLocked(rc);
    } else if (changes) {
        *changes = sqlite3_changes(m_db);
    }
    sqlite3_finalize(statement);
    return ok;
}

// Callers hold m_mutex here, so the notification is queued to the main queue instead of being
// posted in place: an observer that reads the list again does not run inside the lock. The values
// are copied into the closure and do not depend on the model's life.
void RecordFileManager::postDataChanged(qint64 fileId, const char *change)
{
    const QVariantMap userInfo{{QString::fromLatin1(kChangedIdKey), fileId},
                               {QString::fromLatin1(kChangeKindKey), QString::fromLatin1(change)}};
    DispatchQueue::main().async([userInfo] {
        NotificationCenter::defaultCenter().post(QString::fromLatin1(kNotificationRecordFileDataChanged), nullptr,
                                                 userInfo);
    });
}

bool RecordFileManager::createPhotosTable()
{
    MainThreadCheck::noteMayWait("the record database");
    std::lock_guard lock(m_mutex);
    // Opening checks the file and creates the table.
    return openLocked();
}

// No value means that the list could not be read, while an empty list means that there are no
// recordings. Callers must keep the two apart, or a locked database would look like an empty one.
std::optional<QList<RecordFileModelPtr>> RecordFileManager::getAllRecordFileData()
{
    MainThreadCheck::noteMayWait("the record database");
    std::lock_guard lock(m_mutex);
    if (!openLocked())
        return std::nullopt;
    QList<RecordFileModelPtr> models;
    sqlite3_stmt *statement = nullptr;
    if (int rc = sqlite3_prepare_v2(m_db, "SELECT * FROM qv_record_file order by create_time desc", -1, &statement,
                                    nullptr);
        rc != SQLITE_OK) {
        logDatabaseError();
        noteFailureLocked(rc);
        return std::nullopt;
    }
    int rc = SQLITE_ROW;
    while ((rc = sqlite3_step(statement)) == SQLITE_ROW)
        models << modelFromRow(statement);
    // A list cut short by a lock or a damaged page is no list: the caller says so.
    if (rc != SQLITE_DONE) {
        // The message is saved before finalize and passed on as text, so the note describes the
        // step that broke off the reading.
        const QString message = QString::fromUtf8(sqlite3_errmsg(m_db));
        sqlite3_finalize(statement);
        LOG_ERROR(QStringLiteral("[DB Error] %1: %2").arg(rc).arg(message));
        noteFailureLocked(rc, message);
        return std::nullopt;
    }
    sqlite3_finalize(statement);
    return models;
}

// Tells three outcomes apart: the row was found, the table has no such row, or the database could
// not answer, in which case `error` is filled in. Each step runs only if the one before gave
// SQLITE_OK, so `rc` ends as the first failure or as the result of the step.
RecordRowRead RecordFileManager::getDataWithFileId(qint64 fileId)
{
    MainThreadCheck::noteMayWait("the record database");
    std::lock_guard lock(m_mutex);
    RecordRowRead read;
    if (!openLocked()) {
        read.error = m_lastError;
        return read;
    }
    sqlite3_stmt *statement = nullptr;
    int rc = sqlite3_prepare_v2(m_db, "SELECT * FROM qv_record_file WHERE id = ?", -1, &statement, nullptr);
    if (rc == SQLITE_OK)
        rc = bindValues(statement, {fileId});
    if (rc == SQLITE_OK)
        rc = sqlite3_step(statement);
    if (rc == SQLITE_ROW) {
        read.status = RecordRowRead::Status::Found;
        read.row = modelFromRow(statement);
    } else if (rc == SQLITE_DONE) {
        read.status = RecordRowRead::Status::Absent;
    } else {
        logDatabaseError();
        noteFailureLocked(rc);
        read.error = m_lastError;
    }
    sqlite3_finalize(statement);
    return read;
}

bool RecordFileManager::insertDataWithModel(RecordFileModel &model)
{
    MainThreadCheck::noteMayWait("the record database");
    std::lock_guard lock(m_mutex);
    return openLocked() && insertLocked(model);
}

// Writes the row and gives the model its new id. The statement reads from a copy taken at the
// start; the model itself is changed only after the insert succeeded, so a refused row keeps its
// old id and can be tried again.
bool RecordFileManager::insertLocked(RecordFileModel &model)
{
    const RecordFileModel values(model);
    const bool ok = executeLocked(
        "INSERT INTO qv_record_file (file_name, file_duration, file_size, file_path, is_audio, create_time, "
        "update_time) values (?,?,?,?,?,?,?)",
        [&values](sqlite3_stmt *statement) {
            return bindValues(statement, {textValue(values.fileName()), values.fileDuration(), values.fileSize(),
                                          textValue(values.filePath()), qint64(values.isAudio() ? 1 : 0),
                                          secondsSince1970(values.createTime()),
                                          secondsSince1970(values.updateTime())});
        });
    if (!ok)
        return false;
    // SQLite keeps the last row id per connection, so it is read under the same lock as the
    // insert; another insert in between would give this model a foreign id.
    model.setFileId(sqlite3_last_insert_rowid(m_db));
    LOG_INFO(QStringLiteral("insert data to db success."));
    postDataChanged(model.fileId(), kChangeInserted);
    return true;
}

// Stored means that the row is in the table. Kept means that a lock or a full disk stood in the
// way and the row is tried again later. Failed means that waiting would not help, and the row is
// not held here.
RecordFileManager::StoreOutcome RecordFileManager::storeRow(const RecordFileModelPtr &model)
{
    MainThreadCheck::noteMayWait("the record database");
    {
        std::lock_guard lock(m_mutex);
        if (openLocked() && insertLocked(*model))
            return StoreOutcome::Stored;
        if (!failureIsPassingLocked())
            return StoreOutcome::Failed;
        // The shared model is kept and not a copy, so a size or duration set on it before the
        // retry is written with the row, and its id is set once the insert succeeds.
        m_kept << model;
        LOG_WARN(QStringLiteral("the row of %1 is kept until the record database can be written").arg(model->filePath()));
    }
    // Called after the block above has released m_mutex, because scheduleRetry() takes it itself.
    scheduleRetry();
    return StoreOutcome::Kept;
}

// The look-up compares pointers, so it recognises a kept row only by the very model given to
// storeRow(). For that one an UPDATE would find no row yet; true then means that the later insert
// carries the values.
bool RecordFileManager::updateMeasuresOfStoredRow(const RecordFileModelPtr &model)
{
    MainThreadCheck::noteMayWait("the record database");
    std::lock_guard lock(m_mutex);
    // A kept row is written with the values its model holds then.
    if (m_kept.contains(model))
        return true;
    return openLocked() && updateMeasuresLocked(*model);
}

QList<RecordFileModelPtr> RecordFileManager::keptRows() const
{
    std::lock_guard lock(m_mutex);
    return m_kept;
}

RecordFileManager::Unavailability RecordFileManager::lastUnavailability() const
{
    std::lock_guard lock(m_mutex);
    return m_unavailable;
}

RecordDatabaseError RecordFileManager::lastError() const
{
    std::lock_guard lock(m_mutex);
    return m_lastError;
}

// Hands the path out once: the exchange empties it, so a second call gets an empty text until
// another file is moved aside.
QString RecordFileManager::takeMovedAsidePath()
{
    std::lock_guard lock(m_noticeMutex);
    return std::exchange(m_movedAsidePath, QString());
}

// Lets at most one retry wait at a time, however many rows are kept, and none when there is
// nothing to write. The own queue is made at the first need, if the constructor was given none.
void RecordFileManager::scheduleRetry()
{
    std::lock_guard lock(m_mutex);
    if (m_retryScheduled || m_kept.isEmpty())
        return;
    DispatchQueue *queue = m_givenRetryQueue;
    if (!queue) {
        if (!m_retryQueue)
            m_retryQueue = std::make_unique<DispatchQueue>(QStringLiteral("record.db.retry"));
        queue = m_retryQueue.get();
    }
    m_retryScheduled = true;
    queue->after(std::chrono::milliseconds(kRetryIntervalMs), [this] { retryKeptRows(); });
}

// Writes the kept rows in the order given, while the database takes them; a refusal
// that will not pass drops the row (its file stays, and the next launch scan lists it).
void RecordFileManager::retryKeptRows()
{
    {
        std::lock_guard lock(m_mutex);
        // Cleared before the work, so that the scheduleRetry() at the end can set up the next
        // round; left set, it would stop all later retries.
        m_retryScheduled = false;
        while (!m_kept.isEmpty()) {
            if (openLocked() && insertLocked(*m_kept.first())) {
                LOG_INFO(QStringLiteral("the kept row of %1 is written").arg(m_kept.first()->filePath()));
                m_kept.removeFirst();
                continue;
            }
            // The row in front stays first and the loop ends. With three rows kept, if the first
            // is written and the second meets a lock, the second and third remain in order for the
            // next round. A refusal of another kind removes the row, so it cannot block those
            // behind it.
            if (failureIsPassingLocked())
                break;
            LOG_ERROR(QStringLiteral("the kept row of %1 is refused; its file is listed at the next launch")
                          .arg(m_kept.first()->filePath()));
            m_kept.removeFirst();
        }
    }
    scheduleRetry();
}

// An update that matched no row is a failure: nothing changed, so nothing is announced.
bool RecordFileManager::finishRowUpdate(bool executed, int changes, qint64 fileId)
{
    if (!executed)
        return false;
    if (changes == 0) {
        LOG_ERROR(QStringLiteral("update data to db failed: no row with id %1").arg(fileId));
        return false;
    }
    LOG_INFO(QStringLiteral("update data to db success."));
    postDataChanged(fileId, kChangeUpdated);
    return true;
}

// Writes the name, path, size and update time. Duration, creation time and the audio mark are left
// as they are in the table; updateMeasuresWithModel() is the one that writes the duration.
bool RecordFileManager::updateDataWithModel(RecordFileModel &model)
{
    MainThreadCheck::noteMayWait("the record database");
    std::lock_guard lock(m_mutex);
    if (!openLocked())
        return false;
    const RecordFileModel values(model);
    int changes = 0;
    const bool ok = executeLocked(
        "UPDATE qv_record_file SET file_name = ? , file_size = ? , file_path = ? , update_time = ? WHERE id = ?",
        [&values](sqlite3_stmt *statement) {
            return bindValues(statement, {textValue(values.fileName()), values.fileSize(), textValue(values.filePath()),
                                          secondsSince1970(values.updateTime()), values.fileId()});
        },
        &changes);
    return finishRowUpdate(ok, changes, values.fileId());
}

bool RecordFileManager::updateFileSizeWithModel(RecordFileModel &model)
{
    MainThreadCheck::noteMayWait("the record database");
    std::lock_guard lock(m_mutex);
    return openLocked() && updateFileSizeLocked(model);
}

bool RecordFileManager::updateFileSizeLocked(const RecordFileModel &model)
{
    const RecordFileModel values(model);
    int changes = 0;
    const bool ok = executeLocked("UPDATE qv_record_file SET file_size = ? , update_time = ? WHERE id = ?",
                                  [&values](sqlite3_stmt *statement) {
                                      return bindValues(statement, {values.fileSize(),
                                                                    secondsSince1970(values.updateTime()),
                                                                    values.fileId()});
                                  },
                                  &changes);
    return finishRowUpdate(ok, changes, values.fileId());
}

bool RecordFileManager::updateMeasuresWithModel(RecordFileModel &model)
{
    MainThreadCheck::noteMayWait("the record database");
    std::lock_guard lock(m_mutex);
    return openLocked() && updateMeasuresLocked(model);
}

// Shared by updateMeasuresWithModel() and updateMeasuresOfStoredRow(), which have locked and
// opened the database already. The row is found by the model's id, so the model must have been
// stored or read before.
bool RecordFileManager::updateMeasuresLocked(const RecordFileModel &model)
{
    const RecordFileModel values(model);
    int changes = 0;
    const bool ok =
        executeLocked("UPDATE qv_record_file SET file_size = ? , file_duration = ? , update_time = ? WHERE id = ?",
                      [&values](sqlite3_stmt *statement) {
                          return bindValues(statement, {values.fileSize(), values.fileDuration(),
                                                        secondsSince1970(values.updateTime()), values.fileId()});
                      },
                      &changes);
    return finishRowUpdate(ok, changes, values.fileId());
}

// Removes the row only; the file is the business of deleteFileWithModel(). A DELETE that matches
// no row also ends with SQLITE_DONE, so an id that is already gone counts as success and is
// announced.
bool RecordFileManager::deleteDataWithModel(const RecordFileModel &model)
{
    MainThreadCheck::noteMayWait("the record database");
    std::lock_guard lock(m_mutex);
    if (!openLocked())
        return false;
    const qint64 fileId = model.fileId();
    const bool ok = executeLocked("DELETE FROM qv_record_file where id = ?",
                                  [fileId](sqlite3_stmt *statement) { return bindValues(statement, {fileId}); });
    if (!ok)
        return false;
    LOG_INFO(QStringLiteral("delete data from db success."));
    postDataChanged(fileId, kChangeDeleted);
    return true;
}

// Refuses what could not be one plain name in a folder: "a/b" would point elsewhere, and "." and
// ".." are folders. Control characters such as a tab or a line break are refused too, while spaces
// and dots within a name pass.
bool RecordFileManager::isAcceptableBaseName(const QString &name)
{
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String(".."))
        return false;
    for (const QChar c : name) {
        if (c == QLatin1Char('/') || c.unicode() == 0 || c.category() == QChar::Other_Control)
            return false;
    }
    return true;
}

// Renames the file and then the model, but writes no row; renameRecord() adds that. On each
// failure the model still has its old name and path.
bool RecordFileManager::renameFile(const QString &newBaseName, RecordFileModel &model)
{
    const QString oldPath = model.filePath();
    if (!isAcceptableBaseName(newBaseName)) {
        LOG_ERROR(QStringLiteral("file rename refused: \"%1\" is not a file name").arg(newBaseName));
        return false;
    }
    const QFileInfo oldInfo(oldPath);
    // exists() follows a symbolic link and is false when its target is gone, so isSymLink() is
    // asked as well: a dangling link is still an entry that can be renamed.
    if (oldPath.isEmpty() || (!oldInfo.exists() && !oldInfo.isSymLink())) {
        LOG_ERROR(QStringLiteral("file rename failed: no file at path:%1").arg(oldPath));
        return false;
    }
    // The caller gives the name without its extension, and the old file's last one is put back:
    // "talk" for "clip.part.mp4" gives "talk.mp4".
    const QString newFileName = QStringLiteral("%1.%2").arg(newBaseName, oldInfo.suffix());
    const QString folder = oldInfo.absolutePath();
    const QString newPath = QDir(folder).filePath(newFileName);
    if (QFileInfo(newPath).absolutePath() != folder) {
        LOG_ERROR(QStringLiteral("file rename refused: %1 leaves the folder %2").arg(newPath, folder));
        return false;
    }
    const QFileInfo newInfo(newPath);
    // A dangling link in the way counts as taken too. The check gives a clear message in the log;
    // QFile::rename() by itself also refuses a target that exists.
    if (newInfo.exists() || newInfo.isSymLink()) {
        LOG_ERROR(QStringLiteral("file already exists at path:%1").arg(newPath));
        return false;
    }
    QFile file(oldPath);
    if (!file.rename(newPath)) {
        LOG_ERROR(QStringLiteral("file rename failed error:%1").arg(file.errorString()));
        return false;
    }
    model.setFileName(newFileName);
    model.setFilePath(newPath);
    return true;
}

// The file is renamed first and its row written second, so a file that cannot be renamed leaves
// the table alone. If the row then fails, the file and the model go back to what `before` holds,
// and the renaming is announced only when both steps worked.
bool RecordFileManager::renameRecord(const QString &newBaseName, RecordFileModel &model)
{
    const RecordFileModel before(model);
    if (!renameFile(newBaseName, model))
        return false;
    if (updateDataWithModel(model)) {
        const QVariantMap userInfo{{QString::fromLatin1(kOldPathKey), before.filePath()},
                                   {QString::fromLatin1(kNewPathKey), model.filePath()}};
        DispatchQueue::main().async([userInfo] {
            NotificationCenter::defaultCenter().post(QString::fromLatin1(kNotificationRecordFileRenamed), nullptr,
                                                     userInfo);
        });
        return true;
    }
    // The row still names the old file: the file takes its old name again.
    const QString renamedPath = model.filePath();
    // If the file cannot go back, the model keeps the new path, since that is where the file now
    // lies, although the row still has the old one.
    if (!QFile::rename(renamedPath, before.filePath()))
        LOG_ERROR(QStringLiteral("cannot give %1 its old name %2 back after the row could not be written")
                      .arg(renamedPath, before.filePath()));
    else
        model = before;
    LOG_ERROR(QStringLiteral("rename of %1 undone: its row could not be written").arg(before.filePath()));
    return false;
}

// Success means that no file is left at the path, so a path that is empty or already free returns
// true. A symbolic link is removed itself, not its target; a folder or another special file is
// refused.
bool RecordFileManager::deleteFileWithModel(const RecordFileModel &model)
{
    const QString path = model.filePath();
    const QFileInfo info(path);
    if (path.isEmpty() || (!info.exists() && !info.isSymLink()))
        return true;
    if (!info.isSymLink() && !info.isFile()) {
        LOG_ERROR(QStringLiteral("delete file at path:%1 failed error:%2").arg(path, QStringLiteral("not a regular file")));
        return false;
    }
    QFile file(path);
    if (!file.remove()) {
        LOG_ERROR(QStringLiteral("delete file at path:%1 failed error:%2").arg(path, file.errorString()));
        return false;
    }
    return true;
}
