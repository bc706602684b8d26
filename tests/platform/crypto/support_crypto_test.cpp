// Key derivation, authenticated encryption and signature checks of the support protocol.
#include "platform/crypto/SupportCrypto.h"

#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <gtest/gtest.h>

namespace {

// The 42 bytes asked for need two rounds of HMAC-SHA256: 32 bytes from the first and 10 from the
// second. The vector thus covers both the chaining of the rounds and the cut of the last one.
TEST(SupportCrypto, HkdfMatchesThePublishedVector)
{
    // RFC 5869, test case 1.
    const QByteArray key = QByteArray::fromHex("0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b");
    const QByteArray salt = QByteArray::fromHex("000102030405060708090a0b0c");
    const QByteArray info = QByteArray::fromHex("f0f1f2f3f4f5f6f7f8f9");
    EXPECT_EQ(crypto::hkdfSha256(key, salt, info, 42).toHex(),
              QByteArray("3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf34007208d5b887185865"));
}

TEST(SupportCrypto, GcmMatchesThePublishedVectorAndOpensWhatItSeals)
{
    // NIST GCM test case 14 (AES-256, zero key and nonce, one zero block).
    const QByteArray zeroKey(32, '\0');
    // The last argument fixes the nonce, which makes the result repeatable. Sealed data is nonce,
    // ciphertext and tag, here 12 + 16 + 16 = 44 bytes, and mid(12) leaves the 32 bytes that the
    // vector gives.
    const QByteArray sealed = crypto::aeadSeal(zeroKey, QByteArray(16, '\0'), {}, QByteArray(12, '\0'));
    EXPECT_EQ(sealed.mid(12).toHex(),
              QByteArray("cea7403d4d606b6e074ec5d3baf39d18d0d1c8a799996bf0265b98b5d48ab919"));

    const QByteArray key = QByteArray::fromHex("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f");
    const QByteArray text = QByteArrayLiteral("{\"version\":\"2.1.10\"}");
    // Without a nonce argument the seal chooses one itself. Two messages under the same key and
    // nonce would break GCM's protection, so equal input must still give different nonces.
    const QByteArray a = crypto::aeadSeal(key, text, "/v1.1/version/upgrade");
    const QByteArray b = crypto::aeadSeal(key, text, "/v1.1/version/upgrade");
    EXPECT_NE(a.left(12), b.left(12)) << "every seal takes a fresh nonce";
    EXPECT_EQ(crypto::aeadOpen(key, a, "/v1.1/version/upgrade"), text);
    // An empty text is sealed as well, into 12 + 16 = 28 bytes of nonce and tag, and has to open
    // as an empty text.
    EXPECT_EQ(crypto::aeadOpen(key, crypto::aeadSeal(key, {}, "x"), "x"), QByteArray());
}

TEST(SupportCrypto, GcmRefusesWhatWasChanged)
{
    const QByteArray key(32, 'k');
    const QByteArray sealed = crypto::aeadSeal(key, "payload text", "/v1.1/path");
    // Gives a copy of the sealed bytes with the lowest bit of one byte inverted; sealed itself
    // stays as it was for the other rows.
    const auto flip = [&](int index) {
        QByteArray changed = sealed;
        changed[index] = char(changed[index] ^ 0x01);
        return changed;
    };
    struct Case { const char *what; QByteArray key; QByteArray sealed; QByteArray additional; };
    // The text has 12 characters, so the sealed form has 40 bytes: 0 to 11 nonce, 12 to 23
    // ciphertext, 24 to 39 tag. Index 14 therefore hits the ciphertext and the last index the tag.
    // The truncated row has 27 bytes, one less than nonce and tag need even for an empty text.
    const Case cases[] = {
        {"nonce", key, flip(0), "/v1.1/path"},
        {"ciphertext", key, flip(14), "/v1.1/path"},
        {"tag", key, flip(int(sealed.size()) - 1), "/v1.1/path"},
        {"additional data", key, sealed, "/v1.1/other"},
        {"key", QByteArray(32, 'j'), sealed, "/v1.1/path"},
        {"short key", QByteArray(16, 'k'), sealed, "/v1.1/path"},
        {"truncated", key, sealed.left(27), "/v1.1/path"},
        {"empty", key, QByteArray(), "/v1.1/path"},
    };
    for (const Case &c : cases)
        EXPECT_FALSE(crypto::aeadOpen(c.key, c.sealed, c.additional)) << c.what;
}

// Holds an RSA key and releases it at the end of its life. EVP_PKEY_free accepts null, so a pair
// without a key needs no special case.
struct KeyPair
{
    EVP_PKEY *key = nullptr;
    ~KeyPair() { EVP_PKEY_free(key); }
    QByteArray publicDer() const
    {
        unsigned char *out = nullptr;
        // With out set to null, i2d_PUBKEY allocates the buffer itself. The QByteArray takes a
        // copy, after which the buffer has to go back through OPENSSL_free.
        const int length = i2d_PUBKEY(key, &out);
        QByteArray der(reinterpret_cast<const char *>(out), length);
        OPENSSL_free(out);
        return der;
    }
    // Signs the SHA-256 digest of the message with the given RSA padding; saltLength counts only
    // for PSS and is ignored otherwise.
    QByteArray sign(const QByteArray &message, int padding, int saltLength) const
    {
        EVP_MD_CTX *context = EVP_MD_CTX_new();
        EVP_PKEY_CTX *keyContext = nullptr;
        // keyContext belongs to context and is released with it, so it is not freed separately. It
        // exists only after this call, which is why the padding is set between here and the
        // signing.
        EVP_DigestSignInit(context, &keyContext, EVP_sha256(), nullptr, key);
        EVP_PKEY_CTX_set_rsa_padding(keyContext, padding);
        if (padding == RSA_PKCS1_PSS_PADDING)
            EVP_PKEY_CTX_set_rsa_pss_saltlen(keyContext, saltLength);
        size_t length = 0;
        // The first call has no output buffer and only reports the largest possible size. The
        // second writes the signature and sets length to the bytes really written, hence the final
        // left().
        EVP_DigestSign(context, nullptr, &length, reinterpret_cast<const unsigned char *>(message.constData()),
                       size_t(message.size()));
        QByteArray signature(int(length), '\0');
        EVP_DigestSign(context, reinterpret_cast<unsigned char *>(signature.data()), &length,
                       reinterpret_cast<const unsigned char *>(message.constData()), size_t(message.size()));
        EVP_MD_CTX_free(context);
        return signature.left(int(length));
    }
};

KeyPair rsaKey()
{
    KeyPair pair;
    // EVP_RSA_gen returns null on failure, which the test catches by asserting on both keys before
    // it uses them.
    pair.key = EVP_RSA_gen(2048);
    return pair;
}

TEST(SupportCrypto, RsaPssVerifiesOnlyTheSignedTextUnderItsKey)
{
    const KeyPair signer = rsaKey();
    const KeyPair other = rsaKey();
    ASSERT_TRUE(signer.key && other.key);
    const QByteArray data = "c2lnbmVkIGRhdGE=";
    const QByteArray signature = signer.sign(data, RSA_PKCS1_PSS_PADDING, RSA_PSS_SALTLEN_DIGEST);
    EXPECT_TRUE(crypto::verifyRsaPssSha256(signer.publicDer(), data, signature));
    // A 2048-bit key takes 294 bytes in this DER form, and 294 / 3 * 4 = 392 Base64 characters.
    EXPECT_EQ(signer.publicDer().toBase64().size(), 392) << "the configured form of the public key";

    QByteArray changed = signature;
    changed[5] = char(changed[5] ^ 0x40);
    EXPECT_FALSE(crypto::verifyRsaPssSha256(signer.publicDer(), data + "x", signature)) << "other text";
    EXPECT_FALSE(crypto::verifyRsaPssSha256(signer.publicDer(), data, changed)) << "changed signature";
    EXPECT_FALSE(crypto::verifyRsaPssSha256(other.publicDer(), data, signature)) << "other key";
    EXPECT_FALSE(crypto::verifyRsaPssSha256(signer.publicDer(), data, {})) << "no signature";
    EXPECT_FALSE(crypto::verifyRsaPssSha256("not a key", data, signature)) << "malformed key";
    // This signature is genuine for the same text and key and differs only in its padding, so the
    // verifier has to insist on PSS.
    EXPECT_FALSE(crypto::verifyRsaPssSha256(signer.publicDer(), data, signer.sign(data, RSA_PKCS1_PADDING, 0)))
        << "PKCS #1 v1.5 is not PSS";
}

} // namespace
