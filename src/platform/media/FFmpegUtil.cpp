/*
 * Adapts FFmpeg's C conventions for the media code: colour tags move between stream parameters and
 * encoders, numeric codes become Error values with text, and two owners release format contexts.
 * OutputFile only closes and frees, so a writer must write the trailer before close() or
 * destruction.
 */
#include "platform/media/FFmpegUtil.h"

#include "platform/media/MediaWriter.h"

extern "C" {
#include <libavutil/error.h>
}

namespace ffmpeg {

ColourDescription ColourDescription::bt709Limited()
{
    return {AVCOL_PRI_BT709, AVCOL_TRC_BT709, AVCOL_SPC_BT709, AVCOL_RANGE_MPEG};
}

ColourDescription ColourDescription::of(const AVCodecParameters *parameters)
{
    return {parameters->color_primaries, parameters->color_trc, parameters->color_space, parameters->color_range};
}

ColourDescription ColourDescription::completedWith(const ColourDescription &fallback) const
{
    // Each part is filled in by itself: a stream that tags only its matrix keeps it and takes the
    // other three from the fallback.
    ColourDescription out = *this;
    if (out.primaries == AVCOL_PRI_UNSPECIFIED)
        out.primaries = fallback.primaries;
    if (out.transfer == AVCOL_TRC_UNSPECIFIED)
        out.transfer = fallback.transfer;
    if (out.matrix == AVCOL_SPC_UNSPECIFIED)
        out.matrix = fallback.matrix;
    if (out.range == AVCOL_RANGE_UNSPECIFIED)
        out.range = fallback.range;
    return out;
}

void ColourDescription::applyTo(AVCodecContext *encoder) const
{
    encoder->color_primaries = primaries;
    encoder->color_trc = transfer;
    encoder->colorspace = matrix;
    encoder->color_range = range;
}

void ColourDescription::applyTo(AVCodecParameters *parameters) const
{
    parameters->color_primaries = primaries;
    parameters->color_trc = transfer;
    parameters->color_space = matrix;
    parameters->color_range = range;
}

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
    // Freeing the context does not close its I/O, so that comes first. Formats flagged
    // AVFMT_NOFILE manage their own I/O, and `pb` is left alone for them.
    if (context->pb && !(context->oformat->flags & AVFMT_NOFILE))
        avio_closep(&context->pb);
    avformat_free_context(context);
    // Makes a second call harmless, such as the destructor's after an explicit close().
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
