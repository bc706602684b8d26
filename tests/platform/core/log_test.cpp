/*
 * Checks how a log line is built and where it goes, and beside that the error value, the settings
 * store and the counter that thins out repeated events. Formatting is tested by calling Log's
 * functions directly, routing by capturing stderr around the logging macros. The loggers given to
 * Log::setLoggers outlive a single test, so the routing tests set null ones first or put null back
 * afterwards. The event counter reads its time from a function handed to it, so its tests move
 * time by hand and never wait.
 */
#include "platform/core/Error.h"
#include "platform/core/Log.h"
#include "platform/core/RepeatedEventSummary.h"
#include "platform/core/UserDefaults.h"
#include "support/test_support.h"

#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>

#include <sstream>

namespace {
struct Recorder
{
    void start(int) {}
};
} // namespace

// From the path only the file name stays, and from the signature only the qualified name. The
// error tag is lower case, unlike the other two, and that spelling is pinned here.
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
    // Spaces alone cannot mark where the name starts: the vector row has some inside its return
    // type, main has one among its parameters, and the constructor has no return type at all.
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
    // Null loggers bring back the state before any set-up, whatever an earlier test left behind.
    Log::setLoggers(nullptr, nullptr);
    // arg() fills in %1 alone; %s and {} stay in the text and would be misread if it were ever
    // used as a format string.
    const QString info = QStringLiteral("a line with %1 percent signs %s and {} braces").arg(2);
    const QString error = QStringLiteral("an error line");
    testing::internal::CaptureStderr();
    // The macro must stay on the very next line, or the expected line number no longer matches;
    // the same holds for errorLine.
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
    // An Error is true when it holds a failure, so success is tested with a negation.
    Error none;
    EXPECT_FALSE(none);
    Error failure(QStringLiteral("com.tolvane.movira.qvvideoencoder"), -2210, QStringLiteral("bad"));
    EXPECT_TRUE(failure);
    EXPECT_EQ(failure.description(), QStringLiteral("com.tolvane.movira.qvvideoencoder(-2210): bad"));
}

TEST(UserDefaults, PersistsToFileAndMemoryModeWritesNothing)
{
    const QString dir = testing_support::makeTempDir();
    // The first object is gone before the second one opens the same path, so the values read back
    // must have come from the file.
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
    // A removal shows at once in the same object, with no synchronize() in between.
    reread.removeObjectForKey(QStringLiteral("AutoPauseMusicEnabled"));
    EXPECT_FALSE(reread.containsKey(QStringLiteral("AutoPauseMusicEnabled")));

    // Without a path there is no file behind the object: synchronize() must be harmless and the
    // value must still be there after it.
    UserDefaults memory;
    memory.setObject(5, QStringLiteral("k"));
    memory.synchronize();
    EXPECT_EQ(memory.integerForKey(QStringLiteral("k")), 5);
    EXPECT_FALSE(memory.isPersistent());
}

TEST(Log, LinesForTheFileAloneStayOffTheConsoleOnceTheFileLoggerIsSetUp)
{
    std::ostringstream infoOut, errorOut, fileOut;
    auto logger = [](const char *name, std::ostringstream &out) {
        auto made = std::make_shared<spdlog::logger>(name, std::make_shared<spdlog::sinks::ostream_sink_mt>(out));
        // The pattern leaves only the message, without spdlog's own time and level, so a [Warn]
        // found in a stream was put there by Log.
        made->set_pattern("%v");
        return made;
    };
    Log::setLoggers(logger("info", infoOut), logger("error", errorOut), logger("file", fileOut));
    testing::internal::CaptureStderr();
    LOG_WARN_TO_FILE(QStringLiteral("quiet warning"));
    LOG_INFO_TO_FILE(QStringLiteral("quiet info"));
    LOG_INFO(QStringLiteral("loud info"));
    const std::string console = testing::internal::GetCapturedStderr();
    // The sinks refer to the local streams, so the loggers are taken out before this test ends and
    // the streams are destroyed.
    Log::setLoggers(nullptr, nullptr);

    EXPECT_NE(fileOut.str().find("[Warn]"), std::string::npos);
    EXPECT_NE(fileOut.str().find("quiet warning"), std::string::npos);
    EXPECT_NE(fileOut.str().find("quiet info"), std::string::npos);
    // The split works both ways: an ordinary info line goes to the info logger and not to the
    // file's.
    EXPECT_EQ(fileOut.str().find("loud info"), std::string::npos);
    EXPECT_EQ(infoOut.str().find("quiet"), std::string::npos) << infoOut.str();
    EXPECT_NE(infoOut.str().find("loud info"), std::string::npos);
    EXPECT_EQ(console.find("quiet"), std::string::npos) << console;
}

// With no file logger set, a line meant for the file falls back to stderr instead of being lost.
TEST(Log, LinesForTheFileGoToTheConsoleBeforeAnyFileLogger)
{
    Log::setLoggers(nullptr, nullptr);
    testing::internal::CaptureStderr();
    LOG_INFO_TO_FILE(QStringLiteral("early line"));
    const std::string console = testing::internal::GetCapturedStderr();
    EXPECT_NE(console.find("early line"), std::string::npos) << console;
}

TEST(RepeatedEventSummary, ReportsTheFirstAtOnceThenAtMostOneCountPerInterval)
{
    using namespace std::chrono_literals;
    // The clock starts at its zero time point, so the first event must be reported even when no
    // time has passed since zero.
    std::chrono::steady_clock::time_point now{};
    RepeatedEventSummary summary(5s, [&] { return now; });
    struct Step
    {
        std::chrono::milliseconds advance; // before the event
        // Zero means the event was held back; any other number counts this event and those held
        // back since the last report.
        std::uint64_t reported;
    };
    // The interval runs from the last report and its end is included: 10 + 1000 + 3989 ms is 4999
    // and still held, one more makes 5000 and reports 1 + 3 = 4.
    const Step steps[] = {
        {0ms, 1},    // the first is told at once
        {10ms, 0},   // then held back within the interval
        {1000ms, 0},
        {3989ms, 0}, // 4999 ms after the first report
        {1ms, 4},    // 5 s after: this one and the three held back
        {100ms, 0},
        {60s, 2},    // a long quiet spell: the held-back one and this one
        {0ms, 0},
    };
    int index = 0;
    for (const Step &step : steps) {
        now += step.advance;
        EXPECT_EQ(summary.note(), step.reported) << "step " << index;
        ++index;
    }
    // The last step left one event held back; taking it also clears the count, so a second call
    // gives zero.
    EXPECT_EQ(summary.takeUnreported(), 1U);
    EXPECT_EQ(summary.takeUnreported(), 0U);
}

TEST(RepeatedEventSummary, ARestartHandsOverWhatWasHeldBackAndReportsTheNextAtOnce)
{
    using namespace std::chrono_literals;
    std::chrono::steady_clock::time_point now{};
    RepeatedEventSummary summary(5s, [&] { return now; });
    EXPECT_EQ(summary.note(), 1U);
    EXPECT_EQ(summary.note(), 0U);
    EXPECT_EQ(summary.note(), 0U);
    // All three events fall at the same instant: the first was reported, the other two are handed
    // over here and are not counted again later.
    EXPECT_EQ(summary.restart(), 2U);
    EXPECT_EQ(summary.note(), 1U) << "within the interval, yet the first since the restart";
    EXPECT_EQ(summary.note(), 0U);
    // The restart's first report began a new interval, so 5 s later the one event held back and
    // the new one make 2, and nothing is left for the calls below.
    now += 5s;
    EXPECT_EQ(summary.note(), 2U);
    EXPECT_EQ(summary.restart(), 0U);
    EXPECT_EQ(summary.takeUnreported(), 0U);
}
