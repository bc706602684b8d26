#pragma once

#include <QString>

#include <memory>
#include <mutex>

class UserDefaults;

// The application's own configuration, below every subsystem: the configuration folder
// ("zoqmirmac" in the user's data folder), the product code, and whether this launch is
// the first one or runs a new version. What the recording engine keeps there (the record
// database) is the engine's ConfigManager.
class AppConfig
{
public:
    static constexpr const char *kFirstLaunchKey = "firstLaunch";
    static constexpr const char *kVersionKey = "CFBundleShortVersionString";

    // Launch flags live in `defaults`.
    explicit AppConfig(UserDefaults &defaults);
    AppConfig(const AppConfig &) = delete;
    AppConfig &operator=(const AppConfig &) = delete;

    // The process's instance, over the standard user defaults.
    static AppConfig &sharedInstance();

    // Sets the folder, creates it and sets the product code; gives the folder.
    QString loadConfiguration();

    QString productCode() const;
    // Empty before loadConfiguration().
    QString configFolderPath() const;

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
};
