#pragma once

#include <QByteArray>
#include <QString>

// Message digests and keyed digests over OpenSSL's EVP interface, and the hexadecimal
// texts of them that the account code and the machine identity use.
namespace crypto {

enum class DigestAlgorithm { MD5, SHA1, SHA224, SHA256, SHA384, SHA512 };

// The digest of `message`.
QByteArray digest(DigestAlgorithm algorithm, const QByteArray &message);
// The HMAC of `message` under `key`.
QByteArray hmac(DigestAlgorithm algorithm, const QByteArray &key, const QByteArray &message);

// Bytes as hexadecimal text, two characters a byte.
enum class HexCase { Lower, Upper };
QString hexText(const QByteArray &bytes, HexCase letterCase);

} // namespace crypto

// The digest texts of a string, each computed over its UTF-8 bytes.
namespace NSStringDigest {

QString md5(const QString &text);      // 32 lower-case hexadecimal characters
QString md5Hash(const QString &text);  // the same in upper case
QString sha1Hash(const QString &text); // the others: upper-case hexadecimal
QString sha224Hash(const QString &text);
QString sha256Hash(const QString &text);
QString sha384Hash(const QString &text);
QString sha512Hash(const QString &text);
QString hmacMD5WithKey(const QString &text, const QString &key);
QString hmacSHA1WithKey(const QString &text, const QString &key);
QString hmacSHA224WithKey(const QString &text, const QString &key);
QString hmacSHA256WithKey(const QString &text, const QString &key);
QString hmacSHA384WithKey(const QString &text, const QString &key);
QString hmacSHA512WithKey(const QString &text, const QString &key);
// The bytes as upper-case hexadecimal, two characters a byte.
QString stringFromBytes(const unsigned char *bytes, qsizetype length);

} // namespace NSStringDigest
