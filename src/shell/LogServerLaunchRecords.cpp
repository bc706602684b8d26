#include "shell/LogServerLaunchRecords.h"

#include "engine/ConfigManager.h"
#include "platform/core/Log.h"
#include "shell/CrashCapture.h"
#include "shell/LogserverManager.h"
#include "shell/OnlineConfig.h"
#include "shell/base/VersionUtil.h"
#include "uikit/ZXLocalization.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <QHostAddress>
#include <QLocale>

#include <algorithm>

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

namespace {

QString reportedListPath(const QString &configFolder)
{
    return QDir(configFolder).filePath(QStringLiteral("crashLog.reported"));
}

// The crash files and what notes them as reported go together.
void removeCrashReports(const QString &configFolder)
{
    const QString folder = CrashCapture::crashFolder(configFolder);
    if (!CrashReports::remove(folder))
        LOG_WARN(QStringLiteral("the crash folder %1 could not be removed").arg(folder));
    QFile::remove(reportedListPath(configFolder));
}

} // namespace

bool takeUnreportedCrash(const QString &configFolder)
{
    if (configFolder.isEmpty())
        return false;
    const QString folder = CrashCapture::crashFolder(configFolder);
    const QStringList files = CrashReports::exists(folder) ? CrashReports::collect(folder) : QStringList();
    if (files.isEmpty())
        return false;
    QStringList reported;
    QFile list(reportedListPath(configFolder));
    if (list.open(QIODevice::ReadOnly))
        reported = QString::fromUtf8(list.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    list.close();
    // Each crash leaves a crash file of its own: a name not seen before is a new crash.
    QStringList names;
    for (const QString &file : files)
        names.append(QDir(folder).relativeFilePath(file));
    const bool unreported = std::any_of(names.cbegin(), names.cend(),
                                        [&reported](const QString &name) { return !reported.contains(name); });
    if (!unreported)
        return false;
    QSaveFile save(list.fileName());
    if (!save.open(QIODevice::WriteOnly) || save.write(names.join(QLatin1Char('\n')).toUtf8() + '\n') < 0
        || !save.commit())
        LOG_WARN(QStringLiteral("%1: the crash could not be noted as reported in %2: %3")
                     .arg(QLatin1String(__func__), save.fileName(), save.errorString()));
    return true;
}

void sendCrashReports(LogserverManager &manager, const QString &configFolder)
{
    if (configFolder.isEmpty())
        return;
    const QString folder = CrashCapture::crashFolder(configFolder);
    if (!CrashReports::exists(folder))
        return;
    const QStringList files = CrashReports::collect(folder);
    if (files.isEmpty())
        return;
    if (!manager.client().isInstalled()) {
        // No support server is set up for this build: the reports stay, and go with the logs
        // the user exports (each crash is still told only once, see takeUnreportedCrash).
        LOG_INFO(QStringLiteral("no support server: the crash reports of %1 are kept for the exported logs").arg(folder));
        return;
    }
    LOG_INFO(QStringLiteral("send the crash reports."));
    manager.serverLogRecord(1, QStringLiteral("0001"), QStringLiteral("0001"), QStringLiteral("software crash"),
                            QString(), files, [configFolder](bool committed) {
                                // The files stay until their record is stored: the next start tries again.
                                if (!committed) {
                                    LOG_WARN(QStringLiteral("the crash reports could not be stored: they are kept for the next start"));
                                    return;
                                }
                                removeCrashReports(configFolder);
                            });
}

void sendCloseRecord(LogserverManager &manager)
{
    manager.serverLogRecord(4, QStringLiteral("0002"), QStringLiteral("0002"), QStringLiteral("software close"),
                            QString(), {});
}

} // namespace LogServerLaunchRecords
