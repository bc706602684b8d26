/*
 * Sends requests through the account request layer to a local HTTPS test server and checks the
 * completions, session-end notices and stored tokens that result. The base fixture starts the
 * server, builds a token store on an in-memory keychain and hands that store to the request
 * service through a provider. A test then scripts replies or edits the server's book of tokens,
 * sends, and waits on an Outcome before reading the server's request log. The renewal fixture
 * builds on this with a signed-in token that the book lists as expired. The book is shared with
 * the running server, so tests change it under its mutex. Timeout and token provider are static
 * settings, so they are put back after a fixture test.
 */
#include "user_centre_server.h"

#include "../account_waits.h"

#include "account/ZXHTTPSessionManager.h"
#include "account/ZXRequestService.h"
#include "account/ZXTokenManager.h"
#include "platform/core/NotificationCenter.h"
#include "uikit/ZXLocalization.h"

#include <QThread>

#include <gtest/gtest.h>

#include <memory>
#include <thread>

using namespace account_test;

namespace {

// Expected texts are looked up by key, so the assertions compare against the table's wording
// instead of repeating it.
QString localized(const char *key) { return ZXLocalizedString(QString::fromLatin1(key)); }

// GoogleTest builds a fresh fixture object for each test, so the server, the defaults and the
// notice list start out new. The static settings of the request classes do not, which is why
// TearDown resets them.
class RequestLayerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        uc.start();
        // This value is static and outlives the fixture; TearDown restores the default of 20
        // seconds.
        ZXHTTPSessionManager::setRequestTimeout(std::chrono::seconds(10));
        store = new ZXTokenManager(std::make_unique<MemoryKeychain>(), defaults);
        // The store finishes loading after its constructor returns, so tests must not use it
        // before this wait succeeds. If it fails, the fatal assertion leaves SetUp, GoogleTest
        // skips the test body and still runs TearDown.
        ASSERT_TRUE(testing_support::waitFor([this] { return store->isLoaded(); }));
        // The lambda reads the member when it is called, so it hands out whatever store the
        // fixture holds at that moment.
        ZXRequestService::setTokenManagerProvider([this] { return store; });
        NotificationCenter::defaultCenter().addObserver(ZXRequestService::kNotificationRefreshTokenExpired, &context,
                                                        [this](const Notification &n) { expiredNotices.append(n.userInfo); });
    }
    // The provider is cleared before the store is deleted; in the other order the request service
    // could still be handed a dangling pointer. The timeout goes back to its default because
    // RequestTimingDefaults reads it in the same process.
    void TearDown() override
    {
        ZXRequestService::setTokenManagerProvider({});
        delete store;
        ZXHTTPSessionManager::setRequestTimeout(ZXHTTPSessionManager::kDefaultRequestTimeout);
    }

    // Turns an endpoint into a full address on the test server. The version prefix is added here:
    // url("/echo") is logged, and must be scripted, as "/v1/echo".
    QString url(const QString &endpoint) const { return uc.server.url(uc.path(endpoint)).toString(); }

    // A check that nothing more came waits for this: what the main thread had queued has
    // run, and the server has answered a request sent after every one sent so far.
    bool serverPassed()
    {
        if (!eventLoopPassed())
            return false;
        // The flag is shared with the completion because that may still run after the wait below
        // has given up and this function has returned. The content of the reply does not matter; a
        // failed reply marks the point just as well.
        auto answered = std::make_shared<bool>(false);
        ZXHTTPSessionManager::manager().GETWithRequestURL(uc.server.url(QStringLiteral("/mark")).toString(), {},
                                                          [answered](const HttpResponse &) { *answered = true; });
        return testing_support::waitFor([answered] { return *answered; }, std::chrono::seconds(20));
    }

    // Signs in with `access` (valid on the server unless listed elsewhere) and `refresh`.
    void signIn(const QString &access, const QString &refresh = QStringLiteral("refresh-0"))
    {
        {
            // The server has to know the refresh token, or a later renewal is refused with 1201.
            // The lock ends with this block, before the store is touched.
            std::lock_guard lock(uc.book.mutex);
            uc.book.refreshTokens.insert(refresh);
        }
        // Whether the access token works is decided by the lists in uc.book, not by the small
        // expiry numbers saved here: a token listed as valid is sent and accepted despite them.
        store->saveTokenWithDic({{"access_token", access}, {"refresh_token", refresh}, {"expire_time", 1},
                                 {"refresh_expire_time", 2}},
                                false);
    }

    UserCentreServer uc;
    UserDefaults defaults; // in memory
    // Owned by the fixture: created in SetUp, deleted in TearDown.
    ZXTokenManager *store = nullptr;
    QObject context;
    // Holds the userInfo of each notice received, so its size tells a test whether a request
    // posted one.
    QList<QVariantMap> expiredNotices;
};

// A reply succeeds when its status and content type are accepted, its top level is an object, and
// its code is zero or absent. The completion then gets the value of res, or an invalid QVariant if
// there is none.
TEST_F(RequestLayerTest, RepliesFollowTheEnvelopeRules)
{
    const QString nil = localized("response object is nil");
    // If the table were missing, the lookup would return the key itself, and the rows expecting
    // this text would no longer prove that a translation is shown.
    ASSERT_NE(nil, QStringLiteral("response object is nil")) << "the account-requests table is compiled in";
    struct Case
    {
        const char *what;
        int status;
        QByteArray contentType;
        QByteArray body;
        bool ok;
        QVariant payload;  // when ok
        // The value -1 stands for failures the client makes itself; another value is the code the
        // server sent. The checks at the end of the loop choose the expected shape by it.
        qint64 code;       // when not ok
        QString message;   // when not ok
    };
    // Some rows combine two conditions to show which wins: the HTTP 500 row has code 0 in its body
    // and still fails, and the XML row fails although its body is a good envelope. The charset
    // parameter is ignored when the type is judged, and the text "0" counts as zero.
    const Case cases[] = {
        {"code 0 with res", 200, "application/json", R"({"code":0,"message":"ok","res":{"a":1}})", true,
         QVariantMap{{"a", qint64(1)}}, 0, {}},
        {"code 0 without res", 200, "application/json", R"({"code":0,"message":"ok"})", true, QVariant(), 0, {}},
        {"no code", 200, "application/json; charset=utf-8", R"({"message":"ok","res":"r"})", true, QStringLiteral("r"), 0, {}},
        {"code as text", 200, "text/html", R"({"code":"0","res":[1]})", true, QVariantList{qint64(1)}, 0, {}},
        {"non-zero code", 200, "text/plain", R"({"code":1002,"message":"bad password"})", false, {}, 1002,
         QStringLiteral("bad password")},
        {"HTTP 500 with JSON", 500, "application/json", R"({"code":0,"res":"never read"})", false, {}, -1,
         localized("account_request_error_http_status").arg(500)},
        {"not JSON", 200, "text/plain", "hello", false, {}, -1, nil},
        {"empty body", 200, "application/json", "", false, {}, -1, nil},
        {"XML content type", 200, "application/xml", R"({"code":0})", false, {}, -1,
         localized("account_request_error_content_type").arg(QStringLiteral("application/xml"))},
        {"top-level array", 200, "application/json", R"([{"code":0}])", false, {}, -1, nil},
        {"top-level number", 200, "application/json", "0", false, {}, -1, nil},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Reply reply = Reply::json(c.body, c.status);
        // Replaces the type that Reply::json chose, so that the row decides it.
        reply.contentType = c.contentType;
        uc.server.setReply("/v1/envelope", reply);
        Outcome outcome;
        ZXRequestService::postRequestWithURL(url("/envelope"), {}, outcome.block());
        ASSERT_TRUE(outcome.wait());
        ASSERT_TRUE(eventLoopPassed()); // a second completion would have been queued
        EXPECT_EQ(outcome.calls, 1);
        EXPECT_EQ(outcome.ok, c.ok);
        if (c.ok) {
            EXPECT_EQ(outcome.object, c.payload);
        } else {
            EXPECT_EQ(outcome.code(), c.code);
            EXPECT_EQ(outcome.message(), c.message);
            // A refusal by the server hands over its complete reply, while a client-made failure
            // holds just two entries. QVariantMap sorts its keys, so code comes before message.
            if (c.code != -1)
                EXPECT_EQ(outcome.map(), JsonVariant::parseObject(c.body).value()) << "the whole reply";
            else
                EXPECT_EQ(outcome.map().keys(), (QStringList{"code", "message"}));
        }
    }
}

TEST_F(RequestLayerTest, PostSendsAJsonObjectAndGetAnEncodedQuery)
{
    uc.server.setReply("/v1/echo", Reply::json(R"({"code":0})"));
    // The four requests are sent without waiting in between and may reach the server in a
    // different order, so the log is sorted out below instead of being read by position.
    Outcome empty, filled, get, bare;
    ZXRequestService::postRequestWithURL(url("/echo"), {}, empty.block());
    ZXRequestService::postRequestWithURL(url("/echo"), {{"q", "a\"b\\c\n"}, {"n", 12.5}}, filled.block());
    ZXRequestService::getRequestWithURL(url("/echo"), {{"country", "+86"}, {"name", "a b&c=d"}}, get.block());
    ZXRequestService::getRequestWithURL(url("/echo"), {}, bare.block());
    ASSERT_TRUE(empty.wait() && filled.wait() && get.wait() && bare.wait());

    const QList<Request> log = uc.server.requests("/v1/echo");
    ASSERT_EQ(log.size(), 4);
    QList<Request> posts, gets;
    for (const Request &request : log)
        (request.method == "POST" ? posts : gets).append(request);
    ASSERT_EQ(posts.size(), 2);
    ASSERT_EQ(gets.size(), 2);
    // The empty object is two bytes long, so the shorter body belongs to the request without
    // parameters.
    if (posts[0].body.size() > posts[1].body.size())
        std::swap(posts[0], posts[1]);
    // Puts the GET without parameters first.
    if (gets[0].query.isEmpty() == false)
        std::swap(gets[0], gets[1]);
    EXPECT_EQ(posts[0].body, "{}");
    EXPECT_EQ(posts[0].header("Content-Type"), "application/json");
    // Comparing the parsed body tests the escaping of quote, backslash and newline by round trip,
    // without fixing how the JSON is laid out.
    EXPECT_EQ(JsonVariant::parseObject(posts[1].body).value(), (QVariantMap{{"q", "a\"b\\c\n"}, {"n", 12.5}}));
    EXPECT_TRUE(gets[0].query.isEmpty());
    // The plus sign has to travel as %2B, since many servers read a bare plus in a query as a
    // space. Likewise "a b&c=d" becomes a%20b%26c%3Dd; an unescaped & would split it into two
    // parameters.
    EXPECT_EQ(gets[1].query.toString(QUrl::FullyEncoded), QStringLiteral("country=%2B86&name=a%20b%26c%3Dd"));
    for (const Request &request : log) {
        EXPECT_TRUE(request.header("User-Agent").startsWith("Tolvane/"));
        EXPECT_TRUE(request.header("Authorization").isEmpty()) << "plain requests carry no token";
    }
}

// Code 1201 means the session is over and cannot be renewed. On a bearer request it also posts a
// notice with the reason; on a plain request it is a failure like others.
TEST_F(RequestLayerTest, SessionEndOnBearerPostsTheNoticeButIsAnOrdinaryFailureOnPlain)
{
    signIn(QStringLiteral("ended-token"));
    {
        std::lock_guard lock(uc.book.mutex);
        uc.book.ended.insert(QStringLiteral("ended-token"));
    }
    uc.serveBearer("/userinfo", QVariantMap{{"uid", 1}});
    // The second round leaves the reason empty, for which the notice carries a fixed fallback text
    // that is compared letter for letter.
    for (const QString &reason : {QStringLiteral("new_login"), QString()}) {
        SCOPED_TRACE(reason.toStdString());
        {
            std::lock_guard lock(uc.book.mutex);
            uc.book.endReason = reason;
        }
        // Emptied in each round, so the size checks count this round's notices alone.
        expiredNotices.clear();
        Outcome bearer;
        ZXRequestService::getOAuthRequestWithURL(url("/userinfo"), {}, bearer.block());
        ASSERT_TRUE(bearer.wait());
        EXPECT_FALSE(bearer.ok);
        EXPECT_EQ(bearer.code(), 1201);
        EXPECT_EQ(bearer.message(), localized("Token expired (cannot be refreshed)"));
        ASSERT_EQ(expiredNotices.size(), 1);
        EXPECT_EQ(JsonVariant::integerOf(expiredNotices[0].value("code")), 1201);
        EXPECT_EQ(expiredNotices[0].value("reason").toString(), reason.isEmpty() ? QStringLiteral("unkonwn") : reason);

        // The same reply on a plain request: the reply itself, no notice.
        Outcome plain;
        ZXRequestService::postRequestWithURL(url("/userinfo"), {}, plain.block());
        ASSERT_TRUE(plain.wait());
        EXPECT_FALSE(plain.ok);
        EXPECT_EQ(plain.code(), 1100) << "a plain request carries no token";
        // Still the one notice from the bearer request above; the plain failure added none.
        EXPECT_EQ(expiredNotices.size(), 1);
    }
    // A 1201 reply reaching a plain request is handed on as received.
    uc.server.setReply("/v1/plain1201", Reply::json(R"({"code":1201,"message":"ended","data":{"reason":"x"}})"));
    Outcome plain;
    ZXRequestService::postRequestWithURL(url("/plain1201"), {}, plain.block());
    ASSERT_TRUE(plain.wait());
    EXPECT_EQ(plain.code(), 1201);
    EXPECT_EQ(plain.message(), QStringLiteral("ended"));
    // The count is left over from the last round of the loop; a notice for the plain 1201 would
    // make it two.
    EXPECT_EQ(expiredNotices.size(), 1);
}

// The two bearer calls differ in what they deliver. For the same server answer, GET gives the map
// with code, message and res, whereas POST gives just the inner {"uid": 7}. Callers rely on this
// difference.
TEST_F(RequestLayerTest, BearerGetHandsOverTheWholeReplyAndPostItsRes)
{
    signIn(QStringLiteral("good"));
    {
        std::lock_guard lock(uc.book.mutex);
        uc.book.valid.insert(QStringLiteral("good"));
    }
    uc.serveBearer("/userinfo", QVariantMap{{"uid", 7}});
    Outcome get, post;
    ZXRequestService::getOAuthRequestWithURL(url("/userinfo"), {}, get.block());
    ZXRequestService::postOAuthRequestWithURL(url("/userinfo"), {{"client_id", "c"}}, post.block());
    ASSERT_TRUE(get.wait() && post.wait());
    EXPECT_TRUE(get.ok);
    EXPECT_EQ(get.map(), (QVariantMap{{"code", qint64(0)}, {"message", "ok"}, {"res", QVariantMap{{"uid", qint64(7)}}}}));
    EXPECT_TRUE(post.ok);
    EXPECT_EQ(post.object, (QVariantMap{{"uid", qint64(7)}}));
    for (const Request &request : uc.server.requests("/v1/userinfo"))
        EXPECT_EQ(request.header("Authorization"), "Bearer good");
}

TEST_F(RequestLayerTest, SignedQueryCarriesNonceTimestampSignInThatOrderAndTheServerAcceptsIt)
{
    // The server side checks the signature itself and answers 1001 when it does not match, so a
    // success below means both sides computed the same sign.
    uc.server.setHandler("/v1/verify/sms", [](const Request &request) {
        return Reply::json(signedQueryAccepted(request) ? R"({"code":0,"res":"sent"})" : R"({"code":1001,"message":"sign"})");
    });
    // The blank field is there so that the signature is also checked with an empty value among the
    // parameters.
    const QVariantMap fields{{"phone", "13800000000"}, {"country_code", "86"}, {"type", "1"}, {"app_id", "56785206"},
                             {"empty", ""}};
    Outcome post, get;
    ZXRequestService::postQueryRequestWithURL(url("/verify/sms"), fields, post.block());
    ZXRequestService::getQueryRequestWithURL(url("/verify/sms"), fields, get.block());
    ASSERT_TRUE(post.wait() && get.wait());
    EXPECT_TRUE(post.ok) << post.message().toStdString();
    EXPECT_TRUE(get.ok) << get.message().toStdString();
    EXPECT_EQ(post.object, QStringLiteral("sent"));

    const QList<Request> log = uc.server.requests("/v1/verify/sms");
    ASSERT_EQ(log.size(), 2);
    // Both requests were under way together, so the POST may be either entry of the log.
    const Request postRequest = log[0].method == "POST" ? log[0] : log[1];
    const auto items = postRequest.query.queryItems();
    ASSERT_EQ(items.size(), 3) << "the POST's query holds exactly nonce, timestamp and sign";
    EXPECT_EQ(items[0].first, QStringLiteral("nonce"));
    EXPECT_EQ(items[1].first, QStringLiteral("timestamp"));
    EXPECT_EQ(items[2].first, QStringLiteral("sign"));
    // A nonce equal to its own upper-case form contains no lower-case letters.
    EXPECT_EQ(items[0].second, items[0].second.toUpper());
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    // The timestamp is in seconds. The margin covers the time between signing and this line, which
    // runs after both replies have arrived.
    EXPECT_LE(std::abs(items[1].second.toLongLong() - now), 2);

    // A wrong salt is refused by the same check.
    UserDefaults::standardUserDefaults().setObject(QStringLiteral("other"), AccountConfig::kSignatureSaltKey);
    Outcome wrong;
    ZXRequestService::postQueryRequestWithURL(url("/verify/sms"), fields, wrong.block());
    ASSERT_TRUE(wrong.wait());
    EXPECT_EQ(wrong.code(), 1001);
}

// Starts signed in with access token "old" and refresh token "refresh-0". Because the book lists
// "old" as expired, the first bearer request meets 1200 and sets off a renewal.
class RenewalTest : public RequestLayerTest
{
protected:
    void SetUp() override
    {
        // Has to come first, since signIn needs the server and the store that the base creates.
        RequestLayerTest::SetUp();
        uc.serveBearer("/userinfo", QVariantMap{{"uid", 7}});
        uc.serveRenewal();
        signIn(QStringLiteral("old"));
        // Locked only after signIn has returned, because signIn takes the same mutex itself.
        std::lock_guard lock(uc.book.mutex);
        uc.book.expired.insert(QStringLiteral("old"));
    }
};

// The full path: the request goes out with "old", meets 1200, the refresh endpoint issues
// "renewed-1", and the request is sent again with it. The caller sees one completion, that of the
// repetition.
TEST_F(RenewalTest, ExpiredTokenIsRenewedOnceAndTheRequestRepeatedWithTheNewOne)
{
    Outcome outcome;
    ZXRequestService::postOAuthRequestWithURL(url("/userinfo"), {{"x", "1"}}, outcome.block());
    ASSERT_TRUE(outcome.wait());
    // Waiting here gives a surplus renewal or repetition time to reach the log before the counts
    // are checked.
    ASSERT_TRUE(serverPassed());
    EXPECT_EQ(outcome.calls, 1);
    EXPECT_TRUE(outcome.ok) << outcome.message().toStdString();
    EXPECT_EQ(uc.book.refreshCount(), 1);
    const QList<Request> log = uc.server.requests("/v1/userinfo");
    ASSERT_EQ(log.size(), 2);
    EXPECT_EQ(log[0].header("Authorization"), "Bearer old");
    EXPECT_EQ(log[1].header("Authorization"), "Bearer renewed-1");
    EXPECT_EQ(log[1].body, log[0].body) << "the repetition is the same request";
    // value(0) yields an empty Request when the log has none, so a missing renewal shows up as a
    // failed check and not as an access out of range.
    const Request renewal = uc.server.requests("/v1/token/refresh").value(0);
    // The renewal itself is sent with the expired access token; the refresh token travels in the
    // body.
    EXPECT_EQ(renewal.header("Authorization"), "Bearer old");
    EXPECT_EQ(JsonVariant::parseObject(renewal.body).value(), (QVariantMap{{"refresh_token", "refresh-0"}}));
    EXPECT_EQ(store->getAccessToken(), QStringLiteral("renewed-1"));
    EXPECT_EQ(store->getRefreshToken(), QStringLiteral("refresh-0")) << "a renewal without refresh_token keeps it";
}

TEST_F(RenewalTest, ARepetitionThatMeets1200AgainFailsWithoutASecondRenewal)
{
    {
        std::lock_guard lock(uc.book.mutex);
        // Makes the server treat the token it issues as expired too, so the repetition also meets
        // 1200. Without a limit of one renewal per request this would go round endlessly.
        uc.book.issueExpired = true;
    }
    Outcome outcome;
    ZXRequestService::getOAuthRequestWithURL(url("/userinfo"), {}, outcome.block());
    ASSERT_TRUE(outcome.wait());
    ASSERT_TRUE(serverPassed());
    EXPECT_FALSE(outcome.ok);
    EXPECT_EQ(outcome.code(), 1200);
    EXPECT_EQ(uc.book.refreshCount(), 1);
    // The original and its single repetition.
    EXPECT_EQ(uc.server.requestCount("/v1/userinfo"), 2);
}

TEST_F(RenewalTest, ConcurrentExpiredRequestsShareOneRenewal)
{
    {
        std::lock_guard lock(uc.book.mutex);
        // Holds the renewal open long enough for the other two requests to meet 1200 while it is
        // still running.
        uc.book.refreshDelay = std::chrono::milliseconds(300);
    }
    Outcome a, b, c;
    ZXRequestService::postOAuthRequestWithURL(url("/userinfo"), {}, a.block());
    ZXRequestService::getOAuthRequestWithURL(url("/userinfo"), {}, b.block());
    ZXRequestService::postOAuthRequestWithURL(url("/userinfo"), {}, c.block());
    ASSERT_TRUE(a.wait() && b.wait() && c.wait());
    EXPECT_TRUE(a.ok && b.ok && c.ok);
    EXPECT_EQ(uc.book.refreshCount(), 1);
    // Three originals with the old token and three repetitions with the renewed one.
    EXPECT_EQ(uc.server.requestCount("/v1/userinfo"), 6);

    // A request that still carried the old token after the renewal repeats at once.
    Outcome late;
    ZXOAuthHTTPSessionManager::manager().setTokenManager(store);
    // The store now holds "renewed-1", so a request to replace "old" is out of date. It is
    // answered with code 0 and "token refreshed" without asking the server, and the refresh count
    // stays at one.
    store->requestRefreshToken(QStringLiteral("old"), [&](const ZXOAuthTokenManager::RefreshResult &result) {
        // Maps the renewal result onto an Outcome: success needs a reply with code 0, and a
        // missing reply becomes a failure with an empty map.
        late.block()(result.reply && result.reply->value("code") == 0, result.reply.value_or(QVariantMap()));
    });
    ASSERT_TRUE(late.wait());
    EXPECT_TRUE(late.ok);
    EXPECT_EQ(late.message(), QStringLiteral("token refreshed"));
    EXPECT_EQ(uc.book.refreshCount(), 1);
}

// A 503 from the refresh endpoint says nothing about the session. The caller therefore gets the
// 1200 reply that started the renewal, the request is not repeated, and the old token stays
// stored.
TEST_F(RenewalTest, ARenewalThatFailsInTransitGivesTheCallerTheFirst1200)
{
    uc.server.setReply("/v1/token/refresh", Reply::text("down", 503));
    Outcome outcome;
    ZXRequestService::postOAuthRequestWithURL(url("/userinfo"), {}, outcome.block());
    ASSERT_TRUE(outcome.wait());
    EXPECT_FALSE(outcome.ok);
    EXPECT_EQ(outcome.code(), 1200);
    EXPECT_EQ(outcome.message(), QStringLiteral("access token expired"));
    EXPECT_EQ(uc.server.requestCount("/v1/userinfo"), 1);
    EXPECT_EQ(store->getAccessToken(), QStringLiteral("old"));
}

TEST_F(RenewalTest, ARenewalRefusedWith1201EndsTheSession)
{
    // Swaps "refresh-0" for a token that is not in the book, which makes the server refuse the
    // renewal with 1201. From there the outcome matches a 1201 received directly: the same message
    // and one notice.
    store->saveTokenWithDic({{"access_token", "old"}, {"refresh_token", "unknown"}}, false);
    Outcome outcome;
    ZXRequestService::postOAuthRequestWithURL(url("/userinfo"), {}, outcome.block());
    ASSERT_TRUE(outcome.wait());
    EXPECT_EQ(outcome.code(), 1201);
    EXPECT_EQ(outcome.message(), localized("Token expired (cannot be refreshed)"));
    ASSERT_EQ(expiredNotices.size(), 1);
    EXPECT_EQ(expiredNotices[0].value("reason").toString(), QStringLiteral("expired"));
}

TEST_F(RenewalTest, ALogInDuringTheRenewalWinsOverIt)
{
    {
        std::lock_guard lock(uc.book.mutex);
        uc.book.refreshDelay = std::chrono::milliseconds(300);
        uc.book.valid.insert(QStringLiteral("fresh"));
    }
    Outcome outcome;
    ZXRequestService::postOAuthRequestWithURL(url("/userinfo"), {}, outcome.block());
    // The new log-in must be saved while the renewal is in flight. The server has received it at
    // this point but holds its answer back for 300 ms.
    ASSERT_TRUE(uc.server.waitForRequests(1, std::chrono::seconds(5), "/v1/token/refresh"));
    store->saveTokenWithDic({{"access_token", "fresh"}, {"refresh_token", "r2"}}, false);
    ASSERT_TRUE(outcome.wait());
    EXPECT_TRUE(outcome.ok);
    // The late renewal answer must not overwrite the tokens saved meanwhile. Which token the
    // repeated request carried is not checked here.
    EXPECT_EQ(store->getAccessToken(), QStringLiteral("fresh"));
    EXPECT_EQ(store->getRefreshToken(), QStringLiteral("r2"));
}

// Covers both ways of having no token: a store that holds none, and no store at all.
TEST_F(RequestLayerTest, SignedOutBearerRequestsCarryNoAuthorization)
{
    uc.serveBearer("/userinfo", QVariantMap{});
    Outcome withStore, withoutStore;
    ZXRequestService::getOAuthRequestWithURL(url("/userinfo"), {}, withStore.block());
    ASSERT_TRUE(withStore.wait());
    ZXRequestService::setTokenManagerProvider({});
    ZXRequestService::getOAuthRequestWithURL(url("/userinfo"), {}, withoutStore.block());
    ASSERT_TRUE(withoutStore.wait());
    // Searches the raw headers by name, because an emptiness check on the value could not tell a
    // missing header from one sent blank.
    for (const Request &request : uc.server.requests("/v1/userinfo")) {
        bool present = false;
        for (const auto &header : request.headers)
            present = present || header.first.compare("Authorization", Qt::CaseInsensitive) == 0;
        EXPECT_FALSE(present);
    }
    EXPECT_EQ(withStore.code(), 1100);
}

TEST_F(RequestLayerTest, BearerTokensDoNotFollowARedirectToAnotherOrigin)
{
    signIn(QStringLiteral("good"));
    // Status 307 asks the client to send the same POST again to the new address. That address uses
    // the name localhost with this server's own port, so a redirect that was followed would be
    // counted below.
    Reply redirect = Reply::text("", 307);
    redirect.headers.append({"Location", QStringLiteral("https://localhost:%1/v1/elsewhere").arg(uc.server.port()).toUtf8()});
    uc.server.setReply("/v1/userinfo", redirect);
    uc.server.setReply("/v1/elsewhere", Reply::json(R"({"code":0})"));
    Outcome outcome;
    ZXRequestService::postOAuthRequestWithURL(url("/userinfo"), {}, outcome.block());
    ASSERT_TRUE(outcome.wait());
    EXPECT_FALSE(outcome.ok);
    EXPECT_EQ(outcome.code(), -1);
    EXPECT_EQ(uc.server.requestCount("/v1/elsewhere"), 0);
}

TEST_F(RequestLayerTest, ATimeOutAndAnUntrustedCertificateFailWithMinusOne)
{
    ZXHTTPSessionManager::setRequestTimeout(std::chrono::milliseconds(200));
    Reply hang;
    // The server accepts the request but gives no answer, leaving the 200 ms limit to end it.
    hang.hang = true;
    uc.server.setReply("/v1/hang", hang);
    Outcome timedOut;
    ZXRequestService::getRequestWithURL(url("/hang"), {}, timedOut.block());
    ASSERT_TRUE(timedOut.wait());
    EXPECT_EQ(timedOut.code(), -1);
    EXPECT_EQ(timedOut.message(), localized("account_request_error_timeout"));

    HttpsTestServer untrusted(uc.certificates.untrustedServer());
    ASSERT_TRUE(untrusted.start());
    untrusted.setReply("/v1/x", Reply::json(R"({"code":0})"));
    Outcome refused;
    ZXRequestService::getRequestWithURL(untrusted.url("/v1/x").toString(), {}, refused.block());
    ASSERT_TRUE(refused.wait());
    EXPECT_EQ(refused.code(), -1);
    EXPECT_EQ(refused.message(), localized("account_request_error_tls"));
    // The certificate is refused during the handshake, before an HTTP request is sent, so the
    // server has none to count.
    EXPECT_EQ(untrusted.requestCount(), 0);
}

TEST_F(RequestLayerTest, AnAddressThatCannotBeUsedFailsOnceLater)
{
    uc.server.setReply("/v1/x", Reply::json(R"({"code":0})"));
    const QString plainText = QStringLiteral("http://127.0.0.1:%1/v1/x").arg(uc.server.port());
    // An empty address, a foreign scheme and plain http are refused alike. The last entry points
    // at the running server's port, so the zero count at the end shows that nothing was sent
    // there.
    for (const QString &address : {QString(), QStringLiteral("ftp://127.0.0.1/v1/x"), QStringLiteral("http://example.com/v1/x"),
                                   plainText}) {
        SCOPED_TRACE(address.toStdString());
        Outcome outcome;
        ZXRequestService::postRequestWithURL(address, {}, outcome.block());
        // The failure is known at once but delivered later, so a caller can finish its own setup
        // before its completion runs.
        EXPECT_EQ(outcome.calls, 0) << "never inside the call";
        ASSERT_TRUE(outcome.wait());
        EXPECT_EQ(outcome.code(), -1);
        EXPECT_EQ(outcome.message(), localized("account_request_error_address"));
    }
    EXPECT_EQ(uc.server.requestCount(), 0);
}

// Uses no fixture, so it sees the static timeout as other tests left it; it holds in whatever
// order they run because TearDown restores the default.
TEST(RequestTimingDefaults, AreThoseOfTheUserCentre)
{
    EXPECT_EQ(ZXHTTPSessionManager::kDefaultRequestTimeout, std::chrono::seconds(20));
    EXPECT_EQ(ZXHTTPSessionManager::requestTimeout(), std::chrono::seconds(20));
}

} // namespace

namespace {

TEST_F(RequestLayerTest, ACallFromAnotherThreadCompletesOnTheMainThread)
{
    uc.server.setReply("/v1/echo", Reply::json(R"({"code":0,"res":1})"));
    std::atomic<bool> onMain{false};
    std::atomic<int> calls{0};
    // Built beforehand, so the other thread does not touch the fixture.
    const QString target = url("/echo");
    std::thread caller([&] {
        ZXRequestService::getRequestWithURL(target, {}, [&](bool ok, const QVariant &) {
            // Stored before the counter goes up, so once the wait below sees a call, this result
            // is already in place. It also stays false if the request failed.
            onMain = ok && QThread::currentThread() == QCoreApplication::instance()->thread();
            ++calls;
        });
    });
    // The calling thread has ended before the main thread starts waiting, so delivery cannot
    // depend on that thread still running.
    caller.join();
    ASSERT_TRUE(testing_support::waitFor([&] { return calls.load() > 0; }));
    EXPECT_TRUE(onMain.load());
    EXPECT_EQ(calls.load(), 1);
}

} // namespace

namespace {

TEST_F(RenewalTest, WithoutARefreshTokenTheRenewalSendsAnEmptyText)
{
    // Saving a set without refresh_token drops the "refresh-0" stored by SetUp. This differs from
    // a renewal reply without one, which keeps the stored token.
    store->saveTokenWithDic({{"access_token", "old"}}, false);
    Outcome outcome;
    ZXRequestService::postOAuthRequestWithURL(url("/userinfo"), {}, outcome.block());
    ASSERT_TRUE(outcome.wait());
    EXPECT_EQ(outcome.code(), 1201) << "the server knows no such refresh token";
    const Request renewal = uc.server.requests("/v1/token/refresh").value(0);
    // Compared as exact bytes: the key must be present with an empty text, not left out or null.
    EXPECT_EQ(renewal.body, R"({"refresh_token":""})");
}

} // namespace
