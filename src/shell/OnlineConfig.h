#pragma once

#include <QSslConfiguration>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <chrono>

// Where the support-server client talks to and what it must know, read from the
// application's settings at each use, with our deployment's values as defaults. Tests
// point it at servers on 127.0.0.1 and trust their own certificate authority through
// TlsPolicy's setting.
//
// The application key has no default: the deployment supplies it, and it never reaches
// a log line. No private key exists on this side: the public key only verifies replies.
struct OnlineConfig
{
    static const QString kSupportBaseKey;          // "https://host[:port]", no trailing slash
    static const QString kSupportHostAddressKey;   // the numeric address named in the launch record
    static const QString kAppIdKey;
    static const QString kAppKeyKey;               // 32 hexadecimal digits
    static const QString kAppInfoKey;
    static const QString kPublicKeyKey;            // Base64 of a DER SubjectPublicKeyInfo (RSA)
    static const QString kSignedPathsKey;          // paths whose replies must carry a valid "sign"
    static const QString kAllowLoopbackPlainTextKey; // tests only: http to 127.0.0.1 or ::1
    static const QString kRetryPauseMsKey;
    static const QString kTransferTimeoutMsKey;
    static const QString kOutboxBackoffMsKey;
    static const QString kOutboxBackoffMaxMsKey;

    QString supportBase;
    QString supportHostAddress;
    QString appId;
    QString appKey;
    QString appInfo;
    QString publicKey;
    QStringList signedPaths;
    QStringList extraCaFiles; // TlsPolicy::extraCaFiles()
    bool allowLoopbackPlainText = false;
    int attempts = 5;
    std::chrono::milliseconds retryPause{100};
    std::chrono::milliseconds transferTimeout{15000};
    std::chrono::milliseconds outboxBackoff{2000};
    std::chrono::milliseconds outboxBackoffMax{300000};

    static OnlineConfig current();

    // The URL of the support endpoint `path` ("/record"): <base>/v1.1<path>. Invalid when
    // the base may not carry the traffic (not https; plain http only to a loopback
    // address and only when allowed); `why` then says what is wrong.
    QUrl endpoint(const QString &path, QString *why = nullptr) const;
    // The application key's bytes (the 32 hexadecimal digits decoded); empty when the
    // setting is missing or malformed.
    QByteArray appKeyBytes() const;
    // The system's trusted authorities plus those of extraCaFiles (TlsPolicy).
    QSslConfiguration sslConfiguration() const;
    // The host name of the support base.
    QString supportHostName() const;
};
