#pragma once

#include "platform/core/Error.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/frame.h>
}

#include <QString>

#include <memory>

namespace ffmpeg {

QString errorText(int code);

// An error of the media writer's domain carrying FFmpeg's code and text.
Error makeError(const QString &what, int code);

struct FrameDeleter
{
    void operator()(AVFrame *frame) const { av_frame_free(&frame); }
};
struct PacketDeleter
{
    void operator()(AVPacket *packet) const { av_packet_free(&packet); }
};
struct CodecContextDeleter
{
    void operator()(AVCodecContext *context) const { avcodec_free_context(&context); }
};

using FramePtr = std::unique_ptr<AVFrame, FrameDeleter>;
using PacketPtr = std::unique_ptr<AVPacket, PacketDeleter>;
using CodecContextPtr = std::unique_ptr<AVCodecContext, CodecContextDeleter>;

// An output file: the muxer context with its open I/O. Closes and frees on destruction.
struct OutputFile
{
    AVFormatContext *context = nullptr;
    ~OutputFile();
    void close();
};

// An input file opened with an explicit demuxer.
struct InputFile
{
    AVFormatContext *context = nullptr;
    ~InputFile();
};

} // namespace ffmpeg
