#pragma once

// The user centre (HTTPS) and the push server (WSS) on 127.0.0.1, a configuration folder
// of the test's own and user managers whose token stores keep their tokens in the test
// keyring under a service name of the test's own, so a "restart" finds what the last
// manager stored.

#include "../account_waits.h"
#include "session_test_support.h"

#include "account/ZXHTTPSessionManager.h"
#include "account/ZXPushManager.h"
#include "account/ZXTokenManager.h"
#include "account/ZXUserManager.h"
#include "account/WebSocketUtility.h"
#include "platform/core/UserDefaults.h"
#include "support/online/https_test_server.h"
#include "support/online/wss_test_server.h"
#include "support/test_support.h"

#include <QUuid>

#include <memory>

#include <gtest/gtest.h>

namespace account_test {

using testing_support::waitFor;
using testing_support::online::HttpsTestServer;
using testing_support::online::Reply;
using testing_support::online::Request;
using testing_support::online::TestCertificates;
using testing_support::online::WssTestServer;

inline QByteArray userRecordReply(const QString &qwuid, int regType = 2)
{
    return QStringLiteral("{\"code\":0,\"message\":\"ok\",\"res\":{\"qwuid\":\"%1\",\"user_bind_phone\":\"13800000000\","
                          "\"user_nickname\":\"Tester\",\"reg_type\":%2,\"verified\":1}}")
        .arg(qwuid)
        .arg(regType)
        .toUtf8();
}

inline QVariantMap tokens(const QString &access, const QString &refresh = QStringLiteral("RT-1"))
{
    return {{QStringLiteral("access_token"), access},
            {QStringLiteral("expire_time"), 1900000000},
            {QStringLiteral("refresh_token"), refresh},
            {QStringLiteral("refresh_expire_time"), 1900000000}};
}

class UserCentreTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(certificates.isValid()) << certificates.errorString().toStdString();
        useTestAuthority(certificates);
        ASSERT_TRUE(userCentre.start());
        ASSERT_TRUE(push.start());
        UserDefaults &defaults = UserDefaults::standardUserDefaults();
        defaults.setObject(QStringLiteral("https://127.0.0.1:%1").arg(userCentre.port()), AccountConfig::kUserCenterBaseKey);
        defaults.setObject(push.url().toString(), AccountConfig::kPushServerBaseKey);
        for (const QString &key : {ZXUserManager::kUserDefaultsKeyUserId, ZXUserManager::kUserDefaultsKeyLastLoginUser,
                                   ZXUserManager::kUserDefaultsKeyCountryCodes})
            defaults.removeObjectForKey(key);
        userCentre.setReply(QStringLiteral("/v1/userinfo"), Reply::json(userRecordReply(QStringLiteral("u-100"))));
        userCentre.setReply(QStringLiteral("/v1/logout"), Reply::json("{\"code\":0,\"message\":\"ok\",\"res\":null}"));
        userCentre.setReply(QStringLiteral("/v1/index/push-token"), Reply::json("{\"code\":0,\"message\":\"ok\",\"res\":{}}"));
        userCentre.setReply(QStringLiteral("/v1/country-codes"),
                            Reply::json("{\"code\":0,\"message\":\"ok\",\"res\":[{\"code\":\"86\",\"name\":\"China\"}]}"));
    }
    void TearDown() override
    {
        ZXUserManager::setSharedInstance(nullptr);
        manager.reset();
        forgetTestSettings();
    }

    ZXUserManager::Collaborators collaborators()
    {
        ZXUserManager::Collaborators made;
        const QString service = keychainService;
        made.tokenManager = [service] {
            return std::make_unique<ZXTokenManager>(TokenKeychain::secretService(service),
                                                    UserDefaults::standardUserDefaults());
        };
        const QUrl pushUrl = push.url();
        made.pushManager = [pushUrl] {
            auto manager = std::make_unique<ZXPushManager>(pushUrl);
            WebSocketUtility::Timings timings;
            timings.reconnect = std::chrono::milliseconds(100);
            timings.sendCheckInterval = std::chrono::milliseconds(20);
            manager->socket().setTimings(timings);
            return manager;
        };
        const QString folder = configFolder;
        made.configFolder = [folder] { return folder; };
        return made;
    }

    // A new manager (a new start of the application), made the shared one; waits until its
    // token store has read the keyring.
    ZXUserManager &startManager()
    {
        if (manager)
            ZXUserManager::setSharedInstance(nullptr);
        manager.reset();
        manager = std::make_unique<ZXUserManager>(collaborators());
        ZXUserManager::setSharedInstance(manager.get());
        EXPECT_TRUE(waitFor([this] { return manager->tokenManager().isLoaded(); }));
        return *manager;
    }

    // What the keyring holds for the next start.
    QString storedAccessToken()
    {
        ZXTokenManager store(TokenKeychain::secretService(keychainService), UserDefaults::standardUserDefaults());
        EXPECT_TRUE(waitFor([&] { return store.isLoaded(); }));
        return store.getAccessToken();
    }

    // Signs in through the push channel's server and waits for the end of the attempt.
    void signIn(ZXUserManager &user, const QString &access = QStringLiteral("AT-1"))
    {
        NotificationRecorder done({ZXUserManager::kNotificationUserLoginStatusChanged});
        user.userLogin(tokens(access), true);
        ASSERT_TRUE(waitFor([&] { return done.count(ZXUserManager::kNotificationUserLoginStatusChanged) == 1; }));
        ASSERT_TRUE(user.isUserLogin());
    }

    QList<Request> requestsTo(const QString &path) const { return userCentre.requests(QStringLiteral("/v1") + path); }

    // The path of the marks of userCentrePassed() (answered 404).
    static QString markPath() { return QStringLiteral("/mark"); }
    // A check that no request was sent waits for this: what the main thread had queued has
    // run, and the user centre has answered a request sent after every one sent so far.
    bool userCentrePassed()
    {
        if (!account_test::eventLoopPassed())
            return false;
        auto answered = std::make_shared<bool>(false);
        ZXHTTPSessionManager::manager().GETWithRequestURL(userCentre.url(markPath()).toString(), {},
                                                          [answered](const HttpResponse &) { *answered = true; });
        return waitFor([answered] { return *answered; }, std::chrono::seconds(20));
    }

    TestCertificates certificates;
    HttpsTestServer userCentre{certificates.server()};
    WssTestServer push{certificates.server()};
    QString configFolder = testing_support::makeTempDir(QStringLiteral("movira-user"));
    QString keychainService = QStringLiteral("movira-test-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    std::unique_ptr<ZXUserManager> manager;
};

} // namespace account_test
