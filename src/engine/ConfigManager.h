#pragma once

#include "appcore/AppConfig.h"

#include <QString>

#include <memory>
#include <mutex>

class RecordStore;
class UserDefaults;

// The engine's configuration: the application's (AppConfig: the configuration folder,
// the product code, the launch flags) and the record store (the record database and its
// queue) opened in its folder.
class ConfigManager
{
public:
    static constexpr const char *kFirstLaunchKey = AppConfig::kFirstLaunchKey;
    static constexpr const char *kVersionKey = AppConfig::kVersionKey;

    // An instance of its own, with launch flags in `defaults`.
    explicit ConfigManager(UserDefaults &defaults);
    ~ConfigManager();
    ConfigManager(const ConfigManager &) = delete;
    ConfigManager &operator=(const ConfigManager &) = delete;

    // The process's instance, over the process's AppConfig.
    static ConfigManager &sharedInstance();

    // Loads the application's configuration and makes the record store for the database
    // in its folder. A second call does it all again with a new store.
    void loadConfiguration();

    QString productCode() const { return m_config.productCode(); }
    // Empty before loadConfiguration().
    QString configFolderPath() const { return m_config.configFolderPath(); }
    // Null before loadConfiguration().
    std::shared_ptr<RecordStore> recordStore() const;

    bool isFirstLaunch() const { return m_config.isFirstLaunch(); }
    bool isVersionChanged() const { return m_config.isVersionChanged(); }
    void saveFirstLaunchInfo() { m_config.saveFirstLaunchInfo(); }
    void saveAppVersion() { m_config.saveAppVersion(); }
    void saveLaunchConfig() { m_config.saveLaunchConfig(); }

    static QString bundleShortVersion() { return AppConfig::bundleShortVersion(); }

private:
    explicit ConfigManager(AppConfig &config);

    std::unique_ptr<AppConfig> m_ownConfig; // an instance's own; none for the shared one
    AppConfig &m_config;
    mutable std::mutex m_mutex;
    std::shared_ptr<RecordStore> m_recordStore;
};
