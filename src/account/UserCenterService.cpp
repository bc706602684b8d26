/*
 * Builds the user-centre requests and translates their outcomes for the caller. A request method
 * gathers its fields, takes an address from ServerUrlManager, chooses one of ZXRequestService's
 * calling styles and wraps the caller's block in adapted(). When the answer comes, that wrapper
 * puts in the text for a code the endpoint knows, checks log-ins for a usable token and picks out
 * the part the caller wants. Nothing is kept here between calls: the identifiers and the signature
 * suffix are read afresh for each request that needs them.
 */
#include "account/UserCenterService.h"

#include "account/AccountConfig.h"
#include "account/HyperLinkManager.h"
#include "account/ServerUrlManager.h"
#include "account/ZXTokenManager.h"
#include "platform/crypto/Digest.h"
#include "shell/base/VersionUtil.h"
#include "shell/base/JsonVariant.h"
#include "uikit/ZXLocalization.h"

#include <QDateTime>

#include <map>

namespace {

using Block = UserCenterService::Block;
using CodeTexts = std::map<qint64, const char *>;

// What a successful call hands to its block.
enum class Extract {
    Payload,      // the payload as it came
    Token,        // the payload's "token" object (a log-in)
    PayloadLogin, // the payload, which must carry a "token" object (a log-in)
    ReplyRes,     // the whole reply's "res" (the bearer GETs)
};

// The literals passed here are plain ASCII; characters outside Latin-1 would come out garbled.
QString key(const char *text) { return QString::fromLatin1(text); }

// A log-in's payload carries a "token" object whose tokens can make a session.
bool hasToken(const QVariant &payload)
{
    const QVariant token = payload.toMap().value(key("token"));
    // A payload that is no map, or has no token, yields an invalid variant here, so the type test
    // fails and isValidLogin() is not asked.
    return token.typeId() == QMetaType::QVariantMap && ZXTokenManager::isValidLogin(token.toMap());
}

// The block the request layer calls: localized texts for the endpoint's known codes and
// the wanted field on success.
Block adapted(const CodeTexts &codeTexts, Extract extract, Block block)
{
    // The table and the block are captured by value because the answer can come after the request
    // method has returned. The table's texts are string literals, which live as long as the
    // program.
    return [codeTexts, extract, block = std::move(block)](bool ok, const QVariant &object) {
        // A null block is allowed: the request still goes out and its outcome is dropped.
        if (!block)
            return;
        if (!ok) {
            QVariantMap failure = object.toMap();
            const std::optional<qint64> code = JsonVariant::integerOf(failure.value(key("code")));
            if (code) {
                // Only "message" is replaced, the other fields stay. For requestLogin(), code 1002
                // gets the localized "The account or password is incorrect", while a code outside
                // the table, such as 1003, keeps the message it came with.
                const auto known = codeTexts.find(*code);
                if (known != codeTexts.end())
                    failure.insert(key("message"), ZXLocalizedString(key(known->second)));
            }
            return block(false, failure);
        }
        // Both log-in kinds go through the same token check and differ only in what is handed on.
        // A reply that fails it turns from a success into a failure, so the caller does not start
        // a session from it.
        const bool login = extract == Extract::Token || extract == Extract::PayloadLogin;
        if (login && !hasToken(object))
            return block(false, ZXRequestService::failure(-1, ZXLocalizedString(key("response object is nil"))));
        // There is no default case, so a compiler that checks switches over enums can point out a
        // new Extract value that was forgotten here.
        switch (extract) {
        case Extract::Payload:
        case Extract::PayloadLogin: return block(true, object);
        case Extract::Token: return block(true, object.toMap().value(key("token")));
        // A reply without "res" still counts as a success; the block then gets an invalid variant
        // and has to allow for it.
        case Extract::ReplyRes: return block(true, object.toMap().value(key("res")));
        }
    };
}

QString appId() { return AccountConfig::current().appId; }

// An optional text the caller left out goes as "" (never as null).
QString orEmpty(const QString &text) { return text.isNull() ? QString(QLatin1String("")) : text; }
QString terminalId() { return HyperLinkManager::machineIdentity(); }

} // namespace

QString UserCenterService::countryCode(const QString &country)
{
    // remove() edits in place, hence the copy. It takes out every plus sign, not just a leading
    // one, and a code without any comes back unchanged.
    QString code = country;
    return code.remove(QLatin1Char('+'));
}

QString UserCenterService::visitorLoginSign(const QString &terminalId, const QString &appId, const QString &time,
                                            const QString &suffix)
{
    // The parts are joined in this order without separators: terminal "T1", app "A", time "5" and
    // suffix "S" are digested as "T1A5S".
    return NSStringDigest::md5(terminalId + appId + time + suffix);
}

void UserCenterService::requestVisitorLoginWithFinished(Block block)
{
    // Seconds with the milliseconds as a fraction: 1700000000123 ms becomes "1700000000.123".
    // Sixteen significant digits leave room for the ten whole digits and the decimals, so the
    // number is not written with an exponent.
    const QString time = QString::number(double(QDateTime::currentMSecsSinceEpoch()) / 1000.0, 'g', 16);
    const QString terminal = terminalId();
    const QString app = appId();
    // The same three variables fill the fields and the signature. Reading the clock a second time
    // for the signature could give another time than the one sent, and the two would no longer
    // match.
    const QVariantMap fields{{key("time"), time},
                             {key("app_id"), app},
                             {key("terminal_id"), terminal},
                             {key("sign"), visitorLoginSign(terminal, app, time, AccountConfig::current().visitorSignSuffix)}};
    ZXRequestService::postRequestWithURL(ServerUrlManager::requestVisitorLoginUrl(), fields,
                                         adapted({{1001, "Signature error"}}, Extract::Token, std::move(block)));
}

void UserCenterService::requestLogin(const QString &account, const QString &password, const QString &country, Block block)
{
    const QVariantMap fields{{key("account"), account},
                             {key("password"), password},
                             {key("country_code"), countryCode(country)},
                             {key("app_id"), appId()},
                             {key("terminal_id"), terminalId()}};
    // Each endpoint has its own table because the same code means different things: 1001 is an
    // empty field here, a wrong signature for the visitor log-in and a malformed number for the
    // phone calls.
    ZXRequestService::postRequestWithURL(ServerUrlManager::requestLoginUrl(), fields,
                                         adapted({{1001, "Account or password cannot be empty"},
                                                  {1002, "The account or password is incorrect"},
                                                  {2200, "Your account has been locked"}},
                                                 Extract::Token, std::move(block)));
}

void UserCenterService::requestWeChatQRCode(const QString &clientId, Block block)
{
    const QVariantMap fields{{key("client_id"), orEmpty(clientId)},
                             {key("mp_id"), AccountConfig::current().qrMpId},
                             {key("app_id"), appId()},
                             {key("terminal_id"), terminalId()}};
    // With an empty table, failures keep the message they arrived with.
    ZXRequestService::getRequestWithURL(ServerUrlManager::requestWeChatQRCodeUrl(), fields,
                                        adapted({}, Extract::Payload, std::move(block)));
}

void UserCenterService::requestWeChatLoginStatus(const QString &qrKey, Block block)
{
    // The parameter is not called key as in the header, because that name would hide the helper
    // key() needed for the field name. A success is passed on without a token check, so ok alone
    // does not tell the caller that somebody has logged in; the payload has to be examined.
    ZXRequestService::postRequestWithURL(ServerUrlManager::requestLoginStatusUrl(), {{key("key"), qrKey}},
                                         adapted({{1404, "The key is expired or invalid"}}, Extract::Payload,
                                                 std::move(block)));
}

void UserCenterService::requestLogout(Block block)
{
    // This method clears no local session itself; it sends the request and passes on the answer.
    ZXRequestService::getOAuthRequestWithURL(ServerUrlManager::requestLogoutUrl(), {},
                                             adapted({}, Extract::ReplyRes, std::move(block)));
}

void UserCenterService::requestBindPushToken(const QString &clientId, Block block)
{
    // The id goes out as given, without orEmpty(), unlike in requestWeChatQRCode().
    ZXRequestService::postOAuthRequestWithURL(ServerUrlManager::requestBindTokenUrl(), {{key("client_id"), clientId}},
                                              adapted({}, Extract::Payload, std::move(block)));
}

void UserCenterService::requestUserInfo(Block block)
{
    ZXRequestService::getOAuthRequestWithURL(ServerUrlManager::requestUserInfoUrl(), {},
                                             adapted({}, Extract::ReplyRes, std::move(block)));
}

void UserCenterService::requestVerifyImage(Block block)
{
    ZXRequestService::getRequestWithURL(ServerUrlManager::requestVerifyImageUrl(), {},
                                        adapted({}, Extract::Payload, std::move(block)));
}

void UserCenterService::requestSMSCodeWithPhone(const QString &phone, const QString &country, Block block)
{
    // key() serves for a value here too: "type" is sent as the text "1", not as a number.
    const QVariantMap fields{{key("phone"), phone},
                             {key("country_code"), countryCode(country)},
                             {key("type"), key("1")},
                             {key("app_id"), appId()}};
    // This is the one request here sent in the query style.
    ZXRequestService::postQueryRequestWithURL(ServerUrlManager::requestVerifySMSUrl(), fields,
                                              adapted({}, Extract::Payload, std::move(block)));
}

void UserCenterService::requestRegisterWithEmail(const QString &email, const QString &lang, const QString &password,
                                                 const QString &name, const QString &nonce, const QString &code,
                                                 Block block)
{
    const QVariantMap fields{{key("email"), email},         {key("lang"), orEmpty(lang)},
                             {key("password"), password},   {key("nickname"), orEmpty(name)},
                             {key("nonce"), orEmpty(nonce)}, {key("code"), orEmpty(code)},
                             {key("app_id"), appId()},      {key("terminal_id"), terminalId()}};
    // Registering is not treated as a log-in: Extract::Payload hands the payload on without
    // looking for a token.
    ZXRequestService::postRequestWithURL(ServerUrlManager::requestRegisterEmailUrl(), fields,
                                         adapted({{2100, "The mailbox is registered"}}, Extract::Payload,
                                                 std::move(block)));
}

void UserCenterService::requestRegisterWithPhone(const QString &phone, const QString &country, const QString &password,
                                                 const QString &name, const QString &nonce, const QString &code,
                                                 Block block)
{
    const QVariantMap fields{{key("phone"), phone},
                             {key("country_code"), countryCode(country)},
                             {key("password"), password},
                             {key("nickname"), orEmpty(name)},
                             {key("nonce"), orEmpty(nonce)},
                             {key("code"), orEmpty(code)},
                             {key("app_id"), appId()},
                             {key("terminal_id"), terminalId()}};
    // 2100 and 2001 both report a phone that is taken, but each keeps its own text.
    ZXRequestService::postRequestWithURL(ServerUrlManager::requestRegisterPhoneUrl(), fields,
                                         adapted({{1001, "Incorrect phone number format"},
                                                  {2100, "Your phone is already registered"},
                                                  {2001, "The phone has been registered or bound"}},
                                                 Extract::Payload, std::move(block)));
}

void UserCenterService::requestLoginWithSMSCode(const QString &phone, const QString &country, const QString &code,
                                                Block block)
{
    const QVariantMap fields{{key("phone"), phone},
                             {key("country_code"), countryCode(country)},
                             {key("password"), code},
                             {key("app_id"), appId()},
                             {key("terminal_id"), terminalId()}};
    // The token is checked as in requestLogin(), but the block gets the whole payload and must
    // take "token" out of it; requestLogin() hands over the token map itself.
    ZXRequestService::postRequestWithURL(ServerUrlManager::requestSMSLoginUrl(), fields,
                                         adapted({{1001, "Incorrect phone number format"},
                                                  {1300, "Your verification code is incorrect"}},
                                                 Extract::PayloadLogin, std::move(block)));
}

void UserCenterService::requestUserTicket(Block block)
{
    // Unlike the other bearer GETs, logout and user info, this one carries fields.
    ZXRequestService::getOAuthRequestWithURL(ServerUrlManager::requestUserTicketUrl(),
                                             {{key("app_id"), appId()}, {key("terminal_id"), terminalId()}},
                                             adapted({}, Extract::ReplyRes, std::move(block)));
}

void UserCenterService::requestIndexConfig(Block block)
{
    ZXRequestService::getRequestWithURL(ServerUrlManager::requestIndexConfigUrl(), {{key("app_id"), appId()}},
                                        adapted({}, Extract::Payload, std::move(block)));
}

void UserCenterService::requestAddFeedback(const QString &content, const QString &extend, Block block)
{
    // "client_time" stays a double and so travels as a number, whereas the visitor log-in sends
    // its time as text because that text is also signed.
    const QVariantMap fields{{key("content"), content},
                             {key("extend"), orEmpty(extend)},
                             {key("app_id"), appId()},
                             {key("app_version"), VersionUtil::fullVersion()},
                             {key("terminal_id"), terminalId()},
                             {key("client_type"), AccountConfig::current().clientType},
                             {key("client_time"), double(QDateTime::currentMSecsSinceEpoch()) / 1000.0}};
    ZXRequestService::postRequestWithURL(ServerUrlManager::requestSaveFeedbackUrl(), fields,
                                         adapted({}, Extract::Payload, std::move(block)));
}

void UserCenterService::requestCountryCodesWithFinished(Block block)
{
    ZXRequestService::getRequestWithURL(ServerUrlManager::requestCountryCodesUrl(), {},
                                        adapted({}, Extract::Payload, std::move(block)));
}
