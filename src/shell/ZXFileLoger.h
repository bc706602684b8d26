#pragma once

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <mutex>

namespace spdlog {
class logger;
namespace details {
class thread_pool;
}
} // namespace spdlog

class RollingLogFileSink;

// Owns where the application's log lines go: the console and the rolling log files in
// "Logs" of the configuration folder. Info and Warn lines are written asynchronously;
// an Error line is in the file before the call returns. Also exports the log folder
// as "log.zip" for support.
class ZXFileLoger
{
public:
    // Called with the number of entries done and their total.
    using ProgressHandler = std::function<void(qsizetype entryNumber, qsizetype total)>;

    static ZXFileLoger &sharedInstance();

    ZXFileLoger();
    ~ZXFileLoger();

    ZXFileLoger(const ZXFileLoger &) = delete;
    ZXFileLoger &operator=(const ZXFileLoger &) = delete;

    // Attaches the console and the file loggers for the configuration folder `path` and
    // routes the application's log lines, and Qt's own messages, into them.
    void setupLoggerWithPath(const QString &path);

    // The configuration folder given to the set-up; empty until then.
    QString path() const;

    // Writes every line still queued, ends the writer's thread and leaves later lines to
    // the console: the application's last step.
    void close();

    // Writes "log.zip" in the configuration folder from the contents of its "Logs"
    // folder and answers its path; empty before the set-up or when the archive cannot
    // be written.
    QString createLogZip() const;

    // Writes a new archive at `path` with each of `filePaths` under its file name and
    // every entry below `directoryPath` under its relative name (after the folder's own
    // name when `keepParentDirectory`). Files that cannot be read are left out.
    static bool createZipFileAtPath(const QString &path, const QStringList &filePaths, const QString &directoryPath,
                                    bool keepParentDirectory, const ProgressHandler &progressHandler = {});

private:
    void tearDown();

    mutable std::mutex mutex_;
    QString path_;
    std::shared_ptr<spdlog::details::thread_pool> threadPool_;
    std::shared_ptr<RollingLogFileSink> fileSink_;
    std::shared_ptr<spdlog::logger> infoLogger_;
    std::shared_ptr<spdlog::logger> errorLogger_;
    std::shared_ptr<spdlog::logger> fileLogger_;
};
