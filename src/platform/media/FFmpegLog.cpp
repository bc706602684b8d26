#include "platform/media/FFmpegLog.h"

#include "platform/core/Log.h"

extern "C" {
#include <libavutil/log.h>
}

#include <QString>

#include <array>
#include <cstdarg>
#include <string>

namespace {

// FFmpeg says a line in pieces (a prefix, then the text), the end marked by its newline.
struct PendingLine
{
    std::string text;
    int printPrefix = 1;
    int level = AV_LOG_QUIET;
};

thread_local PendingLine pending;

// A runaway message (a damaged file can repeat one) is cut, not kept whole.
constexpr std::size_t kMaxLineBytes = 4096;

void flushLine(PendingLine &line)
{
    std::string &text = line.text;
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    if (!text.empty()) {
        const QString message = QStringLiteral("FFmpeg: %1").arg(QString::fromUtf8(text.data(), qsizetype(text.size())));
        const Log::Level level = line.level <= AV_LOG_ERROR ? Log::Level::Error
                                 : line.level <= AV_LOG_WARNING ? Log::Level::Warn
                                                                : Log::Level::Info;
        Log::write(level, __FILE__, "ffmpeg", __LINE__, message);
    }
    text.clear();
    line.level = AV_LOG_QUIET;
}

void logCallback(void *object, int level, const char *format, va_list arguments)
{
    if (level > AV_LOG_INFO || level > av_log_get_level())
        return;
    std::array<char, 2048> piece{};
    PendingLine &line = pending;
    va_list copy;
    va_copy(copy, arguments);
    av_log_format_line2(object, level, format, copy, piece.data(), int(piece.size()), &line.printPrefix);
    va_end(copy);
    // A line's level is the most severe of its pieces.
    if (line.text.empty() || level < line.level)
        line.level = level;
    const std::string_view added(piece.data());
    if (line.text.size() < kMaxLineBytes)
        line.text.append(added.substr(0, kMaxLineBytes - line.text.size()));
    // A piece that filled the buffer was cut there, its newline with it.
    const bool cut = added.size() + 1 >= piece.size();
    if (cut || (!added.empty() && added.back() == '\n'))
        flushLine(line);
}

} // namespace

namespace ffmpeg {

void routeLogToApplicationLog()
{
    av_log_set_callback(logCallback);
}

} // namespace ffmpeg
