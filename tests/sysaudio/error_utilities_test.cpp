// The entry-point wrappers and log helpers write exactly one line each, in the
// fixed format, and never let an exception out.
#include "sysaudio/VAErrorUtilities.h"

#include "platform/audio/AudioLog.h"

#include "support/test_support.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <mutex>
#include <stdexcept>

namespace {

// Checks the exact text and return status of the exception wrappers and log helpers. The fixture
// hooks the audio log's observer for the length of a test and keeps the Error lines it receives in
// a list guarded by a mutex. Tests hand the wrappers work that throws or returns, or call the log
// helpers directly, then compare the whole list with the expected lines. Table-driven tests empty
// the list before each case, so a comparison covers that case alone. The final test stands outside
// the fixture and waits for queued work to run.
class ErrorLines : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The observer captures this fixture, so it has to be detached in TearDown, before the
        // fixture is destroyed.
        SetAudioLogObserver([this](AudioLogPriority priority, const QString &line) {
            std::lock_guard lock(m_mutex);
            // Other priorities are dropped, so an empty list means that no Error line was logged,
            // not that the log stayed silent.
            if (priority == AudioLogPriority::Error)
                m_lines << line;
        });
    }
    void TearDown() override { SetAudioLogObserver(nullptr); }
    QStringList lines()
    {
        std::lock_guard lock(m_mutex);
        // The copy is made while the lock is still held, so the caller can compare it without
        // locking.
        return m_lines;
    }
    void clear()
    {
        std::lock_guard lock(m_mutex);
        m_lines.clear();
    }
    static QString address() { return AudioProblemReportAddress(); }

private:
    std::mutex m_mutex;
    QStringList m_lines;
};

// Nothing is thrown here: the returned callable holds its own copy of the status and throws once a
// wrapper runs it.
std::function<void()> throwing(OSStatus status)
{
    return [status] { throw CAException(status); };
}

} // namespace

// Without a message the line keeps the format's empty message and its blank, hence two blanks.
TEST_F(ErrorLines, AudioExceptionsBecomeOneLineWithTheirStatus)
{
    struct Case
    {
        const char *name;
        std::function<OSStatus()> run;
        OSStatus result;
        QString line;
    };
    // Lines for a CAException end with a blank after the address; those for unknown exceptions, in
    // the next test, end at the address itself.
    const QString bug = QStringLiteral("If you think this might be a bug: ") + address() + QLatin1Char(' ');
    const QString report = QStringLiteral("Feel free to report this at ") + address() + QLatin1Char(' ');
    // A status whose four bytes are readable is shown as characters and number: '!dev' is
    // 0x21646576, which is 560227702. Others, such as 3 and -50, show the number in both places. A
    // null or omitted file leaves nothing before the first colon, and an omitted line number
    // appears as -1.
    const Case cases[] = {
        {"expected, four characters", [] { return RunAndLogExceptions("Dev.cpp", 12, "VAPlayThrough::Stop", throwing(FourCC("!dev"))); },
         560227702, QStringLiteral("Dev.cpp:12:VAPlayThrough::Stop: CAException, code: '!dev' (560227702).  ") + bug},
        {"expected, with message",
         [] { return RunAndLogExceptions("Dev.cpp", 12, "VAPlayThrough::~VAPlayThrough", "Deactivate", throwing(FourCC("nope"))); },
         FourCC("nope"),
         QStringLiteral("Dev.cpp:12:VAPlayThrough::~VAPlayThrough: CAException, code: 'nope' (1852797029). Deactivate. ") + bug},
        {"unexpected", [] { return RunAndLogUnexpectedExceptions("Dev.cpp", 7, "F", throwing(FourCC("who?"))); }, FourCC("who?"),
         QStringLiteral("Dev.cpp:7:F: Unexpected CAException, code: 'who?' (2003332927).  ") + report},
        {"small number", [] { return RunAndLogExceptions("Dev.cpp", 1, "F", throwing(3)); }, 3,
         QStringLiteral("Dev.cpp:1:F: CAException, code: '3' (3).  ") + bug},
        {"negative number", [] { return RunAndLogUnexpectedExceptions("F", throwing(-50)); }, -50,
         QStringLiteral(":-1:F: Unexpected CAException, code: '-50' (-50).  ") + report},
        {"no file, message",
         [] { return RunAndLogUnexpectedExceptions(nullptr, 5, "F", "Stopping", throwing(FourCC("stop"))); }, FourCC("stop"),
         QStringLiteral(":5:F: Unexpected CAException, code: 'stop' (1937010544). Stopping. ") + report},
    };
    for (const Case &c : cases) {
        clear();
        EXPECT_EQ(c.run(), c.result) << c.name;
        // Comparing whole lists also fails on a second line, not just on wrong text.
        EXPECT_EQ(lines(), QStringList{c.line}) << c.name;
    }
}

TEST_F(ErrorLines, OtherExceptionsAndEmptyWorkBecomeTheUnknownLine)
{
    struct Case
    {
        const char *name;
        std::function<OSStatus()> run;
        QString line;
    };
    const QString bug = QStringLiteral("If you think this might be a bug: ") + address();
    const QString report = QStringLiteral("Feel free to report this at ") + address();
    // Exceptions that carry no status all return -1, even a thrown int such as 42. Calling an
    // empty std::function throws std::bad_function_call, so missing work takes this path too.
    const Case cases[] = {
        {"expected", [] { return RunAndLogExceptions("a.cpp", 3, "F", [] { throw std::runtime_error("x"); }); },
         QStringLiteral("a.cpp:3:F: Unknown exception.  ") + bug},
        {"expected with message", [] { return RunAndLogExceptions("a.cpp", 3, "F", "Controls list", [] { throw 42; }); },
         QStringLiteral("a.cpp:3:F: Unknown exception. Controls list. ") + bug},
        {"unexpected", [] { return RunAndLogUnexpectedExceptions("a.cpp", 4, "G", [] { throw std::bad_alloc(); }); },
         QStringLiteral("a.cpp:4:G: Unexpected unknown exception.  ") + report},
        {"empty work", [] { return RunAndLogExceptions("a.cpp", 5, "H", std::function<void()>()); },
         QStringLiteral("a.cpp:5:H: Unknown exception.  ") + bug},
    };
    for (const Case &c : cases) {
        clear();
        EXPECT_EQ(c.run(), -1) << c.name;
        EXPECT_EQ(lines(), QStringList{c.line}) << c.name;
    }
}

TEST_F(ErrorLines, WorkThatReturnsLogsNothing)
{
    // The flag proves the work was really called, since a wrapper that skipped it could also
    // return 0 and log nothing.
    bool ran = false;
    EXPECT_EQ(RunAndLogExceptions("a.cpp", 1, "F", [&] { ran = true; }), 0);
    EXPECT_TRUE(ran);
    EXPECT_TRUE(lines().isEmpty());
}

// These helpers add neither message nor address, so a line ends right after the status or the
// fixed text.
TEST_F(ErrorLines, CaughtAndUnknownExceptionsHaveLinesOfTheirOwn)
{
    LogAudioException("Dev.cpp", 40, "VADeviceControlSync::Activate", CAException(FourCC("!obj")));
    LogAudioException(nullptr, 41, "F", CAException(12));
    LogUnknownException("Dev.cpp", 42, "G");
    EXPECT_EQ(lines(), (QStringList{QStringLiteral("Dev.cpp:40:VADeviceControlSync::Activate: CAException, code: '!obj' (560947818)."),
                                    QStringLiteral(":41:F: CAException, code: '12' (12)."),
                                    QStringLiteral("Dev.cpp:42:G: Unknown unexpected exception.")}));
}

TEST_F(ErrorLines, SystemCallFailuresAreLoggedWithTheSystemsText)
{
    // Zero counts as success: the result is true and nothing is logged.
    EXPECT_TRUE(LogMachFailure("VAPlayThrough::~VAPlayThrough", "semaphore_destroy", 0));
    EXPECT_TRUE(lines().isEmpty());

    EXPECT_FALSE(LogMachFailure("VAPlayThrough::VAPlayThrough", "semaphore_create", EINVAL));
    // A number the system doesn't know still gets a line, with a generic text; the expected lines
    // here include their closing newline.
    EXPECT_FALSE(LogMachFailure("C", "f", 99999));
    EXPECT_EQ(lines(), (QStringList{QStringLiteral("VAPlayThrough::VAPlayThrough: semaphore_create returned an error (22): Invalid argument\n"),
                                    QStringLiteral("C: f returned an error (99999): Unknown error\n")}));

    try {
        // The error number becomes the exception's status unchanged.
        ThrowOnMachFailure("C", "f", EAGAIN);
        FAIL() << "no exception";
    } catch (const CAException &exception) {
        EXPECT_EQ(exception.GetError(), EAGAIN);
    }
    EXPECT_NO_THROW(ThrowOnMachFailure("C", "f", 0));
}

TEST(UserInteractiveQueue, RunsWorkAwayFromTheCaller)
{
    // Atomic because the queued work may set it on another thread while this one polls it.
    std::atomic<bool> ran{false};
    UserInteractiveQueue()([&] { ran = true; });
    EXPECT_TRUE(testing_support::waitFor([&] { return ran.load(); }));
}
