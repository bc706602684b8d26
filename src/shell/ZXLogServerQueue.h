#pragma once

#include "shell/AnalyticsConfig.h"

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QUrl>

#include <functional>
#include <memory>

class QNetworkAccessManager;
class QNetworkReply;
struct sqlite3;

// The analytics client's worker: keeps tracked events in a SQLite table and sends them
// in batches. Lives on its own thread; every method runs there.
//
// Each event is one row (its JSON object). At most `maxCachedEvents` rows are kept, the
// oldest dropped first. Every `sendInterval` the oldest `batchSize` rows go out as one
// JSON array, POST to the endpoint; they are deleted only after a 2xx answer, and while
// answers succeed the next batch follows at once. A failed send keeps everything for
// the next round. When the database cannot be opened, the queue is kept in memory.
class ZXLogServerQueue : public QObject
{
public:
    explicit ZXLogServerQueue(const AnalyticsConfig &config);
    ~ZXLogServerQueue() override;

    void start();
    void enqueue(const QByteArray &eventJson);
    // Sends what is queued now (when no send is under way).
    void sendNow();
    // The last round at quit: sends until the queue is empty, a send fails or `budget`
    // passes (then the request under way is cut off and its rows stay); then `done`.
    void finish(std::function<void()> done);

    int pendingCount() const { return m_count; }

private:
    bool openDatabase(const QString &path);
    bool exec(const char *sql);
    void dropOldest();
    void sendBatch();
    void onReply(QNetworkReply *reply, qint64 lastId);
    void finishIfDone(bool failed);

    AnalyticsConfig m_config;
    QUrl m_endpoint;
    sqlite3 *m_db = nullptr;
    int m_count = 0;
    QNetworkAccessManager *m_network = nullptr;
    QPointer<QNetworkReply> m_reply;
    QTimer m_timer;
    QTimer m_finishDeadline;
    std::function<void()> m_done;
    bool m_reportedFailure = false;
};
