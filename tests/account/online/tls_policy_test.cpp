// One TLS policy for every service: the one setting's extra certificate authority is
// trusted by the support server's client, usage analytics, the user centre and the push
// channel alike, a server whose certificate chains to another authority is refused by
// each, and the setting's earlier spellings are still read.
#include "account/AccountConfig.h"
#include "account/WebSocketUtility.h"
#include "account/ZXHTTPSessionManager.h"
#include "platform/core/NotificationCenter.h"
#include "platform/core/UserDefaults.h"
#include "shell/AnalyticsConfig.h"
#include "shell/OnlineConfig.h"
#include "shell/SupportServerBackend.h"
#include "shell/ZXLogServer.h"
#include "shell/base/TlsPolicy.h"
#include "support/online/https_test_server.h"
#include "support/online/wss_test_server.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <memory>

using namespace testing_support::online;
using namespace std::chrono_literals;
using testing_support::waitFor;

namespace {

enum class Service { SupportServer, Analytics, UserCentre, Push };

const char *nameOf(Service service)
{
    switch (service) {
    case Service::SupportServer: return "support server";
    case Service::Analytics: return "analytics";
    case Service::UserCentre: return "user centre";
    case Service::Push: return "push channel";
    }
    return "";
}

class TlsPolicyTest : public ::testing::Test
{
protected:
    // A failed assertion here ends the test before its body. The standard user defaults are shared
    // by the whole process, so they are emptied before a test as well as after it.
    void SetUp() override
    {
        ASSERT_TRUE(certificates.isValid()) << certificates.errorString().toStdString();
        UserDefaults::setStandardPersistent(false);
        forget();
    }
    void TearDown() override { forget(); }

    // Removes every spelling of the authority setting, and the two support server settings that
    // reaches() writes. An authority left behind would make the next test's server trusted before
    // the test has set anything, and its refusal checks would fail.
    void forget()
    {
        UserDefaults &defaults = UserDefaults::standardUserDefaults();
        for (const QString &key : QStringList{TlsPolicy::kExtraCaCertificatesKey} + TlsPolicy::legacyExtraCaCertificatesKeys()
                                      + QStringList{OnlineConfig::kSupportBaseKey, OnlineConfig::kAppKeyKey})
            defaults.removeObjectForKey(key);
    }

    // Whether the service reaches a server that serves `identity`, with the settings as they are.
    bool reaches(Service service, const TestCertificates::Identity &identity)
    {
        // Each case starts a server of its own and reports true when a request or connection got
        // through. The test server's start and, except for analytics, the client's answer are
        // checked as expectations, so a client that never reports back fails the test instead of
        // passing for a refusal.
        switch (service) {
        case Service::SupportServer: {
            HttpsTestServer server(identity);
            server.setFallbackReply(Reply::json(R"({"code":0})"));
            EXPECT_TRUE(server.start());
            // The URL built for "/" ends in a slash. It is cut off because the path given to
            // postOnce() brings its own, and the two would otherwise make a double slash.
            QString base = server.url(QStringLiteral("/")).toString();
            base.chop(1);
            UserDefaults::standardUserDefaults().setObject(base, OnlineConfig::kSupportBaseKey);
            UserDefaults::standardUserDefaults().setObject(QStringLiteral("00112233445566778899aabbccddeeff"),
                                                           OnlineConfig::kAppKeyKey);
            SupportServerBackend backend;
            // The outer optional tells that the callback ran, the inner one whether it brought a
            // body. A refused connection can thus end the wait with an answer that has no body,
            // rather than run into the 10 s limit.
            std::optional<std::optional<QByteArray>> answer;
            backend.postOnce(QStringLiteral("/config/index"), "{}",
                             [&](LogServerBackend::PostResult result) { answer = result.body; });
            EXPECT_TRUE(waitFor([&] { return answer.has_value(); }, 10s));
            // Exactly one request must have arrived, so a repeated post counts as a failure too.
            return answer && *answer && server.requestCount() == 1;
        }
        case Service::Analytics: {
            HttpsTestServer server(identity);
            server.setFallbackReply(Reply::json("{}"));
            EXPECT_TRUE(server.start());
            AnalyticsConfig config = AnalyticsConfig::current(testing_support::makeTempDir(QStringLiteral("analytics")));
            config.serverBase = QStringLiteral("https://127.0.0.1:%1").arg(server.port());
            // Events leave on a timer, and 20 ms lets the single event go out well within the 1500
            // ms wait below.
            config.sendInterval = 20ms;
            config.requestTimeout = 2s;
            ZXLogServer analytics;
            analytics.setup(QStringLiteral("distinct"), {}, {}, config);
            analytics.track(QStringLiteral("tls"));
            // Arrival is judged at the server, as no callback is given to track(). A refusal
            // therefore takes the full 1.5 s, which the first test spends twice on this service.
            // The result is taken before shutdown(), so nothing sent while closing can change it.
            const bool arrived = server.waitForRequests(1, 1500ms);
            analytics.shutdown();
            return arrived;
        }
        case Service::UserCentre: {
            HttpsTestServer server(identity);
            server.setFallbackReply(Reply::json(R"({"code":0})"));
            EXPECT_TRUE(server.start());
            std::optional<HttpResponse> response;
            // The session manager is fetched through manager() and not built for this call, so a
            // changed setting has to take effect on a manager that earlier calls have already
            // used.
            ZXHTTPSessionManager::manager().POSTWithRequestURL(server.url(QStringLiteral("/v1/tls")).toString(), {},
                                                               [&](const HttpResponse &r) { response = r; });
            EXPECT_TRUE(waitFor([&] { return response.has_value(); }, 10s));
            return response && response->ok;
        }
        case Service::Push: {
            WssTestServer server(identity);
            EXPECT_TRUE(server.start());
            WebSocketUtility socket(server.url());
            // With reconnecting on, a refused socket could try again and change the counts while
            // they are being read.
            socket.setShoudAutoReConnect(false);
            QObject context;
            int opened = 0, closed = 0;
            auto &center = NotificationCenter::defaultCenter();
            // Both observers must be in place before openWebSocket(), or an early notification
            // would be missed and the wait would run out.
            center.addObserver(WebSocketUtility::kNotificationWebSocketDidOpen, &context, [&](const Notification &) { ++opened; });
            center.addObserver(WebSocketUtility::kNotificationWebSocketDidClose, &context, [&](const Notification &) { ++closed; });
            socket.openWebSocket();
            // Either notification ends the wait: a trusted server gives opened 1 and closed 0, a
            // refused one gives opened 0 and closed 1.
            EXPECT_TRUE(waitFor([&] { return opened + closed > 0; }, 10s));
            socket.closeWebSocket();
            // The counts are read after closeWebSocket(), so success also relies on the close
            // notification not being posted before that call returns.
            return opened == 1 && closed == 0;
        }
        }
        return false;
    }

    // Holds two separate chains: server() belongs to the authority in caPemPath(),
    // untrustedServer() to the one in untrustedCaPemPath(). Either becomes trusted once its file
    // is named in the setting.
    TestCertificates certificates;
};

TEST_F(TlsPolicyTest, EveryServiceTrustsTheOneSettingsAuthorityAndNoOther)
{
    for (const Service service : {Service::SupportServer, Service::Analytics, Service::UserCentre, Service::Push}) {
        SCOPED_TRACE(nameOf(service));
        // The round before leaves the authority set, which would spoil the first check. That
        // refusal matters: it shows that the later success comes from the setting and not from a
        // client that accepts everything.
        forget();
        EXPECT_FALSE(reaches(service, certificates.server())) << "without the setting only the system's authorities count";
        UserDefaults::standardUserDefaults().setObject(certificates.caPemPath(), TlsPolicy::kExtraCaCertificatesKey);
        EXPECT_TRUE(reaches(service, certificates.server()));
        EXPECT_FALSE(reaches(service, certificates.untrustedServer())) << "an unknown authority is refused";
    }
}

TEST_F(TlsPolicyTest, TheEarlierSpellingsOfTheSettingAreStillRead)
{
    // The key is written out because it is what stored settings contain; changing the constant
    // alone would leave those settings unread.
    EXPECT_EQ(TlsPolicy::kExtraCaCertificatesKey, QStringLiteral("Online.ExtraCaCertificates"));
    for (const QString &key : TlsPolicy::legacyExtraCaCertificatesKeys()) {
        SCOPED_TRACE(key.toStdString());
        forget();
        UserDefaults::standardUserDefaults().setObject(certificates.caPemPath(), key);
        // With one old spelling set and the current key absent, the list holds that one file.
        EXPECT_EQ(TlsPolicy::extraCaFiles(), QStringList{certificates.caPemPath()});
        // Any old spelling serves every service now, not just the one that used to read it.
        EXPECT_TRUE(reaches(Service::UserCentre, certificates.server()));
        EXPECT_TRUE(reaches(Service::Push, certificates.server()));
        EXPECT_FALSE(reaches(Service::UserCentre, certificates.untrustedServer()));
    }
    // Both spellings naming files: both authorities are trusted, each file read once.
    forget();
    UserDefaults &defaults = UserDefaults::standardUserDefaults();
    // Three settings name two files: the current key names the untrusted authority, the first and
    // last old keys both name the usual one. The expected list has two entries, the current key's
    // file first and the repeated path once.
    defaults.setObject(certificates.untrustedCaPemPath(), TlsPolicy::kExtraCaCertificatesKey);
    defaults.setObject(certificates.caPemPath(), TlsPolicy::legacyExtraCaCertificatesKeys().first());
    defaults.setObject(certificates.caPemPath(), TlsPolicy::legacyExtraCaCertificatesKeys().last());
    EXPECT_EQ(TlsPolicy::extraCaFiles(), (QStringList{certificates.untrustedCaPemPath(), certificates.caPemPath()}));
    EXPECT_TRUE(reaches(Service::UserCentre, certificates.server()));
    EXPECT_TRUE(reaches(Service::UserCentre, certificates.untrustedServer()));
}

TEST_F(TlsPolicyTest, PlainTextGoesOnlyToALoopbackAddressWhenAllowed)
{
    struct Case
    {
        const char *url;
        TlsPolicy::Channel channel;
        bool allowPlain;
        bool accepted;
    };
    const Case cases[] = {
        {"https://example.com:8443", TlsPolicy::Channel::Http, false, true},
        {"wss://example.com", TlsPolicy::Channel::WebSocket, false, true},
        {"https://example.com", TlsPolicy::Channel::WebSocket, false, false},
        {"wss://example.com", TlsPolicy::Channel::Http, false, false},
        {"http://127.0.0.1:8080", TlsPolicy::Channel::Http, true, true},
        {"http://[::1]:8080", TlsPolicy::Channel::Http, true, true},
        {"ws://127.0.0.1:8080", TlsPolicy::Channel::WebSocket, true, true},
        {"http://127.0.0.1:8080", TlsPolicy::Channel::Http, false, false},
        {"http://localhost:8080", TlsPolicy::Channel::Http, true, false},
        {"http://192.168.1.2", TlsPolicy::Channel::Http, true, false},
        {"ws://10.0.0.1", TlsPolicy::Channel::WebSocket, true, false},
        {"ftp://127.0.0.1", TlsPolicy::Channel::Http, true, false},
        {"https://", TlsPolicy::Channel::Http, false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.url);
        QString why;
        // A refusal comes back as an invalid URL. The reason string is new for each row, so an
        // accepted row must leave it empty and a refused one must fill it.
        const bool accepted = TlsPolicy::checkedUrl(QUrl(QString::fromLatin1(c.url)), c.channel, c.allowPlain, &why).isValid();
        EXPECT_EQ(accepted, c.accepted);
        EXPECT_EQ(why.isEmpty(), c.accepted) << "a refusal says why";
    }
    // The three services apply that check.
    AnalyticsConfig analytics;
    // Nothing is contacted here, endpoint() only yields a URL. The same address is refused until
    // the flag is set, which also fixes that the permission is off by default.
    analytics.serverBase = QStringLiteral("http://127.0.0.1:9");
    EXPECT_FALSE(analytics.endpoint().isValid());
    analytics.allowLoopbackPlainText = true;
    EXPECT_TRUE(analytics.endpoint().isValid());
    OnlineConfig support;
    // The permission is given, yet the address is not loopback, so it must not help.
    support.supportBase = QStringLiteral("http://192.168.1.2");
    support.allowLoopbackPlainText = true;
    EXPECT_FALSE(support.endpoint(QStringLiteral("/record")).isValid());
    EXPECT_FALSE(AccountConfig::checkedBase(QStringLiteral("ws://10.0.0.1"), AccountConfig::Channel::PushServer, true).isValid());
    EXPECT_TRUE(AccountConfig::checkedBase(QStringLiteral("ws://127.0.0.1:1"), AccountConfig::Channel::PushServer, true).isValid());
}

} // namespace
