/*
 * Turns one AccountScript into canned JSON replies and registers them by path on an HTTPS test
 * server, then gives a WebSocket test server its greeting and ping answer. The JSON replies go
 * through success(), which wraps a payload in the code/message/res envelope; accountTokenJson()
 * alone returns a bare object. The QR-code and avatar addresses inside the replies come from
 * https.url() and carry the server's port, so the HTTPS server has to be started before
 * scriptAccountServers() runs.
 */
#include "support/online/account_test_script.h"

#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace testing_support::online {

namespace {

QByteArray success(const QJsonValue &res)
{
    return QJsonDocument(QJsonObject{{QStringLiteral("code"), 0}, {QStringLiteral("message"), QStringLiteral("ok")},
                                     {QStringLiteral("res"), res}})
        .toJson(QJsonDocument::Compact);
}

// Both expiry fields are the same fixed number, so a script varies the two token strings and
// nothing else here.
QJsonObject tokenObject(const AccountScript &script)
{
    return {{QStringLiteral("access_token"), script.accessToken},
            {QStringLiteral("expire_time"), 1900000000},
            {QStringLiteral("refresh_token"), script.refreshToken},
            {QStringLiteral("refresh_expire_time"), 1900000000}};
}

} // namespace

// Gives the token object without the envelope; the log-in replies carry the same object under
// "res" and then "token".
QByteArray accountTokenJson(const AccountScript &script)
{
    return QJsonDocument(tokenObject(script)).toJson(QJsonDocument::Compact);
}

QByteArray accountUserInfoReply(const AccountScript &script, const QUrl &avatarUrl)
{
    return success(QJsonObject{{QStringLiteral("qwuid"), script.qwuid},
                               {QStringLiteral("user_bind_phone"), script.phone},
                               {QStringLiteral("user_nickname"), script.nickname},
                               {QStringLiteral("user_avatar"), avatarUrl.toString()},
                               {QStringLiteral("reg_type"), 2},
                               {QStringLiteral("verified"), 1}});
}

void scriptAccountServers(HttpsTestServer &https, WssTestServer &wss, const AccountScript &script)
{
    https.setFallbackReply(Reply::json(success(QJsonObject())));
    const QByteArray login = success(QJsonObject{{QStringLiteral("token"), tokenObject(script)}});
    // One prepared reply serves all three log-in paths, so the tokens are the same whichever way
    // the user signs in.
    for (const char *path : {"/v1/login/account", "/v1/login/phone", "/v1/login/device"})
        https.setReply(QString::fromLatin1(path), Reply::json(login));

    // Without an image argument servePng() paints its own pattern, so this picture does not encode
    // qrKey.
    https.servePng(QStringLiteral("/qr.png"));
    QImage avatar(64, 64, QImage::Format_RGB32);
    avatar.fill(script.avatarColour);
    https.servePng(QStringLiteral("/avatar.png"), avatar);
    https.setReply(QStringLiteral("/v1/login/wechat-qr"),
                   Reply::json(success(QJsonObject{{QStringLiteral("key"), script.qrKey},
                                                   {QStringLiteral("url"), https.url(QStringLiteral("/qr.png")).toString()},
                                                   {QStringLiteral("expire"), script.qrExpireSeconds}})));
    // Nobody scans the code here: the status stays "waiting".
    https.setReply(QStringLiteral("/v1/login/status"), Reply::json(success(QJsonObject{{QStringLiteral("status"), 0}})));
    https.setReply(QStringLiteral("/v1/userinfo"),
                   Reply::json(accountUserInfoReply(script, https.url(QStringLiteral("/avatar.png")))));
    // Here "res" is a JSON null, unlike the empty object that the push-token path and the fallback
    // give.
    https.setReply(QStringLiteral("/v1/logout"), Reply::json(success(QJsonValue::Null)));
    https.setReply(QStringLiteral("/v1/index/push-token"), Reply::json(success(QJsonObject())));
    https.setReply(QStringLiteral("/v1/token/ticket"),
                   Reply::json(success(QJsonObject{{QStringLiteral("ticket"), QStringLiteral("T-TEST-1")}})));
    https.setReply(QStringLiteral("/v1/country-codes"),
                   Reply::json(success(QJsonArray{QJsonObject{{QStringLiteral("code"), QStringLiteral("86")},
                                                              {QStringLiteral("name"), QStringLiteral("China")}},
                                                  QJsonObject{{QStringLiteral("code"), QStringLiteral("1")},
                                                              {QStringLiteral("name"), QStringLiteral("United States")}}})));

    wss.setGreeting({QString::fromUtf8(
        QJsonDocument(QJsonObject{{QStringLiteral("type"), QStringLiteral("init")}, {QStringLiteral("client_id"), script.clientId}})
            .toJson(QJsonDocument::Compact))});
    // The quoted word is looked for anywhere in the text, without parsing: {"type":"ping"} gets
    // one pong, and a message without "ping" in quotes gets an empty list, so no answer.
    wss.setTextHandler([](const QString &message) {
        return message.contains(QLatin1String("\"ping\"")) ? QStringList{QStringLiteral(R"({"type":"pong"})")} : QStringList{};
    });
}

} // namespace testing_support::online
