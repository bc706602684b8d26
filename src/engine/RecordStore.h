#pragma once

#include "engine/RecordFileManager.h"

#include <QList>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QString>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

class DispatchQueue;

// The record store: the one owner of the record database (RecordFileManager) and of the
// serial queue its work runs on. The recordings list, the editor and the recording
// session reach the database through it alone, so their reads and writes run one after
// the other, in the order asked, and never on the main thread nor on Qt's shared pool.
//
// A call with an answer takes a context object: the answer is delivered on the thread
// that context lives in (the caller's), through its event loop, and dropped when the
// context is gone by then. A worker without an event loop (the recording session's) asks
// with performAndWait() instead, which runs the work on the store's queue and waits for it.
//
// The database's notifications (RecordFileManager::kNotification...) are posted on the
// main queue as before; rows the database cannot take now are kept and tried again every
// RecordFileManager::kRetryIntervalMs on the store's queue.
class RecordStore
{
public:
    // What a read of the whole list found: the rows, newest first, or why there are none.
    struct ListRead
    {
        std::optional<QList<RecordFileModelPtr>> rows; // nothing when the database could not be read
        RecordDatabaseError error;                    // set when rows is empty
    };

    // The database at `dbPath` is opened on first use, on the store's queue.
    explicit RecordStore(QString dbPath);
    // Runs the work already queued (see shutdown() for an end with a deadline), then closes
    // the database. Never call it from work running on the store's queue.
    ~RecordStore();
    RecordStore(const RecordStore &) = delete;
    RecordStore &operator=(const RecordStore &) = delete;

    QString dbPath() const;

    // Every row, newest first, or the error (the file and SQLite's message).
    void readAll(QObject *context, std::function<void(const ListRead &)> done);
    // The row with this id, or whether there is none or it could not be read (and why).
    void readRow(qint64 fileId, QObject *context, std::function<void(const RecordRowRead &)> done);
    // Inserts a row for the model (and sets its id); `done` gets whether it was written.
    void insertRow(const RecordFileModelPtr &model, QObject *context, std::function<void(bool)> done);
    // Writes the model's size (and update time) into its row; a failure is logged.
    void updateFileSize(const RecordFileModelPtr &model);
    // Renames the model's file and row together (RecordFileManager::renameRecord): the model
    // holds the new name when `done` gets true, its old values otherwise.
    void renameRecord(const RecordFileModelPtr &model, const QString &newBaseName, QObject *context,
                      std::function<void(bool)> done);

    // Runs `work(database)` on the store's queue and delivers its result to `done` on the
    // context's thread. False when the store no longer takes work (after shutdown()).
    template <typename Work, typename Done>
    bool perform(Work work, QObject *context, Done done);
    // Runs `work(database)` on the store's queue; no answer.
    bool perform(std::function<void(RecordFileManager &)> work);
    // Runs `work(database)` on the store's queue and waits for its result: for a worker
    // thread that needs the answer before it goes on, never the main thread. Nothing when
    // the store no longer takes work or dropped it unrun (shutdown() ran out of time).
    template <typename Work>
    auto performAndWait(Work work) -> std::optional<std::invoke_result_t<Work &, RecordFileManager &>>;

    // Where the last damaged database file was moved aside, once (see RecordFileManager).
    // Never waits: any thread.
    QString takeMovedAsidePath();

    // Ends the store's work for the application's end: from now on no work is taken; the
    // work queued so far runs until `deadline` has passed, and what has not started by
    // then is dropped (a statement under way finishes, within the database's busy timeout).
    // True when everything queued ran and the queue's thread has ended. Any thread but the
    // store's queue; a second call only waits again.
    bool shutdown(std::chrono::milliseconds deadline);
    bool isShutDown() const { return m_closed.load(); }

    // The database itself, for tests that look at the file's rows directly. Everything
    // else goes through the calls above.
    RecordFileManager &database() { return *m_database; }

private:
    // An object in the context's thread that answers are posted to; it goes (deleteLater)
    // with the last answer or task that holds it. Null for no context.
    using Relay = std::shared_ptr<QObject>;
    static Relay relayFor(QObject *context);
    // Delivers `answer` through the relay unless the context is gone by then.
    static void deliver(const Relay &relay, const QPointer<QObject> &context, std::function<void()> answer);
    bool submit(std::function<void()> task);
    // Runs the task on the queue and waits for it (see performAndWait()).
    bool waitFor(const std::function<void()> &task);

    // The queue must stop (destroyed first, declared last) before the database goes.
    std::unique_ptr<RecordFileManager> m_database;
    std::atomic<bool> m_closed{false};    // no more work is taken
    std::atomic<bool> m_dropQueued{false}; // queued work that has not started is dropped
    std::unique_ptr<DispatchQueue> m_queue;
};

template <typename Work, typename Done>
bool RecordStore::perform(Work work, QObject *context, Done done)
{
    const QPointer<QObject> target(context);
    const Relay relay = relayFor(context);
    return submit([this, work = std::move(work), relay, target, done = std::move(done)]() mutable {
        auto result = std::make_shared<std::invoke_result_t<Work &, RecordFileManager &>>(work(*m_database));
        deliver(relay, target, [done, result] { done(*result); });
    });
}

template <typename Work>
auto RecordStore::performAndWait(Work work) -> std::optional<std::invoke_result_t<Work &, RecordFileManager &>>
{
    using Result = std::invoke_result_t<Work &, RecordFileManager &>;
    std::optional<Result> result;
    std::atomic<bool> ran{false};
    std::function<void()> task = [&] {
        result.emplace(work(*m_database));
        ran = true;
    };
    if (!waitFor(task) || !ran)
        return std::nullopt;
    return result;
}
