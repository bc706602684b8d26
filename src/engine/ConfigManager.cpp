#include "engine/ConfigManager.h"

#include "engine/RecordFileManager.h"

#include <QDir>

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
    auto manager = std::make_shared<RecordFileManager>(QDir(folder).filePath(QStringLiteral("qv_data.db")));
    std::lock_guard lock(m_mutex);
    m_recordFileManager = std::move(manager);
}

std::shared_ptr<RecordFileManager> ConfigManager::recordFileManager() const
{
    std::lock_guard lock(m_mutex);
    return m_recordFileManager;
}
