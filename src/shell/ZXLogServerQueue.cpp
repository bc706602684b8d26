#include "shell/ZXLogServerQueue.h"

#include "platform/core/Log.h"
#include "shell/base/RemoteReply.h"

#include <QDir>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

#include <sqlite3.h>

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
    ~Statement() { sqlite3_finalize(m_statement); }
    Statement(const Statement &) = delete;
    Statement &operator=(const Statement &) = delete;
    sqlite3_stmt *get() const { return m_statement; }
    explicit operator bool() const { return m_statement != nullptr; }

private:
    sqlite3_stmt *m_statement = nullptr;
};

} // namespace

ZXLogServerQueue::ZXLogServerQueue(const AnalyticsConfig &config) : m_config(config)
{
    m_timer.setParent(this);
    m_finishDeadline.setParent(this);
    m_finishDeadline.setSingleShot(true);
}

ZXLogServerQueue::~ZXLogServerQueue()
{
    if (m_reply)
        m_reply->abort();
    sqlite3_close(m_db);
}

void ZXLogServerQueue::start()
{
    QString why;
    m_endpoint = m_config.endpoint(&why);
    if (!m_endpoint.isValid())
        LOG_ERROR(QStringLiteral("%1: usage events are kept, not sent: the analytics address %2")
                      .arg(QLatin1String(__func__), why));
    if (m_config.databasePath.isEmpty() || !openDatabase(m_config.databasePath)) {
        LOG_ERROR(QStringLiteral("%1: the analytics queue is kept in memory only").arg(QLatin1String(__func__)));
        sqlite3_close(m_db);
        m_db = nullptr;
        openDatabase(QStringLiteral(":memory:"));
    }
    m_network = new QNetworkAccessManager(this);
    connect(&m_timer, &QTimer::timeout, this, [this] { sendNow(); });
    m_timer.start(m_config.sendInterval);
    connect(&m_finishDeadline, &QTimer::timeout, this, [this] {
        if (m_reply)
            m_reply->abort(); // its rows stay for the next launch
        finishIfDone(true);
    });
}

bool ZXLogServerQueue::openDatabase(const QString &path)
{
    if (path != QLatin1String(":memory:"))
        QDir().mkpath(QFileInfo(path).absolutePath());
    if (sqlite3_open_v2(path.toUtf8().constData(), &m_db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK) {
        LOG_ERROR(QStringLiteral("%1: cannot open %2: %3")
                      .arg(QLatin1String(__func__), path, QString::fromUtf8(sqlite3_errmsg(m_db))));
        return false;
    }
    sqlite3_busy_timeout(m_db, 2000);
    if (!exec("PRAGMA journal_mode=WAL") || !exec("PRAGMA synchronous=NORMAL")
        || !exec("CREATE TABLE IF NOT EXISTS events (id INTEGER PRIMARY KEY AUTOINCREMENT, body BLOB NOT NULL)"))
        return false;
    Statement count(m_db, "SELECT COUNT(*) FROM events");
    if (!count || sqlite3_step(count.get()) != SQLITE_ROW)
        return false;
    m_count = sqlite3_column_int(count.get(), 0);
    dropOldest();
    return true;
}

bool ZXLogServerQueue::exec(const char *sql)
{
    char *error = nullptr;
    if (sqlite3_exec(m_db, sql, nullptr, nullptr, &error) == SQLITE_OK)
        return true;
    LOG_ERROR(QStringLiteral("%1: %2").arg(QLatin1String(__func__), QString::fromUtf8(error ? error : "unknown error")));
    sqlite3_free(error);
    return false;
}

void ZXLogServerQueue::enqueue(const QByteArray &eventJson)
{
    if (!m_db)
        return; // after the last round at quit
    Statement insert(m_db, "INSERT INTO events (body) VALUES (?)");
    if (!insert || sqlite3_bind_blob(insert.get(), 1, eventJson.constData(), int(eventJson.size()), SQLITE_TRANSIENT) != SQLITE_OK
        || sqlite3_step(insert.get()) != SQLITE_DONE) {
        LOG_ERROR(QStringLiteral("%1: a usage event could not be queued: %2")
                      .arg(QLatin1String(__func__), QString::fromUtf8(sqlite3_errmsg(m_db))));
        return;
    }
    ++m_count;
    dropOldest();
}

void ZXLogServerQueue::dropOldest()
{
    const int excess = m_count - m_config.maxCachedEvents;
    if (excess <= 0)
        return;
    Statement drop(m_db, "DELETE FROM events WHERE id IN (SELECT id FROM events ORDER BY id LIMIT ?)");
    if (drop && sqlite3_bind_int(drop.get(), 1, excess) == SQLITE_OK && sqlite3_step(drop.get()) == SQLITE_DONE)
        m_count -= sqlite3_changes(m_db);
}

void ZXLogServerQueue::sendNow()
{
    if (m_db && !m_reply && m_count > 0 && m_endpoint.isValid())
        sendBatch();
}

void ZXLogServerQueue::sendBatch()
{
    Statement select(m_db, "SELECT id, body FROM events ORDER BY id LIMIT ?");
    if (!select || sqlite3_bind_int(select.get(), 1, m_config.batchSize) != SQLITE_OK)
        return;
    QByteArray body = "[";
    qint64 lastId = -1;
    while (sqlite3_step(select.get()) == SQLITE_ROW) {
        if (lastId >= 0)
            body += ',';
        lastId = sqlite3_column_int64(select.get(), 0);
        body += QByteArray(static_cast<const char *>(sqlite3_column_blob(select.get(), 1)),
                           sqlite3_column_bytes(select.get(), 1));
    }
    body += ']';
    if (lastId < 0)
        return;
    QNetworkRequest request(m_endpoint);
    request.setSslConfiguration(m_config.sslConfiguration());
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    request.setTransferTimeout(int(m_config.requestTimeout.count()));
    RemoteReply::prepare(request);
    QNetworkReply *reply = m_network->post(request, body);
    // The answer is not read, and a huge one is not kept either; a batch that has not gone
    // out by the deadline stays queued for the next round.
    RemoteReply::limit(reply, RemoteReply::deadlineForUpload(body.size()));
    m_reply = reply;
    connect(reply, &QNetworkReply::finished, this, [this, reply, lastId] { onReply(reply, lastId); });
}

void ZXLogServerQueue::onReply(QNetworkReply *reply, qint64 lastId)
{
    reply->deleteLater();
    m_reply = nullptr;
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const bool sent = reply->error() == QNetworkReply::NoError && status >= 200 && status < 300;
    if (!sent) {
        // Said once per failing stretch: the server may be down for hours.
        if (!m_reportedFailure)
            LOG_WARN(QStringLiteral("%1: usage events not sent (HTTP %2, %3); %4 stay queued")
                         .arg(QLatin1String(__func__)).arg(status).arg(reply->errorString()).arg(m_count));
        m_reportedFailure = true;
        finishIfDone(true);
        return;
    }
    m_reportedFailure = false;
    Statement remove(m_db, "DELETE FROM events WHERE id <= ?");
    if (remove && sqlite3_bind_int64(remove.get(), 1, lastId) == SQLITE_OK && sqlite3_step(remove.get()) == SQLITE_DONE)
        m_count -= sqlite3_changes(m_db);
    if (m_count > 0 && (m_done || m_timer.isActive()))
        sendBatch();
    else
        finishIfDone(false);
}

void ZXLogServerQueue::finish(std::function<void()> done)
{
    m_timer.stop();
    m_done = std::move(done);
    m_finishDeadline.start(m_config.quitSendTime);
    if (m_reply)
        return; // its answer continues the round
    if (m_count > 0 && m_endpoint.isValid())
        sendBatch();
    else
        finishIfDone(false);
}

void ZXLogServerQueue::finishIfDone(bool failed)
{
    if (!m_done || (m_reply && !failed))
        return;
    m_finishDeadline.stop();
    if (m_count > 0)
        LOG_INFO(QStringLiteral("%1: %2 usage events stay queued for the next launch").arg(QLatin1String(__func__)).arg(m_count));
    sqlite3_close(m_db);
    m_db = nullptr;
    std::exchange(m_done, nullptr)();
}
