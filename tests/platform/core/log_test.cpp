#include "platform/core/Error.h"
#include "platform/core/Log.h"
#include "platform/core/UserDefaults.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

namespace {
struct Recorder
{
    void start(int) {}
};
} // namespace

TEST(Log, LineCarriesTagFileFunctionAndLine)
{
    struct Case
    {
        Log::Level level;
        const char *tag;
    };
    for (const Case &c : {Case{Log::Level::Info, "[Info]"}, Case{Log::Level::Warn, "[Warn]"},
                          Case{Log::Level::Error, "[error]"}}) {
        const QString line = Log::formatLine(c.level, "/src/engine/RecordManager.cpp",
                                             "void RecordManager::startWithPreset(const RecordPreset&, Completion)",
                                             42, QStringLiteral("start record."));
        EXPECT_EQ(line, QString::fromLatin1(c.tag)
                            + QStringLiteral("[file:RecordManager.cpp][function:RecordManager::startWithPreset]"
                                             "[line:42]:start record."));
    }
}

TEST(Log, FunctionNameDropsReturnTypeAndParameters)
{
    struct Case
    {
        const char *pretty;
        const char *name;
    };
    const Case cases[] = {
        {"int main(int, char**)", "main"},
        {"static QString ZXLocalization::currentLanguage()", "ZXLocalization::currentLanguage"},
        {"std::vector<int, std::allocator<int> > A::b(int) const", "A::b"},
        {"Foo::Foo()", "Foo::Foo"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(Log::functionName(c.pretty), QString::fromLatin1(c.name)) << c.pretty;
}

TEST(Log, MacrosWriteToTheConsoleWithoutSetUp)
{
    Log::setLoggers(nullptr, nullptr);
    const QString info = QStringLiteral("a line with %1 percent signs %s and {} braces").arg(2);
    const QString error = QStringLiteral("an error line");
    testing::internal::CaptureStderr();
    const int infoLine = __LINE__ + 1;
    LOG_INFO(info);
    const int errorLine = __LINE__ + 1;
    LOG_ERROR(error);
    const std::string console = testing::internal::GetCapturedStderr();
    // Whole lines, the text's own percent signs and braces untouched.
    for (const QString &expected : {Log::formatLine(Log::Level::Info, __FILE__, __PRETTY_FUNCTION__, infoLine, info),
                                    Log::formatLine(Log::Level::Error, __FILE__, __PRETTY_FUNCTION__, errorLine, error)})
        EXPECT_NE(console.find(expected.toStdString() + "\n"), std::string::npos) << expected.toStdString() << " in: " << console;
}

TEST(Error, NullMeansNoError)
{
    Error none;
    EXPECT_FALSE(none);
    Error failure(QStringLiteral("com.tolvane.movira.qvvideoencoder"), -2210, QStringLiteral("bad"));
    EXPECT_TRUE(failure);
    EXPECT_EQ(failure.description(), QStringLiteral("com.tolvane.movira.qvvideoencoder(-2210): bad"));
}

TEST(UserDefaults, PersistsToFileAndMemoryModeWritesNothing)
{
    const QString dir = testing_support::makeTempDir();
    const QString path = dir + QStringLiteral("/defaults.conf");
    {
        UserDefaults defaults(path);
        defaults.setObject(QStringList{QStringLiteral("speaker"), QStringLiteral("hdmi")},
                           QStringLiteral("PreferredDeviceUIDs"));
        defaults.setObject(true, QStringLiteral("AutoPauseMusicEnabled"));
        defaults.synchronize();
    }
    UserDefaults reread(path);
    EXPECT_EQ(reread.stringArrayForKey(QStringLiteral("PreferredDeviceUIDs")),
              (QStringList{QStringLiteral("speaker"), QStringLiteral("hdmi")}));
    EXPECT_TRUE(reread.boolForKey(QStringLiteral("AutoPauseMusicEnabled")));
    reread.removeObjectForKey(QStringLiteral("AutoPauseMusicEnabled"));
    EXPECT_FALSE(reread.containsKey(QStringLiteral("AutoPauseMusicEnabled")));

    UserDefaults memory;
    memory.setObject(5, QStringLiteral("k"));
    memory.synchronize();
    EXPECT_EQ(memory.integerForKey(QStringLiteral("k")), 5);
    EXPECT_FALSE(memory.isPersistent());
}
