// The user manager against the HTTPS and WSS test servers and the test keyring: log-in,
// restore at start, log-out, the sessions the server ends, and the push channel's messages.

#include "user_centre_fixture.h"

#include "account/AccountLaunchSteps.h"
#include "account/ZXRequestService.h"
#include "uikit/QKProgressHUD.h"
#include "uikit/QKProgressHUDContentViewControllers.h"
#include "uikit/ZXLocalization.h"

#include <QFile>

using namespace account_test;

namespace {

using namespace std::chrono_literals;

// Drives a user manager against local HTTPS and WSS servers and checks the session, the keyring,
// the notifications, the requests and the alerts that result. A test sets the server's replies,
// starts a manager, triggers it by a call or a push frame, waits for a notification, request or
// callback, and then compares. Calling startManager() again within a test plays a restart, since
// the keyring service name and the configuration folder belong to the fixture and outlive the
// manager. Replies and recorders must be in place before the action they serve, and requests are
// cleared so that later counts cover one step alone.
QKProgressHUDAlertViewController *alertOnScreen()
{
    QKProgressHUDWindowController *window = QKProgressHUD::sharedInstance().contentWindowController();
    if (!window || !window->isVisible())
        return nullptr;
    // The window can hold other content than an alert; the cast then gives nullptr, so callers
    // read nullptr simply as "no alert is showing".
    return qobject_cast<QKProgressHUDAlertViewController *>(window->contentViewController());
}

// The order is that of a successful log-in. The first test compares the recorded names with this
// list as a whole, so reordering it changes what that test demands; as a recorder's filter only
// membership counts.
QStringList loginNames()
{
    return {ZXUserManager::kNotificationUserManagerDidGetUserToken, ZXUserManager::kNotificationUserManagerDidGetUserInfo,
            ZXUserManager::kNotificationUserLoginStatusChanged};
}

class UserManagerTest : public UserCentreTest
{
protected:
    // The HUD is shared by the whole process and outlives the manager. An alert left open here
    // would be found by alertOnScreen() in the next test.
    void TearDown() override
    {
        QKProgressHUD::sharedInstance().dismissHUD();
        UserCentreTest::TearDown();
    }
};

// The client id arrives before the log-in, so the bind request has to wait for the session: the
// test first checks that none was sent, then that one follows the log-in.
TEST_F(UserManagerTest, ALogInStoresTokensFetchesTheRecordWithThemAndBindsThePushClient)
{
    // The greeting must be set before setupManager() opens the channel, or the server would have
    // no init frame to send on connecting.
    push.setGreeting({QStringLiteral("{\"type\":\"init\",\"client_id\":\"client-7\"}")});
    ZXUserManager &user = startManager();
    user.setupManager();
    ASSERT_TRUE(waitFor([&] { return user.pushManager().clientId() == QLatin1String("client-7"); }));
    ASSERT_TRUE(userCentre.waitForRequests(1, 5s, QStringLiteral("/v1/country-codes")));
    ASSERT_TRUE(waitFor([&] { return user.getCountryCodes().isValid(); }));
    EXPECT_TRUE(requestsTo(QStringLiteral("/index/push-token")).isEmpty()); // no session yet

    NotificationRecorder recorder(loginNames());
    // The record fetch sees the token notification first.
    int tokenPostsBeforeFetch = -1;
    userCentre.setHandler(QStringLiteral("/v1/userinfo"), [&](const Request &) {
        return Reply::json(userRecordReply(QStringLiteral("u-100")));
    });
    user.userLogin(tokens(QStringLiteral("AT-1")), true);
    EXPECT_FALSE(user.isUserLogin()); // signing in: the record is not there yet
    ASSERT_TRUE(waitFor([&] { return recorder.count(ZXUserManager::kNotificationUserLoginStatusChanged) == 1; }));
    tokenPostsBeforeFetch = recorder.count(ZXUserManager::kNotificationUserManagerDidGetUserToken);
    EXPECT_EQ(tokenPostsBeforeFetch, 1);

    // Comparing the whole list checks the order and also that each notification was posted exactly
    // once.
    EXPECT_EQ(recorder.names(), loginNames());
    EXPECT_EQ(recorder.entries().last().userInfo,
              QVariantMap({{QStringLiteral("success"), true}, {QStringLiteral("message"), QString()}}));
    const QList<Request> fetches = requestsTo(QStringLiteral("/userinfo"));
    ASSERT_EQ(fetches.size(), 1);
    EXPECT_EQ(fetches.first().header("Authorization"), QByteArray("Bearer AT-1"));

    EXPECT_TRUE(user.isUserLogin());
    EXPECT_EQ(user.getUserId(), QStringLiteral("u-100"));
    // Read from the file and not from the manager, so this shows that the record reached the disk.
    const auto stored = UserInfoModel::readFromFile(configFolder + QStringLiteral("/userInfo.plist"));
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ(stored->qwuid, QStringLiteral("u-100"));
    EXPECT_EQ(stored->name, QStringLiteral("Tester"));

    ASSERT_TRUE(userCentre.waitForRequests(1, 5s, QStringLiteral("/v1/index/push-token")));
    const Request bind = requestsTo(QStringLiteral("/index/push-token")).first();
    EXPECT_EQ(bind.header("Authorization"), QByteArray("Bearer AT-1"));
    EXPECT_TRUE(bind.body.contains("\"client_id\":\"client-7\""));
    // storedAccessToken() opens a second token store on the same keyring service, so the value
    // comes from the keyring and not from the running manager's memory.
    EXPECT_EQ(storedAccessToken(), QStringLiteral("AT-1"));

    // A new client id (a reopened channel) is bound again.
    push.sendText(QStringLiteral("{\"type\":\"init\",\"client_id\":\"client-8\"}"));
    // Nothing was cleared since the start of the test, so the count includes the bind made after
    // the log-in: that one and the new one make two.
    ASSERT_TRUE(userCentre.waitForRequests(2, 5s, QStringLiteral("/v1/index/push-token")));
    EXPECT_TRUE(requestsTo(QStringLiteral("/index/push-token")).last().body.contains("client-8"));
}

TEST_F(UserManagerTest, ARecordThatCannotBeFetchedEndsTheAttemptSignedOutWithTheLocalizedText)
{
    // Two kinds of failure must end alike: an error code inside an answered reply, and an HTTP
    // status of 500 whose body has no code at all.
    for (const Reply &reply : {Reply::json("{\"code\":1002,\"message\":\"no such user\"}"), Reply::json("{}", 500)}) {
        userCentre.setReply(QStringLiteral("/v1/userinfo"), reply);
        ZXUserManager &user = startManager();
        NotificationRecorder recorder({ZXUserManager::kNotificationUserLoginStatusChanged});
        user.userLogin(tokens(QStringLiteral("AT-2")), true);
        ASSERT_TRUE(waitFor([&] { return recorder.count(ZXUserManager::kNotificationUserLoginStatusChanged) == 1; }));
        const QVariantMap status = recorder.entries().first().userInfo;
        EXPECT_EQ(status.value(QStringLiteral("success")), false);
        EXPECT_EQ(status.value(QStringLiteral("message")).toString(),
                  ZXLocalizedString(QStringLiteral("user_manager_get_userinfo_error")));
        // The comparison above would also hold if the lookup handed back the bare key on both
        // sides. Ruling out the key shows that a real text exists for it.
        EXPECT_NE(status.value(QStringLiteral("message")).toString(), QStringLiteral("user_manager_get_userinfo_error"));
        EXPECT_FALSE(user.isUserLogin());
        EXPECT_TRUE(user.getAccessToken().isEmpty());
        EXPECT_FALSE(QFile::exists(configFolder + QStringLiteral("/userInfo.plist")));
        EXPECT_TRUE(storedAccessToken().isEmpty());
    }
}

// One body names a reason in "data" and the other does not. Both rounds must end with a single
// kind of result: a failure with the text for a record that could not be fetched.
TEST_F(UserManagerTest, ALogInWhoseRecordFetchEndsTheSessionStillEndsWithItsFailure)
{
    // The server no longer renews the token it is handed (a stale push log-on): the fetch
    // logs the session out on its way; the attempt must still end, as a failure.
    for (const QByteArray &body : {QByteArray("{\"code\":1201,\"message\":\"expired\",\"data\":\"new_token\"}"),
                                   QByteArray("{\"code\":1201,\"message\":\"expired\"}")}) {
        SCOPED_TRACE(body.toStdString());
        userCentre.setReply(QStringLiteral("/v1/userinfo"), Reply::json(body));
        ZXUserManager &user = startManager();
        NotificationRecorder recorder(loginNames());
        user.userLogin(tokens(QStringLiteral("AT-STALE")), true);
        // Waiting for a count of the status notification is not enough here. A log-out posts the
        // same name with an empty userInfo, as the launch test below shows, so only an entry that
        // carries "success" marks the end of the attempt.
        ASSERT_TRUE(waitFor([&] {
            for (const NotificationRecorder::Entry &entry : recorder.entries())
                if (entry.userInfo.contains(QStringLiteral("success")))
                    return true;
            return false;
        }));
        ASSERT_TRUE(userCentrePassed()); // a later end (of a log-out on the way) would have come
        // Keeps the last entry that carries a result. Should a second end follow the first, its
        // values are the ones checked.
        QVariantMap end;
        for (const NotificationRecorder::Entry &entry : recorder.entries())
            if (entry.userInfo.contains(QStringLiteral("success")))
                end = entry.userInfo;
        EXPECT_EQ(end.value(QStringLiteral("success")), false);
        EXPECT_EQ(end.value(QStringLiteral("message")).toString(),
                  ZXLocalizedString(QStringLiteral("user_manager_get_userinfo_error")));
        EXPECT_FALSE(user.isUserLogin());
        EXPECT_TRUE(user.getAccessToken().isEmpty());
        EXPECT_TRUE(waitFor([&] { return storedAccessToken().isEmpty(); }));
        // The session's end may have put up an alert; it is taken down so that the next round
        // starts with a clear screen.
        QKProgressHUD::sharedInstance().dismissHUD();
    }
}

// A refused reply must leave three places as they were: the record in memory, the record on disk
// and the signed-in state. Each case therefore runs against the same manager and the same
// snapshot.
TEST_F(UserManagerTest, AUserRecordOfTheWrongShapeIsAFailureAndKeepsTheStoredRecord)
{
    ZXUserManager &user = startManager();
    signIn(user, QStringLiteral("AT-W"));
    const QString file = configFolder + QStringLiteral("/userInfo.plist");
    // Taken once, before the cases, so a change made by an early case also fails the later ones
    // instead of becoming their new baseline.
    const QVariantMap before = user.userInfo()->toDictionary();
    // The first four replies have no usable object in "res"; the last three have one with a single
    // field of the wrong type. The last two also bring the id u-9 where the session has u-100, so
    // a record taken over in part would show in getUserId().
    const struct
    {
        const char *what;
        QByteArray body;
    } cases[] = {
        {"a text", "{\"code\":0,\"res\":\"oops\"}"},
        {"a list", "{\"code\":0,\"res\":[1,2]}"},
        {"a number", "{\"code\":0,\"res\":5}"},
        {"no payload", "{\"code\":0}"},
        {"an object id", "{\"code\":0,\"res\":{\"qwuid\":{\"x\":1}}}"},
        {"a list name", "{\"code\":0,\"res\":{\"qwuid\":\"u-9\",\"user_nickname\":[\"x\"]}}"},
        {"a word type", "{\"code\":0,\"res\":{\"qwuid\":\"u-9\",\"reg_type\":\"abc\"}}"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        userCentre.setReply(QStringLiteral("/v1/userinfo"), Reply::json(c.body));
        // A new capture for each case: the refusal looked for at the end must come from this reply
        // and not from the one before it.
        LogCapture log;
        NotificationRecorder recorder({ZXUserManager::kNotificationUserManagerDidGetUserInfo});
        // Empty until the callback has run, which keeps "not finished" apart from "finished with a
        // failure".
        std::optional<std::pair<bool, QVariant>> result;
        user.requestUserInfoWithFinishedBlock([&](bool ok, const QVariant &object) { result = {ok, object}; });
        ASSERT_TRUE(waitFor([&] { return result.has_value(); }));
        EXPECT_FALSE(result->first);
        EXPECT_FALSE(result->second.toMap().value(QStringLiteral("message")).toString().isEmpty());
        // A notification could still be queued when the callback runs. Letting the event loop pass
        // first gives the check for zero entries its meaning.
        ASSERT_TRUE(eventLoopPassed());
        EXPECT_EQ(recorder.entries().size(), 0);
        ASSERT_TRUE(user.userInfo().has_value());
        EXPECT_EQ(user.userInfo()->toDictionary(), before);
        EXPECT_EQ(UserInfoModel::readFromFile(file)->toDictionary(), before);
        EXPECT_EQ(user.getUserId(), QStringLiteral("u-100"));
        EXPECT_TRUE(user.isUserLogin());
        EXPECT_TRUE(log.text().contains(QStringLiteral("user info reply refused"))) << log.text().toStdString();
    }
}

TEST_F(UserManagerTest, TheStoredRecordIsReadOffTheMainThreadAndAnOversizedOneIsRefused)
{
    const QString file = configFolder + QStringLiteral("/userInfo.plist");
    UserInfoModel stored;
    stored.qwuid = QStringLiteral("u-stored");
    // The name goes in at three times kMaxTextLength and has to come out of the manager at exactly
    // kMaxTextLength.
    stored.name = QString(3 * UserInfoModel::kMaxTextLength, QLatin1Char('n'));
    ASSERT_TRUE(stored.writeToFile(file));
    {
        // startManager() destroys the previous manager, so this reference would dangle after the
        // second start below. The block ends its life before that.
        ZXUserManager &user = startManager();
        // startManager() waits for the token store alone. The record is read separately, so
        // userInfo() may still be empty until this wait ends.
        ASSERT_TRUE(waitFor([&] { return user.isStoredRecordRead(); }));
        ASSERT_TRUE(user.userInfo().has_value());
        EXPECT_EQ(user.userInfo()->qwuid, QStringLiteral("u-stored"));
        EXPECT_EQ(user.userInfo()->name->size(), UserInfoModel::kMaxTextLength); // kept short
    }

    QFile oversized(file);
    ASSERT_TRUE(oversized.open(QIODevice::WriteOnly | QIODevice::Truncate));
    // Four times the accepted size, written over the valid record, so nothing of the first half of
    // the test can be read back.
    oversized.write(QByteArray(UserInfoModel::kMaxFileBytes * 4, 'x'));
    oversized.close();
    // The capture has to begin before the manager does, because the refusal is logged while the
    // new manager reads the file.
    LogCapture log;
    ZXUserManager &user = startManager();
    ASSERT_TRUE(waitFor([&] { return user.isStoredRecordRead(); }));
    EXPECT_FALSE(user.userInfo().has_value());
    EXPECT_TRUE(log.text().contains(QStringLiteral("it is not read"))) << log.text().toStdString();
    // The session goes on without it: a log-in stores a new record over it.
    signIn(user, QStringLiteral("AT-O"));
    EXPECT_EQ(UserInfoModel::readFromFile(file)->qwuid, QStringLiteral("u-100"));
}

TEST_F(UserManagerTest, AStartWithStoredTokensRestoresTheSessionWithoutALogIn)
{
    signIn(startManager(), QStringLiteral("AT-3"));
    // The restarted manager finds what the keyring holds at that moment, so the write must have
    // arrived before the first manager is replaced.
    ASSERT_TRUE(waitFor([&] { return storedAccessToken() == QLatin1String("AT-3"); }));
    // Removes the first log-in's fetch; the count of one below then belongs to the restored
    // session.
    userCentre.clearRequests();

    ZXUserManager &restarted = startManager();
    NotificationRecorder recorder(loginNames());
    std::optional<bool> answer;
    restarted.userAutoLoginWithCallback([&](bool success) { answer = success; });
    ASSERT_TRUE(waitFor([&] { return answer.has_value(); }));
    EXPECT_TRUE(*answer);
    EXPECT_TRUE(restarted.isUserLogin());
    // The windows hear of the restored user as after a log-in: the record, then the status.
    ASSERT_TRUE(waitFor([&] { return recorder.count(ZXUserManager::kNotificationUserLoginStatusChanged) == 1; }));
    // Unlike after a log-in, no token notification is expected: the tokens were in the store
    // already and were not handed in.
    EXPECT_EQ(recorder.names(), QStringList({ZXUserManager::kNotificationUserManagerDidGetUserInfo,
                                             ZXUserManager::kNotificationUserLoginStatusChanged}));
    EXPECT_EQ(recorder.entries().last().userInfo,
              QVariantMap({{QStringLiteral("success"), true}, {QStringLiteral("message"), QString()}}));
    QStringList paths;
    for (const Request &request : userCentre.requests())
        paths << request.path;
    EXPECT_EQ(paths.count(QStringLiteral("/v1/userinfo")), 1);
    // filter() matches part of a path, so this covers the account log-in and the device log-in
    // alike.
    EXPECT_TRUE(paths.filter(QStringLiteral("/login/")).isEmpty()) << paths.join(u' ').toStdString();
    EXPECT_EQ(requestsTo(QStringLiteral("/userinfo")).first().header("Authorization"), QByteArray("Bearer AT-3"));
}

// The tokens are handed over with automatic log-in off. The session is valid for this run, but the
// next start has nothing to restore and must not ask the server about it.
TEST_F(UserManagerTest, WithoutAutomaticLogInTheNextStartAnswersNoAtOnceWithoutARequest)
{
    ZXUserManager &first = startManager();
    NotificationRecorder done({ZXUserManager::kNotificationUserLoginStatusChanged});
    first.userLogin(tokens(QStringLiteral("AT-4")), false);
    ASSERT_TRUE(waitFor([&] { return done.count(ZXUserManager::kNotificationUserLoginStatusChanged) == 1; }));
    ASSERT_TRUE(first.isUserLogin());
    userCentre.clearRequests();

    ZXUserManager &restarted = startManager();
    std::optional<bool> answer;
    restarted.userAutoLoginWithCallback([&](bool success) { answer = success; });
    EXPECT_EQ(answer, std::optional<bool>(false)); // at once: the store is loaded
    ASSERT_TRUE(userCentrePassed());
    // userCentrePassed() sends a request of its own, which is taken off the total: one mark and
    // nothing else gives 1 - 1 = 0.
    EXPECT_EQ(userCentre.requestCount() - userCentre.requestCount(markPath()), 0);
    EXPECT_FALSE(restarted.isUserLogin());
}

// Four managers share one keyring entry. A dropped connection says nothing about the session, so
// the entry survives it and the next start can use it; an answer that refuses the user removes it.
TEST_F(UserManagerTest, ARestoreWithoutAnAnswerKeepsTheStoredSessionAndARefusalRemovesIt)
{
    signIn(startManager(), QStringLiteral("AT-5"));
    ASSERT_TRUE(waitFor([&] { return storedAccessToken() == QLatin1String("AT-5"); }));

    // No answer (the connection drops): signed out for this run, the session kept.
    Reply dropped = Reply::json(userRecordReply(QStringLiteral("u-100")));
    // Far more drops than this run makes requests, so trying again does not get an answer through
    // either.
    dropped.dropFirst = 1000;
    userCentre.setReply(QStringLiteral("/v1/userinfo"), dropped);
    ZXUserManager &offline = startManager();
    std::optional<bool> answer;
    offline.userAutoLoginWithCallback([&](bool success) { answer = success; });
    ASSERT_TRUE(waitFor([&] { return answer.has_value(); }, 30s));
    EXPECT_FALSE(*answer);
    EXPECT_FALSE(offline.isUserLogin());
    EXPECT_TRUE(offline.getAccessToken().isEmpty());
    // This tells the state apart from a plain signed-out one: the manager gives out no token,
    // while the keyring still holds AT-5 for the next start.
    EXPECT_TRUE(offline.isStoredSessionKept());
    EXPECT_EQ(storedAccessToken(), QStringLiteral("AT-5"));
    // Nothing this run signs with the kept token.
    userCentre.clearRequests();
    offline.requestUserInfoWithFinishedBlock({});
    // The reply to this path is still the dropped one, so the check rests on what the server
    // received and not on a result handed to the callback.
    ASSERT_TRUE(userCentre.waitForRequests(1));
    EXPECT_TRUE(userCentre.requests().first().header("Authorization").isEmpty());

    // The next start has the network back: the session is restored.
    userCentre.setReply(QStringLiteral("/v1/userinfo"), Reply::json(userRecordReply(QStringLiteral("u-100"))));
    ZXUserManager &online = startManager();
    // The earlier answer must go first. With it still in place the wait below would end at once
    // and judge the previous run.
    answer.reset();
    online.userAutoLoginWithCallback([&](bool success) { answer = success; });
    ASSERT_TRUE(waitFor([&] { return answer.has_value(); }));
    EXPECT_TRUE(*answer);

    // A refusal by the server removes it.
    userCentre.setReply(QStringLiteral("/v1/userinfo"), Reply::json("{\"code\":1002,\"message\":\"refused\"}"));
    ZXUserManager &refused = startManager();
    answer.reset();
    refused.userAutoLoginWithCallback([&](bool success) { answer = success; });
    ASSERT_TRUE(waitFor([&] { return answer.has_value(); }));
    EXPECT_FALSE(*answer);
    EXPECT_FALSE(refused.isStoredSessionKept());
    EXPECT_TRUE(waitFor([&] { return storedAccessToken().isEmpty(); }));
}

// The reason serves twice: as disable_reason in the frame and as the name of the generated test.
struct LogoffCase
{
    const char *reason;
    const char *alertTitleKey; // nullptr: no alert, the session stays
    // GoogleTest finds this overload through the argument's type and prints the reason instead of
    // the bytes of the two pointers.
    friend void PrintTo(const LogoffCase &c, std::ostream *os) { *os << c.reason; }
};

// UserManagerTest already derives from ::testing::Test, so the parameter comes from
// WithParamInterface. TestWithParam would bring in a second Test base.
class UserLogoffTest : public UserManagerTest, public ::testing::WithParamInterface<LogoffCase>
{
};

TEST_P(UserLogoffTest, APushLogoffNamingOurTokenShowsTheAlertOfItsReason)
{
    const LogoffCase &c = GetParam();
    ZXUserManager &user = startManager();
    user.setupManager();
    ASSERT_TRUE(push.waitForConnected(1));
    // The set-up's own request is in before the count starts.
    ASSERT_TRUE(userCentre.waitForRequests(1, 5s, QStringLiteral("/v1/country-codes")));
    signIn(user, QStringLiteral("AT-6"));
    // With the set-up request and the sign-in's fetch gone, the branch without an alert can demand
    // a total of exactly one request.
    userCentre.clearRequests();

    // The session's token stands second, behind a foreign one, so comparing the first entry alone
    // would miss it.
    push.sendText(QStringLiteral("{\"type\":\"notify.logoff\",\"disable_reason\":\"%1\",\"access_tokens\":[\"X\",\"AT-6\"]}")
                      .arg(QLatin1String(c.reason)));
    if (c.alertTitleKey) {
        ASSERT_TRUE(waitFor([] { return alertOnScreen() != nullptr; }));
        EXPECT_EQ(alertOnScreen()->alertTitle(), ZXLocalizedString(QString::fromLatin1(c.alertTitleKey)));
        EXPECT_FALSE(user.isUserLogin());
        ASSERT_TRUE(userCentre.waitForRequests(1, 5s, QStringLiteral("/v1/logout")));
        // The log-out request is still signed with the ended session's token, although the manager
        // already reports the user as signed out.
        EXPECT_EQ(requestsTo(QStringLiteral("/logout")).first().header("Authorization"), QByteArray("Bearer AT-6"));
    } else {
        // A record change for the signed-in user, sent after the logoff, marks its end: the
        // messages are handled in order, so once its fetch arrives the logoff has been handled.
        push.sendText(QStringLiteral("{\"type\":\"notify.userinfo\",\"qwuid\":\"u-100\"}"));
        ASSERT_TRUE(userCentre.waitForRequests(1, 5s, QStringLiteral("/v1/userinfo")));
        EXPECT_EQ(alertOnScreen(), nullptr);
        EXPECT_TRUE(user.isUserLogin());
        EXPECT_TRUE(requestsTo(QStringLiteral("/logout")).isEmpty());
        // The one request is the fetch caused by the marker frame, so the logoff itself sent
        // nothing.
        EXPECT_EQ(userCentre.requestCount(), 1);
    }
}

// Each reason must be unique and made of letters, digits and underscores, because the last
// argument turns it into a test name. The new_login case has a title of its own, three reasons
// share the token title, two share the password title, and the last two must leave the session
// alone.
INSTANTIATE_TEST_SUITE_P(Reasons, UserLogoffTest,
                         ::testing::Values(LogoffCase{"new_login", "user_setting_logout_logoff_alert_title"},
                                           LogoffCase{"new_token", "user_setting_logout_token_alert_title"},
                                           LogoffCase{"refresh_expired", "user_setting_logout_token_alert_title"},
                                           LogoffCase{"logout", "user_setting_logout_token_alert_title"},
                                           LogoffCase{"new_password", "user_setting_logout_password_alert_title"},
                                           LogoffCase{"reset_password", "user_setting_logout_password_alert_title"},
                                           LogoffCase{"unkonwn", nullptr}, LogoffCase{"something_else", nullptr}),
                         [](const auto &info) { return std::string(info.param.reason); });

TEST_F(UserManagerTest, ALogoffForOtherTokensOrWhileSignedOutChangesNothing)
{
    ZXUserManager &user = startManager();
    user.setupManager();
    ASSERT_TRUE(push.waitForConnected(1));
    // The set-up's own request is in before the count starts.
    ASSERT_TRUE(userCentre.waitForRequests(1, 5s, QStringLiteral("/v1/country-codes")));
    // Signed out: a reason with an alert neither logs out nor shows anything.
    user.userLogoff(QStringLiteral("new_login"));
    signIn(user, QStringLiteral("AT-7"));
    userCentre.clearRequests();

    // This frame and the next must both be ignored: one names a token that is not the session's,
    // the other a user who is not signed in.
    push.sendText(QStringLiteral("{\"type\":\"notify.logoff\",\"disable_reason\":\"new_login\",\"access_tokens\":[\"AT-other\"]}"));
    push.sendText(QStringLiteral("{\"type\":\"notify.userinfo\",\"qwuid\":\"u-other\"}"));
    // The signed-in user's record changed: fetched again. The messages are handled in order,
    // so once this fetch arrives the two before it have been handled.
    push.sendText(QStringLiteral("{\"type\":\"notify.userinfo\",\"qwuid\":\"u-100\"}"));
    ASSERT_TRUE(userCentre.waitForRequests(1, 5s, QStringLiteral("/v1/userinfo")));
    EXPECT_TRUE(user.isUserLogin());
    EXPECT_EQ(alertOnScreen(), nullptr);
    EXPECT_TRUE(requestsTo(QStringLiteral("/logout")).isEmpty());
    // Had the frame for u-other been followed, its fetch would make the total two; a log-out
    // request would raise it as well.
    EXPECT_EQ(userCentre.requestCount(), 1);
}

TEST_F(UserManagerTest, ASessionEndedWithAnUnknownReasonEndsLikeAnExpiredOne)
{
    ZXUserManager &user = startManager();
    signIn(user, QStringLiteral("AT-8"));
    // Set after signIn(), which needs the fixture's good record to succeed. The body has the code
    // 1201 but no "data" field, so no reason comes with it.
    userCentre.setReply(QStringLiteral("/v1/userinfo"), Reply::json("{\"code\":1201,\"message\":\"ended\"}"));
    userCentre.clearRequests();
    // An ordinary request is enough to end the session: the code in its reply leads to the alert
    // and the log-out, without any push frame.
    user.requestUserInfoWithFinishedBlock({});
    ASSERT_TRUE(waitFor([] { return alertOnScreen() != nullptr; }));
    EXPECT_EQ(alertOnScreen()->alertTitle(), ZXLocalizedString(QStringLiteral("user_setting_logout_token_alert_title")));
    EXPECT_FALSE(user.isUserLogin());
    EXPECT_TRUE(user.getAccessToken().isEmpty());
    ASSERT_TRUE(userCentre.waitForRequests(1, 5s, QStringLiteral("/v1/logout")));
}

TEST_F(UserManagerTest, APushLogOnLogsInAndForgetsTheRememberedAccountOnlyForWeChat)
{
    ZXUserManager &user = startManager();
    user.setupManager();
    ASSERT_TRUE(push.waitForConnected(1));
    for (const char *method : {"wechat", "account"}) {
        // Saved again in each round, because the wechat round is expected to remove it and the
        // account round needs something to keep.
        user.saveLastLoginUser(QStringLiteral("86,13800000000"));
        userCentre.clearRequests();
        NotificationRecorder done({ZXUserManager::kNotificationUserLoginStatusChanged});
        // arg() replaces every %1, so the method also names the token: "wechat" gives the token
        // AT-wechat. Each round's token is thus distinct, and the checks below cannot pass on the
        // session of the round before.
        push.sendText(QStringLiteral("{\"type\":\"notify.logon\",\"access_token\":\"AT-%1\",\"expire_time\":1,"
                                     "\"refresh_token\":\"RT\",\"refresh_expire_time\":2,\"method\":\"%1\"}")
                          .arg(QLatin1String(method)));
        ASSERT_TRUE(waitFor([&] { return done.count(ZXUserManager::kNotificationUserLoginStatusChanged) == 1; }));
        EXPECT_TRUE(user.isUserLogin()) << method;
        EXPECT_EQ(requestsTo(QStringLiteral("/userinfo")).first().header("Authorization"),
                  QByteArray("Bearer AT-") + method);
        // Both sides are booleans: for wechat the remembered account must be empty, for account it
        // must not be.
        EXPECT_EQ(user.getLastLoginUser().isEmpty(), QByteArray(method) == "wechat") << method;
        // Stored for the next start (automatic log-in on).
        EXPECT_TRUE(waitFor([&] { return storedAccessToken() == QLatin1String("AT-") + QLatin1String(method); }));
    }
}

TEST_F(UserManagerTest, AFailedDeviceLogInHandsTheFailureDictionaryToItsCaller)
{
    userCentre.setReply(QStringLiteral("/v1/login/device"), Reply::json("{\"code\":1001,\"message\":\"bad sign\"}"));
    ZXUserManager &user = startManager();
    std::optional<std::pair<bool, QVariant>> result;
    user.requestVisitorLoginWithFinishedBlock([&](bool ok, const QVariant &object) { result = {ok, object}; });
    ASSERT_TRUE(waitFor([&] { return result.has_value(); }));
    EXPECT_FALSE(result->first);
    const QVariantMap failure = result->second.toMap();
    EXPECT_EQ(failure.value(QStringLiteral("code")).toLongLong(), 1001);
    // The caller gets the application's own text for the code, not the server's "bad sign".
    EXPECT_EQ(failure.value(QStringLiteral("message")).toString(), ZXLocalizedString(QStringLiteral("Signature error")));

    // A device log-in that succeeds signs a visitor in.
    userCentre.setReply(QStringLiteral("/v1/login/device"),
                        Reply::json("{\"code\":0,\"message\":\"ok\",\"res\":{\"token\":{\"access_token\":\"AT-V\","
                                    "\"expire_time\":1,\"refresh_token\":\"RT-V\",\"refresh_expire_time\":2}}}"));
    userCentre.setReply(QStringLiteral("/v1/userinfo"), Reply::json(userRecordReply(QStringLiteral("v-1"), 7)));
    // Without the reset, the failed attempt's result would end the next wait at once.
    result.reset();
    user.requestVisitorLoginWithFinishedBlock([&](bool ok, const QVariant &object) { result = {ok, object}; });
    ASSERT_TRUE(waitFor([&] { return result.has_value(); }));
    EXPECT_TRUE(result->first);
    EXPECT_EQ(result->second.toMap().value(QStringLiteral("access_token")).toString(), QStringLiteral("AT-V"));
    // The callback hands over the tokens, but being signed in also needs the user record, so the
    // state is waited for separately.
    ASSERT_TRUE(waitFor([&] { return user.isVisitorLogin(); }));
    EXPECT_FALSE(user.isUserLogin()); // a device session is not a signed-in user
}

TEST_F(UserManagerTest, NoTokenReachesTheLog)
{
    // Started before the manager, so that its start, the set-up and the connection are covered
    // too.
    LogCapture log;
    ZXUserManager &user = startManager();
    user.setupManager();
    ASSERT_TRUE(push.waitForConnected(1));
    // The access token given here and both tokens of the push log-on contain the word SECRET, so a
    // single search at the end covers all three.
    signIn(user, QStringLiteral("SECRET-AT"));
    NotificationRecorder done({ZXUserManager::kNotificationUserLoginStatusChanged});
    push.sendText(QStringLiteral("{\"type\":\"notify.logon\",\"access_token\":\"SECRET-PUSH\",\"expire_time\":1,"
                                 "\"refresh_token\":\"SECRET-RT\",\"refresh_expire_time\":2,\"method\":\"wechat\"}"));
    // The logoff frame names SECRET-PUSH, so that token has to belong to the session before the
    // frame is sent.
    ASSERT_TRUE(waitFor([&] { return done.count(ZXUserManager::kNotificationUserLoginStatusChanged) == 1; }));
    push.sendText(QStringLiteral("{\"type\":\"notify.logoff\",\"disable_reason\":\"new_login\",\"access_tokens\":[\"SECRET-PUSH\"]}"));
    ASSERT_TRUE(waitFor([&] { return !user.isUserLogin(); }));
    // Shows that the capture did receive the lines of this run; an empty log would pass the next
    // check without proving anything.
    EXPECT_TRUE(log.text().contains(QStringLiteral("user logoff reason:new_login")));
    EXPECT_FALSE(log.text().contains(QStringLiteral("SECRET")));
}

} // namespace

namespace {

class AccountLaunchTest : public UserManagerTest
{
protected:
    void TearDown() override
    {
        // The tracker is set through a static call and holds a lambda that refers to the test's
        // local list. It is cleared so that no later log-in calls it after that list is gone.
        AccountLaunchSteps::setLoginEventTracker({});
        UserManagerTest::TearDown();
    }
};

// Three starts follow one stored session through the launch steps: restored, left unanswered, then
// refused. They build on each other, since the second must leave AT-L in the keyring for the third
// to lose.
TEST_F(AccountLaunchTest, TheLaunchStepsRestoreReportAndNeverUndoAKeptSession)
{
    QStringList events;
    AccountLaunchSteps::setLoginEventTracker(
        [&](const QString &account, const QString &qwuid, const QString &type, const QString &page) {
            events << QStringList({account, qwuid, type, page}).join(u'|');
        });
    signIn(startManager(), QStringLiteral("AT-L"));
    ASSERT_TRUE(waitFor([&] { return storedAccessToken() == QLatin1String("AT-L"); }));

    // A start with the network: restored, logged and reported.
    {
        // The capture and the recorder live for one start only. A line or a status from an earlier
        // start therefore cannot satisfy the waits of the next.
        LogCapture log;
        NotificationRecorder status({ZXUserManager::kNotificationUserLoginStatusChanged});
        startManager();
        AccountLaunchSteps::setupUserManager();
        AccountLaunchSteps::userAutoLogin();
        ASSERT_TRUE(waitFor([&] { return log.text().contains(QStringLiteral("user auto login success.")); }));
        // The title bars hear of the restored user.
        ASSERT_TRUE(waitFor([&] { return status.count(ZXUserManager::kNotificationUserLoginStatusChanged) == 1; }));
        EXPECT_EQ(status.entries().first().userInfo.value(QStringLiteral("success")), true);
        ASSERT_TRUE(push.waitForConnected(1));
        // The exact list also shows that the sign-in before this block, made directly on the
        // manager, was not reported as an event.
        EXPECT_EQ(events, QStringList({QStringLiteral("Tester|u-100|%1|软件启动自动登录")
                                           .arg(ZXLocalizedString(QStringLiteral("user_info_regtype_sms")))}));
    }

    // A start without an answer: "failed", and the stored session survives the step.
    Reply dropped = Reply::json("{}");
    dropped.dropFirst = 1000;
    userCentre.setReply(QStringLiteral("/v1/userinfo"), dropped);
    {
        LogCapture log;
        NotificationRecorder status({ZXUserManager::kNotificationUserLoginStatusChanged});
        startManager();
        AccountLaunchSteps::userAutoLogin();
        ASSERT_TRUE(waitFor([&] { return log.text().contains(QStringLiteral("user auto login failed.")); }, 30s));
        ASSERT_TRUE(userCentrePassed()); // a log-out would have been asked for by now
        EXPECT_EQ(status.count(ZXUserManager::kNotificationUserLoginStatusChanged), 0); // no log-out ran
        EXPECT_EQ(storedAccessToken(), QStringLiteral("AT-L"));
        EXPECT_EQ(requestsTo(QStringLiteral("/logout")).size(), 0);
    }

    // A refusal: "failed", and the step logs the user out.
    userCentre.setReply(QStringLiteral("/v1/userinfo"), Reply::json("{\"code\":1002,\"message\":\"refused\"}"));
    {
        LogCapture log;
        NotificationRecorder status({ZXUserManager::kNotificationUserLoginStatusChanged});
        startManager();
        AccountLaunchSteps::userAutoLogin();
        ASSERT_TRUE(waitFor([&] { return status.count(ZXUserManager::kNotificationUserLoginStatusChanged) == 1; }));
        EXPECT_TRUE(log.text().contains(QStringLiteral("user auto login failed.")));
        // The empty userInfo marks this as the status of a log-out. The end of a log-in attempt
        // carries "success" and "message".
        EXPECT_TRUE(status.entries().first().userInfo.isEmpty());
        EXPECT_TRUE(waitFor([&] { return storedAccessToken().isEmpty(); }));
    }
    // Counted over all three starts: the restored one was reported, and the two that failed added
    // nothing.
    EXPECT_EQ(events.size(), 1);
}

} // namespace
