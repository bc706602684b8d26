/*
 * Builds the tutorial address from the configured base plus a machine parameter, and passes
 * address strings on to the interface toolkit for opening.
 */
#include "sysaudio/HyperLinkManager.h"

#include "platform/core/MachineIdentity.h"
#include "platform/core/UserDefaults.h"
#include "uikit/QKKitSettings.h"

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
    // Seeded from the base's own query because setQuery replaces the whole query: a base ending in
    // ?lang=en keeps lang=en, followed by the machine parameter.
    QUrlQuery query(url);
    // Only the derived identity: the raw machine id never leaves the machine.
    const QString machine = MachineIdentity::current();
    if (!machine.isEmpty())
        query.addQueryItem(QStringLiteral("machine"), machine);
    url.setQuery(query);
    // Encoded, so that openURLWithUrlString can parse the string back.
    return url.toString(QUrl::FullyEncoded);
}

void HyperLinkManager::openURLWithUrlString(const QString &urlString)
{
    QKKitSettings::openUrl(QUrl(urlString));
}
