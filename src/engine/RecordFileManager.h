#pragma once

#include "engine/RecordFileModel.h"

#include <QList>
#include <QString>

#include <mutex>
#include <optional>

struct sqlite3;
struct sqlite3_stmt;

// The record database "qv_data.db": one table "qv_record_file" with a row per
// recorded file. Every operation runs alone on the one connection (under one lock);
// every value reaches SQLite as a bound parameter. After each successful insert,
// update or delete, "kNotificationRecordFileDataChanged" is posted on the main queue,
// its user info naming the row ("id", qint64) and the kind of change ("change": one of
// the kChange texts below). Every call but the constructor may wait for the disk and for
// another connection's lock: never on the main thread.
class RecordFileManager
{
public:
    static constexpr const char *kNotificationRecordFileDataChanged = "kNotificationRecordFileDataChanged";
    static constexpr const char *kChangedIdKey = "id";
    static constexpr const char *kChangeKindKey = "change";
    static constexpr const char *kChangeInserted = "insert";
    static constexpr const char *kChangeUpdated = "update";
    static constexpr const char *kChangeDeleted = "delete";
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

    // Keeps the path and creates the table (opening the database file, created when missing).
    explicit RecordFileManager(QString dbPath);
    ~RecordFileManager();
    RecordFileManager(const RecordFileManager &) = delete;
    RecordFileManager &operator=(const RecordFileManager &) = delete;

    QString dbPath() const { return m_dbPath; }

    bool createPhotosTable();
    // Every row, newest creation time first; nothing when the database cannot be opened.
    std::optional<QList<RecordFileModelPtr>> getAllRecordFileData();
    RecordFileModelPtr getDataWithFileId(qint64 fileId);

    // Inserts a new row and sets the model's fileId.
    bool insertDataWithModel(RecordFileModel &model);
    // Writes name, size, path and update time of the model's row; NO when no row has its id.
    bool updateDataWithModel(RecordFileModel &model);
    // Writes only size and update time of the model's row; NO when no row has its id.
    bool updateFileSizeWithModel(RecordFileModel &model);
    bool deleteDataWithModel(const RecordFileModel &model);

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
    bool openLocked();
    bool executeLocked(const char *sql, const std::function<void(sqlite3_stmt *)> &bind, int *changes = nullptr);
    void logDatabaseError();
    static void postDataChanged(qint64 fileId, const char *change);
    static bool finishRowUpdate(bool executed, int changes, qint64 fileId);

    const QString m_dbPath;
    std::mutex m_mutex;
    sqlite3 *m_db = nullptr;
};
