/*
 * Makes sure that a second launch hands its arguments to the process already running. start()
 * takes a lock file, tries forward() as a client of the socket, and calls listen() only when that
 * fails. On the serving side each connection goes to readClient(), which collects one
 * length-prefixed message, answers with a single byte and then emits messageReceived. The client
 * side blocks with timeouts, while the serving side works from signals and so needs a running
 * event loop.
 */
#include "shell/SingleInstance.h"

#include "platform/core/Log.h"

#include <QDataStream>
#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QStandardPaths>
#include <QtEndian>

#include <unistd.h>

namespace {

constexpr char kAcknowledgement = 'k';
// A forwarded message is a list of texts; anything larger is not ours.
constexpr qint64 kMaximumMessageSize = 64 * 1024;

// The message is a 4-byte big-endian length followed by the serialized list; the length does not
// count itself. For the one argument "a" the payload is 10 bytes (count 4, string length 4, one
// UTF-16 unit 2) and the message 14. An empty list still gives a 4-byte payload, so a launch
// without arguments is a valid message of 8 bytes.
QByteArray encode(const QStringList &arguments)
{
    QByteArray payload;
    QDataStream out(&payload, QIODevice::WriteOnly);
    out << arguments;
    QByteArray message;
    QDataStream framed(&message, QIODevice::WriteOnly);
    framed << quint32(payload.size());
    message.append(payload);
    return message;
}

} // namespace

SingleInstance::SingleInstance(QString serverName, QObject *parent) : QObject(parent)
{
    if (QDir::isAbsolutePath(serverName)) {
        m_serverPath = std::move(serverName);
    } else {
        QString folder = qEnvironmentVariable("XDG_RUNTIME_DIR");
        // The variable may name a folder that does not exist, and no socket could be created
        // there, so the temporary folder stands in for it.
        if (folder.isEmpty() || !QFileInfo(folder).isDir())
            folder = QDir::tempPath();
        m_serverPath = QDir(folder).filePath(serverName);
    }
}

SingleInstance::~SingleInstance()
{
    if (m_server)
        m_server->close(); // removes the socket file
}

QString SingleInstance::defaultServerName()
{
    return QStringLiteral("movira-%1.socket").arg(::getuid());
}

SingleInstance::Role SingleInstance::start(const QStringList &arguments)
{
    // The lock is held until start() returns, so it covers both the attempt to connect and the
    // listening. Of two launches at the same moment, the second waits here, then finds the first
    // one's socket and forwards to it. Without it both could find nobody and both try to listen.
    QLockFile lock(m_serverPath + QStringLiteral(".lock"));
    if (!lock.tryLock(int(kForwardTimeout.count())))
        LOG_WARN(QStringLiteral("the instance lock %1 could not be taken; going on without it").arg(lock.fileName()));
    if (forward(arguments))
        return Role::Secondary;
    return listen() ? Role::Primary : Role::Failed;
}

bool SingleInstance::forward(const QStringList &arguments)
{
    QLocalSocket socket;
    socket.connectToServer(m_serverPath);
    if (!socket.waitForConnected(int(kForwardTimeout.count())))
        return false;
    socket.write(encode(arguments));
    if (!socket.waitForBytesWritten(int(kForwardTimeout.count()))) {
        LOG_WARN(QStringLiteral("the running instance did not take the arguments: %1").arg(socket.errorString()));
        return false;
    }
    // Wait until the instance has read the message, so none is lost when we exit.
    while (socket.bytesAvailable() == 0) {
        // The timeout applies to each wait separately, so connecting, writing and waiting for the
        // answer can together take longer than kForwardTimeout.
        if (!socket.waitForReadyRead(int(kForwardTimeout.count()))) {
            LOG_WARN(QStringLiteral("the running instance did not answer: %1").arg(socket.errorString()));
            return false;
        }
    }
    char answer = 0;
    socket.getChar(&answer);
    socket.disconnectFromServer();
    LOG_INFO(QStringLiteral("handed the launch over to the running instance."));
    return answer == kAcknowledgement;
}

bool SingleInstance::listen()
{
    m_server = new QLocalServer(this);
    // Limits the socket to the same user. The option has to be set before listen(), which creates
    // the socket with it.
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!m_server->listen(m_serverPath)) {
        // Nobody answered on it: a socket left by an instance that crashed.
        QLocalServer::removeServer(m_serverPath);
        if (!m_server->listen(m_serverPath)) {
            LOG_ERROR(QStringLiteral("cannot listen on %1 (%2): later launches start another instance")
                          .arg(m_serverPath, m_server->errorString()));
            delete m_server;
            m_server = nullptr;
            return false;
        }
        LOG_INFO(QStringLiteral("removed the socket of an instance that did not end cleanly."));
    }
    connect(m_server, &QLocalServer::newConnection, this, [this] {
        // One signal may stand for several waiting connections, so the queue is emptied.
        while (QLocalSocket *socket = m_server->nextPendingConnection()) {
            connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            connect(socket, &QLocalSocket::readyRead, this, [this, socket] { readClient(socket); });
            // Bytes that came before readyRead was connected may bring no further signal, so they
            // are looked at right away.
            readClient(socket);
        }
    });
    return true;
}

void SingleInstance::readClient(QLocalSocket *socket)
{
    if (socket->bytesAvailable() < qint64(sizeof(quint32)))
        return;
    quint32 size = 0;
    // Peeking leaves the length in the buffer: when the rest of the message has not arrived yet,
    // the next readyRead starts again from the same four bytes.
    socket->peek(reinterpret_cast<char *>(&size), sizeof size);
    size = qFromBigEndian(size);
    // Checked before waiting for the body, so a huge announced length cannot keep the buffer
    // growing. Exactly 65536 bytes still pass.
    if (size > kMaximumMessageSize) {
        LOG_WARN(QStringLiteral("ignored an oversized message on the instance socket."));
        socket->abort();
        return;
    }
    if (socket->bytesAvailable() < qint64(sizeof(quint32) + size))
        return;
    socket->skip(sizeof(quint32));
    const QByteArray payload = socket->read(size);
    QDataStream in(payload);
    QStringList arguments;
    in >> arguments;
    if (in.status() != QDataStream::Ok) {
        LOG_WARN(QStringLiteral("ignored an unreadable message on the instance socket."));
        socket->abort();
        return;
    }
    // Acknowledged before the signal is emitted: the other process is blocked in forward(), and a
    // slow slot would otherwise use up its timeout.
    socket->putChar(kAcknowledgement);
    socket->flush();
    emit messageReceived(arguments);
}
