#pragma once

#include "support/online/test_certificates.h"
#include "support/online/threaded_test_server.h"

#include <QByteArray>
#include <QImage>
#include <QList>
#include <QPair>
#include <QString>
#include <QUrl>
#include <QUrlQuery>

#include <chrono>
#include <functional>
#include <memory>

namespace testing_support::online {

// One request as the server read it.
struct Request
{
    QByteArray method;                           // "GET", "POST", ...
    QString path;                                // decoded path, without the query
    QUrlQuery query;                             // the query as sent
    QList<QPair<QByteArray, QByteArray>> headers; // in the order sent, names as sent
    QByteArray body;                             // Content-Length or chunked body, decoded
    int attempt = 0;                             // 1 for the first request to this path, 2 for the next...

    // The value of the first header of that name (case-insensitive), empty when missing.
    QByteArray header(const QByteArray &name) const;
};

// What the server does with a request.
struct Reply
{
    int status = 200;
    QByteArray contentType = "application/json";
    QByteArray body;
    QList<QPair<QByteArray, QByteArray>> headers; // extra headers
    std::chrono::milliseconds delay{0};           // answer after this long
    bool hang = false;                            // never answer (the connection stays open)
    // Send the head, then the body one byte each `drip` (a server that keeps a transfer
    // alive without ever finishing it).
    std::chrono::milliseconds drip{0};
    // Close the connection in the middle of the answer for the first N attempts at the path
    // (after the head and one byte of a longer body: a connection closed before the head
    // is complete would be resent by Qt's HTTP stack on its own, hiding the failure).
    int dropFirst = 0;

    static Reply json(const QByteArray &body, int status = 200);
    static Reply text(const QByteArray &body, int status = 200);
};

using Handler = std::function<Reply(const Request &)>;

// An HTTPS/1.1 server on 127.0.0.1 (a free port), answering by path.
//
// It runs on its own thread, so it answers while the test's main thread spins the event
// loop (waitForRequests(), testing_support::waitFor()) or even blocks. Handlers are
// therefore called on the server's thread: guard what they share with the test.
// Every request is answered with "Connection: close" (no keep-alive).
//
// Paths without a reply or handler get 404 (or the fallback reply). Bounded: after
// Limits::maxRequests it answers 503 and logs nothing more; after Limits::lifetime it stops
// listening and closes its connections. The destructor stops it.
class HttpsTestServer : public ThreadedTestServer
{
public:
    struct Limits
    {
        int maxRequests = 10000;
        qint64 maxBodyBytes = 64 * 1024 * 1024;
        std::chrono::milliseconds lifetime = std::chrono::minutes(10); // zero: no limit
    };

    // Serves `identity`: TestCertificates::server() for a trusted server,
    // untrustedServer() for one that clients must refuse.
    explicit HttpsTestServer(const TestCertificates::Identity &identity);
    HttpsTestServer(const TestCertificates::Identity &identity, Limits limits);

    // https://127.0.0.1:<port><path>
    QUrl url(const QString &path = QStringLiteral("/")) const;

    // Scripts the answer for requests to `path` (exact match, query ignored); a later call
    // replaces an earlier one, and resets the path's attempt count.
    void setReply(const QString &path, const Reply &reply);
    void setHandler(const QString &path, Handler handler);
    // The answer for paths without a reply or handler (default: 404).
    void setFallbackReply(const Reply &reply);
    // Serves `image` (default: a 64x64 picture) as image/png at `path`; answers the bytes.
    QByteArray servePng(const QString &path, const QImage &image = {});

    // The request log, oldest first.
    QList<Request> requests() const;
    QList<Request> requests(const QString &path) const;
    int requestCount(const QString &path = {}) const;
    void clearRequests();
    // Spins the event loop until at least `count` requests (to `path`, or any) are logged.
    bool waitForRequests(int count, std::chrono::milliseconds timeout = std::chrono::seconds(5),
                         const QString &path = {}) const;

private:
    struct Shared;
    class Worker;
    std::shared_ptr<Shared> m_shared;
};

} // namespace testing_support::online
