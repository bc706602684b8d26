/*
 * Gives each thread one error record. raise_error() throws a CBaseException with its place in the
 * source; a handler calls record_current_exception() to copy it into the record, and
 * get_last_error_text() reads the record back as text. Code 0 there means no error, and the record
 * is made when first asked for.
 */
#include "shell/base/BaseError.h"

#include <memory>
#include <system_error>

namespace corvel {

CBaseException::CBaseException(int32_t code, const std::string &message, int32_t line, const char *file)
{
    Set(code, message.c_str(), line, file);
}

CBaseException::CBaseException(const ICorvelException &other)
{
    int32_t line = 0;
    const char *file = other.GetFile(&line);
    Set(other.GetCode(), other.GetMessage(), line, file);
}

CBaseException::CBaseException(const CBaseException &other)
    : ICorvelException(other)
    , m_code(other.m_code)
    , m_message(other.m_message)
    , m_line(other.m_line)
    , m_file(other.m_file)
{
}

CBaseException &CBaseException::operator=(const CBaseException &other)
{
    Assign(&other);
    return *this;
}

const char *CBaseException::GetFile(int32_t *line) const
{
    if (line)
        *line = m_line;
    return m_file.c_str();
}

void CBaseException::Set(int32_t code, const char *message, int32_t line, const char *file)
{
    m_code = code;
    m_message = message ? message : "";
    m_line = line;
    m_file = file ? file : "";
}

// The line and file stay; get_last_error_text() goes by the code alone and answers empty text.
void CBaseException::Clear()
{
    m_code = 0;
    m_message.clear();
}

void CBaseException::Assign(const ICorvelException *other)
{
    if (!other || other == this)
        return;
    int32_t line = 0;
    // Copy out first: `other` may share nothing with us, but its texts must outlive Set.
    std::string file = other->GetFile(&line);
    std::string message = other->GetMessage();
    Set(other->GetCode(), message.c_str(), line, file.c_str());
}

namespace {
thread_local std::unique_ptr<CBaseException> t_record;
}

ICorvelException *GetCorvelException()
{
    if (!t_record)
        t_record = std::make_unique<CBaseException>();
    return t_record.get();
}

// Pointers got from GetCorvelException() on this thread dangle afterwards; the next call makes a
// new record.
void ReleaseCorvelException()
{
    t_record.reset();
}

std::string get_last_error_text()
{
    const ICorvelException *record = GetCorvelException();
    if (record->GetCode() == 0)
        return {};
    int32_t line = 0;
    const char *file = record->GetFile(&line);
    return "[!!! Exception Code: " + std::to_string(record->GetCode()) + "\n" + "Msg: " + record->GetMessage() + "\n"
        + "File: " + file + "\n" + "Line: " + std::to_string(line) + " !!!]";
}

// For example, "open" and 2 give "open: errno: 2 No such file or directory" on Linux.
std::string errno_suffix(const std::string &prefix, int errorNumber)
{
    return prefix + ": errno: " + std::to_string(errorNumber) + " " + std::system_category().message(errorNumber);
}

void raise_error(int32_t code, const std::string &message, std::source_location where)
{
    throw CBaseException(code, message, static_cast<int32_t>(where.line()), where.file_name());
}

void record_current_exception(std::source_location where)
{
    ICorvelException *record = GetCorvelException();
    const auto line = static_cast<int32_t>(where.line());
    try {
        // Rethrows to find the type, so this must be called while an exception is being handled;
        // with none active, `throw;` ends the program. A CBaseException keeps the line and file of
        // its throw, while the others get those of this call.
        throw;
    } catch (const CBaseException &error) {
        record->Assign(&error);
    } catch (const std::exception &error) {
        record->Set(kErrorStdException, error.what(), line, where.file_name());
    } catch (...) {
        record->Set(kErrorUnexpected, "Unknown exception", line, where.file_name());
    }
}

} // namespace corvel
