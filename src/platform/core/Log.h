#pragma once

#include <QString>

#include <memory>

namespace spdlog {
class logger;
}

// The application's log lines: "[Info][file:F][function:C::m][line:N]:text", with the
// level tags "[Info]", "[Warn]" and "[error]". Until the file logger is set up, lines
// go to stderr; the file logger then installs its own spdlog loggers here.
namespace Log {

enum class Level { Info, Warn, Error };

void write(Level level, const char *file, const char *prettyFunction, int line, const QString &message);

// The line without time stamp, as it appears in the console and in the log files.
QString formatLine(Level level, const char *file, const char *prettyFunction, int line, const QString &message);

// "Class::method" out of a compiler's pretty function name.
QString functionName(const char *prettyFunction);

// Routes Info and Warn lines to `infoLogger` and Error lines to `errorLogger`; with
// null loggers, the console logger is used again.
void setLoggers(std::shared_ptr<spdlog::logger> infoLogger, std::shared_ptr<spdlog::logger> errorLogger);

} // namespace Log

#define MV_LOG_(level, message) Log::write(level, __FILE__, __PRETTY_FUNCTION__, __LINE__, message)
#define LOG_INFO(message) MV_LOG_(Log::Level::Info, message)
#define LOG_WARN(message) MV_LOG_(Log::Level::Warn, message)
#define LOG_ERROR(message) MV_LOG_(Log::Level::Error, message)
