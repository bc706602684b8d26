#include "shell/base/FileSystem.h"

#include "shell/base/StringFunctions.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace corvel {

struct FindHandle
{
    fs::directory_iterator iterator;
    fs::directory_entry entry; // empty after the walk has ended
    std::string folder;        // canonical, ending in "/"
    std::string pattern;
};

namespace {

constexpr size_t kCopyChunk = 4096;
constexpr int kUniqueNameLimit = 39999;

bool path_is_null_or_empty(const char *path)
{
    return !path || !*path;
}

// Moves the handle to the next matching entry; "." and ".." never come from the iterator.
bool advance_to_match(FindHandle &handle, bool first)
{
    std::error_code error;
    if (!first)
        handle.iterator.increment(error);
    for (; !error && handle.iterator != fs::directory_iterator(); handle.iterator.increment(error)) {
        if (wildcard_match(handle.iterator->path().filename().string(), handle.pattern)) {
            handle.entry = *handle.iterator;
            return true;
        }
    }
    handle.entry = fs::directory_entry();
    return false;
}

// Writes the whole buffer, riding out short writes and interruptions.
bool write_all(const FileSystemCalls &calls, int descriptor, const char *data, size_t count)
{
    while (count > 0) {
        const ssize_t written = calls.write(descriptor, data, count);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        data += written;
        count -= static_cast<size_t>(written);
    }
    return true;
}

} // namespace

bool wildcard_match(const std::string &name, const std::string &pattern)
{
    // Greedy match with one backtrack point per "*": the same answers as trying every
    // split recursively, without its exponential cost.
    size_t n = 0, p = 0, starP = std::string::npos, starN = 0;
    auto same = [](char a, char b) {
        return std::toupper(static_cast<unsigned char>(a)) == std::toupper(static_cast<unsigned char>(b));
    };
    while (n < name.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            starP = p++;
            starN = n;
        } else if (p < pattern.size() && (pattern[p] == '?' || same(pattern[p], name[n]))) {
            ++p;
            ++n;
        } else if (starP != std::string::npos) {
            p = starP + 1;
            n = ++starN;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*')
        ++p;
    return p == pattern.size();
}

FindHandle *find_first(const char *folder, const char *pattern)
{
    if (!folder || !pattern)
        raise_error(kErrorBadPointer, "File path or pattern can't not be null");
    auto handle = std::make_unique<FindHandle>();
    handle->folder = include_trailing_slash(expand_path(folder));
    handle->pattern = pattern;
    const std::string message = "No file can be found, path = " + handle->folder + handle->pattern;
    std::error_code error;
    handle->iterator = fs::directory_iterator(handle->folder, error);
    if (error)
        raise_error(kErrorUnexpected, errno_suffix(message, error.value()));
    if (!advance_to_match(*handle, true)) {
        if (wildcard_match(".", handle->pattern) || wildcard_match("..", handle->pattern))
            raise_error(kErrorNotFound, message);
        raise_error(kErrorUnexpected, errno_suffix(message, ENOENT));
    }
    return handle.release();
}

bool find_next(FindHandle *handle)
{
    if (!handle || handle->entry.path().empty())
        return false;
    return advance_to_match(*handle, false);
}

std::string find_get_path(const FindHandle *handle)
{
    if (!handle || handle->entry.path().empty())
        return {};
    return handle->folder + handle->entry.path().filename().string();
}

bool find_is_dir(const FindHandle *handle)
{
    if (!handle || handle->entry.path().empty())
        return false;
    // Uses the entry's type when the folder listing gave one, else asks lstat.
    std::error_code error;
    return handle->entry.symlink_status(error).type() == fs::file_type::directory;
}

void find_close(FindHandle *handle)
{
    delete handle;
}

void dir_create(const char *path)
{
    if (!path)
        raise_error(kErrorBadPointer, "Bad pointer");
    const std::string given = path;
    const std::string failure = "Can't create directory, DirName = " + given;
    std::string built = (!given.empty() && (given[0] == '/' || given[0] == '\\')) ? "/" : "";
    for (const std::string &piece : string_split(given, "/\\")) {
        built += piece + "/";
        if (::mkdir(built.c_str(), 0777) == 0)
            continue;
        if (errno != EEXIST)
            raise_error(kErrorUnexpected, failure);
        struct stat status {};
        if (::stat(built.c_str(), &status) != 0 || !S_ISDIR(status.st_mode))
            raise_error(kErrorUnexpected, failure);
    }
}

void dir_remove(const char *path)
{
    if (path_is_null_or_empty(path))
        return;
    // Links inside the tree are removed, never followed.
    std::error_code error;
    fs::remove_all(path, error);
}

bool dir_exist(const char *path)
{
    struct stat status {};
    return !path_is_null_or_empty(path) && ::stat(path, &status) == 0 && S_ISDIR(status.st_mode);
}

bool file_exist(const char *path)
{
    struct stat status {};
    return !path_is_null_or_empty(path) && ::stat(path, &status) == 0 && !S_ISDIR(status.st_mode);
}

uint64_t file_size(const char *path)
{
    return run_reporting<uint64_t>(0, [&]() -> uint64_t {
        std::error_code error;
        const uintmax_t size = path ? fs::file_size(path, error) : 0;
        if (!path || error)
            raise_error(kErrorUnexpected, format_string("get file=%s size failed", path ? path : ""));
        return size;
    });
}

int64_t dir_size(const char *path)
{
    if (path_is_null_or_empty(path)) {
        GetCorvelException()->Set(kErrorBadPointer, "empty path", __LINE__, __FILE__);
        return 0;
    }
    FindHandle *handle = nullptr;
    try {
        handle = find_first(include_trailing_slash(path).c_str(), "*");
    } catch (...) {
        record_current_exception();
        GetCorvelException()->Set(kErrorNotFound, "No file can be found", __LINE__, __FILE__);
        return 0;
    }
    int64_t total = 0;
    try {
        do {
            const std::string entryPath = find_get_path(handle);
            if (find_is_dir(handle))
                total += dir_size(entryPath.c_str());
            else
                total += static_cast<int64_t>(file_size(entryPath.c_str()));
        } while (find_next(handle));
    } catch (...) {
        record_current_exception();
    }
    find_close(handle);
    return total;
}

int file_create(const char *name)
{
    return run_reporting(-1, [&] {
        if (path_is_null_or_empty(name))
            raise_error(kErrorBadFileName, "filename can't be empty");
        const int descriptor = ::open(name, O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        if (descriptor < 0)
            raise_error(kErrorFileCall, errno_suffix(format_string("file_create error, filename is %s", name), errno));
        return descriptor;
    });
}

int file_open(const char *name, uint32_t mode)
{
    if ((mode & 0xFFFF) == kFileCreate)
        return file_create(name);
    return run_reporting(-1, [&] {
        if (path_is_null_or_empty(name))
            raise_error(kErrorBadFileName, "filename can't be empty");
        const uint32_t access = mode & 3;
        if (access == 3)
            raise_error(kErrorBadFileName, std::string("file_open error: bad access mode, filename = ") + name);
        static constexpr int kFlags[] = {O_RDONLY, O_WRONLY, O_RDWR};
        const int descriptor = ::open(name, kFlags[access] | O_CLOEXEC);
        if (descriptor < 0)
            raise_error(kErrorFileCall, errno_suffix(std::string("file_open error, filename = ") + name, errno));
        GetCorvelException()->Clear();
        return descriptor;
    });
}

int32_t file_read(int descriptor, void *buffer, uint32_t count)
{
    return run_reporting(-1, [&] {
        if (!buffer)
            raise_error(kErrorBadPointer, "Bad pointer");
        const ssize_t got = ::read(descriptor, buffer, count);
        if (got < 0)
            raise_error(kErrorFileCall, errno_suffix("file_read error", errno));
        if (got == 0)
            raise_error(kErrorEndOfFile, "End of file");
        return static_cast<int32_t>(got);
    });
}

int32_t file_write(int descriptor, const void *buffer, uint32_t count)
{
    return run_reporting(-1, [&] {
        if (!buffer)
            raise_error(kErrorBadPointer, "Bad pointer");
        const ssize_t written = ::write(descriptor, buffer, count);
        if (written < 0)
            raise_error(kErrorFileCall, errno_suffix("file_write error", errno));
        return static_cast<int32_t>(written);
    });
}

int64_t file_seek(int descriptor, int64_t offset, int origin)
{
    return run_reporting<int64_t>(-1, [&]() -> int64_t {
        static constexpr int kWhence[] = {SEEK_SET, SEEK_CUR, SEEK_END};
        if (origin < 0 || origin > 2)
            raise_error(kErrorFileCall, errno_suffix("file_seek error", EINVAL));
        const off_t position = ::lseek(descriptor, offset, kWhence[origin]);
        if (position < 0)
            raise_error(kErrorFileCall, errno_suffix("file_seek error", errno));
        return position;
    });
}

bool file_set_current_end(int descriptor)
{
    return run_reporting(false, [&] {
        const off_t position = ::lseek(descriptor, 0, SEEK_CUR);
        if (position < 0 || ::ftruncate(descriptor, position) != 0)
            raise_error(kErrorFileCall, errno_suffix("file_set_current_end", errno));
        return true;
    });
}

void file_close(int descriptor)
{
    run_reporting(false, [&] {
        if (::close(descriptor) != 0)
            raise_error(kErrorFileCall, errno_suffix("file_close error", errno));
        GetCorvelException()->Clear();
        return true;
    });
}

bool file_delete(const char *name)
{
    return run_reporting(false, [&] {
        if (!name || ::unlink(name) != 0)
            raise_error(kErrorFileCall,
                        errno_suffix(std::string("file_delete error, filename = ") + (name ? name : ""), name ? errno : EINVAL));
        GetCorvelException()->Clear();
        return true;
    });
}

bool move_file(const char *source, const char *target)
{
    return run_reporting(false, [&] {
        if (!source || !target || ::rename(source, target) != 0)
            raise_error(kErrorFileCall, errno_suffix(std::string("move_file error, filename = ") + (source ? source : ""),
                                                     source && target ? errno : EINVAL));
        return true;
    });
}

const FileSystemCalls &FileSystemCalls::system()
{
    static const FileSystemCalls calls{
        [](const char *path, int flags, mode_t mode) { return ::open(path, flags, mode); },
        [](int descriptor, void *buffer, size_t count) { return ::read(descriptor, buffer, count); },
        [](int descriptor, const void *data, size_t count) { return ::write(descriptor, data, count); },
        [](int descriptor) { return ::close(descriptor); },
        [](const std::string &name) {
            std::error_code error;
            return fs::symlink_status(name, error).type() != fs::file_type::not_found;
        },
    };
    return calls;
}

bool file_copy(const char *target, const char *source)
{
    return file_copy(target, source, FileSystemCalls::system());
}

bool file_copy(const char *target, const char *source, const FileSystemCalls &calls)
{
    if (path_is_null_or_empty(target) || path_is_null_or_empty(source))
        return false;
    const int in = calls.open(source, O_RDONLY | O_CLOEXEC, 0);
    if (in < 0)
        return false;
    struct stat sourceStatus {};
    struct stat targetStatus {};
    // Opening the target empties it, so a copy onto the source itself would lose it.
    if (::fstat(in, &sourceStatus) != 0
        || (::stat(target, &targetStatus) == 0 && targetStatus.st_dev == sourceStatus.st_dev
            && targetStatus.st_ino == sourceStatus.st_ino)) {
        calls.close(in);
        return false;
    }
    const int out = calls.open(target, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (out < 0) {
        calls.close(in);
        return false;
    }
    bool ok = true;
    char buffer[kCopyChunk];
    for (;;) {
        const ssize_t got = calls.read(in, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            ok = false;
            break;
        }
        if (got == 0)
            break;
        if (!write_all(calls, out, buffer, static_cast<size_t>(got))) {
            ok = false;
            break;
        }
    }
    calls.close(in);
    if (calls.close(out) != 0)
        ok = false;
    return ok;
}

std::string expand_path(const std::string &path)
{
    const std::string failure = "Can't expand path, path = " + path;
    if (path.empty())
        raise_error(kErrorUnexpected, failure);
    std::error_code error;
    const fs::path absolute = fs::absolute(path, error);
    if (error)
        raise_error(kErrorUnexpected, failure);
    std::string result = fs::weakly_canonical(absolute, error).string();
    if (error || result.empty())
        raise_error(kErrorUnexpected, failure);
    while (result.size() > 1 && result.back() == '/')
        result.pop_back();
    if (path.back() == '/')
        result = include_trailing_slash(result);
    return result;
}

std::string include_trailing_slash(const std::string &path)
{
    if (path.empty())
        return "/";
    if (path.back() == '/' || path.back() == '\\')
        return path.substr(0, path.size() - 1) + "/";
    return path + "/";
}

std::string extract_file_path(const std::string &path)
{
    const std::string expanded = expand_path(path);
    const size_t slash = expanded.rfind('/');
    if (slash == std::string::npos)
        return expanded + "/";
    return expanded.substr(0, slash + 1);
}

std::string extract_file_name(const std::string &path)
{
    return run_reporting(std::string(), [&] {
        const std::string expanded = expand_path(path);
        const size_t slash = expanded.rfind('/');
        return slash == std::string::npos ? expanded : expanded.substr(slash + 1);
    });
}

std::string extract_file_ext(const std::string &path)
{
    const size_t dot = path.rfind('.');
    if (dot == std::string::npos)
        return {};
    const size_t slash = path.rfind('/');
    const size_t backslash = path.rfind('\\');
    if ((slash != std::string::npos && slash > dot) || (backslash != std::string::npos && backslash > dot))
        return {};
    return path.substr(dot);
}

std::string change_file_ext(const std::string &path, const std::string &extension)
{
    const size_t dot = path.rfind('.');
    const size_t slash = path.rfind('/');
    const size_t backslash = path.rfind('\\');
    if (dot == std::string::npos || (slash != std::string::npos && slash > dot)
        || (backslash != std::string::npos && backslash > dot))
        return path + extension;
    return path.substr(0, dot) + extension;
}

void append_path(std::string &path, const std::string &name, bool trailingSlash)
{
    path = include_trailing_slash(path) + name;
    if (trailingSlash)
        path = include_trailing_slash(path);
}

std::string unique_file_name(const std::string &path)
{
    return unique_file_name(path, FileSystemCalls::system());
}

std::string unique_file_name(const std::string &path, const FileSystemCalls &calls)
{
    std::string candidate = expand_path(path);
    const std::string extension = extract_file_ext(path);
    const std::string base = change_file_ext(candidate, "");
    for (int i = 0; calls.nameTaken(candidate); ++i) {
        if (i > kUniqueNameLimit)
            raise_error(kErrorUnexpected, "No unique file name left, path = " + path);
        candidate = base + "_" + std::to_string(i) + extension;
    }
    GetCorvelException()->Clear();
    return candidate;
}

std::string format_error_text(const ICorvelException *record, const char *format)
{
    if (!record || !format)
        return {};
    int32_t line = 0;
    const std::string file = record->GetFile(&line);
    const std::string name = file.empty() ? std::string() : extract_file_name(file);
    char text[256];
    std::snprintf(text, sizeof text, format, name.c_str(), line, record->GetMessage());
    return text;
}

std::string temp_file_name(const std::string &folder, const std::string &suffix)
{
    std::string directory = folder;
    if (directory.empty()) {
        const char *fromEnvironment = std::getenv("TMPDIR");
        directory = fromEnvironment && *fromEnvironment ? fromEnvironment : P_tmpdir;
    }
    std::string name = include_trailing_slash(directory) + "tmpfXXXXXX" + suffix;
    const int descriptor = ::mkostemps(name.data(), static_cast<int>(suffix.size()), O_CLOEXEC);
    if (descriptor < 0)
        raise_error(kErrorUnexpected, "Unexpected error");
    ::close(descriptor);
    return name;
}

CTmpFile::CTmpFile(const std::string &suffix, const char *name)
    : m_path(temp_file_name(std::string(), suffix))
{
    if (name) {
        const std::string placeholder = m_path;
        m_path = extract_file_path(placeholder) + name + extract_file_ext(placeholder);
        ::unlink(placeholder.c_str());
    }
}

CTmpFile::CTmpFile(const std::string &folder, const std::string &suffix)
    : m_path(temp_file_name(folder, suffix))
{
}

CTmpFile::~CTmpFile()
{
    if (m_autoDelete != 0)
        ::unlink(m_path.c_str());
}

} // namespace corvel
