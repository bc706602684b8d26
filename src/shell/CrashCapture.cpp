#include "shell/CrashCapture.h"

#include "platform/core/Log.h"
#include "shell/base/FileSystem.h"

#include <QDir>
#include <QFile>

#include <dirent.h>
#include <execinfo.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <exception>
#include <memory>
#include <string>

namespace {

constexpr size_t kPathCapacity = 4096;
constexpr std::array kSignals{SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};

// Everything the handler touches, prepared at installation.
struct Prepared
{
    char dataFolder[kPathCapacity];
    char logsFolder[kPathCapacity];
    char crashFolder[kPathCapacity];
};
Prepared g_prepared;
std::atomic<bool> g_ready{false};
std::atomic<bool> g_handling{false};
char g_copyBuffer[16384];
char g_direntBuffer[8192];
char g_pathBuffer[kPathCapacity];
char g_targetBuffer[kPathCapacity];
void *g_frames[128];

// --- async-signal-safe helpers: no allocation, no locale, no stdio ---

size_t textLength(const char *text)
{
    size_t n = 0;
    while (text[n])
        ++n;
    return n;
}

void writeAll(int fd, const char *data, size_t length)
{
    while (length > 0) {
        const ssize_t n = ::write(fd, data, length);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        data += n;
        length -= size_t(n);
    }
}

void writeText(int fd, const char *text) { writeAll(fd, text, textLength(text)); }

// Unsigned number in base 10 or 16 into `out` (at least 24 bytes); returns `out`.
char *formatNumber(unsigned long long value, unsigned base, char *out)
{
    char digits[24];
    size_t n = 0;
    do {
        digits[n++] = "0123456789abcdef"[value % base];
        value /= base;
    } while (value && n < sizeof digits);
    for (size_t i = 0; i < n; ++i)
        out[i] = digits[n - 1 - i];
    out[n] = '\0';
    return out;
}

// Joins `folder` "/" `name` into `out`; false when it does not fit.
bool joinPath(char *out, const char *folder, const char *name)
{
    const size_t a = textLength(folder), b = textLength(name);
    if (a + 1 + b + 1 > kPathCapacity)
        return false;
    memcpy(out, folder, a);
    out[a] = '/';
    memcpy(out + a + 1, name, b + 1);
    return true;
}

bool endsWithLog(const char *name)
{
    const size_t n = textLength(name);
    return n > 4 && memcmp(name + n - 4, ".log", 4) == 0;
}

bool copyFile(const char *from, const char *to)
{
    const int in = ::open(from, O_RDONLY | O_CLOEXEC);
    if (in < 0)
        return false;
    const int out = ::open(to, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (out < 0) {
        ::close(in);
        return false;
    }
    for (;;) {
        const ssize_t n = ::read(in, g_copyBuffer, sizeof g_copyBuffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        writeAll(out, g_copyBuffer, size_t(n));
    }
    ::close(in);
    ::close(out);
    return true;
}

struct LinuxDirent64
{
    ino64_t d_ino;
    off64_t d_off;
    unsigned short d_reclen;
    unsigned char d_type;
    char d_name[];
};

// Copies the "*.log" entries of `folder` (not its sub-folders) into the crash folder.
void copyLogFiles(const char *folder)
{
    const int dir = ::open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0)
        return; // a folder that is not there is passed over
    for (;;) {
        const long n = ::syscall(SYS_getdents64, dir, g_direntBuffer, sizeof g_direntBuffer);
        if (n <= 0)
            break;
        for (long offset = 0; offset < n;) {
            const auto *entry = reinterpret_cast<const LinuxDirent64 *>(g_direntBuffer + offset);
            offset += entry->d_reclen;
            if (!endsWithLog(entry->d_name))
                continue;
            bool regular = entry->d_type == DT_REG;
            if (entry->d_type == DT_UNKNOWN || entry->d_type == DT_LNK) {
                struct stat info;
                regular = ::fstatat(dir, entry->d_name, &info, 0) == 0 && S_ISREG(info.st_mode);
            }
            if (!regular)
                continue;
            if (joinPath(g_pathBuffer, folder, entry->d_name)
                && joinPath(g_targetBuffer, g_prepared.crashFolder, entry->d_name))
                copyFile(g_pathBuffer, g_targetBuffer);
        }
    }
    ::close(dir);
}

void writeCrashFile(int signalNumber, const siginfo_t *info)
{
    char number[24];
    struct timespec now;
    ::clock_gettime(CLOCK_REALTIME, &now);
    char name[64] = "crash-";
    formatNumber(static_cast<unsigned long long>(now.tv_sec), 10, number);
    memcpy(name + 6, number, textLength(number) + 1);
    const size_t at = textLength(name);
    memcpy(name + at, ".txt", 5);
    if (!joinPath(g_pathBuffer, g_prepared.crashFolder, name))
        return;
    const int fd = ::open(g_pathBuffer, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return;
    writeText(fd, "signal: ");
    writeText(fd, formatNumber(static_cast<unsigned long long>(signalNumber), 10, number));
    writeText(fd, "\ncode: ");
    writeText(fd, formatNumber(static_cast<unsigned long long>(static_cast<unsigned>(info ? info->si_code : 0)), 10, number));
    writeText(fd, "\naddress: 0x");
    writeText(fd, formatNumber(reinterpret_cast<unsigned long long>(info ? info->si_addr : nullptr), 16, number));
    writeText(fd, "\ntime: ");
    writeText(fd, formatNumber(static_cast<unsigned long long>(now.tv_sec), 10, number));
    writeText(fd, "\npid: ");
    writeText(fd, formatNumber(static_cast<unsigned long long>(::getpid()), 10, number));
    writeText(fd, "\n\nbacktrace:\n");
    const int frames = ::backtrace(g_frames, int(std::size(g_frames)));
    ::backtrace_symbols_fd(g_frames, frames, fd);
    writeText(fd, "\nmaps:\n");
    const int maps = ::open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
    if (maps >= 0) {
        for (;;) {
            const ssize_t n = ::read(maps, g_copyBuffer, sizeof g_copyBuffer);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            writeAll(fd, g_copyBuffer, size_t(n));
        }
        ::close(maps);
    }
    ::close(fd);
}

void handleCrash(int signalNumber, siginfo_t *info, void *)
{
    // A second fault while reporting (or in another thread) only ends the process.
    if (g_ready.load() && !g_handling.exchange(true)) {
        // The base library's folder test is a bare stat(): safe here, unlike the rest of
        // the library (its walk, copy and folder creation allocate and may throw).
        if (!corvel::dir_exist(g_prepared.crashFolder))
            ::mkdir(g_prepared.crashFolder, 0700);
        writeCrashFile(signalNumber, info);
        copyLogFiles(g_prepared.dataFolder);
        copyLogFiles(g_prepared.logsFolder);
    }
    struct sigaction fallback;
    memset(&fallback, 0, sizeof fallback);
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    ::sigaction(signalNumber, &fallback, nullptr);
    // Returning re-runs the faulting instruction under the default action; a signal that
    // was sent (abort, kill) is raised again.
    if (info == nullptr || info->si_code <= 0 || signalNumber == SIGABRT)
        ::raise(signalNumber);
}

bool copyPath(char *out, const QByteArray &path)
{
    if (path.isEmpty() || size_t(path.size()) + 1 > kPathCapacity)
        return false;
    memcpy(out, path.constData(), size_t(path.size()) + 1);
    return true;
}

} // namespace

namespace CrashCapture {

QString crashFolder(const QString &dataFolder)
{
    return QDir(dataFolder).filePath(QStringLiteral("crashLog"));
}

bool install(const QString &dataFolder)
{
    if (dataFolder.isEmpty())
        return false;
    const QString folder = QDir::cleanPath(QDir(dataFolder).absolutePath());
    Prepared prepared;
    // Leave room for the longest file name below each folder.
    if (!copyPath(prepared.dataFolder, QFile::encodeName(folder))
        || !copyPath(prepared.logsFolder, QFile::encodeName(QDir(folder).filePath(QStringLiteral("Logs"))))
        || !copyPath(prepared.crashFolder, QFile::encodeName(crashFolder(folder)))
        || textLength(prepared.crashFolder) + 300 > kPathCapacity)
        return false;

    g_ready.store(false);
    g_prepared = prepared;

    static bool installed = false;
    if (!installed) {
        installed = true;
        // backtrace() loads its unwinder on first use: that must not happen in the handler.
        ::backtrace(g_frames, 1);
        static char alternateStack[256 * 1024];
        stack_t stack{};
        stack.ss_sp = alternateStack;
        stack.ss_size = sizeof alternateStack;
        ::sigaltstack(&stack, nullptr);
        struct sigaction action;
        memset(&action, 0, sizeof action);
        action.sa_sigaction = handleCrash;
        action.sa_flags = SA_SIGINFO | SA_ONSTACK;
        sigemptyset(&action.sa_mask);
        for (int signalNumber : kSignals)
            ::sigaction(signalNumber, &action, nullptr);
    }
    g_ready.store(true);
    return true;
}

} // namespace CrashCapture

namespace CrashReports {

namespace {

struct CloseFind
{
    void operator()(corvel::FindHandle *handle) const { corvel::find_close(handle); }
};

// Appends the files below `folder` (as given, without a trailing "/") to `files`, folders
// first-come as the walk meets them. A link is never followed into another folder.
void walk(const std::string &folder, QStringList &files)
{
    std::unique_ptr<corvel::FindHandle, CloseFind> entry;
    try {
        entry.reset(corvel::find_first(folder.c_str(), "*"));
    } catch (const corvel::CBaseException &) {
        return; // an empty folder, or one that is gone
    }
    do {
        // The walk names entries below the folder's canonical path: keep the folder as given.
        const std::string found = corvel::find_get_path(entry.get());
        std::string path = folder;
        corvel::append_path(path, found.substr(found.rfind('/') + 1));
        if (corvel::find_is_dir(entry.get()))
            walk(path, files);
        else if (corvel::file_exist(path.c_str()))
            files.append(QFile::decodeName(QByteArray::fromStdString(path)));
    } while (corvel::find_next(entry.get()));
}

} // namespace

QStringList collect(const QString &crashFolder)
{
    QStringList files;
    if (crashFolder.isEmpty())
        return files;
    try {
        walk(QFile::encodeName(QDir::cleanPath(crashFolder)).toStdString(), files);
    } catch (const std::exception &failure) {
        LOG_WARN(QStringLiteral("the crash folder %1 could not be read in full: %2")
                     .arg(crashFolder, QString::fromLocal8Bit(failure.what())));
    }
    return files;
}

bool remove(const QString &crashFolder)
{
    const QByteArray path = QFile::encodeName(crashFolder);
    corvel::dir_remove(path.constData());
    return !corvel::dir_exist(path.constData()) && !corvel::file_exist(path.constData());
}

bool exists(const QString &crashFolder)
{
    return corvel::dir_exist(QFile::encodeName(crashFolder).constData());
}

} // namespace CrashReports
