#pragma once

#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <memory>

class QSocketNotifier;

// Follows the files of some folders (the system's file-change notification, inotify): a file
// that is written, truncated, created, moved in or has its attributes changed is told by its
// path. The changes of a moment are gathered and told at most once per `interval`, so a file
// written continuously costs a report a few times a second, not one per write.
// Adding a folder looks its path up on a worker; the notifications are read on the thread
// that owns the watch, from a descriptor that never blocks. Nothing is ever stat-ed here.
class FolderWatch : public QObject
{
    Q_OBJECT
public:
    static constexpr int kDefaultIntervalMs = 250;

    explicit FolderWatch(QObject *parent = nullptr, int intervalMs = kDefaultIntervalMs);
    ~FolderWatch() override;

    // False when the system gave no notification descriptor: nothing is ever told then.
    bool isValid() const;
    // Starts following these folders; folders already followed are skipped, and a folder that
    // cannot be followed (gone, not readable) is logged and left out.
    void watchFolders(const QStringList &folders);

    struct State; // shared with the worker that adds the folders (defined in the source)

signals:
    // The absolute paths of the files changed since the last report, each once.
    void filesChanged(const QStringList &paths);
    // Every folder asked for so far has been added (or left out), on the worker.
    void foldersWatched();

private:
    void readNotifications();

    std::shared_ptr<State> m_state;
    QSocketNotifier *m_notifier = nullptr;
    QSet<QString> m_requested;
    QSet<QString> m_pending;
    QTimer m_report;
};
