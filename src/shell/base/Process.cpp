/*
 * Runs a command line as a child process and wraps environment variables and dynamic libraries.
 * Starting forks the child and leaves it to a monitor thread, which polls until the child ends,
 * stores the exit code and clears m_monitorRunning. Waiting, terminating and reading the exit code
 * go by that flag instead of waiting on the child themselves. m_reapLock keeps reaping and
 * signalling apart, so that a signal can't reach another process that has taken over the pid.
 */
#include "shell/base/Process.h"

#include "shell/base/BaseError.h"
#include "shell/base/StringFunctions.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>

#include <dlfcn.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

namespace corvel {

namespace {
constexpr int kPollStepMs = 10;
constexpr int kExitNoProgram = 254; // the child's exit(-2)

void poll_step()
{
    std::this_thread::sleep_for(std::chrono::milliseconds(kPollStepMs));
}
} // namespace

// A quote opens only at the start of a piece and closes only before a space or the end of the
// line; elsewhere it is an ordinary character. The line prog "a b" c\"d gives three pieces: prog,
// a b and c"d.
int32_t split_command_line(const std::string &line, std::vector<std::string> &pieces)
{
    enum class State { Normal, Quoted, Escaped };
    pieces.clear();
    State state = State::Normal;
    State beforeEscape = State::Normal;
    std::string current;
    for (size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        switch (state) {
        case State::Normal:
            if (c == ' ') {
                if (!current.empty())
                    pieces.push_back(current);
                current.clear();
            } else if (c == '"' && current.empty()) {
                state = State::Quoted;
            } else if (c == '\\') {
                beforeEscape = State::Normal;
                state = State::Escaped;
            } else {
                current += c;
            }
            break;
        case State::Quoted:
            if (c == '\\') {
                beforeEscape = State::Quoted;
                state = State::Escaped;
            } else if (c == '"' && (i + 1 == line.size() || line[i + 1] == ' ')) {
                // Pushed even when empty, so a pair of quotes with nothing between them passes an
                // empty argument.
                pieces.push_back(current);
                current.clear();
                state = State::Normal;
            } else {
                current += c;
            }
            break;
        case State::Escaped:
            // A backslash disappears only before another backslash or a quote. Before anything
            // else both characters are kept, even a space, which then doesn't end the piece.
            if (c != '\\' && c != '"')
                current += '\\';
            current += c;
            state = beforeEscape;
            break;
        }
    }
    if (!current.empty())
        pieces.push_back(current);
    return static_cast<int32_t>(pieces.size());
}

CCorvelBasedProcess::CCorvelBasedProcess(const std::string &commandLine)
    : m_commandLine(commandLine)
{
}

CCorvelBasedProcess::~CCorvelBasedProcess()
{
    // Without m_waitOnDestroy the monitor leaves after its current poll step; with it, the join
    // below lasts until the child ends. The join is needed either way, since the thread uses this
    // object's members.
    if (m_monitorRunning && !m_waitOnDestroy)
        m_cancelMonitor = true; // the child goes on, unwatched
    if (m_monitor.joinable())
        m_monitor.join();
}

bool CCorvelBasedProcess::Start(bool startStopped)
{
    return start(startStopped, false);
}

bool CCorvelBasedProcess::StartNoHangup(bool startStopped)
{
    return start(startStopped, true);
}

bool CCorvelBasedProcess::start(bool startStopped, bool ignoreHangup)
{
    if (m_monitorRunning)
        raise_error(kErrorProcessState, "The process has run already");
    // A finished thread stays joinable, and assigning a new std::thread over it would end the
    // whole program.
    if (m_monitor.joinable())
        m_monitor.join();

    // Everything the child needs is prepared here: after fork it may only make
    // async-signal-safe calls.
    std::vector<std::string> pieces;
    split_command_line(m_commandLine, pieces);
    // These pointers lead into the strings of pieces, which must stay unchanged until the fork.
    // The closing null is how execvp finds the end.
    std::vector<char *> argv;
    argv.reserve(pieces.size() + 1);
    for (std::string &piece : pieces)
        argv.push_back(piece.data());
    argv.push_back(nullptr);

    m_pid = -1;
    // Held from the fork until the pid and flags are set, so signalChild() can't act on a
    // half-recorded child.
    std::unique_lock reapLock(m_reapLock);
    const pid_t child = ::fork();
    if (child < 0) {
        m_pid = 0;
        return false;
    }
    if (child == 0) {
        // The parent has no direct word of this: the start still counts as successful, and the
        // failure shows only as exit code 254, as it does when execvp fails.
        if (pieces.empty())
            ::_exit(kExitNoProgram);
        // An ignored signal stays ignored across exec, so the program inherits this.
        if (ignoreHangup)
            ::signal(SIGHUP, SIG_IGN);
        if (startStopped)
            ::kill(::getpid(), SIGSTOP);
        ::execvp(argv[0], argv.data());
        ::_exit(kExitNoProgram);
    }
    m_pid = child;
    m_reaped = false;
    m_exitCode = 0;
    m_cancelMonitor = false;
    if (startStopped) {
        // The child stops itself before it runs the program. A resume sent before that stop
        // would be lost and the child would stay stopped for good: the stop is awaited here.
        int status = 0;
        pid_t changed;
        do
            changed = ::waitpid(child, &status, WUNTRACED);
        while (changed < 0 && errno == EINTR);
        if (changed == child && !WIFSTOPPED(status)) {
            // It ended before its stop (nothing to run): reaped here, nothing to watch.
            m_reaped = true;
            m_exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            return true;
        }
    }
    // Set before the thread exists, because the monitor clears it as its last act. Set afterwards,
    // it could overwrite that clearing for a short-lived child and leave waiters polling forever.
    m_monitorRunning = true;
    reapLock.unlock();
    try {
        m_monitor = std::thread(&CCorvelBasedProcess::monitor, this);
    } catch (const std::system_error &) {
        // Nobody would reap the child: end it here.
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
        m_reaped = true;
        m_monitorRunning = false;
        return false;
    }
    return true;
}

void CCorvelBasedProcess::monitor()
{
    const pid_t child = m_pid;
    for (;;) {
        int status = 0;
        pid_t changed;
        {
            // Once waitpid has reaped the child, the system may reuse its pid, so the reaping and
            // m_reaped change under one lock. WNOHANG keeps the lock from being held for the
            // child's whole life.
            std::lock_guard lock(m_reapLock);
            changed = ::waitpid(child, &status, WNOHANG);
            if (changed < 0 && errno == EINTR)
                changed = 0;
            if (changed != 0)
                m_reaped = true;
        }
        if (changed < 0) {
            m_exitCode = -1;
            break;
        }
        if (changed == child) {
            // A child ended by a signal has no exit status of its own.
            m_exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            break;
        }
        poll_step();
        if (m_cancelMonitor)
            break;
    }
    // Comes after the exit code is stored, since readers take the cleared flag as the sign that
    // the code is final.
    m_monitorRunning = false;
}

void CCorvelBasedProcess::requireStarted() const
{
    // Zero stands for never started and also for a failed fork, which puts it back to 0.
    if (m_pid == 0)
        raise_error(kErrorProcessState, "The process has not run");
}

int32_t CCorvelBasedProcess::signalChild(int signal)
{
    std::lock_guard lock(m_reapLock);
    if (m_reaped || m_pid <= 0) {
        // The same error kill() gives for a process that doesn't exist, so callers see one kind of
        // failure.
        errno = ESRCH;
        return -1;
    }
    return ::kill(m_pid, signal);
}

int32_t CCorvelBasedProcess::Suspend()
{
    requireStarted();
    return signalChild(SIGSTOP);
}

int32_t CCorvelBasedProcess::Resume()
{
    requireStarted();
    return signalChild(SIGCONT);
}

bool CCorvelBasedProcess::WaitFor(int32_t milliseconds)
{
    requireStarted();
    if (milliseconds == -1) {
        while (m_monitorRunning)
            poll_step();
        return true;
    }
    // Zero only asks for the current state. Negative values other than -1 become very long waits:
    // -2 turns into 4294967294 ms, about 49 days.
    const auto limit = static_cast<uint32_t>(milliseconds);
    if (limit != 0 && m_monitorRunning) {
        for (uint64_t slept = 0;;) {
            poll_step();
            // Counts the nominal steps, not the time elapsed. A limit of 25 ms takes three steps,
            // 30 ms, unless the child ends sooner.
            slept += kPollStepMs;
            if (slept >= limit || !m_monitorRunning)
                break;
        }
    }
    return !m_monitorRunning;
}

bool CCorvelBasedProcess::Terminate(int32_t exitCode)
{
    requireStarted();
    m_exitCode = exitCode;
    if (signalChild(SIGKILL) != 0)
        return false;
    while (m_monitorRunning)
        poll_step();
    // The monitor records -1 for a child killed by a signal, so the requested code is put back
    // once the monitor has finished writing.
    m_exitCode = exitCode;
    return true;
}

bool CCorvelBasedProcess::GetExitCode(int32_t *exitCode) const
{
    requireStarted();
    if (m_monitorRunning)
        return false;
    if (exitCode)
        *exitCode = m_exitCode;
    return true;
}

bool set_environment_variable(const std::string &name, const std::string &value)
{
    return run_reporting(false, [&] {
        if (::setenv(name.c_str(), value.c_str(), 1) != 0)
            raise_error(kErrorUnexpected, errno_suffix("set_environment_variable error", errno));
        GetCorvelException()->Clear();
        return true;
    });
}

bool get_environment_variable(const std::string &name, std::string &value)
{
    // When the variable isn't set, value keeps what it held; get_home_dir() and add_library_path()
    // rely on this by passing in an empty string.
    const char *found = std::getenv(name.c_str());
    if (!found)
        return false;
    value = found;
    return true;
}

bool unset_environment_variable(const std::string &name)
{
    ::unsetenv(name.c_str());
    GetCorvelException()->Clear();
    return true;
}

std::string get_home_dir()
{
    std::string home;
    get_environment_variable("HOME", home);
    return home;
}

void add_library_path(const std::string &folder)
{
    std::string current;
    get_environment_variable("LD_LIBRARY_PATH", current);
    for (const std::string &piece : string_split(current, ":"))
        if (piece == folder)
            return;
    // An empty element would mean the current folder: never make one.
    std::string updated = current;
    while (!updated.empty() && updated.back() == ':')
        updated.pop_back();
    if (folder.empty())
        return;
    updated = updated.empty() ? folder : updated + ":" + folder;
    // The dynamic loader reads this variable at program start, so the change reaches children
    // started later, not load_library() in this process.
    set_environment_variable("LD_LIBRARY_PATH", updated);
}

std::string get_executable_path()
{
    std::error_code error;
    // Linux keeps this link pointing at the running program. The error_code form doesn't throw
    // when the link can't be read, which gives an empty path.
    const std::filesystem::path path = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::string() : path.string();
}

void *load_library(const std::string &fileName)
{
    // With lazy binding a function the library lacks may show up only when it is first called, not
    // here.
    return ::dlopen(fileName.c_str(), RTLD_LAZY);
}

void *get_library_symbol(void *library, const std::string &name)
{
    // A null handle can make dlsym search the libraries already loaded, so it is answered here
    // instead.
    return library ? ::dlsym(library, name.c_str()) : nullptr;
}

int32_t free_library(void *library)
{
    return library ? ::dlclose(library) : -1;
}

} // namespace corvel
