#include "sysaudio/HyperLinkManager.h"

#include "platform/core/UserDefaults.h"
#include "uikit/QKKitSettings.h"

#include <QSysInfo>
#include <QUrl>
#include <QUrlQuery>

const QString HyperLinkManager::kDriverInstallTutorialUrlKey = QStringLiteral("DriverInstallTutorialURL");
const QString HyperLinkManager::kDefaultDriverInstallTutorialUrl = QStringLiteral("https://www.tolvane.com/movira/help/audio-device");

QString HyperLinkManager::driverInstallTutorialUrl()
{
    QString base = UserDefaults::standardUserDefaults().stringForKey(kDriverInstallTutorialUrlKey);
    if (base.isEmpty())
        base = kDefaultDriverInstallTutorialUrl;
    QUrl url(base);
    QUrlQuery query(url);
    query.addQueryItem(QStringLiteral("machine"), QString::fromLatin1(QSysInfo::machineUniqueId()));
    url.setQuery(query);
    return url.toString(QUrl::FullyEncoded);
}

void HyperLinkManager::openURLWithUrlString(const QString &urlString)
{
    QKKitSettings::openUrl(QUrl(urlString));
}
