/*
 * Stores events as rows of a SQLite table and posts them in JSON batches. The store works on the
 * disk queue, while the network and the flags belong to the main thread. A round reads a batch on
 * disk, posts it from the main thread, deletes its rows on disk after a good answer and starts
 * over while rows remain. Disk tasks share ownership of the store, and tasks coming back to the
 * main thread check that the queue object still exists. start() has to run first, since it opens
 * the table and makes the network manager.
 */
#include "shell/ZXLogServerQueue.h"

#include "platform/core/DispatchQueue.h"
#include "platform/core/Log.h"
#include "shell/base/RemoteReply.h"

#include <QDir>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

#include <sqlite3.h>

#include <atomic>
#include <optional>
#include <utility>

namespace {

// A prepared statement, finalised with its scope.
class Statement
{
public:
    Statement(sqlite3 *db, const char *sql)
    {
        if (sqlite3_prepare_v2(db, sql, -1, &m_statement, nullptr) != SQLITE_OK)
            m_statement = nullptr;
    }
    // Finalising a null statement does nothing. Statements must be gone before sqlite3_close(),
    // which otherwise refuses to close; keeping them local to the store's methods ensures that.
    ~Statement() { sqlite3_finalize(m_statement); }
    Statement(const Statement &) = delete;
    Statement &operator=(const Statement &) = delete;
    sqlite3_stmt *get() const { return m_statement; }
    explicit operator bool() const { return m_statement != nullptr; }

private:
    sqlite3_stmt *m_statement = nullptr;
};

} // namespace

// The events' table. Every member runs on the queue's disk queue; the count may be read
// from any thread.
class ZXLogServerStore
{
public:
    struct Batch
    {
        QByteArray body; // a JSON array of the rows
        qint64 lastId = -1;
    };

    explicit ZXLogServerStore(const AnalyticsConfig &config) : m_config(config) {}
    ~ZXLogServerStore() { sqlite3_close(m_db); }
    ZXLogServerStore(const ZXLogServerStore &) = delete;
    ZXLogServerStore &operator=(const ZXLogServerStore &) = delete;

    void open()
    {
        if (m_config.databasePath.isEmpty() || !openDatabase(m_config.databasePath)) {
            LOG_ERROR(QStringLiteral("%1: the analytics queue is kept in memory only").arg(QLatin1String(__func__)));
            // SQLite can leave a handle behind even when opening fails, so it is closed before the
            // pointer is reused.
            sqlite3_close(m_db);
            m_db = nullptr;
            openDatabase(QStringLiteral(":memory:"));
        }
    }

    void enqueue(const QByteArray &eventJson)
    {
        if (!m_db)
            return; // after the last round at quit
        Statement insert(m_db, "INSERT INTO events (body) VALUES (?)");
        if (!insert
            || sqlite3_bind_blob(insert.get(), 1, eventJson.constData(), int(eventJson.size()), SQLITE_TRANSIENT) != SQLITE_OK
            || sqlite3_step(insert.get()) != SQLITE_DONE) {
            LOG_ERROR(QStringLiteral("%1: a usage event could not be queued: %2")
                          .arg(QLatin1String(__func__), QString::fromUtf8(sqlite3_errmsg(m_db))));
            return;
        }
        ++m_count;
        dropOldest();
    }

    // The oldest rows, at most a batch of them; none when the table is empty or closed.
    std::optional<Batch> batch()
    {
        if (!m_db || m_count <= 0)
            return std::nullopt;
        Statement select(m_db, "SELECT id, body FROM events ORDER BY id LIMIT ?");
        if (!select || sqlite3_bind_int(select.get(), 1, m_config.batchSize) != SQLITE_OK)
            return std::nullopt;
        Batch batch;
        batch.body = "[";
        while (sqlite3_step(select.get()) == SQLITE_ROW) {
            // lastId is -1 until a row has been read, and ids start at 1, so this puts a comma
            // before every row but the first: {"a":1} and {"b":2} become [{"a":1},{"b":2}].
            if (batch.lastId >= 0)
                batch.body += ',';
            batch.lastId = sqlite3_column_int64(select.get(), 0);
            batch.body += QByteArray(static_cast<const char *>(sqlite3_column_blob(select.get(), 1)),
                                     sqlite3_column_bytes(select.get(), 1));
        }
        batch.body += ']';
        if (batch.lastId < 0)
            return std::nullopt;
        return batch;
    }

    void removeThrough(qint64 lastId)
    {
        if (!m_db)
            return;
        // Ids only grow, so events stored while the batch was on its way survive. Rows dropped for
        // space in the meantime are not subtracted twice: of a batch 1 to 50 that has lost 1 to 3,
        // sqlite3_changes() reports 47.
        Statement remove(m_db, "DELETE FROM events WHERE id <= ?");
        if (remove && sqlite3_bind_int64(remove.get(), 1, lastId) == SQLITE_OK && sqlite3_step(remove.get()) == SQLITE_DONE)
            m_count -= sqlite3_changes(m_db);
    }

    void close()
    {
        if (!m_db)
            return;
        if (m_count > 0)
            LOG_INFO(QStringLiteral("%1 usage events stay queued for the next launch").arg(m_count.load()));
        sqlite3_close(m_db);
        // A null handle turns later calls of enqueue(), batch() and removeThrough() into no-ops.
        m_db = nullptr;
    }

    int count() const { return m_count; }

private:
    bool openDatabase(const QString &path)
    {
        if (path != QLatin1String(":memory:"))
            QDir().mkpath(QFileInfo(path).absolutePath());
        if (sqlite3_open_v2(path.toUtf8().constData(), &m_db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK) {
            LOG_ERROR(QStringLiteral("%1: cannot open %2: %3")
                          .arg(QLatin1String(__func__), path, QString::fromUtf8(sqlite3_errmsg(m_db))));
            return false;
        }
        sqlite3_busy_timeout(m_db, 2000);
        // With write-ahead logging, NORMAL saves a disk sync per commit; a power cut may lose the
        // newest events but does not damage the table.
        if (!exec("PRAGMA journal_mode=WAL") || !exec("PRAGMA synchronous=NORMAL")
            || !exec("CREATE TABLE IF NOT EXISTS events (id INTEGER PRIMARY KEY AUTOINCREMENT, body BLOB NOT NULL)"))
            return false;
        Statement count(m_db, "SELECT COUNT(*) FROM events");
        if (!count || sqlite3_step(count.get()) != SQLITE_ROW)
            return false;
        // Rows left by an earlier run count too, and the limit may have become smaller since,
        // hence the trim.
        m_count = sqlite3_column_int(count.get(), 0);
        dropOldest();
        return true;
    }

    bool exec(const char *sql)
    {
        char *error = nullptr;
        if (sqlite3_exec(m_db, sql, nullptr, nullptr, &error) == SQLITE_OK)
            return true;
        LOG_ERROR(QStringLiteral("%1: %2").arg(QLatin1String(__func__), QString::fromUtf8(error ? error : "unknown error")));
        sqlite3_free(error);
        return false;
    }

    void dropOldest()
    {
        // With a limit of 1000 and 1001 rows the excess is 1, and the row with the lowest id goes.
        // The count falls by what was really deleted, so the next call makes up for a failed
        // delete.
        const int excess = m_count - m_config.maxCachedEvents;
        if (excess <= 0)
            return;
        Statement drop(m_db, "DELETE FROM events WHERE id IN (SELECT id FROM events ORDER BY id LIMIT ?)");
        if (drop && sqlite3_bind_int(drop.get(), 1, excess) == SQLITE_OK && sqlite3_step(drop.get()) == SQLITE_DONE)
            m_count -= sqlite3_changes(m_db);
    }

    const AnalyticsConfig m_config;
    sqlite3 *m_db = nullptr;
    std::atomic<int> m_count{0};
};

ZXLogServerQueue::ZXLogServerQueue(const AnalyticsConfig &config)
    : m_config(config)
    , m_store(std::make_shared<ZXLogServerStore>(config))
    , m_disk(std::make_unique<DispatchQueue>(QStringLiteral("analytics")))
{
    // The timers are members and are destroyed before the QObject base, so they have left its
    // child list before it deletes its children.
    m_timer.setParent(this);
    m_finishDeadline.setParent(this);
    m_finishDeadline.setSingleShot(true);
}

ZXLogServerQueue::~ZXLogServerQueue()
{
    if (m_reply)
        m_reply->abort(); // its rows stay
    // Within the quit send time's margin (ZXLogServer::quitBound()).
    if (!m_disk->stop(std::chrono::seconds(1)))
        LOG_WARN(QStringLiteral("the analytics queue did not end in time"));
}

int ZXLogServerQueue::pendingCount() const
{
    return m_store->count();
}

void ZXLogServerQueue::start()
{
    QString why;
    m_endpoint = m_config.endpoint(&why);
    if (!m_endpoint.isValid())
        LOG_ERROR(QStringLiteral("%1: usage events are kept, not sent: the analytics address %2")
                      .arg(QLatin1String(__func__), why));
    // Ahead of every later enqueue(): an event that finds no open table is dropped.
    m_disk->async([store = m_store] { store->open(); });
    m_network = new QNetworkAccessManager(this);
    connect(&m_timer, &QTimer::timeout, this, [this] { sendNow(); });
    m_timer.start(m_config.sendInterval);
    connect(&m_finishDeadline, &QTimer::timeout, this, [this] {
        if (m_reply)
            m_reply->abort(); // its rows stay for the next launch
        // Also ends the round when no request is out, for instance while a batch is still being
        // read; if the abort has already ended it, this does nothing.
        finishIfDone(true);
    });
}

void ZXLogServerQueue::enqueue(const QByteArray &eventJson)
{
    m_disk->async([store = m_store, eventJson] { store->enqueue(eventJson); });
}

void ZXLogServerQueue::sendNow()
{
    // One batch at a time: a second read before the first batch's rows are deleted would send the
    // same events twice.
    if (m_network && !m_sending && !m_closing && m_endpoint.isValid())
        sendBatch();
}

void ZXLogServerQueue::sendBatch()
{
    m_sending = true;
    m_disk->async([store = m_store, self = QPointer(this)] {
        std::optional<ZXLogServerStore::Batch> batch = store->batch();
        DispatchQueue::main().async([self, batch = std::move(batch)] {
            // The deadline may have closed the round while the batch was being read; the batch is
            // then discarded and its rows stay in the table.
            if (!self || self->m_closing)
                return;
            if (!batch) {
                self->m_sending = false;
                self->finishIfDone(false);
                return;
            }
            QNetworkRequest request(self->m_endpoint);
            request.setSslConfiguration(self->m_config.sslConfiguration());
            request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
            request.setTransferTimeout(int(self->m_config.requestTimeout.count()));
            RemoteReply::prepare(request);
            QNetworkReply *reply = self->m_network->post(request, batch->body);
            // The answer is not read, and a huge one is not kept either; a batch that has not
            // gone out by the deadline stays queued for the next round.
            RemoteReply::limit(reply, RemoteReply::deadlineForUpload(batch->body.size()));
            self->m_reply = reply;
            const qint64 lastId = batch->lastId;
            connect(reply, &QNetworkReply::finished, self.data(), [queue = self.data(), reply, lastId] {
                queue->onReply(reply, lastId);
            });
        });
    });
}

void ZXLogServerQueue::onReply(QNetworkReply *reply, qint64 lastId)
{
    reply->deleteLater();
    m_reply = nullptr;
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // The status is 0 when no HTTP answer came. Both tests are needed, as a redirect that is not
    // followed can end without an error: 204 counts as sent, 302 does not.
    const bool sent = reply->error() == QNetworkReply::NoError && status >= 200 && status < 300;
    if (!sent) {
        // The rows are left alone and the next timer tick tries again. When only the answer was
        // lost, the server gets the batch a second time.
        m_sending = false;
        // Said once per failing stretch: the server may be down for hours.
        if (!m_reportedFailure)
            LOG_WARN(QStringLiteral("%1: usage events not sent (HTTP %2, %3); %4 stay queued")
                         .arg(QLatin1String(__func__))
                         .arg(status)
                         .arg(reply->errorString())
                         .arg(pendingCount()));
        m_reportedFailure = true;
        finishIfDone(true);
        return;
    }
    m_reportedFailure = false;
    // The next batch is read only after this delete has run, or it would pick the same rows again.
    m_disk->async([store = m_store, lastId, self = QPointer(this)] {
        store->removeThrough(lastId);
        const bool more = store->count() > 0;
        DispatchQueue::main().async([self, more] {
            if (!self || self->m_closing)
                return;
            if (more && (self->m_done || self->m_timer.isActive())) {
                self->sendBatch();
                return;
            }
            self->m_sending = false;
            self->finishIfDone(false);
        });
    });
}

// From here only the deadline timer runs; a send under way sees m_done and goes on until the table
// is empty or a send fails.
void ZXLogServerQueue::finish(std::function<void()> done)
{
    m_timer.stop();
    m_done = std::move(done);
    m_finishDeadline.start(m_config.quitSendTime);
    if (m_sending)
        return; // its answer continues the round
    if (m_endpoint.isValid() && m_network)
        sendBatch(); // no batch: the round ends
    else
        finishIfDone(false);
}

// Ends the last round once: m_done is taken out, and m_closing makes late results return early. A
// batch under way holds the end back, except when `failed` says that it was lost or cut off.
void ZXLogServerQueue::finishIfDone(bool failed)
{
    if (!m_done || m_closing || (m_sending && !failed))
        return;
    m_finishDeadline.stop();
    m_closing = true;
    // Behind every event queued so far; `done` comes once the table is closed.
    m_disk->async([store = m_store, done = std::exchange(m_done, nullptr)] {
        store->close();
        DispatchQueue::main().async(done);
    });
}
