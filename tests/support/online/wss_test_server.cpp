/*
 * Runs a secure web socket server on a worker thread and lets a test script and watch it from its
 * own thread. The script, the counters and the frame log sit in one shared block guarded by a
 * mutex, while the sockets are touched only on the worker's thread. Settings therefore take effect
 * directly under the mutex, but sends, closes and drops are queued to the worker and return before
 * they have happened. A test sees their effect by polling with the waiting methods.
 */
#include "support/online/wss_test_server.h"

#include "support/test_support.h"

#include <QAbstractSocket>
#include <QMap>
#include <QMutex>
#include <QPointer>
#include <QSslConfiguration>
#include <QWebSocket>
#include <QWebSocketCorsAuthenticator>
#include <QWebSocketServer>

namespace testing_support::online {

// Held by both the server object and its worker, so it lives until the last of them is gone. The
// accepted and refused totals only grow, while the connected count also falls.
struct WssTestServer::Shared
{
    mutable QMutex mutex;
    QStringList greeting;
    std::function<QStringList(const QString &)> textHandler;
    // 0 lets handshakes through, and a positive number is how many more to refuse.
    int refuse = 0; // -1: until told
    int connected = 0;
    int accepted = 0;
    int refused = 0;
    QList<Frame> frames;
};

class WssTestServer::Worker : public QObject, public ServerWorker
{
public:
    Worker(std::shared_ptr<Shared> shared, const TestCertificates::Identity &identity, Limits limits)
        : m_shared(std::move(shared))
        , m_limits(limits)
        , m_identity(identity)
    {
    }

    bool begin() override
    {
        // Created here and not in the constructor, because begin() runs on the server's thread and
        // the listening socket has to belong to it.
        m_server = new QWebSocketServer(QStringLiteral("WssTestServer"), QWebSocketServer::SecureMode, this);
        m_server->setSslConfiguration(serverTlsConfiguration(m_identity));
        m_server->setHandshakeTimeout(std::chrono::seconds(10));
        // The slot runs directly within the signal, as both objects share a thread, so the verdict
        // is set before the handshake goes on.
        connect(m_server, &QWebSocketServer::originAuthenticationRequired, this,
                [this](QWebSocketCorsAuthenticator *authenticator) { onHandshake(authenticator); });
        connect(m_server, &QWebSocketServer::newConnection, this, [this] { onNewConnection(); });
        if (!m_server->listen(QHostAddress::LocalHost, 0)) {
            qWarning("WssTestServer: cannot listen: %s", qPrintable(m_server->errorString()));
            return false;
        }
        return true;
    }

    quint16 port() const override { return m_server ? m_server->serverPort() : 0; }

    // May run twice, once when the lifetime is over and again from the destructor; the second run
    // finds no sockets left.
    void stop() override
    {
        if (m_server)
            m_server->close();
        m_clients.clear();
        for (QWebSocket *socket : findChildren<QWebSocket *>(Qt::FindDirectChildrenOnly)) {
            // Abort would otherwise call the disconnected handler below, which schedules a
            // deletion for a socket that is deleted right here.
            socket->disconnect(this);
            socket->abort();
            delete socket;
        }
        QMutexLocker lock(&m_shared->mutex);
        m_shared->connected = 0;
    }

    void silence(bool on)
    {
        if (!m_server)
            return;
        if (on)
            m_server->pauseAccepting();
        else
            m_server->resumeAccepting();
    }

    // Client 0 means all connected clients, another number just that one. The sockets are copied
    // into a list first, because an action such as abort() can remove entries from the map. An
    // unknown number gives a null pointer, which is skipped.
    void forEach(int client, const std::function<void(QWebSocket *)> &action)
    {
        const QList<QPointer<QWebSocket>> sockets = client == 0 ? m_clients.values() : QList{m_clients.value(client)};
        for (QWebSocket *socket : sockets)
            if (socket)
                action(socket);
    }

    // The TLS connection a web socket took over: the listening server keeps it as its own.
    QAbstractSocket *connectionOf(QWebSocket *socket) const
    {
        // Connections share the server's local port, so it is the client's port that tells them
        // apart.
        for (QAbstractSocket *connection : m_server->findChildren<QAbstractSocket *>())
            if (connection->peerPort() == socket->peerPort() && connection->localPort() == socket->localPort())
                return connection;
        return nullptr;
    }

private:
    void onHandshake(QWebSocketCorsAuthenticator *authenticator)
    {
        QMutexLocker lock(&m_shared->mutex);
        // With a count of 2, two handshakes are refused while it falls to 1 and then 0, and the
        // third passes here. A negative count is not lowered, so it refuses without end.
        if (m_shared->refuse == 0)
            return;
        authenticator->setAllowed(false);
        ++m_shared->refused;
        if (m_shared->refuse > 0)
            --m_shared->refuse;
    }

    void onNewConnection()
    {
        while (QWebSocket *socket = m_server->nextPendingConnection()) {
            int number = 0;
            QStringList greeting;
            {
                QMutexLocker lock(&m_shared->mutex);
                // Compares the total ever accepted, not the clients now connected, so a client
                // that leaves does not make room for another.
                if (m_shared->accepted >= m_limits.maxConnections) {
                    lock.unlock();
                    qWarning("WssTestServer: more than %d connections, refusing", m_limits.maxConnections);
                    socket->abort();
                    socket->deleteLater();
                    continue;
                }
                // Numbers start at 1 and are not used again, which leaves 0 free to mean all
                // clients.
                number = ++m_shared->accepted;
                ++m_shared->connected;
                greeting = m_shared->greeting;
            }
            // stop() looks for sockets among the worker's direct children, so each one has to be
            // moved there.
            socket->setParent(this);
            m_clients.insert(number, socket);
            connect(socket, &QWebSocket::textMessageReceived, this,
                    [this, socket, number](const QString &message) { onText(socket, number, message); });
            connect(socket, &QWebSocket::binaryMessageReceived, this,
                    [this, number](const QByteArray &message) { log(Frame{number, true, message}); });
            connect(socket, &QWebSocket::disconnected, this, [this, socket, number] {
                // Only a client still in the map lowers the count, so one that has already been
                // removed is not subtracted twice.
                if (m_clients.remove(number) > 0) {
                    QMutexLocker lock(&m_shared->mutex);
                    --m_shared->connected;
                }
                socket->deleteLater();
            });
            for (const QString &message : greeting)
                socket->sendTextMessage(message);
        }
    }

    void onText(QWebSocket *socket, int number, const QString &message)
    {
        log(Frame{number, false, message.toUtf8()});
        std::function<QStringList(const QString &)> handler;
        {
            QMutexLocker lock(&m_shared->mutex);
            // The handler is copied and called without the lock, so it may use methods that take
            // the same mutex, such as frames(), without a deadlock. It runs on the server's
            // thread.
            handler = m_shared->textHandler;
        }
        if (handler)
            for (const QString &answer : handler(message))
                socket->sendTextMessage(answer);
    }

    void log(Frame frame)
    {
        QMutexLocker lock(&m_shared->mutex);
        // Frames over the limit are dropped silently, so waiting for more than maxFrames of them
        // runs into the timeout.
        if (m_shared->frames.size() < m_limits.maxFrames)
            m_shared->frames.append(std::move(frame));
    }

    std::shared_ptr<Shared> m_shared;
    Limits m_limits;
    TestCertificates::Identity m_identity;
    QWebSocketServer *m_server = nullptr;
    QMap<int, QPointer<QWebSocket>> m_clients;
};

WssTestServer::WssTestServer(const TestCertificates::Identity &identity)
    : WssTestServer(identity, Limits{})
{
}

WssTestServer::WssTestServer(const TestCertificates::Identity &identity, Limits limits)
    : ThreadedTestServer(QStringLiteral("WssTestServer"), limits.lifetime)
    , m_shared(std::make_shared<Shared>())
    , m_worker(new Worker(m_shared, identity, limits))
{
    // From here on the worker belongs to the thread, which deletes it at its end; m_worker is only
    // a plain pointer to it.
    runOnThread(m_worker);
}

QUrl WssTestServer::url() const
{
    return localUrl(QStringLiteral("wss"));
}

void WssTestServer::setGreeting(const QStringList &messages)
{
    QMutexLocker lock(&m_shared->mutex);
    m_shared->greeting = messages;
}

void WssTestServer::setTextHandler(std::function<QStringList(const QString &)> handler)
{
    QMutexLocker lock(&m_shared->mutex);
    m_shared->textHandler = std::move(handler);
}

void WssTestServer::sendText(const QString &message, int client)
{
    // The worker lives on another thread, so the call is queued and the message is captured by
    // value. Queued calls run in the order they were made.
    QMetaObject::invokeMethod(m_worker, [worker = m_worker, message, client] {
        worker->forEach(client, [&](QWebSocket *socket) { socket->sendTextMessage(message); });
    });
}

void WssTestServer::sendBinary(const QByteArray &message, int client)
{
    QMetaObject::invokeMethod(m_worker, [worker = m_worker, message, client] {
        worker->forEach(client, [&](QWebSocket *socket) { socket->sendBinaryMessage(message); });
    });
}

void WssTestServer::sendRaw(const QByteArray &bytes, int client)
{
    QMetaObject::invokeMethod(m_worker, [worker = m_worker, bytes, client] {
        worker->forEach(client, [&](QWebSocket *socket) {
            // Writes below the web socket's framing, so the client gets exactly these bytes as
            // stream data, still encrypted by TLS. This allows frames that QWebSocket would not
            // send.
            if (QAbstractSocket *connection = worker->connectionOf(socket))
                connection->write(bytes);
            else
                qWarning("WssTestServer: no connection under the web socket to write to");
        });
    });
}

void WssTestServer::closeClients(QWebSocketProtocol::CloseCode code, int client, const QString &reason)
{
    QMetaObject::invokeMethod(m_worker, [worker = m_worker, code, client, reason] {
        // Sends a close frame with the code and reason, unlike dropClients(), which cuts the
        // connection without one.
        worker->forEach(client, [&](QWebSocket *socket) { socket->close(code, reason); });
    });
}

void WssTestServer::dropClients(int client)
{
    QMetaObject::invokeMethod(m_worker, [worker = m_worker, client] {
        worker->forEach(client, [](QWebSocket *socket) { socket->abort(); });
    });
}

void WssTestServer::silenceHandshakes(bool on)
{
    QMetaObject::invokeMethod(m_worker, [worker = m_worker, on] { worker->silence(on); });
}

void WssTestServer::refuseConnections(int count)
{
    QMutexLocker lock(&m_shared->mutex);
    // Replaces what was left of an earlier count and does not add to it: 2 followed by 1 refuses
    // one more handshake.
    m_shared->refuse = count;
}

void WssTestServer::acceptConnections()
{
    refuseConnections(0);
}

int WssTestServer::connectedCount() const
{
    QMutexLocker lock(&m_shared->mutex);
    return m_shared->connected;
}

int WssTestServer::acceptedCount() const
{
    QMutexLocker lock(&m_shared->mutex);
    return m_shared->accepted;
}

int WssTestServer::refusedCount() const
{
    QMutexLocker lock(&m_shared->mutex);
    return m_shared->refused;
}

QList<Frame> WssTestServer::frames() const
{
    QMutexLocker lock(&m_shared->mutex);
    // Returns a copy taken under the lock, so the caller can go through it while new frames
    // arrive.
    return m_shared->frames;
}

void WssTestServer::clearFrames()
{
    QMutexLocker lock(&m_shared->mutex);
    // Also makes room under the frame limit again, and waitForFrames() then counts from zero.
    m_shared->frames.clear();
}

bool WssTestServer::waitForConnected(int count, std::chrono::milliseconds timeout) const
{
    // Looks at the clients connected now, so one that came and left between two polls can be
    // missed; waitForAccepted() would still count it. The lock is taken for each poll and not held
    // while waiting.
    return testing_support::waitFor([&] { return connectedCount() >= count; }, timeout);
}

bool WssTestServer::waitForAccepted(int count, std::chrono::milliseconds timeout) const
{
    return testing_support::waitFor([&] { return acceptedCount() >= count; }, timeout);
}

bool WssTestServer::waitForRefused(int count, std::chrono::milliseconds timeout) const
{
    return testing_support::waitFor([&] { return refusedCount() >= count; }, timeout);
}

bool WssTestServer::waitForFrames(int count, std::chrono::milliseconds timeout) const
{
    return testing_support::waitFor([&] { return frames().size() >= count; }, timeout);
}

} // namespace testing_support::online
