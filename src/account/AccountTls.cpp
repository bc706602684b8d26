/*
 * Builds the TLS settings from Qt's defaults at each call and adds the certificates of one PEM
 * file, whose path is read from the settings each time while the parsed list is cached.
 */
#include "account/AccountTls.h"

#include "account/AccountConfig.h"
#include "platform/core/Log.h"

#include <QSslCertificate>

#include <mutex>

namespace {

// The authorities of the extra file, kept per path.
QList<QSslCertificate> extraCaCertificates(const QString &path)
{
    static std::mutex mutex;
    static QString loadedPath;
    static QList<QSslCertificate> certificates;
    // The lock covers the comparison, the reload and the copying of the returned list.
    std::lock_guard lock(mutex);
    // An unusable file is remembered too: its error is logged once, and the path is not tried
    // again until the setting changes.
    if (path != loadedPath) {
        loadedPath = path;
        certificates = path.isEmpty() ? QList<QSslCertificate>() : QSslCertificate::fromPath(path, QSsl::Pem);
        if (!path.isEmpty() && certificates.isEmpty())
            LOG_ERROR(QStringLiteral("%1: no certificate in \"%2\"; only the system's authorities are trusted")
                          .arg(QLatin1String(__func__), path));
    }
    return certificates;
}

} // namespace

QSslConfiguration AccountTls::configuration()
{
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.setPeerVerifyMode(QSslSocket::VerifyPeer);
    if (const QList<QSslCertificate> extra = extraCaCertificates(AccountConfig::current().extraCaCertificatesPath);
        !extra.isEmpty())
        configuration.addCaCertificates(extra);
    return configuration;
}
