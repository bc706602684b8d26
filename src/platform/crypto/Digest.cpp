/*
 * Computes digests and HMACs in one call each through OpenSSL and turns them into hexadecimal
 * text. The text functions convert their strings to UTF-8, pass the bytes to digest or hmac, and
 * send the raw result through hexText. No results are kept between calls. A failing library call
 * leaves as std::runtime_error, so a caller never receives an empty text in place of a digest.
 */
#include "platform/crypto/Digest.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <memory>
#include <stdexcept>

namespace crypto {
namespace {

// The returned descriptors are constant objects owned by OpenSSL, so callers must not free them.
const EVP_MD *evpDigest(DigestAlgorithm algorithm)
{
    switch (algorithm) {
    case DigestAlgorithm::MD5: return EVP_md5();
    case DigestAlgorithm::SHA1: return EVP_sha1();
    case DigestAlgorithm::SHA224: return EVP_sha224();
    case DigestAlgorithm::SHA256: return EVP_sha256();
    case DigestAlgorithm::SHA384: return EVP_sha384();
    case DigestAlgorithm::SHA512: return EVP_sha512();
    }
    // Reached only by a value outside the enumerators, such as one cast from an integer. With no
    // default label in the switch, a compiler can still warn when a new enumerator has no case.
    return EVP_sha256();
}

} // namespace

QByteArray digest(DigestAlgorithm algorithm, const QByteArray &message)
{
    // Sized for the largest digest OpenSSL offers; `length` receives the bytes really written, for
    // example 16 for MD5 and 64 for SHA-512.
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    // One-shot digests fail only when the library cannot allocate: that is not a result.
    if (EVP_Digest(message.constData(), size_t(message.size()), out, &length, evpDigest(algorithm), nullptr) != 1)
        throw std::runtime_error("EVP_Digest failed");
    // Copies just the written part, since `out` ends with this call.
    return QByteArray(reinterpret_cast<const char *>(out), int(length));
}

QByteArray hmac(DigestAlgorithm algorithm, const QByteArray &key, const QByteArray &message)
{
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    // An empty key is a valid HMAC key; OpenSSL wants a non-null pointer for it.
    static const unsigned char emptyKey = 0;
    // The substitute byte is never read as key material, because the length passed with it is
    // still key.size(), which is 0.
    const void *keyBytes = key.isEmpty() ? static_cast<const void *>(&emptyKey) : key.constData();
    if (!HMAC(evpDigest(algorithm), keyBytes, int(key.size()), reinterpret_cast<const unsigned char *>(message.constData()),
              size_t(message.size()), out, &length))
        throw std::runtime_error("HMAC failed");
    return QByteArray(reinterpret_cast<const char *>(out), int(length));
}

QString hexText(const QByteArray &bytes, HexCase letterCase)
{
    // toHex writes lower-case digits, so only the upper-case form needs a conversion: bytes 0A FF
    // give "0aff", then "0AFF".
    const QString hex = QString::fromLatin1(bytes.toHex());
    return letterCase == HexCase::Upper ? hex.toUpper() : hex;
}

} // namespace crypto

namespace NSStringDigest {
namespace {

using crypto::DigestAlgorithm;
using crypto::HexCase;

QString digestText(DigestAlgorithm algorithm, const QString &text, HexCase letterCase)
{
    return crypto::hexText(crypto::digest(algorithm, text.toUtf8()), letterCase);
}

// Takes the text before the key, while crypto::hmac takes the key first. Both are byte arrays
// there, so swapping them would compile and give a different result.
QString hmacText(DigestAlgorithm algorithm, const QString &text, const QString &key)
{
    return crypto::hexText(crypto::hmac(algorithm, key.toUtf8(), text.toUtf8()), HexCase::Upper);
}

} // namespace

// The one text function here with lower-case output; comparing it with md5Hash needs a
// case-insensitive comparison.
QString md5(const QString &text) { return digestText(DigestAlgorithm::MD5, text, HexCase::Lower); }
QString md5Hash(const QString &text) { return digestText(DigestAlgorithm::MD5, text, HexCase::Upper); }
QString sha1Hash(const QString &text) { return digestText(DigestAlgorithm::SHA1, text, HexCase::Upper); }
QString sha224Hash(const QString &text) { return digestText(DigestAlgorithm::SHA224, text, HexCase::Upper); }
QString sha256Hash(const QString &text) { return digestText(DigestAlgorithm::SHA256, text, HexCase::Upper); }
QString sha384Hash(const QString &text) { return digestText(DigestAlgorithm::SHA384, text, HexCase::Upper); }
QString sha512Hash(const QString &text) { return digestText(DigestAlgorithm::SHA512, text, HexCase::Upper); }
QString hmacMD5WithKey(const QString &text, const QString &key) { return hmacText(DigestAlgorithm::MD5, text, key); }
QString hmacSHA1WithKey(const QString &text, const QString &key) { return hmacText(DigestAlgorithm::SHA1, text, key); }
QString hmacSHA224WithKey(const QString &text, const QString &key) { return hmacText(DigestAlgorithm::SHA224, text, key); }
QString hmacSHA256WithKey(const QString &text, const QString &key) { return hmacText(DigestAlgorithm::SHA256, text, key); }
QString hmacSHA384WithKey(const QString &text, const QString &key) { return hmacText(DigestAlgorithm::SHA384, text, key); }
QString hmacSHA512WithKey(const QString &text, const QString &key) { return hmacText(DigestAlgorithm::SHA512, text, key); }

QString stringFromBytes(const unsigned char *bytes, qsizetype length)
{
    // The length check also matters to QByteArray, which treats a negative size as a request to
    // read up to a terminating zero.
    if (!bytes || length <= 0)
        return {};
    return crypto::hexText(QByteArray(reinterpret_cast<const char *>(bytes), length), crypto::HexCase::Upper);
}

} // namespace NSStringDigest
