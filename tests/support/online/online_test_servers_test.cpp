// The test servers themselves: a client that trusts the throwaway CA gets what was
// scripted, one that does not is refused, and scripted failures happen as told.
#include "support/online/https_test_server.h"
#include "support/online/wss_test_server.h"
#include "support/test_support.h"

#include <QBuffer>
#include <QImage>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSslSocket>
#include <QWebSocket>

#include <gtest/gtest.h>

using namespace testing_support::online;
using testing_support::waitFor;
using namespace std::chrono_literals;

namespace {

// Plain copy of what a test checks in a finished reply, so the QNetworkReply itself can be
// released inside send(). A status of 0 means that no HTTP response arrived, as after a failed
// handshake.
struct Answer
{
    QNetworkReply::NetworkError error = QNetworkReply::NoError;
    int status = 0;
    QByteArray contentType;
    QByteArray body;
};

// Googletest builds a new fixture for each test, so each one gets its own CA, its own certificates
// and a network manager with no connections left from an earlier test.
class HttpsTestServerTest : public ::testing::Test
{
protected:
    // A fatal failure in SetUp keeps the test body from running, so no test starts a server with
    // an empty certificate or key.
    void SetUp() override { ASSERT_TRUE(certificates.isValid()) << qPrintable(certificates.errorString()); }

    // Sends one request and blocks until it is finished or the limit has passed, then returns a
    // copy of the result. Without trustCa the request keeps the default TLS configuration, which
    // does not know the test CA.
    Answer send(const QUrl &url, bool trustCa = true, const QByteArray &method = "GET", const QByteArray &body = {},
                std::chrono::milliseconds timeout = 10s)
    {
        QNetworkRequest request(url);
        if (trustCa)
            request.setSslConfiguration(certificates.clientConfiguration());
        // When this time runs out Qt aborts the request itself, which then finishes with
        // OperationCanceledError.
        request.setTransferTimeout(int(timeout.count()));
        request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
        request.setRawHeader("X-Test", "forty-two");
        QNetworkReply *reply = manager.sendCustomRequest(request, method, body);
        // The outer wait is 5 seconds longer than the transfer timeout, so Qt's own timeout comes
        // first and the reply still finishes with an error to look at. A timeout of 300ms gives a
        // wait of 5.3s.
        EXPECT_TRUE(waitFor([&] { return reply->isFinished(); }, timeout + 5s));
        Answer answer;
        answer.error = reply->error();
        // Without a response the attribute is an invalid QVariant, which toInt() turns into 0.
        answer.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        answer.contentType = reply->header(QNetworkRequest::ContentTypeHeader).toByteArray();
        // An aborted reply may already be closed, and reading a closed device gives just a warning
        // and no data.
        if (reply->isOpen())
            answer.body = reply->readAll();
        reply->deleteLater();
        return answer;
    }

    TestCertificates certificates;
    QNetworkAccessManager manager;
};

TEST_F(HttpsTestServerTest, ClientTrustingTheCaGetsTheScriptedReplyAndTheRequestIsLogged)
{
    HttpsTestServer server(certificates.server());
    ASSERT_TRUE(server.start());
    // A status other than 200 shows that the scripted code, and not a fixed one, reaches the
    // client.
    server.setReply(QStringLiteral("/v1/thing"), Reply::json(R"({"code":0})", 201));

    QUrl url = server.url(QStringLiteral("/v1/thing"));
    // The query is given already encoded: %20 has to come out as a space and %2B as a plus sign,
    // so the server sees "a b" and "c+d" after full decoding.
    url.setQuery(QStringLiteral("name=a%20b&sign=c%2Bd"));
    const Answer answer = send(url, true, "POST", R"({"x":1})");

    EXPECT_EQ(answer.error, QNetworkReply::NoError);
    EXPECT_EQ(answer.status, 201);
    EXPECT_EQ(answer.contentType, "application/json");
    EXPECT_EQ(answer.body, R"({"code":0})");
    ASSERT_EQ(server.requestCount(), 1);
    const Request request = server.requests().first();
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.path, "/v1/thing");
    EXPECT_EQ(request.query.queryItemValue(QStringLiteral("name"), QUrl::FullyDecoded), "a b");
    EXPECT_EQ(request.query.queryItemValue(QStringLiteral("sign"), QUrl::FullyDecoded), "c+d");
    // The client sent this header as "X-Test"; finding it in lower case shows that the lookup
    // ignores case.
    EXPECT_EQ(request.header("x-test"), "forty-two");
    EXPECT_EQ(request.header("Content-Type"), "application/json");
    EXPECT_EQ(request.body, R"({"x":1})");
    // Attempts count from 1, so the first request for a path is attempt 1 and not 0.
    EXPECT_EQ(request.attempt, 1);
}

// Covers both ways for trust to be missing: the client lacks the CA of a good server, or it has
// the test CA but the server's certificate comes from the other one.
TEST_F(HttpsTestServerTest, ClientsRefuseAServerTheyDoNotTrust)
{
    struct Case
    {
        const char *name;
        bool untrustedServer;
        bool clientTrustsCa;
    };
    const Case cases[] = {
        {"client without the test CA", false, false},
        {"server of another CA", true, true},
    };
    for (const Case &c : cases) {
        // Adds the case name to each failure in this round of the loop, since the checks are the
        // same for both cases.
        SCOPED_TRACE(c.name);
        HttpsTestServer server(c.untrustedServer ? certificates.untrustedServer() : certificates.server());
        ASSERT_TRUE(server.start());
        server.setReply(QStringLiteral("/"), Reply::json("{}"));
        const Answer answer = send(server.url(), c.clientTrustsCa);
        EXPECT_EQ(answer.error, QNetworkReply::SslHandshakeFailedError);
        // The client sends its HTTP request only once the connection is encrypted, so a refused
        // handshake must leave nothing in the log.
        EXPECT_EQ(server.requestCount(), 0);
    }
}

TEST_F(HttpsTestServerTest, HostNameLocalhostIsCoveredByTheCertificate)
{
    HttpsTestServer server(certificates.server());
    ASSERT_TRUE(server.start());
    server.setReply(QStringLiteral("/"), Reply::text("hello"));
    QUrl url = server.url();
    url.setHost(QStringLiteral("localhost"));
    const Answer answer = send(url);
    EXPECT_EQ(answer.error, QNetworkReply::NoError);
    EXPECT_EQ(answer.body, "hello");
}

TEST_F(HttpsTestServerTest, DropsTheFirstTriesThenAnswers)
{
    HttpsTestServer server(certificates.server());
    ASSERT_TRUE(server.start());
    Reply reply = Reply::json(R"({"code":0})");
    // With 2 the first two requests lose their connection without an answer and the third gets the
    // reply.
    reply.dropFirst = 2;
    server.setReply(QStringLiteral("/flaky"), reply);

    for (int attempt = 1; attempt <= 2; ++attempt) {
        const Answer answer = send(server.url(QStringLiteral("/flaky")));
        EXPECT_EQ(answer.error, QNetworkReply::RemoteHostClosedError) << "attempt " << attempt;
    }
    const Answer answer = send(server.url(QStringLiteral("/flaky")));
    EXPECT_EQ(answer.error, QNetworkReply::NoError);
    EXPECT_EQ(answer.body, R"({"code":0})");
    // Dropped requests are logged as well: two dropped and one answered make three entries, and
    // the last one has attempt 3.
    const QList<Request> log = server.requests(QStringLiteral("/flaky"));
    ASSERT_EQ(log.size(), 3);
    EXPECT_EQ(log[2].attempt, 3);
}

TEST_F(HttpsTestServerTest, HandlersAnswerFromTheRequestAndUnknownPathsGetTheFallback)
{
    HttpsTestServer server(certificates.server());
    ASSERT_TRUE(server.start());
    // The reply is worked out anew from each request. The handler captures nothing, so it does not
    // matter on which thread the server calls it.
    server.setHandler(QStringLiteral("/echo"), [](const Request &request) {
        Reply reply = Reply::text(request.method + ' ' + request.body);
        reply.headers.append({"X-Seen", request.header("X-Test")});
        return reply;
    });

    EXPECT_EQ(send(server.url(QStringLiteral("/echo")), true, "PUT", "abc").body, "PUT abc");
    // The same path is asked before and after setFallbackReply, so the change from 404 to 202 can
    // come only from the new fallback.
    EXPECT_EQ(send(server.url(QStringLiteral("/nothing"))).status, 404);
    server.setFallbackReply(Reply::json("{}", 202));
    EXPECT_EQ(send(server.url(QStringLiteral("/nothing"))).status, 202);
}

TEST_F(HttpsTestServerTest, DelayedRepliesArriveAndHangingOnesTimeOut)
{
    HttpsTestServer server(certificates.server());
    ASSERT_TRUE(server.start());
    Reply slow = Reply::text("late");
    slow.delay = 300ms;
    server.setReply(QStringLiteral("/slow"), slow);
    Reply hang;
    hang.hang = true;
    server.setReply(QStringLiteral("/hang"), hang);

    // Sent by hand because send() returns only after the reply is finished, and this test has to
    // look at it while it is still pending.
    QNetworkRequest request(server.url(QStringLiteral("/slow")));
    request.setSslConfiguration(certificates.clientConfiguration());
    QNetworkReply *reply = manager.get(request);
    // The request has to be logged on arrival and not when it is answered; otherwise the next
    // check would run after the 300ms delay.
    ASSERT_TRUE(server.waitForRequests(1, 5s, QStringLiteral("/slow")));
    EXPECT_FALSE(reply->isFinished()) << "answered before the delay";
    ASSERT_TRUE(waitFor([&] { return reply->isFinished(); }, 20s));
    EXPECT_EQ(reply->readAll(), "late");
    reply->deleteLater();

    // No answer comes, so the 300ms transfer timeout ends the request long before the outer limit
    // in send().
    const Answer answer = send(server.url(QStringLiteral("/hang")), true, "GET", {}, 300ms);
    EXPECT_EQ(answer.error, QNetworkReply::OperationCanceledError);
    // Shows that the request did reach the server, so it was the answer that timed out and not the
    // connection.
    EXPECT_EQ(server.requestCount(QStringLiteral("/hang")), 1);
}

TEST_F(HttpsTestServerTest, ServesAPng)
{
    HttpsTestServer server(certificates.server());
    ASSERT_TRUE(server.start());
    const QByteArray png = server.servePng(QStringLiteral("/qr.png"));
    const Answer answer = send(server.url(QStringLiteral("/qr.png")));
    EXPECT_EQ(answer.contentType, "image/png");
    EXPECT_EQ(answer.body, png);
    // Data that cannot be decoded gives a null image of size 0x0, so the size check also proves
    // that the bytes are a readable PNG.
    const QImage image = QImage::fromData(answer.body, "PNG");
    EXPECT_EQ(image.size(), QSize(64, 64));
}

TEST_F(HttpsTestServerTest, ReadsChunkedBodiesAndRejectsBadRequests)
{
    HttpsTestServer server(certificates.server());
    ASSERT_TRUE(server.start());
    server.setReply(QStringLiteral("/upload"), Reply::text("ok"));
    // Writes the given bytes over a bare TLS socket, because QNetworkAccessManager would not send
    // a malformed request. It returns what the server sent until it closed the connection, or what
    // has arrived after 5 seconds.
    const auto rawExchange = [&](const QByteArray &request) {
        QSslSocket socket;
        socket.setSslConfiguration(certificates.clientConfiguration());
        socket.connectToHostEncrypted(QStringLiteral("127.0.0.1"), server.port());
        EXPECT_TRUE(waitFor([&] { return socket.isEncrypted(); }, 20s));
        socket.write(request);
        QByteArray answer;
        waitFor([&] {
            answer += socket.readAll();
            return socket.state() == QAbstractSocket::UnconnectedState;
        }, 5s);
        // Bytes may still be in the buffer once the socket is seen as closed or the wait ends, so
        // one last read collects them.
        return answer + socket.readAll();
    };

    // Each chunk starts with its size in hexadecimal: 4 bytes "abcd", then 3 bytes "efg" with an
    // extension after the semicolon that must be skipped, then size 0 as the end. The joined body
    // is "abcdefg".
    const QByteArray chunked = rawExchange("POST /upload HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n"
                                           "4\r\nabcd\r\n3;ext=1\r\nefg\r\n0\r\n\r\n");
    EXPECT_TRUE(chunked.startsWith("HTTP/1.1 200 OK\r\n")) << chunked.constData();
    ASSERT_EQ(server.requestCount(QStringLiteral("/upload")), 1);
    EXPECT_EQ(server.requests().first().body, "abcdefg");

    const QByteArray bad = rawExchange("NONSENSE\r\n\r\n");
    EXPECT_TRUE(bad.startsWith("HTTP/1.1 400 ")) << bad.constData();
    // The count is still 1 from the upload, so a request that cannot be parsed is answered but not
    // logged.
    EXPECT_EQ(server.requestCount(), 1);
}

TEST_F(HttpsTestServerTest, AnswersServiceUnavailableAfterTheRequestLimit)
{
    HttpsTestServer::Limits limits;
    limits.maxRequests = 2;
    HttpsTestServer server(certificates.server(), limits);
    ASSERT_TRUE(server.start());
    server.setReply(QStringLiteral("/"), Reply::text("ok"));
    EXPECT_EQ(send(server.url()).status, 200);
    EXPECT_EQ(send(server.url()).status, 200);
    EXPECT_EQ(send(server.url()).status, 503);
    // The third request got the 503 and is left out of the log, so the count stops at the limit of
    // 2.
    EXPECT_EQ(server.requestCount(), 2);
}

// Fixture for the web socket server. The list of received texts is shared by the clients passed to
// open(), in order of arrival.
class WssTestServerTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(certificates.isValid()) << qPrintable(certificates.errorString()); }

    // Starts connecting and returns at once, so the caller has to wait for the state it needs. The
    // message handler is connected before the socket is opened, so that a greeting sent right
    // after the handshake is not missed.
    void open(QWebSocket &client, const QUrl &url, bool trustCa = true)
    {
        if (trustCa)
            client.setSslConfiguration(certificates.clientConfiguration());
        QObject::connect(&client, &QWebSocket::textMessageReceived, &client,
                         [this](const QString &message) { received.append(message); });
        client.open(url);
    }

    TestCertificates certificates;
    QStringList received;
};

TEST_F(WssTestServerTest, RoundTripOfGreetingFramesRepliesAndClose)
{
    WssTestServer server(certificates.server());
    ASSERT_TRUE(server.start());
    server.setGreeting({QStringLiteral(R"({"type":"hello"})")});
    // Runs on the server's thread, which is harmless here as it captures nothing. An empty list
    // means that the message gets no answer.
    server.setTextHandler([](const QString &message) {
        return message == QLatin1String("ping") ? QStringList{QStringLiteral("pong")} : QStringList{};
    });

    QWebSocket client;
    QByteArray binary;
    QObject::connect(&client, &QWebSocket::binaryMessageReceived, &client,
                     [&](const QByteArray &message) { binary = message; });
    open(client, server.url());
    ASSERT_TRUE(waitFor([&] { return client.state() == QAbstractSocket::ConnectedState; }, 20s))
        << qPrintable(client.errorString());
    // The client can be connected before the server's thread has registered it. Pushes go only to
    // registered clients, so the test waits for the server's side too.
    ASSERT_TRUE(server.waitForConnected(1));

    client.sendTextMessage(QStringLiteral("ping"));
    // The length is given because the first byte is zero, which would otherwise end the string at
    // once.
    client.sendBinaryMessage(QByteArray("\x00\x01", 2));
    ASSERT_TRUE(server.waitForFrames(2));
    const QList<Frame> frames = server.frames();
    EXPECT_EQ(frames[0].client, 1);
    EXPECT_FALSE(frames[0].binary);
    EXPECT_EQ(frames[0].text(), "ping");
    EXPECT_TRUE(frames[1].binary);
    EXPECT_EQ(frames[1].data, QByteArray("\x00\x01", 2));

    server.sendText(QStringLiteral("pushed"));
    server.sendBinary("bin");
    ASSERT_TRUE(waitFor([&] { return received.size() >= 3 && !binary.isEmpty(); }, 20s));
    // The order is fixed: the greeting goes out on accept, "pong" while the ping is handled, and
    // "pushed" is queued to the same thread after the ping was logged.
    EXPECT_EQ(received, (QStringList{QStringLiteral(R"({"type":"hello"})"), "pong", "pushed"}));
    EXPECT_EQ(binary, "bin");

    server.closeClients(QWebSocketProtocol::CloseCodeGoingAway);
    ASSERT_TRUE(waitFor([&] { return client.state() == QAbstractSocket::UnconnectedState; }, 20s));
    EXPECT_EQ(client.closeCode(), QWebSocketProtocol::CloseCodeGoingAway);
    // The server notices the disconnect on its own thread, perhaps later than the client, so the
    // count is polled and not read once.
    EXPECT_TRUE(waitFor([&] { return server.connectedCount() == 0; }, 20s));
}

TEST_F(WssTestServerTest, RefusesTheNextHandshakesThenAccepts)
{
    WssTestServer server(certificates.server());
    ASSERT_TRUE(server.start());
    server.refuseConnections(2);

    for (int attempt = 1; attempt <= 2; ++attempt) {
        QWebSocket client;
        bool connected = false;
        QObject::connect(&client, &QWebSocket::connected, &client, [&] { connected = true; });
        open(client, server.url());
        // The refused total keeps growing across clients, so round 1 waits for 1 and round 2 for
        // 2.
        ASSERT_TRUE(server.waitForRefused(attempt));
        EXPECT_TRUE(waitFor([&] { return client.state() == QAbstractSocket::UnconnectedState; }, 20s));
        // The final state alone would not show a client that was connected for a moment and then
        // closed; the flag does.
        EXPECT_FALSE(connected) << "attempt " << attempt;
    }
    QWebSocket client;
    open(client, server.url());
    EXPECT_TRUE(waitFor([&] { return client.state() == QAbstractSocket::ConnectedState; }, 20s));
    EXPECT_EQ(server.acceptedCount(), 1);

    // Without a count the refusing goes on until acceptConnections() is called. The next refusal
    // brings the total to 3.
    server.refuseConnections();
    QWebSocket refused;
    open(refused, server.url());
    EXPECT_TRUE(server.waitForRefused(3));
    server.acceptConnections();
    QWebSocket accepted;
    open(accepted, server.url());
    // The total is 2 because the earlier client and this one were let in; refused handshakes do
    // not count.
    EXPECT_TRUE(server.waitForAccepted(2));
}

TEST_F(WssTestServerTest, ClientWithoutTheCaCannotConnectAndDroppedClientsSeeTheDrop)
{
    WssTestServer server(certificates.server());
    ASSERT_TRUE(server.start());

    QWebSocket stranger;
    bool strangerConnected = false;
    QObject::connect(&stranger, &QWebSocket::connected, &stranger, [&] { strangerConnected = true; });
    bool sslFailed = false;
    // Nothing calls ignoreSslErrors(), so reporting the error also ends the attempt.
    QObject::connect(&stranger, &QWebSocket::sslErrors, &stranger, [&] { sslFailed = true; });
    open(stranger, server.url(), false);
    EXPECT_TRUE(waitFor([&] { return sslFailed; }, 20s));
    EXPECT_FALSE(strangerConnected);

    QWebSocket client;
    open(client, server.url());
    ASSERT_TRUE(server.waitForConnected(1));
    // Waiting for both sides matters: the server must know the client to drop it, and the client
    // must have been connected for the later unconnected state to mean anything.
    ASSERT_TRUE(waitFor([&] { return client.state() == QAbstractSocket::ConnectedState; }, 20s));
    server.dropClients();
    EXPECT_TRUE(waitFor([&] { return client.state() == QAbstractSocket::UnconnectedState; }, 20s));
    EXPECT_EQ(server.acceptedCount(), 1);
}

} // namespace
