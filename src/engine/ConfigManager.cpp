#include "engine/ConfigManager.h"

#include "engine/FinderManager.h"
#include "engine/RecordStore.h"
#include "platform/core/BuildInfo.h"
#include "platform/core/UserDefaults.h"

#include <QCoreApplication>
#include <QDir>

#include <utility>

ConfigManager::ConfigManager(UserDefaults &defaults) : m_defaults(defaults) {}

ConfigManager::~ConfigManager() = default;

ConfigManager &ConfigManager::sharedInstance()
{
    static ConfigManager instance(UserDefaults::standardUserDefaults());
    return instance;
}

void ConfigManager::loadConfiguration()
{
    const QString folder = QDir(FinderManager::appSupportPath()).filePath(QStringLiteral("zoqmirmac"));
    {
        std::lock_guard lock(m_mutex);
        m_configFolderPath = folder;
    }
    FinderManager::createFolderAtPath(folder);
    auto store = std::make_shared<RecordStore>(QDir(folder).filePath(QStringLiteral("qv_data.db")));
    std::shared_ptr<RecordStore> previous;
    std::lock_guard lock(m_mutex);
    m_productCode = QStringLiteral("macmoviraapp");
    previous = std::exchange(m_recordStore, std::move(store));
}

QString ConfigManager::productCode() const
{
    std::lock_guard lock(m_mutex);
    return m_productCode;
}

QString ConfigManager::configFolderPath() const
{
    std::lock_guard lock(m_mutex);
    return m_configFolderPath;
}

std::shared_ptr<RecordStore> ConfigManager::recordStore() const
{
    std::lock_guard lock(m_mutex);
    return m_recordStore;
}

bool ConfigManager::isFirstLaunch() const
{
    const QVariant value = m_defaults.objectForKey(QLatin1String(kFirstLaunchKey));
    return !(value.typeId() == QMetaType::QString && value.toString() == QLatin1String(kFirstLaunchKey));
}

bool ConfigManager::isVersionChanged() const
{
    const QVariant stored = m_defaults.objectForKey(QLatin1String(kVersionKey));
    return !(stored.typeId() == QMetaType::QString && stored.toString() == bundleShortVersion());
}

void ConfigManager::saveFirstLaunchInfo()
{
    m_defaults.setObject(QString::fromLatin1(kFirstLaunchKey), QLatin1String(kFirstLaunchKey));
    m_defaults.synchronize();
}

void ConfigManager::saveAppVersion()
{
    m_defaults.setObject(bundleShortVersion(), QLatin1String(kVersionKey));
    m_defaults.synchronize();
}

void ConfigManager::saveLaunchConfig()
{
    saveFirstLaunchInfo();
    saveAppVersion();
}

QString ConfigManager::bundleShortVersion()
{
    // The build's own version: the same in the application, its tools and its tests.
    return QString::fromLatin1(BuildInfo::kShortVersion);
}
