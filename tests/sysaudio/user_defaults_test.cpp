// The audio-device user defaults: registered values, the two stores, and values
// outside the status-bar icon's range.
#include "sysaudio/VAUserDefaults.h"

#include "platform/core/UserDefaults.h"

#include "support/test_support.h"

#include <gtest/gtest.h>

#include <QFile>

namespace {

// The parameter chooses what backs the defaults: true hands over a file-backed store, false a null
// pointer, which keeps the values in memory. Each TEST_P below runs once for either kind.
class UserDefaultsTest : public ::testing::TestWithParam<bool>
{
protected:
    void SetUp() override
    {
        m_path = testing_support::makeTempDir(QStringLiteral("va-defaults")) + QStringLiteral("/defaults.conf");
        m_store = std::make_unique<UserDefaults>(m_path);
        // The store is made in both modes but handed over only in the persistent one, as a raw
        // pointer that stays owned by m_store.
        m_defaults = std::make_unique<VAUserDefaults>(GetParam() ? m_store.get() : nullptr);
    }
    QString m_path;
    std::unique_ptr<UserDefaults> m_store;
    // Declared after m_store so that it is destroyed first, while the store it may point to still
    // exists.
    std::unique_ptr<VAUserDefaults> m_defaults;
};

} // namespace

TEST_P(UserDefaultsTest, AnswersTheRegisteredAndEmptyValuesWhenNothingIsSet)
{
    EXPECT_TRUE(m_defaults->autoPauseMusicEnabled());
    EXPECT_TRUE(m_defaults->preferredDeviceUIDs().isEmpty());
    EXPECT_EQ(m_defaults->statusBarIcon(), 0);
    EXPECT_FALSE(m_defaults->virtualAudioDriverInstalled());
    EXPECT_TRUE(m_defaults->selectedMusicPlayerID().isNull());
}

TEST_P(UserDefaultsTest, KeepsWhatIsSet)
{
    m_defaults->setPreferredDeviceUIDs({QStringLiteral("a"), QStringLiteral("b")});
    m_defaults->setAutoPauseMusicEnabled(false);
    m_defaults->setStatusBarIcon(1);
    EXPECT_EQ(m_defaults->preferredDeviceUIDs(), QStringList({QStringLiteral("a"), QStringLiteral("b")}));
    EXPECT_FALSE(m_defaults->autoPauseMusicEnabled());
    EXPECT_EQ(m_defaults->statusBarIcon(), 1);
}

TEST_P(UserDefaultsTest, StatusBarIconOutsideItsRangeReadsAsZero)
{
    // The values 0 and 1 are read back as they are; 2 and -1 are the nearest ones outside on
    // either side, and both read as 0.
    for (qint64 stored : {2, -1}) {
        m_defaults->setStatusBarIcon(stored);
        EXPECT_EQ(m_defaults->statusBarIcon(), 0) << stored;
    }
}

INSTANTIATE_TEST_SUITE_P(Stores, UserDefaultsTest, ::testing::Bool(),
                         [](const auto &info) { return info.param ? "Persistent" : "InMemory"; });

TEST(UserDefaultsMemoryModeTest, NeitherSeesNorWritesTheStoredValues)
{
    const QString path = testing_support::makeTempDir(QStringLiteral("va-defaults")) + QStringLiteral("/defaults.conf");
    {
        UserDefaults store(path);
        VAUserDefaults(&store).setPreferredDeviceUIDs({QStringLiteral("earlier")});
        // The value must be on disk before the bytes are read below, or the comparison would have
        // nothing stored to protect.
        store.synchronize();
    }
    const QByteArray before = [&] {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }();
    VAUserDefaults memory(nullptr);
    // The file holds "earlier" at this point, so an empty list shows that a null store does not
    // fall back to the file.
    EXPECT_TRUE(memory.preferredDeviceUIDs().isEmpty());
    memory.setPreferredDeviceUIDs({QStringLiteral("now")});
    memory.setVirtualAudioDriverInstalled(true);
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // Comparing raw bytes also catches a rewrite that would leave the earlier key as it was and
    // add a new one.
    EXPECT_EQ(file.readAll(), before);
}
