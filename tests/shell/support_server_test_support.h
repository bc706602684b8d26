#pragma once

// The support server's side of the protocol over the HTTPS test server: checks of the
// request signature, the encryption of "data" and the reading of records, and the
// settings that point the application's client at the server.
#include "platform/core/UserDefaults.h"
#include "platform/crypto/Digest.h"
#include "platform/crypto/SupportCrypto.h"
#include "shell/OnlineConfig.h"
#include "shell/base/JsonVariant.h"
#include "shell/base/TlsPolicy.h"
#include "support/online/https_test_server.h"

#include <QDateTime>

namespace support_server {

using testing_support::online::HttpsTestServer;
using testing_support::online::Reply;
using testing_support::online::Request;

inline const QString kAppId = QStringLiteral("56785206");
inline const QByteArray kAppKeyHex = "00112233445566778899aabbccddeeff";

inline QByteArray appKey() { return QByteArray::fromHex(kAppKeyHex); }

// Whether X-Sign is HMAC-SHA256(app key, X-Time "\n" path "\n" body) and X-Time is recent.
inline bool signatureValid(const Request &request)
{
    const QByteArray time = request.header("X-Time");
    if (qAbs(time.toLongLong() - QDateTime::currentSecsSinceEpoch()) > 300)
        return false;
    const QByteArray text = time + '\n' + request.path.toUtf8() + '\n' + request.body;
    return request.header("X-Sign")
           == crypto::hmac(crypto::DigestAlgorithm::SHA256, appKey(), text).toHex();
}

// "data" as the server sends it for `path` ("/version/upgrade").
inline QByteArray sealedData(const QString &path, const QByteArray &plaintext)
{
    const QByteArray key = crypto::hkdfSha256(appKey(), kAppId.toUtf8(), "support-data", 32);
    return crypto::aeadSeal(key, plaintext, "/v1.1" + path.toUtf8()).toBase64();
}

// Answers {"code": 0} to a correctly signed record, HTTP 403 to anything else.
inline Reply recordReply(const Request &request)
{
    if (!signatureValid(request) || !JsonVariant::parseObject(request.body))
        return Reply::json(R"({"code":403})", 403);
    return Reply::json(R"({"code":0})");
}

// The records the server accepted, in the order they came.
inline QList<QVariantMap> records(const HttpsTestServer &server)
{
    QList<QVariantMap> out;
    for (const Request &request : server.requests(QStringLiteral("/v1.1/record"))) {
        if (signatureValid(request)) {
            if (const auto record = JsonVariant::parseObject(request.body))
                out.append(*record);
        }
    }
    return out;
}

// A record's fields as "n=value" texts ("55=<name>:<contents>" for a file).
inline QStringList fieldTexts(const QVariantMap &record)
{
    QStringList texts;
    for (const QVariant &entry : record.value(QStringLiteral("fields")).toList()) {
        const QVariantMap field = entry.toMap();
        const QString n = field.value(QStringLiteral("n")).toString() + QLatin1Char('=');
        if (field.contains(QStringLiteral("i")))
            texts.append(n + field.value(QStringLiteral("i")).toString());
        else if (field.contains(QStringLiteral("s")))
            texts.append(n + field.value(QStringLiteral("s")).toString());
        else {
            const QVariantMap file = field.value(QStringLiteral("file")).toMap();
            texts.append(n + file.value(QStringLiteral("name")).toString() + QLatin1Char(':')
                         + QString::fromUtf8(QByteArray::fromBase64(file.value(QStringLiteral("content_b64")).toByteArray())));
        }
    }
    return texts;
}

// Points the application's settings at `server`, trusting the test authority in `caFile`.
inline void configure(const HttpsTestServer &server, const QString &caFile)
{
    UserDefaults &defaults = UserDefaults::standardUserDefaults();
    QString base = server.url(QStringLiteral("/")).toString();
    base.chop(1);
    defaults.setObject(base, OnlineConfig::kSupportBaseKey);
    defaults.setObject(caFile, TlsPolicy::kExtraCaCertificatesKey);
    defaults.setObject(QString::fromLatin1(kAppKeyHex), OnlineConfig::kAppKeyKey);
    defaults.setObject(kAppId, OnlineConfig::kAppIdKey);
    defaults.setObject(5000, OnlineConfig::kTransferTimeoutMsKey);
    defaults.setObject(50, OnlineConfig::kOutboxBackoffMsKey);
    defaults.setObject(200, OnlineConfig::kOutboxBackoffMaxMsKey);
}

} // namespace support_server
