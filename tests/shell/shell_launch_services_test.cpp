// The application's own launch steps that work without a display: the install flags
// and the launch line.
#include "engine/ConfigManager.h"
#include "platform/core/UserDefaults.h"
#include "shell/AppDelegate.h"
#include "shell/ShellLaunchServices.h"
#include "shell/VersionUtil.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

TEST(ShellLaunchServices, AnUpgradeSetsTheVersionChangeFlagOnce)
{
    QCoreApplication::setApplicationVersion(VersionUtil::shortVersion());
    UserDefaults &defaults = UserDefaults::standardUserDefaults();
    // A configuration written by an older version.
    defaults.setObject(QStringLiteral("firstLaunch"), QLatin1String(ConfigManager::kFirstLaunchKey));
    defaults.setObject(QStringLiteral("0.0.1"), QLatin1String(ConfigManager::kVersionKey));
    ConfigManager &config = ConfigManager::sharedInstance();
    ASSERT_FALSE(config.isFirstLaunch());
    ASSERT_TRUE(config.isVersionChanged());

    AppDelegate delegate;
    ShellLaunchServices services(delegate);
    services.sendInstallInfo();
    EXPECT_FALSE(config.isVersionChanged());
    EXPECT_EQ(defaults.stringForKey(QLatin1String(ConfigManager::kVersionKey)), VersionUtil::shortVersion());
    services.sendInstallInfo();
    EXPECT_FALSE(config.isVersionChanged());
}

TEST(ShellLaunchServices, TheLaunchLineNamesProductVersionAndSystem)
{
    const QString text = ShellLaunchServices::didFinishLaunchingText();
    EXPECT_TRUE(text.startsWith(QStringLiteral("Application Did Finish Launching. Product:")));
    EXPECT_TRUE(text.contains(QStringLiteral(" v:") + VersionUtil::fullVersion() + QStringLiteral(" OS:")));
}
