#include "shell/ZXFileLoger.h"

#include "platform/core/Log.h"
#include "platform/core/LogHygiene.h"
#include "shell/CrashCapture.h"
#include "shell/RollingLogFileSink.h"
#include "shell/base/VersionUtil.h"

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QUuid>

#include <minizip/zip.h>
#include <spdlog/async_logger.h>
#include <spdlog/details/thread_pool.h>
#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>
#include <pthread.h>
#include <sys/stat.h>

namespace {

constexpr qint64 kReadBlockSize = 16 * 1024;
constexpr int kDeflateMemoryLevel = 8;
// "Version made by" Unix, so that readers take the permissions from the upper half of
// the external attributes.
constexpr uLong kVersionMadeByUnix = (3u << 8) | 30u;
// File names are UTF-8.
constexpr uLong kFlagUtf8Names = 1u << 11;
constexpr size_t kAsyncQueueSize = 8192;

const char *kConsolePattern = "%Y/%m/%d %H:%M:%S:%e  %v";

// An empty ".DS_Store" file in a folder of its own in the temporary directory: added
// under an empty folder's name, it keeps that folder in the archive. Made once per
// process; empty when the folder cannot be made (a later call tries again).
QString temporaryPathForDiscardableFile()
{
    static std::mutex mutex;
    static QString discardablePath;
    std::lock_guard lock(mutex);
    if (!discardablePath.isEmpty())
        return discardablePath;
    const QString folder = QDir(QDir::tempPath()).filePath(QUuid::createUuid().toString(QUuid::WithoutBraces));
    if (!QDir().mkpath(folder))
        return {};
    const QString path = QDir(folder).filePath(QStringLiteral(".DS_Store"));
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || !file.commit())
        return {};
    discardablePath = path;
    return discardablePath;
}

zip_fileinfo entryInfoFor(const QString &filePath, const QFileInfo &info)
{
    zip_fileinfo entryInfo{};
    const QDateTime modified = info.lastModified().toLocalTime();
    const QDate date = modified.date();
    const QTime time = modified.time();
    // The zip format cannot hold a time before 1980.
    const bool representable = date.year() >= 1980;
    entryInfo.tmz_date.tm_year = uInt(representable ? date.year() : 1980);
    entryInfo.tmz_date.tm_mon = uInt(representable ? date.month() - 1 : 0);
    entryInfo.tmz_date.tm_mday = uInt(representable ? date.day() : 1);
    entryInfo.tmz_date.tm_hour = uInt(representable ? time.hour() : 0);
    entryInfo.tmz_date.tm_min = uInt(representable ? time.minute() : 0);
    entryInfo.tmz_date.tm_sec = uInt(representable ? time.second() : 0);
    struct stat status{};
    if (::stat(QFile::encodeName(filePath).constData(), &status) == 0)
        entryInfo.external_fa = uLong(status.st_mode & 0xFFFF) << 16;
    return entryInfo;
}

enum class EntryResult { Added, Skipped, Failed };

// Adds the regular file `filePath` under `entryName`. A file that cannot be read is
// skipped; only a failure of the archive itself fails.
EntryResult addFileEntry(zipFile archive, const QString &filePath, const QString &entryName)
{
    const QFileInfo info(filePath);
    // FIFOs, sockets, devices and dangling links are no files to hand to support, and
    // reading a FIFO would block the export.
    if (!info.isFile())
        return EntryResult::Skipped;
    QFile file(filePath);
    if (!file.open(QIODevice::ReadOnly))
        return EntryResult::Skipped;

    const zip_fileinfo entryInfo = entryInfoFor(filePath, info);
    const int zip64 = info.size() >= 0xFFFFFFFFLL ? 1 : 0;
    if (zipOpenNewFileInZip4_64(archive, entryName.toUtf8().constData(), &entryInfo, nullptr, 0, nullptr, 0, nullptr,
                                Z_DEFLATED, Z_DEFAULT_COMPRESSION, 0, -MAX_WBITS, kDeflateMemoryLevel,
                                Z_DEFAULT_STRATEGY, nullptr, 0, kVersionMadeByUnix, kFlagUtf8Names, zip64)
        != ZIP_OK)
        return EntryResult::Failed;

    bool written = true;
    QByteArray block(kReadBlockSize, Qt::Uninitialized);
    for (;;) {
        const qint64 count = file.read(block.data(), kReadBlockSize);
        if (count <= 0)
            break; // end of file, or a read error: the entry holds what could be read
        if (zipWriteInFileInZip(archive, block.constData(), unsigned(count)) != ZIP_OK) {
            written = false;
            break;
        }
    }
    const bool closed = zipCloseFileInZip(archive) == ZIP_OK;
    return written && closed ? EntryResult::Added : EntryResult::Failed;
}

bool isEmptyFolder(const QString &path)
{
    return QDir(path).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
}

} // namespace

ZXFileLoger &ZXFileLoger::sharedInstance()
{
    static ZXFileLoger instance;
    return instance;
}

ZXFileLoger::ZXFileLoger() = default;

ZXFileLoger::~ZXFileLoger()
{
    std::lock_guard lock(mutex_);
    tearDown();
}

void ZXFileLoger::setupLoggerWithPath(const QString &path)
{
    {
        std::lock_guard lock(mutex_);
        tearDown();

        auto console = std::make_shared<spdlog::sinks::stderr_sink_mt>();
        console->set_pattern(kConsolePattern);
        RollingLogFileSink::Options options;
        options.directory = QStringLiteral("%1/Logs").arg(path);
        options.fileNamePrefix = VersionUtil::bundleIdentifier();
        fileSink_ = std::make_shared<RollingLogFileSink>(options);
        const std::vector<spdlog::sink_ptr> sinks{console, fileSink_};

        threadPool_ = std::make_shared<spdlog::details::thread_pool>(
            kAsyncQueueSize, 1, [] { pthread_setname_np(pthread_self(), "log.writer"); });
        infoLogger_ = std::make_shared<spdlog::async_logger>("info", sinks.begin(), sinks.end(), threadPool_,
                                                             spdlog::async_overflow_policy::block);
        errorLogger_ = std::make_shared<spdlog::logger>("error", sinks.begin(), sinks.end());
        // Lines for the log file alone share the info logger's queue, so that they keep
        // their order with the lines around them.
        fileLogger_ = std::make_shared<spdlog::async_logger>("file", fileSink_, threadPool_,
                                                             spdlog::async_overflow_policy::block);
        infoLogger_->set_level(spdlog::level::info);
        errorLogger_->set_level(spdlog::level::info);
        fileLogger_->set_level(spdlog::level::info);
        Log::setLoggers(infoLogger_, errorLogger_, fileLogger_);
    }
    // Qt's own warnings (a widget, the network, a plug-in) belong in the same files.
    Log::installQtMessageHandler();
    LOG_INFO(QStringLiteral("log file init success !"));
    std::lock_guard lock(mutex_);
    path_ = path;
}

void ZXFileLoger::close()
{
    std::lock_guard lock(mutex_);
    tearDown();
}

QString ZXFileLoger::path() const
{
    std::lock_guard lock(mutex_);
    return path_;
}

namespace {

// Adds everything below `directoryPath` to `archive`, named relative to it after
// `namePrefix`; an empty folder gets a placeholder entry. False when an entry failed.
bool addDirectoryEntries(zipFile archive, const QString &directoryPath, const QString &namePrefix,
                         const ZXFileLoger::ProgressHandler &progressHandler)
{
    const QDir directory(directoryPath);
    QStringList entries;
    QDirIterator iterator(directoryPath, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                          QDirIterator::Subdirectories);
    while (iterator.hasNext())
        entries.append(iterator.next());

    bool succeeded = true;
    const qsizetype total = entries.size();
    for (qsizetype index = 0; index < total && succeeded; ++index) {
        const QString &entryPath = entries.at(index);
        const QFileInfo info(entryPath);
        const QString entryName = namePrefix + directory.relativeFilePath(entryPath);
        EntryResult result = EntryResult::Skipped;
        if (info.isDir() && !info.isSymLink()) {
            if (isEmptyFolder(entryPath)) {
                const QString placeholder = temporaryPathForDiscardableFile();
                if (!placeholder.isEmpty())
                    result = addFileEntry(archive, placeholder, entryName + QStringLiteral("/.DS_Store"));
            }
        } else {
            result = addFileEntry(archive, entryPath, entryName);
        }
        if (result == EntryResult::Failed)
            succeeded = false;
        if (progressHandler)
            progressHandler(index + 1, total);
    }
    return succeeded;
}

} // namespace

QString ZXFileLoger::createLogZip() const
{
    const QString folder = path();
    if (folder.isEmpty())
        return {};
    const QString logFolder = QStringLiteral("%1/Logs").arg(folder);
    const QString archivePath = QStringLiteral("%1/log.zip").arg(folder);
    if (!createZipFileAtPath(archivePath, {}, logFolder, false))
        return {};
    // The reports of crashes that no support server took go with the logs, in a folder of
    // their own (they hold copies of older logs of the same names).
    const QString crashFolder = CrashCapture::crashFolder(folder);
    if (QFileInfo(crashFolder).isDir()) {
        zipFile archive = zipOpen64(QFile::encodeName(archivePath).constData(), APPEND_STATUS_ADDINZIP);
        if (!archive)
            return {};
        const bool added = addDirectoryEntries(archive, crashFolder, QDir(crashFolder).dirName() + QLatin1Char('/'), {});
        if (zipClose(archive, nullptr) != ZIP_OK || !added)
            return {};
    }
    return archivePath;
}

bool ZXFileLoger::createZipFileAtPath(const QString &path, const QStringList &filePaths, const QString &directoryPath,
                                      bool keepParentDirectory, const ProgressHandler &progressHandler)
{
    zipFile archive = zipOpen64(QFile::encodeName(path).constData(), APPEND_STATUS_CREATE);
    if (!archive)
        return false;

    bool succeeded = true;
    for (const QString &filePath : filePaths) {
        if (addFileEntry(archive, filePath, QFileInfo(filePath).fileName()) == EntryResult::Failed)
            succeeded = false;
    }

    if (!directoryPath.isEmpty() && succeeded) {
        const QString namePrefix = keepParentDirectory ? QDir(directoryPath).dirName() + QLatin1Char('/') : QString();
        succeeded = addDirectoryEntries(archive, directoryPath, namePrefix, progressHandler);
    }

    const bool closed = zipClose(archive, nullptr) == ZIP_OK;
    return succeeded && closed;
}

void ZXFileLoger::tearDown()
{
    if (!infoLogger_)
        return;
    Log::setLoggers(nullptr, nullptr);
    infoLogger_.reset();
    errorLogger_.reset();
    fileLogger_.reset();
    // The pool's worker writes every line still queued before it ends.
    threadPool_.reset();
    fileSink_.reset();
    path_.clear();
}
