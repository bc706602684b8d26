/*
 * Checks what becomes of log-in tokens when the application ends and starts again, with and
 * without automatic log-in, and when no keyring is there to hold them. A restart is played by
 * building a second store over the same service name, so what it knows must have come through the
 * keyring or the user defaults. The fixture's tests need a Secret Service and are skipped without
 * one; two others use a keychain in memory, and the last runs itself again in a child process on a
 * bare bus. Loading and writing are asynchronous, so a test waits before it judges, unless the
 * order itself is under test.
 */
#include "user_centre_server.h"

#include "../account_waits.h"

#include "account/ZXTokenManager.h"
#include "platform/core/UserDefaults.h"

#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QUuid>

#include <gtest/gtest.h>

using namespace account_test;

namespace {

// The half second shows that fractions survive storage. The last value is an integer here but is
// read back as a double, 1767000000.0.
const QVariantMap kTokens{{"access_token", "acc-1"}, {"expire_time", 1765000000.5}, {"refresh_token", "ref-1"},
                          {"refresh_expire_time", 1767000000}};

// Stores over the test keyring (the Secret Service of the private D-Bus session), each
// test under a service name of its own.
class TokenStoreTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A random name keeps runs apart, so items left by an aborted run or written by a parallel
        // one are not found.
        service = QStringLiteral("movira-test-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
        // Availability is asked after start() has waited for the load. TearDown() still runs after
        // a skip, and the service name is already set by then.
        std::unique_ptr<ZXTokenManager> probe = start();
        if (!probe->keychainAvailable())
            GTEST_SKIP() << "no Secret Service on this D-Bus session (run under scripts/lib/with-test-services)";
    }
    void TearDown() override
    {
        if (!service.isEmpty()) {
            // Nobody would ever use this random name again, so items not removed here would stay
            // in the keyring.
            std::unique_ptr<ZXTokenManager> last = start();
            last->clearToken();
            std::unique_ptr<ZXTokenManager> settle = start(); // its reads queue behind the removals
        }
    }

    // A store as at a start of the application: it has read (and migrated) its items.
    std::unique_ptr<ZXTokenManager> start(UserDefaults *userDefaults = nullptr)
    {
        // The store works on the given defaults themselves and removes migrated keys from them, so
        // they must outlive it. If loading takes over 20 s the test is marked failed, but the
        // store is still returned.
        auto store = std::make_unique<ZXTokenManager>(TokenKeychain::secretService(service),
                                                      userDefaults ? *userDefaults : defaults);
        EXPECT_TRUE(testing_support::waitFor([&] { return store->isLoaded(); }, std::chrono::seconds(20)));
        return store;
    }

    // Uses the same keys as the log-in reply, so one map comparison covers all four values.
    static QVariantMap fieldsOf(const ZXTokenManager &store)
    {
        return {{"access_token", store.getAccessToken()}, {"expire_time", store.expireTime()},
                {"refresh_token", store.getRefreshToken()}, {"refresh_expire_time", store.refreshTokenExpireTime()}};
    }

    QString service;
    UserDefaults defaults; // in memory
};

TEST_F(TokenStoreTest, AutomaticLogInIsKeptForTheNextStartAndOtherwiseNot)
{
    {
        // The block destroys the store right after saving, without waiting for the keyring. The
        // next start must find the complete log-in all the same.
        std::unique_ptr<ZXTokenManager> first = start();
        EXPECT_FALSE(first->isTokenValid());
        first->saveTokenWithDic(kTokens, true);
    }
    std::unique_ptr<ZXTokenManager> second = start();
    EXPECT_EQ(fieldsOf(*second), (QVariantMap{{"access_token", "acc-1"}, {"expire_time", 1765000000.5},
                                              {"refresh_token", "ref-1"}, {"refresh_expire_time", 1767000000.0}}));
    EXPECT_TRUE(second->isTokenValid());

    // A log-in without automatic log-in: the next start is signed out.
    second->saveTokenWithDic({{"access_token", "acc-2"}, {"refresh_token", "ref-2"}}, false);
    EXPECT_EQ(second->getAccessToken(), QStringLiteral("acc-2"));
    // The log-in just made counts for the running store only. It must also have removed acc-1 and
    // ref-1, or this start would come up with the earlier session.
    std::unique_ptr<ZXTokenManager> third = start();
    EXPECT_FALSE(third->isTokenValid());
    EXPECT_TRUE(third->getAccessToken().isEmpty());
    EXPECT_FALSE(third->shouldSaveToLocal());
}

// A quit waits for whenWritten(): once it has been called, the log-in is in the keyring
// whole, even when the store goes at that moment (the process ends).
TEST_F(TokenStoreTest, WhenWrittenCallsBackOnceTheLogInIsStoredWhole)
{
    std::unique_ptr<ZXTokenManager> first = start();
    int idle = 0;
    // With no write pending the callback runs inside the call, so a quit with nothing to store
    // does not have to wait for the event loop.
    first->whenWritten([&idle] { ++idle; });
    EXPECT_EQ(idle, 1) << "nothing under way: called at once";

    first->saveTokenWithDic(kTokens, true);
    int written = 0;
    first->whenWritten([&written] { ++written; });
    // No event loop has run since the save, so an answer from the keyring cannot have been handled
    // yet.
    EXPECT_EQ(written, 0) << "the keyring has not answered yet";
    ASSERT_TRUE(testing_support::waitFor([&] { return written > 0; }, std::chrono::seconds(20)));
    first.reset(); // as the process would end now
    ASSERT_TRUE(account_test::eventLoopPassed()); // a second call would have been queued
    EXPECT_EQ(written, 1);

    std::unique_ptr<ZXTokenManager> second = start();
    EXPECT_TRUE(second->isTokenValid());
    EXPECT_EQ(second->refreshTokenExpireTime(), 1767000000.0);
}

TEST_F(TokenStoreTest, ClearingRemovesTheStoredItems)
{
    // The temporary store is gone at the end of this statement, so its writes must survive it.
    start()->saveTokenWithDic(kTokens, true);
    {
        std::unique_ptr<ZXTokenManager> store = start();
        ASSERT_TRUE(store->isTokenValid());
        store->clearToken();
        // Clearing takes effect in memory at once; that the keyring was emptied too is seen by the
        // next start.
        EXPECT_FALSE(store->isTokenValid());
        EXPECT_FALSE(store->shouldSaveToLocal());
    }
    std::unique_ptr<ZXTokenManager> after = start();
    // Missing items read as empty strings and 0.0, not as errors.
    EXPECT_EQ(fieldsOf(*after), (QVariantMap{{"access_token", ""}, {"expire_time", 0.0}, {"refresh_token", ""},
                                             {"refresh_expire_time", 0.0}}));
}

TEST_F(TokenStoreTest, ValuesOfEarlierVersionsMoveOnceFromTheUserDefaults)
{
    // An item already in the keychain keeps its value; the others come from the defaults.
    start()->saveTokenWithDic({{"access_token", "keychain-acc"}}, true);
    // Three of the four keys are set, and the time is text, which must come out as the number
    // 1700000000.0.
    UserDefaults legacy;
    legacy.setObject(QStringLiteral("legacy-acc"), QStringLiteral("access_token"));
    legacy.setObject(QStringLiteral("legacy-ref"), QStringLiteral("refresh_token"));
    legacy.setObject(QStringLiteral("1700000000"), QStringLiteral("expire_time"));
    std::unique_ptr<ZXTokenManager> migrated = start(&legacy);
    EXPECT_EQ(migrated->getAccessToken(), QStringLiteral("keychain-acc"));
    EXPECT_EQ(migrated->getRefreshToken(), QStringLiteral("legacy-ref"));
    EXPECT_EQ(migrated->expireTime(), 1700000000.0);
    // The old keys go even where their value was not used: legacy-acc lost to keychain-acc and is
    // removed as well.
    for (const QString &key : ZXTokenManager::kTokenKeys)
        EXPECT_FALSE(legacy.containsKey(key)) << key.toStdString();

    // The same defaults are passed again, now emptied, so legacy-ref can only come from the
    // keychain.
    std::unique_ptr<ZXTokenManager> next = start(&legacy);
    EXPECT_EQ(next->getRefreshToken(), QStringLiteral("legacy-ref")) << "now from the keychain";
    EXPECT_EQ(next->getAccessToken(), QStringLiteral("keychain-acc"));
}

TEST_F(TokenStoreTest, ARenewalAfterARestartIsKeptAndMergedWithTheRefreshToken)
{
    start()->saveTokenWithDic(kTokens, true);
    {
        std::unique_ptr<ZXTokenManager> restarted = start();
        // This flag decides whether the renewal below is written. If the restart left it false,
        // the renewed token would be lost with the process.
        EXPECT_TRUE(restarted->shouldSaveToLocal()) << "filled from complete stored items";
        // An update merges: the two keys given are replaced, while ref-1 and its expiry stay.
        // saveTokenWithDic(), used further down, replaces the whole set.
        restarted->updateTokenWithDic({{"access_token", "acc-renewed"}, {"expire_time", 1766000000}});
        EXPECT_EQ(restarted->getRefreshToken(), QStringLiteral("ref-1"));
    }
    std::unique_ptr<ZXTokenManager> again = start();
    EXPECT_EQ(again->getAccessToken(), QStringLiteral("acc-renewed"));
    EXPECT_EQ(again->expireTime(), 1766000000.0);
    EXPECT_EQ(again->getRefreshToken(), QStringLiteral("ref-1"));

    // A log-in replaces everything, also what its reply lacks.
    again->saveTokenWithDic({{"access_token", "acc-3"}, {"expire_time", 3}}, true);
    EXPECT_TRUE(again->getRefreshToken().isEmpty());
    // Two of the four items are stored now, the access token and its expiry. They are loaded, but
    // a store filled from such a partial set does not go on saving.
    std::unique_ptr<ZXTokenManager> last = start();
    EXPECT_EQ(last->getAccessToken(), QStringLiteral("acc-3"));
    EXPECT_TRUE(last->getRefreshToken().isEmpty());
    EXPECT_FALSE(last->shouldSaveToLocal()) << "incomplete items do not resume persisting";
}

// No row gives an expiry time, and the first is valid nevertheless: validity looks at the two
// token strings, not at the clock.
TEST(TokenValidity, NeedsBothTokensNotEmpty)
{
    UserDefaults defaults;
    ZXTokenManager store(std::make_unique<MemoryKeychain>(), defaults);
    ASSERT_TRUE(testing_support::waitFor([&] { return store.isLoaded(); }));
    const struct { const char *access; const char *refresh; bool valid; } cases[] = {
        {"a", "r", true}, {"", "r", false}, {"a", "", false}, {"", "", false}};
    for (const auto &c : cases) {
        store.saveTokenWithDic({{"access_token", c.access}, {"refresh_token", c.refresh}}, false);
        EXPECT_EQ(store.isTokenValid(), c.valid) << c.access << "/" << c.refresh;
    }
    // The prefix ends in a space, so a token can be appended directly.
    EXPECT_EQ(store.getAuthorizationPrefix(), QStringLiteral("Bearer "));
}

TEST(TokenStoreLoading, ALogInBeforeTheLoadEndsWinsOverWhatItFinds)
{
    // The map is shared with the keychain, which the store owns, so the test can still look at the
    // stored items afterwards.
    auto items = std::make_shared<QMap<QString, QString>>();
    items->insert("access_token", "stored");
    items->insert("refresh_token", "stored-ref");
    UserDefaults defaults;
    ZXTokenManager store(std::make_unique<MemoryKeychain>(items), defaults);
    // There must be no wait before this save: the point is that the load is still under way and
    // may not overwrite "new" with "stored" when it ends.
    store.saveTokenWithDic({{"access_token", "new"}, {"refresh_token", "new-ref"}}, false);
    ASSERT_TRUE(testing_support::waitFor([&] { return store.isLoaded(); }));
    EXPECT_EQ(store.getAccessToken(), QStringLiteral("new"));
    EXPECT_TRUE(items->isEmpty()) << "a log-in without automatic log-in removes the stored session";
}

// Without a Secret Service (a D-Bus session bus that has none and cannot start one), in a
// process of its own: the tokens stay in memory and no file under the process's folders
// holds any of them.
TEST(NoSecretService, TokensStayInMemoryAndNoFileHoldsThem)
{
    // The variable tells the two runs of this test apart. Unset, this is the parent, which
    // prepares a folder and starts the child; set, it names the folder that the child searches at
    // the end.
    const QByteArray childFolder = qgetenv("MOVIRA_TOKEN_STORE_CHILD");
    if (childFolder.isEmpty()) {
        const QString folder = testing_support::makeTempDir(QStringLiteral("no-secret-service"));
        const QString config = folder + QStringLiteral("/session.conf");
        QFile file(config);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // The configuration lists no service folders, so this bus has nothing it could start when
        // a Secret Service is asked for.
        file.write(R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:tmpdir=/tmp</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)");
        file.close();
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("MOVIRA_TOKEN_STORE_CHILD"), folder);
        // Sends whatever the child writes into the folder to be searched and away from the user's
        // own home. XDG_DATA_HOME, for example, becomes xdg_data_home below it.
        for (const char *name : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"}) {
            const QString path = folder + QLatin1Char('/') + QString::fromLatin1(name).toLower();
            QDir().mkpath(path);
            environment.insert(QString::fromLatin1(name), path);
        }
        QProcess child;
        child.setProcessEnvironment(environment);
        child.setProcessChannelMode(QProcess::MergedChannels);
        // dbus-run-session starts a bus with this configuration, runs the program after "--" on it
        // and passes on its exit code.
        child.start(QStringLiteral("dbus-run-session"),
                    {QStringLiteral("--config-file=") + config, QStringLiteral("--"),
                     QCoreApplication::applicationFilePath(),
                     QStringLiteral("--gtest_filter=NoSecretService.TokensStayInMemoryAndNoFileHoldsThem")});
        // The child's own waits may add up to 50 s, 30 for loading and 20 for writing, so the
        // limit has to lie above that.
        ASSERT_TRUE(child.waitForFinished(60000));
        const QString output = QString::fromUtf8(child.readAll());
        EXPECT_EQ(child.exitCode(), 0) << output.toStdString();
        // A filter that matches no test can also end with exit code 0, so the output must confirm
        // that one test really ran.
        EXPECT_TRUE(output.contains(QStringLiteral("[  PASSED  ] 1 test"))) << output.toStdString();
        return;
    }

    // The child, on the bus without a Secret Service.
    UserDefaults::setStandardPersistent(true);
    UserDefaults &defaults = UserDefaults::standardUserDefaults();
    defaults.setObject(QStringLiteral("legacy-access-9f3k"), QStringLiteral("access_token"));
    defaults.setObject(QStringLiteral("legacy-refresh-9f3k"), QStringLiteral("refresh_token"));
    // Puts the old tokens on disk first, so that the search at the end shows they were taken out
    // of the file again.
    defaults.synchronize();

    ZXTokenManager store;
    bool toldUnavailable = false;
    // Connected before the event loop runs, so the signal sent while loading cannot be missed.
    QObject::connect(&store, &ZXTokenManager::keychainUnavailable, [&] { toldUnavailable = true; });
    ASSERT_TRUE(testing_support::waitFor([&] { return store.isLoaded(); }, std::chrono::seconds(30)));
    EXPECT_FALSE(store.keychainAvailable());
    EXPECT_TRUE(toldUnavailable);
    EXPECT_EQ(store.getAccessToken(), QStringLiteral("legacy-access-9f3k")) << "the old session is kept for this run";
    // The key is removed although no keychain took the value over, so the old session lasts until
    // this process ends.
    EXPECT_FALSE(defaults.containsKey(QStringLiteral("access_token")));

    // Automatic log-in is asked for on purpose: even then the tokens may not fall back to a file.
    store.saveTokenWithDic({{"access_token", "secret-access-7q2w"}, {"refresh_token", "secret-refresh-7q2w"},
                            {"expire_time", 1}, {"refresh_expire_time", 2}},
                           true);
    store.updateTokenWithDic({{"access_token", "secret-renewed-7q2w"}});
    EXPECT_EQ(store.getAccessToken(), QStringLiteral("secret-renewed-7q2w"));
    EXPECT_EQ(store.getRefreshToken(), QStringLiteral("secret-refresh-7q2w"));
    // Every change asked of the store has been answered, and what it queued has run.
    bool written = false;
    store.whenWritten([&written] { written = true; });
    ASSERT_TRUE(testing_support::waitFor([&written] { return written; }, std::chrono::seconds(20)));
    ASSERT_TRUE(account_test::eventLoopPassed());
    // Brings the removal of the old keys to disk; before that the settings file could still
    // contain the tokens written above.
    defaults.synchronize();

    // Hidden files and subfolders are included, since settings and caches often lie in dot
    // folders.
    QDirIterator files(QString::fromLocal8Bit(childFolder), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    int scanned = 0;
    while (files.hasNext()) {
        const QString path = files.next();
        QFile f(path);
        if (!f.open(QIODevice::ReadOnly))
            continue;
        ++scanned;
        const QByteArray content = f.readAll();
        // The list includes tokens that were replaced later, such as the first access token, as a
        // passing write would leave those behind too.
        for (const char *secret : {"legacy-access-9f3k", "legacy-refresh-9f3k", "secret-access-7q2w",
                                   "secret-refresh-7q2w", "secret-renewed-7q2w"})
            EXPECT_FALSE(content.contains(secret)) << path.toStdString() << " holds " << secret;
    }
    EXPECT_GT(scanned, 0) << "the settings file was written";
}

} // namespace
