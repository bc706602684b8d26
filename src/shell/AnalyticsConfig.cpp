#include "shell/AnalyticsConfig.h"

#include "platform/core/Log.h"
#include "platform/core/UserDefaults.h"

#include <QDir>
#include <QHostAddress>
#include <QSslCertificate>
#include <QUrlQuery>

const QString AnalyticsConfig::kServerBaseKey = QStringLiteral("Analytics.ServerBase");
const QString AnalyticsConfig::kExtraCaCertificatesKey = QStringLiteral("Analytics.ExtraCaCertificates");
const QString AnalyticsConfig::kAllowLoopbackPlainTextKey = QStringLiteral("Analytics.AllowLoopbackPlainText");

AnalyticsConfig AnalyticsConfig::current(const QString &configFolder)
{
    const UserDefaults &defaults = UserDefaults::standardUserDefaults();
    AnalyticsConfig config;
    if (const QString base = defaults.stringForKey(kServerBaseKey); !base.isEmpty())
        config.serverBase = base;
    config.extraCaCertificatesPath = defaults.stringForKey(kExtraCaCertificatesKey);
    config.allowLoopbackPlainText = defaults.boolForKey(kAllowLoopbackPlainTextKey);
    if (!configFolder.isEmpty())
        config.databasePath = QDir(configFolder).filePath(QStringLiteral("analytics.db"));
    return config;
}

QUrl AnalyticsConfig::endpoint(QString *why) const
{
    const auto refuse = [why](const QString &reason) {
        if (why)
            *why = reason;
        return QUrl();
    };
    QUrl url(serverBase, QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty())
        return refuse(QStringLiteral("not an address with a host"));
    if (url.hasQuery() || url.hasFragment() || !url.userInfo().isEmpty() || (!url.path().isEmpty() && url.path() != QLatin1String("/")))
        return refuse(QStringLiteral("a base address carries no path, query, fragment or user"));
    const QString scheme = url.scheme().toLower();
    const bool loopback = QHostAddress(url.host()).isLoopback();
    if (scheme == QLatin1String("http") && !(allowLoopbackPlainText && loopback))
        return refuse(QStringLiteral("plain http is refused: only https is accepted"));
    if (scheme != QLatin1String("https") && scheme != QLatin1String("http"))
        return refuse(QStringLiteral("the scheme %1 is not https").arg(scheme));
    url.setPath(QStringLiteral("/sa"));
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("project"), QStringLiteral("production"));
    url.setQuery(query);
    return url;
}

QSslConfiguration AnalyticsConfig::sslConfiguration() const
{
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.setPeerVerifyMode(QSslSocket::VerifyPeer);
    if (extraCaCertificatesPath.isEmpty())
        return configuration;
    const QList<QSslCertificate> extra = QSslCertificate::fromPath(extraCaCertificatesPath, QSsl::Pem);
    if (extra.isEmpty())
        LOG_ERROR(QStringLiteral("%1: no certificate in \"%2\"; only the system's authorities are trusted")
                      .arg(QLatin1String(__func__), extraCaCertificatesPath));
    else
        configuration.addCaCertificates(extra);
    return configuration;
}
