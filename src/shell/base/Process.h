#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// Child processes, the process environment, the executable's path and loadable libraries.
namespace corvel {

// Splits a command line into arguments: blanks separate, double quotes group (an
// empty "" is an argument), a backslash escapes a backslash or a double quote.
int32_t split_command_line(const std::string &line, std::vector<std::string> &pieces);

// A child process watched by a monitor thread that reaps it. A program that can't be
// started exits with 254.
class CCorvelBasedProcess
{
public:
    explicit CCorvelBasedProcess(const std::string &commandLine);
    virtual ~CCorvelBasedProcess();
    CCorvelBasedProcess(const CCorvelBasedProcess &) = delete;
    CCorvelBasedProcess &operator=(const CCorvelBasedProcess &) = delete;

    // With `startStopped` the child stops before running the program, until Resume; the
    // start returns once it has stopped, so that a Resume right after it is not lost.
    // Raise 10021019 "The process has run already" while a child is watched.
    bool Start(bool startStopped = false);
    bool StartNoHangup(bool startStopped = false);

    // These raise 10021019 "The process has not run" before any start.
    int32_t Suspend();
    int32_t Resume();
    bool WaitFor(int32_t milliseconds);
    // Kills the child and reports `exitCode` as its exit code.
    bool Terminate(int32_t exitCode);
    bool GetExitCode(int32_t *exitCode) const;

    int32_t GetPid() const { return m_pid; }
    void SetWaitOnDestroy(int32_t waitOnDestroy) { m_waitOnDestroy = waitOnDestroy; }

private:
    bool start(bool startStopped, bool ignoreHangup);
    void requireStarted() const;
    // Sends a signal unless the child has been reaped already (its pid may be reused).
    int32_t signalChild(int signal);
    void monitor();

    int32_t m_waitOnDestroy = 1;
    std::atomic<int32_t> m_pid{0};
    std::atomic<bool> m_monitorRunning{false};
    std::atomic<bool> m_cancelMonitor{false};
    std::thread m_monitor;
    std::mutex m_reapLock; // held while reaping and while signalling
    bool m_reaped = true;
    std::atomic<int32_t> m_exitCode{0};
    std::string m_commandLine;
};

// Reporting: failure records 10021008 "set_environment_variable error" + errno suffix.
bool set_environment_variable(const std::string &name, const std::string &value);
// Quiet: `value` is untouched when the variable is unset.
bool get_environment_variable(const std::string &name, std::string &value);
bool unset_environment_variable(const std::string &name);
std::string get_home_dir();
// Appends `folder` to LD_LIBRARY_PATH unless it is listed already.
void add_library_path(const std::string &folder);
std::string get_executable_path();

void *load_library(const std::string &fileName);
void *get_library_symbol(void *library, const std::string &name);
int32_t free_library(void *library);

} // namespace corvel
