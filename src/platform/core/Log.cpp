#include "platform/core/Log.h"

#include <QFileInfo>

#include <mutex>
#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>

namespace {

struct Loggers
{
    std::mutex mutex;
    std::shared_ptr<spdlog::logger> info;
    std::shared_ptr<spdlog::logger> error;
    std::shared_ptr<spdlog::logger> file;
};

// Never destroyed: the owner of the installed loggers may be a static object that
// uninstalls them while the process ends, after this one would have gone.
Loggers &loggers()
{
    static Loggers *instance = new Loggers;
    return *instance;
}

// Never destroyed either: threads that end while the process ends (a sound-server
// connection owned by a static, say) still write their last lines through it.
std::shared_ptr<spdlog::logger> consoleLogger()
{
    static const auto *console = new std::shared_ptr<spdlog::logger>([] {
        auto logger = std::make_shared<spdlog::logger>("console", std::make_shared<spdlog::sinks::stderr_sink_mt>());
        logger->set_pattern("%Y/%m/%d %H:%M:%S:%e  %v");
        logger->set_level(spdlog::level::info);
        return logger;
    }());
    return *console;
}

const char *tag(Log::Level level)
{
    switch (level) {
    case Log::Level::Info:
        return "[Info]";
    case Log::Level::Warn:
        return "[Warn]";
    case Log::Level::Error:
        return "[error]";
    }
    return "[Info]";
}

} // namespace

namespace Log {

QString functionName(const char *prettyFunction)
{
    QString text = QString::fromUtf8(prettyFunction);
    // Cut the parameter list: the first '(' that is not part of "operator()".
    int open = text.indexOf(QLatin1Char('('));
    if (text.mid(open - 8, 10) == QLatin1String("operator()"))
        open = text.indexOf(QLatin1Char('('), open + 2);
    if (open > 0)
        text.truncate(open);
    // Cut the return type and qualifiers: the name starts after the last space outside templates.
    int depth = 0;
    int start = 0;
    for (int i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c == QLatin1Char('<'))
            ++depth;
        else if (c == QLatin1Char('>'))
            --depth;
        else if (c == QLatin1Char(' ') && depth == 0)
            start = i + 1;
    }
    return text.mid(start);
}

QString formatLine(Level level, const char *file, const char *prettyFunction, int line, const QString &message)
{
    return QStringLiteral("%1[file:%2][function:%3][line:%4]:%5")
        .arg(QLatin1String(tag(level)), QFileInfo(QString::fromUtf8(file)).fileName(), functionName(prettyFunction))
        .arg(line)
        .arg(message);
}

namespace {

void send(const std::shared_ptr<spdlog::logger> &target, Level level, const std::string &text)
{
    switch (level) {
    case Level::Info:
        target->info("{}", text);
        break;
    case Level::Warn:
        target->warn("{}", text);
        break;
    case Level::Error:
        target->error("{}", text);
        target->flush();
        break;
    }
}

} // namespace

void write(Level level, const char *file, const char *prettyFunction, int line, const QString &message)
{
    const std::string text = formatLine(level, file, prettyFunction, line, message).toStdString();
    std::shared_ptr<spdlog::logger> target;
    {
        Loggers &all = loggers();
        std::lock_guard lock(all.mutex);
        target = level == Level::Error ? all.error : all.info;
    }
    send(target ? target : consoleLogger(), level, text);
}

void writeToFile(Level level, const char *file, const char *prettyFunction, int line, const QString &message)
{
    std::shared_ptr<spdlog::logger> target;
    {
        Loggers &all = loggers();
        std::lock_guard lock(all.mutex);
        target = all.file;
    }
    if (!target) {
        write(level, file, prettyFunction, line, message);
        return;
    }
    send(target, level, formatLine(level, file, prettyFunction, line, message).toStdString());
}

void setLoggers(std::shared_ptr<spdlog::logger> infoLogger, std::shared_ptr<spdlog::logger> errorLogger,
                std::shared_ptr<spdlog::logger> fileLogger)
{
    Loggers &all = loggers();
    std::lock_guard lock(all.mutex);
    all.info = std::move(infoLogger);
    all.error = std::move(errorLogger);
    all.file = std::move(fileLogger);
}

} // namespace Log
