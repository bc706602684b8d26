#include "account/PushSocket.h"

#include "platform/core/DispatchQueue.h"
#include "platform/core/Log.h"
#include "shell/base/RemoteReply.h"
#include "shell/base/TlsPolicy.h"

#include <QNetworkRequest>
#include <QSslError>
#include <QWebSocket>

PushSocket::~PushSocket()
{
    abort();
}

void PushSocket::open(std::uint64_t generation, const QUrl &url)
{
    release(false);
    m_generation = generation;
    m_certificateFailure.clear();
    m_firstClose = false;
    auto *socket = new QWebSocket(QString(), QWebSocketProtocol::VersionLatest, this);
    socket->setSslConfiguration(TlsPolicy::configuration());
    RemoteReply::limit(socket);
    m_socket = socket;

    // Only the current socket reports; a released one is disconnected from this object.
    connect(socket, &QWebSocket::connected, this, [this] { report(PushSocketEvent::Kind::Opened); });
    connect(socket, &QWebSocket::stateChanged, this, [this](QAbstractSocket::SocketState state) {
        if (state == QAbstractSocket::ClosingState)
            report(PushSocketEvent::Kind::Closing);
    });
    // The first close says why: what the socket does after it (a protocol error about the
    // rest of a message it refused) does not replace the reason.
    connect(socket, &QWebSocket::aboutToClose, this, [this] {
        if (m_socket && !m_firstClose) {
            m_firstClose = true;
            m_closeCode = int(m_socket->closeCode());
            m_closeReason = m_socket->closeReason();
        }
    });
    connect(socket, &QWebSocket::disconnected, this, [this] { report(PushSocketEvent::Kind::Closed); });
    // Qt 6.4 overloads error(): the signal, not the getter.
    connect(socket, QOverload<QAbstractSocket::SocketError>::of(&QWebSocket::error), this,
            [this](QAbstractSocket::SocketError) { report(PushSocketEvent::Kind::Failed); });
    connect(socket, &QWebSocket::sslErrors, this, [this](const QList<QSslError> &errors) {
        // Never ignored: the handshake fails, and the failure carries this reason.
        QStringList texts;
        for (const QSslError &error : errors)
            texts << error.errorString();
        m_certificateFailure = QStringLiteral("push server certificate refused: %1").arg(texts.join(QStringLiteral("; ")));
    });
    connect(socket, &QWebSocket::textMessageReceived, this, &PushSocket::receiveText);
    connect(socket, &QWebSocket::binaryMessageReceived, this, [this](const QByteArray &data) {
        // Counted: at most one line about them every few seconds.
        if (const std::uint64_t due = m_binaryFrames.note(); due == 1)
            LOG_INFO(QStringLiteral("push channel: a binary frame dropped (%1)").arg(RemoteReply::logSummary(data)));
        else if (due > 1)
            LOG_INFO(QStringLiteral("push channel: %1 binary frames dropped since the last line of them (the last: %2)")
                         .arg(due)
                         .arg(RemoteReply::logSummary(data)));
    });
    socket->open(QNetworkRequest(url));
}

void PushSocket::send(std::uint64_t generation, const QString &text)
{
    if (m_socket && generation == m_generation && m_socket->state() == QAbstractSocket::ConnectedState)
        m_socket->sendTextMessage(text);
}

void PushSocket::ping(std::uint64_t generation)
{
    if (m_socket && generation == m_generation && m_socket->state() == QAbstractSocket::ConnectedState)
        m_socket->ping();
}

void PushSocket::drop(std::uint64_t generation)
{
    if (generation == m_generation)
        release(true);
}

void PushSocket::abort()
{
    release(false);
}

void PushSocket::release(bool closeFirst)
{
    QWebSocket *socket = m_socket;
    if (!socket)
        return;
    m_socket = nullptr;
    socket->disconnect(this);
    // The count of binary frames is the connection's: what it held back is told now, and
    // the next connection's first one at once.
    if (const std::uint64_t held = m_binaryFrames.restart(); held > 0)
        LOG_INFO(QStringLiteral("push channel: %1 more binary frames dropped before the connection ended").arg(held));
    if (closeFirst && socket->state() == QAbstractSocket::ConnectedState) {
        // The close frame goes out before the socket is destroyed.
        socket->close();
        socket->deleteLater();
        return;
    }
    socket->abort();
    delete socket;
}

void PushSocket::report(PushSocketEvent::Kind kind)
{
    if (!m_socket)
        return;
    PushSocketEvent event;
    event.generation = m_generation;
    event.kind = kind;
    if (kind == PushSocketEvent::Kind::Closed || kind == PushSocketEvent::Kind::Failed) {
        event.certificateRefused = !m_certificateFailure.isEmpty();
        if (event.certificateRefused)
            event.error = m_certificateFailure;
        else if (kind == PushSocketEvent::Kind::Failed)
            event.error = QStringLiteral("%1: %2").arg(int(m_socket->error())).arg(m_socket->errorString());
        event.closeCode = m_firstClose ? m_closeCode : int(m_socket->closeCode());
        event.closeReason = m_firstClose ? m_closeReason : m_socket->closeReason();
        m_certificateFailure.clear();
    }
    tell([event = std::make_shared<PushSocketEvent>(std::move(event))] { return event; });
}

void PushSocket::receiveText(const QString &text)
{
    if (!m_socket)
        return;
    tell([generation = m_generation, text = text.toUtf8()]() -> PushSocketEventPtr {
        const RemoteReply::Parsed parsed = RemoteReply::parse(text);
        auto event = std::make_shared<PushSocketEvent>();
        event->generation = generation;
        event->kind = PushSocketEvent::Kind::Message;
        if (std::optional<QVariantMap> object = parsed.object()) {
            if (object->value(QStringLiteral("type")).toString() == QLatin1String("pong"))
                return nullptr;
            event->message = std::move(*object);
        } else {
            event->error = parsed.value ? QStringLiteral("not a JSON object") : parsed.error;
        }
        return event;
    });
}

void PushSocket::tell(std::function<PushSocketEventPtr()> make)
{
    // The reading thread is serial and hands its results to the main queue in order, so
    // events made there keep the order in which they were told. One that arrives after
    // this object has gone is dropped.
    RemoteReply::onReadingThread([self = QPointer<PushSocket>(this), make = std::move(make)] {
        PushSocketEventPtr event = make();
        if (!event)
            return;
        DispatchQueue::main().async([self, event] {
            if (self)
                emit self->happened(event);
        });
    });
}
