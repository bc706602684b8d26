// The encrypted style of ZXRequestService and its helpers (see EncryptionHelper.h).
#include "account/AccountConfig.h"
#include "account/EncryptionHelper.h"
#include "account/ZXHTTPSessionManager.h"
#include "account/ZXRequestService.h"
#include "platform/crypto/CipherUtil.h"
#include "platform/crypto/Digest.h"
#include "shell/base/JsonVariant.h"
#include "shell/base/RemoteReply.h"
#include "uikit/QKStringHelpers.h"
#include "uikit/ZXLocalization.h"

#include <QDateTime>

// The key is the MD5 digest of the secret directly followed by the timestamp: secret "abc" with
// timestamp "1700" is hashed as "abc1700". A request uses the local time, a reply the stmp it
// carries, so one exchange can work with two different keys.
std::optional<QString> EncryptionHelper::getAESKeyWithSecret(const QString &secret, const std::optional<QString> &timestamp)
{
    // A missing timestamp gives no key, but an empty one is still hashed, as the secret alone.
    if (!timestamp)
        return std::nullopt;
    return NSStringDigest::md5Hash(secret + *timestamp);
}

// Derives the key again and turns its text into Base64, which is URL-encoded because it can hold
// "+", "/" and "=". The result is missing only when the timestamp is, which is why sendEncrypted()
// can dereference it without a check.
std::optional<QString> EncryptionHelper::getTokenWithSecret(const QString &secret, const std::optional<QString> &timestamp)
{
    const std::optional<QString> key = getAESKeyWithSecret(secret, timestamp);
    if (!key)
        return std::nullopt;
    return qk::URLEncodeString(QString::fromLatin1(key->toUtf8().toBase64()));
}

// Lines hold 64 characters and are joined by CR LF, with none after the last: 100 bytes give 136
// characters, so lines of 64, 64 and 8. Empty input gives an empty string.
QString EncryptionHelper::base64WithLineBreaks(const QByteArray &bytes)
{
    const QString base64 = QString::fromLatin1(bytes.toBase64());
    QStringList lines;
    for (qsizetype i = 0; i < base64.size(); i += 64)
        lines.append(base64.mid(i, 64));
    return lines.join(QStringLiteral("\r\n"));
}

// The order is JSON, cipher, Base64 in lines, URL encoding; getDecryptedDataWithDataStr() undoes
// these steps from the last to the first, so a change here needs its counterpart there.
std::optional<QString> EncryptionHelper::getEncryptedDataWithDataDic(const QVariantMap &parameters, const QString &key)
{
    const crypto::CipherResult<QByteArray> encrypted =
        crypto::aes256DataEncrypt(key, JsonVariant::write(QVariant(parameters)));
    if (!encrypted)
        return std::nullopt;
    return qk::URLEncodeString(base64WithLineBreaks(*encrypted.value));
}

std::optional<QVariant> EncryptionHelper::getDecryptedDataWithDataStr(const QString &data, const QString &key)
{
    const std::optional<QString> decoded = qk::URLDecodeString(data);
    if (!decoded)
        return std::nullopt;
    // Only Base64 characters are kept, so the line breaks after every 64 characters do not reach
    // the decoder.
    QByteArray alphabet;
    for (QChar c : *decoded) {
        const char16_t u = c.unicode();
        if ((u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') || u == '+' || u == '/' || u == '=')
            alphabet.append(char(u));
    }
    const auto bytes = QByteArray::fromBase64Encoding(alphabet);
    // Text without any Base64 characters decodes to nothing and ends here, before the cipher is
    // asked.
    if (!bytes || bytes.decoded.isEmpty())
        return std::nullopt;
    const crypto::CipherResult<QByteArray> plain = crypto::aes256DataDecrypt(key, bytes.decoded);
    if (!plain)
        return std::nullopt;
    return RemoteReply::parse(*plain.value).value;
}

namespace {

// Key and payload are made on the calling thread; the request itself is sent from the main thread.
void sendEncrypted(ZXHTTPSessionManager::Method method, const QString &url, const QVariantMap &paraDic,
                   ZXRequestService::Block block)
{
    // One copy of the settings serves the whole exchange, so key, token and reply key come from
    // the same secret even if the settings change meanwhile.
    const AccountConfig config = AccountConfig::current();
    // Whole seconds, rounded to the nearest: 1700000000500 ms becomes "1700000001". The same text
    // goes into the key and into the stmp parameter, so the two must not be computed separately.
    const QString timestamp = QString::number(qRound64(double(QDateTime::currentMSecsSinceEpoch()) / 1000.0));
    const std::optional<QString> key = EncryptionHelper::getAESKeyWithSecret(config.encryptionSecret, timestamp);
    const std::optional<QString> data =
        key ? EncryptionHelper::getEncryptedDataWithDataDic(paraDic, *key) : std::optional<QString>();
    // Everything is captured by value, since the caller's url and block may be gone when this
    // runs.
    ZXRequestService::onMainThread([=] {
        if (config.encryptionSecret.isEmpty() || !data) {
            // Without the shared secret (a deployment setting) nothing can be sent.
            HttpResponse refused = HttpResponse::failure(ZXLocalizedString(QStringLiteral("account_request_error_other")));
            // Queued, so that a caller on the main thread has returned before its block hears of
            // the refusal.
            QMetaObject::invokeMethod(
                &ZXHTTPSessionManager::manager(),
                [refused, block] { ZXRequestService::unwrap(ZXRequestService::Style::Plain, refused, block); },
                Qt::QueuedConnection);
            return;
        }
        // An empty url stays empty so that send() refuses it; with a query attached it would no
        // longer look empty. The four values go into one arg() call because chained calls would
        // take a percent sequence inside an encoded value for a placeholder.
        const QString target = url.isEmpty() ? url
                                             : QStringLiteral("%1?appid=%2&stmp=%3&token=%4")
                                                   .arg(url, config.encryptionAppId, timestamp,
                                                        *EncryptionHelper::getTokenWithSecret(config.encryptionSecret,
                                                                                              timestamp));
        const QVariantMap parameters{{QStringLiteral("data"), *data}};
        ZXHTTPSessionManager::manager().send(
            method, target, parameters, {}, [block, secret = config.encryptionSecret](const HttpResponse &response) {
                const std::optional<QVariantMap> reply = response.ok ? response.json() : std::nullopt;
                // A missing code counts as 0 and so as success; one that cannot be read as an
                // integer counts as -1 and fails.
                const bool success =
                    reply && JsonVariant::integerOf(reply->value(QStringLiteral("code"), 0)).value_or(-1) == 0;
                if (!success || !block)
                    return ZXRequestService::unwrap(ZXRequestService::Style::Plain, response, block);
                // Success without "res" is passed on as an invalid QVariant, unlike a "res" that
                // cannot be decrypted.
                if (!reply->contains(QStringLiteral("res")))
                    return block(true, QVariant());
                const QVariant stmp = reply->value(QStringLiteral("stmp"));
                const QString sealed = reply->value(QStringLiteral("res")).toString();
                // Decrypted and read off the main thread.
                RemoteReply::readAsync<std::optional<QVariant>>(
                    [secret, stmp, sealed] {
                        // The key comes from the reply's own stmp, not from the request's time.
                        // Without a stmp there is no key, and the block gets a failure.
                        const std::optional<QString> replyKey = EncryptionHelper::getAESKeyWithSecret(
                            secret, stmp.isValid() ? std::optional<QString>(stmp.toString()) : std::nullopt);
                        return replyKey ? EncryptionHelper::getDecryptedDataWithDataStr(sealed, *replyKey)
                                        : std::nullopt;
                    },
                    nullptr,
                    [block](const std::optional<QVariant> &payload) {
                        // A payload that does not decrypt is no success with nothing in it.
                        if (!payload)
                            return block(false, ZXRequestService::failure(
                                                    -1, ZXLocalizedString(QStringLiteral("response object is nil"))));
                        block(true, *payload);
                    });
            });
    });
}

} // namespace

void ZXRequestService::postEncryptRequestWithURL(const QString &url, const QVariantMap &paraDic, Block block)
{
    sendEncrypted(ZXHTTPSessionManager::Method::Post, url, paraDic, std::move(block));
}

// Here the sealed "data" value travels in the query, after appid, stmp and token, while the POST
// style puts it into the JSON body.
void ZXRequestService::getEncryptRequestWithURL(const QString &url, const QVariantMap &paraDic, Block block)
{
    sendEncrypted(ZXHTTPSessionManager::Method::Get, url, paraDic, std::move(block));
}
