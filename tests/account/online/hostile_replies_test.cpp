// Every reader of what our servers send, fed what a hostile or broken server could send:
// JSON nested 10,000 levels deep, a 50 MB body, truncated JSON and wrong types. No
// answer crashes or freezes the application: each ends in the reader's error path with
// a clear message, what was stored before stays, and the main thread keeps running.
#include "user_centre_server.h"

#include "account/WebSocketUtility.h"
#include "account/ZXHTTPSessionManager.h"
#include "account/ZXRequestService.h"
#include "platform/core/NotificationCenter.h"
#include "shell/LogserverManager.h"
#include "shell/ResourceConfigManager.h"
#include "shell/SupportServerBackend.h"
#include "shell/UpdateViewModel.h"
#include "shell/base/RemoteReply.h"
#include "shell/base/TlsPolicy.h"
#include "shell/base/JsonVariant.h"
#include "shell/support_server_test_support.h"
#include "support/log_capture.h"
#include "support/main_thread_gaps.h"
#include "support/online/wss_test_server.h"
#include "support/test_support.h"
#include "uikit/ZXLocalization.h"

#include <gtest/gtest.h>

using namespace testing_support::online;
using namespace std::chrono_literals;
using testing_support::waitFor;

namespace {

QString localized(const char *key) { return ZXLocalizedString(QString::fromLatin1(key)); }

QByteArray deepObjects(int levels) { return QByteArray("{\"a\":").repeated(levels) + "1" + QByteArray("}").repeated(levels); }
QByteArray deepArrays(int levels) { return QByteArray(levels, '[') + QByteArray(levels, ']'); }

// What a hostile server sends, and whether it is too large rather than unreadable.
struct Hostile
{
    const char *what;
    std::function<QByteArray()> body; // made when needed: one of them is 50 MB
    bool tooLarge = false;
};

std::vector<Hostile> hostileBodies()
{
    return {
        {"objects nested 10,000 deep", [] { return "{\"code\":0,\"res\":" + deepObjects(10000) + ",\"data\":1}"; }},
        {"arrays nested 10,000 deep", [] { return deepArrays(10000); }},
        {"a 50 MB body", [] { return "{\"code\":0,\"res\":\"" + QByteArray(50 * 1024 * 1024, 'x') + "\"}"; }, true},
        {"truncated JSON", [] { return QByteArray(R"({"code":0,"res":{"nickname":"abc)"); }},
        {"truncated after a key", [] { return QByteArray(R"({"code":)"); }},
    };
}

// A support service that is set up without the crash capture (this process is a test).
class SupportBackendForTests : public SupportServerBackend
{
public:
    bool install(const QString &) override { return true; }
};

class HostileRepliesTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(certificates.isValid()) << certificates.errorString().toStdString();
        ASSERT_TRUE(https.start());
        ASSERT_TRUE(wss.start());
        base = https.url(QStringLiteral("/")).toString();
        base.chop(1);
        UserDefaults::setStandardPersistent(false);
        support_server::configure(https, certificates.caPemPath());
        ZXHTTPSessionManager::setRequestTimeout(20s);
        support = std::make_unique<LogserverManager>(std::make_unique<SupportBackendForTests>(),
                                                     LogServerClient::Timings{2, 10ms});
        support->installLogServer(testing_support::makeTempDir());
        configurationManager = std::make_unique<ResourceConfigManager>(*support);
    }
    void TearDown() override
    {
        configurationManager.reset();
        support.reset();
        UserDefaults::standardUserDefaults().removeObjectForKey(TlsPolicy::kExtraCaCertificatesKey);
        ZXHTTPSessionManager::setRequestTimeout(ZXHTTPSessionManager::kDefaultRequestTimeout);
    }

    // The server's address is asked for once: asking waits for the server's thread, which
    // is busy while it sends a large body.
    QString url(const QString &path) const { return base + path; }

    // The user centre's plain and bearer styles: a failure with code -1 and a message.
    void expectUserCentreRefuses(const QByteArray &body, const QString &message)
    {
        https.setReply(QStringLiteral("/v1/hostile"), Reply::json(body));
        account_test::Outcome plain, bearer;
        ZXRequestService::postRequestWithURL(url(QStringLiteral("/v1/hostile")), {}, plain.block());
        ZXRequestService::getOAuthRequestWithURL(url(QStringLiteral("/v1/hostile")), {}, bearer.block());
        ASSERT_TRUE(plain.wait(30s) && bearer.wait(30s));
        for (const account_test::Outcome *outcome : {&plain, &bearer}) {
            EXPECT_FALSE(outcome->ok);
            EXPECT_EQ(outcome->code(), -1);
            EXPECT_EQ(outcome->message(), message);
        }
    }

    // The support server's request channel, the update check and the remote configurationManager->
    void expectSupportRefuses(const QByteArray &body)
    {
        for (const QString &path : {QStringLiteral("/hostile"), QStringLiteral("/version/upgrade"), QStringLiteral("/config/index")})
            https.setReply(QStringLiteral("/v1.1") + path, Reply::json(body));
        std::optional<QString> failure;
        support->postHttpData(QStringLiteral("/hostile"), QVariantMap(), [&](const QVariantMap &) { failure = QString(); },
                              [&](const QString &message) { failure = message; });
        std::optional<std::optional<UpdateInfo>> update;
        UpdateViewModel updates(support->client());
        updates.getNetUpdateInfoWithIsAutoUpdate(false, [&](std::optional<UpdateInfo> info) { update = info; });
        std::optional<QString> configFailure;
        configurationManager->loadConfigWithSuccess([&](const QVariantMap &) { configFailure = QString(); },
                                            [&](const QString &message) { configFailure = message; });
        configurationManager->setup(); // the stored configuration must survive this
        ASSERT_TRUE(waitFor([&] { return failure && update && configFailure; }, 30s));
        EXPECT_EQ(*failure, LogserverManager::networkErrorMessage());
        EXPECT_FALSE(update->has_value()) << "no update answer: the check shows its error";
        EXPECT_FALSE(configFailure->isEmpty());
        testing_support::spin(50ms);
        EXPECT_EQ(configurationManager->getLoginScanTip().toString(), QStringLiteral("stored tip")) << "the stored configuration stays";
    }

    // Loads a good remote configuration first, so that a hostile one can be seen to leave it.
    void storeConfiguration()
    {
        https.setReply(QStringLiteral("/v1.1/config/index"),
                       Reply::json(R"({"code":0,"data":")"
                                   + support_server::sealedData(QStringLiteral("/config/index"),
                                                                R"({"login_scan_tip":"stored tip"})")
                                   + R"("})"));
        configurationManager->setup();
        ASSERT_TRUE(waitFor([&] { return configurationManager->getLoginScanTip().toString() == QStringLiteral("stored tip"); }, 10s));
    }

    TestCertificates certificates;
    HttpsTestServer https{certificates.server(), HttpsTestServer::Limits{10000, 64 * 1024 * 1024, std::chrono::minutes(10)}};
    WssTestServer wss{certificates.server()};
    QString base;
    std::unique_ptr<LogserverManager> support;
    std::unique_ptr<ResourceConfigManager> configurationManager;
};

TEST_F(HostileRepliesTest, EveryReaderRefusesHostileAnswersWithAClearError)
{
    storeConfiguration();
    const QString unreadable = localized("response object is nil");
    const QString tooLarge = localized("account_request_error_too_large").arg(RemoteReply::kDefaultMaxBytes / (1024 * 1024));
    ASSERT_NE(unreadable, QStringLiteral("response object is nil")) << "the account-requests table is compiled in";

    // The bodies are made before the watch starts: making 50 MB is the test's own work.
    std::vector<std::pair<Hostile, QByteArray>> bodies;
    for (const Hostile &hostile : hostileBodies())
        bodies.emplace_back(hostile, hostile.body());
    testing_support::MainThreadGapWatch gaps;
    for (const auto &[hostile, body] : bodies) {
        SCOPED_TRACE(hostile.what);
        expectUserCentreRefuses(body, hostile.tooLarge ? tooLarge : unreadable);
        expectSupportRefuses(body);
    }
    // The support server's encrypted data is read as well: nested deep inside, it is no answer.
    {
        SCOPED_TRACE("nested inside the encrypted data");
        https.setReply(QStringLiteral("/v1.1/version/upgrade"),
                       Reply::json(R"({"code":0,"data":")"
                                   + support_server::sealedData(QStringLiteral("/version/upgrade"), deepArrays(10000))
                                   + R"("})"));
        std::optional<std::optional<UpdateInfo>> update;
        UpdateViewModel updates(support->client());
        updates.getNetUpdateInfoWithIsAutoUpdate(false, [&](std::optional<UpdateInfo> info) { update = info; });
        ASSERT_TRUE(waitFor([&] { return update.has_value(); }, 10s));
        EXPECT_FALSE(update->has_value());
    }
    gaps.expectNeverHeld();
}

TEST_F(HostileRepliesTest, WrongTypesAreErrorsAndLeaveTheStoredStateAlone)
{
    storeConfiguration();
    struct Case
    {
        const char *what;
        QByteArray body;
    };
    // The user centre's envelope: "code" that is no whole number is no success.
    const Case envelopes[] = {
        {"code as a list", R"({"code":[0],"res":{}})"},
        {"code as an object", R"({"code":{"a":0},"res":{}})"},
        {"code as a word", R"({"code":"zero","res":{}})"},
        {"code as a fraction", R"({"code":0.5,"res":{}})"},
        {"code true", R"({"code":true,"res":{}})"},
    };
    for (const Case &c : envelopes) {
        SCOPED_TRACE(c.what);
        https.setReply(QStringLiteral("/v1/typed"), Reply::json(c.body));
        account_test::Outcome outcome;
        ZXRequestService::postRequestWithURL(url(QStringLiteral("/v1/typed")), {}, outcome.block());
        ASSERT_TRUE(outcome.wait());
        EXPECT_FALSE(outcome.ok);
        EXPECT_TRUE(outcome.map().contains(QStringLiteral("code")));
    }
    // A session-end notice whose "data" or "reason" has the wrong type still ends the session.
    for (const QByteArray &body : {QByteArray(R"({"code":1201,"data":"gone"})"), QByteArray(R"({"code":1201,"data":{"reason":[1]}})"),
                                  QByteArray(R"({"code":1201,"data":[{"reason":"x"}]})")}) {
        SCOPED_TRACE(body.toStdString());
        https.setReply(QStringLiteral("/v1/typed"), Reply::json(body));
        account_test::Outcome outcome;
        ZXRequestService::getOAuthRequestWithURL(url(QStringLiteral("/v1/typed")), {}, outcome.block());
        ASSERT_TRUE(outcome.wait());
        EXPECT_FALSE(outcome.ok);
        EXPECT_EQ(outcome.code(), 1201);
        EXPECT_FALSE(outcome.message().isEmpty());
    }
    // The support server's answers: the update check and the remote configuration read the
    // members they name and refuse wrong types.
    const Case supportAnswers[] = {
        {"data as a list", R"({"code":0,"data":[1,2]})"},
        {"data as a number", R"({"code":0,"data":5})"},
        {"code as a word", R"({"code":"zero","data":{}})"},
        {"status as a list", R"({"code":1,"data":{"status":[1]}})"},
    };
    for (const Case &c : supportAnswers) {
        SCOPED_TRACE(c.what);
        https.setReply(QStringLiteral("/v1.1/version/upgrade"), Reply::json(c.body));
        https.setReply(QStringLiteral("/v1.1/config/index"), Reply::json(c.body));
        std::optional<std::optional<UpdateInfo>> update;
        UpdateViewModel updates(support->client());
        updates.getNetUpdateInfoWithIsAutoUpdate(true, [&](std::optional<UpdateInfo> info) { update = info; });
        std::optional<QString> configFailure;
        configurationManager->loadConfigWithSuccess([&](const QVariantMap &) { configFailure = QString(); },
                                                    [&](const QString &message) { configFailure = message; });
        configurationManager->setup();
        ASSERT_TRUE(waitFor([&] { return update && configFailure; }, 10s));
        EXPECT_FALSE(update->has_value());
        EXPECT_FALSE(configFailure->isEmpty());
        testing_support::spin(50ms);
        EXPECT_EQ(configurationManager->getLoginScanTip().toString(), QStringLiteral("stored tip"));
    }
    // Inside the encrypted data, the update's texts are texts.
    for (const QByteArray &data : {QByteArray(R"({"status":1,"version":{"v":2},"url":"https://x/m.deb"})"),
                                  QByteArray(R"({"status":2,"version":"9.0","url":["https://x/m.deb"]})"),
                                  QByteArray(R"({"status":1,"version":"9.0","description":{"html":"<b>"}})")}) {
        SCOPED_TRACE(data.toStdString());
        https.setReply(QStringLiteral("/v1.1/version/upgrade"),
                       Reply::json(R"({"code":0,"data":")" + support_server::sealedData(QStringLiteral("/version/upgrade"), data)
                                   + R"("})"));
        std::optional<std::optional<UpdateInfo>> update;
        UpdateViewModel updates(support->client());
        updates.getNetUpdateInfoWithIsAutoUpdate(false, [&](std::optional<UpdateInfo> info) { update = info; });
        ASSERT_TRUE(waitFor([&] { return update.has_value(); }, 10s));
        EXPECT_FALSE(update->has_value());
    }
}

// What a push frame leads to.
enum class PushOutcome {
    Unreadable, // an empty message, and the log says why
    Object,     // the object as sent (the push manager judges its members)
    Closes,     // over the size limit: the channel closes
};

struct HostileFrame
{
    const char *what;
    std::function<QByteArray()> frame;
    PushOutcome outcome;
};

std::vector<HostileFrame> hostileFrames()
{
    std::vector<HostileFrame> frames;
    for (const Hostile &hostile : hostileBodies())
        frames.push_back({hostile.what, hostile.body, hostile.tooLarge ? PushOutcome::Closes : PushOutcome::Unreadable});
    // Wrong types: JSON, but no object.
    frames.push_back({"a list", [] { return QByteArray(R"([{"type":"init","client_id":"x"}])"); }, PushOutcome::Unreadable});
    frames.push_back({"a number", [] { return QByteArray("42"); }, PushOutcome::Unreadable});
    frames.push_back({"a string", [] { return QByteArray(R"("init")"); }, PushOutcome::Unreadable});
    // An object whose members have the wrong types reaches the push manager as it is.
    frames.push_back({"members of the wrong type", [] { return QByteArray(R"({"type":["init"],"client_id":{"a":1}})"); },
                      PushOutcome::Object});
    // Just under the limit, in many frames: read off the main thread, then delivered.
    frames.push_back({"a 3 MB object",
                      [] { return "{\"type\":\"notify.other\",\"pad\":\"" + QByteArray(3 * 1024 * 1024, 'y') + "\"}"; },
                      PushOutcome::Object});
    // Many small objects just under the limit: a large tree, built and freed off the main thread.
    frames.push_back({"450,000 small objects", [] {
                          return "{\"type\":\"notify.other\",\"list\":[" + QByteArray("{\"a\":0},").repeated(450000)
                              + "{\"a\":1}]}";
                      },
                      PushOutcome::Object});
    return frames;
}

TEST_F(HostileRepliesTest, PushFramesThatCannotBeReadArriveEmptyAndHugeOnesCloseTheChannel)
{
    UserDefaults::standardUserDefaults().setObject(certificates.caPemPath(), TlsPolicy::kExtraCaCertificatesKey);
    WebSocketUtility socket(wss.url());
    socket.setShoudAutoReConnect(false);
    QObject context;
    int opened = 0, closed = 0;
    QList<QVariantMap> messages;
    auto &center = NotificationCenter::defaultCenter();
    center.addObserver(WebSocketUtility::kNotificationWebSocketDidOpen, &context, [&](const Notification &) { ++opened; });
    center.addObserver(WebSocketUtility::kNotificationWebSocketDidClose, &context, [&](const Notification &) { ++closed; });
    center.addObserver(WebSocketUtility::kNotificationWebSocketdidReceiveMessage, &context,
                       [&](const Notification &n) { messages.append(n.userInfo); });

    // The frames are made, and the first connection's certificates checked, before the
    // watch starts: both are the test's own work.
    struct Sent
    {
        HostileFrame hostile;
        QString frame;
        QVariantMap object; // what an Object outcome delivers
    };
    std::vector<Sent> frames;
    for (const HostileFrame &hostile : hostileFrames()) {
        const QByteArray frame = hostile.frame();
        frames.push_back({hostile, QString::fromUtf8(frame),
                          hostile.outcome == PushOutcome::Object ? JsonVariant::parseObject(frame).value_or(QVariantMap())
                                                                 : QVariantMap()});
    }
    socket.openWebSocket();
    ASSERT_TRUE(waitFor([&] { return opened == 1; }, 10s));
    socket.closeWebSocket();
    ASSERT_TRUE(waitFor([&] { return wss.connectedCount() == 0; }, 10s));

    for (const auto &[hostile, frame, object] : frames) {
        SCOPED_TRACE(hostile.what);
        opened = closed = 0;
        messages.clear();
        socket.openWebSocket();
        ASSERT_TRUE(waitFor([&] { return opened == 1; }, 10s));
        ASSERT_TRUE(wss.waitForConnected(1));
        testing_support::LogCapture log;
        // Watched from the frame on: asking the test server anything waits for its thread,
        // which is busy while it sends 50 MB (in frames of 512 KiB, each under the limit).
        testing_support::MainThreadGapWatch gaps;
        wss.sendText(frame);
        wss.sendText(QStringLiteral(R"({"type":"init","client_id":"after"})"));
        if (hostile.outcome == PushOutcome::Closes) {
            ASSERT_TRUE(waitFor([&] { return closed > 0; }, 30s)) << "a message over the limit closes the channel";
        } else {
            ASSERT_TRUE(waitFor([&] { return messages.size() == 2; }, 10s));
        }
        // The main thread only hears of what was read on the socket's thread. Idle, the
        // longest gap is some 15 ms (about 40 ms on one processor); a loaded machine's
        // scheduling alone stretches it to 100 ms, while reading the frames on the main
        // thread held it for 50-380 ms.
        gaps.expectNeverHeld(250ms);

        switch (hostile.outcome) {
        case PushOutcome::Closes:
            EXPECT_TRUE(messages.isEmpty());
            // Too much data (1009); at times Qt reports first the protocol error it finds
            // in the rest of the refused message (1002).
            EXPECT_TRUE(log.contains(QStringLiteral("web socket did close (1009"))
                        || log.contains(QStringLiteral("web socket did close (1002")))
                << log.text().toStdString();
            break;
        case PushOutcome::Unreadable:
            EXPECT_TRUE(messages[0].isEmpty()) << "a frame that is no JSON object arrives as an empty message";
            EXPECT_TRUE(log.contains(QStringLiteral("push channel: a message that cannot be read (")))
                << log.text().toStdString();
            break;
        case PushOutcome::Object:
            EXPECT_FALSE(object.isEmpty());
            EXPECT_TRUE(messages[0] == object) << "the object as sent";
            EXPECT_FALSE(log.contains(QStringLiteral("cannot be read"))) << log.text().toStdString();
            break;
        }
        if (hostile.outcome != PushOutcome::Closes) {
            EXPECT_EQ(messages[1].value(QStringLiteral("client_id")).toString(), QStringLiteral("after"))
                << "the channel goes on";
            EXPECT_EQ(closed, 0);
        }
        socket.closeWebSocket();
        ASSERT_TRUE(waitFor([&] { return wss.connectedCount() == 0; }, 30s));
    }
}

} // namespace
