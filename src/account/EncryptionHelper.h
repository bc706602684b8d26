#pragma once

#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <optional>

// The encrypted request style of the user centre: the parameters travel as one AES text,
// the request carries a token derived from a shared secret and a time stamp, and the
// reply's "res" comes back encrypted under a key derived from the reply's own time stamp.
//
// This is the server's scheme, kept exactly because the server checks exactly this: the
// key is MD5 of secret + time stamp and its Base64 form travels in the URL, so whoever
// sees the URL can read the data. Its protection is the TLS of the connection.
// The shared secret is a setting (AccountConfig::kEncryptionSecretKey); it never reaches a log line.
class EncryptionHelper
{
public:
    // MD5 of secret + time stamp as 32 upper-case hexadecimal characters; nothing without a time stamp.
    static std::optional<QString> getAESKeyWithSecret(const QString &secret, const std::optional<QString> &timestamp);
    // The key text's Base64, URL-encoded; nothing without a time stamp.
    static std::optional<QString> getTokenWithSecret(const QString &secret, const std::optional<QString> &timestamp);
    // The parameters as JSON text (written by the JSON library), AES-256-CBC under the key
    // text, Base64 with CR LF after every 64 characters, URL-encoded. Nothing when the
    // encryption fails.
    static std::optional<QString> getEncryptedDataWithDataDic(const QVariantMap &parameters, const QString &key);
    // The inverse: URL-decode, Base64-decode (characters outside the alphabet ignored),
    // decrypt, UTF-8, JSON. Nothing when any step fails.
    static std::optional<QVariant> getDecryptedDataWithDataStr(const QString &data, const QString &key);

    // Base64 with CR LF after every 64 characters.
    static QString base64WithLineBreaks(const QByteArray &bytes);
};
