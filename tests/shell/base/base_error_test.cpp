/*
 * Checks the record that holds an error's code, message, file and line, and the functions that
 * raise, catch and print errors. An exception escaping a body passed to run_reporting is stored in
 * the calling thread's record, and the caller gets the fallback value instead. That record
 * outlives a single test on the same thread, so the tests that read it release it first.
 */
#include "shell/base/BaseError.h"
#include "shell/base/FileSystem.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>

using namespace corvel;

namespace {
void reset_record()
{
    ReleaseCorvelException();
}
} // namespace

TEST(CBaseException, SetStoresAllFourAndNullTextsBecomeEmpty)
{
    CBaseException record;
    // Null texts are stored as empty strings, so a reader can use both getters as C strings
    // without a null check.
    record.Set(7, nullptr, 12, nullptr);
    int32_t line = 0;
    EXPECT_EQ(record.GetCode(), 7);
    EXPECT_STREQ(record.GetMessage(), "");
    EXPECT_STREQ(record.GetFile(&line), "");
    EXPECT_EQ(line, 12);
}

TEST(CBaseException, ClearKeepsFileAndLine)
{
    CBaseException record(7, "m", 12, "f");
    // Clear resets what marks an error, the code and the message, and leaves the place where it
    // was raised.
    record.Clear();
    int32_t line = 0;
    EXPECT_EQ(record.GetCode(), 0);
    EXPECT_STREQ(record.GetMessage(), "");
    EXPECT_STREQ(record.GetFile(&line), "f");
    EXPECT_EQ(line, 12);
}

TEST(CBaseException, AssignCopiesAndSelfAssignKeeps)
{
    CBaseException source(10021005, "No file can be found", 33, "walk.cpp");
    CBaseException target;
    target.Assign(&source);
    int32_t line = 0;
    EXPECT_EQ(target.GetCode(), 10021005);
    EXPECT_STREQ(target.GetMessage(), "No file can be found");
    EXPECT_STREQ(target.GetFile(&line), "walk.cpp");
    EXPECT_EQ(line, 33);

    // Assigning a record to itself must not release or empty its texts before they are copied.
    target.Assign(&target);
    EXPECT_EQ(target.GetCode(), 10021005);
    EXPECT_STREQ(target.GetMessage(), "No file can be found");

    // The cast selects the constructor that takes the interface. Without it the class's own copy
    // constructor would be used.
    const CBaseException copy(static_cast<const ICorvelException &>(source));
    EXPECT_EQ(copy.GetCode(), 10021005);
}

TEST(ErrorRecord, EachThreadHasItsOwnRecord)
{
    reset_record();
    GetCorvelException()->Set(42, "main", 1, "a");
    int32_t otherCode = -1;
    // The other thread sees a fresh record with code 0, not the 42 set here. Starting from -1
    // shows that the thread really wrote its result.
    std::thread([&] { otherCode = GetCorvelException()->GetCode(); }).join();
    EXPECT_EQ(otherCode, 0);
    EXPECT_EQ(GetCorvelException()->GetCode(), 42);
    ReleaseCorvelException();
    EXPECT_EQ(GetCorvelException()->GetCode(), 0);
}

TEST(LastErrorText, EmptyForCodeZeroWhateverTheRest)
{
    reset_record();
    GetCorvelException()->Set(0, "message", 5, "file.cpp");
    // Code 0 means no error, so the other three values are not printed.
    EXPECT_EQ(get_last_error_text(), "");
}

TEST(LastErrorText, ExactLayout)
{
    reset_record();
    GetCorvelException()->Set(10021016, "End of file", 77, "/src/io.cpp");
    EXPECT_EQ(get_last_error_text(),
              "[!!! Exception Code: 10021016\nMsg: End of file\nFile: /src/io.cpp\nLine: 77 !!!]");
}

TEST(CatchLadder, RecordsEachKindOfEscapingException)
{
    struct Case
    {
        std::function<int()> body;
        int32_t code;
        std::string message;
    };
    // A raised error keeps its own code and text, a standard exception gets a general code with
    // its what() text, and any other thrown type gets a fixed code and message.
    const std::vector<Case> cases = {
        {[]() -> int { raise_error(kErrorEndOfFile, "End of file"); }, 10021016, "End of file"},
        {[]() -> int { throw std::runtime_error("disk on fire"); }, 10021015, "disk on fire"},
        {[]() -> int { throw 5; }, 10021008, "Unknown exception"},
    };
    for (const Case &c : cases) {
        reset_record();
        EXPECT_EQ(run_reporting(-1, c.body), -1);
        EXPECT_EQ(GetCorvelException()->GetCode(), c.code);
        EXPECT_EQ(GetCorvelException()->GetMessage(), c.message);
    }
}

TEST(CatchLadder, RaisedErrorCarriesTheRaisingLine)
{
    int32_t expectedLine = 0;
    try {
        // The expected number is that of the next line, so this statement must stay directly above
        // the raise.
        expectedLine = __LINE__ + 1;
        raise_error(kErrorBadPointer, "Bad pointer");
    } catch (const CBaseException &error) {
        int32_t line = 0;
        // Only the file name is searched for, because the path in front of it depends on how the
        // build names its sources.
        EXPECT_NE(std::string(error.GetFile(&line)).find("base_error_test.cpp"), std::string::npos);
        EXPECT_EQ(line, expectedLine);
    }
}

TEST(ErrnoSuffix, PrefixColonErrnoNumberAndSystemText)
{
    EXPECT_EQ(errno_suffix("file_close error", 9), "file_close error: errno: 9 Bad file descriptor");
    // The separator is added even when the prefix already ends in one, hence the doubled colon.
    // Searching back from position 0 makes this a starts-with check that leaves the system's text
    // open.
    EXPECT_EQ(errno_suffix("pthread_mutex_init: ", 22).rfind("pthread_mutex_init: : errno: 22 ", 0), 0u);
}

TEST(FormatErrorText, FileNameThenLineThenMessageCutAt255)
{
    CBaseException record(1, "boom", 12, "/some/folder/source.cpp");
    EXPECT_EQ(format_error_text(&record, "%s:%d %s"), "source.cpp:12 boom");
    CBaseException longRecord(1, std::string(400, 'x').c_str(), 1, "a.cpp");
    // The name, line number and spaces, "a.cpp 1 ", take 8 characters, so 247 of the 400 x's
    // remain.
    EXPECT_EQ(format_error_text(&longRecord, "%s %d %s").size(), 255u);
}
