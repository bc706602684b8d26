#pragma once

#include <QByteArray>

#include <optional>

// The primitives of the support-server protocol over OpenSSL: key derivation, the
// authenticated encryption of reply payloads, and the verification of signed replies.
// Only public keys are handled here: the client signs nothing with a private key.
namespace crypto {

// HKDF-SHA256 (RFC 5869): `length` bytes derived from `key` with `salt` and `info`.
QByteArray hkdfSha256(const QByteArray &key, const QByteArray &salt, const QByteArray &info, int length);

// AES-256-GCM with a 12-byte nonce and a 16-byte tag. The sealed form is
// nonce ‖ ciphertext ‖ tag. `key` must be 32 bytes.
constexpr int kAeadNonceSize = 12;
constexpr int kAeadTagSize = 16;
constexpr int kAeadKeySize = 32;

// Seals `plaintext` under a fresh random nonce (or `nonce` when given, 12 bytes: tests).
// Empty on a wrong key size.
QByteArray aeadSeal(const QByteArray &key, const QByteArray &plaintext, const QByteArray &additionalData,
                    const QByteArray &nonce = {});
// The plaintext, or nothing when the key is wrong, the form is short or the tag does not
// verify (a changed ciphertext, nonce, tag or additional data).
std::optional<QByteArray> aeadOpen(const QByteArray &key, const QByteArray &sealed, const QByteArray &additionalData);

// Whether `signature` is an RSA-PSS signature with SHA-256 (salt length = digest length,
// MGF1-SHA256) of `message` under the RSA public key `publicKeyDer` (DER
// SubjectPublicKeyInfo). False for a malformed key or signature.
bool verifyRsaPssSha256(const QByteArray &publicKeyDer, const QByteArray &message, const QByteArray &signature);

} // namespace crypto
