/*
 * Accepts TLS connections on a loopback port, reads one HTTP/1.x request from each and answers it
 * from a table of routes keyed by path. Bytes go from onReadyRead() through parseHead() and
 * parseBody() to answer(), which logs the request and picks the route, and then to writeReply().
 * The public methods run on the caller's thread and the Worker on the server's; they meet in
 * Shared, whose mutex guards the routes, the log and the counters.
 */
#include "support/online/https_test_server.h"

#include "support/test_support.h"

#include <QBuffer>
#include <QHash>
#include <QMutex>
#include <QPainter>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QTcpServer>
#include <QTimer>

#include <optional>

namespace testing_support::online {

// Scans in the order sent, so the first of several equal names wins. A header sent with an empty
// value looks the same as a missing one.
QByteArray Request::header(const QByteArray &name) const
{
    for (const auto &[key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    }
    return {};
}

Reply Reply::json(const QByteArray &body, int status)
{
    Reply reply;
    reply.status = status;
    reply.body = body;
    return reply;
}

Reply Reply::text(const QByteArray &body, int status)
{
    Reply reply = json(body, status);
    reply.contentType = "text/plain; charset=utf-8";
    return reply;
}

namespace {

// A set handler takes precedence over the fixed reply; setReply() leaves the handler empty so that
// the reply is used.
struct Route
{
    Reply reply;
    Handler handler;
};

QByteArray reasonPhrase(int status)
{
    switch (status) {
    case 200: return "OK";
    case 201: return "Created";
    case 204: return "No Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 413: return "Payload Too Large";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    default: return "Status";
    }
}

// A connection that has sent more than this without the blank line ending its head is answered
// 413.
constexpr qsizetype kMaxHeaderBytes = 64 * 1024;

// One connection's reading state.
struct Connection
{
    QByteArray buffer;
    // Stays -1 until the head is parsed, which is how onReadyRead() knows whether parseHead()
    // still has to run.
    qsizetype headerEnd = -1; // offset of the body in `buffer`
    Request request;
    qint64 contentLength = 0;
    bool chunked = false;
    // Set as soon as an answer is chosen; whatever the client sends afterwards is read and thrown
    // away, so a connection gets one reply.
    bool handled = false;
};

enum class Parse { NeedMore, Complete, Bad, TooLarge };

// Leaves the request untouched until the blank line has arrived, so it can be called again from
// the start as more bytes come in.
Parse parseHead(Connection &c)
{
    const qsizetype end = c.buffer.indexOf("\r\n\r\n");
    if (end < 0)
        return c.buffer.size() > kMaxHeaderBytes ? Parse::TooLarge : Parse::NeedMore;
    // Splitting at '\n' leaves a '\r' on the lines; the trimmed() calls below remove it.
    const QList<QByteArray> lines = c.buffer.left(end).split('\n');
    const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
    if (first.size() != 3 || !first[2].startsWith("HTTP/1."))
        return Parse::Bad;
    c.request.method = first[0];
    const QByteArray target = first[1];
    // The target is split before decoding, so an encoded question mark stays in the path:
    // "/a%3Fb?x=1" gives path "/a?b" and query "x=1".
    const qsizetype question = target.indexOf('?');
    c.request.path = QUrl::fromPercentEncoding(question < 0 ? target : target.left(question));
    if (question >= 0)
        c.request.query = QUrlQuery(QString::fromUtf8(target.mid(question + 1)));
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines[i].trimmed();
        const qsizetype colon = line.indexOf(':');
        if (colon <= 0)
            return Parse::Bad;
        c.request.headers.append({line.left(colon).trimmed(), line.mid(colon + 1).trimmed()});
    }
    c.chunked = c.request.header("Transfer-Encoding").toLower().contains("chunked");
    const QByteArray length = c.request.header("Content-Length");
    bool ok = true;
    c.contentLength = length.isEmpty() ? 0 : length.toLongLong(&ok);
    if (!ok || c.contentLength < 0)
        return Parse::Bad;
    // Skips the four bytes of the blank line: for "GET / HTTP/1.1" with no headers, end is 14 and
    // the body starts at 18.
    c.headerEnd = end + 4;
    return Parse::Complete;
}

// Starts again at headerEnd on each call and stores the body once it is whole, so NeedMore leaves
// nothing half done in the request.
Parse parseBody(Connection &c, qint64 maxBody)
{
    if (!c.chunked) {
        // Judged by the announced length, so an oversized body is refused without waiting for it
        // to arrive.
        if (c.contentLength > maxBody)
            return Parse::TooLarge;
        if (c.buffer.size() - c.headerEnd < c.contentLength)
            return Parse::NeedMore;
        c.request.body = c.buffer.mid(c.headerEnd, c.contentLength);
        return Parse::Complete;
    }
    QByteArray body;
    qsizetype at = c.headerEnd;
    for (;;) {
        const qsizetype lineEnd = c.buffer.indexOf("\r\n", at);
        if (lineEnd < 0)
            return Parse::NeedMore;
        bool ok = false;
        // Chunk sizes are hexadecimal and anything after ';' is dropped: "1A;x=y" means 26 bytes.
        const qint64 size = c.buffer.mid(at, lineEnd - at).split(';').value(0).trimmed().toLongLong(&ok, 16);
        if (!ok || size < 0)
            return Parse::Bad;
        if (body.size() + size > maxBody)
            return Parse::TooLarge;
        at = lineEnd + 2;
        // The zero chunk ends the body once one more CRLF has arrived.
        if (size == 0) {
            if (c.buffer.indexOf("\r\n", at) < 0)
                return Parse::NeedMore;
            c.request.body = body;
            return Parse::Complete;
        }
        // The 2 is the CRLF after the chunk's data. With "5\r\nhello\r\n0\r\n\r\n", the data
        // starts at 3 and the next size line at 3 + 5 + 2 = 10, counted from headerEnd.
        if (c.buffer.size() < at + size + 2)
            return Parse::NeedMore;
        body += c.buffer.mid(at, size);
        at += size + 2;
    }
}

// Sends the head with the full body length, then the body in one of three ways: a byte per tick,
// in one write, or in pieces paced by the socket. Each way closes the connection after the last
// byte.
void writeReply(QSslSocket *socket, const Reply &reply)
{
    QByteArray out = "HTTP/1.1 " + QByteArray::number(reply.status) + ' ' + reasonPhrase(reply.status) + "\r\n";
    if (!reply.contentType.isEmpty())
        out += "Content-Type: " + reply.contentType + "\r\n";
    out += "Content-Length: " + QByteArray::number(reply.body.size()) + "\r\nConnection: close\r\n";
    for (const auto &[name, value] : reply.headers)
        out += name + ": " + value + "\r\n";
    out += "\r\n";
    if (reply.drip.count() > 0) {
        socket->write(out);
        // The socket owns the timer, so a client that leaves early ends the drip too.
        auto *timer = new QTimer(socket);
        auto offset = std::make_shared<qsizetype>(0);
        QObject::connect(timer, &QTimer::timeout, socket, [socket, timer, body = reply.body, offset] {
            if (*offset >= body.size()) {
                timer->stop();
                socket->disconnectFromHost();
                return;
            }
            socket->write(body.mid((*offset)++, 1));
        });
        timer->start(reply.drip);
        return;
    }
    constexpr qsizetype kPiece = 256 * 1024;
    if (reply.body.size() <= kPiece) {
        socket->write(out + reply.body);
        socket->disconnectFromHost();
        return;
    }
    // A body of many megabytes (a hostile server's) goes out a piece at a time as the peer
    // reads it: written at once, it would be encrypted into a buffer that grows by copying,
    // for many seconds before even the head leaves.
    socket->write(out);
    // Shared because connect() keeps its own copy of the lambda: the direct call below and the
    // later signals must advance the same position. A 600 KiB body leaves as 256, 256 and 88 KiB.
    auto offset = std::make_shared<qsizetype>(0);
    const auto next = [socket, body = reply.body, offset] {
        // Counts both the plain bytes awaiting encryption and the encrypted ones awaiting the
        // network; a later encryptedBytesWritten signal tries again.
        if (socket->encryptedBytesToWrite() + socket->bytesToWrite() > kPiece)
            return;
        if (*offset >= body.size()) {
            socket->disconnectFromHost();
            return;
        }
        socket->write(body.mid(*offset, kPiece));
        *offset += kPiece;
    };
    QObject::connect(socket, &QSslSocket::encryptedBytesWritten, socket, next);
    next();
}

} // namespace

struct HttpsTestServer::Shared
{
    mutable QMutex mutex;
    QHash<QString, Route> routes;
    QHash<QString, int> attempts;
    Reply fallback = Reply::text("no reply scripted for this path\n", 404);
    QList<Request> log;
    // Counted apart from the log, so clearRequests() does not give back any of the maxRequests
    // allowance.
    int answered = 0;
};

class HttpsTestServer::Worker : public QTcpServer, public ServerWorker
{
public:
    Worker(std::shared_ptr<Shared> shared, const TestCertificates::Identity &identity, Limits limits)
        : m_shared(std::move(shared))
        , m_limits(limits)
        , m_configuration(serverTlsConfiguration(identity))
    {
    }

    bool begin() override
    {
        // Port 0 lets the system choose a free one, which port() then reports.
        if (!listen(QHostAddress::LocalHost, 0)) {
            qWarning("HttpsTestServer: cannot listen: %s", qPrintable(errorString()));
            return false;
        }
        return true;
    }

    quint16 port() const override { return serverPort(); }

    // close() just ends listening, so open connections are aborted separately. They are deleted at
    // once, which needs no further turn of the event loop.
    void stop() override
    {
        close();
        for (QSslSocket *socket : findChildren<QSslSocket *>()) {
            socket->abort();
            delete socket;
        }
    }

protected:
    void incomingConnection(qintptr descriptor) override
    {
        auto *socket = new QSslSocket(this);
        if (!socket->setSocketDescriptor(descriptor)) {
            delete socket;
            return;
        }
        socket->setSslConfiguration(m_configuration);
        // Held by the readyRead lambda, so the reading state lives as long as the socket's
        // connection to it.
        auto connection = std::make_shared<Connection>();
        connect(socket, &QSslSocket::readyRead, socket, [this, socket, connection] { onReadyRead(socket, *connection); });
        connect(socket, &QSslSocket::disconnected, socket, &QObject::deleteLater);
        // A client that refuses our certificate just goes away: nothing to log here.
        connect(socket, &QSslSocket::errorOccurred, socket, [socket](QAbstractSocket::SocketError) {
            if (socket->state() != QAbstractSocket::ConnectedState)
                socket->deleteLater();
        });
        socket->startServerEncryption();
    }

private:
    void onReadyRead(QSslSocket *socket, Connection &c)
    {
        if (c.handled) {
            socket->readAll();
            return;
        }
        c.buffer += socket->readAll();
        // The head is parsed once; a second pass would append its headers to the request again.
        Parse parse = c.headerEnd < 0 ? parseHead(c) : Parse::Complete;
        if (parse == Parse::Complete)
            parse = parseBody(c, m_limits.maxBodyBytes);
        switch (parse) {
        case Parse::NeedMore:
            return;
        case Parse::Bad:
            c.handled = true;
            writeReply(socket, Reply::text("bad request\n", 400));
            return;
        case Parse::TooLarge:
            c.handled = true;
            writeReply(socket, Reply::text("too large\n", 413));
            return;
        case Parse::Complete:
            c.handled = true;
            answer(socket, c.request);
            return;
        }
    }

    // Takes the request by value so that the attempt number can be filled in before it is logged
    // and passed to a handler.
    void answer(QSslSocket *socket, Request request)
    {
        std::optional<Route> route;
        {
            // The route is copied out under the lock and the handler runs after it is released;
            // the mutex is not recursive, so a handler calling setReply() or requests() would
            // otherwise deadlock.
            QMutexLocker lock(&m_shared->mutex);
            if (m_shared->answered >= m_limits.maxRequests) {
                lock.unlock();
                qWarning("HttpsTestServer: more than %d requests, answering 503", m_limits.maxRequests);
                writeReply(socket, Reply::text("request limit reached\n", 503));
                return;
            }
            ++m_shared->answered;
            // A path not seen before starts from 0 in the hash, so its first request is attempt 1.
            request.attempt = ++m_shared->attempts[request.path];
            m_shared->log.append(request);
            const auto found = m_shared->routes.constFind(request.path);
            route = found == m_shared->routes.cend() ? Route{m_shared->fallback, {}} : *found;
        }
        const Reply reply = route->handler ? route->handler(request) : route->reply;
        // With dropFirst = 2, attempts 1 and 2 are cut and the third gets the real answer. A
        // handler has already run by now, even for a dropped attempt.
        if (request.attempt <= reply.dropFirst) {
            // Qt's HTTP stack quietly resends a request whose connection closed before the
            // answer's head was complete; a cut body makes each drop one failed try.
            socket->write("HTTP/1.1 200 OK\r\nContent-Length: 1000\r\nConnection: close\r\n\r\n{");
            socket->disconnectFromHost();
            return;
        }
        if (reply.hang)
            return;
        // The socket is the timer's context, so a reply still waiting when the socket is destroyed
        // is never written.
        if (reply.delay.count() > 0)
            QTimer::singleShot(reply.delay, socket, [socket, reply] { writeReply(socket, reply); });
        else
            writeReply(socket, reply);
    }

    std::shared_ptr<Shared> m_shared;
    Limits m_limits;
    QSslConfiguration m_configuration;
};

HttpsTestServer::HttpsTestServer(const TestCertificates::Identity &identity)
    : HttpsTestServer(identity, Limits{})
{
}

HttpsTestServer::HttpsTestServer(const TestCertificates::Identity &identity, Limits limits)
    : ThreadedTestServer(QStringLiteral("HttpsTestServer"), limits.lifetime)
    , m_shared(std::make_shared<Shared>())
{
    runOnThread(new Worker(m_shared, identity, limits));
}

QUrl HttpsTestServer::url(const QString &path) const
{
    return localUrl(QStringLiteral("https"), path);
}

// Replaces the whole route, including an earlier handler; resetting the attempts makes dropFirst
// count from the start again.
void HttpsTestServer::setReply(const QString &path, const Reply &reply)
{
    QMutexLocker lock(&m_shared->mutex);
    m_shared->routes.insert(path, Route{reply, {}});
    m_shared->attempts.remove(path);
}

void HttpsTestServer::setHandler(const QString &path, Handler handler)
{
    QMutexLocker lock(&m_shared->mutex);
    m_shared->routes.insert(path, Route{{}, std::move(handler)});
    m_shared->attempts.remove(path);
}

// Leaves the attempt counts alone, unlike setReply() and setHandler().
void HttpsTestServer::setFallbackReply(const Reply &reply)
{
    QMutexLocker lock(&m_shared->mutex);
    m_shared->fallback = reply;
}

QByteArray HttpsTestServer::servePng(const QString &path, const QImage &image)
{
    QImage picture = image;
    if (picture.isNull()) {
        picture = QImage(64, 64, QImage::Format_RGB32);
        picture.fill(Qt::white);
        QPainter painter(&picture);
        // Paints 8 by 8 cells of 8 pixels each. In the top row, cell 0 gives 0 and is black, cell
        // 1 gives 7 % 5 = 2 and stays white, cell 3 gives 21 % 5 = 1 and is black.
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x)
                if ((x * 7 + y * 3) % 5 < 2)
                    painter.fillRect(x * 8, y * 8, 8, 8, Qt::black);
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    picture.save(&buffer, "PNG");
    Reply reply;
    reply.contentType = "image/png";
    reply.body = bytes;
    setReply(path, reply);
    return bytes;
}

// Returns a copy taken under the lock, so the caller can go through it while the server keeps
// logging.
QList<Request> HttpsTestServer::requests() const
{
    QMutexLocker lock(&m_shared->mutex);
    return m_shared->log;
}

QList<Request> HttpsTestServer::requests(const QString &path) const
{
    QList<Request> matching;
    for (const Request &request : requests())
        if (request.path == path)
            matching.append(request);
    return matching;
}

int HttpsTestServer::requestCount(const QString &path) const
{
    return int(path.isEmpty() ? requests().size() : requests(path).size());
}

// Empties the log but keeps the attempt counts, so the next request to a known path is still a
// later attempt.
void HttpsTestServer::clearRequests()
{
    QMutexLocker lock(&m_shared->mutex);
    m_shared->log.clear();
}

// The count covers everything logged since the last clearRequests(), so earlier requests can
// satisfy it at once.
bool HttpsTestServer::waitForRequests(int count, std::chrono::milliseconds timeout, const QString &path) const
{
    return testing_support::waitFor([&] { return requestCount(path) >= count; }, timeout);
}

} // namespace testing_support::online
