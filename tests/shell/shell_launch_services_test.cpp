// The application's own launch steps that work without a display: the install, launch
// and close records and the launch line.
#include "engine/ConfigManager.h"
#include "platform/core/UserDefaults.h"
#include "shell/AppDelegate.h"
#include "shell/LogServerLaunchRecords.h"
#include "shell/LogserverManager.h"
#include "shell/OnlineConfig.h"
#include "shell/ShellLaunchServices.h"
#include "shell/base/VersionUtil.h"

#include <QCoreApplication>

#include "event_loop_mark.h"
#include "fake_log_server_backend.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

namespace {

// The configuration as an older version of the application left it.
ConfigManager &configOfAnOlderVersion()
{
    // isVersionChanged() needs the two versions to differ: the application now has its real short
    // version while the store says 0.0.1. The value under kFirstLaunchKey keeps isFirstLaunch()
    // false, so the change is seen as an upgrade and not as a new installation.
    QCoreApplication::setApplicationVersion(VersionUtil::shortVersion());
    UserDefaults &defaults = UserDefaults::standardUserDefaults();
    defaults.setObject(QStringLiteral("firstLaunch"), QLatin1String(ConfigManager::kFirstLaunchKey));
    defaults.setObject(QStringLiteral("0.0.1"), QLatin1String(ConfigManager::kVersionKey));
    // The configuration and the defaults are shared by the tests of this process, so each test
    // that needs the old state has to call this again; an earlier one may have moved the marker
    // on.
    return ConfigManager::sharedInstance();
}

} // namespace

// Three calls on one manager: the first record is refused, the second is stored and moves the
// marker, the third finds the marker current and sends nothing.
TEST(ShellLaunchServices, TheInstallRecordGoesOutOncePerVersionAndItsMarkerOnlyOnceStored)
{
    UserDefaults &defaults = UserDefaults::standardUserDefaults();
    ConfigManager &config = configOfAnOlderVersion();
    ASSERT_FALSE(config.isFirstLaunch());
    ASSERT_TRUE(config.isVersionChanged());

    // The manager owns the backend; the raw pointer is kept to steer and inspect it and is valid
    // only while the manager lives.
    auto *backend = new FakeLogServerBackend;
    LogserverManager manager{std::unique_ptr<LogServerBackend>(backend)};
    manager.installLogServer(testing_support::makeTempDir());

    // A record that cannot be stored leaves the marker, so the next start tries again.
    backend->storesRecords = false;
    // Starts as the opposite of the expected value, so the check below proves that the call wrote
    // it.
    bool first = true;
    // True here means that a new version was noticed, not that its record was stored; the store's
    // answer comes later through the event loop.
    EXPECT_TRUE(LogServerLaunchRecords::sendInstallInfo(manager, config, &first));
    EXPECT_FALSE(first);
    // Without this pass the marker check below would hold simply because the answer had not
    // arrived yet.
    ASSERT_TRUE(shell_test::eventLoopPassed()); // the refusal's answer has come
    EXPECT_TRUE(config.isVersionChanged());

    backend->storesRecords = true;
    EXPECT_TRUE(LogServerLaunchRecords::sendInstallInfo(manager, config));
    // The marker is written when the answer comes, so it has to be waited for.
    ASSERT_TRUE(testing_support::waitFor([&] { return !config.isVersionChanged(); }));
    EXPECT_EQ(defaults.stringForKey(QLatin1String(ConfigManager::kVersionKey)), VersionUtil::shortVersion());
    // The refused record was never added to the list, so the one entry is from the second call.
    ASSERT_EQ(backend->records.size(), 1);
    EXPECT_EQ(backend->records.first().type, LogRecordType::Install);
    // The record carries the full version as bytes, whereas the marker checked above holds the
    // short one.
    EXPECT_EQ(backend->records.first().fields,
              (QList<LogRecordField>{{1, qint64(1)}, {2, VersionUtil::fullVersion().toUtf8()}}));

    // The same version again: nothing.
    EXPECT_FALSE(LogServerLaunchRecords::sendInstallInfo(manager, config));
    // Gives a record sent by mistake the time to arrive before the count is read.
    ASSERT_TRUE(shell_test::eventLoopPassed());
    EXPECT_EQ(backend->records.size(), 1);
}

TEST(ShellLaunchServices, WithoutASupportServerTheNewVersionIsNoticedOnce)
{
    UserDefaults &defaults = UserDefaults::standardUserDefaults();
    ConfigManager &config = configOfAnOlderVersion();
    ASSERT_TRUE(config.isVersionChanged());

    // Never installed: a build without a support server.
    auto *backend = new FakeLogServerBackend;
    LogserverManager manager{std::unique_ptr<LogServerBackend>(backend)};
    ASSERT_FALSE(manager.client().isInstalled());

    EXPECT_TRUE(LogServerLaunchRecords::sendInstallInfo(manager, config));
    // No event loop pass is needed: with no store to answer, the marker moves within the call
    // itself.
    EXPECT_FALSE(config.isVersionChanged());
    EXPECT_EQ(defaults.stringForKey(QLatin1String(ConfigManager::kVersionKey)), VersionUtil::shortVersion());
    EXPECT_FALSE(LogServerLaunchRecords::sendInstallInfo(manager, config));
    EXPECT_TRUE(backend->records.isEmpty());
}

TEST(ShellLaunchServices, TheLaunchRecordNamesTheServerAndTheLanguage)
{
    OnlineConfig config;
    config.supportBase = QStringLiteral("https://support.example.org:8443");
    config.supportHostAddress = QStringLiteral("203.0.113.7");
    EXPECT_EQ(LogServerLaunchRecords::launchExtendText(config, QStringLiteral("zh-Hans"), QStringLiteral("CN")),
              QStringLiteral("{apiname:support.example.org,apihost:203.0.113.7,lang:zh-Hans,loc:CN}"));
    config.supportBase = QStringLiteral("https://127.0.0.1:9");
    config.supportHostAddress.clear();
    EXPECT_EQ(LogServerLaunchRecords::launchExtendText(config, QStringLiteral("en"), QStringLiteral("US")),
              QStringLiteral("{apiname:127.0.0.1,apihost:127.0.0.1,lang:en,loc:US}"));

    auto *backend = new FakeLogServerBackend;
    LogserverManager manager{std::unique_ptr<LogServerBackend>(backend)};
    manager.installLogServer(testing_support::makeTempDir());
    LogServerLaunchRecords::sendLaunchInfo(manager);
    LogServerLaunchRecords::sendCloseRecord(manager);
    ASSERT_EQ(backend->records.size(), 2);
    const QList<LogRecordField> open = backend->records.at(0).fields;
    // Has to stop the test on a mismatch, as at(4) below needs the fifth field.
    ASSERT_EQ(open.size(), 5);
    EXPECT_EQ(open.mid(0, 4), (QList<LogRecordField>{{50, qint64(4)}, {51, QByteArray("0002")}, {52, QByteArray("0001")},
                                                     {53, QByteArray("software open")}}));
    // The rest of this text depends on the configuration and the language of the machine, so only
    // its beginning is compared.
    EXPECT_TRUE(std::get<QByteArray>(open.at(4).value).startsWith("{apiname:"));
    // The close record differs from the open one in fields 52 and 53 and has no fifth field.
    EXPECT_EQ(backend->records.at(1).fields,
              (QList<LogRecordField>{{50, qint64(4)}, {51, QByteArray("0002")}, {52, QByteArray("0002")},
                                     {53, QByteArray("software close")}}));
}

TEST(ShellLaunchServices, TheLaunchLineNamesProductVersionAndSystem)
{
    const QString text = ShellLaunchServices::didFinishLaunchingText();
    EXPECT_TRUE(text.startsWith(QStringLiteral("Application Did Finish Launching. Product:")));
    EXPECT_TRUE(text.contains(QStringLiteral(" v:") + VersionUtil::fullVersion() + QStringLiteral(" OS:")));
}
