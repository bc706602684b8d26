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

// How a picture's samples map to colours, as the H.264 stream (SPS VUI) and the
// container's colour box state it. Unspecified parts stay unspecified.
struct ColourDescription
{
    AVColorPrimaries primaries = AVCOL_PRI_UNSPECIFIED;
    AVColorTransferCharacteristic transfer = AVCOL_TRC_UNSPECIFIED;
    AVColorSpace matrix = AVCOL_SPC_UNSPECIFIED;
    AVColorRange range = AVCOL_RANGE_UNSPECIFIED;

    // The recorder's own pictures at 720 lines and more: BT.709, limited range.
    static ColourDescription bt709Limited();
    static ColourDescription of(const AVCodecParameters *parameters);
    // The parts left unspecified taken from `fallback`.
    ColourDescription completedWith(const ColourDescription &fallback) const;
    // Into an encoder before it opens (libx264 writes it into every SPS) or into a stream's parameters.
    void applyTo(AVCodecContext *encoder) const;
    void applyTo(AVCodecParameters *parameters) const;
    bool operator==(const ColourDescription &) const = default;
};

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
