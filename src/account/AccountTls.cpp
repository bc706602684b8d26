#include "account/AccountTls.h"

#include "account/AccountConfig.h"
#include "platform/core/Log.h"

#include <QSslCertificate>

QSslConfiguration AccountTls::configuration()
{
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.setPeerVerifyMode(QSslSocket::VerifyPeer);
    const QString path = AccountConfig::current().extraCaCertificatesPath;
    if (path.isEmpty())
        return configuration;
    const QList<QSslCertificate> extra = QSslCertificate::fromPath(path, QSsl::Pem);
    if (extra.isEmpty())
        LOG_ERROR(QStringLiteral("%1: no certificate in \"%2\"; only the system's authorities are trusted")
                      .arg(QLatin1String(__func__), path));
    else
        configuration.addCaCertificates(extra);
    return configuration;
}
