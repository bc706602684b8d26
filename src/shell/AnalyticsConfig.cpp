/*
 * Turns stored settings into an analytics configuration and derives from it the request address
 * and TLS setup. The checks on the base address wait until endpoint is called, so a configuration
 * may hold an address that endpoint then refuses.
 */
#include "shell/AnalyticsConfig.h"

#include "platform/core/UserDefaults.h"
#include "shell/base/TlsPolicy.h"

#include <QDir>
#include <QUrlQuery>

const QString AnalyticsConfig::kServerBaseKey = QStringLiteral("Analytics.ServerBase");
const QString AnalyticsConfig::kAllowLoopbackPlainTextKey = QStringLiteral("Analytics.AllowLoopbackPlainText");

AnalyticsConfig AnalyticsConfig::current(const QString &configFolder)
{
    const UserDefaults &defaults = UserDefaults::standardUserDefaults();
    AnalyticsConfig config;
    // An empty setting counts as unset and leaves the built-in base in place.
    if (const QString base = defaults.stringForKey(kServerBaseKey); !base.isEmpty())
        config.serverBase = base;
    config.extraCaFiles = TlsPolicy::extraCaFiles();
    config.allowLoopbackPlainText = defaults.boolForKey(kAllowLoopbackPlainTextKey);
    // Without a folder the path stays empty.
    if (!configFolder.isEmpty())
        config.databasePath = QDir(configFolder).filePath(QStringLiteral("analytics.db"));
    return config;
}

// Returns an invalid URL on refusal; a null `why` is allowed.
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
    // The policy receives `why` itself, so no reason is written here.
    if (!TlsPolicy::checkedUrl(url, TlsPolicy::Channel::Http, allowLoopbackPlainText, why).isValid())
        return QUrl();
    // Replaces the empty or "/" path, so no double slash arises.
    url.setPath(QStringLiteral("/sa"));
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("project"), QStringLiteral("production"));
    url.setQuery(query);
    return url;
}

QSslConfiguration AnalyticsConfig::sslConfiguration() const
{
    return TlsPolicy::configuration(extraCaFiles);
}
