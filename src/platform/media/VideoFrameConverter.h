#pragma once

#include "platform/core/Error.h"
#include "platform/media/FFmpegUtil.h"
#include "platform/media/RgbToYuv.h"
#include "platform/media/SampleBuffer.h"

#include <memory>

struct SwsContext;
struct AVBufferPool;
struct AVCodecContext;

// Turns captured frames of any supported pixel format and size into frames of the
// encoder's format and size, fitting the picture inside with its aspect ratio kept and
// black bars around it. The captured bytes are referenced, not copied. Pictures of 720
// lines and more get BT.709 colours, smaller ones BT.601 (limited range both), and every
// frame says which.
//
// Frames that say which rows changed since the frame before them (a damage-following
// screen grab) update one kept picture in those rows only; a frame with no change hands
// the encoder the same picture again.
class VideoFrameConverter
{
public:
    VideoFrameConverter(int width, int height, AVPixelFormat format);
    ~VideoFrameConverter();
    VideoFrameConverter(const VideoFrameConverter &) = delete;
    VideoFrameConverter &operator=(const VideoFrameConverter &) = delete;

    // A frame owned by the caller; null with `error` set on failure.
    ffmpeg::FramePtr convert(const SampleBuffer &sample, Error *error);

    // Gives an encoder of that picture size the colour description the frames will carry
    // (before it is opened, so that it lands in the stream's headers).
    static void describeColours(AVCodecContext *encoder);

private:
    SwsContext *scalerFor(AVPixelFormat sourceFormat, int sourceWidth, int sourceHeight, int targetWidth,
                          int targetHeight, Error *error);

    ffmpeg::FramePtr convertDirectly(const SampleBuffer &sample, Error *error);
    // Converts the row bands [first, end) of the sample into `target`, in slices when large.
    void convertBands(const SampleBuffer &sample, AVFrame *target, const std::vector<std::pair<int, int>> &bands);
    int allocatePooled(AVFrame *frame, int width, int height);

    const int m_width;
    const int m_height;
    const AVPixelFormat m_format;
    const RgbToYuv::Matrix m_matrix;
    SwsContext *m_scaler = nullptr;
    AVPixelFormat m_scalerSource = AV_PIX_FMT_NONE;
    int m_scalerSourceWidth = 0;
    int m_scalerSourceHeight = 0;
    int m_scalerTargetWidth = 0;
    int m_scalerTargetHeight = 0;
    AVBufferPool *m_pool = nullptr;
    int m_poolBufferSize = 0;
    std::unique_ptr<SliceRunner> m_slices;
    // The kept picture of frames that tell their changes, and the frame it shows.
    ffmpeg::FramePtr m_kept;
    std::uint64_t m_keptSource = 0;
    std::uint64_t m_keptSequence = 0;
};
