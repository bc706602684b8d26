// A push server that floods the channel: 20,000 "init" frames and 500 "notify.logon" frames
// on one connection lead to a handful of requests, keep the main thread running, give the
// memory back and leave the log's earlier lines in the rolling files. Texts of the server
// (a close reason, a log-in error message) reach the log escaped, never as lines of their
// own or terminal codes.
#include "user_centre_fixture.h"

#include "account/LoginViewModel.h"
#include "shell/base/JsonVariant.h"
#include "shell/RollingLogFileSink.h"
#include "support/main_thread_gaps.h"
#include "support/resident_memory.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include <spdlog/spdlog.h>

using namespace account_test;
using testing_support::residentBytes;

namespace {

using namespace std::chrono_literals;

// The application's lines go to rolling files as the application writes them (1 MiB each,
// three kept) for as long as it lives.
class RollingLog
{
public:
    RollingLog()
    {
        RollingLogFileSink::Options options;
        options.directory = m_folder;
        options.fileNamePrefix = QStringLiteral("com.tolvane.Movira");
        m_sink = std::make_shared<RollingLogFileSink>(options);
        m_logger = std::make_shared<spdlog::logger>("rolling", m_sink);
        m_logger->set_pattern("%Y/%m/%d %H:%M:%S:%e  %v");
        Log::setLoggers(m_logger, m_logger, m_logger);
    }
    ~RollingLog() { Log::setLoggers(nullptr, nullptr); }

    // Everything the files hold now, oldest file first.
    QString text()
    {
        m_logger->flush();
        QString all;
        for (const QString &path : m_sink->sortedLogFilePaths()) {
            QFile file(path);
            if (file.open(QIODevice::ReadOnly))
                all += QString::fromUtf8(file.readAll());
        }
        return all;
    }

private:
    QString m_folder = testing_support::makeTempDir(QStringLiteral("movira-logs"));
    std::shared_ptr<RollingLogFileSink> m_sink;
    std::shared_ptr<spdlog::logger> m_logger;
};

class PushFloodTest : public UserCentreTest
{
};

TEST_F(PushFloodTest, ThousandsOfInitAndLogOnFramesLeadToAHandfulOfRequestsAndLeaveTheLogsHistory)
{
    RollingLog log;
    ZXUserManager &user = startManager();
    user.setupManager();
    ASSERT_TRUE(push.waitForConnected(1, 10s));
    signIn(user);
    ZXPushManager &channel = user.pushManager();
    ASSERT_TRUE(waitFor([&] { return channel.isServerConnected(); }, 10s));

    // A first few frames, so that what a connection sets up once is in the level measured.
    const QString init = QStringLiteral("{\"type\":\"init\",\"client_id\":\"client-7\"}");
    for (int i = 0; i < 200; ++i)
        push.sendText(init);
    ASSERT_TRUE(waitFor([&] { return channel.receivedCount(QStringLiteral("init")) == 200; }, 20s));
    ASSERT_TRUE(userCentre.waitForRequests(1, 10s, QStringLiteral("/v1/index/push-token")));
    ASSERT_TRUE(waitFor([&] { return channel.clientId() == QLatin1String("client-7"); }));
    const QString marker = QStringLiteral("an earlier line that the flood must leave in place");
    LOG_INFO(marker);
    userCentre.clearRequests();
    const qint64 before = residentBytes();
    ASSERT_GT(before, 0);

    testing_support::MainThreadGapWatch gaps;
    for (int i = 0; i < 20000; ++i)
        push.sendText(init);
    QVariantMap logon = tokens(QStringLiteral("AT-2"), QStringLiteral("RT-2"));
    logon.insert(QStringLiteral("type"), QStringLiteral("notify.logon"));
    const QString logonText = QString::fromUtf8(JsonVariant::write(logon));
    for (int i = 0; i < 500; ++i)
        push.sendText(logonText);
    ASSERT_TRUE(waitFor([&] {
        return channel.receivedCount(QStringLiteral("init")) == 20200
               && channel.receivedCount(QStringLiteral("notify.logon")) == 500;
    }, 120s));
    ASSERT_TRUE(waitFor([&] { return user.isUserLogin() && user.getAccessToken() == QLatin1String("AT-2"); }, 20s));
    // The session of the log-on is bound to the channel.
    ASSERT_TRUE(waitFor([&] {
        for (const Request &request : userCentre.requests(QStringLiteral("/v1/index/push-token")))
            if (request.header("Authorization") == "Bearer AT-2")
                return true;
        return false;
    }, 20s));
    // No hold of the main thread a person notices as a frozen window.
    gaps.expectNeverHeld(1s);

    // The memory the flood took is given back, to within what the whole test process (the
    // test servers with their own threads too) may keep of its allocator's pools: a request
    // queued per frame held hundreds of megabytes.
    qint64 after = 0;
    EXPECT_TRUE(waitFor([&] {
        after = residentBytes();
        return after - before < 20 * 1024 * 1024;
    }, 30s)) << "resident memory grew by " << (after - before) / 1024 << " KiB";

    // A handful of requests, not one for each frame.
    EXPECT_LE(userCentre.requestCount(QStringLiteral("/v1/index/push-token")), 3);
    EXPECT_LE(userCentre.requestCount(QStringLiteral("/v1/userinfo")), 3);
    EXPECT_EQ(user.tokenManager().getRefreshToken(), QStringLiteral("RT-2"));

    // The frames were counted, not written one a line: the earlier lines are still there.
    const QString text = log.text();
    EXPECT_TRUE(text.contains(marker));
    EXPECT_LE(text.count(QStringLiteral("socket did receive")), 40);
    // What was counted since the last summary is written when the connection closes.
    push.closeClients();
    const QRegularExpression summary(QStringLiteral("socket did receive \\d+ (more )?messages of type init"));
    EXPECT_TRUE(waitFor([&] { return log.text().contains(summary); }, 20s)) << "the summary says how many came";
}

TEST_F(PushFloodTest, AServerThatKeepsSendingTheSameLogOnLogsInOnce)
{
    ZXUserManager &user = startManager();
    user.setupManager();
    ASSERT_TRUE(push.waitForConnected(1, 10s));
    ASSERT_TRUE(waitFor([&] { return user.pushManager().isServerConnected(); }, 10s));
    NotificationRecorder status({ZXUserManager::kNotificationUserLoginStatusChanged});
    QVariantMap logon = tokens(QStringLiteral("AT-5"), QStringLiteral("RT-5"));
    logon.insert(QStringLiteral("type"), QStringLiteral("notify.logon"));
    for (int i = 0; i < 500; ++i)
        push.sendText(QString::fromUtf8(JsonVariant::write(logon)));
    ASSERT_TRUE(waitFor([&] { return user.pushManager().receivedCount(QStringLiteral("notify.logon")) == 500; }, 60s));
    ASSERT_TRUE(waitFor([&] { return status.count(ZXUserManager::kNotificationUserLoginStatusChanged) >= 1; }, 20s));
    // Another log-on with new tokens is still taken: the coalescing keeps the newest.
    logon = tokens(QStringLiteral("AT-6"), QStringLiteral("RT-6"));
    logon.insert(QStringLiteral("type"), QStringLiteral("notify.logon"));
    push.sendText(QString::fromUtf8(JsonVariant::write(logon)));
    ASSERT_TRUE(waitFor([&] { return user.isUserLogin() && user.getAccessToken() == QLatin1String("AT-6"); }, 20s));
    EXPECT_TRUE(status.entries().first().userInfo.value(QStringLiteral("success")).toBool());
    EXPECT_LE(userCentre.requestCount(QStringLiteral("/v1/userinfo")), 3)
        << "500 log-on frames are not 500 fetches of the user record";
}

// What a hostile server may put in a text that reaches the log: a line break followed by
// a line of its own making, and terminal codes (clear the screen, red text).
const QString kForgery = QStringLiteral("bye\n[error][file:ZXUserManager.cpp][function:ZXUserManager::userLogoff]"
                                        "[line:1]:forged\x1b[2J\x1b[31m\r");

void expectEscaped(const QString &log)
{
    EXPECT_FALSE(log.contains(QChar(0x1b))) << "no terminal code reaches the log";
    EXPECT_FALSE(log.contains(QChar('\r')));
    for (const QString &line : log.split(QLatin1Char('\n')))
        EXPECT_FALSE(line.startsWith(QStringLiteral("[error][file:ZXUserManager.cpp]"))) << line.toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral("bye\\n[error][file:ZXUserManager.cpp]"))) << log.toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral("forged\\x1b[2J\\x1b[31m\\r"))) << log.toStdString();
}

TEST_F(PushFloodTest, ACloseReasonReachesTheLogEscaped)
{
    LogCapture log;
    ZXUserManager &user = startManager();
    user.setupManager();
    ASSERT_TRUE(push.waitForConnected(1, 10s));
    ASSERT_TRUE(waitFor([&] { return user.pushManager().isServerConnected(); }, 10s));
    push.closeClients(QWebSocketProtocol::CloseCodeGoingAway, 0, kForgery);
    ASSERT_TRUE(waitFor([&] { return log.contains(QStringLiteral("web socket did close")); }, 10s));
    expectEscaped(log.text());
}

TEST_F(PushFloodTest, ALogInErrorMessageReachesTheLogEscapedAndTheFormAsItCame)
{
    startManager();
    LogCapture log;
    userCentre.setReply(QStringLiteral("/v1/login/account"),
                        Reply::json("{\"code\":4001,\"message\":" + JsonVariant::write(kForgery) + "}"));
    LoginViewModel model;
    std::optional<QString> failure;
    model.loginWithParams({{QStringLiteral("account"), QStringLiteral("someone@example.test")},
                           {QStringLiteral("password"), QStringLiteral("pw")},
                           {QStringLiteral("country"), QString()},
                           {QStringLiteral("autologin"), false}},
                          {}, [&](const QString &message) { failure = message; });
    ASSERT_TRUE(waitFor([&] { return failure.has_value(); }, 10s));
    EXPECT_EQ(*failure, kForgery) << "the form gets the text; only the log escapes it";
    ASSERT_TRUE(log.contains(QStringLiteral("login with params error")));
    expectEscaped(log.text());
}

} // namespace
