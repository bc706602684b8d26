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

// Lines for whoever reads the log files later: expected or repeated conditions (no network
// for the remote configuration, a summary of sound-server overload reports) that must not
// fill the terminal. Once the file logger is set up they go to the log file alone; before
// that they go to the console like every other line.
void writeToFile(Level level, const char *file, const char *prettyFunction, int line, const QString &message);

// The line without time stamp, as it appears in the console and in the log files.
QString formatLine(Level level, const char *file, const char *prettyFunction, int line, const QString &message);

// "Class::method" out of a compiler's pretty function name.
QString functionName(const char *prettyFunction);

// Routes Info and Warn lines to `infoLogger` and Error lines to `errorLogger`, and the lines
// written with writeToFile() to `fileLogger` (the log file without the console); with null
// loggers, the console logger is used again.
void setLoggers(std::shared_ptr<spdlog::logger> infoLogger, std::shared_ptr<spdlog::logger> errorLogger,
                std::shared_ptr<spdlog::logger> fileLogger = nullptr);

} // namespace Log

#define MV_LOG_(level, message) Log::write(level, __FILE__, __PRETTY_FUNCTION__, __LINE__, message)
#define LOG_INFO(message) MV_LOG_(Log::Level::Info, message)
#define LOG_WARN(message) MV_LOG_(Log::Level::Warn, message)
#define LOG_ERROR(message) MV_LOG_(Log::Level::Error, message)
#define LOG_INFO_TO_FILE(message) Log::writeToFile(Log::Level::Info, __FILE__, __PRETTY_FUNCTION__, __LINE__, message)
#define LOG_WARN_TO_FILE(message) Log::writeToFile(Log::Level::Warn, __FILE__, __PRETTY_FUNCTION__, __LINE__, message)
