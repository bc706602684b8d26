/*
 * Makes two certificate authorities with OpenSSL and has each sign one server certificate, so that
 * tests can meet both a CA they trust and one they do not. The constructor drives the work:
 * certificates and keys are built in memory, turned into PEM text, read back into Qt types and
 * written to the temporary folder. A failed check throws, and the constructor turns the exception
 * into the error text and leaves the object invalid. The private keys of the two authorities are
 * not written to disk and are gone when the constructor ends.
 */
#include "support/online/test_certificates.h"

#include <QFile>

#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>
#include <stdexcept>

namespace testing_support::online {
namespace {

using KeyPtr = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using CertPtr = std::unique_ptr<X509, decltype(&X509_free)>;
using BioPtr = std::unique_ptr<BIO, decltype(&BIO_free)>;

// A certificate with its private key, both owned here. Signing another certificate needs both
// halves of the issuer: the name and key identifier from the certificate, and the key for the
// signature.
struct Made
{
    KeyPtr key{nullptr, EVP_PKEY_free};
    CertPtr cert{nullptr, X509_free};
};

void check(bool ok, const char *what)
{
    if (!ok)
        throw std::runtime_error(what);
}

// Adds one extension, with its value in the syntax of OpenSSL's configuration files. The issuer is
// needed in the context because the authority key identifier is taken from it.
void addExtension(X509 *cert, X509 *issuer, int nid, const char *value)
{
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION *ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    check(ext != nullptr, "X509V3_EXT_conf_nid");
    const int added = X509_add_ext(cert, ext, -1);
    // X509_add_ext stores a copy, so this one is freed in either case, and before the check, which
    // may throw.
    X509_EXTENSION_free(ext);
    check(added == 1, "X509_add_ext");
}

// A certificate for `commonName`; self-signed (a CA) when `issuer` is null.
Made makeCertificate(const char *commonName, const Made *issuer)
{
    Made made;
    made.key.reset(EVP_EC_gen("P-256"));
    check(made.key != nullptr, "EVP_EC_gen");
    made.cert.reset(X509_new());
    X509 *cert = made.cert.get();
    check(cert != nullptr, "X509_new");
    // The version field counts from zero, so 2 means X.509 version 3, the one that allows
    // extensions.
    check(X509_set_version(cert, 2) == 1, "X509_set_version");

    unsigned char serialBytes[16];
    check(RAND_bytes(serialBytes, sizeof serialBytes) == 1, "RAND_bytes");
    // Clearing the top bit keeps the serial positive within its 16 bytes: a first byte of 0xf3
    // becomes 0x73.
    serialBytes[0] &= 0x7f;
    BIGNUM *serial = BN_bin2bn(serialBytes, sizeof serialBytes, nullptr);
    check(serial != nullptr && BN_to_ASN1_INTEGER(serial, X509_get_serialNumber(cert)) != nullptr, "serial");
    BN_free(serial);

    // Both times are offsets in seconds from now. The start lies an hour back so that a clock
    // slightly behind still accepts the certificate.
    X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert), 2 * 24 * 3600);
    check(X509_set_pubkey(cert, made.key.get()) == 1, "X509_set_pubkey");
    X509_NAME *name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC, reinterpret_cast<const unsigned char *>("Movira tests"), -1,
                               -1, 0);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char *>(commonName), -1, -1,
                               0);

    // A CA is its own issuer, so its subject name has to be complete before it is copied as the
    // issuer name.
    X509 *issuerCert = issuer ? issuer->cert.get() : cert;
    check(X509_set_issuer_name(cert, X509_get_subject_name(issuerCert)) == 1, "X509_set_issuer_name");
    // The identifier is a hash of the public key, so the key must be set by now. A CA needs it as
    // well, because "keyid:always" fails for an issuer without one.
    addExtension(cert, issuerCert, NID_subject_key_identifier, "hash");
    if (issuer) {
        addExtension(cert, issuerCert, NID_authority_key_identifier, "keyid:always");
        addExtension(cert, issuerCert, NID_basic_constraints, "critical,CA:FALSE");
        addExtension(cert, issuerCert, NID_key_usage, "critical,digitalSignature,keyEncipherment");
        addExtension(cert, issuerCert, NID_ext_key_usage, "serverAuth");
        // Clients compare the host they connect to with these entries, so a test that uses another
        // host name needs it added here.
        addExtension(cert, issuerCert, NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost");
    } else {
        addExtension(cert, issuerCert, NID_basic_constraints, "critical,CA:TRUE");
        addExtension(cert, issuerCert, NID_key_usage, "critical,keyCertSign,cRLSign");
    }
    EVP_PKEY *signingKey = issuer ? issuer->key.get() : made.key.get();
    // Signing comes last because the signature covers all the fields above; a later change would
    // make it invalid. The call returns the signature's length, or 0 on failure.
    check(X509_sign(cert, signingKey, EVP_sha256()) > 0, "X509_sign");
    return made;
}

QByteArray bioText(BIO *bio)
{
    char *data = nullptr;
    const long size = BIO_get_mem_data(bio, &data);
    // The memory still belongs to the BIO, so the bytes are copied before the caller frees it.
    return QByteArray(data, int(size));
}

QByteArray certificatePem(const Made &made)
{
    BioPtr bio(BIO_new(BIO_s_mem()), BIO_free);
    check(PEM_write_bio_X509(bio.get(), made.cert.get()) == 1, "PEM_write_bio_X509");
    return bioText(bio.get());
}

QByteArray keyPem(const Made &made)
{
    BioPtr bio(BIO_new(BIO_s_mem()), BIO_free);
    // No cipher and no password: the key is written unencrypted, so it can be loaded without a
    // passphrase.
    check(PEM_write_bio_PrivateKey(bio.get(), made.key.get(), nullptr, nullptr, 0, nullptr, nullptr) == 1,
          "PEM_write_bio_PrivateKey");
    return bioText(bio.get());
}

QString writeFile(const QTemporaryDir &dir, const QString &name, const QByteArray &content)
{
    const QString path = dir.filePath(name);
    QFile file(path);
    // A short write counts as a failure too, so no cut-off PEM file is taken for a good one.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(content) != content.size())
        throw std::runtime_error("cannot write " + path.toStdString());
    return path;
}

TestCertificates::Identity makeIdentity(const QTemporaryDir &dir, const QString &stem, const Made &issuer)
{
    const Made server = makeCertificate("127.0.0.1", &issuer);
    TestCertificates::Identity identity;
    const QByteArray certPem = certificatePem(server);
    const QByteArray privatePem = keyPem(server);
    identity.certificate = QSslCertificate(certPem, QSsl::Pem);
    identity.key = QSslKey(privatePem, QSsl::Ec, QSsl::Pem);
    // Qt's constructors do not throw on unreadable PEM but give null objects, so this turns them
    // into an error like the others.
    check(!identity.certificate.isNull() && !identity.key.isNull(), "Qt cannot read the server certificate or key");
    identity.certificatePath = writeFile(dir, stem + QStringLiteral(".pem"), certPem);
    identity.keyPath = writeFile(dir, stem + QStringLiteral("-key.pem"), privatePem);
    return identity;
}

} // namespace

TestCertificates::TestCertificates()
    : m_dir(QDir::tempPath() + QStringLiteral("/movira-test-ca.XXXXXX"))
{
    if (!m_dir.isValid()) {
        m_error = QStringLiteral("cannot make a temporary folder: ") + m_dir.errorString();
        return;
    }
    try {
        const Made ca = makeCertificate("Movira Test CA", nullptr);
        const Made untrustedCa = makeCertificate("Movira Untrusted CA", nullptr);
        const QByteArray caPem = certificatePem(ca);
        m_caCertificate = QSslCertificate(caPem, QSsl::Pem);
        m_caPemPath = writeFile(m_dir, QStringLiteral("ca.pem"), caPem);
        m_untrustedCaPemPath = writeFile(m_dir, QStringLiteral("untrusted-ca.pem"), certificatePem(untrustedCa));
        m_server = makeIdentity(m_dir, QStringLiteral("server"), ca);
        m_untrustedServer = makeIdentity(m_dir, QStringLiteral("untrusted-server"), untrustedCa);
        // Set as the last step, so an exception anywhere above leaves it false.
        m_valid = !m_caCertificate.isNull();
    } catch (const std::exception &error) {
        m_error = QString::fromUtf8(error.what());
    }
}

QSslConfiguration TestCertificates::clientConfiguration() const
{
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    // The test CA is added to a copy of the default configuration, so the usual CAs stay and other
    // connections in the process are not affected.
    configuration.addCaCertificate(m_caCertificate);
    return configuration;
}

} // namespace testing_support::online
