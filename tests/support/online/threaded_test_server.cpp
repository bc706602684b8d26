/*
 * Runs a server's worker on a thread of its own and gives the test's thread blocking access to it.
 * The derived server hands over its worker once through runOnThread(); after that, starting,
 * asking for the port and stopping all pass through call(), which waits for the result.
 */
#include "support/online/threaded_test_server.h"

#include <QSslSocket>
#include <QThread>
#include <QTimer>

namespace testing_support::online {

ThreadedTestServer::ThreadedTestServer(const QString &name, std::chrono::milliseconds lifetime)
    : m_name(name)
    , m_lifetime(lifetime)
    , m_thread(new QThread)
{
    m_thread->setObjectName(name);
}

ThreadedTestServer::~ThreadedTestServer()
{
    // Sockets must be closed on their own thread, and while its event loop still runs, so this
    // comes before quit().
    if (m_worker)
        call([worker = m_worker] { worker->stop(); });
    m_thread->quit();
    m_thread->wait();
    delete m_thread;
}

void ThreadedTestServer::runOnThread(QObject *object, ServerWorker *worker)
{
    m_object = object;
    m_worker = worker;
    m_object->moveToThread(m_thread);
    QObject::connect(m_thread, &QThread::finished, m_object, &QObject::deleteLater);
    m_thread->start();
}

void ThreadedTestServer::call(const std::function<void()> &work) const
{
    // Waiting lets callers capture locals by reference. Called from the server's own thread, this
    // would deadlock.
    QMetaObject::invokeMethod(m_object, work, Qt::BlockingQueuedConnection);
}

bool ThreadedTestServer::start()
{
    bool ok = false;
    call([&] {
        ok = m_worker->begin();
        // With the worker as context, the timer's action runs on the server's thread and is
        // dropped if the worker is deleted first.
        if (ok && m_lifetime.count() > 0)
            QTimer::singleShot(m_lifetime, m_object, [worker = m_worker, name = m_name] {
                qWarning("%s: lifetime over, stopping", qPrintable(name));
                worker->stop();
            });
    });
    return ok;
}

quint16 ThreadedTestServer::port() const
{
    quint16 port = 0;
    call([&] { port = m_worker->port(); });
    return port;
}

QUrl ThreadedTestServer::localUrl(const QString &scheme, const QString &path) const
{
    QUrl url;
    url.setScheme(scheme);
    url.setHost(QStringLiteral("127.0.0.1"));
    url.setPort(port());
    url.setPath(path);
    return url;
}

QSslConfiguration serverTlsConfiguration(const TestCertificates::Identity &identity)
{
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.setLocalCertificate(identity.certificate);
    configuration.setPrivateKey(identity.key);
    configuration.setPeerVerifyMode(QSslSocket::VerifyNone);
    return configuration;
}

} // namespace testing_support::online
