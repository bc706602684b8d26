/*
 * Checks the account request layer from both ends: calls go through UserCenterService or
 * ZXRequestService to a local HTTPS server, and the tests compare the request the server logged
 * and the result handed to the block. A test usually installs a reply or handler for a path,
 * passes a call to run(), which waits for its block, and then inspects the Outcome. The fixture
 * supplies the machine identity and token manager through static providers, and the standard user
 * defaults hold the server address and keys, so this state is shared across the process. The
 * encrypted style is checked against the openssl command line, so the client's cipher code is not
 * tested with itself.
 */
#include "user_centre_server.h"

#include "account/EncryptionHelper.h"
#include "account/HyperLinkManager.h"
#include "account/UserCenterService.h"
#include "account/ZXRequestService.h"
#include "account/ZXTokenManager.h"
#include "platform/core/Log.h"
#include "shell/base/VersionUtil.h"
#include "support/log_capture.h"
#include "uikit/ZXLocalization.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

#include <gtest/gtest.h>

using namespace account_test;

namespace {

using Block = UserCenterService::Block;

// A fixed identity lets the tests compare "terminal_id" exactly, whatever machine they run on.
const QString kIdentity = QStringLiteral("0123456789ABCDEF0123456789ABCDEF");

// Expected texts go through the same lookup as the product's, so the comparisons hold in whichever
// language is active.
QString localized(const char *key) { return ZXLocalizedString(QString::fromLatin1(key)); }

// Gives each test its own server, token store and keychain. The standard user defaults outlive a
// test, so a test that sets a key which UserCentreServer::start() does not reset has to remove it
// again.
class UserCentreRequestsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Comes first because it writes the server's port, the test CA and the signing keys into
        // the standard user defaults, which the requests depend on.
        uc.start();
        HyperLinkManager::setMachineIdentityProvider([] { return kIdentity; });
        store = new ZXTokenManager(std::make_unique<MemoryKeychain>(), defaults);
        // MemoryKeychain answers through queued calls on the application object, so the store is
        // not loaded when its constructor returns. The token is saved only after loading has
        // ended.
        ASSERT_TRUE(testing_support::waitFor([this] { return store->isLoaded(); }));
        // "good" is the access token that the bearer endpoints are later expected to send as
        // "Bearer good".
        store->saveTokenWithDic({{"access_token", "good"}, {"refresh_token", "r"}}, false);
        ZXRequestService::setTokenManagerProvider([this] { return store; });
    }
    void TearDown() override
    {
        // The provider captures the fixture and hands out `store`, so it is withdrawn before the
        // store is deleted. In the other order a request could still be given a dangling pointer.
        ZXRequestService::setTokenManagerProvider({});
        HyperLinkManager::setMachineIdentityProvider({});
        delete store;
    }

    // Runs one endpoint call to its end.
    Outcome run(const std::function<void(Block)> &call)
    {
        // The block writes through a pointer to this local object, so the call has to finish
        // before the function returns. A call that never answers fails the expectation after the
        // default ten seconds of Outcome::wait().
        Outcome outcome;
        call(outcome.block());
        EXPECT_TRUE(outcome.wait());
        return outcome;
    }

    UserCentreServer uc;
    UserDefaults defaults;
    // Owned by the fixture: created in SetUp and deleted in TearDown, while `defaults`, which was
    // passed to it, still exists.
    ZXTokenManager *store = nullptr;
};

// How a request identifies itself: Plain has neither an Authorization header nor a signature,
// Bearer sends the access token in the header, and Signed puts nonce, timestamp and sign in the
// query and leaves the parameters in the body.
enum class Style { Plain, Bearer, Signed };

// Brings both ways of sending parameters into one map, so that a single comparison serves GET and
// POST. A body that is not a JSON object gives an empty map and then shows up as missing fields.
QVariantMap fieldsOf(const Request &request)
{
    if (request.method == "POST")
        return JsonVariant::parseObject(request.body).value_or(QVariantMap());
    QVariantMap fields;
    const auto items = request.query.queryItems(QUrl::FullyDecoded);
    // If a key is repeated in the query, the last value wins, since insert() replaces the earlier
    // one.
    for (const auto &[k, v] : items)
        fields.insert(k, v);
    return fields;
}

TEST_F(UserCentreRequestsTest, EveryEndpointSendsItsMethodPathStyleAndExactFields)
{
    // One reply serves the whole table: the log-in endpoints fail without a token object in "res",
    // and the other endpoints accept this content too.
    uc.server.setFallbackReply(Reply::json(R"({"code":0,"message":"ok","res":{"token":{"access_token":"t","refresh_token":"r"}}})"));
    const QString app = QStringLiteral("56785206");
    struct Case
    {
        const char *what;
        std::function<void(Block)> call;
        QByteArray method;
        QString path;
        Style style;
        QVariantMap fields; // exact; a null QVariant means "present, any value"
    };
    // The inputs are chosen to show changes on the way: "+86" must arrive as "86", an empty string
    // must still be sent as a field, and quotes, backslashes and line feeds must survive the JSON
    // encoding.
    const Case cases[] = {
        {"visitor", [](Block b) { UserCenterService::requestVisitorLoginWithFinished(b); }, "POST", "/login/device",
         Style::Plain, {{"time", {}}, {"app_id", app}, {"terminal_id", kIdentity}, {"sign", {}}}},
        {"login", [](Block b) { UserCenterService::requestLogin("me@x.org", "p\"w", "+86", b); }, "POST",
         "/login/account", Style::Plain,
         {{"account", "me@x.org"}, {"password", "p\"w"}, {"country_code", "86"}, {"app_id", app}, {"terminal_id", kIdentity}}},
        {"qr", [](Block b) { UserCenterService::requestWeChatQRCode(QString(), b); }, "GET", "/login/wechat-qr",
         Style::Plain, {{"client_id", ""}, {"mp_id", "tlv"}, {"app_id", app}, {"terminal_id", kIdentity}}},
        {"qr status", [](Block b) { UserCenterService::requestWeChatLoginStatus("k1", b); }, "POST", "/login/status",
         Style::Plain, {{"key", "k1"}}},
        {"logout", [](Block b) { UserCenterService::requestLogout(b); }, "GET", "/logout", Style::Bearer, {}},
        {"push token", [](Block b) { UserCenterService::requestBindPushToken("cid", b); }, "POST", "/index/push-token",
         Style::Bearer, {{"client_id", "cid"}}},
        {"userinfo", [](Block b) { UserCenterService::requestUserInfo(b); }, "GET", "/userinfo", Style::Bearer, {}},
        {"image", [](Block b) { UserCenterService::requestVerifyImage(b); }, "GET", "/verify/image", Style::Plain, {}},
        {"sms", [](Block b) { UserCenterService::requestSMSCodeWithPhone("138", "+1", b); }, "POST", "/verify/sms",
         Style::Signed, {{"phone", "138"}, {"country_code", "1"}, {"type", "1"}, {"app_id", app}}},
        {"register email",
         [](Block b) { UserCenterService::requestRegisterWithEmail("e@x.org", QString(), "pw", QString(), QString(), QString(), b); },
         "POST", "/register/email", Style::Plain,
         {{"email", "e@x.org"}, {"lang", ""}, {"password", "pw"}, {"nickname", ""}, {"nonce", ""}, {"code", ""},
          {"app_id", app}, {"terminal_id", kIdentity}}},
        {"register phone",
         [](Block b) { UserCenterService::requestRegisterWithPhone("138", "86", "pw", "Li", "n1", "c1", b); }, "POST",
         "/register/phone", Style::Plain,
         {{"phone", "138"}, {"country_code", "86"}, {"password", "pw"}, {"nickname", "Li"}, {"nonce", "n1"},
          {"code", "c1"}, {"app_id", app}, {"terminal_id", kIdentity}}},
        {"sms login", [](Block b) { UserCenterService::requestLoginWithSMSCode("138", "+86", "123456", b); }, "POST",
         "/login/phone", Style::Plain,
         {{"phone", "138"}, {"country_code", "86"}, {"password", "123456"}, {"app_id", app}, {"terminal_id", kIdentity}}},
        {"ticket", [](Block b) { UserCenterService::requestUserTicket(b); }, "GET", "/token/ticket", Style::Bearer,
         {{"app_id", app}, {"terminal_id", kIdentity}}},
        {"config", [](Block b) { UserCenterService::requestIndexConfig(b); }, "GET", "/index/config", Style::Plain,
         {{"app_id", app}}},
        {"feedback", [](Block b) { UserCenterService::requestAddFeedback("it \\ works\n", "{}", b); }, "POST",
         "/feedback/save", Style::Plain,
         {{"content", "it \\ works\n"}, {"extend", "{}"}, {"app_id", app}, {"app_version", VersionUtil::fullVersion()},
          {"terminal_id", kIdentity}, {"client_type", "mac_app"}, {"client_time", {}}}},
        {"country codes", [](Block b) { UserCenterService::requestCountryCodesWithFinished(b); }, "GET", "/country-codes",
         Style::Plain, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Emptying the log makes the size check below mean that this call sent exactly one
        // request, with no renewal or retry beside it.
        uc.server.clearRequests();
        const Outcome outcome = run(c.call);
        EXPECT_TRUE(outcome.ok) << outcome.message().toStdString();
        const QList<Request> log = uc.server.requests();
        // An assertion rather than an expectation, because log[0] is read next and must exist.
        ASSERT_EQ(log.size(), 1);
        const Request &request = log[0];
        EXPECT_EQ(request.method, c.method);
        EXPECT_EQ(request.path, QStringLiteral("/v1") + c.path);
        EXPECT_EQ(request.header("Authorization"), c.style == Style::Bearer ? QByteArray("Bearer good") : QByteArray());
        const auto query = request.query.queryItems();
        // The signature is recognised by its first query item. The comparison works in both
        // directions, so a plain or bearer request that starts with "nonce" fails as well.
        EXPECT_EQ(!query.isEmpty() && query[0].first == QLatin1String("nonce"), c.style == Style::Signed);
        QVariantMap fields = fieldsOf(request);
        // With the parameters in the body, the query must hold the three signing items and nothing
        // else.
        if (c.style == Style::Signed) {
            fields = JsonVariant::parseObject(request.body).value_or(QVariantMap());
            EXPECT_EQ(query.size(), 3);
        }
        // QVariantMap keeps its keys sorted, so comparing the key lists checks the exact set of
        // fields: a missing field fails and so does an extra one, regardless of the order in the
        // table.
        EXPECT_EQ(QStringList(fields.keys()), QStringList(c.fields.keys()));
        for (auto it = c.fields.cbegin(); it != c.fields.cend(); ++it) {
            // Fields such as "time", "sign" and "client_time" differ from run to run, so their
            // table value is invalid and only their presence is checked, by the key comparison
            // above.
            if (it.value().isValid()) {
                EXPECT_EQ(fields.value(it.key()).toString(), it.value().toString()) << it.key().toStdString();
            }
        }
        // The loop compares values as text and would accept "1.5" and 1.5 alike, so the JSON type
        // of this field needs its own check.
        if (c.path == QLatin1String("/feedback/save")) {
            EXPECT_EQ(fields.value("client_time").typeId(), QMetaType::Double) << "a JSON number";
        }
    }
}

TEST_F(UserCentreRequestsTest, FeedbackClientTypeIsTheKnownValueUnlessASettingOverridesIt)
{
    uc.server.setFallbackReply(Reply::json(R"({"code":0,"message":"ok","res":{}})"));
    UserDefaults &settings = UserDefaults::standardUserDefaults();
    // The empty string stands for "no setting". That round removes the key first, so a leftover
    // value cannot hide the built-in one.
    for (const QString &setting : {QString(), QStringLiteral("private_client")}) {
        SCOPED_TRACE(setting.toStdString());
        if (setting.isEmpty())
            settings.removeObjectForKey(AccountConfig::kClientTypeKey);
        else
            settings.setObject(setting, AccountConfig::kClientTypeKey);
        uc.server.clearRequests();
        run([](Block b) { UserCenterService::requestAddFeedback("text", "{}", b); });
        const QList<Request> log = uc.server.requests();
        ASSERT_EQ(log.size(), 1);
        EXPECT_EQ(fieldsOf(log[0]).value("client_type").toString(),
                  setting.isEmpty() ? QStringLiteral("mac_app") : setting);
    }
    // The standard user defaults are shared by the tests and start() does not touch this key, so
    // the override would otherwise carry over into later tests.
    settings.removeObjectForKey(AccountConfig::kClientTypeKey);
}

// The text depends on endpoint and code together. For example, 1001 reads "Signature error" from
// "/login/device" and "Incorrect phone number format" from "/login/phone", but keeps the server's
// message from "/register/email".
TEST_F(UserCentreRequestsTest, KnownFailureCodesGetTheirLocalizedTextAndKeepTheCode)
{
    const struct
    {
        const char *path;
        std::function<void(Block)> call;
        qint64 code;
        const char *key; // null: the server's message stays
    } cases[] = {
        {"/login/device", [](Block b) { UserCenterService::requestVisitorLoginWithFinished(b); }, 1001, "Signature error"},
        {"/login/account", [](Block b) { UserCenterService::requestLogin("a", "p", "86", b); }, 1001,
         "Account or password cannot be empty"},
        {"/login/account", [](Block b) { UserCenterService::requestLogin("a", "p", "86", b); }, 1002,
         "The account or password is incorrect"},
        {"/login/account", [](Block b) { UserCenterService::requestLogin("a", "p", "86", b); }, 2200,
         "Your account has been locked"},
        {"/login/account", [](Block b) { UserCenterService::requestLogin("a", "p", "86", b); }, 1234, nullptr},
        {"/login/status", [](Block b) { UserCenterService::requestWeChatLoginStatus("k", b); }, 1404,
         "The key is expired or invalid"},
        {"/register/email", [](Block b) { UserCenterService::requestRegisterWithEmail("e", "", "p", "", "", "", b); },
         2100, "The mailbox is registered"},
        {"/register/email", [](Block b) { UserCenterService::requestRegisterWithEmail("e", "", "p", "", "", "", b); },
         1001, nullptr},
        {"/register/phone", [](Block b) { UserCenterService::requestRegisterWithPhone("1", "86", "p", "", "", "", b); },
         1001, "Incorrect phone number format"},
        {"/register/phone", [](Block b) { UserCenterService::requestRegisterWithPhone("1", "86", "p", "", "", "", b); },
         2100, "Your phone is already registered"},
        {"/register/phone", [](Block b) { UserCenterService::requestRegisterWithPhone("1", "86", "p", "", "", "", b); },
         2001, "The phone has been registered or bound"},
        {"/login/phone", [](Block b) { UserCenterService::requestLoginWithSMSCode("1", "86", "0", b); }, 1001,
         "Incorrect phone number format"},
        {"/login/phone", [](Block b) { UserCenterService::requestLoginWithSMSCode("1", "86", "0", b); }, 1300,
         "Your verification code is incorrect"},
        {"/verify/sms", [](Block b) { UserCenterService::requestSMSCodeWithPhone("1", "86", b); }, 1001, nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.path) + " " + std::to_string(c.code));
        // The additional "extra" field shows that a failure hands over the whole reply with just
        // the message exchanged, not a new object holding code and message.
        uc.server.setReply(uc.path(c.path),
                           Reply::json(json({{"code", c.code}, {"message", "server text"}, {"extra", "kept"}})));
        const Outcome outcome = run(c.call);
        EXPECT_FALSE(outcome.ok);
        EXPECT_EQ(outcome.code(), c.code);
        EXPECT_EQ(outcome.message(), c.key ? localized(c.key) : QStringLiteral("server text"));
        EXPECT_EQ(outcome.map().value("extra").toString(), QStringLiteral("kept"));
    }
    // A transport failure keeps -1 and its own text.
    uc.server.setReply(uc.path("/login/account"), Reply::json(R"({"code":1002})", 502));
    // The reply has status 502 and a body with code 1002. The status decides: the result is -1
    // with the HTTP text, not the wrong-password text that 1002 gives at this endpoint with a
    // normal status.
    const Outcome transport = run([](Block b) { UserCenterService::requestLogin("a", "p", "86", b); });
    EXPECT_EQ(transport.code(), -1);
    EXPECT_EQ(transport.message(), localized("account_request_error_http_status").arg(502));
}

TEST_F(UserCentreRequestsTest, TheServerAcceptsTheSignInAndSmsSignatures)
{
    // The handler recomputes the signature from the fields it received, so the test covers both
    // the formula and the values actually sent.
    uc.server.setHandler(uc.path("/login/device"), [](const Request &request) {
        const QVariantMap f = JsonVariant::parseObject(request.body).value_or(QVariantMap());
        // The parts are joined without separators in this fixed order: terminal_id, app_id, time
        // as the text that was sent, then the suffix. Another order or number format gives a
        // different hash and the 1001 reply.
        const QString expected = md5Lower(f.value("terminal_id").toString() + f.value("app_id").toString() +
                                          f.value("time").toString() + kVisitorSuffix);
        if (expected != f.value("sign").toString())
            return Reply::json(R"({"code":1001,"message":"sign"})");
        return Reply::json(R"({"code":0,"res":{"token":{"access_token":"visitor","refresh_token":"vr"}}})");
    });
    uc.server.setHandler(uc.path("/verify/sms"), [](const Request &request) {
        return Reply::json(signedQueryAccepted(request) ? R"({"code":0,"res":{"sent":true}})" : R"({"code":1001})");
    });
    const Outcome visitor = run([](Block b) { UserCenterService::requestVisitorLoginWithFinished(b); });
    EXPECT_TRUE(visitor.ok) << visitor.message().toStdString();
    // The token's fields are at the top level because this call hands over the content of
    // "res.token" rather than "res".
    EXPECT_EQ(visitor.map().value("access_token").toString(), QStringLiteral("visitor"));
    // value(0) yields an empty request if nothing was logged, so the time check fails instead of
    // reading past the end.
    const QString time = fieldsOf(uc.server.requests(uc.path("/login/device")).value(0)).value("time").toString();
    // The time is in seconds. A value in milliseconds would be about a thousand times too large
    // and far outside the five-second tolerance.
    EXPECT_NEAR(time.toDouble(), double(QDateTime::currentMSecsSinceEpoch()) / 1000.0, 5.0);

    const Outcome sms = run([](Block b) { UserCenterService::requestSMSCodeWithPhone("13800000000", "+86", b); });
    EXPECT_TRUE(sms.ok) << sms.message().toStdString();

    // The server keeps checking with kVisitorSuffix, so changing the client's setting makes the
    // signatures differ. It also shows that the suffix is read again for a later request. The next
    // test's start() restores the setting.
    UserDefaults::standardUserDefaults().setObject(QStringLiteral("wrong!!"), AccountConfig::kVisitorSignSuffixKey);
    const Outcome refused = run([](Block b) { UserCenterService::requestVisitorLoginWithFinished(b); });
    EXPECT_EQ(refused.code(), 1001);
    EXPECT_EQ(refused.message(), localized("Signature error"));
}

// The endpoints unwrap their replies to different depths: account log-in hands over "res.token",
// SMS log-in the whole "res" with "token" inside, and country codes a list instead of a map.
TEST_F(UserCentreRequestsTest, FieldsAreTakenOutOfTheReply)
{
    const QVariantMap token{{"access_token", "a"}, {"expire_time", 1}, {"refresh_token", "r"}, {"refresh_expire_time", 2}};
    uc.server.setReply(uc.path("/login/account"), Reply::json(json({{"code", 0}, {"res", QVariantMap{{"token", token}, {"x", 1}}}})));
    uc.server.setReply(uc.path("/logout"), Reply::json(R"({"code":0,"message":"bye","res":{"done":true}})"));
    uc.server.setReply(uc.path("/token/ticket"), Reply::json(R"({"code":0,"res":{"ticket":"T1"}})"));
    uc.server.setReply(uc.path("/login/phone"), Reply::json(json({{"code", 0}, {"res", QVariantMap{{"token", token}}}})));
    uc.server.setReply(uc.path("/country-codes"), Reply::json(R"({"code":0,"res":[{"code":"86"}]})"));

    const Outcome login = run([](Block b) { UserCenterService::requestLogin("a", "p", "86", b); });
    EXPECT_TRUE(login.ok);
    // The expected map is written to JSON and parsed back, so its numbers have the same types as
    // those read from the reply.
    EXPECT_EQ(login.map(), JsonVariant::parseObject(json(token)).value());
    EXPECT_EQ(run([](Block b) { UserCenterService::requestLogout(b); }).object, (QVariantMap{{"done", true}}));
    EXPECT_EQ(run([](Block b) { UserCenterService::requestUserTicket(b); }).map().value("ticket"), QStringLiteral("T1"));
    EXPECT_TRUE(run([](Block b) { UserCenterService::requestLoginWithSMSCode("1", "86", "0", b); }).map().contains("token"));
    EXPECT_EQ(run([](Block b) { UserCenterService::requestCountryCodesWithFinished(b); }).object.toList().size(), 1);

    // A log-in answered with code 0 but without a token is no log-in.
    for (const QByteArray &body : {QByteArray(R"({"code":0,"res":{"x":1}})"), QByteArray(R"({"code":0})"),
                                   QByteArray(R"({"code":0,"res":{"token":"text"}})")}) {
        SCOPED_TRACE(body.constData());
        uc.server.setReply(uc.path("/login/account"), Reply::json(body));
        uc.server.setReply(uc.path("/login/device"), Reply::json(body));
        uc.server.setReply(uc.path("/login/phone"), Reply::json(body));
        // The explicit element type turns the three lambdas, which have unrelated types, into one
        // callable type for the loop.
        for (const auto &call : std::initializer_list<std::function<void(Block)>>{
                 [](Block b) { UserCenterService::requestLogin("a", "p", "86", b); },
                 [](Block b) { UserCenterService::requestVisitorLoginWithFinished(b); },
                 [](Block b) { UserCenterService::requestLoginWithSMSCode("1", "86", "0", b); }}) {
            const Outcome outcome = run(call);
            EXPECT_FALSE(outcome.ok);
            // The server answered 0, so the client has to supply a failure code of its own;
            // passing 0 on would look like success to a caller that reads the code.
            EXPECT_EQ(outcome.code(), -1);
            EXPECT_EQ(outcome.message(), localized("response object is nil"));
        }
    }
}

// The encrypted style's server side, with the openssl command line as the other party.
QByteArray opensslAes(bool encrypt, const QByteArray &data, const QString &keyText)
{
    QProcess openssl;
    // The key text is used as raw ASCII bytes: its 32 characters make the 256-bit key, and the
    // first 16 are also the IV. openssl expects both in hexadecimal, so they become 64 and 32
    // digits.
    openssl.start(QStringLiteral("openssl"),
                  {QStringLiteral("enc"), encrypt ? QStringLiteral("-e") : QStringLiteral("-d"),
                   QStringLiteral("-aes-256-cbc"), QStringLiteral("-K"), QString::fromLatin1(keyText.toLatin1().toHex()),
                   QStringLiteral("-iv"), QString::fromLatin1(keyText.left(16).toLatin1().toHex())});
    openssl.write(data);
    // openssl reads until its input ends, so without closing the channel it would keep waiting and
    // give no final block.
    openssl.closeWriteChannel();
    openssl.waitForFinished(10000);
    // A non-zero exit, such as one caused by bad padding while decrypting, is reported as empty
    // data.
    return openssl.exitCode() == 0 ? openssl.readAllStandardOutput() : QByteArray();
}

// The server's own derivation of the key: the MD5 of the secret followed by the stamp, as 32
// uppercase hexadecimal characters. A new stamp therefore means a new key.
QString keyFor(const QString &stmp) { return md5Lower(kSecret + stmp).toUpper(); }

// Shared by the test and the handler on the server's thread. The test sets replyPayload and
// damageReply, and the handler fills in receivedJson and tokenAccepted. The handler keeps a
// reference, so the object must outlive the requests it serves.
struct EncryptedExchange
{
    std::mutex mutex;
    QByteArray receivedJson;
    bool tokenAccepted = false;
    QVariantMap replyPayload;
    bool damageReply = false;
};

void serveEncrypted(UserCentreServer &uc, EncryptedExchange &exchange)
{
    uc.server.setHandler(uc.path("/enc"), [&exchange](const Request &request) {
        const QString stmp = request.query.queryItemValue("stmp", QUrl::FullyDecoded);
        const QString token = request.query.queryItemValue("token", QUrl::FullyDecoded);
        const QString appid = request.query.queryItemValue("appid", QUrl::FullyDecoded);
        QString data = request.method == "POST"
                           ? JsonVariant::parseObject(request.body).value_or(QVariantMap()).value("data").toString()
                           : request.query.queryItemValue("data", QUrl::FullyDecoded);
        // Removes the percent-encoding left after the query or JSON was decoded. This comes before
        // the line breaks are taken out, because they may themselves be encoded. Base64 contains
        // no "%", so text that is already plain stays unchanged.
        data = QUrl::fromPercentEncoding(data.toLatin1());
        const QByteArray cipher = QByteArray::fromBase64(data.remove(QStringLiteral("\r\n")).toLatin1());
        std::lock_guard lock(exchange.mutex);
        // The token is the base64 form of the key's text, not of the 16 digest bytes behind it.
        exchange.tokenAccepted = appid == QLatin1String("414825") &&
                                 token == QString::fromLatin1(keyFor(stmp).toLatin1().toBase64());
        exchange.receivedJson = opensslAes(false, cipher, keyFor(stmp));
        // The reply deliberately uses another stamp, for example 1700000007 for a request sent
        // with 1700000000. The client can decrypt it only by deriving the key from the reply's own
        // "stmp".
        const QString serverStmp = QString::number(stmp.toLongLong() + 7);
        QByteArray encrypted = opensslAes(true, QJsonDocument(QJsonObject::fromVariantMap(exchange.replyPayload)).toJson(),
                                          keyFor(serverStmp));
        // Replacing the last 16 bytes keeps the length a whole number of AES blocks, so the size
        // does not give the damage away and the decryption itself has to fail.
        if (exchange.damageReply)
            encrypted = encrypted.left(encrypted.size() - 16) + QByteArray(16, 'z');
        const QString res = QString::fromLatin1(QUrl::toPercentEncoding(QString::fromLatin1(encrypted.toBase64())));
        return Reply::json(json({{"code", 0}, {"stmp", serverStmp.toLongLong()}, {"res", res}}));
    });
}

TEST_F(UserCentreRequestsTest, EncryptedRequestsRoundTripWithTheServer)
{
    EncryptedExchange exchange;
    exchange.replyPayload = {{"answer", "fine"}, {"n", 3}};
    serveEncrypted(uc, exchange);
    // Covers what JSON must escape (backslash, quotes, line feed, tab and control characters)
    // together with non-ASCII text, both kinds of number and a nested list.
    const QVariantMap sent{{"text", "back\\slash \"quote\" line\nfeed \x01\x1f tab\t 录屏"},
                           {"int", 42},
                           {"real", 2.5},
                           {"list", QVariantList{1, "two"}}};
    for (bool post : {true, false}) {
        SCOPED_TRACE(post ? "POST" : "GET");
        const QString url = uc.server.url(uc.path("/enc")).toString();
        const Outcome outcome = run([&](Block b) {
            post ? ZXRequestService::postEncryptRequestWithURL(url, sent, b) : ZXRequestService::getEncryptRequestWithURL(url, sent, b);
        });
        EXPECT_TRUE(outcome.ok) << outcome.message().toStdString();
        EXPECT_EQ(outcome.map().value("answer").toString(), QStringLiteral("fine"));
        EXPECT_EQ(outcome.map().value("n").toInt(), 3);
        // Taken after run() has returned: the handler needs the same mutex to answer, so holding
        // it during the call would block the exchange.
        std::lock_guard lock(exchange.mutex);
        EXPECT_TRUE(exchange.tokenAccepted);
        QJsonParseError error;
        const QJsonDocument document = QJsonDocument::fromJson(exchange.receivedJson, &error);
        ASSERT_EQ(error.error, QJsonParseError::NoError) << exchange.receivedJson.constData();
        // Both sides pass through QJsonObject, so a difference in number type between the original
        // map and the parsed text does not count as a mismatch.
        EXPECT_EQ(document.object().toVariantMap(), QJsonObject::fromVariantMap(sent).toVariantMap());
    }

    // A "res" that does not decrypt is a failure, not a success with nothing.
    {
        // The inner block releases the mutex before the next request, whose handler has to lock
        // it.
        std::lock_guard lock(exchange.mutex);
        exchange.damageReply = true;
    }
    const QString url = uc.server.url(uc.path("/enc")).toString();
    const Outcome damaged = run([&](Block b) { ZXRequestService::postEncryptRequestWithURL(url, sent, b); });
    EXPECT_FALSE(damaged.ok);
    EXPECT_EQ(damaged.code(), -1);
    EXPECT_EQ(damaged.message(), localized("response object is nil"));

    // Non-zero codes and replies without "res" follow the envelope rules.
    uc.server.setReply(uc.path("/enc"), Reply::json(R"({"code":0,"stmp":1})"));
    // Code 0 without "res" is a success with an invalid QVariant, unlike the damaged "res" above,
    // where content was present but could not be read.
    const Outcome empty = run([&](Block b) { ZXRequestService::postEncryptRequestWithURL(url, sent, b); });
    EXPECT_TRUE(empty.ok);
    EXPECT_FALSE(empty.object.isValid());
    uc.server.setReply(uc.path("/enc"), Reply::json(R"({"code":7,"message":"no"})"));
    const Outcome refused = run([&](Block b) { ZXRequestService::getEncryptRequestWithURL(url, sent, b); });
    EXPECT_EQ(refused.code(), 7);
    EXPECT_EQ(refused.message(), QStringLiteral("no"));
}

TEST_F(UserCentreRequestsTest, NoParameterOrBodyReachesALogLine)
{
    testing_support::LogCapture log;
    // This marker must be found at the end. Otherwise an inactive capture would contain no secrets
    // either and the test would pass without proving anything.
    LOG_INFO(QStringLiteral("capture starts"));
    uc.server.setReply(uc.path("/login/account"), Reply::json(R"({"code":1002,"message":"no"})"));
    // The error page repeats the password, which checks that the body of a failed HTTP reply stays
    // out of the log as well.
    uc.server.setReply(uc.path("/register/phone"), Reply::text("<html>pw-Secret-2</html>", 500));
    run([](Block b) { UserCenterService::requestLogin("user-Secret-0", "pw-Secret-1", "+86", b); });
    run([](Block b) { UserCenterService::requestRegisterWithPhone("138", "86", "pw-Secret-2", "n", "", "sms-Secret-3", b); });
    run([](Block b) { ZXRequestService::postEncryptRequestWithURL(QString(), {{"p", "enc-Secret-4"}}, b); });
    // A renewal and a session end on the way.
    store->saveTokenWithDic({{"access_token", "tok-Secret-5"}, {"refresh_token", "ref-Secret-6"}}, true);
    // With the marked tokens in the store, code 1200 from "/userinfo" leads to the renewal, and
    // 1201 from "/token/refresh" ends the session, so the log lines of both steps are covered.
    uc.server.setReply(uc.path("/userinfo"), Reply::json(R"({"code":1200})"));
    uc.server.setReply(uc.path("/token/refresh"), Reply::json(R"({"code":1201})"));
    run([](Block b) { UserCenterService::requestUserInfo(b); });
    EXPECT_TRUE(log.contains(QStringLiteral("capture starts"))) << "the lines are captured";
    // The planted values share the part "Secret-", so one search covers them all, and the digit
    // after it tells which one was logged.
    EXPECT_FALSE(log.contains(QStringLiteral("Secret-"))) << log.text().toStdString();
}

TEST(EncryptionHelperForms, KeyTokenAndLineBreaks)
{
    // Without a stamp there is neither a key nor a token; the missing value is passed on instead
    // of hashing the secret alone.
    EXPECT_EQ(EncryptionHelper::getAESKeyWithSecret("s", std::nullopt), std::nullopt);
    EXPECT_EQ(EncryptionHelper::getTokenWithSecret("s", std::nullopt), std::nullopt);
    const QString key = *EncryptionHelper::getAESKeyWithSecret(QStringLiteral("Secret14Chars1"), QStringLiteral("1700000000"));
    EXPECT_EQ(key, md5Lower(QStringLiteral("Secret14Chars11700000000")).toUpper());
    const QString token = *EncryptionHelper::getTokenWithSecret(QStringLiteral("Secret14Chars1"), QStringLiteral("1700000000"));
    // The key's 32 characters become 44 base64 characters ending in one "=". The token must
    // therefore contain an encoded padding sign, which is why the next check looks for a bare one.
    EXPECT_EQ(QUrl::fromPercentEncoding(token.toLatin1()), QString::fromLatin1(key.toLatin1().toBase64()));
    EXPECT_FALSE(token.contains(QLatin1Char('='))) << "URL-encoded";

    const QString wrapped = EncryptionHelper::base64WithLineBreaks(QByteArray(100, 'x'));
    const QStringList lines = wrapped.split(QStringLiteral("\r\n"));
    // 100 bytes give 136 base64 characters, split as 64, 64 and 8. Exactly three parts also means
    // there is no line break after the last line, since that would add an empty fourth part.
    ASSERT_EQ(lines.size(), 3);
    EXPECT_EQ(lines[0].size(), 64);
    EXPECT_EQ(lines[1].size(), 64);
    EXPECT_EQ(EncryptionHelper::getDecryptedDataWithDataStr(*EncryptionHelper::getEncryptedDataWithDataDic({{"a", "b"}}, key), key),
              QVariant(QVariantMap{{"a", "b"}}));
    EXPECT_EQ(EncryptionHelper::getDecryptedDataWithDataStr(QStringLiteral("%%%"), key), std::nullopt);
    // AES-256 needs a key of 32 bytes. A five-character key is refused rather than padded to
    // length.
    EXPECT_EQ(EncryptionHelper::getEncryptedDataWithDataDic({{"a", "b"}}, QStringLiteral("short")), std::nullopt);
}

} // namespace
