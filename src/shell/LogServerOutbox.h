#pragma once

#include "shell/LogServerRecord.h"
#include "shell/OnlineConfig.h"

#include <QDir>
#include <QObject>
#include <QPointer>
#include <QTimer>

#include <functional>

class QNetworkAccessManager;
class QNetworkRequest;

// The signed request of the support server: POST <url> with Content-Type
// application/json and the headers X-App-Id, X-Mid, X-Time (unix seconds) and X-Sign =
// hex HMAC-SHA256(app key, time "\n" URL path "\n" body).
QNetworkRequest makeSupportRequest(const OnlineConfig &config, const QUrl &url, const QByteArray &body,
                                   const QString &mid, qint64 unixSeconds);

// The records outbox: one JSON file per record in "<config>/outbox/", written atomically,
// sent in order to "<base>/v1.1/record" and deleted once the server answered HTTP 200 with
// {"code": 0}. Between failures it waits, doubling the pause up to a bound. Bounded to
// Limits (oldest records dropped first).
//
// Lives on its own thread (see LogServerOutboxThread); every member runs there.
struct LogServerOutboxLimits
{
    int maxRecords = 200;
    qint64 maxBytes = qint64(50) * 1024 * 1024;
};

class LogServerOutbox : public QObject
{
    Q_OBJECT
public:
    using Limits = LogServerOutboxLimits;

    LogServerOutbox(const QString &folder, const OnlineConfig &config, const QString &mid, Limits limits = {});
    ~LogServerOutbox() override;

    // Stores the record; false when it could not be written.
    bool commit(const LogRecord &record);
    // Sends what waits, unless a send or a pause is under way.
    void sendPending();
    // The waiting records' file names, oldest first.
    QStringList pendingFiles() const;

signals:
    void delivered(const QString &fileName);

private:
    void sendOne(const QString &fileName);
    void finishSend(const QString &fileName, bool delivered, const QString &why);
    void enforceLimits();

    QDir m_folder;
    OnlineConfig m_config;
    QString m_mid;
    Limits m_limits;
    qint64 m_seq = 0;
    QPointer<QNetworkAccessManager> m_inFlight;
    QTimer m_pause{this}; // a child, so it moves to the outbox thread with it
    std::chrono::milliseconds m_nextPause;
};

// Runs a LogServerOutbox on a thread of its own. The calls are made on the main thread;
// commits are carried out in the order asked, and their results come back on the main
// thread.
class LogServerOutboxThread
{
public:
    LogServerOutboxThread(const QString &folder, const OnlineConfig &config, const QString &mid,
                          LogServerOutboxLimits limits = {});
    ~LogServerOutboxThread();

    void commit(const LogRecord &record, std::function<void(bool)> committed);
    // Waits (at most `timeout`) until every commit asked for so far is stored.
    void flush(std::chrono::milliseconds timeout = std::chrono::seconds(3));
    // Ends the thread once every commit asked for so far is stored, without waiting: a send
    // under way is abandoned (its record stays for the next start), and `finished` is
    // called on the main thread when the thread has ended. Nothing may be asked afterwards;
    // destroying this object then waits for nothing.
    void finish(std::function<void()> finished);
    // How long finish() may take at most: the bound of flush().
    static constexpr std::chrono::milliseconds kFinishBound{3000};
    LogServerOutbox *outbox() const { return m_outbox; }

private:
    class QThread *m_thread = nullptr;
    LogServerOutbox *m_outbox = nullptr;
};
