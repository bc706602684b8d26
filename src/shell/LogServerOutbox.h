#pragma once

#include "shell/LogServerRecord.h"
#include "shell/OnlineConfig.h"

#include <QDir>
#include <QObject>
#include <QPointer>
#include <QTimer>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class DispatchQueue;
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
struct LogServerOutboxLimits
{
    int maxRecords = 200;
    qint64 maxBytes = qint64(50) * 1024 * 1024;
};

// The outbox's folder: the disk work of the outbox, on whichever thread calls it (one at
// a time; LogServerOutboxRunner calls it on its queue).
class LogServerOutbox
{
public:
    using Limits = LogServerOutboxLimits;

    // A record on its way out: its file and what it holds.
    struct Outgoing
    {
        QString fileName;
        QByteArray body;
    };

    LogServerOutbox(const QString &folder, const OnlineConfig &config, const QString &mid, Limits limits = {});

    // Stores the record; false when it could not be written.
    bool commit(const LogRecord &record);
    // The waiting records' file names, oldest first.
    QStringList pendingFiles() const;
    // The oldest record that can be read, now on its way out (the limits keep it); records
    // that cannot be read are dropped, as they would block every later one.
    std::optional<Outgoing> takeNext();
    // The record on its way out arrived (its file goes) or did not (it stays for a later try).
    void settle(const QString &fileName, bool delivered);

private:
    void enforceLimits();

    QDir m_folder;
    OnlineConfig m_config;
    QString m_mid;
    Limits m_limits;
    qint64 m_seq = 0;
    QString m_outgoing; // the file of the record on its way out
};

// Runs an outbox: its disk work on a queue of its own, in the order asked, and its sending
// on the main thread's event loop (one request at a time). Made, called and destroyed on
// the main thread; results come back there.
class LogServerOutboxRunner : public QObject
{
    Q_OBJECT
public:
    LogServerOutboxRunner(const QString &folder, const OnlineConfig &config, const QString &mid,
                          LogServerOutboxLimits limits = {});
    // Stores what was asked for (at most kFinishBound) and abandons a send under way.
    ~LogServerOutboxRunner() override;

    void commit(const LogRecord &record, std::function<void(bool)> committed);
    // Ends once every commit asked for so far is stored, without waiting: a send under way
    // is abandoned (its record stays for the next start), and `finished` is called on the
    // main thread when the outbox's queue has ended. Nothing may be asked afterwards;
    // destroying this object then waits for nothing.
    void finish(std::function<void()> finished);
    // How long finish() may take at most.
    static constexpr std::chrono::milliseconds kFinishBound{3000};

signals:
    void delivered(const QString &fileName);

private:
    // Sends what waits, unless a send or a pause is under way.
    void sendPending();
    void send(const LogServerOutbox::Outgoing &outgoing);
    void finishSend(const QString &fileName, bool delivered, const QString &why);
    void abandonSend();

    OnlineConfig m_config;
    QString m_mid;
    std::shared_ptr<LogServerOutbox> m_outbox; // used on m_queue only
    std::unique_ptr<DispatchQueue> m_queue;
    bool m_busy = false; // a record is being read, sent or settled
    bool m_finished = false;
    QPointer<QNetworkAccessManager> m_inFlight;
    QTimer m_pause;
    std::chrono::milliseconds m_nextPause;
};
