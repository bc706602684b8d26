/*
 * Talks to the support server: sends requests, opens and checks the protected parts of replies,
 * and passes records to an outbox. install() reads the configuration, starts crash capture and
 * creates the outbox; until it succeeds for the first time, commitRecord() turns records away.
 * postOnce() only delivers the body or a failure, and decryptData() and verifySignature() are
 * separate steps for its caller. The configuration, the data folder and the cached machine
 * identity are shared by these methods, so install() refreshes them before it builds anything from
 * them.
 */
#include "shell/SupportServerBackend.h"

#include "engine/ConfigManager.h"
#include "platform/core/Log.h"
#include "platform/crypto/MachineIdentity.h"
#include "platform/crypto/SupportCrypto.h"
#include "shell/CrashCapture.h"
#include "shell/LogServerOutbox.h"
#include "shell/UrlOpener.h"
#include "shell/base/RemoteReply.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QNetworkAccessManager>
#include <QNetworkReply>

SupportServerBackend::SupportServerBackend() : m_config(OnlineConfig::current()) {}

SupportServerBackend::~SupportServerBackend()
{
    // The network object belongs to the application, which may have deleted it already; the
    // QPointer is null then.
    if (m_network)
        m_network->deleteLater();
}

bool SupportServerBackend::install(const QString &dataFolder)
{
    if (dataFolder.isEmpty()) {
        LOG_WARN(QStringLiteral("no data folder: the support server is not set up"));
        return false;
    }
    m_config = OnlineConfig::current();
    m_dataFolder = dataFolder;
    // The identity depends on the application id and the folder, and both may just have changed.
    // Clearing the cache makes the machineIdentity() call below work it out from the new values.
    m_mid.clear();
    // Crashes are caught even when the server cannot be reached; their reports wait.
    if (!CrashCapture::install(dataFolder))
        LOG_WARN(QStringLiteral("crash capture is not installed for %1").arg(dataFolder));
    QString why;
    // Only tests whether the configuration gives a usable address; nothing is sent here.
    if (!m_config.endpoint(QStringLiteral("/record"), &why).isValid()) {
        LOG_WARN(QStringLiteral("the support server is not set up: %1").arg(why));
        return false;
    }
    if (m_config.appKeyBytes().isEmpty()) {
        LOG_WARN(QStringLiteral("the support server is not set up: no application key is configured"));
        return false;
    }
    m_outbox = std::make_unique<LogServerOutboxRunner>(QDir(dataFolder).filePath(QStringLiteral("outbox")), m_config,
                                                       machineIdentity());
    return true;
}

void SupportServerBackend::postOnce(const QString &path, const QByteArray &json, PostDone done)
{
    QString why;
    const QUrl url = m_config.endpoint(path, &why);
    if (!url.isValid()) {
        LOG_WARN(QStringLiteral("support request %1 not sent: %2").arg(path, why));
        // The failure is posted instead of reported directly, so `done` never runs inside
        // postOnce() on this path and the caller can finish its own set-up first, as with an
        // answer from the network.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [done, why] { done(PostResult::failed(QStringLiteral("not sent: %1").arg(why))); },
            Qt::QueuedConnection);
        return;
    }
    // One network object for every request: ending one waits for its thread, which a
    // server that keeps sending could hold for seconds on the main thread.
    if (!m_network)
        m_network = new QNetworkAccessManager(QCoreApplication::instance());
    QNetworkReply *reply = m_network->post(
        makeSupportRequest(m_config, url, json, machineIdentity(), QDateTime::currentSecsSinceEpoch()), json);
    RemoteReply::limit(reply);
    // The handler captures no `this`, so it does not touch a backend that is already gone. With
    // m_network as context it is dropped when the network object is destroyed, and `done` is then
    // not called.
    QObject::connect(reply, &QNetworkReply::finished, m_network, [reply, done, path] {
        const QByteArray body = RemoteReply::readAvailable(reply);
        // An HTTP error status also sets error(), so a 500 with a body counts as no answer and its
        // body is not passed on. A success with an empty body counts as none too.
        const bool answered = reply->error() == QNetworkReply::NoError && !body.isEmpty();
        // The limits of RemoteReply are asked about first, so the log names the deadline or the
        // size instead of a general network error.
        const QString why = answered ? QString()
                            : RemoteReply::timedOut(reply)
                                ? QStringLiteral("not finished within %1 ms").arg(RemoteReply::deadline().count())
                            : RemoteReply::tooLarge(reply)
                                ? QStringLiteral("the answer is larger than %1 bytes").arg(RemoteReply::maxBytes())
                            : reply->error() == QNetworkReply::NoError ? QStringLiteral("empty reply")
                                                                       : reply->errorString();
        if (!answered)
            LOG_WARN(QStringLiteral("support request %1: no answer (%2)").arg(path, why));
        // An answer over the size limit is reported apart from a failure, because in that case the
        // server did answer.
        const bool refused = RemoteReply::tooLarge(reply);
        reply->deleteLater();
        if (refused)
            done(PostResult::refusedAnswer(why));
        else
            done(answered ? PostResult(body) : PostResult::failed(why));
    });
}

// Derived from the given configuration at each call and kept nowhere, so a key never outlives a
// change of settings made by install().
QByteArray SupportServerBackend::dataKey(const OnlineConfig &config)
{
    return crypto::hkdfSha256(config.appKeyBytes(), config.appId.toUtf8(), QByteArrayLiteral("support-data"),
                              crypto::kAeadKeySize);
}

std::optional<QByteArray> SupportServerBackend::decryptData(const QString &path, const QByteArray &data) const
{
    // Strict decoding: one stray character gives no result, where the default would skip it and
    // hand on altered bytes.
    const auto sealed = QByteArray::fromBase64Encoding(data, QByteArray::AbortOnBase64DecodingErrors);
    if (!sealed)
        return std::nullopt;
    // The additional data is the path as the server saw it.
    const QByteArray additional = m_config.endpoint(path).path(QUrl::FullyEncoded).toUtf8();
    // Data sealed for one path does not open under another, because the additional data differs. A
    // change in how endpoint() builds the path therefore makes replies unreadable.
    return crypto::aeadOpen(dataKey(m_config), *sealed, additional);
}

bool SupportServerBackend::requiresSignature(const QString &path) const
{
    // The path is looked up as the caller wrote it, before endpoint() makes an address of it.
    return m_config.signedPaths.contains(path);
}

bool SupportServerBackend::verifySignature(const QByteArray &data, const QByteArray &sign) const
{
    // A character outside Latin-1 becomes a question mark, which is not Base64, so a damaged key
    // fails to decode and the check returns false.
    const auto key = QByteArray::fromBase64Encoding(m_config.publicKey.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    const auto signature = QByteArray::fromBase64Encoding(sign, QByteArray::AbortOnBase64DecodingErrors);
    return key && signature && crypto::verifyRsaPssSha256(*key, data, *signature);
}

void SupportServerBackend::commitRecord(const LogRecord &record, CommitDone committed)
{
    // Without an outbox the record is not kept, and `committed` hears so at once, inside this
    // call.
    if (!m_outbox) {
        if (committed)
            committed(false);
        return;
    }
    m_outbox->commit(record, std::move(committed));
}

void SupportServerBackend::openUrl(const QString &url)
{
    UrlOpener().open(QUrl(url));
}

QString SupportServerBackend::machineIdentity()
{
    // Worked out once and then kept. Before install() has set a data folder, the configuration
    // folder is used; install() clears the value, so the identity may differ afterwards.
    if (m_mid.isEmpty()) {
        const QString folder = m_dataFolder.isEmpty() ? ConfigManager::sharedInstance().configFolderPath() : m_dataFolder;
        m_mid = MachineIdentity::identity(m_config.appId, folder);
    }
    return m_mid;
}

bool SupportServerBackend::isMachineIdentityValid()
{
    return MachineIdentity::isWellFormed(machineIdentity());
}

void SupportServerBackend::closeAsync(std::function<void()> closed)
{
    if (!m_outbox) {
        if (closed)
            closed();
        return;
    }
    // `closed` goes to the outbox before the pointer is reset. From then on commitRecord() answers
    // false, and another closeAsync() calls its own callback at once, without waiting for this
    // one.
    m_outbox->finish(std::move(closed));
    m_outbox.reset();
}

// Does nothing when there is no outbox, so it may be called again or after closeAsync().
void SupportServerBackend::close()
{
    // The outbox stores what was asked for, then its queue ends.
    m_outbox.reset();
}
