#pragma once

#include <QList>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QString>
#include <QTemporaryDir>

namespace testing_support::online {

// A throwaway certificate authority made with OpenSSL when constructed (EC P-256 keys,
// valid from an hour ago for two days), written as PEM files to a temporary folder that
// goes away with the object:
//   - "ca.pem": the test CA, which clients under test trust through their extra-CA setting;
//   - server(): a certificate for 127.0.0.1 and localhost signed by that CA;
//   - untrustedServer(): a certificate for the same names signed by a second CA that no
//     client trusts ("untrusted-ca.pem"), for tests that a connection is refused.
class TestCertificates
{
public:
    struct Identity
    {
        QSslCertificate certificate;
        QSslKey key;
        QString certificatePath; // PEM
        QString keyPath;         // PEM (PKCS#8)
    };

    TestCertificates();

    // False when OpenSSL or the folder failed; errorString() says why.
    bool isValid() const { return m_valid; }
    QString errorString() const { return m_error; }

    QString directory() const { return m_dir.path(); }
    QString caPemPath() const { return m_caPemPath; }
    QSslCertificate caCertificate() const { return m_caCertificate; }
    QString untrustedCaPemPath() const { return m_untrustedCaPemPath; }

    const Identity &server() const { return m_server; }
    const Identity &untrustedServer() const { return m_untrustedServer; }

    // The default client configuration plus the test CA: what a client that trusts it uses.
    QSslConfiguration clientConfiguration() const;

private:
    QTemporaryDir m_dir;
    bool m_valid = false;
    QString m_error;
    QString m_caPemPath;
    QString m_untrustedCaPemPath;
    QSslCertificate m_caCertificate;
    Identity m_server;
    Identity m_untrustedServer;
};

} // namespace testing_support::online
