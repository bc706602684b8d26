#pragma once

#include "engine/RecordFileModel.h"

#include <QList>
#include <QString>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>

class DispatchQueue;
struct sqlite3;
struct sqlite3_stmt;

// Why the record database could not be used: the file and SQLite's own words for it.
struct RecordDatabaseError
{
    QString path;    // the database file
    QString message; // SQLite's message (sqlite3_errmsg), or what the check of the file found
    int code = 0;    // SQLite's result code; 0 when there was no failure

    bool isError() const { return code != 0; }
    // "<path>: <message>", for the log and for the user.
    QString text() const;
};

// What a read of one row found: the row, no row with that id, or a failure to read (the
// database locked by another program for too long, damaged, gone).
struct RecordRowRead
{
    enum class Status { Found, Absent, Failed };
    Status status = Status::Failed;
    RecordFileModelPtr row;    // when found
    RecordDatabaseError error; // when the read failed
};

// The record database "qv_data.db": one table "qv_record_file" with a row per
// recorded file. In the application it is owned by the record store (RecordStore), whose
// queue runs every call; nothing else holds it. Every operation runs alone on the one connection (under one lock);
// every value reaches SQLite as a bound parameter (a value it refuses fails the call, and
// the statement is not run). After each successful insert,
// update or delete, "kNotificationRecordFileDataChanged" is posted on the main queue,
// its user info naming the row ("id", qint64) and the kind of change ("change": one of
// the kChange texts below). Every call but the constructor may wait for the disk and for
// another connection's lock: never on the main thread.
//
// The file is opened and checked on first use. A file that is not a readable database
// is moved aside (kept as "qv_data.db.corrupt-<time>", with its journal) and a new
// one is made in its place; the recordings of the output folder are then listed again
// by the launch scan (RecordFileRecovery). A row that cannot be written now (the file
// is locked by another program for longer than kBusyTimeoutMs, or the disk is full) is
// kept by storeRow() and written once it can be, on the queue given to the constructor
// (the record store's) or, without one, on a worker of the manager's own.
class RecordFileManager
{
public:
    static constexpr const char *kNotificationRecordFileDataChanged = "kNotificationRecordFileDataChanged";
    static constexpr const char *kChangedIdKey = "id";
    static constexpr const char *kChangeKindKey = "change";
    static constexpr const char *kChangeInserted = "insert";
    static constexpr const char *kChangeUpdated = "update";
    static constexpr const char *kChangeDeleted = "delete";
    // Posted on the main queue when a damaged database file was moved aside and a new one
    // made; "path" names where the old file is kept (see takeMovedAsidePath()).
    static constexpr const char *kNotificationRecordDatabaseMovedAside = "kNotificationRecordDatabaseMovedAside";
    static constexpr const char *kMovedAsidePathKey = "path";
    // After a rename of a recording's file and row, posted on the main queue with the old
    // and the new path, so that whatever holds the file open follows it.
    static constexpr const char *kNotificationRecordFileRenamed = "kNotificationRecordFileRenamed";
    static constexpr const char *kOldPathKey = "oldPath";
    static constexpr const char *kNewPathKey = "newPath";
    static constexpr const char *kCreateTableStatement =
        "CREATE TABLE IF NOT EXISTS qv_record_file ( id integer PRIMARY KEY AUTOINCREMENT NOT NULL, file_name "
        "varchar(256), file_duration integer, file_size integer, file_path varchar(256), is_audio integer(2), "
        "create_time datetime, update_time datetime )";
    // How long a write waits for another connection's lock on the file before it fails.
    static constexpr int kBusyTimeoutMs = 3000;

    // How often a kept row is tried again.
    static constexpr int kRetryIntervalMs = 2000;

    // What became of a row given to storeRow().
    enum class StoreOutcome {
        Stored, // written now (the model has its id)
        Kept,   // the database cannot be written now: the row is written once it can be
        Failed, // the database refused the row
    };
    // Why the database could not be used, as the last failed call found it.
    enum class Unavailability { None, Locked, DiskFull, Damaged, Other };

    // Keeps the path; the file is opened (created when missing), checked and given its
    // table on first use, on the caller's thread. Kept rows are tried again on
    // `retryQueue` when given (it must outlive the manager's use of it), else on a worker
    // of the manager's own.
    explicit RecordFileManager(QString dbPath, DispatchQueue *retryQueue = nullptr);
    ~RecordFileManager();
    RecordFileManager(const RecordFileManager &) = delete;
    RecordFileManager &operator=(const RecordFileManager &) = delete;

    QString dbPath() const { return m_dbPath; }

    bool createPhotosTable();
    // Every row, newest creation time first; nothing when the database cannot be read.
    std::optional<QList<RecordFileModelPtr>> getAllRecordFileData();
    // The row with this id, or whether there is none or it could not be read.
    RecordRowRead getDataWithFileId(qint64 fileId);

    // Inserts a new row and sets the model's fileId.
    bool insertDataWithModel(RecordFileModel &model);
    // Writes name, size, path and update time of the model's row; NO when no row has its id.
    bool updateDataWithModel(RecordFileModel &model);
    // Writes only size and update time of the model's row; NO when no row has its id.
    bool updateFileSizeWithModel(RecordFileModel &model);
    // Writes only what measuring the file gives, size and duration (and the update time),
    // so a rename made meanwhile is kept; NO when no row has its id.
    bool updateMeasuresWithModel(RecordFileModel &model);
    bool deleteDataWithModel(const RecordFileModel &model);

    // Inserts a new row for the model, or (when the database cannot be written now) keeps
    // the model and inserts it, with the values it then holds, once the database can be
    // written again; the insert is announced as any other. A kept row lives in memory
    // only: should the application end first, the launch scan lists its file.
    StoreOutcome storeRow(const RecordFileModelPtr &model);
    // Writes the model's size and duration (and update time) into its row; for a row still
    // kept, they go in with the row. False when the row is neither stored nor kept.
    bool updateMeasuresOfStoredRow(const RecordFileModelPtr &model);
    // The rows kept for later, in the order given.
    QList<RecordFileModelPtr> keptRows() const;
    Unavailability lastUnavailability() const;
    // The last failure to open, check, read or write the database (the file and SQLite's
    // message); no error once the database was opened and checked again.
    RecordDatabaseError lastError() const;
    // Where the last damaged database file was moved aside, once: empty when none was, or
    // when it was handed out already. Never waits for the database: any thread.
    QString takeMovedAsidePath();

    // Renames the file on disk within its folder to `newBaseName` plus the old
    // extension and updates the model's name and path; the database is not touched.
    bool renameFile(const QString &newBaseName, RecordFileModel &model);
    // Renames the file and its row together: when the row cannot be written, the file
    // gets its old name back and the model is left as it was.
    bool renameRecord(const QString &newBaseName, RecordFileModel &model);
    // Removes the model's file (a regular file or a link, never a folder); a file
    // that is already gone counts as removed. The database is not touched.
    bool deleteFileWithModel(const RecordFileModel &model);

    // Whether `name` may name a file inside a folder: not empty, not "." or "..",
    // no "/", NUL or control characters.
    static bool isAcceptableBaseName(const QString &name);

private:
    enum class Health { Ready, Busy, Damaged, Failed };

    bool openLocked();
    Health openAndCheckLocked();
    Health checkLocked();
    bool moveAsideLocked();
    // Prepares `sql`, binds its values with `bind` (which answers SQLite's result of the
    // binds) and runs it; a failure at any step is logged and noted, and answers false.
    bool executeLocked(const char *sql, const std::function<int(sqlite3_stmt *)> &bind, int *changes = nullptr);
    bool insertLocked(RecordFileModel &model);
    bool updateFileSizeLocked(const RecordFileModel &model);
    bool updateMeasuresLocked(const RecordFileModel &model);
    // Notes why the last statement failed (from SQLite's code).
    void noteFailureLocked(int code, const QString &message);
    // As above, with the connection's own message.
    void noteFailureLocked(int code);
    void logDatabaseError();
    bool failureIsPassingLocked() const;
    void scheduleRetry();
    void retryKeptRows();
    static void postDataChanged(qint64 fileId, const char *change);
    static bool finishRowUpdate(bool executed, int changes, qint64 fileId);

    const QString m_dbPath;
    mutable std::mutex m_mutex;
    sqlite3 *m_db = nullptr;
    bool m_checked = false;                             // under m_mutex
    Unavailability m_unavailable = Unavailability::None; // under m_mutex
    RecordDatabaseError m_lastError;                    // under m_mutex
    mutable std::mutex m_noticeMutex; // taken inside m_mutex, never the other way round
    QString m_movedAsidePath;         // under m_noticeMutex
    QList<RecordFileModelPtr> m_kept;                   // under m_mutex
    bool m_retryScheduled = false;                      // under m_mutex
    DispatchQueue *const m_givenRetryQueue;             // not owned
    // Last: its thread stops before the rest goes.
    std::unique_ptr<DispatchQueue> m_retryQueue;
};
