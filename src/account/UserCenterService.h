#pragma once

#include "account/ZXRequestService.h"

#include <QString>

// The catalogue of user-centre endpoints: each method builds the fields, picks the style
// and address, sends the request through ZXRequestService and adapts the outcome.
//
// Every block is called once, on the main thread, with (ok, object) as in ZXRequestService.
// On failure, the codes each endpoint knows get a localized "message" (the "code" stays);
// every other failure (the request layer's -1 included) comes unchanged. On success the
// block gets the payload, or the field named below. "app_id", "terminal_id" (the hashed
// machine identity), "mp_id" and "client_type" come from AccountConfig. Country codes are
// sent without "+"; optional texts the caller leaves empty are sent as "".
// A log-in reply with code 0 but without a "token" object that holds valid tokens
// (ZXTokenManager::isValidLogin()) fails with
// {"code": -1, "message": "response object is nil"} (the session must not be touched).
// No parameter or body reaches a log line.
class UserCenterService
{
public:
    using Block = ZXRequestService::Block;

    // POST /login/device (plain): "time", "app_id", "terminal_id", "sign". Gives "token".
    static void requestVisitorLoginWithFinished(Block block);
    // POST /login/account (plain): "account", "password", "country_code", "app_id", "terminal_id". Gives "token".
    static void requestLogin(const QString &account, const QString &password, const QString &country, Block block);
    // GET /login/wechat-qr (plain): "client_id", "mp_id", "app_id", "terminal_id". Gives the payload.
    static void requestWeChatQRCode(const QString &clientId, Block block);
    // POST /login/status (plain): "key". Gives the payload.
    static void requestWeChatLoginStatus(const QString &key, Block block);
    // GET /logout (bearer). Gives the reply's "res".
    static void requestLogout(Block block);
    // POST /index/push-token (bearer): "client_id". Gives the payload.
    static void requestBindPushToken(const QString &clientId, Block block);
    // GET /userinfo (bearer). Gives the reply's "res".
    static void requestUserInfo(Block block);
    // GET /verify/image (plain). Gives the payload.
    static void requestVerifyImage(Block block);
    // POST /verify/sms (signed query): "phone", "country_code", "type" = "1", "app_id". Gives the payload.
    static void requestSMSCodeWithPhone(const QString &phone, const QString &country, Block block);
    // POST /register/email (plain): "email", "lang", "password", "nickname", "nonce", "code",
    // "app_id", "terminal_id". Gives the payload.
    static void requestRegisterWithEmail(const QString &email, const QString &lang, const QString &password,
                                         const QString &name, const QString &nonce, const QString &code, Block block);
    // POST /register/phone (plain): "phone", "country_code", "password", "nickname", "nonce",
    // "code", "app_id", "terminal_id". Gives the payload.
    static void requestRegisterWithPhone(const QString &phone, const QString &country, const QString &password,
                                         const QString &name, const QString &nonce, const QString &code, Block block);
    // POST /login/phone (plain): "phone", "country_code", "password" (the SMS code), "app_id",
    // "terminal_id". Gives the payload (its "token" logs the user in).
    static void requestLoginWithSMSCode(const QString &phone, const QString &country, const QString &code, Block block);
    // GET /token/ticket (bearer): "app_id", "terminal_id". Gives the reply's "res".
    static void requestUserTicket(Block block);
    // GET /index/config (plain): "app_id". Gives the payload.
    static void requestIndexConfig(Block block);
    // POST /feedback/save (plain): "content", "extend", "app_id", "app_version", "terminal_id",
    // "client_type", "client_time" (a JSON number). Gives the payload.
    static void requestAddFeedback(const QString &content, const QString &extend, Block block);
    // GET /country-codes (plain). Gives the payload.
    static void requestCountryCodesWithFinished(Block block);

    // The device log-in signature: md5(terminal id + app id + time + suffix), lower case.
    static QString visitorLoginSign(const QString &terminalId, const QString &appId, const QString &time,
                                    const QString &suffix);
    // "+86" -> "86".
    static QString countryCode(const QString &country);
};
