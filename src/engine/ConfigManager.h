#pragma once

#include <QString>

#include <memory>
#include <mutex>

class RecordStore;
class UserDefaults;

// Knows the configuration folder ("zoqmirmac" in the user's data folder), the product
// code and the record store (the record database and its queue) opened there, and answers whether this launch is the
// first one or runs a new version.
class ConfigManager
{
public:
    static constexpr const char *kFirstLaunchKey = "firstLaunch";
    static constexpr const char *kVersionKey = "CFBundleShortVersionString";

    // Launch flags live in `defaults`.
    explicit ConfigManager(UserDefaults &defaults);
    ~ConfigManager();
    ConfigManager(const ConfigManager &) = delete;
    ConfigManager &operator=(const ConfigManager &) = delete;

    // The process's instance, over the standard user defaults.
    static ConfigManager &sharedInstance();

    // Sets the folder, creates it, sets the product code and makes the record store for
    // the database in it. A second call does it all again with a new store.
    void loadConfiguration();

    QString productCode() const;
    // Empty before loadConfiguration().
    QString configFolderPath() const;
    // Null before loadConfiguration().
    std::shared_ptr<RecordStore> recordStore() const;

    bool isFirstLaunch() const;
    bool isVersionChanged() const;
    void saveFirstLaunchInfo();
    void saveAppVersion();
    void saveLaunchConfig();

    // The version of the running application (the application's version text).
    static QString bundleShortVersion();

private:
    UserDefaults &m_defaults;
    mutable std::mutex m_mutex;
    QString m_productCode;
    QString m_configFolderPath;
    std::shared_ptr<RecordStore> m_recordStore;
};
