#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// AES (CBC and ECB) and DES (ECB) with PKCS#7 padding over OpenSSL, in a private library
// context of their own (DES comes from OpenSSL's legacy provider, loaded there only).
//
// These exist for exchanges with servers that fix exactly these forms. They are NOT fit
// for protecting secrets: ECB shows repeated blocks, DES is broken, and the default
// initialization vectors below are fixed values. Nothing throws across this interface:
// a wrong key or IV length, or a failing cipher, gives a result without value and a text.
namespace crypto {

template <typename T>
struct CipherResult
{
    std::optional<T> value;
    QString error; // why there is no value

    explicit operator bool() const { return value.has_value(); }
    static CipherResult failure(const QString &why) { return {std::nullopt, why}; }
};

enum class CipherOperation { Encrypt, Decrypt };
enum class CipherMode { CBC, ECB };

// AES with PKCS#7 padding: a key of 16, 24 or 32 bytes; in CBC mode an IV of 16 bytes
// (ignored in ECB mode).
CipherResult<QByteArray> aesEncryptOrDecrypt(CipherOperation operation, const QByteArray &data, const QByteArray &key,
                                             const QByteArray &iv, CipherMode mode);
// DES-ECB with PKCS#7 padding: the key's first 8 bytes (a shorter key is refused).
CipherResult<QByteArray> desEncryptOrDecrypt(CipherOperation operation, const QByteArray &data, const QByteArray &key);

// AES-256-CBC under a key text: its first 32 bytes (Latin-1) are the key, its first 16 the
// IV. Encryption pads with PKCS#7 (a whole block when the length is a multiple of 16).
// Decryption removes the padding only when the last byte p is 1 to 16 and the last p
// bytes all equal p; otherwise the decrypted bytes come back whole. A key text shorter than
// 32 characters, or data that is not whole blocks, gives no value.
CipherResult<QByteArray> aes256DataEncrypt(const QString &keyText, const QByteArray &plainData);
CipherResult<QByteArray> aes256DataDecrypt(const QString &keyText, const QByteArray &cipherData);

// Pairs of hexadecimal digits (either case) to bytes; an odd last digit is ignored.
// Nothing for an empty text or a character that is not a hexadecimal digit.
std::optional<QByteArray> dataFromHexString(const QString &hex);

// Settings keys of the two default initialization vectors (16 bytes each) that the text
// methods use when no IV is given: one as a 16-character text, one as 32 hexadecimal
// digits. They have no value in the repository; without one, a call without IV fails.
inline constexpr const char *kDefaultTextIvKey = "Crypto.DefaultTextIV";
inline constexpr const char *kDefaultHexIvKey = "Crypto.DefaultHexIV";

} // namespace crypto

// The cipher methods of a string. Texts are encrypted from their UTF-8 bytes; "Base64"
// results are standard Base64 without line breaks. A missing IV (std::nullopt) means the
// configured default of the matching kind.
namespace NSStringCipher {

using crypto::CipherResult;

CipherResult<QString> aesEncryptWithKey(const QString &text, const QString &key, const std::optional<QString> &iv);
CipherResult<QString> aesEncryptWithHexKey(const QString &text, const QString &hexKey, const std::optional<QString> &hexIv);
CipherResult<QByteArray> aesEncryptWithDataKey(const QString &text, const QByteArray &key, const QByteArray &iv);
CipherResult<QString> aesBase64StringDecryptWithKey(const QString &base64, const QString &key,
                                                    const std::optional<QString> &iv);
CipherResult<QString> aesBase64StringDecryptWithHexKey(const QString &base64, const QString &hexKey,
                                                       const std::optional<QString> &hexIv);
CipherResult<QByteArray> aesDecryptWithData(const QByteArray &data, const QByteArray &key, const QByteArray &iv);

CipherResult<QString> aesECBEncryptWithKey(const QString &text, const QString &key);
CipherResult<QString> aesECBEncryptWithHexKey(const QString &text, const QString &hexKey);
CipherResult<QByteArray> aesECBEncryptWithDataKey(const QString &text, const QByteArray &key);
// These decrypt the text's own UTF-8 bytes (not Base64).
CipherResult<QString> aesECBDecryptWithHexKey(const QString &text, const QString &hexKey);
CipherResult<QByteArray> aesECBDecryptWithDataKey(const QString &text, const QByteArray &key);

CipherResult<QString> desEncryptWithKey(const QString &text, const QString &key);
CipherResult<QByteArray> desEncryptWithDataKey(const QString &text, const QByteArray &key);
CipherResult<QString> desDecryptWithKey(const QString &base64, const QString &key);
CipherResult<QByteArray> desDecryptWithData(const QByteArray &data, const QByteArray &key);

} // namespace NSStringCipher
