#pragma once

#include <QDateTime>
#include <QString>

#include <memory>
#include <mutex>

// One recorded file: a row of the record database, with its display texts and file
// operations. Every field is read and written under the model's own lock.
class RecordFileModel
{
public:
    RecordFileModel() = default;
    RecordFileModel(const RecordFileModel &other);
    RecordFileModel &operator=(const RecordFileModel &other);

    qint64 fileId() const;
    void setFileId(const qint64 &value);
    QString fileName() const;
    void setFileName(const QString &value);
    double fileDuration() const;
    void setFileDuration(const double &seconds);
    qint64 fileSize() const;
    void setFileSize(const qint64 &bytes);
    QString filePath() const;
    void setFilePath(const QString &value);
    bool isAudio() const;
    void setIsAudio(const bool &value);
    QDateTime createTime() const; // invalid when unset
    void setCreateTime(const QDateTime &value);
    QDateTime updateTime() const; // invalid when unset
    void setUpdateTime(const QDateTime &value);

    // "HH:mm:ss" from one second on (hours not limited to two digits), "mm:ss.zzz" below.
    QString durationString() const;
    QString sizeString() const;
    // The creation time as "yyyy-MM-dd HH:mm" in local time.
    QString dateString() const;
    bool fileExists() const;
    void playRecord() const;
    void openFolder() const;

    // Through the shared record store (ConfigManager::recordStore()): each runs on the
    // store's queue and waits for it, so never on the main thread.
    bool saveDataToDB();
    bool updateDataToDB();
    // Writes only the size (and update time), so a rename made meanwhile is kept.
    bool updateFileSizeToDB();
    // Writes only the size and the duration, measured from the file.
    bool updateMeasuresToDB();
    // Deletes the row, then (only when that worked) the file.
    bool deleteDataFromDB();
    void deleteRecord();
    // Renames the file and its row together, or neither (see RecordFileManager::renameRecord).
    bool renameRecord(const QString &newBaseName);

private:
    mutable std::mutex m_mutex;
    qint64 m_fileId = 0;
    QString m_fileName;
    double m_fileDuration = 0;
    qint64 m_fileSize = 0;
    QString m_filePath;
    bool m_isAudio = false;
    QDateTime m_createTime;
    QDateTime m_updateTime;
};

using RecordFileModelPtr = std::shared_ptr<RecordFileModel>;
