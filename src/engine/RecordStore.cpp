#include "engine/RecordStore.h"

#include "platform/core/DispatchQueue.h"
#include "platform/core/Log.h"
#include "platform/core/MainThreadCheck.h"
#include "platform/core/ShutdownSequence.h"

#include <QCoreApplication>
#include <QThread>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <vector>

namespace {

// The stores alive, so that the process's end can close them with a deadline when
// nothing closed them before.
struct LiveStores
{
    std::mutex mutex;
    std::vector<RecordStore *> stores;
};

LiveStores &liveStores()
{
    static LiveStores *stores = new LiveStores; // never destroyed: stores may outlive statics
    return *stores;
}

constexpr std::chrono::milliseconds kEndOfApplicationDeadline{5000};

void shutDownLiveStores()
{
    LiveStores &live = liveStores();
    std::lock_guard lock(live.mutex);
    for (RecordStore *store : live.stores) {
        if (!store->isShutDown() && !store->shutdown(kEndOfApplicationDeadline))
            LOG_WARN(QStringLiteral("the record store's work did not end within %1 ms of the application's end")
                         .arg(kEndOfApplicationDeadline.count()));
    }
}

} // namespace

RecordStore::RecordStore(QString dbPath)
    : m_queue(std::make_unique<DispatchQueue>(QStringLiteral("record.store")))
{
    m_database = std::make_unique<RecordFileManager>(std::move(dbPath), m_queue.get());
    LiveStores &live = liveStores();
    std::lock_guard lock(live.mutex);
    live.stores.push_back(this);
    atProcessEnd(QStringLiteral("the record stores"), ProcessEndStage::BeforeQueuesEnd, shutDownLiveStores);
}

RecordStore::~RecordStore()
{
    {
        LiveStores &live = liveStores();
        std::lock_guard lock(live.mutex);
        live.stores.erase(std::remove(live.stores.begin(), live.stores.end(), this), live.stores.end());
    }
    m_closed = true;
    // The queue runs what was queued (unless shutdown() dropped it) and stops before the
    // database closes.
    m_queue.reset();
    m_database.reset();
}

QString RecordStore::dbPath() const
{
    return m_database->dbPath();
}

RecordStore::Relay RecordStore::relayFor(QObject *context)
{
    if (!context)
        return {};
    auto *relay = new QObject;
    if (relay->thread() != context->thread())
        relay->moveToThread(context->thread());
    return Relay(relay, [](QObject *object) {
        // While the application object ends, Qt drops the answers still posted (the last
        // reference to a relay may be among them) with its event lock held: posting the
        // relay's deletion then would wait for that lock forever. The process is ending.
        if (!QCoreApplication::instance() || QCoreApplication::closingDown())
            return;
        object->deleteLater();
    });
}

void RecordStore::deliver(const Relay &relay, const QPointer<QObject> &context, std::function<void()> answer)
{
    if (!relay)
        return;
    // The context is looked at on its own thread, where it is deleted.
    QMetaObject::invokeMethod(
        relay.get(),
        [relay, context, answer = std::move(answer)] {
            if (context)
                answer();
        },
        Qt::QueuedConnection);
}

bool RecordStore::submit(std::function<void()> task)
{
    if (m_closed.load()) {
        LOG_WARN(QStringLiteral("the record store is closed: work for %1 is refused").arg(dbPath()));
        return false;
    }
    return m_queue->async([this, task = std::move(task)] {
        if (!m_dropQueued.load())
            task();
    });
}

bool RecordStore::perform(std::function<void(RecordFileManager &)> work)
{
    return submit([this, work = std::move(work)] { work(*m_database); });
}

bool RecordStore::waitFor(const std::function<void()> &task)
{
    MainThreadCheck::noteMayWait("the record store");
    if (m_closed.load()) {
        LOG_WARN(QStringLiteral("the record store is closed: work for %1 is refused").arg(dbPath()));
        return false;
    }
    return m_queue->sync([this, &task] {
        if (!m_dropQueued.load())
            task();
    });
}

void RecordStore::readAll(QObject *context, std::function<void(const ListRead &)> done)
{
    perform(
        [](RecordFileManager &database) {
            ListRead read;
            read.rows = database.getAllRecordFileData();
            if (!read.rows)
                read.error = database.lastError();
            return read;
        },
        context, std::move(done));
}

void RecordStore::readRow(qint64 fileId, QObject *context, std::function<void(const RecordRowRead &)> done)
{
    perform([fileId](RecordFileManager &database) { return database.getDataWithFileId(fileId); }, context,
            std::move(done));
}

void RecordStore::insertRow(const RecordFileModelPtr &model, QObject *context, std::function<void(bool)> done)
{
    perform([model](RecordFileManager &database) { return database.insertDataWithModel(*model); }, context,
            std::move(done));
}

void RecordStore::updateFileSize(const RecordFileModelPtr &model)
{
    perform([model](RecordFileManager &database) {
        if (!database.updateFileSizeWithModel(*model))
            LOG_ERROR(QStringLiteral("cannot store the size of %1").arg(model->filePath()));
    });
}

void RecordStore::renameRecord(const RecordFileModelPtr &model, const QString &newBaseName, QObject *context,
                               std::function<void(bool)> done)
{
    perform([model, newBaseName](RecordFileManager &database) { return database.renameRecord(newBaseName, *model); },
            context, std::move(done));
}

QString RecordStore::takeMovedAsidePath()
{
    return m_database->takeMovedAsidePath();
}

bool RecordStore::shutdown(std::chrono::milliseconds deadline)
{
    m_closed = true;
    struct Drained
    {
        std::mutex mutex;
        std::condition_variable changed;
        bool done = false;
    };
    auto drained = std::make_shared<Drained>();
    // Queued behind everything taken so far (delayed retries excepted: they are no work
    // anyone waits for, and go with the store).
    const bool queued = m_queue->async([drained] {
        std::lock_guard lock(drained->mutex);
        drained->done = true;
        drained->changed.notify_all();
    });
    if (!queued)
        return true;
    const auto until = std::chrono::steady_clock::now() + deadline;
    std::unique_lock lock(drained->mutex);
    if (drained->changed.wait_until(lock, until, [&] { return drained->done; })) {
        lock.unlock();
        // Nothing more is taken: the queue's thread ends here, not when the store goes.
        return m_queue->stop(std::chrono::duration_cast<std::chrono::milliseconds>(
            std::max(until - std::chrono::steady_clock::now(), std::chrono::steady_clock::duration::zero())));
    }
    m_dropQueued = true;
    LOG_WARN(QStringLiteral("the record store's queued work for %1 is dropped: it did not end within %2 ms")
                 .arg(dbPath())
                 .arg(deadline.count()));
    return false;
}
