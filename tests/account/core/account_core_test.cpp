/*
 * Checks the account code that needs neither a window nor a server: service addresses built from
 * settings, request signatures, the user record in its reply, file and displayed forms, and web
 * links that carry a machine identity. Tests that depend on settings use a fixture that keeps the
 * user defaults in memory, clears the account keys first, and replaces the identity provider and
 * the URL opener with its own. The remaining tests call the classes directly. Defaults, provider,
 * opener and language are process-wide, so a test has to set what it relies on before it calls the
 * code. The signature test and the program launch test also need the openssl and true commands to
 * be found on the machine.
 */
#include "account/AccountConfig.h"
#include "account/HyperLinkManager.h"
#include "account/QueryParameterHelper.h"
#include "account/ServerUrlManager.h"
#include "account/UserInfoModel.h"
#include "platform/core/UserDefaults.h"
#include "support/log_capture.h"
#include "support/test_support.h"
#include "uikit/QKKitSettings.h"
#include "uikit/ZXLocalization.h"

#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QUrl>
#include <QUrlQuery>

#include <gtest/gtest.h>

namespace {

// Settings in memory, with the test's own bases.
class AccountSettingsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Comes first, so that the removals below and the values the tests set act on memory and
        // not on stored settings.
        UserDefaults::setStandardPersistent(false);
        // Cleared before each test and not after, so a test starts from the built-in defaults
        // whatever an earlier one left behind.
        for (const QString &key : {AccountConfig::kUserCenterBaseKey, AccountConfig::kPushServerBaseKey,
                                   AccountConfig::kWebsiteBaseKey, AccountConfig::kAccountCenterBaseKey,
                                   AccountConfig::kAllowLoopbackPlainTextKey, AccountConfig::kSignatureSaltKey})
            defaults().removeObjectForKey(key);
        // The lambda reads the member when it is called, so a test changes the identity by simply
        // assigning to it.
        HyperLinkManager::setMachineIdentityProvider([this] { return identity; });
        // Addresses are collected here instead of being passed to the desktop, so no browser
        // starts and the test can count them.
        QKKitSettings::setUrlOpener([this](const QUrl &url) { opened.append(url); });
    }
    void TearDown() override
    {
        // Both lambdas hold this fixture's address and must be taken out before it is destroyed.
        HyperLinkManager::setMachineIdentityProvider({});
        QKKitSettings::reset();
    }
    static UserDefaults &defaults() { return UserDefaults::standardUserDefaults(); }

    QString identity = QStringLiteral("0123456789ABCDEF0123456789ABCDEF");
    // Addresses that got as far as the opener, in order; a refused one must leave no trace here.
    QList<QUrl> opened;
};

// Builds each expected address by plain joining, so a doubled or lost slash between base, version
// and path makes a row fail.
TEST_F(AccountSettingsTest, EveryAddressComesFromTheSettingsWithNothingBetweenItsParts)
{
    defaults().setObject(QStringLiteral("https://uc.test:8443"), AccountConfig::kUserCenterBaseKey);
    defaults().setObject(QStringLiteral("wss://push.test:4431"), AccountConfig::kPushServerBaseKey);
    // The address functions are called through plain function pointers, which keeps a row to a
    // function and the path it must end with.
    const struct { QString (*fn)(); const char *path; } table[] = {
        {ServerUrlManager::requestVisitorLoginUrl, "/login/device"},
        {ServerUrlManager::requestLoginUrl, "/login/account"},
        {ServerUrlManager::requestWeChatQRCodeUrl, "/login/wechat-qr"},
        {ServerUrlManager::requestLoginStatusUrl, "/login/status"},
        {ServerUrlManager::requestLogoutUrl, "/logout"},
        {ServerUrlManager::requestBindTokenUrl, "/index/push-token"},
        {ServerUrlManager::requestUserInfoUrl, "/userinfo"},
        {ServerUrlManager::requestVerifyImageUrl, "/verify/image"},
        {ServerUrlManager::requestVerifySMSUrl, "/verify/sms"},
        {ServerUrlManager::requestRegisterEmailUrl, "/register/email"},
        {ServerUrlManager::requestRegisterPhoneUrl, "/register/phone"},
        {ServerUrlManager::requestSMSLoginUrl, "/login/phone"},
        {ServerUrlManager::requestUserTicketUrl, "/token/ticket"},
        {ServerUrlManager::requestRefreshTokenUrl, "/token/refresh"},
        {ServerUrlManager::requestIndexConfigUrl, "/index/config"},
        {ServerUrlManager::requestSaveFeedbackUrl, "/feedback/save"},
        {ServerUrlManager::requestCountryCodesUrl, "/country-codes"},
    };
    for (const auto &row : table)
        EXPECT_EQ(row.fn(), QStringLiteral("https://uc.test:8443/v1") + QLatin1String(row.path)) << row.path;

    // The push address is compared by scheme, port and host, so these lines leave its path open.
    const QUrl push(ServerUrlManager::pushServerUrl());
    EXPECT_EQ(push.scheme(), QStringLiteral("wss"));
    EXPECT_EQ(push.port(), 4431);
    EXPECT_EQ(push.host(), QStringLiteral("push.test"));

    // The deployment's defaults have the same form.
    defaults().removeObjectForKey(AccountConfig::kUserCenterBaseKey);
    // With both keys gone the built-in bases apply. Only scheme and ending are checked, so the
    // default hosts can change without touching this test.
    defaults().removeObjectForKey(AccountConfig::kPushServerBaseKey);
    EXPECT_TRUE(ServerUrlManager::requestLoginUrl().startsWith(QStringLiteral("https://")));
    EXPECT_TRUE(ServerUrlManager::requestLoginUrl().endsWith(QStringLiteral("/v1/login/account")));
    EXPECT_TRUE(ServerUrlManager::pushServerUrl().startsWith(QStringLiteral("wss://")));
    EXPECT_TRUE(ServerUrlManager::pushServerUrl().endsWith(QStringLiteral(":4431")));
}

// A refused base gives an empty address, not the default one, so an empty text is how a caller
// learns that the setting was not accepted.
TEST_F(AccountSettingsTest, PlainTextBasesAreRefused)
{
    struct Case { const char *userCenter; const char *push; bool allowLoopback; bool accepted; };
    const Case cases[] = {
        {"http://uc.test", "ws://push.test:4431", false, false},
        {"http://uc.test", "ws://push.test:4431", true, false},        // not loopback
        {"http://127.0.0.1:8080", "ws://127.0.0.1:4431", false, false}, // loopback, not allowed
        {"http://127.0.0.1:8080", "ws://127.0.0.1:4431", true, true},   // the tests' plain form
        {"ftp://uc.test", "https://push.test", false, false},           // wrong schemes
        {"https://", "wss://", false, false},                           // no host
        {"https://uc.test?x=1", "wss://push.test:4431#f", false, false},
    };
    for (const Case &c : cases) {
        defaults().setObject(QLatin1String(c.userCenter), AccountConfig::kUserCenterBaseKey);
        defaults().setObject(QLatin1String(c.push), AccountConfig::kPushServerBaseKey);
        // One flag governs both bases, so each row has a single verdict for the two addresses.
        defaults().setObject(c.allowLoopback, AccountConfig::kAllowLoopbackPlainTextKey);
        EXPECT_EQ(!ServerUrlManager::requestUserInfoUrl().isEmpty(), c.accepted) << c.userCenter;
        EXPECT_EQ(!ServerUrlManager::pushServerUrl().isEmpty(), c.accepted) << c.push;
    }
}

// A QVariantMap alone would give a10 before a2, so the keys need a sort of their own that compares
// runs of digits by value.
TEST(QueryParameterHelperTest, KeyOrderIsNumericAwareAndCaseSensitive)
{
    const QVariantMap parameters{{QStringLiteral("a10"), 1}, {QStringLiteral("a2"), 1}, {QStringLiteral("b"), 1},
                                 {QStringLiteral("B"), 1}, {QStringLiteral("item10"), 1}, {QStringLiteral("item9"), 1},
                                 {QStringLiteral("a"), 1}};
    // B comes first because upper-case letters have lower codes than lower-case ones; a precedes
    // a2 as its prefix, and a2 precedes a10 because 2 is less than 10.
    EXPECT_EQ(QueryParameterHelper::sortedKeys(parameters),
              (QStringList{QStringLiteral("B"), QStringLiteral("a"), QStringLiteral("a2"), QStringLiteral("a10"),
                           QStringLiteral("b"), QStringLiteral("item9"), QStringLiteral("item10")}));
    // The number decides before the letters behind it are looked at: 2 is less than 10, although y
    // sorts after a.
    EXPECT_TRUE(QueryParameterHelper::numericLess(QStringLiteral("x2y"), QStringLiteral("x10a")));
    // Equal keys must give false, since a sort needs a strict order and may misbehave without one.
    EXPECT_FALSE(QueryParameterHelper::numericLess(QStringLiteral("x10"), QStringLiteral("x10")));
}

// Rebuilds the signed text by hand and lets another program digest it, so a mistake in either the
// text's layout or the MD5 helper shows up.
TEST(QueryParameterHelperTest, SignatureMatchesAnIndependentDigest)
{
    const QVariantMap query{{QStringLiteral("b"), QStringLiteral("2")}, {QStringLiteral("a"), QStringLiteral("1")}};
    const QVariantMap form{{QStringLiteral("phone"), QStringLiteral("13800000000")},
                           {QStringLiteral("app_id"), QStringLiteral("7")},
                           {QStringLiteral("empty"), QString()},
                           {QStringLiteral("country_code"), QStringLiteral("86")},
                           {QStringLiteral("type"), 1}};
    const QString nonce = QStringLiteral("A1B2C3D4-0000-1111-2222-333344445555");
    // The layout is salt, query part, form part, with no separator between them. Nonce and time
    // stamp are sorted in with the query, the form keys are sorted separately, and a parameter
    // with an empty value is left out, so five form entries give four items.
    const QString signedText = QStringLiteral("saltyy") + QStringLiteral("a=1&b=2&nonce=") + nonce
        + QStringLiteral("&timestamp=1700000000") + QStringLiteral("app_id=7&country_code=86&phone=13800000000&type=1");

    QProcess openssl;
    openssl.start(QStringLiteral("openssl"), {QStringLiteral("dgst"), QStringLiteral("-md5")});
    ASSERT_TRUE(openssl.waitForStarted());
    openssl.write(signedText.toUtf8());
    // The program reads its input to the end before it prints a digest; without the close it would
    // go on waiting and the next step would time out.
    openssl.closeWriteChannel();
    ASSERT_TRUE(openssl.waitForFinished());
    // The digest may follow a label such as "(stdin)= ", so the last space-separated field is
    // taken and its line break trimmed.
    const QString reference = QString::fromLatin1(openssl.readAllStandardOutput()).section(QLatin1Char(' '), -1).trimmed();
    // An MD5 digest is 128 bits, hence 32 hexadecimal digits; any other length means the program
    // printed something else and the comparison would be meaningless.
    ASSERT_EQ(reference.size(), 32);

    EXPECT_EQ(QueryParameterHelper::createMD5SignForSalt(QStringLiteral("saltyy"), &query, form, nonce,
                                                         QStringLiteral("1700000000")),
              reference);
    // Without form parameters the signed text ends with the time stamp; without query
    // parameters only the nonce and time stamp make the query part.
    EXPECT_EQ(QueryParameterHelper::createMD5SignForSalt(QStringLiteral("s"), nullptr, {}, QStringLiteral("N"),
                                                         QStringLiteral("5")),
              QueryParameterHelper::md5(QStringLiteral("snonce=N&timestamp=5")));
    // The nonce and time stamp replace parameters of the same name.
    const QVariantMap clash{{QStringLiteral("nonce"), QStringLiteral("old")}};
    // Replaced, not appended: a second nonce item would change the signed text, so the digest
    // equals that of a call without the clash.
    EXPECT_EQ(QueryParameterHelper::createMD5SignForSalt(QStringLiteral("s"), &clash, {}, QStringLiteral("N"),
                                                         QStringLiteral("5")),
              QueryParameterHelper::md5(QStringLiteral("snonce=N&timestamp=5")));
}

// The pattern fixes the form (no braces, no lower-case digits), while the set proves that a
// hundred calls in a row repeat no value.
TEST(QueryParameterHelperTest, NoncesAreFreshUpperCaseUuids)
{
    const QRegularExpression form(QStringLiteral("^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$"));
    QSet<QString> seen;
    for (int i = 0; i < 100; ++i) {
        const QString nonce = QueryParameterHelper::generateNonceStr();
        EXPECT_TRUE(form.match(nonce).hasMatch()) << nonce.toStdString();
        seen.insert(nonce);
    }
    EXPECT_EQ(seen.size(), 100);
}

// Takes one record through loading, export and a file, with values whose types do not match their
// fields, to pin down how each is converted and what an absent field becomes.
TEST(UserInfoModelTest, MappingTable)
{
    // The id is 2 to the power 53 plus 1: converted by way of a double it would end in 992 instead
    // of 993.
    const UserInfoModel model = UserInfoModel::fromDictionary({
        {QStringLiteral("qwuid"), qint64(9007199254740993)}, // beyond a double's exact range
        {QStringLiteral("user_bind_phone"), 13800000000.0},   // a number for a text
        {QStringLiteral("user_nickname"), QStringLiteral("Ann")},
        {QStringLiteral("reg_type"), QStringLiteral("3")},
        {QStringLiteral("unknown"), QStringLiteral("ignored")},
    });
    EXPECT_EQ(model.qwuid, QStringLiteral("9007199254740993"));
    // A number for a text field must come out as plain digits, without an exponent or a decimal
    // point.
    EXPECT_EQ(model.phone, QStringLiteral("13800000000"));
    EXPECT_EQ(model.name, QStringLiteral("Ann"));
    // An absent field stays without a value, which is different from an empty text; the export
    // below then leaves its key out altogether.
    EXPECT_FALSE(model.email.has_value());
    EXPECT_FALSE(model.avatar.has_value());
    // Text made of digits is accepted for a numeric field, while a numeric field that is absent
    // becomes 0.
    EXPECT_EQ(model.regType, 3);
    EXPECT_EQ(model.verified, 0);

    const QVariantMap exported = model.toDictionary();
    EXPECT_FALSE(exported.contains(QStringLiteral("user_bind_email")));
    EXPECT_FALSE(exported.contains(QStringLiteral("user_avatar")));
    EXPECT_EQ(exported.value(QStringLiteral("user_bind_phone")).toString(), QStringLiteral("13800000000"));
    EXPECT_EQ(exported.value(QStringLiteral("reg_type")).toLongLong(), 3);

    // A round trip through "userInfo.plist".
    const QString path = testing_support::makeTempDir(QStringLiteral("userinfo")) + QStringLiteral("/userInfo.plist");
    ASSERT_TRUE(model.writeToFile(path));
    const std::optional<UserInfoModel> read = UserInfoModel::readFromFile(path);
    ASSERT_TRUE(read.has_value());
    // Comparing the exported maps covers every exported key at once, including those that must be
    // missing.
    EXPECT_EQ(read->toDictionary(), exported);
    // A missing file gives no record at all, so a caller can tell it from a stored record with
    // empty fields.
    EXPECT_FALSE(UserInfoModel::readFromFile(path + QStringLiteral(".missing")).has_value());

    // Missing keys never fail.
    const UserInfoModel empty = UserInfoModel::fromDictionary({});
    // An empty map still gives a usable record: the type is 0, which has no label, so its text is
    // empty.
    EXPECT_EQ(empty.regType, 0);
    EXPECT_EQ(empty.regTypeString(), QString());
}

// fromReply() is the strict way in: it checks the shape of the payload and of its fields, and
// names the offending field in the reason.
TEST(UserInfoModelTest, AReplyOfTheWrongShapeIsRefusedWithItsReason)
{
    const QVariantMap good{{QStringLiteral("qwuid"), QStringLiteral("u-1")}, {QStringLiteral("reg_type"), 2}};
    // Works on a copy of the valid reply and replaces a single field, so a refusal can only be due
    // to that field.
    const auto with = [&good](const char *key, const QVariant &value) {
        QVariantMap reply = good;
        reply.insert(QString::fromLatin1(key), value);
        return QVariant(reply);
    };
    struct Case
    {
        const char *what;
        QVariant payload;
        const char *reason; // null: accepted
    };
    // The rows set the limits of conversion: text fields take text or numbers but not booleans,
    // lists or objects; numeric fields take whole numbers or digit text, and 2.5 is refused, not
    // cut to 2. A null field does no harm, and an object without any fields is accepted.
    const Case cases[] = {
        {"a text", QStringLiteral("oops"), "not an object"},
        {"a list", QVariantList{1, 2}, "not an object"},
        {"a number", 7, "not an object"},
        {"nothing", QVariant(), "not an object"},
        {"an object id", with("qwuid", QVariantMap{{QStringLiteral("a"), 1}}), "qwuid"},
        {"a list nickname", with("user_nickname", QVariantList{QStringLiteral("x")}), "user_nickname"},
        {"a boolean phone", with("user_bind_phone", true), "user_bind_phone"},
        {"an object avatar", with("user_avatar", QVariantMap()), "user_avatar"},
        {"a list e-mail", with("user_bind_email", QVariantList()), "user_bind_email"},
        {"a word type", with("reg_type", QStringLiteral("abc")), "reg_type"},
        {"a fraction type", with("reg_type", 2.5), "reg_type"},
        {"an object state", with("verified", QVariantMap()), "verified"},
        {"a null field", with("user_nickname", QVariant::fromValue(nullptr)), nullptr},
        {"a digit-text type", with("reg_type", QStringLiteral("3")), nullptr},
        {"a number phone", with("user_bind_phone", 13800000000.0), nullptr},
        {"an empty object", QVariantMap(), nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        QString why;
        const std::optional<UserInfoModel> model = UserInfoModel::fromReply(c.payload, &why);
        EXPECT_EQ(model.has_value(), c.reason == nullptr);
        // The reason is compared only for refused rows; it need only contain the field's name, so
        // the wording around it is free to change.
        if (c.reason) {
            EXPECT_TRUE(why.contains(QString::fromLatin1(c.reason))) << why.toStdString();
        }
    }
}

// The two limits act differently: an overlong text is cut and the record kept, while an oversized
// file is refused as a whole.
TEST(UserInfoModelTest, TextsAreKeptShortAndAnOversizedFileIsNotRead)
{
    // Fifty times the limit, so the input cannot pass uncut and the exact length checks below have
    // something to prove.
    const QString huge(UserInfoModel::kMaxTextLength * 50, QLatin1Char('n'));
    const std::optional<UserInfoModel> model = UserInfoModel::fromReply(
        QVariantMap{{QStringLiteral("user_nickname"), huge}, {QStringLiteral("user_bind_email"), huge}});
    ASSERT_TRUE(model.has_value());
    EXPECT_EQ(model->name->size(), UserInfoModel::kMaxTextLength);
    EXPECT_EQ(model->email->size(), UserInfoModel::kMaxTextLength);
    EXPECT_EQ(model->nickNameString().size(), UserInfoModel::kMaxTextLength);

    const QString folder = testing_support::makeTempDir(QStringLiteral("userinfo-size"));
    // A record is read; a file one byte past the limit is refused with a line saying why.
    const QString path = folder + QStringLiteral("/userInfo.plist");
    ASSERT_TRUE(model->writeToFile(path));
    EXPECT_TRUE(UserInfoModel::readFromFile(path).has_value());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(QByteArray(UserInfoModel::kMaxFileBytes + 1, ' '));
    // Closing writes out what is still buffered; otherwise the reader could find a file below the
    // limit.
    file.close();
    // The spaces would not make a valid record at any length, so the refusal alone proves little;
    // the captured line shows that size was the reason. Capture starts only now, to keep the
    // earlier successful read out of it.
    testing_support::LogCapture log;
    EXPECT_FALSE(UserInfoModel::readFromFile(path).has_value());
    EXPECT_TRUE(log.text().contains(QStringLiteral("it is not read"))) << log.text().toStdString();
}

// Checks which of name, phone, e-mail and type label is shown for an account, and where the
// account name and the nickname part ways.
TEST(UserInfoModelTest, ShownTexts)
{
    // The labels are translated, so a fixed language is applied before the first one is read.
    ZXLocalization::standardLocalization().setUserLanguage(QStringLiteral("en"));
    const QString visitor = ZXLocalizedString(QStringLiteral("user_info_regtype_visitor"));
    // Had the label no text, both sides of the later comparisons would be the bare key and would
    // match for the wrong reason.
    ASSERT_NE(visitor, QStringLiteral("user_info_regtype_visitor"));
    using O = std::optional<QString>;
    struct Case { O name; O phone; O email; qint64 type; const char *account; QString nick; };
    // A name that is present wins over phone and e-mail, even when empty: the second row gives an
    // empty account name, the third, with no name at all, gives "--". With type 4 and only a
    // phone, the account name is "--" but the nickname is the phone number. Type 7 keeps "Bob" as
    // account name and shows the visitor label as nickname.
    const Case cases[] = {
        {QStringLiteral("Ann"), QStringLiteral("138"), QStringLiteral("a@b.cn"), 1, "Ann", QStringLiteral("Ann")},
        {QString(), {}, QString(), 1, "", QString()},                   // empty name is kept for the account
        {{}, {}, {}, 1, "--", QStringLiteral("--")},                    // nothing at all
        {{}, QStringLiteral("138"), {}, 2, "138", QStringLiteral("138")},
        {{}, QStringLiteral("138"), {}, 3, "138", QStringLiteral("138")},
        {{}, QStringLiteral("138"), {}, 4, "--", QStringLiteral("138")}, // WeChat: no account name
        {{}, {}, QStringLiteral("a@b.cn"), 1, "a@b.cn", QStringLiteral("a@b.cn")},
        {QStringLiteral("Bob"), {}, {}, 7, "Bob", visitor},              // visitors always show the label
    };
    for (const Case &c : cases) {
        UserInfoModel model;
        model.name = c.name;
        model.phone = c.phone;
        model.email = c.email;
        model.regType = c.type;
        EXPECT_EQ(model.accountNameString(), QString::fromUtf8(c.account)) << c.type << " " << c.account;
        EXPECT_EQ(model.nickNameString(), c.nick) << c.type << " " << c.account;
    }
    struct TypeCase { qint64 type; const char *key; };
    // A null key means that the type has no label and must give an empty text: 6 is a gap between
    // known types, and 0, 8 and -1 lie outside them.
    for (const TypeCase &t : {TypeCase{1, "user_info_regtype_email"}, TypeCase{2, "user_info_regtype_sms"},
                              TypeCase{3, "user_info_regtype_phone"}, TypeCase{4, "user_info_regtype_wechat"},
                              TypeCase{5, "user_info_regtype_qq"}, TypeCase{7, "user_info_regtype_visitor"},
                              TypeCase{0, nullptr}, TypeCase{6, nullptr}, TypeCase{8, nullptr}, TypeCase{-1, nullptr}}) {
        UserInfoModel model;
        model.regType = t.type;
        EXPECT_EQ(model.regTypeString(), t.key ? ZXLocalizedString(QLatin1String(t.key)) : QString()) << t.type;
    }
}

// Checks the exact text of the links for a plain identity, then an empty one, then one full of
// characters that have a meaning in a query.
TEST_F(AccountSettingsTest, LinksCarryTheIdentityEncodedWithOneQuestionMark)
{
    defaults().setObject(QStringLiteral("https://www.site.test"), AccountConfig::kWebsiteBaseKey);
    defaults().setObject(QStringLiteral("https://account.site.test"), AccountConfig::kAccountCenterBaseKey);
    EXPECT_EQ(HyperLinkManager::contactUsUrl(),
              QStringLiteral("https://www.site.test/contact?_mid=0123456789ABCDEF0123456789ABCDEF"));
    // Links to the account site carry a second item after the identity; links to the website have
    // the identity alone.
    EXPECT_EQ(HyperLinkManager::editUserInfoUrl(),
              QStringLiteral("https://account.site.test/my?_mid=0123456789ABCDEF0123456789ABCDEF&p=macmoviraapp"));

    // Without an identity the item stays in the link with an empty value, so the link still works
    // and keeps its form.
    identity.clear();
    EXPECT_EQ(HyperLinkManager::weChatUrl(), QStringLiteral("https://www.site.test/weixin?_mid="));
    EXPECT_EQ(HyperLinkManager::forgotPasswordUrl(), QStringLiteral("https://account.site.test/forgot?_mid=&p=macmoviraapp"));

    // A value that would otherwise end the item or add another is encoded.
    identity = QStringLiteral("a&b=c d#e+f");
    // Unencoded, the & in this identity would cut the value down to "a", and the # would start a
    // fragment that swallows the rest, the p item included.
    const QString link = HyperLinkManager::editPasswordUrl();
    EXPECT_EQ(link.count(QLatin1Char('?')), 1) << link.toStdString();
    // Parsing the link again and decoding the value must return the identity unchanged, which
    // tests the encoding without fixing how each character is written.
    const QUrlQuery query{QUrl(link)};
    EXPECT_EQ(query.queryItemValue(QStringLiteral("_mid"), QUrl::FullyDecoded), identity);
    EXPECT_EQ(query.queryItemValue(QStringLiteral("p")), QStringLiteral("macmoviraapp"));

    identity = QStringLiteral("0123456789ABCDEF0123456789ABCDEF");
    for (const QString &page : {HyperLinkManager::homePageUrl(), HyperLinkManager::weiBoUrl(),
                                HyperLinkManager::licenseAgreementUrl(), HyperLinkManager::helpUrl(),
                                HyperLinkManager::privacyUrl(), HyperLinkManager::driverInstallTutorialUrl()}) {
        EXPECT_EQ(page.count(QLatin1Char('?')), 1) << page.toStdString();
        EXPECT_TRUE(page.startsWith(QStringLiteral("https://www.site.test/"))) << page.toStdString();
        EXPECT_TRUE(page.endsWith(QStringLiteral("?_mid=0123456789ABCDEF0123456789ABCDEF"))) << page.toStdString();
    }
    // Upload pages carry nothing of ours.
    for (const QString &page : {HyperLinkManager::videoUploadDouyinUrl(), HyperLinkManager::videoUploadBilibiliUrl(),
                                HyperLinkManager::videoUploadQQUrl(), HyperLinkManager::videoUploadYoukuUrl(),
                                HyperLinkManager::videoUploadToutiaoUrl(), HyperLinkManager::videoUploadYoutubeUrl()}) {
        EXPECT_TRUE(page.startsWith(QStringLiteral("https://"))) << page.toStdString();
        EXPECT_FALSE(page.contains(QStringLiteral("_mid"))) << page.toStdString();
    }
}

TEST_F(AccountSettingsTest, OnlyHttpAndHttpsAddressesAreOpened)
{
    EXPECT_TRUE(HyperLinkManager::openURLWithUrlString(QStringLiteral("https://www.site.test/a?b=1")));
    EXPECT_TRUE(HyperLinkManager::openURLWithUrlString(QStringLiteral("http://www.site.test/")));
    for (const char *refused : {"file:///etc/passwd", "javascript:alert(1)", "mailto:a@b.cn", "", "not a url",
                                "https://", "smb://host/share"})
        EXPECT_FALSE(HyperLinkManager::openURLWithUrlString(QLatin1String(refused))) << refused;
    // Two entries are the two accepted addresses, so none of the refused ones reached the opener.
    // It is an assertion because the next line reads an element.
    ASSERT_EQ(opened.size(), 2);
    EXPECT_EQ(opened.at(0), QUrl(QStringLiteral("https://www.site.test/a?b=1")));
}

// Runs without the settings fixture, as it needs the built-in identity and not a fixed one.
TEST(HyperLinkIdentity, TheDefaultIdentityIsDerivedNeverTheRawMachineId)
{
    // An empty provider brings back the built-in derivation.
    HyperLinkManager::setMachineIdentityProvider({});
    const QString link = HyperLinkManager::driverInstallTutorialUrl();
    const QString identity = QUrlQuery(QUrl(link)).queryItemValue(QStringLiteral("_mid"));
    EXPECT_EQ(identity.size(), 32) << link.toStdString();
    // The link and a direct call must agree, so the identity has to come out the same from one
    // call to the next.
    EXPECT_EQ(identity, HyperLinkManager::machineIdentity());
    QFile file(QStringLiteral("/etc/machine-id"));
    // A system may have no such file, or none this user can read; the comparison is then skipped
    // and the test does not fail.
    if (file.open(QIODevice::ReadOnly)) {
        const QByteArray raw = file.readAll().trimmed();
        // Every text contains the empty text, so an empty file would make the check below fail for
        // no reason.
        if (!raw.isEmpty()) {
            // Case is ignored so that a copy of the id merely changed to upper case is found as
            // well.
            EXPECT_FALSE(link.contains(QString::fromLatin1(raw), Qt::CaseInsensitive));
        }
    }
}

// Only a bare program name is accepted. The command "true" starts when given by name yet is
// refused as "/bin/true", which shows that the path form is what is turned down; it suits the test
// because it exits at once and does nothing.
TEST(HyperLinkLaunch, RefusesPathsAndUnknownPrograms)
{
    EXPECT_FALSE(HyperLinkManager::launchApplication(QString()));
    EXPECT_FALSE(HyperLinkManager::launchApplication(QStringLiteral("/bin/true")));
    EXPECT_FALSE(HyperLinkManager::launchApplication(QStringLiteral("../true")));
    EXPECT_FALSE(HyperLinkManager::launchApplication(QStringLiteral("no-such-program-movira")));
    EXPECT_TRUE(HyperLinkManager::launchApplication(QStringLiteral("true")));
}

} // namespace
