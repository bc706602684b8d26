/*
 * Appends formatted log lines to one file at a time and rolls over to a new one by age or size.
 * sink_it_() drives everything: the first line goes through openCurrentFile(), which prefers the
 * newest existing file, and later lines go through needsNewFile() and, if due, createNewFile().
 * Which files exist and how old they are is read back from their names by logFiles(), so no index
 * is stored. base_sink calls sink_it_() and flush_() with mutex_ held and the two public path
 * getters lock it themselves, so the private helpers must not lock it again.
 */
#include "shell/RollingLogFileSink.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>
#include <spdlog/pattern_formatter.h>

namespace {

const QString kDateFormat = QStringLiteral("yyyy-MM-dd");
const QString kTimeFormat = QStringLiteral("HH-mm-ss-zzz");

} // namespace

RollingLogFileSink::RollingLogFileSink(Options options)
    : spdlog::sinks::base_sink<std::mutex>(
          std::make_unique<spdlog::pattern_formatter>("%Y/%m/%d %H:%M:%S:%e  %v", spdlog::pattern_time_type::local))
    , options_(std::move(options))
{
    // With a negative limit the surplus in deleteOldFiles() would exceed the length of the list
    // and the loop would index past its end.
    options_.maximumNumberOfLogFiles = std::max(1, options_.maximumNumberOfLogFiles);
    QDir().mkpath(options_.directory);
}

RollingLogFileSink::~RollingLogFileSink()
{
    closeFile();
}

QString RollingLogFileSink::currentLogFilePath()
{
    std::lock_guard lock(mutex_);
    return currentPath_;
}

QStringList RollingLogFileSink::sortedLogFilePaths()
{
    std::lock_guard lock(mutex_);
    QStringList paths;
    for (const LogFile &file : logFiles())
        paths.append(file.path);
    return paths;
}

QString RollingLogFileSink::fileNameFor(const QString &prefix, const QDateTime &creationTime)
{
    // UTC keeps the names in order of creation across time zone and daylight saving changes;
    // logFiles() reads them back as UTC.
    const QDateTime utc = creationTime.toUTC();
    return QStringLiteral("%1 %2--%3.log").arg(prefix, utc.toString(kDateFormat), utc.toString(kTimeFormat));
}

void RollingLogFileSink::sink_it_(const spdlog::details::log_msg &msg)
{
    const QDateTime current = QDateTime::fromMSecsSinceEpoch(
        std::chrono::duration_cast<std::chrono::milliseconds>(now().time_since_epoch()).count(), Qt::UTC);
    // No file is made until something is logged. After a failed open file_ is still null, so the
    // next line tries the whole opening again.
    if (!file_)
        openCurrentFile(current);
    else if (needsNewFile(current))
        createNewFile(current);
    if (!file_)
        return; // the folder cannot be written: the line is lost, the caller goes on

    spdlog::memory_buf_t formatted;
    formatter_->format(msg, formatted);
    const size_t written = std::fwrite(formatted.data(), 1, formatted.size(), file_);
    // Every line reaches the system at once, so that a crash loses nothing written.
    std::fflush(file_);
    currentSize_ += qint64(written);
}

void RollingLogFileSink::flush_()
{
    if (file_)
        std::fflush(file_);
}

std::chrono::system_clock::time_point RollingLogFileSink::now() const
{
    return options_.clock ? options_.clock() : std::chrono::system_clock::now();
}

QList<RollingLogFileSink::LogFile> RollingLogFileSink::logFiles() const
{
    // The optional third group is the number that createNewFile() adds on a name clash; without it
    // captured(3) is empty and toInt() gives 0.
    static const QRegularExpression pattern(
        QStringLiteral("^(\\d{4}-\\d{2}-\\d{2})--(\\d{2}-\\d{2}-\\d{2}-\\d{3})(?: (\\d+))?\\.log$"));
    const QString prefix = options_.fileNamePrefix + QLatin1Char(' ');
    QList<LogFile> files;
    const QFileInfoList entries = QDir(options_.directory).entryInfoList(QDir::Files | QDir::Hidden);
    for (const QFileInfo &entry : entries) {
        const QString name = entry.fileName();
        if (!name.startsWith(prefix))
            continue;
        const QRegularExpressionMatch match = pattern.match(name.mid(prefix.size()));
        if (!match.hasMatch())
            continue;
        const QDate date = QDate::fromString(match.captured(1), kDateFormat);
        const QTime time = QTime::fromString(match.captured(2), kTimeFormat);
        // The pattern checks digits only, so a month 13 or an hour 25 gets this far and is
        // rejected here.
        if (!date.isValid() || !time.isValid())
            continue;
        files.append(LogFile{entry.absoluteFilePath(), QDateTime(date, time, Qt::UTC), match.captured(3).toInt()});
    }
    // The sequence is compared as a number, so 10 sorts after 2, which a comparison of the names
    // would reverse.
    std::sort(files.begin(), files.end(), [](const LogFile &a, const LogFile &b) {
        if (a.creationTime != b.creationTime)
            return a.creationTime < b.creationTime;
        return a.sequence < b.sequence;
    });
    return files;
}

bool RollingLogFileSink::needsNewFile(const QDateTime &now) const
{
    // Tested before a line is written, so a file may pass the limit by its last line: at 1048575
    // bytes with a limit of 1048576 it still takes one more.
    if (currentSize_ >= options_.maximumFileSize)
        return true;
    // Seconds become milliseconds: 86400 gives 86400000. If the clock was set back the age is
    // negative and the file is kept.
    return currentCreationTime_.msecsTo(now) >= qint64(options_.rollingFrequency.count()) * 1000;
}

void RollingLogFileSink::openCurrentFile(const QDateTime &now)
{
    // The newest file goes on receiving lines until it is too old or too large, so
    // that a new launch does not push an old file out at once.
    const QList<LogFile> files = logFiles();
    if (!files.isEmpty()) {
        const LogFile &newest = files.constLast();
        file_ = std::fopen(QFile::encodeName(newest.path).constData(), "ab");
        if (file_) {
            // needsNewFile() reads these members, so they are set before it is asked. If the file
            // turns out too old or too large, createNewFile() closes it again.
            currentPath_ = newest.path;
            currentCreationTime_ = newest.creationTime;
            currentSize_ = QFileInfo(newest.path).size();
            if (!needsNewFile(now)) {
                deleteOldFiles();
                return;
            }
        }
    }
    createNewFile(now);
}

void RollingLogFileSink::createNewFile(const QDateTime &now)
{
    closeFile();
    // Repeated here because the folder may have been removed since the constructor ran.
    QDir().mkpath(options_.directory);
    const QDir directory(options_.directory);
    QString path = directory.filePath(fileNameFor(options_.fileNamePrefix, now));
    for (int sequence = 2; QFileInfo::exists(path); ++sequence) {
        QString name = fileNameFor(options_.fileNamePrefix, now);
        // The number goes in front of the four characters of ".log": a second file of the same
        // millisecond ends in " 2.log".
        name.insert(name.size() - 4, QStringLiteral(" %1").arg(sequence));
        path = directory.filePath(name);
    }
    file_ = std::fopen(QFile::encodeName(path).constData(), "ab");
    if (!file_)
        return;
    currentPath_ = path;
    currentCreationTime_ = now;
    currentSize_ = 0;
    // Runs after the new file exists, so that the file is counted against the limit.
    deleteOldFiles();
}

void RollingLogFileSink::deleteOldFiles()
{
    const QList<LogFile> files = logFiles();
    // Files are sorted oldest first: with 5 files and a limit of 3 the surplus is 2, and indexes 0
    // and 1 are looked at. A negative surplus skips the loop.
    const qsizetype surplus = files.size() - options_.maximumNumberOfLogFiles;
    for (qsizetype i = 0; i < surplus; ++i) {
        if (files.at(i).path != currentPath_)
            QFile::remove(files.at(i).path);
    }
}

void RollingLogFileSink::closeFile()
{
    if (file_)
        std::fclose(file_);
    // The null handle makes the next line open a file again instead of writing to a closed one.
    file_ = nullptr;
    currentPath_.clear();
}
