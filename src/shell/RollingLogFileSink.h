#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <chrono>
#include <cstdio>
#include <functional>
#include <mutex>
#include <spdlog/sinks/base_sink.h>

// The log files of the application: lines are appended to the newest file of one
// folder, and a new file starts when the current one is older than the rolling
// frequency or has reached the maximum size; the oldest files are deleted so that at
// most the configured number remain. spdlog's own rotating and daily sinks roll by
// size or at a clock time only, hence this sink.
//
// Files are named "<prefix> <UTC yyyy-MM-dd--HH-mm-ss-SSS>.log"; the time in the name
// is the file's creation time, which decides its age. Each line starts with the local
// time "yyyy/MM/dd HH:mm:ss:SSS" and two blanks.
class RollingLogFileSink final : public spdlog::sinks::base_sink<std::mutex>
{
public:
    using Clock = std::function<std::chrono::system_clock::time_point()>;

    struct Options
    {
        QString directory;
        QString fileNamePrefix;
        std::chrono::seconds rollingFrequency{86400};
        qint64 maximumFileSize = 1024 * 1024;
        int maximumNumberOfLogFiles = 3;
        Clock clock; // the system clock when empty; decides file ages and names
    };

    explicit RollingLogFileSink(Options options);
    ~RollingLogFileSink() override;

    RollingLogFileSink(const RollingLogFileSink &) = delete;
    RollingLogFileSink &operator=(const RollingLogFileSink &) = delete;

    // The file that receives lines now; empty before the first line.
    QString currentLogFilePath();

    // The log files of the folder, oldest first; files of other names are not ours.
    QStringList sortedLogFilePaths();

    // The file name for a file created at `creationTime`.
    static QString fileNameFor(const QString &prefix, const QDateTime &creationTime);

protected:
    void sink_it_(const spdlog::details::log_msg &msg) override;
    void flush_() override;

private:
    struct LogFile
    {
        QString path;
        QDateTime creationTime;
        int sequence = 0; // distinguishes files created in the same millisecond
    };

    std::chrono::system_clock::time_point now() const;
    QList<LogFile> logFiles() const;
    bool needsNewFile(const QDateTime &now) const;
    void openCurrentFile(const QDateTime &now);
    void createNewFile(const QDateTime &now);
    void deleteOldFiles();
    void closeFile();

    Options options_;
    std::FILE *file_ = nullptr;
    QString currentPath_;
    QDateTime currentCreationTime_;
    qint64 currentSize_ = 0;
};
