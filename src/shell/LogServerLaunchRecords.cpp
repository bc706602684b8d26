#include "shell/LogServerLaunchRecords.h"

#include "engine/ConfigManager.h"
#include "platform/core/Log.h"
#include "shell/CrashCapture.h"
#include "shell/LogserverManager.h"
#include "shell/OnlineConfig.h"
#include "shell/VersionUtil.h"
#include "uikit/ZXLocalization.h"

#include <QDir>
#include <QFileInfo>
#include <QHostAddress>
#include <QLocale>

namespace LogServerLaunchRecords {

bool sendInstallInfo(LogserverManager &manager, ConfigManager &config, bool *firstLaunch)
{
    const bool first = config.isFirstLaunch();
    if (firstLaunch)
        *firstLaunch = first;
    if (!first && !config.isVersionChanged())
        return false;
    const QString version = VersionUtil::fullVersion();
    if (!manager.client().isInstalled()) {
        // No support server is set up for this build: there is no record to wait for,
        // and keeping the marker would announce the new version at every start.
        config.saveLaunchConfig();
        return true;
    }
    manager.serverLogInstall(1, version, QString(), [&config, version](bool committed) {
        if (!committed) {
            LOG_WARN(QStringLiteral("the install record of version %1 could not be stored: it is sent at the next start")
                         .arg(version));
            return;
        }
        config.saveLaunchConfig();
    });
    return true;
}

QString launchExtendText(const OnlineConfig &config, const QString &localization, const QString &countryCode)
{
    const QString host = config.supportHostName();
    // Without a configured address, a base given by its numeric address names itself.
    QString address = config.supportHostAddress;
    if (address.isEmpty() && QHostAddress(host).protocol() == QAbstractSocket::IPv4Protocol)
        address = host;
    return QStringLiteral("{apiname:%1,apihost:%2,lang:%3,loc:%4}").arg(host, address, localization, countryCode);
}

void sendLaunchInfo(LogserverManager &manager)
{
    const QString countryCode = QLocale::territoryToCode(QLocale::system().territory());
    const QString localization = ZXLocalization::standardLocalization().currentLanguage();
    manager.serverLogRecord(4, QStringLiteral("0002"), QStringLiteral("0001"), QStringLiteral("software open"),
                            launchExtendText(OnlineConfig::current(), localization, countryCode), {});
}

void sendCrashReports(LogserverManager &manager, const QString &configFolder)
{
    if (configFolder.isEmpty())
        return;
    const QString folder = CrashCapture::crashFolder(configFolder);
    if (!QFileInfo(folder).isDir())
        return;
    const QStringList files = CrashReports::collect(folder);
    if (files.isEmpty())
        return;
    LOG_INFO(QStringLiteral("send the crash reports."));
    manager.serverLogRecord(1, QStringLiteral("0001"), QStringLiteral("0001"), QStringLiteral("software crash"),
                            QString(), files, [folder](bool committed) {
                                // The files stay until their record is stored: the next start tries again.
                                if (!committed) {
                                    LOG_WARN(QStringLiteral("the crash reports could not be stored: they are kept for the next start"));
                                    return;
                                }
                                if (!QDir(folder).removeRecursively())
                                    LOG_WARN(QStringLiteral("the crash folder %1 could not be removed").arg(folder));
                            });
}

void sendCloseRecord(LogserverManager &manager)
{
    manager.serverLogRecord(4, QStringLiteral("0002"), QStringLiteral("0002"), QStringLiteral("software close"),
                            QString(), {});
}

} // namespace LogServerLaunchRecords
