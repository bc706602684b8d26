/*
 * Turns inotify events into batched lists of changed paths. watchFolders() registers folders on a
 * worker queue and records which watch number stands for which folder; readNotifications() runs
 * when the descriptor is readable, maps each number back to its folder and gathers paths in
 * m_pending, which a single-shot timer empties into filesChanged(). Worker and owner share only
 * State, whose map is guarded by its mutex.
 */
#include "platform/core/FolderWatch.h"

#include "platform/core/DispatchQueue.h"
#include "platform/core/Log.h"
#include "platform/core/ShutdownSequence.h"

#include <QDir>
#include <QFile>
#include <QHash>
#include <QPointer>
#include <QSocketNotifier>

#include <mutex>
#include <utility>

#include <cerrno>
#include <cstring>
#include <sys/inotify.h>
#include <unistd.h>

// A queued worker task holds its own shared_ptr to this, so the descriptor stays open until the
// last holder is gone, even if the FolderWatch is destroyed first.
struct FolderWatch::State {
    int descriptor = -1;
    std::mutex mutex;
    QHash<int, QString> folderOfWatch; // guarded by mutex

    ~State()
    {
        if (descriptor >= 0)
            ::close(descriptor);
    }
    QString folderOf(int watch)
    {
        const std::lock_guard lock(mutex);
        return folderOfWatch.value(watch);
    }
};

namespace {

// What a file's change is told for: its content written or cut, a new file or one moved in,
// its attributes changed (a copy that keeps its times).
constexpr uint32_t kFolderEvents = IN_MODIFY | IN_CLOSE_WRITE | IN_CREATE | IN_MOVED_TO | IN_ATTRIB;

DispatchQueue &watchQueue()
{
    static DispatchQueue &queue = makeProcessQueue(QStringLiteral("folder.watch"));
    return queue;
}

} // namespace

FolderWatch::FolderWatch(QObject *parent, int intervalMs) : QObject(parent), m_state(std::make_shared<State>())
{
    // Non-blocking, because readNotifications() reads until nothing is left and would otherwise
    // hang on its last read.
    m_state->descriptor = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (m_state->descriptor < 0) {
        LOG_ERROR(QStringLiteral("file changes cannot be followed: %1").arg(QString::fromLocal8Bit(std::strerror(errno))));
        return;
    }
    m_notifier = new QSocketNotifier(m_state->descriptor, QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &FolderWatch::readNotifications);
    m_report.setSingleShot(true);
    m_report.setInterval(intervalMs);
    connect(&m_report, &QTimer::timeout, this, [this] {
        // m_pending is emptied before the signal goes out, so changes noted while slots run belong
        // to the next report.
        const QSet<QString> changed = std::exchange(m_pending, {});
        if (!changed.isEmpty())
            emit filesChanged(QStringList(changed.cbegin(), changed.cend()));
    });
}

FolderWatch::~FolderWatch() = default;

bool FolderWatch::isValid() const
{
    return m_state->descriptor >= 0;
}

void FolderWatch::watchFolders(const QStringList &folders)
{
    QStringList added;
    for (const QString &folder : folders) {
        const QString clean = QDir::cleanPath(folder);
        if (clean.isEmpty() || m_requested.contains(clean))
            continue;
        // Recorded before the worker runs, so a second call made meanwhile does not queue the same
        // folder again.
        m_requested.insert(clean);
        added << clean;
    }
    // foldersWatched() is not emitted on this path.
    if (added.isEmpty() || !isValid())
        return;
    // The worker only carries this pointer; it is tested on the main queue, as the object may be
    // gone by then.
    QPointer<FolderWatch> self(this);
    const std::shared_ptr<State> state = m_state;
    watchQueue().async([state, added, self] {
        for (const QString &folder : added) {
            const int watch = ::inotify_add_watch(state->descriptor, QFile::encodeName(folder).constData(),
                                                  kFolderEvents | IN_ONLYDIR);
            if (watch < 0) {
                LOG_WARN(QStringLiteral("changes in %1 cannot be followed: %2")
                             .arg(folder, QString::fromLocal8Bit(std::strerror(errno))));
                continue;
            }
            const std::lock_guard lock(state->mutex);
            state->folderOfWatch.insert(watch, folder);
        }
        DispatchQueue::main().async([self] {
            if (self)
                emit self->foldersWatched();
        });
    });
}

void FolderWatch::readNotifications()
{
    alignas(inotify_event) char buffer[16 * 1024];
    for (;;) {
        const ssize_t length = ::read(m_state->descriptor, buffer, sizeof buffer);
        // EAGAIN is the normal end of the loop. After any other error but EINTR the notifier is
        // switched off, or it could keep firing for a descriptor that cannot be read.
        if (length <= 0) {
            if (length < 0 && errno != EAGAIN && errno != EINTR) {
                LOG_ERROR(QStringLiteral("file changes can no longer be read: %1")
                              .arg(QString::fromLocal8Bit(std::strerror(errno))));
                m_notifier->setEnabled(false);
            }
            break;
        }
        for (ssize_t at = 0; at + ssize_t(sizeof(inotify_event)) <= length;) {
            const auto *event = reinterpret_cast<const inotify_event *>(buffer + at);
            // Events vary in length: a 16-byte header plus len bytes of padded name, so one with
            // len 16 moves the offset by 32.
            at += ssize_t(sizeof(inotify_event)) + event->len;
            // Without a name the event concerns no file inside the folder; subfolders are skipped
            // too.
            if (event->len == 0 || (event->mask & IN_ISDIR))
                continue;
            const QString folder = m_state->folderOf(event->wd);
            if (folder.isEmpty())
                continue;
            m_pending.insert(folder + QLatin1Char('/') + QFile::decodeName(event->name));
        }
    }
    // A running timer is not restarted, or steady writing would postpone the report forever. With
    // 250 ms, changes at 0, 100 and 200 are told together at about 250.
    if (!m_pending.isEmpty() && !m_report.isActive())
        m_report.start();
}
