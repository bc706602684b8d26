#pragma once

#include <cstdint>
#include <exception>
#include <source_location>
#include <string>

// The base library's error record. Every failure of the library is described by a
// numeric code, a message, and the source file and line that detected it.
namespace corvel {

enum CorvelErrorCode : int32_t {
    kErrorNone = 0,
    kErrorBadPointer = 10021003,       // a required argument is null or empty
    kErrorNotFound = 10021005,         // nothing was found
    kErrorNoMemory = 10021007,         // no memory was available
    kErrorUnexpected = 10021008,       // unexpected or system failure
    kErrorBadFileName = 10021010,      // a file name or access mode is unusable
    kErrorFileCall = 10021013,         // a file call of the system failed
    kErrorStdException = 10021015,     // a standard exception was caught
    kErrorEndOfFile = 10021016,        // end of file
    kErrorProcessState = 10021019,     // a child process is in the wrong state
};

// Records are never deleted through this interface, hence the protected destructor.
class ICorvelException
{
public:
    virtual int32_t GetCode() const = 0;
    virtual const char *GetMessage() const = 0;
    // Writes the line through `line` when it is not null.
    virtual const char *GetFile(int32_t *line) const = 0;
    // A null message or file stores "".
    virtual void Set(int32_t code, const char *message, int32_t line, const char *file) = 0;
    // Code 0 and message ""; file and line stay.
    virtual void Clear() = 0;
    // Copies the other record; assigning a record to itself does nothing.
    virtual void Assign(const ICorvelException *other) = 0;

protected:
    ICorvelException() = default;
    ICorvelException(const ICorvelException &) = default;
    ICorvelException &operator=(const ICorvelException &) = default;
    ~ICorvelException() = default;
};

// Thrown by value and caught by reference.
class CBaseException final : public ICorvelException
{
public:
    CBaseException() = default;
    CBaseException(int32_t code, const std::string &message, int32_t line, const char *file);
    CBaseException(const ICorvelException &other);
    CBaseException(const CBaseException &other);
    CBaseException &operator=(const CBaseException &other);

    int32_t GetCode() const override { return m_code; }
    const char *GetMessage() const override { return m_message.c_str(); }
    const char *GetFile(int32_t *line) const override;
    void Set(int32_t code, const char *message, int32_t line, const char *file) override;
    void Clear() override;
    void Assign(const ICorvelException *other) override;

private:
    int32_t m_code = 0;
    std::string m_message;
    int32_t m_line = 0;
    std::string m_file;
};

// The calling thread's own record, made on first use; never null.
ICorvelException *GetCorvelException();
// Drops the calling thread's record; the next GetCorvelException() starts afresh.
void ReleaseCorvelException();

// "[!!! Exception Code: ...]" text of the calling thread's record, "" when its code is 0.
std::string get_last_error_text();

// prefix + ": errno: <n> <system text>".
std::string errno_suffix(const std::string &prefix, int errorNumber);

[[noreturn]] void raise_error(int32_t code, const std::string &message,
                              std::source_location where = std::source_location::current());

// Stores the exception being handled in the calling thread's record: a CBaseException
// is assigned, a standard exception gives 10021015 with its text, anything else
// 10021008 "Unknown exception". Call only from inside a catch block.
void record_current_exception(std::source_location where = std::source_location::current());

// Runs a reporting operation's body: whatever escapes it is recorded by the rules
// above, and `failure` is returned.
template<typename Result, typename Body>
Result run_reporting(Result failure, Body &&body, std::source_location where = std::source_location::current())
{
    try {
        return body();
    } catch (...) {
        record_current_exception(where);
        return failure;
    }
}

} // namespace corvel
