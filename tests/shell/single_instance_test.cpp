// One instance per user: later launches hand their arguments over and exit; a socket
// left by a crashed instance does not keep the next launch from becoming the instance.
#include "shell/SingleInstance.h"
#include "support/test_support.h"

#include <QDir>
#include <QFileInfo>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <future>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// A second launch as another process would make it: its own thread, no event loop.
SingleInstance::Role launchElsewhere(const QString &path, const QStringList &arguments)
{
    auto result = std::async(std::launch::async, [path, arguments] {
        SingleInstance other(path);
        return other.start(arguments);
    });
    // The running instance answers from this thread's event loop.
    testing_support::waitFor([&] { return result.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
                             std::chrono::seconds(10));
    return result.get();
}

// Leaves a socket file that nobody listens on, as a killed instance does.
void makeStaleSocket(const QString &path)
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray native = QFile::encodeName(path);
    ASSERT_LT(size_t(native.size()), sizeof address.sun_path);
    std::memcpy(address.sun_path, native.constData(), size_t(native.size()));
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
    ::close(fd);
    ASSERT_TRUE(QFileInfo::exists(path));
}

} // namespace

TEST(SingleInstance, ALaterLaunchHandsItsArgumentsToTheRunningInstance)
{
    const QString path = QDir(testing_support::makeTempDir()).filePath(QStringLiteral("instance.socket"));
    SingleInstance first(path);
    QSignalSpy received(&first, &SingleInstance::messageReceived);
    ASSERT_EQ(first.start({}), SingleInstance::Role::Primary);

    const QStringList arguments{QStringLiteral("--action"), QStringLiteral("start-stop")};
    EXPECT_EQ(launchElsewhere(path, arguments), SingleInstance::Role::Secondary);
    ASSERT_TRUE(testing_support::waitFor([&] { return received.count() == 1; }));
    EXPECT_EQ(received.at(0).at(0).toStringList(), arguments);

    // Another one, with no arguments: a plain reopen.
    EXPECT_EQ(launchElsewhere(path, {}), SingleInstance::Role::Secondary);
    ASSERT_TRUE(testing_support::waitFor([&] { return received.count() == 2; }));
    EXPECT_TRUE(received.at(1).at(0).toStringList().isEmpty());
}

TEST(SingleInstance, TheSocketOfACrashedInstanceIsReplaced)
{
    const QString path = QDir(testing_support::makeTempDir()).filePath(QStringLiteral("instance.socket"));
    makeStaleSocket(path);
    SingleInstance instance(path);
    QSignalSpy received(&instance, &SingleInstance::messageReceived);
    ASSERT_EQ(instance.start({}), SingleInstance::Role::Primary);
    EXPECT_EQ(launchElsewhere(path, {QStringLiteral("x")}), SingleInstance::Role::Secondary);
    EXPECT_TRUE(testing_support::waitFor([&] { return received.count() == 1; }));
}

TEST(SingleInstance, TheInstanceRemovesItsSocketWhenItEnds)
{
    const QString path = QDir(testing_support::makeTempDir()).filePath(QStringLiteral("instance.socket"));
    {
        SingleInstance instance(path);
        ASSERT_EQ(instance.start({}), SingleInstance::Role::Primary);
        EXPECT_TRUE(QFileInfo::exists(path));
    }
    EXPECT_FALSE(QFileInfo::exists(path));
    SingleInstance next(path);
    EXPECT_EQ(next.start({}), SingleInstance::Role::Primary);
}

TEST(SingleInstance, TheDefaultSocketIsPerUserInTheRuntimeFolder)
{
    const QString name = SingleInstance::defaultServerName();
    EXPECT_TRUE(name.contains(QString::number(::getuid())));
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty()) {
        EXPECT_TRUE(SingleInstance(name).serverPath().startsWith(runtime));
    }
}
