/*
 * Keeps one record store beside an AppConfig and replaces it as a whole: loadConfiguration()
 * builds the new store first, and only the pointer's exchange and its reading in recordStore()
 * take m_mutex.
 */
#include "engine/ConfigManager.h"

#include "engine/RecordStore.h"

#include <QDir>

#include <utility>

// m_ownConfig has to stay declared before m_config, which is bound to the object it holds.
ConfigManager::ConfigManager(UserDefaults &defaults)
    : m_ownConfig(std::make_unique<AppConfig>(defaults)), m_config(*m_ownConfig)
{
}

ConfigManager::ConfigManager(AppConfig &config) : m_config(config) {}

ConfigManager::~ConfigManager() = default;

ConfigManager &ConfigManager::sharedInstance()
{
    static ConfigManager instance(AppConfig::sharedInstance());
    return instance;
}

void ConfigManager::loadConfiguration()
{
    const QString folder = m_config.loadConfiguration();
    auto store = std::make_shared<RecordStore>(QDir(folder).filePath(QStringLiteral("qv_data.db")));
    std::shared_ptr<RecordStore> previous; // goes after the lock is let go
    std::lock_guard lock(m_mutex);
    previous = std::exchange(m_recordStore, std::move(store));
}

std::shared_ptr<RecordStore> ConfigManager::recordStore() const
{
    std::lock_guard lock(m_mutex);
    return m_recordStore;
}
