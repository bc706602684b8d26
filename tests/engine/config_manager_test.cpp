/*
 * Checks how ConfigManager answers the launch flags from a settings store, and what loading the
 * configuration creates on disk. The fixture redirects HOME and the XDG folders to a temporary
 * place, so the flags, the folder and the database belong to the test. Three tests build a
 * UserDefaults and a ConfigManager over it; the last one loads through the engine's shared
 * instance and reads the result through the application's.
 */
#include "appcore/AppConfig.h"
#include "engine/ConfigManager.h"
#include "engine/RecordStore.h"
#include "engine/RecordFileManager.h"
#include "engine_test_home.h"
#include "platform/core/BuildInfo.h"
#include "platform/core/UserDefaults.h"

#include <QCoreApplication>
#include <QFileInfo>

#include <gtest/gtest.h>

namespace {

class LaunchFlagsTest : public ::testing::Test
{
protected:
    // Must stay declared before defaultsPath, whose initializer reads home.config: members are
    // initialized in the order of their declaration.
    EngineTestHome home;
    QString defaultsPath = home.config + QStringLiteral("/Movira/Movira.conf");
};

TEST_F(LaunchFlagsTest, FirstRunThenSavedThenNewVersion)
{
    // The version is the build's, also where nothing set the application's version.
    ASSERT_FALSE(ConfigManager::bundleShortVersion().isEmpty());
    EXPECT_EQ(ConfigManager::bundleShortVersion(), QString::fromLatin1(BuildInfo::kShortVersion));
    {
        // The block destroys this pair before another one opens the same path, so the second
        // launch cannot lean on state held in these objects.
        UserDefaults defaults(defaultsPath);
        ConfigManager config(defaults);
        EXPECT_TRUE(config.isFirstLaunch());
        EXPECT_TRUE(config.isVersionChanged());
        config.saveLaunchConfig();
        EXPECT_FALSE(config.isFirstLaunch());
        EXPECT_FALSE(config.isVersionChanged());
    }
    // The next launch reads the flags from the file.
    UserDefaults defaults(defaultsPath);
    ConfigManager config(defaults);
    EXPECT_FALSE(config.isFirstLaunch());
    EXPECT_FALSE(config.isVersionChanged());

    // What an earlier version left behind.
    defaults.setObject(QStringLiteral("0.9.0"), QString::fromLatin1(ConfigManager::kVersionKey));
    // The two flags are independent: an older stored version, here 0.9.0, marks the version as
    // changed without making the launch a first one again.
    EXPECT_FALSE(config.isFirstLaunch());
    EXPECT_TRUE(config.isVersionChanged());
    config.saveAppVersion();
    EXPECT_FALSE(config.isVersionChanged());
}

TEST_F(LaunchFlagsTest, AnythingButTheTextCountsAsAFirstLaunch)
{
    UserDefaults defaults;
    ConfigManager config(defaults);
    // The flag is kept as a text equal to its own key. A number, a boolean, the same word in other
    // case and an invalid value all fail that comparison.
    const QVariant values[] = {QVariant(1), QVariant(true), QVariant(QStringLiteral("firstlaunch")), QVariant()};
    for (const QVariant &value : values) {
        defaults.setObject(value, QStringLiteral("firstLaunch"));
        EXPECT_TRUE(config.isFirstLaunch()) << value.toString().toStdString();
    }
    defaults.setObject(QStringLiteral("firstLaunch"), QStringLiteral("firstLaunch"));
    EXPECT_FALSE(config.isFirstLaunch());
}

TEST_F(LaunchFlagsTest, LoadingMakesTheFolderAndTheDatabase)
{
    UserDefaults defaults;
    ConfigManager config(defaults);
    EXPECT_TRUE(config.configFolderPath().isEmpty());
    EXPECT_EQ(config.recordStore(), nullptr);

    config.loadConfiguration();
    EXPECT_EQ(config.configFolderPath(), home.configFolder());
    EXPECT_TRUE(QFileInfo(home.configFolder()).isDir());
    EXPECT_EQ(config.productCode(), QStringLiteral("macmoviraapp"));
    ASSERT_NE(config.recordStore(), nullptr);
    EXPECT_EQ(config.recordStore()->dbPath(), home.configFolder() + QStringLiteral("/qv_data.db"));
    // The file is opened, checked and made on first use, off the main thread.
    ASSERT_TRUE(config.recordStore()->database().createPhotosTable());
    EXPECT_TRUE(QFileInfo(home.configFolder() + QStringLiteral("/qv_data.db")).isFile());

    // Loading again builds a new record store, so a pointer taken before the second load no longer
    // names the one the manager hands out.
    const auto first = config.recordStore();
    config.loadConfiguration();
    EXPECT_NE(config.recordStore(), first);
}

// The account reads the application's configuration without the engine: what the
// engine's shared instance loads is what the application's shared instance answers.
TEST_F(LaunchFlagsTest, TheEngineAndTheApplicationShareOneConfiguration)
{
    ConfigManager::sharedInstance().loadConfiguration();
    EXPECT_EQ(AppConfig::sharedInstance().configFolderPath(), home.configFolder());
    EXPECT_EQ(AppConfig::sharedInstance().configFolderPath(), ConfigManager::sharedInstance().configFolderPath());
    EXPECT_EQ(AppConfig::sharedInstance().productCode(), ConfigManager::sharedInstance().productCode());
}

} // namespace
