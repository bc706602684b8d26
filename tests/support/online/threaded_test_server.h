#pragma once

#include "support/online/test_certificates.h"

#include <QSslConfiguration>
#include <QString>
#include <QUrl>

#include <chrono>
#include <functional>

class QObject;
class QThread;

namespace testing_support::online {

// The part of a test server that lives on the server's thread: the listening socket and
// the connections.
class ServerWorker
{
public:
    virtual ~ServerWorker() = default;
    // Starts listening on 127.0.0.1 (a free port); false, with a warning, when it cannot.
    virtual bool begin() = 0;
    // Stops listening and drops every connection.
    virtual void stop() = 0;
    virtual quint16 port() const = 0;
};

// A test server whose worker runs on a thread of its own, so that it answers while the
// test's main thread spins the event loop or even blocks. After its lifetime (none when
// zero) the worker stops; the destructor stops it and ends the thread.
class ThreadedTestServer
{
public:
    ThreadedTestServer(const ThreadedTestServer &) = delete;
    ThreadedTestServer &operator=(const ThreadedTestServer &) = delete;

    // Starts listening; false (with a warning) when it cannot.
    bool start();
    quint16 port() const;

protected:
    // `name` names the thread and the server in warnings.
    ThreadedTestServer(const QString &name, std::chrono::milliseconds lifetime);
    ~ThreadedTestServer();

    // Takes `worker` (a QObject without a parent) to the server's thread, where it is
    // deleted when the thread ends. Called once, by the server's constructor.
    template <class Worker>
    void runOnThread(Worker *worker)
    {
        runOnThread(worker, worker);
    }
    // scheme://127.0.0.1:<port><path>
    QUrl localUrl(const QString &scheme, const QString &path = QString()) const;

private:
    void runOnThread(QObject *object, ServerWorker *worker);
    // Runs `work` on the server's thread and waits for it.
    void call(const std::function<void()> &work) const;

    QString m_name;
    std::chrono::milliseconds m_lifetime;
    QObject *m_object = nullptr;
    ServerWorker *m_worker = nullptr;
    QThread *m_thread = nullptr;
};

// The server's side of TLS with `identity`; clients are not asked for certificates.
QSslConfiguration serverTlsConfiguration(const TestCertificates::Identity &identity);

} // namespace testing_support::online
