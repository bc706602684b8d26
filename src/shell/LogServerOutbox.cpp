/*
 * Keeps records as files in a folder and posts them one at a time, oldest first, until the service
 * accepts them. LogServerOutbox does the file work; LogServerOutboxRunner calls it from its queue
 * and keeps the sending state (busy, pause, request in flight) on the main thread. A commit stores
 * a file and wakes sendPending(), which takes the next file for send(); finishSend() settles it
 * and goes on, or starts a growing pause. finish() ends the sending but lets the stores already
 * queued run.
 */
#include "shell/LogServerOutbox.h"

#include "platform/core/DispatchQueue.h"
#include "platform/core/Log.h"
#include "platform/crypto/Digest.h"
#include "shell/base/JsonVariant.h"
#include "shell/base/RemoteReply.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSaveFile>

#include <algorithm>
#include <memory>

// The signature ties time, path and body together, so `body` must be the very bytes that are
// posted, and X-Time the very digits that were signed. Time 1000, path /v1/record and body {} give
// the text "1000\n/v1/record\n{}" to sign; host and query are not part of it.
QNetworkRequest makeSupportRequest(const OnlineConfig &config, const QUrl &url, const QByteArray &body,
                                   const QString &mid, qint64 unixSeconds)
{
    QNetworkRequest request(url);
    const QByteArray time = QByteArray::number(unixSeconds);
    const QByteArray signedText = time + '\n' + url.path(QUrl::FullyEncoded).toUtf8() + '\n' + body;
    const QString sign = crypto::hexText(crypto::hmac(crypto::DigestAlgorithm::SHA256, config.appKeyBytes(), signedText),
                                         crypto::HexCase::Lower);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    request.setRawHeader("X-App-Id", config.appId.toUtf8());
    request.setRawHeader("X-Mid", mid.toUtf8());
    request.setRawHeader("X-Time", time);
    request.setRawHeader("X-Sign", sign.toLatin1());
    request.setSslConfiguration(config.sslConfiguration());
    request.setTransferTimeout(int(config.transferTimeout.count()));
    // Redirects are followed within the same origin only, so the identity and signature headers do
    // not travel to another host.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::SameOriginRedirectPolicy);
    RemoteReply::prepare(request);
    return request;
}

LogServerOutbox::LogServerOutbox(const QString &folder, const OnlineConfig &config, const QString &mid, Limits limits)
    : m_folder(folder), m_config(config), m_mid(mid), m_limits(limits)
{
}

QStringList LogServerOutbox::pendingFiles() const
{
    return m_folder.entryList({QStringLiteral("*.json")}, QDir::Files, QDir::Name);
}

bool LogServerOutbox::commit(const LogRecord &record)
{
    if (!m_folder.exists() && !QDir().mkpath(m_folder.path())) {
        LOG_ERROR(QStringLiteral("the outbox folder %1 cannot be made").arg(m_folder.path()));
        return false;
    }
    // One clock reading serves both the header and the file name, so the two agree.
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    // The number goes up even if the store then fails, so it is not used twice in a run. It also
    // tells apart records of the same millisecond: time 1000 and number 7 give
    // 0000000001000-000007.json, and the zero padding makes text order equal number order.
    const LogRecordHeader header{m_config.appId, m_config.appInfo, m_mid, now, ++m_seq};
    // Names sort in commit order, also across runs.
    const QString name = QStringLiteral("%1-%2.json").arg(now, 13, 10, QLatin1Char('0')).arg(m_seq, 6, 10, QLatin1Char('0'));
    // QSaveFile puts the file under its final name only at commit(), so a store cut short leaves
    // no half-written record for takeNext() to find.
    QSaveFile file(m_folder.filePath(name));
    if (!file.open(QIODevice::WriteOnly) || file.write(encodeLogRecord(record, header)) < 0 || !file.commit()) {
        LOG_ERROR(QStringLiteral("the record cannot be stored in %1: %2")
                      .arg(m_folder.path(), file.errorString()));
        return false;
    }
    // Runs after the store, so the new record is counted too.
    enforceLimits();
    return true;
}

void LogServerOutbox::enforceLimits()
{
    QFileInfoList entries = m_folder.entryInfoList({QStringLiteral("*.json")}, QDir::Files, QDir::Name);
    qint64 total = 0;
    for (const QFileInfo &entry : entries)
        total += entry.size();
    // The record being sent leaves the count, but its file stays. With maxRecords 3 and files A,
    // B, C, D, where A is being sent, A is skipped, three are left in the count and the loop ends
    // with all four files in place.
    while (!entries.isEmpty() && (entries.size() > m_limits.maxRecords || total > m_limits.maxBytes)) {
        const QFileInfo oldest = entries.takeFirst();
        total -= oldest.size();
        if (oldest.fileName() == m_outgoing)
            continue;
        LOG_WARN(QStringLiteral("the outbox is full: the oldest record %1 is dropped")
                     .arg(oldest.fileName()));
        QFile::remove(oldest.filePath());
    }
}

// Hands out the oldest readable record without removing it: the file stays on disk until settle()
// hears that it was delivered, so a quit in the middle of a send loses nothing.
std::optional<LogServerOutbox::Outgoing> LogServerOutbox::takeNext()
{
    for (const QString &fileName : pendingFiles()) {
        QFile file(m_folder.filePath(fileName));
        QByteArray body = file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
        if (!JsonVariant::parseObject(body)) {
            // A record that cannot be read would block every later one.
            LOG_WARN(QStringLiteral("the unreadable record %1 is dropped").arg(fileName));
            // Closed first, because some platforms do not remove a file that is open.
            file.close();
            QFile::remove(file.fileName());
            continue;
        }
        // The mark shields the file from enforceLimits(), as a commit can run on the queue while
        // the record is on its way.
        m_outgoing = fileName;
        return Outgoing{fileName, std::move(body)};
    }
    return std::nullopt;
}

// Ends what takeNext() began. An undelivered record loses its mark but keeps its file and name, so
// it is again first in line, and from now on the limits may drop it.
void LogServerOutbox::settle(const QString &fileName, bool delivered)
{
    if (fileName == m_outgoing)
        m_outgoing.clear();
    if (delivered)
        QFile::remove(m_folder.filePath(fileName));
}

LogServerOutboxRunner::LogServerOutboxRunner(const QString &folder, const OnlineConfig &config, const QString &mid,
                                             LogServerOutboxLimits limits)
    : m_config(config)
    , m_mid(mid)
    , m_outbox(std::make_shared<LogServerOutbox>(folder, config, mid, limits))
    , m_queue(std::make_unique<DispatchQueue>(QStringLiteral("records.outbox")))
    , m_nextPause(config.outboxBackoff)
{
    // A single-shot timer is no longer active when it fires, so the sendPending() it calls gets
    // past its own isActive() check.
    m_pause.setSingleShot(true);
    connect(&m_pause, &QTimer::timeout, this, &LogServerOutboxRunner::sendPending);
    // Records left by an earlier run go out first.
    sendPending();
}

LogServerOutboxRunner::~LogServerOutboxRunner()
{
    // finish() has already ended the sending and moved the queue away, so there is nothing left to
    // stop.
    if (m_finished)
        return;
    abandonSend();
    if (!m_queue->stop(kFinishBound))
        LOG_WARN(QStringLiteral("records still being stored at quit"));
}

// Must not be called after finish(), which gives the queue away. `committed` runs on the main
// thread, even if the runner has gone by then.
void LogServerOutboxRunner::commit(const LogRecord &record, std::function<void(bool)> committed)
{
    // The work holds a share of the outbox, not the runner, so a queued store still runs if the
    // runner goes first. `self` is looked at on the main thread only.
    m_queue->async([outbox = m_outbox, record, committed = std::move(committed), self = QPointer(this)] {
        const bool stored = outbox->commit(record);
        DispatchQueue::main().async([committed, stored, self] {
            if (committed)
                committed(stored);
            if (self && stored)
                self->sendPending();
        });
    });
}

void LogServerOutboxRunner::sendPending()
{
    // Commits, the pause timer and finished sends all call this freely; these tests let one record
    // at a time through and keep a new commit from cutting a pause short.
    if (m_finished || m_busy || m_pause.isActive())
        return;
    // Stays set from here until the outbox proves empty, the address proves unusable, or the send
    // has been settled.
    m_busy = true;
    m_queue->async([outbox = m_outbox, self = QPointer(this)] {
        std::optional<LogServerOutbox::Outgoing> next = outbox->takeNext();
        DispatchQueue::main().async([self, next = std::move(next)] {
            if (!self || self->m_finished)
                return;
            if (next) {
                self->send(*next);
            } else {
                // Nothing is waiting: the runner rests until the next commit wakes it.
                self->m_busy = false;
            }
        });
    });
}

void LogServerOutboxRunner::send(const LogServerOutbox::Outgoing &outgoing)
{
    QString why;
    const QUrl url = m_config.endpoint(QStringLiteral("/record"), &why);
    if (!url.isValid()) {
        LOG_WARN(QStringLiteral("records are kept, not sent: %1").arg(why));
        // No pause is started here, so the next stored record prompts another look at the address.
        // The mark is taken off so that the limits apply to this file again.
        m_queue->async([outbox = m_outbox, fileName = outgoing.fileName] { outbox->settle(fileName, false); });
        // Can be cleared before the settling has run, because the next takeNext() queues up behind
        // it.
        m_busy = false;
        return;
    }
    // A network object for this one request, released after it.
    auto *network = new QNetworkAccessManager(this);
    // Remembered so that abandonSend() can cut the request off.
    m_inFlight = network;
    QNetworkReply *reply = network->post(
        makeSupportRequest(m_config, url, outgoing.body, m_mid, QDateTime::currentSecsSinceEpoch()), outgoing.body);
    RemoteReply::limit(reply, RemoteReply::deadlineForUpload(outgoing.body.size()));
    connect(reply, &QNetworkReply::finished, this, [this, reply, network, fileName = outgoing.fileName] {
        // Without an HTTP answer the attribute is empty and the status reads 0, which the log
        // shows as "HTTP 0".
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        const auto object = RemoteReply::parse(RemoteReply::readAvailable(reply)).object();
        // Transport, status, JSON object and code must all agree, because a true here deletes the
        // file. A 200 with {"code":3} keeps the record.
        const bool delivered = reply->error() == QNetworkReply::NoError && status == 200 && object
                               && JsonVariant::integerOf(object->value(QStringLiteral("code"))) == 0;
        const QString why = QStringLiteral("HTTP %1, %2")
                                .arg(status)
                                .arg(RemoteReply::timedOut(reply)               ? QStringLiteral("no answer in time")
                                     : RemoteReply::tooLarge(reply)             ? QStringLiteral("answer too large")
                                     : reply->error() == QNetworkReply::NoError ? QStringLiteral("answer refused")
                                                                                : reply->errorString());
        m_inFlight = nullptr;
        // Deleted later, not now: this runs inside a signal of the reply, which belongs to the
        // manager and goes with it.
        network->deleteLater();
        finishSend(fileName, delivered, why);
    });
}

void LogServerOutboxRunner::finishSend(const QString &fileName, bool delivered, const QString &why)
{
    if (!delivered)
        LOG_WARN(QStringLiteral("record %1 not delivered (%2): will try again").arg(fileName, why));
    // Settled on the queue first, and only then is the main thread told; otherwise the next
    // takeNext() could pick up a delivered file before it is removed.
    m_queue->async([outbox = m_outbox, fileName, delivered, self = QPointer(this)] {
        outbox->settle(fileName, delivered);
        DispatchQueue::main().async([self, fileName, delivered] {
            if (!self || self->m_finished)
                return;
            self->m_busy = false;
            if (!delivered) {
                // The pause doubles with each failure up to the maximum. Starting at 5 s with a
                // maximum of 60 s, the pauses run 5, 10, 20, 40, 60, 60. One delivery brings it
                // back to the start.
                self->m_pause.start(self->m_nextPause);
                self->m_nextPause = std::min(self->m_nextPause * 2, self->m_config.outboxBackoffMax);
                return;
            }
            self->m_nextPause = self->m_config.outboxBackoff;
            emit self->delivered(fileName);
            self->sendPending();
        });
    });
}

// Leaves m_busy set, as both callers are ending the sending for good.
void LogServerOutboxRunner::abandonSend()
{
    // Its record stays for the next try.
    if (QNetworkAccessManager *network = m_inFlight.data()) {
        m_inFlight = nullptr;
        // The finished handler hangs on the reply, not on the manager, so the replies are
        // disconnected as well; otherwise a signal sent while they are torn down could still reach
        // finishSend().
        network->disconnect(this);
        for (QNetworkReply *reply : network->findChildren<QNetworkReply *>())
            reply->disconnect(this);
        delete network;
    }
    m_pause.stop();
}

void LogServerOutboxRunner::finish(std::function<void()> finished)
{
    if (m_finished) {
        // A repeated call is answered at once, even if the first is still waiting for its stores.
        if (finished)
            finished();
        return;
    }
    // Set before anything else, so that steps already on their way to the main thread find it and
    // stop.
    m_finished = true;
    abandonSend();
    // Shared, so that the work below can keep the queue alive after the runner has gone.
    std::shared_ptr<DispatchQueue> queue(std::move(m_queue));
    // Without an application there is no event loop to bring the answer back, so the wait happens
    // right here, up to the bound.
    if (!QCoreApplication::instance()) {
        if (!queue->stop(kFinishBound))
            LOG_WARN(QStringLiteral("records still being stored at quit"));
        if (finished)
            finished();
        return;
    }
    // Behind every commit asked for so far: the queue keeps their order. The queue goes on
    // the main thread once its last work has run.
    queue->async([queue, finished] {
        DispatchQueue::main().async([queue, finished] {
            if (!queue->stop(kFinishBound))
                LOG_WARN(QStringLiteral("records still being stored at quit"));
            if (finished)
                finished();
        });
    });
}
