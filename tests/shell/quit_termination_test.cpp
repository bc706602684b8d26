// Quitting while the support and analytics servers take no answer: the main thread keeps
// running (the last records go out without holding it), the process ends within their
// bound, and what was queued is kept for the next start.
#include "support/test_support.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// A server on 127.0.0.1 that takes connections into its backlog and never answers: every
// request to it waits until it is cut off.
class SilentServer
{
public:
    SilentServer()
    {
        m_socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (m_socket < 0 || ::bind(m_socket, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0
            || ::listen(m_socket, 64) != 0
            || ::getsockname(m_socket, reinterpret_cast<sockaddr *>(&address), &length) != 0)
            return;
        m_port = ntohs(address.sin_port);
    }
    ~SilentServer()
    {
        if (m_socket >= 0)
            ::close(m_socket);
    }
    int port() const { return m_port; }

private:
    int m_socket = -1;
    int m_port = 0;
};

QByteArray contentsBelow(const QString &folder, const QStringList &patterns)
{
    QByteArray all;
    QDirIterator files(folder, patterns, QDir::Files, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        QFile file(files.next());
        if (file.open(QIODevice::ReadOnly))
            all += file.readAll();
    }
    return all;
}

} // namespace

TEST(QuitTermination, TheMainThreadRunsOnWhileTheLastRecordsGoOutAndTheProcessEnds)
{
    SilentServer server;
    ASSERT_NE(server.port(), 0);
    const QString folder = testing_support::makeTempDir(QStringLiteral("quit-child"));

    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QStringLiteral(MOVIRA_QUIT_CHILD), {folder, QString::number(server.port())});
    ASSERT_TRUE(child.waitForStarted());
    // Generous: the bound of the last round is a few seconds.
    ASSERT_TRUE(child.waitForFinished(60000)) << "the process did not end";
    EXPECT_EQ(child.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(child.exitCode(), 0);

    const QString output = QString::fromUtf8(child.readAllStandardOutput());
    EXPECT_TRUE(output.contains(QStringLiteral("window hidden: 1"))) << output.toStdString();
    const QRegularExpressionMatch hold =
        QRegularExpression(QStringLiteral("longest main-thread hold: (\\d+) ms")).match(output);
    ASSERT_TRUE(hold.hasMatch()) << output.toStdString();
    const QRegularExpressionMatch waits = QRegularExpression(QStringLiteral("waits on the main thread: (\\d+)")).match(output);
    ASSERT_TRUE(waits.hasMatch()) << output.toStdString();
    EXPECT_EQ(waits.captured(1).toInt(), 0) << "a call that may wait ran on the main thread during the quit";
    // A wait for the servers would hold it for seconds; the time other programs kept it
    // from a processor does not count.
    EXPECT_LT(hold.captured(1).toInt(), 500) << "the main thread waited during the quit";

    // The close record waits in the outbox, the usage events in the analytics queue.
    EXPECT_TRUE(contentsBelow(QDir(folder).filePath(QStringLiteral("outbox")), {QStringLiteral("*.json")})
                    .contains("software close"));
    const QByteArray queued = contentsBelow(folder, {QStringLiteral("analytics.db*")});
    EXPECT_TRUE(queued.contains("queuedBeforeQuit"));
    EXPECT_TRUE(queued.contains("pSoftClose"));
}
