/*
 * Turns samples into encoder pictures along one of two paths chosen in convert(). RGB samples of
 * exactly the output size go through convertDirectly(), which converts row bands itself; the rest
 * are wrapped, scaled by swscale and, if they do not fill the output, centred on a black canvas.
 * Converted pictures lie in buffers from a shared pool and carry colour tags. The direct path
 * remembers its last picture and that picture's sequence number, so samples should arrive in
 * order: one that does not build on the kept picture is converted whole. The scaler, pool and kept
 * picture are changed without a lock, so calls on one converter must not overlap.
 */
#include "platform/media/VideoFrameConverter.h"

#include "platform/media/MediaWriter.h"
#include "platform/media/RgbToYuv.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cmath>
#include <thread>

namespace {

AVPixelFormat avFormat(PixelFormat format)
{
    switch (format) {
    case PixelFormat::BGRA:
        return AV_PIX_FMT_BGRA;
    case PixelFormat::RGBA:
        return AV_PIX_FMT_RGBA;
    case PixelFormat::NV12:
        return AV_PIX_FMT_NV12;
    case PixelFormat::YUV420P:
        return AV_PIX_FMT_YUV420P;
    }
    return AV_PIX_FMT_NONE;
}

// Runs when the last reference to the wrapping buffer goes, which may be long after convert() has
// returned.
void releaseSample(void *opaque, uint8_t *)
{
    delete static_cast<SampleBuffer *>(opaque);
}

// A frame that points into the sample's bytes (a shared-memory image, as the case may
// be) and keeps them alive by holding the sample: the pixels are never copied.
ffmpeg::FramePtr wrapSample(const SampleBuffer &sample)
{
    ffmpeg::FramePtr frame(av_frame_alloc());
    if (!frame)
        return {};
    // A copy on the heap takes its own reference to the payload and its owner, so the caller's
    // sample may go first.
    auto *held = new SampleBuffer(sample);
    // The read-only flag makes FFmpeg treat the frame as not writable, which is what permits the
    // const_cast on captured memory.
    frame->buf[0] = av_buffer_create(const_cast<uint8_t *>(held->data()), static_cast<size_t>(held->bytes().size()),
                                     releaseSample, held, AV_BUFFER_FLAG_READONLY);
    // A failed av_buffer_create() does not call the release function, so the copy is deleted here.
    if (!frame->buf[0]) {
        delete held;
        return {};
    }
    frame->format = avFormat(sample.pixelFormat());
    frame->width = sample.width();
    frame->height = sample.height();
    for (int i = 0; i < SampleBuffer::planeCount(sample.pixelFormat()); ++i) {
        frame->data[i] = frame->buf[0]->data + sample.planes()[i].offset;
        frame->linesize[i] = sample.planes()[i].stride;
    }
    return frame;
}

// 4:2:0 chroma covers two pixels each way, so fitted sizes are kept even: 101.7 gives 100, and
// anything below 2 gives 2.
int evenDown(double value)
{
    return std::max(2, static_cast<int>(value) & ~1);
}

// The colour description every output frame carries, so that the encoder writes it into
// the stream and players decode with the matrix the pixels were made with.
void tagColours(AVFrame *frame, RgbToYuv::Matrix matrix)
{
    const bool hd = matrix == RgbToYuv::Matrix::BT709;
    frame->color_range = AVCOL_RANGE_MPEG;
    frame->colorspace = hd ? AVCOL_SPC_BT709 : AVCOL_SPC_SMPTE170M;
    frame->color_primaries = hd ? AVCOL_PRI_BT709 : AVCOL_PRI_SMPTE170M;
    frame->color_trc = hd ? AVCOL_TRC_BT709 : AVCOL_TRC_SMPTE170M;
}

} // namespace

VideoFrameConverter::VideoFrameConverter(int width, int height, AVPixelFormat format)
    : m_width(width), m_height(height), m_format(format), m_matrix(RgbToYuv::matrixForHeight(height))
{
}

// Goes through tagColours() with a temporary frame, so the encoder and the pictures cannot
// disagree. The encoder's height must be set before the call, because it picks the matrix.
void VideoFrameConverter::describeColours(AVCodecContext *encoder)
{
    ffmpeg::FramePtr frame(av_frame_alloc());
    tagColours(frame.get(), RgbToYuv::matrixForHeight(encoder->height));
    encoder->color_range = frame->color_range;
    encoder->colorspace = frame->colorspace;
    encoder->color_primaries = frame->color_primaries;
    encoder->color_trc = frame->color_trc;
}

VideoFrameConverter::~VideoFrameConverter()
{
    sws_freeContext(m_scaler);
    // Frames still held elsewhere stay valid: FFmpeg frees a pool only once its last buffer has
    // come back.
    av_buffer_pool_uninit(&m_pool);
}

// Output pictures come from a pool: a fresh buffer per frame would be mapped and
// zeroed by the kernel again at every frame, which costs about as much as a copy.
int VideoFrameConverter::allocatePooled(AVFrame *frame, int width, int height)
{
    constexpr int kAlign = 64; // the converter's vector code wants aligned rows
    // The padded width makes the row strides multiples of 64, while the frame keeps its real
    // width: 1366 pixels are laid out as 1408.
    const int alignedWidth = (width + kAlign - 1) & ~(kAlign - 1);
    const int size = av_image_get_buffer_size(m_format, alignedWidth, height, kAlign);
    if (size < 0)
        return size;
    // The pool serves one buffer size at a time. Another size replaces it, and buffers already
    // handed out live on until released.
    if (!m_pool || m_poolBufferSize != size) {
        av_buffer_pool_uninit(&m_pool);
        m_pool = av_buffer_pool_init(size_t(size) + kAlign, av_buffer_alloc);
        m_poolBufferSize = size;
        if (!m_pool)
            return AVERROR(ENOMEM);
    }
    frame->buf[0] = av_buffer_pool_get(m_pool);
    if (!frame->buf[0])
        return AVERROR(ENOMEM);
    frame->format = m_format;
    frame->width = width;
    frame->height = height;
    // Answers the picture's size in bytes or a negative error, so callers test for below zero
    // rather than for non-zero.
    return av_image_fill_arrays(frame->data, frame->linesize, frame->buf[0]->data, m_format, alignedWidth, height,
                                kAlign);
}

SwsContext *VideoFrameConverter::scalerFor(AVPixelFormat sourceFormat, int sourceWidth, int sourceHeight,
                                           int targetWidth, int targetHeight, Error *error)
{
    // The output format and the matrix are constant for a converter, so they need no part in this
    // comparison.
    if (m_scaler && m_scalerSource == sourceFormat && m_scalerSourceWidth == sourceWidth &&
        m_scalerSourceHeight == sourceHeight && m_scalerTargetWidth == targetWidth &&
        m_scalerTargetHeight == targetHeight)
        return m_scaler;
    sws_freeContext(m_scaler);
    m_scaler = sws_alloc_context();
    if (!m_scaler) {
        *error = ffmpeg::makeError(QStringLiteral("cannot create the colour converter"), AVERROR(ENOMEM));
        return nullptr;
    }
    av_opt_set_int(m_scaler, "srcw", sourceWidth, 0);
    av_opt_set_int(m_scaler, "srch", sourceHeight, 0);
    av_opt_set_int(m_scaler, "src_format", sourceFormat, 0);
    av_opt_set_int(m_scaler, "dstw", targetWidth, 0);
    av_opt_set_int(m_scaler, "dsth", targetHeight, 0);
    av_opt_set_int(m_scaler, "dst_format", m_format, 0);
    av_opt_set_int(m_scaler, "sws_flags", SWS_BILINEAR, 0);
    // Conversion of large screens is the writer's heaviest step besides encoding.
    // Slices over the cores this process may use: a pinned process gets no more threads than cores.
    av_opt_set_int(m_scaler, "threads", std::clamp(MediaWriter::usableCores(), 1, 8), 0);
    // The options above have to be set before this call, which builds the scaler from them.
    const int result = sws_init_context(m_scaler, nullptr, nullptr);
    if (result < 0) {
        sws_freeContext(m_scaler);
        // A cleared pointer makes the next call start afresh and keeps the destructor from freeing
        // the context twice.
        m_scaler = nullptr;
        *error = ffmpeg::makeError(QStringLiteral("cannot create the colour converter"), result);
        return nullptr;
    }
    // RGB in full range to the movie's matrix in limited range.
    const int colourspace = m_matrix == RgbToYuv::Matrix::BT709 ? SWS_CS_ITU709 : SWS_CS_ITU601;
    // The 1 and 0 after the coefficient tables are the full-range flags of source and target.
    // Brightness stays at 0, and 1 << 16 is 1.0 in fixed point for contrast and saturation.
    sws_setColorspaceDetails(m_scaler, sws_getCoefficients(colourspace), 1, sws_getCoefficients(colourspace), 0, 0,
                             1 << 16, 1 << 16);
    m_scalerSource = sourceFormat;
    m_scalerSourceWidth = sourceWidth;
    m_scalerSourceHeight = sourceHeight;
    m_scalerTargetWidth = targetWidth;
    m_scalerTargetHeight = targetHeight;
    return m_scaler;
}

void VideoFrameConverter::convertBands(const SampleBuffer &sample, AVFrame *target,
                                       const std::vector<std::pair<int, int>> &bands)
{
    // Created on first use, so a converter that only scales never sets up these threads.
    if (!m_slices)
        m_slices = std::make_unique<SliceRunner>(std::clamp(MediaWriter::usableCores(), 1, 8));
    const RgbToYuv::Planes planes{target->data[0],     target->data[1],     target->data[2],
                                  target->linesize[0], target->linesize[1], target->linesize[2]};
    const RgbToYuv::Source source{sample.data() + sample.planes()[0].offset, sample.planes()[0].stride, m_width,
                                  m_height, sample.pixelFormat() == PixelFormat::RGBA};
    const RgbToYuv::Layout layout = m_format == AV_PIX_FMT_NV12 ? RgbToYuv::Layout::NV12 : RgbToYuv::Layout::I420;
    // Counted over all bands: at a height of 1080, up to 269 rows are converted on the calling
    // thread.
    int rows = 0;
    for (const auto &band : bands)
        rows += band.second - band.first;
    // A few changed rows are not worth waking the other threads.
    if (rows < m_height / 4) {
        for (const auto &band : bands)
            RgbToYuv::convertRows(source, layout, m_matrix, planes, band.first, band.second);
        return;
    }
    // The lambda refers to locals of this function, so it relies on run() returning only after the
    // last slice is done.
    m_slices->run([&](int slice, int count) {
        for (const auto &band : bands) {
            const int pairs = (band.second - band.first) / 2;
            // Each band is split at whole row pairs, because two rows share one chroma row and two
            // threads must not both write it. Band [2, 10) over 3 slices has 4 pairs and gives [2,
            // 4), [4, 6) and [6, 10); the last slice takes what the division leaves over.
            const int first = band.first + 2 * (pairs * slice / count);
            const int end = slice + 1 == count ? band.second : band.first + 2 * (pairs * (slice + 1) / count);
            RgbToYuv::convertRows(source, layout, m_matrix, planes, first, end);
        }
    });
}

// Samples that tell their changes are drawn into the kept picture, and the caller gets a new
// reference to it. Samples that do not get a picture of their own. Width and height must be even,
// which convert() checks.
ffmpeg::FramePtr VideoFrameConverter::convertDirectly(const SampleBuffer &sample, Error *error)
{
    const ChangedRows *changed = sample.changedRows();
    // The changes can be applied only to the very frame they are relative to. With frame 7 kept,
    // sequence 9 spanning 2 frames has basis 7 and follows; sequence 9 spanning 1 has basis 8, so
    // the whole picture is converted.
    const bool follows = changed && m_kept && changed->source == m_keptSource && changed->basis() == m_keptSequence;
    if (changed) {
        m_keptSource = changed->source;
        m_keptSequence = changed->sequence;
    } else {
        // This sample is not kept, so the next one that tells its changes starts with a full
        // conversion.
        m_kept.reset();
    }
    // Row pairs to convert: the changed rows widened to whole pairs and by the row the
    // chroma filter reaches beyond a pair.
    std::vector<std::pair<int, int>> bands;
    if (follows) {
        for (const auto &[first, end] : changed->bands) {
            // Rounding outward to even rows after the margin: changed rows [5, 8) become [2, 10).
            // Rows outside the result keep their old pixels, so a narrower band would leave stale
            // chroma at its edges.
            const int from = std::max(0, first - 2) & ~1;
            const int to = std::min(m_height + (m_height & 1), (end + 3) & ~1);
            // Widening can make separate bands meet; they are joined so that no row is converted
            // twice.
            if (!bands.empty() && from <= bands.back().second)
                bands.back().second = std::max(bands.back().second, to);
            else if (from < to)
                bands.emplace_back(from, to);
        }
    } else {
        bands.emplace_back(0, m_height);
    }

    ffmpeg::FramePtr target(av_frame_alloc());
    if (!target) {
        *error = ffmpeg::makeError(QStringLiteral("cannot allocate a frame"), AVERROR(ENOMEM));
        return {};
    }
    // Frames handed out earlier share the kept buffer. While one is still held, by an encoder for
    // instance, writing here would alter a picture it may yet read, so a new buffer is taken
    // instead.
    if (changed && follows && av_frame_is_writable(m_kept.get())) {
        // Updated in place: nobody else holds the kept picture.
    } else {
        const int result = allocatePooled(target.get(), m_width, m_height);
        if (result < 0) {
            *error = ffmpeg::makeError(QStringLiteral("cannot allocate a frame"), result);
            return {};
        }
        // The new buffer holds arbitrary old pixels, so the kept picture is copied in before its
        // changed rows are redone. If the copy fails, every row is converted.
        if (follows && av_frame_copy(target.get(), m_kept.get()) < 0)
            bands = {{0, m_height}};
        if (changed)
            m_kept = std::move(target);
    }
    // After the move above `target` is empty, so a kept picture has to be reached through m_kept.
    AVFrame *picture = changed ? m_kept.get() : target.get();
    if (!bands.empty())
        convertBands(sample, picture, bands);
    // Needed on a new frame even after a copy, since av_frame_copy() copies pixels and not
    // properties. The clone below takes the tags along.
    tagColours(picture, m_matrix);
    if (!changed)
        return target;
    ffmpeg::FramePtr handed(av_frame_clone(m_kept.get()));
    if (!handed)
        *error = ffmpeg::makeError(QStringLiteral("cannot reference a frame"), AVERROR(ENOMEM));
    return handed;
}

// The direct path needs an even output size, a sample of the same size and a packed RGB format. A
// YUV sample goes through the scaler even when its size already matches.
ffmpeg::FramePtr VideoFrameConverter::convert(const SampleBuffer &sample, Error *error)
{
    // A screen picture of the movie's own size: converted straight from the captured
    // memory into a pooled frame, in slices over the cores.
    if ((m_format == AV_PIX_FMT_YUV420P || m_format == AV_PIX_FMT_NV12) && sample.width() == m_width && sample.height() == m_height &&
        (sample.pixelFormat() == PixelFormat::BGRA || sample.pixelFormat() == PixelFormat::RGBA) && m_width % 2 == 0 &&
        m_height % 2 == 0)
        return convertDirectly(sample, error);

    ffmpeg::FramePtr source = wrapSample(sample);
    if (!source) {
        *error = ffmpeg::makeError(QStringLiteral("cannot reference the frame"), AVERROR(ENOMEM));
        return {};
    }

    // Fit inside the output picture, keeping the aspect ratio.
    const double scale = std::min(double(m_width) / sample.width(), double(m_height) / sample.height());
    // Compared in whole numbers, free of rounding. A sample of the same shape takes the full
    // output size, even an odd one that evenDown() would shorten and so leave with a bar.
    const bool fills = sample.width() * m_height == sample.height() * m_width;
    // A 1920x1200 sample in a 1280x720 output has scale 0.6 and becomes 1152x720.
    const int fitWidth = fills ? m_width : std::min(m_width, evenDown(std::round(sample.width() * scale)));
    const int fitHeight = fills ? m_height : std::min(m_height, evenDown(std::round(sample.height() * scale)));

    SwsContext *scaler = scalerFor(static_cast<AVPixelFormat>(source->format), source->width, source->height,
                                   fitWidth, fitHeight, error);
    if (!scaler)
        return {};

    ffmpeg::FramePtr scaled(av_frame_alloc());
    if (!scaled) {
        *error = ffmpeg::makeError(QStringLiteral("cannot allocate a frame"), AVERROR(ENOMEM));
        return {};
    }
    int result = allocatePooled(scaled.get(), fitWidth, fitHeight);
    if (result >= 0)
        result = sws_scale_frame(scaler, scaled.get(), source.get());
    if (result < 0) {
        *error = ffmpeg::makeError(QStringLiteral("cannot convert the frame"), result);
        return {};
    }
    tagColours(scaled.get(), m_matrix);
    if (fitWidth == m_width && fitHeight == m_height)
        return scaled;

    // The canvas has its own allocation: the pool holds one size, and asking it for both the
    // fitted and the full size would rebuild it at each frame.
    ffmpeg::FramePtr canvas(av_frame_alloc());
    canvas->format = m_format;
    canvas->width = m_width;
    canvas->height = m_height;
    if ((result = av_frame_get_buffer(canvas.get(), 0)) < 0) {
        *error = ffmpeg::makeError(QStringLiteral("cannot allocate a frame"), result);
        return {};
    }
    const ptrdiff_t linesizes[4] = {canvas->linesize[0], canvas->linesize[1], canvas->linesize[2], canvas->linesize[3]};
    // Black in limited range is luma 16 with chroma 128; zeroed planes would show as green.
    av_image_fill_black(canvas->data, linesizes, m_format, AVCOL_RANGE_MPEG, m_width, m_height);
    // Even offsets land on whole chroma samples. The 1152 pixels in 1280 leave 128, so the picture
    // starts at column 64.
    const int left = ((m_width - fitWidth) / 2) & ~1;
    const int top = ((m_height - fitHeight) / 2) & ~1;
    // 4:2:0: the chroma planes have half the rows; I420's have half the bytes per row,
    // NV12's one plane of U, V pairs as many bytes as luma.
    const int planes = m_format == AV_PIX_FMT_NV12 ? 2 : 3;
    for (int plane = 0; plane < planes; ++plane) {
        const int rowShift = plane == 0 ? 0 : 1;
        const int byteShift = plane == 0 || m_format == AV_PIX_FMT_NV12 ? 0 : 1;
        // Column 64 is byte 64 in luma and in NV12's chroma, but byte 32 in each I420 chroma
        // plane; the row offset is halved for chroma in both.
        uint8_t *target = canvas->data[plane] + (top >> rowShift) * canvas->linesize[plane] + (left >> byteShift);
        av_image_copy_plane(target, canvas->linesize[plane], scaled->data[plane], scaled->linesize[plane],
                            fitWidth >> byteShift, fitHeight >> rowShift);
    }
    tagColours(canvas.get(), m_matrix);
    return canvas;
}
