/*
 * Derives keys, seals and opens payloads, and verifies signatures, with each function creating and
 * releasing its own OpenSSL context. aeadSeal and aeadOpen share one byte layout and must change
 * together. Failures take two routes: hkdfSha256 and aeadSeal throw when the library fails, while
 * aeadOpen and verifyRsaPssSha256 answer every failure OpenSSL reports with nullopt or false, so
 * their callers cannot tell a bad input from a library error.
 */
#include "platform/crypto/SupportCrypto.h"

#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <memory>
#include <stdexcept>

namespace crypto {
namespace {

// The free function is a template argument, so the deleter holds no state and the context is
// released on every path, including the throws and early returns below.
template <typename T, void (*Free)(T *)>
struct Deleter
{
    void operator()(T *p) const { Free(p); }
};
using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, Deleter<EVP_CIPHER_CTX, EVP_CIPHER_CTX_free>>;
using KeyContext = std::unique_ptr<EVP_PKEY_CTX, Deleter<EVP_PKEY_CTX, EVP_PKEY_CTX_free>>;
using Key = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using DigestContext = std::unique_ptr<EVP_MD_CTX, Deleter<EVP_MD_CTX, EVP_MD_CTX_free>>;

// A view without a copy: the pointer holds only while `data` lives and is not modified.
const unsigned char *bytes(const QByteArray &data)
{
    return reinterpret_cast<const unsigned char *>(data.constData());
}

} // namespace

QByteArray hkdfSha256(const QByteArray &key, const QByteArray &salt, const QByteArray &info, int length)
{
    KeyContext context(EVP_PKEY_CTX_new_id(EVP_PKEY_HKDF, nullptr));
    QByteArray out(length, '\0');
    size_t outLength = size_t(length);
    // The derive operation must be initialized before its parameters are set, and the derivation
    // comes last. HKDF with SHA-256 can yield at most 255 * 32 = 8160 bytes; a longer request
    // fails and throws.
    if (!context || EVP_PKEY_derive_init(context.get()) != 1
        || EVP_PKEY_CTX_set_hkdf_md(context.get(), EVP_sha256()) != 1
        || EVP_PKEY_CTX_set1_hkdf_salt(context.get(), bytes(salt), int(salt.size())) != 1
        || EVP_PKEY_CTX_set1_hkdf_key(context.get(), bytes(key), int(key.size())) != 1
        || EVP_PKEY_CTX_add1_hkdf_info(context.get(), bytes(info), int(info.size())) != 1
        || EVP_PKEY_derive(context.get(), reinterpret_cast<unsigned char *>(out.data()), &outLength) != 1)
        throw std::runtime_error("HKDF failed");
    return out;
}

QByteArray aeadSeal(const QByteArray &key, const QByteArray &plaintext, const QByteArray &additionalData,
                    const QByteArray &nonce)
{
    // An empty nonce passes this check because it asks for a random one.
    if (key.size() != kAeadKeySize || (!nonce.isEmpty() && nonce.size() != kAeadNonceSize))
        return {};
    QByteArray iv = nonce;
    // GCM loses its protection when a nonce repeats under the same key, so a caller that supplies
    // one must keep it unique for that key.
    if (iv.isEmpty()) {
        iv.resize(kAeadNonceSize);
        if (RAND_bytes(reinterpret_cast<unsigned char *>(iv.data()), kAeadNonceSize) != 1)
            throw std::runtime_error("RAND_bytes failed");
    }
    CipherContext context(EVP_CIPHER_CTX_new());
    // GCM does not pad, so the ciphertext is as long as the plaintext: 100 bytes seal to 12 + 100
    // + 16 = 128.
    QByteArray cipher(plaintext.size(), '\0');
    QByteArray tag(kAeadTagSize, '\0');
    int length = 0;
    auto *out = reinterpret_cast<unsigned char *>(cipher.data());
    // The order is fixed: cipher, nonce length, then key and nonce. Additional data goes in with a
    // null output, which authenticates it without producing bytes, and must precede the plaintext.
    // The tag exists only after the final step.
    if (!context || EVP_EncryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1
        || EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_IVLEN, kAeadNonceSize, nullptr) != 1
        || EVP_EncryptInit_ex(context.get(), nullptr, nullptr, bytes(key), bytes(iv)) != 1
        || EVP_EncryptUpdate(context.get(), nullptr, &length, bytes(additionalData), int(additionalData.size())) != 1
        || EVP_EncryptUpdate(context.get(), out, &length, bytes(plaintext), int(plaintext.size())) != 1
        || EVP_EncryptFinal_ex(context.get(), out + length, &length) != 1
        || EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_GET_TAG, kAeadTagSize, tag.data()) != 1)
        throw std::runtime_error("AES-GCM encryption failed");
    return iv + cipher + tag;
}

std::optional<QByteArray> aeadOpen(const QByteArray &key, const QByteArray &sealed, const QByteArray &additionalData)
{
    // Exactly 28 bytes is accepted: that is a sealed empty plaintext.
    if (key.size() != kAeadKeySize || sealed.size() < kAeadNonceSize + kAeadTagSize)
        return std::nullopt;
    const QByteArray iv = sealed.left(kAeadNonceSize);
    // For 128 sealed bytes this takes 100 bytes from offset 12, leaving the last 16 for the tag.
    const QByteArray cipher = sealed.mid(kAeadNonceSize, sealed.size() - kAeadNonceSize - kAeadTagSize);
    QByteArray tag = sealed.right(kAeadTagSize);
    CipherContext context(EVP_CIPHER_CTX_new());
    QByteArray plain(cipher.size(), '\0');
    int length = 0;
    auto *out = reinterpret_cast<unsigned char *>(plain.data());
    // Mirrors the sequence in aeadSeal, except that the expected tag is handed over before the
    // final step, which compares it.
    if (!context || EVP_DecryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1
        || EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_IVLEN, kAeadNonceSize, nullptr) != 1
        || EVP_DecryptInit_ex(context.get(), nullptr, nullptr, bytes(key), bytes(iv)) != 1
        || EVP_DecryptUpdate(context.get(), nullptr, &length, bytes(additionalData), int(additionalData.size())) != 1
        || EVP_DecryptUpdate(context.get(), out, &length, bytes(cipher), int(cipher.size())) != 1
        || EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_TAG, kAeadTagSize, tag.data()) != 1)
        return std::nullopt;
    // The tag is checked here: a mismatch is a refusal, not an error of the library.
    if (EVP_DecryptFinal_ex(context.get(), out + length, &length) != 1)
        return std::nullopt;
    // The buffer was already filled before the tag was checked, so it may be handed out only from
    // here.
    return plain;
}

bool verifyRsaPssSha256(const QByteArray &publicKeyDer, const QByteArray &message, const QByteArray &signature)
{
    // d2i_PUBKEY advances the pointer it is given, hence a separate variable.
    const unsigned char *cursor = bytes(publicKeyDer);
    Key key(d2i_PUBKEY(nullptr, &cursor, long(publicKeyDer.size())));
    if (!key || EVP_PKEY_base_id(key.get()) != EVP_PKEY_RSA || signature.isEmpty())
        return false;
    DigestContext context(EVP_MD_CTX_new());
    // Set by EVP_DigestVerifyInit and owned by the digest context, so it must not be freed here.
    EVP_PKEY_CTX *keyContext = nullptr;
    // PSS padding is selected first because the salt length and MGF1 digest settings depend on it.
    if (!context || EVP_DigestVerifyInit(context.get(), &keyContext, EVP_sha256(), nullptr, key.get()) != 1
        || EVP_PKEY_CTX_set_rsa_padding(keyContext, RSA_PKCS1_PSS_PADDING) != 1
        || EVP_PKEY_CTX_set_rsa_pss_saltlen(keyContext, RSA_PSS_SALTLEN_DIGEST) != 1
        || EVP_PKEY_CTX_set_rsa_mgf1_md(keyContext, EVP_sha256()) != 1)
        return false;
    // The result is 1 only for a match; a mismatch gives 0 and other errors may give a negative
    // value, which a plain conversion to bool would turn into true.
    return EVP_DigestVerify(context.get(), bytes(signature), size_t(signature.size()), bytes(message),
                            size_t(message.size()))
           == 1;
}

} // namespace crypto
