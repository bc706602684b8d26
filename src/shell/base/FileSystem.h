#pragma once

#include "shell/base/BaseError.h"

#include <cstdint>
#include <functional>
#include <string>

#include <sys/types.h>

// Files, folders, paths and temporary files on byte-string (UTF-8) paths with "/"
// as separator. Each operation fails in the style its comment names: raising
// (throws CBaseException), reporting (fills the thread's error record and returns a
// failure value) or quiet (the result alone tells).
namespace corvel {

struct FindHandle;

// "*" any run, "?" one character, everything else case-insensitively.
bool wildcard_match(const std::string &name, const std::string &pattern);

// Raising. The first entry of `folder` other than "." and ".." matching `pattern`.
FindHandle *find_first(const char *folder, const char *pattern);
// Quiet: false at the end of the folder and for a null handle.
bool find_next(FindHandle *handle);
std::string find_get_path(const FindHandle *handle);
// Whether the current entry is a folder itself (a link to a folder is not).
bool find_is_dir(const FindHandle *handle);
void find_close(FindHandle *handle);

// Raising: makes every missing folder of the path.
void dir_create(const char *path);
// Quiet: removes a folder with everything in it, or a file.
void dir_remove(const char *path);
bool dir_exist(const char *path);  // quiet
bool file_exist(const char *path); // quiet
uint64_t file_size(const char *path); // reporting, 0 on failure
int64_t dir_size(const char *path);   // reporting

enum FileAccessMode : uint32_t {
    kFileReadOnly = 0,
    kFileWriteOnly = 1,
    kFileReadWrite = 2,
    kFileCreate = 0xFFFF,
};

// Descriptor-level input and output, all reporting; -1 (or false) on failure.
int file_create(const char *name);
int file_open(const char *name, uint32_t mode);
int32_t file_read(int descriptor, void *buffer, uint32_t count);
int32_t file_write(int descriptor, const void *buffer, uint32_t count);
int64_t file_seek(int descriptor, int64_t offset, int origin);
bool file_set_current_end(int descriptor);
void file_close(int descriptor);

bool file_delete(const char *name);                 // reporting
bool move_file(const char *source, const char *target); // reporting
// Quiet: a whole-file copy; false when anything failed or when target is source.
bool file_copy(const char *target, const char *source);

// The system calls under file_copy() and unique_file_name(). The plain functions use
// the system's own; a test hands in its own to bring about what a real file system
// gives only by chance (a short read or write, a failed close, every name taken).
struct FileSystemCalls
{
    std::function<int(const char *path, int flags, mode_t mode)> open;
    std::function<ssize_t(int descriptor, void *buffer, size_t count)> read;
    std::function<ssize_t(int descriptor, const void *data, size_t count)> write;
    std::function<int(int descriptor)> close;
    // Whether something (a file, a folder, a link) already has this name.
    std::function<bool(const std::string &name)> nameTaken;

    static const FileSystemCalls &system();
};
bool file_copy(const char *target, const char *source, const FileSystemCalls &calls);

// Raising: the canonical absolute path; components from the first missing one on
// are kept as given (normalised). A path ending in "/" keeps its trailing "/".
std::string expand_path(const std::string &path);
std::string include_trailing_slash(const std::string &path);
std::string extract_file_path(const std::string &path); // raising
std::string extract_file_name(const std::string &path); // reporting, "" on failure
std::string extract_file_ext(const std::string &path);
std::string change_file_ext(const std::string &path, const std::string &extension);
void append_path(std::string &path, const std::string &name, bool trailingSlash = false);
// Raising: path, or path with "_0", "_1", ... before its extension, whichever does not exist yet.
std::string unique_file_name(const std::string &path);
std::string unique_file_name(const std::string &path, const FileSystemCalls &calls);

// `format` receives the record's file name without folders, its line and its message,
// in that order; the result holds at most 255 characters.
std::string format_error_text(const ICorvelException *record, const char *format);

// Raising: creates a new empty file "tmpf<random><suffix>" in `folder` (or the
// system's temporary folder when empty) without any race, and gives its path.
std::string temp_file_name(const std::string &folder, const std::string &suffix);

class CTmpFile
{
public:
    // A fresh temporary file; with a name, that name (plus the suffix's extension)
    // in the temporary folder instead.
    CTmpFile(const std::string &suffix, const char *name);
    CTmpFile(const std::string &folder, const std::string &suffix);
    virtual ~CTmpFile();
    CTmpFile(const CTmpFile &) = delete;
    CTmpFile &operator=(const CTmpFile &) = delete;

    const std::string &GetPath() const { return m_path; }
    void SetAutoDelete(int32_t autoDelete) { m_autoDelete = autoDelete; }

private:
    std::string m_path;
    int32_t m_autoDelete = 0;
};

} // namespace corvel
