/*
 * Runs real child processes, splits command lines, and reads or changes the environment and shared
 * libraries of the test program itself. The process tests follow the order the class needs:
 * construct with a command line, start, optionally suspend or resume, wait or terminate, then read
 * the exit status. The children are `sh` and `sleep`, so both must be found on the machine. The
 * environment tests change variables of the whole test process, so each sets or clears the ones it
 * depends on before checking them.
 */
#include "shell/base/BaseError.h"
#include "shell/base/Process.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <csignal>

#include <sys/wait.h>

using namespace corvel;

TEST(SplitCommandLine, QuotesEscapesAndEmptyArguments)
{
    struct Case
    {
        std::string line;
        std::vector<std::string> pieces;
    };
    // A quote groups only when it opens a piece: `x"y"` keeps both of its quotes, while `"q"z`
    // loses the first and keeps the second. A backslash drops out before a quote or another
    // backslash and stays before x. Runs of spaces give no pieces, but a quoted nothing gives an
    // empty one, and a tab does not separate.
    const std::vector<Case> cases = {
        {R"(prog "a b" c\"d "")", {"prog", "a b", "c\"d", ""}},
        {"  a   b  ", {"a", "b"}},
        {R"(a\\b c\x)", {"a\\b", "c\\x"}},
        {R"(say "he said \"hi\"")", {"say", "he said \"hi\""}},
        {R"(x"y" "q"z)", {"x\"y\"", "q\"z"}},
        {"tab\tkept", {"tab\tkept"}},
        {"", {}},
    };
    for (const Case &c : cases) {
        // The stale entry shows that the output list is replaced, even by the empty line, which
        // must leave no pieces.
        std::vector<std::string> pieces = {"stale"};
        EXPECT_EQ(split_command_line(c.line, pieces), static_cast<int32_t>(c.pieces.size())) << c.line;
        EXPECT_EQ(pieces, c.pieces) << c.line;
    }
}

TEST(CCorvelBasedProcess, ExitStatusOfAFinishedChild)
{
    CCorvelBasedProcess process("sh -c \"exit 3\"");
    ASSERT_TRUE(process.Start());
    EXPECT_GT(process.GetPid(), 0);
    EXPECT_TRUE(process.WaitFor(-1));
    int32_t code = 0;
    ASSERT_TRUE(process.GetExitCode(&code));
    EXPECT_EQ(code, 3);
}

TEST(CCorvelBasedProcess, SleepChildSuspendedResumedTerminated)
{
    CCorvelBasedProcess process("sleep 30");
    ASSERT_TRUE(process.Start());
    // A limit of 0 only polls. Both waits give false because the child sleeps far longer than
    // either limit.
    EXPECT_FALSE(process.WaitFor(0));
    EXPECT_FALSE(process.WaitFor(30));
    int32_t code = 0;
    EXPECT_FALSE(process.GetExitCode(&code));
    // One object follows one child at a time, so a second start while the first still runs must
    // throw.
    EXPECT_THROW(process.Start(), CBaseException);
    EXPECT_EQ(process.Suspend(), 0);
    EXPECT_EQ(process.Resume(), 0);
    // The argument becomes the exit code reported afterwards, so 7 comes back although the child
    // never exited by itself. No separate wait is needed before reading it.
    EXPECT_TRUE(process.Terminate(7));
    ASSERT_TRUE(process.GetExitCode(&code));
    EXPECT_EQ(code, 7);
    // Reaped: no signal may reach whatever process gets that id next.
    EXPECT_EQ(process.Suspend(), -1);
    EXPECT_FALSE(process.Terminate(1));
}

TEST(CCorvelBasedProcess, StartStoppedWaitsForResume)
{
    CCorvelBasedProcess process("sh -c \"exit 4\"");
    ASSERT_TRUE(process.Start(true));
    // The child would exit at once if it ran, so a wait that runs out shows that it is being held.
    EXPECT_FALSE(process.WaitFor(100));
    EXPECT_EQ(process.Resume(), 0);
    EXPECT_TRUE(process.WaitFor(5000));
    int32_t code = 0;
    process.GetExitCode(&code);
    EXPECT_EQ(code, 4);
    // Starting again after the end is allowed.
    ASSERT_TRUE(process.StartNoHangup(false));
    process.WaitFor(-1);
    process.GetExitCode(&code);
    EXPECT_EQ(code, 4);
}

// A resume right after a stopped start, before the child could have reached its stop on
// a busy machine, lets it run: it is not lost.
TEST(CCorvelBasedProcess, AResumeRightAfterAStoppedStartIsNotLost)
{
    // The outcome depends on timing, so twenty rounds give a lost resume more chances to show.
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        CCorvelBasedProcess process("sh -c \"exit 4\"");
        ASSERT_TRUE(process.Start(true));
        EXPECT_EQ(process.Resume(), 0);
        // The full limit is used up only when the child stays stopped; otherwise the wait returns
        // as soon as it exits.
        ASSERT_TRUE(process.WaitFor(60000)) << "the child stayed stopped";
        int32_t code = 0;
        ASSERT_TRUE(process.GetExitCode(&code));
        EXPECT_EQ(code, 4);
    }
}

TEST(CCorvelBasedProcess, MissingProgramExitsWith254)
{
    for (const bool stopped : {false, true}) {
        // A path that does not exist and a line with no program must look the same to the caller:
        // the start succeeds, and the failure appears only as the exit status.
        for (const char *line : {"/nonexistent/program --flag", ""}) {
            CCorvelBasedProcess process(line);
            ASSERT_TRUE(process.Start(stopped));
            // A child that did reach its stop would keep the unlimited wait below from ever
            // returning.
            if (stopped)
                process.Resume(); // the empty line has ended before its stop already
            process.WaitFor(-1);
            int32_t code = 0;
            process.GetExitCode(&code);
            EXPECT_EQ(code, 254) << line << (stopped ? " (started stopped)" : "");
        }
    }
}

TEST(CCorvelBasedProcess, OperationsBeforeStartRaise)
{
    CCorvelBasedProcess process("true");
    int32_t code = 0;
    for (auto call : std::vector<std::function<void()>>{
             [&] { process.Suspend(); }, [&] { process.Resume(); }, [&] { process.WaitFor(0); },
             [&] { process.Terminate(1); }, [&] { process.GetExitCode(&code); }}) {
        try {
            call();
            ADD_FAILURE() << "no exception";
        } catch (const CBaseException &error) {
            EXPECT_EQ(error.GetCode(), 10021019);
            EXPECT_STREQ(error.GetMessage(), "The process has not run");
        }
    }
}

TEST(CCorvelBasedProcess, DestroyWithoutWaitingLeavesTheChildRunning)
{
    // The id is kept outside the block because the object is gone by the time the child is checked
    // and cleaned up.
    int32_t pid = 0;
    {
        CCorvelBasedProcess process("sleep 30");
        ASSERT_TRUE(process.Start());
        pid = process.GetPid();
        process.SetWaitOnDestroy(0);
    }
    // Signal 0 delivers nothing and only tests that the process exists. With the object gone, the
    // test itself must then kill the child and reap it.
    EXPECT_EQ(::kill(pid, 0), 0);
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
}

TEST(Environment, SetGetUnset)
{
    const std::string name = "MOVIRA_BASE_TEST_VARIABLE";
    ReleaseCorvelException();
    EXPECT_TRUE(set_environment_variable(name, "one"));
    EXPECT_TRUE(set_environment_variable(name, "two"));
    std::string value = "untouched";
    EXPECT_TRUE(get_environment_variable(name, value));
    EXPECT_EQ(value, "two");
    EXPECT_TRUE(unset_environment_variable(name));
    // The marker shows that a failed lookup leaves the output as it was.
    value = "untouched";
    EXPECT_FALSE(get_environment_variable(name, value));
    EXPECT_EQ(value, "untouched");

    EXPECT_FALSE(set_environment_variable("BAD=NAME", "x"));
    EXPECT_EQ(GetCorvelException()->GetCode(), 10021008);
    // Searching backwards from position 0 can match only at the start, so this compares a prefix
    // and leaves out the system's own error text. On Linux 22 is EINVAL, the answer of setenv to a
    // name containing an equals sign.
    EXPECT_EQ(std::string(GetCorvelException()->GetMessage()).rfind("set_environment_variable error: errno: 22 ", 0), 0u);
}

TEST(Environment, HomeDir)
{
    setenv("HOME", "/home/someone", 1);
    EXPECT_EQ(get_home_dir(), "/home/someone");
    unsetenv("HOME");
    EXPECT_EQ(get_home_dir(), "");
}

TEST(Environment, AddLibraryPathNeverAddsAnEmptyElement)
{
    unsetenv("LD_LIBRARY_PATH");
    add_library_path("/opt/a");
    std::string value;
    get_environment_variable("LD_LIBRARY_PATH", value);
    EXPECT_EQ(value, "/opt/a");
    add_library_path("/opt/b");
    // This directory is already listed, so the call changes nothing: the value stays
    // `/opt/a:/opt/b`.
    add_library_path("/opt/a");
    get_environment_variable("LD_LIBRARY_PATH", value);
    EXPECT_EQ(value, "/opt/a:/opt/b");
    // The dynamic loader reads an empty element as the current directory. The trailing colon must
    // therefore be reused, giving `/x:/y` and not `/x::/y`.
    setenv("LD_LIBRARY_PATH", "/x:", 1);
    add_library_path("/y");
    get_environment_variable("LD_LIBRARY_PATH", value);
    EXPECT_EQ(value, "/x:/y");
}

TEST(Executable, PathAndLibraries)
{
    const std::string path = get_executable_path();
    // The expected name is that of the test binary, so renaming the build target means changing it
    // here too.
    EXPECT_EQ(std::filesystem::path(path).filename(), "shell_base_tests");
    void *library = load_library("libm.so.6");
    ASSERT_NE(library, nullptr);
    EXPECT_NE(get_library_symbol(library, "cos"), nullptr);
    EXPECT_EQ(get_library_symbol(library, "no_such_symbol_here"), nullptr);
    EXPECT_EQ(free_library(library), 0);
    EXPECT_EQ(load_library("/nonexistent/libnothing.so"), nullptr);
}
