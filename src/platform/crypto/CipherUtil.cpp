/*
 * Encrypts and decrypts bytes with AES and DES through OpenSSL, and wraps that for text, Base64
 * and hexadecimal. The functions in crypto check the lengths they depend on and hand over to
 * runCipher(), which does one whole operation in a library context shared by the process. Those in
 * NSStringCipher turn their arguments into bytes, call the former and encode the result where they
 * return text. Failures travel as CipherResult values: a key, IV or input that could not be
 * decoded is passed on with its error text, and the cipher is not run.
 */
#include "platform/crypto/CipherUtil.h"

#include "platform/core/UserDefaults.h"

#include <openssl/evp.h>
#include <openssl/provider.h>

#include <memory>
#include <mutex>

namespace crypto {
namespace {

// A library context of our own, so the legacy provider (DES) is loaded nowhere else.
struct CipherLibrary
{
    OSSL_LIB_CTX *context = nullptr;
    bool legacyLoaded = false;

    CipherLibrary()
    {
        context = OSSL_LIB_CTX_new();
        // The pointer then stays null for the life of the process, and each runCipher() reports
        // the failure.
        if (!context)
            return;
        // Loading a provider by hand stops OpenSSL from loading the default one by itself, so it
        // is named here too; AES comes from it.
        OSSL_PROVIDER_load(context, "default");
        // A missing legacy provider is only remembered: desEncryptOrDecrypt() looks at the flag,
        // and AES works without it.
        legacyLoaded = OSSL_PROVIDER_load(context, "legacy") != nullptr;
    }
};

CipherLibrary &library()
{
    static CipherLibrary instance; // lives for the process; thread-safe initialisation
    return instance;
}

// One deleter for both OpenSSL types, so that each early return of runCipher() frees what was made
// before it.
struct CipherFree
{
    void operator()(EVP_CIPHER *cipher) const { EVP_CIPHER_free(cipher); }
    void operator()(EVP_CIPHER_CTX *context) const { EVP_CIPHER_CTX_free(context); }
};

// Runs one whole cipher operation; `padding` switches OpenSSL's PKCS#7 padding.
CipherResult<QByteArray> runCipher(const char *name, CipherOperation operation, const QByteArray &data,
                                   const QByteArray &key, const QByteArray &iv, bool padding)
{
    CipherLibrary &lib = library();
    if (!lib.context)
        return CipherResult<QByteArray>::failure(QStringLiteral("the cipher library could not be set up"));
    std::unique_ptr<EVP_CIPHER, CipherFree> cipher(EVP_CIPHER_fetch(lib.context, name, nullptr));
    if (!cipher)
        return CipherResult<QByteArray>::failure(QStringLiteral("the cipher %1 is not available").arg(QLatin1String(name)));
    std::unique_ptr<EVP_CIPHER_CTX, CipherFree> context(EVP_CIPHER_CTX_new());
    const auto *keyBytes = reinterpret_cast<const unsigned char *>(key.constData());
    // ECB callers pass an empty IV, which goes to OpenSSL as null.
    const auto *ivBytes = iv.isEmpty() ? nullptr : reinterpret_cast<const unsigned char *>(iv.constData());
    // The padding is switched after the initialisation, which sets the context up, and before the
    // first data goes in.
    if (!context ||
        EVP_CipherInit_ex2(context.get(), cipher.get(), keyBytes, ivBytes, operation == CipherOperation::Encrypt ? 1 : 0,
                           nullptr) != 1 ||
        EVP_CIPHER_CTX_set_padding(context.get(), padding ? 1 : 0) != 1)
        return CipherResult<QByteArray>::failure(QStringLiteral("Encrypt Error!"));

    const int blockSize = EVP_CIPHER_get_block_size(cipher.get());
    // One spare block is enough: padding adds between 1 byte and a whole block, so 16 bytes of AES
    // input become 32, which is just what fits.
    QByteArray out(data.size() + blockSize, Qt::Uninitialized);
    int written = 0;
    int finalWritten = 0;
    auto *outBytes = reinterpret_cast<unsigned char *>(out.data());
    // The final call writes after what the update wrote. With padding on, it adds the last block
    // when encrypting and checks and removes the padding when decrypting; with padding off, it
    // fails unless the data was whole blocks.
    if (EVP_CipherUpdate(context.get(), outBytes, &written, reinterpret_cast<const unsigned char *>(data.constData()),
                         int(data.size())) != 1 ||
        EVP_CipherFinal_ex(context.get(), outBytes + written, &finalWritten) != 1)
        return CipherResult<QByteArray>::failure(QStringLiteral("Encrypt Error!"));
    out.truncate(written + finalWritten);
    return {out, {}};
}

QByteArray pkcs7Padded(const QByteArray &data, int blockSize)
{
    // Data that already fills its blocks gets one block more: for blocks of 16, 13 bytes get 3
    // bytes of value 3, and 16 bytes get 16 of value 16. The last byte therefore always tells the
    // length of the padding.
    const int pad = blockSize - int(data.size() % blockSize);
    return data + QByteArray(pad, char(pad));
}

// Takes off what pkcs7Padded() added, but returns the data as it came when its end is not valid
// padding. For blocks of 16, an end of 3, 3, 3 loses three bytes, while an end of 5, 3, 3 stays
// whole.
QByteArray lenientlyUnpadded(const QByteArray &data, int blockSize)
{
    if (data.isEmpty())
        return data;
    const int pad = static_cast<unsigned char>(data.back());
    // The comparison with the data's size keeps the loop's first index from falling below 0.
    if (pad < 1 || pad > blockSize || pad > data.size())
        return data;
    for (qsizetype i = data.size() - pad; i < data.size(); ++i) {
        if (static_cast<unsigned char>(data.at(i)) != pad)
            return data;
    }
    return data.left(data.size() - pad);
}

// The value 0 to 15 of an ASCII hexadecimal digit in either case, or -1. Digits of other scripts,
// which QChar::isDigit() would accept, give -1 as well.
int hexDigit(QChar c)
{
    const char16_t u = c.unicode();
    if (u >= '0' && u <= '9')
        return u - '0';
    if (u >= 'a' && u <= 'f')
        return u - 'a' + 10;
    if (u >= 'A' && u <= 'F')
        return u - 'A' + 10;
    return -1;
}

} // namespace

CipherResult<QByteArray> aesEncryptOrDecrypt(CipherOperation operation, const QByteArray &data, const QByteArray &key,
                                             const QByteArray &iv, CipherMode mode)
{
    if (key.size() != 16 && key.size() != 24 && key.size() != 32)
        return CipherResult<QByteArray>::failure(
            QStringLiteral("Length of key is wrong. Length of key should be 16, 24 or 32(128, 192 or 256bits)"));
    if (mode == CipherMode::CBC && iv.size() != 16)
        return CipherResult<QByteArray>::failure(QStringLiteral("Length of iv is wrong. Length of iv should be 16(128bits)"));
    // The key's length picks the cipher: 24 bytes in CBC mode give "AES-192-CBC". The check above
    // leaves no other sizes than OpenSSL has names for.
    const QByteArray name = "AES-" + QByteArray::number(key.size() * 8) + (mode == CipherMode::CBC ? "-CBC" : "-ECB");
    // In ECB mode an IV is neither checked nor used.
    return runCipher(name.constData(), operation, data, key, mode == CipherMode::CBC ? iv : QByteArray(), true);
}

CipherResult<QByteArray> desEncryptOrDecrypt(CipherOperation operation, const QByteArray &data, const QByteArray &key)
{
    if (key.size() < 8)
        return CipherResult<QByteArray>::failure(QStringLiteral("Length of key is wrong. DES needs a key of 8 bytes"));
    if (!library().legacyLoaded)
        return CipherResult<QByteArray>::failure(QStringLiteral("DES is not available (no legacy provider)"));
    // A longer key is accepted, and its first 8 bytes are used.
    return runCipher("DES-ECB", operation, data, key.left(8), {}, true);
}

CipherResult<QByteArray> aes256DataEncrypt(const QString &keyText, const QByteArray &plainData)
{
    if (keyText.size() < 32)
        return CipherResult<QByteArray>::failure(QStringLiteral("the key text is shorter than 32 characters"));
    // Latin-1 gives one byte for each UTF-16 unit, so the 32 characters checked above are at least
    // 32 bytes here and left(32) is a full key.
    const QByteArray key = keyText.toLatin1();
    // pkcs7Padded() has already filled the last block, so OpenSSL's own padding is off; left on,
    // it would add a second block of padding.
    return runCipher("AES-256-CBC", CipherOperation::Encrypt, pkcs7Padded(plainData, 16), key.left(32), key.left(16),
                     false);
}

CipherResult<QByteArray> aes256DataDecrypt(const QString &keyText, const QByteArray &cipherData)
{
    if (keyText.size() < 32)
        return CipherResult<QByteArray>::failure(QStringLiteral("the key text is shorter than 32 characters"));
    if (cipherData.size() % 16 != 0)
        return CipherResult<QByteArray>::failure(QStringLiteral("the data is not whole blocks"));
    const QByteArray key = keyText.toLatin1();
    // OpenSSL's padding is off here so that data without valid padding is still returned, whole,
    // by lenientlyUnpadded() and does not end as a failure.
    CipherResult<QByteArray> plain = runCipher("AES-256-CBC", CipherOperation::Decrypt, cipherData, key.left(32),
                                               key.left(16), false);
    if (plain)
        plain.value = lenientlyUnpadded(*plain.value, 16);
    return plain;
}

std::optional<QByteArray> dataFromHexString(const QString &hex)
{
    // An empty text is no data, not zero bytes, so hexKeyOf() and ivOf() report an empty
    // hexadecimal text as an error.
    if (hex.isEmpty())
        return std::nullopt;
    QByteArray bytes;
    bytes.reserve(hex.size() / 2);
    for (qsizetype i = 0; i + 1 < hex.size(); i += 2) {
        const int high = hexDigit(hex.at(i));
        const int low = hexDigit(hex.at(i + 1));
        if (high < 0 || low < 0)
            return std::nullopt;
        bytes.append(char(high * 16 + low));
    }
    // A single digit left at the end is checked but adds no byte: "ABC" gives the one byte 0xAB,
    // while "ABG" gives nothing.
    if (hex.size() % 2 == 1 && hexDigit(hex.back()) < 0)
        return std::nullopt;
    return bytes;
}

} // namespace crypto

namespace NSStringCipher {
namespace {

using crypto::CipherMode;
using crypto::CipherOperation;

template <typename T>
CipherResult<T> fail(const QString &why)
{
    return CipherResult<T>::failure(why);
}

// Read from the preferences on each call, so a changed setting applies to the next operation. A
// missing or empty setting gives nothing, and so does one with a wrong digit when `hex` is set.
std::optional<QByteArray> defaultIv(const char *settingKey, bool hex)
{
    const QString value = UserDefaults::standardUserDefaults().stringForKey(QString::fromLatin1(settingKey));
    if (value.isEmpty())
        return std::nullopt;
    return hex ? crypto::dataFromHexString(value) : std::optional<QByteArray>(value.toUtf8());
}

// The IV given, or the configured default of its kind.
CipherResult<QByteArray> ivOf(const std::optional<QString> &iv, bool hex)
{
    // An IV that was given is never replaced by the default, even when it is unusable: wrong
    // hexadecimal fails here, and an empty text becomes zero bytes, which aesEncryptOrDecrypt()
    // refuses in CBC mode.
    if (iv) {
        const std::optional<QByteArray> bytes = hex ? crypto::dataFromHexString(*iv) : std::optional<QByteArray>(iv->toUtf8());
        if (!bytes)
            return fail<QByteArray>(QStringLiteral("the IV is not hexadecimal"));
        return {bytes, {}};
    }
    const std::optional<QByteArray> fallback = defaultIv(hex ? crypto::kDefaultHexIvKey : crypto::kDefaultTextIvKey, hex);
    if (!fallback)
        return fail<QByteArray>(QStringLiteral("no default IV is configured"));
    return {fallback, {}};
}

CipherResult<QByteArray> hexKeyOf(const QString &hexKey)
{
    const std::optional<QByteArray> key = crypto::dataFromHexString(hexKey);
    if (!key)
        return fail<QByteArray>(QStringLiteral("the key is not hexadecimal"));
    return {key, {}};
}

CipherResult<QString> base64Of(const CipherResult<QByteArray> &data)
{
    // The two result types differ, so a failure cannot be returned as it is; its error text is
    // carried over.
    if (!data)
        return fail<QString>(data.error);
    return {QString::fromLatin1(data.value->toBase64()), {}};
}

CipherResult<QString> utf8Of(const CipherResult<QByteArray> &data)
{
    if (!data)
        return fail<QString>(data.error);
    // fromUtf8() puts replacement characters where the bytes are not valid UTF-8, so such bytes
    // still count as a success.
    return {QString::fromUtf8(*data.value), {}};
}

CipherResult<QByteArray> base64Decoded(const QString &base64)
{
    const auto decoded = QByteArray::fromBase64Encoding(base64.toLatin1());
    if (!decoded)
        return fail<QByteArray>(QStringLiteral("the text is not Base64"));
    return {decoded.decoded, {}};
}

CipherResult<QByteArray> aesCbc(CipherOperation operation, const QByteArray &data, const CipherResult<QByteArray> &key,
                                const CipherResult<QByteArray> &iv)
{
    // The key is looked at first: when both the key and the IV failed, the caller gets the key's
    // error.
    if (!key)
        return key;
    if (!iv)
        return iv;
    return crypto::aesEncryptOrDecrypt(operation, data, *key.value, *iv.value, CipherMode::CBC);
}

CipherResult<QByteArray> aesEcb(CipherOperation operation, const QByteArray &data, const CipherResult<QByteArray> &key)
{
    if (!key)
        return key;
    return crypto::aesEncryptOrDecrypt(operation, data, *key.value, {}, CipherMode::ECB);
}

// Wraps plain bytes as a success, so that they can go where hexKeyOf() gives a result that may
// have failed.
CipherResult<QByteArray> bytes(const QByteArray &value) { return {value, {}}; }

} // namespace

// The key's UTF-8 bytes must number 16, 24 or 32, not its characters: 16 characters of which one
// is "é" make 17 bytes and are refused.
CipherResult<QString> aesEncryptWithKey(const QString &text, const QString &key, const std::optional<QString> &iv)
{
    return base64Of(aesCbc(CipherOperation::Encrypt, text.toUtf8(), bytes(key.toUtf8()), ivOf(iv, false)));
}

CipherResult<QString> aesEncryptWithHexKey(const QString &text, const QString &hexKey, const std::optional<QString> &hexIv)
{
    // Two digits make a byte, so a key of 32 digits is 16 bytes long and selects AES-128.
    return base64Of(aesCbc(CipherOperation::Encrypt, text.toUtf8(), hexKeyOf(hexKey), ivOf(hexIv, true)));
}

// Gives the raw encrypted bytes, without Base64. The configured default IV plays no part here:
// `iv` must be 16 bytes long.
CipherResult<QByteArray> aesEncryptWithDataKey(const QString &text, const QByteArray &key, const QByteArray &iv)
{
    return crypto::aesEncryptOrDecrypt(CipherOperation::Encrypt, text.toUtf8(), key, iv, CipherMode::CBC);
}

// Goes the way of aesEncryptWithKey() backwards, and needs the same key and IV, or the same
// configured default when `iv` is absent.
CipherResult<QString> aesBase64StringDecryptWithKey(const QString &base64, const QString &key,
                                                    const std::optional<QString> &iv)
{
    const CipherResult<QByteArray> data = base64Decoded(base64);
    if (!data)
        return fail<QString>(data.error);
    return utf8Of(aesCbc(CipherOperation::Decrypt, *data.value, bytes(key.toUtf8()), ivOf(iv, false)));
}

CipherResult<QString> aesBase64StringDecryptWithHexKey(const QString &base64, const QString &hexKey,
                                                       const std::optional<QString> &hexIv)
{
    const CipherResult<QByteArray> data = base64Decoded(base64);
    if (!data)
        return fail<QString>(data.error);
    return utf8Of(aesCbc(CipherOperation::Decrypt, *data.value, hexKeyOf(hexKey), ivOf(hexIv, true)));
}

// The counterpart of aesEncryptWithDataKey(); the decrypted bytes are returned as they are, not
// read as UTF-8.
CipherResult<QByteArray> aesDecryptWithData(const QByteArray &data, const QByteArray &key, const QByteArray &iv)
{
    return crypto::aesEncryptOrDecrypt(CipherOperation::Decrypt, data, key, iv, CipherMode::CBC);
}

CipherResult<QString> aesECBEncryptWithKey(const QString &text, const QString &key)
{
    return base64Of(aesEcb(CipherOperation::Encrypt, text.toUtf8(), bytes(key.toUtf8())));
}

CipherResult<QString> aesECBEncryptWithHexKey(const QString &text, const QString &hexKey)
{
    return base64Of(aesEcb(CipherOperation::Encrypt, text.toUtf8(), hexKeyOf(hexKey)));
}

CipherResult<QByteArray> aesECBEncryptWithDataKey(const QString &text, const QByteArray &key)
{
    return aesEcb(CipherOperation::Encrypt, text.toUtf8(), bytes(key));
}

CipherResult<QString> aesECBDecryptWithHexKey(const QString &text, const QString &hexKey)
{
    return utf8Of(aesEcb(CipherOperation::Decrypt, text.toUtf8(), hexKeyOf(hexKey)));
}

CipherResult<QByteArray> aesECBDecryptWithDataKey(const QString &text, const QByteArray &key)
{
    return aesEcb(CipherOperation::Decrypt, text.toUtf8(), bytes(key));
}

// The key counts in UTF-8 bytes, of which there must be at least 8.
CipherResult<QString> desEncryptWithKey(const QString &text, const QString &key)
{
    return base64Of(crypto::desEncryptOrDecrypt(CipherOperation::Encrypt, text.toUtf8(), key.toUtf8()));
}

CipherResult<QByteArray> desEncryptWithDataKey(const QString &text, const QByteArray &key)
{
    return crypto::desEncryptOrDecrypt(CipherOperation::Encrypt, text.toUtf8(), key);
}

// Takes the Base64 that desEncryptWithKey() gives. OpenSSL checks the padding here, so a wrong key
// often ends as a failure and not as a text.
CipherResult<QString> desDecryptWithKey(const QString &base64, const QString &key)
{
    const CipherResult<QByteArray> data = base64Decoded(base64);
    if (!data)
        return fail<QString>(data.error);
    return utf8Of(crypto::desEncryptOrDecrypt(CipherOperation::Decrypt, *data.value, key.toUtf8()));
}

// Works on raw bytes, the form in which desEncryptWithDataKey() returns them.
CipherResult<QByteArray> desDecryptWithData(const QByteArray &data, const QByteArray &key)
{
    return crypto::desEncryptOrDecrypt(CipherOperation::Decrypt, data, key);
}

} // namespace NSStringCipher
