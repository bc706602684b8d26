/*
 * Holds the data of one recording behind a mutex, formats it for display and passes its database
 * work to the shared record store. Copies and accessors take the model's own lock, so fields can
 * be read and set from different threads. The database methods all go through one helper, which
 * runs a manager call on the store's queue and blocks until it returns. They need the
 * configuration to have its record store ready, and answer false otherwise.
 */
#include "engine/RecordFileModel.h"

#include "engine/ConfigManager.h"
#include "engine/EngineLocalization.h"
#include "appcore/FinderManager.h"
#include "engine/RecordFileManager.h"
#include "engine/RecordStore.h"
#include "platform/core/Log.h"

#include <QDesktopServices>
#include <QFileInfo>
#include <QUrl>

#include <cmath>
#include <functional>

// Fields start at their defaults and are then filled by the assignment, which locks the source;
// the new object gets its own mutex.
RecordFileModel::RecordFileModel(const RecordFileModel &other)
{
    *this = other;
}

RecordFileModel &RecordFileModel::operator=(const RecordFileModel &other)
{
    // Self-assignment must leave before the lock below, which would otherwise be asked to take the
    // same mutex twice.
    if (this == &other)
        return *this;
    // Both mutexes are taken together with deadlock avoidance, so two threads assigning a to b and
    // b to a cannot block each other.
    std::scoped_lock lock(m_mutex, other.m_mutex);
    m_fileId = other.m_fileId;
    m_fileName = other.m_fileName;
    m_fileDuration = other.m_fileDuration;
    m_fileSize = other.m_fileSize;
    m_filePath = other.m_filePath;
    m_isAudio = other.m_isAudio;
    m_createTime = other.m_createTime;
    m_updateTime = other.m_updateTime;
    return *this;
}

// Generates a locked getter and setter for one field. The getter returns a copy made under the
// lock, so it stays valid after later writes. The lock covers a single call: two getters in a row
// may see values from before and after another thread's change.
#define MODEL_FIELD(Type, getter, setter, member)                                                                      \
    Type RecordFileModel::getter() const                                                                                \
    {                                                                                                                  \
        std::lock_guard lock(m_mutex);                                                                                 \
        return member;                                                                                                 \
    }                                                                                                                  \
    void RecordFileModel::setter(const Type &value)                                                                    \
    {                                                                                                                  \
        std::lock_guard lock(m_mutex);                                                                                 \
        member = value;                                                                                                \
    }

MODEL_FIELD(qint64, fileId, setFileId, m_fileId)
MODEL_FIELD(double, fileDuration, setFileDuration, m_fileDuration)
MODEL_FIELD(qint64, fileSize, setFileSize, m_fileSize)
MODEL_FIELD(bool, isAudio, setIsAudio, m_isAudio)
MODEL_FIELD(QString, fileName, setFileName, m_fileName)
MODEL_FIELD(QString, filePath, setFilePath, m_filePath)
MODEL_FIELD(QDateTime, createTime, setCreateTime, m_createTime)
MODEL_FIELD(QDateTime, updateTime, setUpdateTime, m_updateTime)

#undef MODEL_FIELD

QString RecordFileModel::durationString() const
{
    // NaN also becomes 0 here, because the comparison inside std::max is false for it.
    const double d = std::max(0.0, fileDuration()); // a negative length would wrap the unsigned parts
    const auto whole = static_cast<unsigned long>(d);
    // From one second up the fraction is dropped: 3725.9 gives 3725 whole seconds and "01:02:05".
    if (d >= 1.0)
        return QString::asprintf("%02lu:%02lu:%02lu", whole / 3600, (whole / 60) % 60, whole % 60);
    // Below one second the milliseconds are shown, cut rather than rounded: 0.25 gives
    // "00:00.250". The minutes and seconds are 00 on this path.
    const auto milliseconds = static_cast<unsigned long>((d - std::floor(d)) * 1000.0);
    return QString::asprintf("%02lu:%02lu.%03lu", (whole / 60) % 60, whole % 60, milliseconds);
}

// Negative sizes take the zero text too.
QString RecordFileModel::sizeString() const
{
    // An empty file (or one not measured yet) reads as the words for zero, as the recording's
    // own size does, not as the formatter's "ZeroKB".
    if (fileSize() < 1)
        return engineLocalizedString(QStringLiteral("record_size_zero_byte"));
    return FinderManager::fileSizeFromByte(fileSize());
}

QString RecordFileModel::dateString() const
{
    const QDateTime created = createTime();
    // A model without a valid creation time shows as an empty string.
    if (!created.isValid())
        return QString();
    return created.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm"));
}

bool RecordFileModel::fileExists() const
{
    // The path is read once, so both tests below look at the same value even if a rename changes
    // it meanwhile.
    const QString path = filePath();
    return !path.isEmpty() && QFileInfo::exists(path);
}

void RecordFileModel::playRecord() const
{
    // fromLocalFile builds the URL from a plain path, so characters such as "#" or "%" in a file
    // name are not taken as URL syntax. A failure is only logged; the caller is not told.
    if (!QDesktopServices::openUrl(QUrl::fromLocalFile(filePath())))
        LOG_ERROR(QStringLiteral("cannot open %1").arg(filePath()));
}

void RecordFileModel::openFolder() const
{
    FinderManager::selectFileInFinderWithPath(filePath());
}

namespace {
// Runs `work` with the database on the shared record store's queue and waits for it;
// false when there is no store or it took no more work.
bool throughSharedStore(const std::function<bool(RecordFileManager &)> &work)
{
    // The local shared_ptr keeps the store alive until the wait below is over.
    const std::shared_ptr<RecordStore> store = ConfigManager::sharedInstance().recordStore();
    if (!store) {
        LOG_ERROR(QStringLiteral("record database used before the configuration was loaded"));
        return false;
    }
    // An empty result, meaning the work was not run, becomes false, so callers cannot tell it from
    // a failed database call.
    return store->performAndWait(work).value_or(false);
}
} // namespace

bool RecordFileModel::saveDataToDB()
{
    // Capturing this is sound because the call does not return before the work is done. On success
    // the model carries its new row id, which the update and delete calls rely on.
    return throughSharedStore([this](RecordFileManager &database) { return database.insertDataWithModel(*this); });
}

bool RecordFileModel::updateDataToDB()
{
    // Name and path are written as well, so a model holding an old name would overwrite a rename;
    // updateMeasuresToDB leaves those columns alone.
    return throughSharedStore([this](RecordFileManager &database) { return database.updateDataWithModel(*this); });
}

bool RecordFileModel::updateFileSizeToDB()
{
    return throughSharedStore([this](RecordFileManager &database) { return database.updateFileSizeWithModel(*this); });
}

bool RecordFileModel::updateMeasuresToDB()
{
    return throughSharedStore([this](RecordFileManager &database) { return database.updateMeasuresWithModel(*this); });
}

bool RecordFileModel::deleteDataFromDB()
{
    return throughSharedStore([this](RecordFileManager &database) {
        // The row goes first, and the file is touched only if that succeeded, so a failed delete
        // leaves the recording on disk. False can also mean that the row is gone but the file
        // could not be removed.
        return database.deleteDataWithModel(*this) && database.deleteFileWithModel(*this);
    });
}

void RecordFileModel::deleteRecord()
{
    deleteDataFromDB();
}

bool RecordFileModel::renameRecord(const QString &newBaseName)
{
    // The name is captured by reference, which holds only because the helper waits for the work to
    // finish.
    return throughSharedStore(
        [this, &newBaseName](RecordFileManager &database) { return database.renameRecord(newBaseName, *this); });
}
