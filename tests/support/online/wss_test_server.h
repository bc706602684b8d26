#pragma once

#include "support/online/test_certificates.h"
#include "support/online/threaded_test_server.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QWebSocketProtocol>

#include <chrono>
#include <functional>
#include <memory>

namespace testing_support::online {

// One frame a client sent.
struct Frame
{
    int client = 0; // the connection number, 1 for the first accepted client
    bool binary = false;
    QByteArray data; // UTF-8 for a text frame
    QString text() const { return QString::fromUtf8(data); }
};

// A secure WebSocket server (wss) on 127.0.0.1 (a free port), on its own thread like
// HttpsTestServer, so it answers while the test spins the event loop. Bounded: at most
// Limits::maxFrames frames are logged and Limits::maxConnections clients accepted; after
// Limits::lifetime it closes everything. The destructor stops it.
//
// Clients are numbered in the order they were accepted (1, 2, ...); `client` 0 below
// means every client connected now. Sends and closes are carried out asynchronously on
// the server's thread, in the order they were asked for.
class WssTestServer : public ThreadedTestServer
{
public:
    struct Limits
    {
        int maxConnections = 1000;
        int maxFrames = 100000;
        std::chrono::milliseconds lifetime = std::chrono::minutes(10); // zero: no limit
    };

    explicit WssTestServer(const TestCertificates::Identity &identity);
    WssTestServer(const TestCertificates::Identity &identity, Limits limits);

    QUrl url() const; // wss://127.0.0.1:<port>

    // Texts sent to every client as soon as it connects.
    void setGreeting(const QStringList &messages);
    // Called (on the server's thread) for each text frame; the texts it answers are sent
    // back to that client.
    void setTextHandler(std::function<QStringList(const QString &)> handler);

    void sendText(const QString &message, int client = 0);
    void sendBinary(const QByteArray &message, int client = 0);
    // Writes `bytes` as they are on the connection (under its TLS), in place of a frame
    // of the server's own making: a frame no well-behaved server sends.
    void sendRaw(const QByteArray &bytes, int client = 0);
    // Closes with a close frame (that carries `reason`).
    void closeClients(QWebSocketProtocol::CloseCode code = QWebSocketProtocol::CloseCodeNormal, int client = 0,
                      const QString &reason = {});
    // Drops the TCP connections without a close frame, as a network failure would.
    void dropClients(int client = 0);

    // While on, new connections wait unanswered in the listening queue: a client's opening
    // handshake gets no answer at all. Off again, the queue is served.
    void silenceHandshakes(bool on);

    // Refuses the next `count` opening handshakes (HTTP 403); -1 refuses until
    // acceptConnections().
    void refuseConnections(int count = -1);
    void acceptConnections();

    int connectedCount() const;  // clients connected now
    int acceptedCount() const;   // clients accepted so far
    int refusedCount() const;    // handshakes refused so far
    QList<Frame> frames() const; // received, oldest first
    void clearFrames();

    // Spin the event loop until the count is reached.
    bool waitForConnected(int count, std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;
    bool waitForAccepted(int count, std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;
    bool waitForRefused(int count, std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;
    bool waitForFrames(int count, std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;

private:
    struct Shared;
    class Worker;
    std::shared_ptr<Shared> m_shared;
    Worker *m_worker = nullptr;
};

} // namespace testing_support::online
