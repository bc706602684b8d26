#pragma once

#include "shell/AnalyticsConfig.h"

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QUrl>

#include <functional>
#include <memory>

class DispatchQueue;
class QNetworkAccessManager;
class QNetworkReply;
class ZXLogServerStore;

// The analytics client's worker: keeps tracked events in a SQLite table and sends them
// in batches. The table is used on a queue of its own ("analytics"); the sending and the
// timers run on the main thread's event loop. Made, started, finished and destroyed on the
// main thread; enqueue() may be called from any thread.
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
    // Abandons a send under way (its rows stay) and lets the table's work run, within a
    // deadline.
    ~ZXLogServerQueue() override;

    void start();
    void enqueue(const QByteArray &eventJson);
    // Sends what is queued now, behind every event queued so far (when no send is under way).
    void sendNow();
    // The last round at quit: sends until the queue is empty, a send fails or `budget`
    // passes (then the request under way is cut off and its rows stay); then the table is
    // closed and `done` is called on the main thread.
    void finish(std::function<void()> done);

    int pendingCount() const;

private:
    void sendBatch();
    void onReply(QNetworkReply *reply, qint64 lastId);
    void finishIfDone(bool failed);

    AnalyticsConfig m_config;
    QUrl m_endpoint;
    std::shared_ptr<ZXLogServerStore> m_store; // used on m_disk only
    std::unique_ptr<DispatchQueue> m_disk;
    QNetworkAccessManager *m_network = nullptr;
    QPointer<QNetworkReply> m_reply;
    bool m_sending = false; // a batch is being read, sent or removed
    bool m_closing = false; // the table is being closed at the end of the last round
    QTimer m_timer;
    QTimer m_finishDeadline;
    std::function<void()> m_done;
    bool m_reportedFailure = false;
};
