#include "account/WebSocketUtility.h"

#include "account/PushSocket.h"

#include "platform/core/Log.h"
#include "platform/core/NotificationCenter.h"
#include "platform/core/RepeatedEventSummary.h"
#include "shell/base/RemoteReply.h"

#include <QRandomGenerator>
#include <QThread>

#include <algorithm>
#include <utility>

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
    setTimings(m_timings);
    setRandomSource({});
    setClock({});
    m_unreadable = std::make_unique<RepeatedEventSummary>(std::chrono::seconds(5), [this] {
        return std::chrono::steady_clock::time_point(
            std::chrono::duration_cast<std::chrono::steady_clock::duration>(m_clock->now()));
    });
}

void WebSocketUtility::setClock(std::shared_ptr<WakeClock> clock)
{
    if (m_clock) {
        disconnect(m_clockConnection);
        m_clock->cancelWake();
    }
    // Deadlines set on the old clock mean nothing on the new one: they start from now.
    const std::chrono::milliseconds oldNow = m_clock ? m_clock->now() : std::chrono::milliseconds::zero();
    m_clock = clock ? std::move(clock) : std::make_shared<WakeClock>();
    const std::chrono::milliseconds newNow = m_clock->now();
    const auto moved = [&](std::optional<std::chrono::milliseconds> &at) {
        if (at)
            at = newNow + std::max(std::chrono::milliseconds::zero(), *at - oldNow);
    };
    moved(m_reopenAt);
    moved(m_handshakeDeadline);
    m_openedAt = newNow - std::max(std::chrono::milliseconds::zero(), oldNow - m_openedAt);
    m_clockConnection = connect(m_clock.get(), &WakeClock::woke, this, &WebSocketUtility::clockWoke);
    armClock();
}

void WebSocketUtility::setRandomSource(std::function<double()> random)
{
    m_random = random ? std::move(random) : [] { return QRandomGenerator::global()->generateDouble(); };
}

WebSocketUtility::~WebSocketUtility()
{
    disconnect(m_clockConnection);
    m_clock->cancelWake();
    m_reopenAt.reset();
    closeWebSocket();
    // Aborts the socket: no closing handshake to wait for.
    m_socket.reset();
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

void WebSocketUtility::ensureSocket()
{
    if (m_socket)
        return;
    m_socket = std::make_unique<PushSocket>();
    connect(m_socket.get(), &PushSocket::happened, this, &WebSocketUtility::socketEvent);
}

void WebSocketUtility::openWebSocket()
{
    if (!m_url.isValid() || m_url.isEmpty()) {
        LOG_WARN(QStringLiteral("%1: no push server address; nothing is opened").arg(QLatin1String(__func__)));
        return;
    }
    closeWebSocket();
    ensureSocket();
    const std::uint64_t generation = ++m_generation;
    m_hasSocket = true;
    m_state = Connecting;
    m_opened = false;
    m_retryAtOnce = false;
    m_reopenAt.reset();
    m_handshakeDeadline = m_clock->now() + m_timings.handshake;
    armClock();
    // While the server cannot be reached, the attempts go unlogged; the failure was.
    if (m_linkState != LinkState::Unreachable)
        LOG_INFO(QStringLiteral("open web socket %1").arg(describe(m_url)));
    m_socket->open(generation, m_url);
}

void WebSocketUtility::closeWebSocket()
{
    m_handshakeDeadline.reset();
    m_opened = false;
    if (m_hasSocket) {
        m_hasSocket = false;
        m_state = Closed;
        // Nothing more is heard from it: its generation is no longer the current one.
        ++m_generation;
        // What the count held back is told with the connection's end; the next connection's
        // first unreadable frame is told at once.
        if (const std::uint64_t held = m_unreadable->restart(); held > 0)
            LOG_WARN(QStringLiteral("push channel: %1 more messages that cannot be read before the connection ended").arg(held));
        m_socket->drop(m_generation - 1);
    }
    destoryHeartBeat();
}

void WebSocketUtility::reConnect()
{
    // The network came back or a user signed in while the attempt that ended was under
    // way: the next one goes at once, and the delays start afresh after it.
    if (std::exchange(m_retryAtOnce, false))
        m_reconnectDelay = std::chrono::milliseconds::zero();
    closeWebSocket();
    std::chrono::milliseconds delay = m_reconnectDelay;
    if (delay > std::chrono::milliseconds::zero()) {
        const double share = m_timings.jitter * std::clamp(m_random(), 0.0, 1.0);
        delay += std::chrono::milliseconds(qint64(double(delay.count()) * share));
    }
    m_reopenAt = m_clock->now() + delay;
    armClock();
    emit reconnectScheduled(delay);
    if (m_reconnectDelay == std::chrono::milliseconds::zero())
        m_reconnectDelay = m_timings.reconnect;
    else
        m_reconnectDelay = std::min(m_reconnectDelay * 2, m_timings.reconnectMax);
}

void WebSocketUtility::reconnectNow()
{
    const int state = socketReadyState();
    if (state == Open)
        return;
    if (state == Connecting) {
        // The attempt under way may have begun before the news (on a network that was
        // down, with the session of then): should it fail, the next one must not wait.
        m_retryAtOnce = true;
        return;
    }
    if (!m_url.isValid() || m_url.isEmpty())
        return;
    m_reopenAt.reset();
    m_reconnectDelay = m_timings.reconnect;
    openWebSocket();
}

std::chrono::milliseconds WebSocketUtility::reConnectTime() const
{
    return isHealthy() ? std::chrono::milliseconds::zero() : m_reconnectDelay;
}

bool WebSocketUtility::isHealthy() const
{
    // Also while it closes: what ends is judged by how long it was up.
    return m_hasSocket && m_opened && m_clock->now() - m_openedAt >= m_timings.healthy;
}

void WebSocketUtility::noteConnectionEnds()
{
    if (isHealthy()) {
        m_reconnectDelay = std::chrono::milliseconds::zero();
        m_failedAttempts = 0;
    }
}

void WebSocketUtility::clockWoke()
{
    const std::chrono::milliseconds now = m_clock->now();
    if (m_handshakeDeadline && now >= *m_handshakeDeadline) {
        m_handshakeDeadline.reset();
        if (socketReadyState() == Connecting)
            handshakeTimedOut();
    }
    if (m_reopenAt && now >= *m_reopenAt) {
        m_reopenAt.reset();
        openWebSocket();
    }
    armClock();
}

void WebSocketUtility::armClock()
{
    std::optional<std::chrono::milliseconds> next = m_reopenAt;
    if (m_handshakeDeadline && (!next || *m_handshakeDeadline < *next))
        next = m_handshakeDeadline;
    if (next)
        m_clock->wakeAt(*next);
    else
        m_clock->cancelWake();
}

void WebSocketUtility::handshakeTimedOut()
{
    // The server took the connection and never finished the handshake: a failed attempt,
    // dropped so that the next one can be made.
    connectionFailed(QStringLiteral("no answer to the opening handshake within %1 s")
                         .arg(double(m_timings.handshake.count()) / 1000.0));
    closeWebSocket();
    NotificationCenter::defaultCenter().post(kNotificationWebSocketDidClose);
    if (m_autoReconnect)
        reConnect();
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
        m_socket->ping(m_generation);
}

void WebSocketUtility::sendNow(const QString &text)
{
    m_socket->send(m_generation, text);
}

int WebSocketUtility::socketReadyState() const
{
    return m_hasSocket ? m_state : Closed;
}

void WebSocketUtility::sendData(const QString &text)
{
    if (QThread::currentThread() != thread()) {
        QMetaObject::invokeMethod(this, [this, text] { sendData(text); }, Qt::QueuedConnection);
        return;
    }
    if (!m_hasSocket) {
        openWebSocket();
        return;
    }
    switch (socketReadyState()) {
    case Open:
        sendNow(text);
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
        sendNow(send->text);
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

void WebSocketUtility::socketEvent(const PushSocketEventPtr &event)
{
    // What a replaced or dropped socket still says is not heard.
    if (!m_hasSocket || event->generation != m_generation) {
        freeOnReadingThread(std::move(event->message));
        return;
    }
    switch (event->kind) {
    case PushSocketEvent::Kind::Opened:
        socketDidOpen();
        return;
    case PushSocketEvent::Kind::Closing:
        m_state = Closing;
        return;
    case PushSocketEvent::Kind::Message:
        socketDidReceiveMessage(std::move(event->message), event->error);
        return;
    case PushSocketEvent::Kind::Closed:
        socketDidClose(*event);
        return;
    case PushSocketEvent::Kind::Failed:
        socketDidFail(event->error);
        return;
    }
}

void WebSocketUtility::freeOnReadingThread(QVariantMap message)
{
    if (message.isEmpty())
        return;
    // The last reference goes with the work's functor, destroyed on the reading thread
    // (unless an observer kept the message).
    RemoteReply::onReadingThread([message = std::move(message)] { Q_UNUSED(message); });
}

void WebSocketUtility::socketDidOpen()
{
    if (m_failedAttempts > 0)
        LOG_INFO(QStringLiteral("web socket did open after %1 failed attempts").arg(m_failedAttempts));
    else
        LOG_INFO(QStringLiteral("web socket did open"));
    m_state = Open;
    m_linkState = LinkState::Open;
    m_failedAttempts = 0;
    m_retryAtOnce = false; // what asked for it has its connection
    // The delays start afresh only once this connection has stayed up (noteConnectionEnds()).
    m_handshakeDeadline.reset();
    m_opened = true;
    m_openedAt = m_clock->now();
    armClock();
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

void WebSocketUtility::socketDidFail(const QString &reason)
{
    noteConnectionEnds();
    if (m_linkState == LinkState::Open) {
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

void WebSocketUtility::socketDidClose(const PushSocketEvent &event)
{
    const QString why = event.closeReason.isEmpty() ? QString::number(event.closeCode)
                                                    : QStringLiteral("%1, %2").arg(event.closeCode).arg(event.closeReason);
    noteConnectionEnds();
    if (m_linkState == LinkState::Open) {
        LOG_INFO(QStringLiteral("web socket did close (%1)").arg(why));
        m_linkState = LinkState::Closed;
    } else {
        // Closed before it ever opened (a refused handshake): a failed attempt.
        connectionFailed(event.certificateRefused ? event.error : QStringLiteral("closed while opening (%1)").arg(why));
    }
    closeWebSocket();
    NotificationCenter::defaultCenter().post(kNotificationWebSocketDidClose);
    if (m_autoReconnect)
        reConnect();
}

void WebSocketUtility::socketDidReceiveMessage(QVariantMap message, const QString &error)
{
    // Read on the reading thread; a frame that is no JSON object arrives as an empty message.
    if (!error.isEmpty()) {
        if (const std::uint64_t due = m_unreadable->note(); due == 1)
            LOG_WARN(QStringLiteral("push channel: a message that cannot be read (%1)").arg(error));
        else if (due > 1)
            LOG_WARN(QStringLiteral("push channel: %1 messages that cannot be read since the last line of them (the last: %2)")
                         .arg(due)
                         .arg(error));
    }
    NotificationCenter::defaultCenter().post(kNotificationWebSocketdidReceiveMessage, nullptr, message);
    freeOnReadingThread(std::move(message));
}
