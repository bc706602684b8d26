#include "account/WebSocketUtility.h"

#include "platform/core/Log.h"
#include "platform/core/NotificationCenter.h"
#include "shell/base/RemoteReply.h"
#include "shell/base/TlsPolicy.h"

#include <QNetworkRequest>
#include <QRandomGenerator>
#include <QSslError>
#include <QThread>
#include <QWebSocket>

#include <algorithm>

const QString WebSocketUtility::kNotificationWebSocketDidOpen = QStringLiteral("kNotificationWebSocketDidOpen");
const QString WebSocketUtility::kNotificationWebSocketDidClose = QStringLiteral("kNotificationWebSocketDidClose");
const QString WebSocketUtility::kNotificationWebSocketdidReceiveMessage =
    QStringLiteral("kNotificationWebSocketdidReceiveMessage");

namespace {

QString describe(const QUrl &url)
{
    // The push address carries no secret, but never more than scheme, host and port.
    return url.toString(QUrl::RemoveUserInfo | QUrl::RemovePath | QUrl::RemoveQuery | QUrl::RemoveFragment);
}

} // namespace

WebSocketUtility::WebSocketUtility(const QUrl &url, QObject *parent)
    : QObject(parent)
    , m_url(url)
{
    m_heartBeat.setTimerType(Qt::CoarseTimer);
    connect(&m_heartBeat, &QTimer::timeout, this, &WebSocketUtility::sentheart);
    m_reopen.setSingleShot(true);
    connect(&m_reopen, &QTimer::timeout, this, &WebSocketUtility::openWebSocket);
    setTimings(m_timings);
    setRandomSource({});
}

void WebSocketUtility::setRandomSource(std::function<double()> random)
{
    m_random = random ? std::move(random) : [] { return QRandomGenerator::global()->generateDouble(); };
}

WebSocketUtility::~WebSocketUtility()
{
    m_reopen.stop();
    closeWebSocket();
}

WebSocketUtility &WebSocketUtility::instance()
{
    static WebSocketUtility *shared = new WebSocketUtility(QUrl()); // lives as long as the process
    return *shared;
}

void WebSocketUtility::setTimings(const Timings &timings)
{
    m_timings = timings;
    m_timings.sendChecks = std::max(1, m_timings.sendChecks);
    m_timings.reconnectMax = std::max(m_timings.reconnectMax, m_timings.reconnect);
    m_timings.jitter = std::clamp(m_timings.jitter, 0.0, 1.0);
    m_heartBeat.setInterval(m_timings.heartbeat);
}

void WebSocketUtility::openWebSocket()
{
    if (!m_url.isValid() || m_url.isEmpty()) {
        LOG_WARN(QStringLiteral("%1: no push server address; nothing is opened").arg(QLatin1String(__func__)));
        return;
    }
    closeWebSocket();
    auto *socket = new QWebSocket(QString(), QWebSocketProtocol::VersionLatest, this);
    socket->setSslConfiguration(TlsPolicy::configuration());
    RemoteReply::limit(socket);
    attach(socket);
    m_socket = socket;
    // While the server cannot be reached, the attempts go unlogged; the failure was.
    if (m_linkState != LinkState::Unreachable)
        LOG_INFO(QStringLiteral("open web socket %1").arg(describe(m_url)));
    socket->open(QNetworkRequest(m_url));
}

void WebSocketUtility::attach(QWebSocket *socket)
{
    // Every event is checked against the current socket: a replaced one says nothing more.
    connect(socket, &QWebSocket::connected, this, [this, socket] {
        if (socket == m_socket)
            socketDidOpen();
    });
    connect(socket, &QWebSocket::disconnected, this, [this, socket] {
        if (socket == m_socket)
            socketDidClose();
    });
    // Qt 6.4 overloads error(): the signal, not the getter.
    connect(socket, QOverload<QAbstractSocket::SocketError>::of(&QWebSocket::error), this,
            [this, socket](QAbstractSocket::SocketError error) {
                if (socket == m_socket)
                    socketDidFail(error);
            });
    connect(socket, &QWebSocket::sslErrors, this, [this, socket](const QList<QSslError> &errors) {
        // Never ignored: the handshake fails, and the failure (logged with this reason when
        // it is news) leads to a reconnection.
        QStringList texts;
        for (const QSslError &error : errors)
            texts << error.errorString();
        if (socket == m_socket)
            m_certificateFailure = QStringLiteral("push server certificate refused: %1").arg(texts.join(QStringLiteral("; ")));
    });
    connect(socket, &QWebSocket::textMessageReceived, this, [this, socket](const QString &text) {
        if (socket == m_socket)
            socketDidReceiveText(text);
    });
    connect(socket, &QWebSocket::binaryMessageReceived, this, [socket](const QByteArray &data) {
        Q_UNUSED(socket);
        LOG_INFO(QStringLiteral("push channel: a binary frame of %1 bytes dropped").arg(data.size()));
    });
}

void WebSocketUtility::drop(QWebSocket *socket)
{
    socket->disconnect(this);
    if (socket->state() == QAbstractSocket::ConnectedState)
        socket->close();
    else
        socket->abort();
    socket->deleteLater();
}

void WebSocketUtility::closeWebSocket()
{
    if (m_socket) {
        QWebSocket *socket = m_socket;
        m_socket = nullptr;
        drop(socket);
    }
    destoryHeartBeat();
}

void WebSocketUtility::reConnect()
{
    closeWebSocket();
    std::chrono::milliseconds delay = m_reconnectDelay;
    if (delay > std::chrono::milliseconds::zero()) {
        const double share = m_timings.jitter * std::clamp(m_random(), 0.0, 1.0);
        delay += std::chrono::milliseconds(qint64(double(delay.count()) * share));
    }
    m_reopen.start(delay);
    emit reconnectScheduled(delay);
    if (m_reconnectDelay == std::chrono::milliseconds::zero())
        m_reconnectDelay = m_timings.reconnect;
    else
        m_reconnectDelay = std::min(m_reconnectDelay * 2, m_timings.reconnectMax);
}

void WebSocketUtility::reconnectNow()
{
    const int state = socketReadyState();
    if (state == Open || state == Connecting)
        return;
    if (!m_url.isValid() || m_url.isEmpty())
        return;
    m_reopen.stop();
    m_reconnectDelay = m_timings.reconnect;
    openWebSocket();
}

void WebSocketUtility::initHeartBeat()
{
    destoryHeartBeat();
    m_heartBeat.start(m_timings.heartbeat);
}

void WebSocketUtility::destoryHeartBeat()
{
    m_heartBeat.stop();
}

void WebSocketUtility::sentheart()
{
    sendData(QStringLiteral("{\"type\":\"ping\"}"));
}

void WebSocketUtility::ping()
{
    if (socketReadyState() == Open)
        m_socket->ping();
}

int WebSocketUtility::socketReadyState() const
{
    if (!m_socket)
        return Closed;
    switch (m_socket->state()) {
    case QAbstractSocket::HostLookupState:
    case QAbstractSocket::ConnectingState:
        return Connecting;
    case QAbstractSocket::ConnectedState:
        return Open;
    case QAbstractSocket::ClosingState:
        return Closing;
    default:
        return Closed;
    }
}

void WebSocketUtility::sendData(const QString &text)
{
    if (QThread::currentThread() != thread()) {
        QMetaObject::invokeMethod(this, [this, text] { sendData(text); }, Qt::QueuedConnection);
        return;
    }
    if (!m_socket) {
        openWebSocket();
        return;
    }
    switch (socketReadyState()) {
    case Open:
        m_socket->sendTextMessage(text);
        return;
    case Connecting: {
        auto send = std::make_unique<PendingSend>();
        send->text = text;
        send->checksLeft = m_timings.sendChecks;
        send->timer.setSingleShot(true);
        PendingSend *raw = send.get();
        connect(&raw->timer, &QTimer::timeout, this, [this, raw] { checkPendingSend(raw); });
        m_pendingSends.push_back(std::move(send));
        checkPendingSend(raw);
        return;
    }
    default:
        reConnect();
        return;
    }
}

void WebSocketUtility::checkPendingSend(PendingSend *send)
{
    const auto forget = [this, send] {
        std::erase_if(m_pendingSends, [send](const std::unique_ptr<PendingSend> &each) { return each.get() == send; });
    };
    if (socketReadyState() == Open) {
        m_socket->sendTextMessage(send->text);
        forget();
        return;
    }
    if (--send->checksLeft <= 0) {
        LOG_INFO(QStringLiteral("push channel: a message was dropped, the socket did not open in time"));
        forget();
        return;
    }
    send->timer.start(m_timings.sendCheckInterval);
}

void WebSocketUtility::socketDidOpen()
{
    if (m_failedAttempts > 0)
        LOG_INFO(QStringLiteral("web socket did open after %1 failed attempts").arg(m_failedAttempts));
    else
        LOG_INFO(QStringLiteral("web socket did open"));
    m_linkState = LinkState::Open;
    m_certificateFailure.clear();
    m_failedAttempts = 0;
    m_reconnectDelay = std::chrono::milliseconds::zero();
    initHeartBeat();
    NotificationCenter::defaultCenter().post(kNotificationWebSocketDidOpen);
}

void WebSocketUtility::connectionFailed(const QString &reason)
{
    ++m_failedAttempts;
    // The first failure is logged; the attempts after it are not, until the state changes.
    if (m_linkState != LinkState::Unreachable) {
        LOG_WARN(QStringLiteral("web socket cannot reach %1 (%2); trying again with growing delays, at most %3 s apart")
                     .arg(describe(m_url), reason)
                     .arg(m_timings.reconnectMax.count() / 1000.0));
        m_linkState = LinkState::Unreachable;
    }
}

void WebSocketUtility::socketDidFail(QAbstractSocket::SocketError error)
{
    const bool wasOpen = m_linkState == LinkState::Open;
    const QString reason = !m_certificateFailure.isEmpty()
        ? m_certificateFailure
        : QStringLiteral("%1: %2").arg(static_cast<int>(error)).arg(m_socket ? m_socket->errorString() : QString());
    m_certificateFailure.clear();
    if (wasOpen) {
        LOG_WARN(QStringLiteral("web socket failed (%1)").arg(reason));
        m_linkState = LinkState::Closed;
    } else {
        connectionFailed(reason);
    }
    // Whoever keeps state of the connection hears of every loss, also while reconnecting.
    closeWebSocket();
    NotificationCenter::defaultCenter().post(kNotificationWebSocketDidClose);
    reConnect();
}

void WebSocketUtility::socketDidClose()
{
    const int code = m_socket ? int(m_socket->closeCode()) : 0;
    if (m_linkState == LinkState::Open) {
        LOG_INFO(QStringLiteral("web socket did close (%1)").arg(code));
        m_linkState = LinkState::Closed;
    } else {
        // Closed before it ever opened (a refused handshake): a failed attempt.
        connectionFailed(m_certificateFailure.isEmpty() ? QStringLiteral("closed while opening (%1)").arg(code)
                                                        : m_certificateFailure);
    }
    m_certificateFailure.clear();
    closeWebSocket();
    NotificationCenter::defaultCenter().post(kNotificationWebSocketDidClose);
    if (m_autoReconnect)
        reConnect();
}

void WebSocketUtility::socketDidReceiveText(const QString &text)
{
    const QVariantMap message = RemoteReply::parse(text.toUtf8()).object().value_or(QVariantMap());
    if (message.value(QStringLiteral("type")).toString() == QLatin1String("pong"))
        return;
    NotificationCenter::defaultCenter().post(kNotificationWebSocketdidReceiveMessage, nullptr, message);
}
