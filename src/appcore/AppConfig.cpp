/*
 * Keeps two separate kinds of state: launch marks that persist in the user defaults, and the
 * folder and product code, held in memory under a mutex. The launch queries compare the stored
 * marks with expected text, so they have to be read before the save methods overwrite those marks.
 */
#include "appcore/AppConfig.h"

#include "appcore/FinderManager.h"
#include "platform/core/BuildInfo.h"
#include "platform/core/UserDefaults.h"

#include <QDir>

AppConfig::AppConfig(UserDefaults &defaults) : m_defaults(defaults) {}

AppConfig &AppConfig::sharedInstance()
{
    static AppConfig instance(UserDefaults::standardUserDefaults());
    return instance;
}

QString AppConfig::loadConfiguration()
{
    const QString folder = QDir(FinderManager::appSupportPath()).filePath(QStringLiteral("zoqmirmac"));
    {
        std::lock_guard lock(m_mutex);
        m_configFolderPath = folder;
    }
    // Runs outside the lock so that readers do not wait for the disk. A failure is only logged:
    // the path is still kept and returned.
    FinderManager::createFolderAtPath(folder);
    std::lock_guard lock(m_mutex);
    m_productCode = QStringLiteral("macmoviraapp");
    return folder;
}

QString AppConfig::productCode() const
{
    std::lock_guard lock(m_mutex);
    return m_productCode;
}

QString AppConfig::configFolderPath() const
{
    std::lock_guard lock(m_mutex);
    return m_configFolderPath;
}

bool AppConfig::isFirstLaunch() const
{
    const QVariant value = m_defaults.objectForKey(QLatin1String(kFirstLaunchKey));
    // The mark is the key's own name stored as a string; a missing value or one of another type
    // counts as a first launch.
    return !(value.typeId() == QMetaType::QString && value.toString() == QLatin1String(kFirstLaunchKey));
}

bool AppConfig::isVersionChanged() const
{
    const QVariant stored = m_defaults.objectForKey(QLatin1String(kVersionKey));
    // True as well when nothing is stored yet, and for a downgrade, since any difference in the
    // text counts.
    return !(stored.typeId() == QMetaType::QString && stored.toString() == bundleShortVersion());
}

void AppConfig::saveFirstLaunchInfo()
{
    m_defaults.setObject(QString::fromLatin1(kFirstLaunchKey), QLatin1String(kFirstLaunchKey));
    m_defaults.synchronize();
}

void AppConfig::saveAppVersion()
{
    m_defaults.setObject(bundleShortVersion(), QLatin1String(kVersionKey));
    m_defaults.synchronize();
}

void AppConfig::saveLaunchConfig()
{
    saveFirstLaunchInfo();
    saveAppVersion();
}

QString AppConfig::bundleShortVersion()
{
    // The build's own version: the same in the application, its tools and its tests.
    return QString::fromLatin1(BuildInfo::kShortVersion);
}
