#include "shell/LogServerOutbox.h"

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
#include <QSemaphore>
#include <QThread>

#include <algorithm>
#include <memory>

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
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::SameOriginRedirectPolicy);
    RemoteReply::prepare(request);
    return request;
}

LogServerOutbox::LogServerOutbox(const QString &folder, const OnlineConfig &config, const QString &mid, Limits limits)
    : m_folder(folder), m_config(config), m_mid(mid), m_limits(limits), m_nextPause(config.outboxBackoff)
{
    m_pause.setSingleShot(true);
    connect(&m_pause, &QTimer::timeout, this, &LogServerOutbox::sendPending);
}

LogServerOutbox::~LogServerOutbox()
{
    // A send under way is abandoned: its record stays for the next try.
    delete m_inFlight;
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
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    const LogRecordHeader header{m_config.appId, m_config.appInfo, m_mid, now, ++m_seq};
    // Names sort in commit order, also across runs.
    const QString name = QStringLiteral("%1-%2.json").arg(now, 13, 10, QLatin1Char('0')).arg(m_seq, 6, 10, QLatin1Char('0'));
    QSaveFile file(m_folder.filePath(name));
    if (!file.open(QIODevice::WriteOnly) || file.write(encodeLogRecord(record, header)) < 0 || !file.commit()) {
        LOG_ERROR(QStringLiteral("the record cannot be stored in %1: %2")
                      .arg(m_folder.path(), file.errorString()));
        return false;
    }
    enforceLimits();
    sendPending();
    return true;
}

void LogServerOutbox::enforceLimits()
{
    QFileInfoList entries = m_folder.entryInfoList({QStringLiteral("*.json")}, QDir::Files, QDir::Name);
    qint64 total = 0;
    for (const QFileInfo &entry : entries)
        total += entry.size();
    while (!entries.isEmpty() && (entries.size() > m_limits.maxRecords || total > m_limits.maxBytes)) {
        const QFileInfo oldest = entries.takeFirst();
        total -= oldest.size();
        if (m_inFlight && m_inFlight->property("record").toString() == oldest.fileName())
            continue;
        LOG_WARN(QStringLiteral("the outbox is full: the oldest record %1 is dropped")
                     .arg(oldest.fileName()));
        QFile::remove(oldest.filePath());
    }
}

void LogServerOutbox::sendPending()
{
    if (m_inFlight || m_pause.isActive())
        return;
    const QStringList pending = pendingFiles();
    if (!pending.isEmpty())
        sendOne(pending.first());
}

void LogServerOutbox::sendOne(const QString &fileName)
{
    QFile file(m_folder.filePath(fileName));
    const QByteArray body = file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    if (!JsonVariant::parseObject(body)) {
        // A record that cannot be read would block every later one.
        LOG_WARN(QStringLiteral("the unreadable record %1 is dropped").arg(fileName));
        QFile::remove(file.fileName());
        QMetaObject::invokeMethod(this, &LogServerOutbox::sendPending, Qt::QueuedConnection);
        return;
    }
    QString why;
    const QUrl url = m_config.endpoint(QStringLiteral("/record"), &why);
    if (!url.isValid()) {
        LOG_WARN(QStringLiteral("records are kept, not sent: %1").arg(why));
        return;
    }
    // A network object for this one request, released after it.
    auto *network = new QNetworkAccessManager(this);
    network->setProperty("record", fileName);
    m_inFlight = network;
    QNetworkReply *reply = network->post(
        makeSupportRequest(m_config, url, body, m_mid, QDateTime::currentSecsSinceEpoch()), body);
    RemoteReply::limit(reply, RemoteReply::deadlineForUpload(body.size()));
    connect(reply, &QNetworkReply::finished, this, [this, reply, network, fileName] {
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        const auto object = RemoteReply::parse(RemoteReply::readAvailable(reply)).object();
        const bool delivered = reply->error() == QNetworkReply::NoError && status == 200 && object
                               && JsonVariant::integerOf(object->value(QStringLiteral("code"))) == 0;
        const QString why = QStringLiteral("HTTP %1, %2")
                                .arg(status)
                                .arg(RemoteReply::timedOut(reply)               ? QStringLiteral("no answer in time")
                                     : RemoteReply::tooLarge(reply)             ? QStringLiteral("answer too large")
                                     : reply->error() == QNetworkReply::NoError ? QStringLiteral("answer refused")
                                                                                : reply->errorString());
        m_inFlight = nullptr;
        network->deleteLater();
        finishSend(fileName, delivered, why);
    });
}

void LogServerOutbox::finishSend(const QString &fileName, bool delivered, const QString &why)
{
    if (!delivered) {
        LOG_WARN(QStringLiteral("record %1 not delivered (%2): will try again").arg(fileName, why));
        m_pause.start(m_nextPause);
        m_nextPause = std::min(m_nextPause * 2, m_config.outboxBackoffMax);
        return;
    }
    QFile::remove(m_folder.filePath(fileName));
    m_nextPause = m_config.outboxBackoff;
    emit this->delivered(fileName);
    sendPending();
}

LogServerOutboxThread::LogServerOutboxThread(const QString &folder, const OnlineConfig &config, const QString &mid,
                                             LogServerOutbox::Limits limits)
    : m_thread(new QThread), m_outbox(new LogServerOutbox(folder, config, mid, limits))
{
    m_thread->setObjectName(QStringLiteral("records outbox"));
    m_outbox->moveToThread(m_thread);
    QObject::connect(m_thread, &QThread::finished, m_outbox, &QObject::deleteLater);
    m_thread->start();
    // Records left by an earlier run go out first.
    QMetaObject::invokeMethod(m_outbox, &LogServerOutbox::sendPending, Qt::QueuedConnection);
}

LogServerOutboxThread::~LogServerOutboxThread()
{
    if (!m_thread)
        return; // finished already
    flush(kFinishBound);
    m_thread->quit();
    m_thread->wait();
    delete m_thread;
}

void LogServerOutboxThread::commit(const LogRecord &record, std::function<void(bool)> committed)
{
    QObject *receiver = QCoreApplication::instance();
    QMetaObject::invokeMethod(m_outbox, [outbox = m_outbox, record, committed = std::move(committed), receiver] {
        const bool stored = outbox->commit(record);
        if (committed && receiver)
            QMetaObject::invokeMethod(receiver, [committed, stored] { committed(stored); }, Qt::QueuedConnection);
    }, Qt::QueuedConnection);
}

void LogServerOutboxThread::finish(std::function<void()> finished)
{
    QThread *const thread = std::exchange(m_thread, nullptr);
    LogServerOutbox *const outbox = std::exchange(m_outbox, nullptr);
    if (!thread) {
        if (finished)
            finished();
        return;
    }
    if (QObject *mainContext = QCoreApplication::instance()) {
        QObject::connect(thread, &QThread::finished, mainContext, [thread, finished] {
            thread->wait();
            delete thread;
            if (finished)
                finished();
        }, Qt::QueuedConnection);
    } else {
        QObject::connect(thread, &QThread::finished, thread, [finished] {
            if (finished)
                finished();
        }, Qt::DirectConnection);
    }
    // Behind every commit asked for so far: the outbox's queue keeps their order.
    QMetaObject::invokeMethod(outbox, [thread] { thread->quit(); }, Qt::QueuedConnection);
}

void LogServerOutboxThread::flush(std::chrono::milliseconds timeout)
{
    if (!m_outbox)
        return;
    auto done = std::make_shared<QSemaphore>();
    QMetaObject::invokeMethod(m_outbox, [done] { done->release(); }, Qt::QueuedConnection);
    if (!done->tryAcquire(1, int(timeout.count())))
        LOG_WARN(QStringLiteral("records still being stored at quit"));
}
