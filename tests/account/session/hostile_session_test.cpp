// The session against a hostile user centre and push server: a push server that closes
// every connection as it opens, one that never answers the opening handshake (also while
// the network comes back or a user signs in), a log-in
// redirected to another origin, log-in and renewal replies without valid tokens, a 3 MB
// country list, a 1 MB error text in HTML and pictures of 5700x5700 pixels. In each the
// stored state stays as it was or within its bounds, the user hears of what failed, no
// credential reaches another origin and the main thread keeps running.
#include "user_centre_fixture.h"

#include "account/LoginAccountView.h"
#include "account/LoginQRCodeView.h"
#include "account/LoginViewModel.h"
#include "account/RemoteImageLoader.h"
#include "account/UserAvatarView.h"
#include "account/ZXRequestService.h"
#include "shell/base/JsonVariant.h"
#include "support/main_thread_gaps.h"
#include "uikit/ZXLocalization.h"

#include <QFileInfo>
#include <QLabel>
#include <QSignalSpy>

#include <atomic>
#include <thread>

using namespace account_test;

namespace {

using namespace std::chrono_literals;
using std::chrono::milliseconds;

// Looks the expected text up by its key, so the assertions compare with the localized string and
// not with wording written into the tests.
QString localized(const char *key) { return ZXLocalizedString(QString::fromLatin1(key)); }

// What a request's block got.
struct Outcome
{
    // Counts the calls so that wait() can tell a request still unanswered from one answered with
    // false. It is not reset, so each request needs an Outcome of its own.
    int calls = 0;
    bool ok = false;
    QVariant object;

    // The block captures this object by address, so the Outcome has to stay in place until the
    // request has answered. A second call would overwrite the first result.
    ZXUserManager::Finished block()
    {
        return [this](bool success, const QVariant &value) {
            ++calls;
            ok = success;
            object = value;
        };
    }
    bool wait() { return waitFor([this] { return calls > 0; }, std::chrono::seconds(20)); }
    // Gives -999 when the answer has no "code" or one that is no integer, so a missing code cannot
    // pass for the -1 that the renewal test expects.
    qint64 code() const { return JsonVariant::integerOf(object.toMap().value(QStringLiteral("code"))).value_or(-999); }
    QString message() const { return object.toMap().value(QStringLiteral("message")).toString(); }
};

// Adds three helpers to the user centre fixture: a record of the reconnect delays, a manager whose
// push channel runs on a stepped clock, and a check that a failed attempt left the session alone.
class HostileSessionTest : public UserCentreTest
{
protected:
    // Each delay `channel` schedules before its next attempt, in order.
    const std::vector<milliseconds> &recordReconnectDelays(WebSocketUtility &channel)
    {
        // The returned reference is to the live vector, so a test calls this once and watches it
        // grow. A second call would connect again and record each delay twice.
        QObject::connect(&channel, &WebSocketUtility::reconnectScheduled, &m_delaysContext,
                         [this](milliseconds delay) { m_delays.push_back(delay); });
        return m_delays;
    }
    // A user manager whose push channel goes by `clock`, with the channel's own timings.
    ZXUserManager &startManagerOnClock(std::shared_ptr<SteppedClock> clock)
    {
        ZXUserManager::Collaborators made = collaborators();
        // Copied into the factory below together with the shared clock, so the factory needs
        // nothing of the fixture when the manager calls it.
        const QUrl pushUrl = push.url();
        made.pushManager = [pushUrl, clock] {
            auto manager = std::make_unique<ZXPushManager>(pushUrl);
            manager->socket().setClock(clock);
            // With the source fixed at 0.5 the jitter is a constant: a base delay of 5 s becomes
            // 5.5 s, and 300 s becomes 330 s. The tests can therefore compare delays exactly.
            manager->socket().setRandomSource([] { return 0.5; }); // a tenth of the delay added
            return manager;
        };
        // The shared pointer is cleared before the old manager is destroyed, so it never points at
        // a dead object. The old manager is also gone before its replacement is built.
        ZXUserManager::setSharedInstance(nullptr);
        manager.reset();
        manager = std::make_unique<ZXUserManager>(std::move(made));
        ZXUserManager::setSharedInstance(manager.get());
        // Callers may read or replace the tokens at once, so loading has to be over first. This is
        // an EXPECT because a fatal assertion cannot be used in a function that returns a value.
        EXPECT_TRUE(waitFor([this] { return manager->tokenManager().isLoaded(); }));
        return *manager;
    }

    // The session as the keyring keeps it and as the manager holds it.
    void expectSessionUnchanged(ZXUserManager &user, const QString &access, const QString &refresh)
    {
        EXPECT_EQ(user.tokenManager().getAccessToken(), access);
        EXPECT_EQ(user.tokenManager().getRefreshToken(), refresh);
        // The flag is shared with the callback because the wait below can time out and leave this
        // function while the callback is still pending.
        auto written = std::make_shared<bool>(false);
        // The stored token is read only after pending writes are done; otherwise a bad write still
        // on its way would be missed. A fatal failure here leaves this helper, not the calling
        // test.
        user.tokenManager().whenWritten([written] { *written = true; });
        ASSERT_TRUE(waitFor([&] { return *written; }));
        EXPECT_EQ(storedAccessToken(), access);
        EXPECT_TRUE(user.isUserLogin());
    }

private:
    // Declared before the context object, and so destroyed after it: the signal connection is cut
    // before the vector it appends to goes away.
    std::vector<milliseconds> m_delays;
    QObject m_delaysContext;
};

// Push channel --------------------------------------------------------------------------------

TEST_F(HostileSessionTest, APushServerThatClosesEachConnectionAsItOpensIsTriedAtDoublingDelays)
{
    auto clock = std::make_shared<SteppedClock>();
    ZXUserManager &user = startManagerOnClock(clock);
    WebSocketUtility &channel = user.pushManager().socket();
    // Connected before setupManager(), so the first loss is recorded too. From then on the loss of
    // connection n gives entry n - 1.
    const std::vector<milliseconds> &delays = recordReconnectDelays(channel);
    user.setupManager();

    // Each connection opens and is closed 100 ms later; the channel's time moves only when
    // the test steps it, so three minutes of it pass in a few real seconds.
    milliseconds channelTime{0};
    int connections = 0;
    // With the expected delays this takes nine rounds. After eight the channel's time is 677.3 s,
    // below the 900 s limit; the ninth adds 330.1 s and ends the loop at 1007.4 s.
    while (channelTime < 15min) {
        ++connections;
        SCOPED_TRACE(connections);
        ASSERT_TRUE(push.waitForAccepted(connections, 10s));
        // Acceptance is the server's side of the opening. The client has to see the connection as
        // open as well, or the close below would hit an attempt still under way.
        ASSERT_TRUE(waitFor([&] { return user.pushManager().isServerConnected(); }, 10s));
        // A connection 100 ms old is far short of the minute that counts as healthy, so its loss
        // carries the series of failures on.
        clock->step(100ms);
        push.closeClients();
        ASSERT_TRUE(waitFor([&] { return delays.size() == std::size_t(connections); }, 10s));
        const milliseconds delay = delays.back();
        if (delay > 0ms) {
            EXPECT_EQ(channel.socketReadyState(), WebSocketUtility::Closed);
            // Stops one millisecond short of the delay, then takes the last one, which pins the
            // moment of reopening from both sides. The state is read straight after each step, so
            // the channel has to act within the step.
            clock->step(delay - 1ms);
            EXPECT_EQ(channel.socketReadyState(), WebSocketUtility::Closed) << "not a millisecond early";
            clock->step(1ms);
            EXPECT_EQ(channel.socketReadyState(), WebSocketUtility::Connecting) << "reopened when its delay is over";
        } else {
            // A delay of zero leaves no closed period to step through. The retry starts without
            // the clock moving, so the test just waits until the channel has left the closed
            // state.
            ASSERT_TRUE(waitFor([&] { return channel.socketReadyState() != WebSocketUtility::Closed; }));
        }
        channelTime += 100ms + delay;
        // Six rounds fit into the three minutes: their delays add up to 170.5 s and their uptime
        // to 0.6 s, which makes 171.1 s.
        if (channelTime <= 3min) {
            EXPECT_LE(connections, 8) << "a few connections in three minutes, not 1,608";
        }
    }
    // After the first immediate retry: 5 s doubling to 5 minutes, a tenth added as jitter.
    const std::vector<milliseconds> expected{0ms,      5500ms,   11000ms,  22000ms,  44000ms,
                                             88000ms,  176000ms, 330000ms, 330000ms};
    // The bases are 5, 10, 20, 40, 80 and 160 s; the next doubling would give 320 s and is capped
    // at 300 s, hence 330,000 ms twice. The size is asserted first because the loop below indexes
    // up to it.
    ASSERT_GE(delays.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i)
        EXPECT_EQ(delays[i], expected[i]) << i;
    // One connection for the start and at most one for each scheduled retry. The last retry may
    // not have reached the server yet, so this is an upper bound.
    EXPECT_LE(push.acceptedCount(), int(delays.size()) + 1);

    // A connection that stays up a minute is healthy: its loss is retried at once, and the
    // delays start afresh.
    ASSERT_TRUE(push.waitForAccepted(connections + 1, 10s));
    ASSERT_TRUE(waitFor([&] { return user.pushManager().isServerConnected(); }, 10s));
    // Nothing but the connection's age changes here, and the pending delay falls from 330 s to
    // zero while the connection is still up.
    clock->step(60s);
    EXPECT_EQ(channel.reConnectTime(), 0ms);
    push.closeClients();
    ASSERT_TRUE(waitFor([&] { return delays.size() == std::size_t(connections + 1); }, 10s));
    EXPECT_EQ(delays.back(), 0ms);
    ASSERT_TRUE(push.waitForAccepted(connections + 2, 10s));
    ASSERT_TRUE(waitFor([&] { return user.pushManager().isServerConnected(); }, 10s));
    // Closed without a step of the clock, so this connection has no age and counts as a failure.
    // The result is 5.5 s, the second value of a fresh series, and not another 330 s.
    push.closeClients();
    ASSERT_TRUE(waitFor([&] { return delays.size() == std::size_t(connections + 2); }, 10s));
    EXPECT_EQ(delays.back(), 5500ms);
}

TEST_F(HostileSessionTest, AHandshakeWithoutAnswerTimesOutAsAFailureAndASignInRevivesTheChannel)
{
    // Set before the channel is started, so that its very first handshake already goes unanswered.
    push.silenceHandshakes(true);
    auto clock = std::make_shared<SteppedClock>();
    ZXUserManager &user = startManagerOnClock(clock);
    WebSocketUtility &channel = user.pushManager().socket();
    NotificationRecorder closes({WebSocketUtility::kNotificationWebSocketDidClose});
    const std::vector<milliseconds> &delays = recordReconnectDelays(channel);
    LogCapture log;
    user.setupManager();
    ASSERT_EQ(channel.socketReadyState(), WebSocketUtility::Connecting);

    // Twenty seconds of the channel's time without an answer: a failed attempt.
    clock->step(20s - 1ms);
    EXPECT_EQ(channel.socketReadyState(), WebSocketUtility::Connecting);
    clock->step(1ms);
    // A connection that never opened still announces its close, and does so once.
    EXPECT_EQ(closes.count(WebSocketUtility::kNotificationWebSocketDidClose), 1);
    ASSERT_EQ(delays.size(), 1u);
    EXPECT_EQ(delays[0], 0ms) << "the first retry is immediate";
    ASSERT_TRUE(waitFor([&] { return channel.socketReadyState() == WebSocketUtility::Connecting; }));
    // The clock stood still while the retry began, so this one step covers the retry's whole time
    // limit.
    clock->step(20s);
    ASSERT_EQ(delays.size(), 2u);
    EXPECT_EQ(delays[1], 5500ms) << "a timed-out handshake counts as a failure";
    EXPECT_EQ(channel.socketReadyState(), WebSocketUtility::Closed);
    EXPECT_TRUE(log.contains(QStringLiteral("no answer to the opening handshake"))) << log.text().toStdString();

    // The server answers again; a sign-in opens the channel without waiting out the delay.
    push.silenceHandshakes(false);
    push.setGreeting({QStringLiteral("{\"type\":\"init\",\"client_id\":\"revived\"}")});
    // The clock is not stepped from here on, so the pending 5.5 s can never run out. If the
    // channel opens, the sign-in opened it, and the new client id proves that the greeting came
    // through.
    signIn(user);
    ASSERT_TRUE(waitFor([&] { return user.pushManager().clientId() == QLatin1String("revived"); }, 10s));
    EXPECT_TRUE(user.pushManager().isServerConnected());
}

// The network coming back or a sign-in while an attempt to open the channel is under way.
struct NewsCase
{
    // GoogleTest finds this by argument lookup and prints the label in its messages instead of the
    // bytes of the struct.
    friend void PrintTo(const NewsCase &c, std::ostream *os) { *os << c.label; }
    const char *label;
    bool signIn;  // a user signs in with new tokens; otherwise the network comes back
    bool refused; // the attempts fail by a refused handshake; otherwise they get no answer
};

class NewsDuringAnAttemptTest : public HostileSessionTest, public ::testing::WithParamInterface<NewsCase>
{
};

// The expected delays are 0, 0 and 5,500 ms. The first follows the lost connection, the second is
// owed to the news that came during the attempt, and the third shows that the news excuses one
// failure and no more.
TEST_P(NewsDuringAnAttemptTest, ItsFailureIsRetriedAtOnceAndTheChannelEndsBoundToTheSessionOfNow)
{
    const NewsCase &c = GetParam();
    // The first connection is told client-1 and the later one client-2, so a bind request shows
    // which connection it belongs to.
    push.setGreeting({QStringLiteral("{\"type\":\"init\",\"client_id\":\"client-1\"}")});
    auto clock = std::make_shared<SteppedClock>();
    ZXUserManager &user = startManagerOnClock(clock);
    WebSocketUtility &channel = user.pushManager().socket();
    const std::vector<milliseconds> &delays = recordReconnectDelays(channel);
    user.setupManager();
    ASSERT_TRUE(waitFor([&] { return user.pushManager().clientId() == QLatin1String("client-1"); }, 10s));
    signIn(user, QStringLiteral("AT-1"));
    // The first session is bound before the connection is dropped, so this request cannot be taken
    // for the bind at the end.
    ASSERT_TRUE(userCentre.waitForRequests(1, 10s, QStringLiteral("/v1/index/push-token")));

    // The connection drops; its immediate retry waits for an answer to its handshake.
    push.silenceHandshakes(true);
    if (c.refused)
        push.refuseConnections(2);
    push.dropClients();
    ASSERT_TRUE(waitFor([&] { return delays.size() == 1; }, 20s));
    EXPECT_EQ(delays[0], 0ms);
    // The news has to arrive during an attempt. If it came before the retry had started, the test
    // would cover another case.
    ASSERT_TRUE(waitFor([&] { return channel.socketReadyState() == WebSocketUtility::Connecting; }));

    // The news comes while that attempt is under way.
    const QString session = c.signIn ? QStringLiteral("AT-2") : QStringLiteral("AT-1");
    if (c.signIn) {
        signIn(user, session);
    } else {
        // The loss is reported first, so that the second call tells of a network that has come
        // back.
        user.pushManager().networkReachabilityChanged(false);
        user.pushManager().networkReachabilityChanged(true);
    }
    push.setGreeting({QStringLiteral("{\"type\":\"init\",\"client_id\":\"client-2\"}")});

    // The attempt fails: the next one is made at once, not when the delay would be up.
    if (c.refused)
        push.silenceHandshakes(false); // the waiting handshake is refused
    else
        clock->step(20s);
    // (A refused retry may already have been refused in turn.)
    ASSERT_TRUE(waitFor([&] { return delays.size() >= 2; }, 20s));
    EXPECT_EQ(delays[1], 0ms) << "the news was lost: the retry waits out the delay";

    // That one fails as well, without news since: the delay holds (no loop of attempts).
    if (!c.refused) {
        // The clock may be stepped only once the second attempt is under way; a step taken earlier
        // would not count towards its time limit.
        ASSERT_TRUE(waitFor([&] { return channel.socketReadyState() == WebSocketUtility::Connecting; }));
        clock->step(20s);
    }
    ASSERT_TRUE(waitFor([&] { return delays.size() >= 3; }, 20s));
    EXPECT_EQ(delays[2], 5500ms);
    // Lets queued work run before the count is taken, so that an attempt too many would show up as
    // a fourth delay.
    ASSERT_TRUE(eventLoopPassed());
    EXPECT_EQ(delays.size(), 3u);
    EXPECT_EQ(channel.socketReadyState(), WebSocketUtility::Closed);
    // Just the first connection was ever accepted; the attempts since then ended in their
    // handshakes.
    EXPECT_EQ(push.acceptedCount(), 1);

    // The server answers again: at the end of the delay the channel opens, and the session of
    // now is bound to the new connection.
    push.silenceHandshakes(false);
    push.acceptConnections();
    // Steps by exactly the recorded delay, so the opening follows from the delay running out and
    // from no further news.
    clock->step(delays[2]);
    ASSERT_TRUE(waitFor([&] { return user.pushManager().clientId() == QLatin1String("client-2"); }, 20s));
    // Earlier binds for client-1 are in the list as well, so the wait goes on until the latest one
    // names client-2.
    ASSERT_TRUE(waitFor([&] {
        const QList<Request> binds = requestsTo(QStringLiteral("/index/push-token"));
        return !binds.isEmpty() && binds.last().body.contains("\"client_id\":\"client-2\"");
    }, 20s));
    EXPECT_EQ(requestsTo(QStringLiteral("/index/push-token")).last().header("Authorization"),
              QByteArray("Bearer ") + session.toUtf8());
    EXPECT_EQ(user.getAccessToken(), session);
}

// Crosses both kinds of news with both ways of failing. The labels become part of the test names,
// so they may hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Table, NewsDuringAnAttemptTest,
                         ::testing::Values(NewsCase{"network_back_handshake_unanswered", false, false},
                                           NewsCase{"network_back_handshake_refused", false, true},
                                           NewsCase{"sign_in_handshake_unanswered", true, false},
                                           NewsCase{"sign_in_handshake_refused", true, true}),
                         [](const auto &info) { return std::string(info.param.label); });

TEST_F(HostileSessionTest, ManyUserInfoNoticesLeadToOneFetchAndOneMoreAfterIt)
{
    ZXUserManager &user = startManager();
    signIn(user);
    // Drops what the sign-in itself asked for, so that the counts below cover the notices alone.
    userCentre.clearRequests();
    const QString path = QStringLiteral("/v1/userinfo");
    // Atomic because the server's handler waits on it while the test goes on posting, and shared
    // so that it lives as long as the handler does.
    auto released = std::make_shared<std::atomic<bool>>(false);
    userCentre.setHandler(path, [released](const Request &) {
        // Held until the test has posted every notice (at most half a minute).
        for (int i = 0; i < 6000 && !released->load(); ++i)
            std::this_thread::sleep_for(5ms); // the hold's poll step
        return Reply::json(userRecordReply(QStringLiteral("u-100")));
    });
    NotificationRecorder fetched({ZXUserManager::kNotificationUserManagerDidGetUserInfo});
    const QVariantMap notice{{QStringLiteral("type"), QStringLiteral("notify.userinfo")},
                             {QStringLiteral("qwuid"), QStringLiteral("u-100")}};
    // The first notice starts a fetch, which the handler holds. The other 999 arrive meanwhile and
    // have to merge into a single fetch after it, which makes two in total.
    for (int i = 0; i < 1000; ++i)
        NotificationCenter::defaultCenter().post(ZXPushManager::kNotificationPushServerMessageUserInfo, nullptr, notice);
    // Released only when the first request has reached the server, so the handler is known to have
    // held it during the posting.
    ASSERT_TRUE(userCentre.waitForRequests(1, 10s, path));
    released->store(true);
    ASSERT_TRUE(waitFor([&] { return fetched.count(ZXUserManager::kNotificationUserManagerDidGetUserInfo) == 2; }, 20s));
    // One more notice, answered by one more fetch: nothing else was queued.
    NotificationCenter::defaultCenter().post(ZXPushManager::kNotificationPushServerMessageUserInfo, nullptr, notice);
    ASSERT_TRUE(waitFor([&] { return fetched.count(ZXUserManager::kNotificationUserManagerDidGetUserInfo) == 3; }, 20s));
    EXPECT_EQ(userCentre.requestCount(path), 3);
}

// Log-in and renewal ------------------------------------------------------------------------

QByteArray loginReply(const QByteArray &token) { return R"({"code":0,"message":"ok","res":{"token":)" + token + "}}"; }

TEST_F(HostileSessionTest, ALogInRedirectedToAnotherOriginSendsThePasswordNowhereAndFails)
{
    HttpsTestServer elsewhere{certificates.server()};
    ASSERT_TRUE(elsewhere.start());
    // The other origin would answer with usable tokens, so a client that followed the redirect
    // would appear to succeed and end up with AT-EVIL.
    elsewhere.setFallbackReply(Reply::json(loginReply(R"({"access_token":"AT-EVIL","refresh_token":"RT-EVIL"})")));
    ZXUserManager &user = startManager();
    signIn(user);

    const QString password = QStringLiteral("pw-Secret-307");
    // 307 and 308 tell a client to repeat the method and body, which would send the password on;
    // after a 302 clients commonly switch to GET.
    for (const int status : {307, 308, 302}) {
        SCOPED_TRACE(status);
        Reply redirect = Reply::text(QByteArray(), status);
        redirect.headers.append({"Location", elsewhere.url(QStringLiteral("/v1/login/account")).toEncoded()});
        userCentre.setReply(QStringLiteral("/v1/login/account"), redirect);
        LoginViewModel model;
        std::optional<QString> failure;
        model.loginWithParams({{QStringLiteral("account"), QStringLiteral("someone@example.test")},
                               {QStringLiteral("password"), password},
                               {QStringLiteral("country"), QString()},
                               {QStringLiteral("autologin"), true}},
                              [](const QVariantMap &) { ADD_FAILURE() << "a redirected log-in succeeded"; },
                              [&](const QString &message) { failure = message; });
        ASSERT_TRUE(waitFor([&] { return failure.has_value(); }, 10s));
        EXPECT_EQ(*failure, localized("account_request_error_redirect"));
        expectSessionUnchanged(user, QStringLiteral("AT-1"), QStringLiteral("RT-1"));
    }
    // Renewals carry the refresh token: not to another origin either.
    Reply redirect = Reply::text(QByteArray(), 307);
    redirect.headers.append({"Location", elsewhere.url(QStringLiteral("/v1/token/refresh")).toEncoded()});
    userCentre.setReply(QStringLiteral("/v1/token/refresh"), redirect);
    // Code 1200 is what makes the user-info request turn to a renewal, which then meets the
    // redirect set above.
    userCentre.setReply(QStringLiteral("/v1/userinfo"), Reply::json(R"({"code":1200,"message":"expired"})"));
    Outcome outcome;
    user.requestUserInfoWithFinishedBlock(outcome.block());
    ASSERT_TRUE(outcome.wait());
    EXPECT_FALSE(outcome.ok);
    EXPECT_EQ(user.tokenManager().getAccessToken(), QStringLiteral("AT-1"));
    // Checked once at the end, so it covers the three log-ins and the renewal together.
    EXPECT_EQ(elsewhere.requestCount(), 0) << "the other origin heard nothing";
}

struct BadTokens
{
    const char *what;
    QByteArray token; // the "token" object of a log-in reply, the "res" of a renewal
};

// A plain conversion to text is not enough for these: QVariant turns 5 into "5" and true into
// "true", neither of them empty. One case has good tokens and bad times, another a well-formed
// token that is too long; both have to fail as a whole.
std::vector<BadTokens> badTokens()
{
    return {
        {"null tokens", R"({"access_token":null,"expire_time":1,"refresh_token":null,"refresh_expire_time":1})"},
        {"empty tokens", R"({"access_token":"","refresh_token":""})"},
        {"number and list", R"({"access_token":5,"refresh_token":["RT-X"]})"},
        {"objects", R"({"access_token":{"a":"AT-X"},"refresh_token":{"r":1}})"},
        {"a true access token", R"({"access_token":true,"refresh_token":"RT-X"})"},
        {"no access token", R"({"refresh_token":"RT-X"})"},
        {"times of the wrong type", R"({"access_token":"AT-X","expire_time":{"t":1},"refresh_token":"RT-X","refresh_expire_time":[1]})"},
        {"a token of 100,000 characters", "{\"access_token\":\"" + QByteArray(100000, 'a') + "\",\"refresh_token\":\"RT-X\"}"},
    };
}

TEST_F(HostileSessionTest, LogInRepliesWithoutValidTokensFailAndLeaveTheStoredSession)
{
    ZXUserManager &user = startManager();
    signIn(user);
    NotificationRecorder status({ZXUserManager::kNotificationUserLoginStatusChanged});
    for (const BadTokens &bad : badTokens()) {
        SCOPED_TRACE(bad.what);
        // The account form's log-in.
        userCentre.setReply(QStringLiteral("/v1/login/account"), Reply::json(loginReply(bad.token)));
        LoginViewModel model;
        std::optional<QString> failure;
        model.loginWithParams({{QStringLiteral("account"), QStringLiteral("someone@example.test")},
                               {QStringLiteral("password"), QStringLiteral("pw")},
                               {QStringLiteral("country"), QString()},
                               {QStringLiteral("autologin"), true}},
                              [](const QVariantMap &) { ADD_FAILURE() << "a log-in without tokens succeeded"; },
                              [&](const QString &message) { failure = message; });
        ASSERT_TRUE(waitFor([&] { return failure.has_value(); }, 10s));
        EXPECT_EQ(*failure, localized("response object is nil"));
        expectSessionUnchanged(user, QStringLiteral("AT-1"), QStringLiteral("RT-1"));

        // The same tokens by the push channel's log-on (or a QR poll): the attempt fails
        // and says so.
        status.clear();
        // A log-on message has the token fields at its top level, beside "type", while the log-in
        // reply nests them under "res" and "token".
        QVariantMap logon = JsonVariant::parseObject(bad.token).value_or(QVariantMap());
        logon.insert(QStringLiteral("type"), QStringLiteral("notify.logon"));
        NotificationCenter::defaultCenter().post(ZXPushManager::kNotificationPushServerMessageLogon, nullptr, logon);
        ASSERT_TRUE(waitFor([&] { return status.count(ZXUserManager::kNotificationUserLoginStatusChanged) == 1; }));
        const QVariantMap told = status.entries().first().userInfo;
        EXPECT_FALSE(told.value(QStringLiteral("success")).toBool());
        EXPECT_EQ(told.value(QStringLiteral("message")).toString(), localized("response object is nil"));
        expectSessionUnchanged(user, QStringLiteral("AT-1"), QStringLiteral("RT-1"));
    }
    // A log-in that dropped the old session before checking the new tokens would show here as a
    // log-out request.
    EXPECT_EQ(requestsTo(QStringLiteral("/logout")).size(), 0) << "the signed-in session was never ended";
}

TEST_F(HostileSessionTest, RenewalRepliesWithoutValidTokensFailAndLeaveTheStoredSession)
{
    ZXUserManager &user = startManager();
    signIn(user);
    // Stays in place for every case: each user-info request is told its token has expired and so
    // leads to a renewal with that case's reply.
    userCentre.setReply(QStringLiteral("/v1/userinfo"), Reply::json(R"({"code":1200,"message":"expired"})"));
    std::vector<BadTokens> cases = badTokens();
    // These cases concern the "res" of a renewal, where the tokens sit directly. The last has a
    // usable access token, yet without a refresh token the pair is refused.
    cases.push_back({"res as a list", R"([{"access_token":"AT-X"}])"});
    cases.push_back({"res null", "null"});
    cases.push_back({"a null refresh token", R"({"access_token":"AT-X","refresh_token":null})"});
    for (const BadTokens &bad : cases) {
        SCOPED_TRACE(bad.what);
        userCentre.setReply(QStringLiteral("/v1/token/refresh"),
                            Reply::json(R"({"code":0,"message":"ok","res":)" + bad.token + "}"));
        Outcome outcome;
        user.requestUserInfoWithFinishedBlock(outcome.block());
        ASSERT_TRUE(outcome.wait());
        EXPECT_FALSE(outcome.ok);
        EXPECT_EQ(outcome.code(), -1);
        EXPECT_EQ(outcome.message(), localized("response object is nil")) << "what the page shows";
        // Keeping AT-1 and RT-1 also matters for the next round, which needs a signed-in session
        // to renew.
        expectSessionUnchanged(user, QStringLiteral("AT-1"), QStringLiteral("RT-1"));
    }
}

// Values stored and shown -------------------------------------------------------------------

TEST_F(HostileSessionTest, ACountryListIsKeptWithinItsBoundsAndOneOfTheWrongTypeIsAskedForAgain)
{
    // The settings file on disk, in a folder of this test's own.
    const QString home = testing_support::makeTempDir(QStringLiteral("movira-conf"));
    const QByteArray oldHome = qgetenv("XDG_CONFIG_HOME");
    // Set before the store is made persistent, so that the settings file is looked for under this
    // folder.
    qputenv("XDG_CONFIG_HOME", home.toUtf8());
    UserDefaults::setStandardPersistent(true);
    // Undoes both changes in its destructor, which also runs when a fatal assertion leaves the
    // test early; otherwise later tests would go on using the file on disk.
    struct Restore
    {
        QByteArray home;
        ~Restore()
        {
            UserDefaults::setStandardPersistent(false);
            qputenv("XDG_CONFIG_HOME", home);
        }
    } restore{oldHome};
    const QString conf = UserDefaults::standardPath();

    // 3 MB: 30,000 entries, and names of 100,000 characters.
    QByteArray huge = R"({"code":0,"message":"ok","res":[{"code":"86","name":")" + QByteArray(100000, 'n')
        + R"(","country":"中国"},{"code":"1","name":"United States","country":"美国"})";
    for (int i = 0; i < 60000; ++i)
        huge += ",{\"code\":\"" + QByteArray::number(1000 + i) + "\",\"name\":\"Land " + QByteArray::number(i)
            + "\",\"country\":\"国" + QByteArray::number(i) + "\"}";
    huge += "]}";
    // Guards the test's own premise: if the entries were made shorter, the list might no longer be
    // large enough to prove anything.
    ASSERT_GT(huge.size(), 3 * 1000 * 1000);
    userCentre.setReply(QStringLiteral("/v1/country-codes"), Reply::json(huge));
    ZXUserManager &user = startManager();
    // Starts before the request, so the time the main thread spends on taking in the reply is
    // covered.
    testing_support::MainThreadGapWatch gaps;
    user.setupManager();
    ASSERT_TRUE(waitFor([&] { return user.getCountryCodes().isValid(); }, 20s));
    gaps.expectNeverHeld(2s);
    const QVariantList codes = user.getCountryCodes().toList();
    // An oversized list is cut, not refused: exactly the maximum is kept, in the order received,
    // and the first entry survives with its name shortened.
    EXPECT_EQ(codes.size(), ZXUserManager::kMaxCountryCodes);
    EXPECT_EQ(codes.first().toMap().value(QStringLiteral("code")).toString(), QStringLiteral("86"));
    EXPECT_EQ(codes.first().toMap().value(QStringLiteral("name")).toString().size(), ZXUserManager::kMaxCountryNameChars);
    EXPECT_EQ(codes.at(1).toMap().value(QStringLiteral("country")).toString(), QStringLiteral("美国"));
    // Writes the settings out, so that the size taken next is that of the file with the list in
    // it.
    UserDefaults::standardUserDefaults().synchronize();
    EXPECT_LT(QFileInfo(conf).size(), 256 * 1024) << "the settings file stays small";

    // Stored values of the wrong shape are not kept: the next start asks again.
    struct Stored
    {
        const char *what;
        QVariant value;
    };
    // Each value fails at another depth: no list at all, a single entry outside a list, a list
    // without maps, and a proper entry whose code is not made of digits.
    const Stored stored[] = {
        {"a text", QStringLiteral("86,1,44")},
        {"a map", QVariantMap{{QStringLiteral("code"), QStringLiteral("86")}}},
        {"a list of numbers", QVariantList{86, 1}},
        {"codes that are no digits", QVariantList{QVariantMap{{QStringLiteral("code"), QStringLiteral("<b>")}}}},
    };
    // The code comes as "+44" and is expected as "44" below, so the leading plus is dropped on the
    // way in.
    userCentre.setReply(QStringLiteral("/v1/country-codes"),
                        Reply::json(R"({"code":0,"message":"ok","res":[{"code":"+44","name":"United Kingdom","country":"英国"}]})"));
    for (const Stored &s : stored) {
        SCOPED_TRACE(s.what);
        UserDefaults::standardUserDefaults().setObject(s.value, ZXUserManager::kUserDefaultsKeyCountryCodes);
        // The server's count runs on through the whole test, so each start is measured against the
        // count just before it.
        const int asked = userCentre.requestCount(QStringLiteral("/v1/country-codes"));
        ZXUserManager &next = startManager();
        // Read before setupManager(), so no new answer can have come in yet and the result depends
        // on the stored value alone.
        EXPECT_FALSE(next.getCountryCodes().isValid()) << "an unusable stored value is not shown";
        next.setupManager();
        ASSERT_TRUE(userCentre.waitForRequests(asked + 1, 10s, QStringLiteral("/v1/country-codes")));
        ASSERT_TRUE(waitFor([&] { return next.getCountryCodes().isValid(); }, 10s));
        EXPECT_EQ(next.getCountryCodes().toList().value(0).toMap().value(QStringLiteral("code")).toString(),
                  QStringLiteral("44"));
    }
    // An answer of the wrong type keeps nothing, and the next start asks again.
    userCentre.setReply(QStringLiteral("/v1/country-codes"), Reply::json(R"({"code":0,"message":"ok","res":"86"})"));
    // The loop above left a usable list behind; with it in place the next start would have no
    // reason to ask.
    UserDefaults::standardUserDefaults().removeObjectForKey(ZXUserManager::kUserDefaultsKeyCountryCodes);
    // The second start shows that the first one neither stored the bad answer nor marked the
    // question as settled.
    for (int start = 1; start <= 2; ++start) {
        const int asked = userCentre.requestCount(QStringLiteral("/v1/country-codes"));
        ZXUserManager &next = startManager();
        // A new capture for each start, so that the second wait cannot be met by the first start's
        // message.
        LogCapture log;
        next.setupManager();
        ASSERT_TRUE(userCentre.waitForRequests(asked + 1, 10s, QStringLiteral("/v1/country-codes")));
        ASSERT_TRUE(waitFor([&] { return log.contains(QStringLiteral("no usable code")); }, 10s));
        EXPECT_FALSE(UserDefaults::standardUserDefaults().containsKey(ZXUserManager::kUserDefaultsKeyCountryCodes));
    }
}

TEST_F(HostileSessionTest, AHugeErrorTextInHtmlIsShownAsPlainTextCutToTheForm)
{
    startManager();
    // The quotes around x are escaped for JSON as well as for C++, so the reply stays valid. The
    // megabyte of one letter has no space at which a line could break.
    const QByteArray html = "<h1>Refused</h1><img src=\\\"x\\\">" + QByteArray(1024 * 1024, 'w') + "<b>end</b>";
    userCentre.setReply(QStringLiteral("/v1/login/account"),
                        Reply::json(R"({"code":4321,"message":")" + html + R"(","res":null})"));
    std::unique_ptr<LoginAccountView> form(LoginAccountView::view());
    form->resize(340, 300);
    form->show();
    LoginViewModel model;
    testing_support::MainThreadGapWatch gaps;
    std::optional<QString> failure;
    model.loginWithParams({{QStringLiteral("account"), QStringLiteral("someone@example.test")},
                           {QStringLiteral("password"), QStringLiteral("pw")},
                           {QStringLiteral("country"), QString()},
                           {QStringLiteral("autologin"), false}},
                          {}, [&](const QString &message) {
                              // The text is put on the form inside the callback, as part of the
                              // time that is being watched.
                              failure = message;
                              form->setErrorMessage(message);
                          });
    ASSERT_TRUE(waitFor([&] { return failure.has_value(); }, 20s));
    QLabel *label = form->errorInfoLabel();
    // Grabbing forces layout and painting now, so their cost falls within the watch that is
    // evaluated next.
    label->grab(); // laid out and drawn
    gaps.expectNeverHeld(2s);
    EXPECT_LE(failure->size(), ZXRequestService::kMaxMessageChars);
    EXPECT_EQ(label->textFormat(), Qt::PlainText);
    EXPECT_TRUE(label->text().startsWith(QStringLiteral("<h1>Refused</h1>"))) << "markup shown as it came";
    EXPECT_LE(label->text().size(), ZXRequestService::kMaxMessageChars);
    // The text ends in an ellipsis to show that it was cut, and the ellipsis counts towards the
    // maximum length.
    EXPECT_TRUE(label->text().endsWith(QChar(0x2026)));
    EXPECT_LT(label->sizeHint().height(), 200) << "a few lines, not a page";

    // A message of another type is no text to show.
    userCentre.setReply(QStringLiteral("/v1/login/account"),
                        Reply::json(R"({"code":4321,"message":{"h1":"x"},"res":null})"));
    // Cleared because the wait below would otherwise be met by the previous message.
    failure.reset();
    model.loginWithParams({{QStringLiteral("account"), QStringLiteral("someone@example.test")},
                           {QStringLiteral("password"), QStringLiteral("pw")},
                           {QStringLiteral("country"), QString()},
                           {QStringLiteral("autologin"), false}},
                          {}, [&](const QString &message) { failure = message; });
    ASSERT_TRUE(waitFor([&] { return failure.has_value(); }, 10s));
    EXPECT_EQ(*failure, localized("account_request_error_other"));
}

TEST_F(HostileSessionTest, PicturesAreDecodedOffTheMainThreadAndHugeOnesRefused)
{
    // An empty folder of its own keeps pictures cached by earlier runs from answering in place of
    // the server.
    UserAvatarView::setCacheDirectory(testing_support::makeTempDir(QStringLiteral("movira-avatars")));
    // Made before the watch: encoding them is the test's own work.
    QImage huge(5700, 5700, QImage::Format_RGB32);
    huge.fill(QColor(0x20, 0xC0, 0x40));
    userCentre.servePng(QStringLiteral("/pictures/huge.png"), huge);
    huge = QImage();
    QImage large(3000, 2000, QImage::Format_RGB32);
    large.fill(QColor(0x20, 0x40, 0xC0));
    userCentre.servePng(QStringLiteral("/pictures/large.png"), large);
    large = QImage();

    struct Case
    {
        const char *what;
        QString path;
        bool shown;
    };
    const Case cases[] = {
        {"5700x5700", QStringLiteral("/pictures/huge.png"), false},
        {"3000x2000, scaled down", QStringLiteral("/pictures/large.png"), true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const QString address = userCentre.url(c.path).toString();
        // Both widgets are made anew for each picture, so their signal counts start at zero and no
        // earlier image is left showing.
        LoginQRCodeView panel;
        panel.resize(360, 320);
        QSignalSpy shown(&panel, &LoginQRCodeView::codeImageShown);
        QSignalSpy failed(&panel, &LoginQRCodeView::codeImageFailed);
        UserAvatarView avatar(48, 24);
        QSignalSpy avatarDone(&avatar, &UserAvatarView::imageLoadFinished);

        testing_support::MainThreadGapWatch gaps;
        panel.showQRCodeImageWithUrl(address);
        avatar.setImageAddress(address);
        // The panel reports through either of two signals, so the sum is one when it is done,
        // whichever way it ended; the avatar has a single signal that carries the result.
        ASSERT_TRUE(waitFor([&] { return shown.count() + failed.count() == 1 && avatarDone.count() == 1; }, 30s));
        gaps.expectNeverHeld(2s);

        EXPECT_EQ(shown.count(), c.shown ? 1 : 0);
        EXPECT_EQ(avatarDone.first().first().toBool(), c.shown);
        EXPECT_EQ(avatar.showsPlaceholder(), !c.shown);
        if (c.shown) {
            // 3000x2000 scaled to a width of 1024 gives a height of about 683, so the width meets
            // the bound and the height stays below it.
            const QSize size = panel.qrCodeImageView()->image().size();
            EXPECT_EQ(size.width(), 1024) << "scaled to fit 1024x1024";
            EXPECT_LE(size.height(), 1024);
        } else {
            EXPECT_EQ(panel.qrCodeTipLabel()->text(), localized("login_qrcode_image_notloaded")) << "the user sees it failed";
        }
    }
    // The bounds themselves, without a server.
    EXPECT_TRUE(RemoteImageLoader::decodeBounded(QByteArray("not a picture"), QSize(100, 100)).isNull());
    EXPECT_TRUE(RemoteImageLoader::decodeBounded(QByteArray(), QSize(100, 100)).isNull());
}

} // namespace
