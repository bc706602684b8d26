#include "platform/core/Log.h"
#include "platform/core/LogHygiene.h"

#include <QFileInfo>
#include <QtGlobal>

#include <algorithm>
#include <atomic>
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

namespace {

bool needsEscape(char16_t c)
{
    return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x2028 || c == 0x2029 || (c >= 0x202A && c <= 0x202E)
           || (c >= 0x2066 && c <= 0x2069) || c == 0x200E || c == 0x200F || c == 0x061C;
}

} // namespace

QString escaped(const QString &text)
{
    const auto first = std::find_if(text.cbegin(), text.cend(), [](QChar c) { return needsEscape(c.unicode()); });
    if (first == text.cend())
        return text;
    QString out;
    out.reserve(text.size() + 16);
    out.append(QStringView(text.cbegin(), first));
    for (auto it = first; it != text.cend(); ++it) {
        const char16_t c = it->unicode();
        if (!needsEscape(c)) {
            out.append(*it);
            continue;
        }
        switch (c) {
        case u'\n':
            out.append(QLatin1String("\\n"));
            break;
        case u'\r':
            out.append(QLatin1String("\\r"));
            break;
        case u'\t':
            out.append(QLatin1String("\\t"));
            break;
        default:
            if (c <= 0xFF)
                out.append(QStringLiteral("\\x%1").arg(unsigned(c), 2, 16, QLatin1Char('0')));
            else
                out.append(QStringLiteral("\\u%1").arg(unsigned(c), 4, 16, QLatin1Char('0')));
            break;
        }
    }
    return out;
}

QString formatLine(Level level, const char *file, const char *prettyFunction, int line, const QString &message)
{
    // The whole line escaped: the text, and the names a Qt message brings along.
    return escaped(QStringLiteral("%1[file:%2][function:%3][line:%4]:%5")
                       .arg(QLatin1String(tag(level)), QFileInfo(QString::fromUtf8(file)).fileName(),
                            functionName(prettyFunction))
                       .arg(line)
                       .arg(message));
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

namespace {

thread_local bool t_inQtHandler = false;

// Set once, before the threads that raise messages start; never freed (a message may come
// during the process's end).
std::atomic<const std::function<void(QtMsgType, const QString &)> *> g_qtMessageWatcher{nullptr};

void qtMessageHandler(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (const auto *watcher = g_qtMessageWatcher.load())
        (*watcher)(type, message);
    // A message Qt raises while a line is written (a conversion warning, say) is dropped
    // rather than written through the handler again.
    if (t_inQtHandler)
        return;
    t_inQtHandler = true;
    Level level = Level::Info;
    switch (type) {
    case QtDebugMsg:
    case QtInfoMsg:
        level = Level::Info;
        break;
    case QtWarningMsg:
        level = Level::Warn;
        break;
    case QtCriticalMsg:
    case QtFatalMsg:
        level = Level::Error;
        break;
    }
    const char *category = context.category && *context.category ? context.category : "default";
    const QString text = qstrcmp(category, "default") == 0 ? message
                                                            : QStringLiteral("%1: %2").arg(QLatin1String(category), message);
    write(level, context.file ? context.file : "Qt", context.function ? context.function : "", context.line, text);
    t_inQtHandler = false;
    // A fatal message ends the process once Qt's call returns: the line is already flushed.
}

} // namespace

void watchQtMessages(std::function<void(QtMsgType, const QString &)> watcher)
{
    g_qtMessageWatcher.store(new std::function<void(QtMsgType, const QString &)>(std::move(watcher)));
}

void installQtMessageHandler()
{
    static std::atomic<bool> installed{false};
    if (installed.exchange(true))
        return;
    qInstallMessageHandler(qtMessageHandler);
}

} // namespace Log
