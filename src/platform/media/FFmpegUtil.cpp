#include "platform/media/FFmpegUtil.h"

#include "platform/media/MediaWriter.h"

extern "C" {
#include <libavutil/error.h>
}

namespace ffmpeg {

QString errorText(int code)
{
    char buffer[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, buffer, sizeof buffer);
    return QString::fromUtf8(buffer);
}

Error makeError(const QString &what, int code)
{
    return Error(MediaWriter::kErrorDomain, code, QStringLiteral("%1: %2").arg(what, errorText(code)));
}

void OutputFile::close()
{
    if (!context)
        return;
    if (context->pb && !(context->oformat->flags & AVFMT_NOFILE))
        avio_closep(&context->pb);
    avformat_free_context(context);
    context = nullptr;
}

OutputFile::~OutputFile()
{
    close();
}

InputFile::~InputFile()
{
    if (context)
        avformat_close_input(&context);
}

} // namespace ffmpeg
