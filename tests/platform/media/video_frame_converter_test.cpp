#include "platform/media/MediaWriter.h"
#include "platform/media/VideoFrameConverter.h"

extern "C" {
#include <libswscale/swscale.h>
}

#include <gtest/gtest.h>

#include <cstdlib>
#include <random>

namespace {

struct Case
{
    const char *name;
    PixelFormat format;
    int width;
    int height;
    int stridePadding; // bytes past each row of the captured picture
    AVPixelFormat target = AV_PIX_FMT_NV12;
};

SampleBuffer noisePicture(const Case &c)
{
    const int stride = c.width * 4 + c.stridePadding;
    QByteArray bytes(qsizetype(stride) * c.height, '\0');
    std::mt19937 random(3);
    for (int y = 0; y < c.height; ++y)
        for (int x = 0; x < c.width * 4; ++x)
            bytes[y * stride + x] = char(random() & 0xff);
    return SampleBuffer::packedVideoFrame(c.format, c.width, c.height, stride, bytes, MediaTime(0, 30));
}

// FFmpeg's general converter on the same picture, with the matrix the picture's height
// calls for (BT.709 from 720 lines): what the direct path must match.
ffmpeg::FramePtr referenceConversion(const SampleBuffer &sample, AVPixelFormat target)
{
    const AVPixelFormat source = sample.pixelFormat() == PixelFormat::RGBA ? AV_PIX_FMT_RGBA : AV_PIX_FMT_BGRA;
    SwsContext *context = sws_getContext(sample.width(), sample.height(), source, sample.width(), sample.height(),
                                         target, SWS_BILINEAR, nullptr, nullptr, nullptr);
    const int colourspace = sample.height() >= 720 ? SWS_CS_ITU709 : SWS_CS_ITU601;
    sws_setColorspaceDetails(context, sws_getCoefficients(colourspace), 1, sws_getCoefficients(colourspace), 0, 0,
                             1 << 16, 1 << 16);
    ffmpeg::FramePtr frame(av_frame_alloc());
    frame->format = target;
    frame->width = sample.width();
    frame->height = sample.height();
    av_frame_get_buffer(frame.get(), 0);
    const uint8_t *planes[1] = {sample.data()};
    const int strides[1] = {sample.planes()[0].stride};
    sws_scale(context, planes, strides, 0, sample.height(), frame->data, frame->linesize);
    sws_freeContext(context);
    return frame;
}

int largestDifference(const AVFrame *a, const AVFrame *b)
{
    int largest = 0;
    const bool nv12 = a->format == AV_PIX_FMT_NV12;
    for (int plane = 0; plane < (nv12 ? 2 : 3); ++plane) {
        const int shift = plane == 0 ? 0 : 1;
        const int bytes = nv12 ? a->width : a->width >> shift;
        for (int y = 0; y < a->height >> shift; ++y)
            for (int x = 0; x < bytes; ++x)
                largest = std::max(largest, std::abs(a->data[plane][y * a->linesize[plane] + x] -
                                                     b->data[plane][y * b->linesize[plane] + x]));
    }
    return largest;
}

class VideoFrameConverterColours : public testing::TestWithParam<Case>
{
};

// Screen pictures of the movie's size take the direct, sliced path: its colours must be
// FFmpeg's (rounding aside) in both byte orders, at any row padding and slice split, in
// both layouts and with both matrices; every frame says which matrix it carries.
TEST_P(VideoFrameConverterColours, directConversionMatchesFfmpeg)
{
    const Case c = GetParam();
    const SampleBuffer sample = noisePicture(c);
    VideoFrameConverter converter(c.width, c.height, c.target);
    Error error;
    ffmpeg::FramePtr ours = converter.convert(sample, &error);
    ASSERT_TRUE(ours) << error.description().toStdString();
    ASSERT_EQ(ours->width, c.width);
    ASSERT_EQ(ours->height, c.height);
    ASSERT_EQ(ours->format, c.target);
    EXPECT_EQ(ours->color_range, AVCOL_RANGE_MPEG);
    EXPECT_EQ(ours->colorspace, c.height >= 720 ? AVCOL_SPC_BT709 : AVCOL_SPC_SMPTE170M);
    EXPECT_EQ(ours->color_primaries, c.height >= 720 ? AVCOL_PRI_BT709 : AVCOL_PRI_SMPTE170M);
    EXPECT_EQ(ours->color_trc, c.height >= 720 ? AVCOL_TRC_BT709 : AVCOL_TRC_SMPTE170M);
    const ffmpeg::FramePtr reference = referenceConversion(sample, c.target);
    EXPECT_LE(largestDifference(ours.get(), reference.get()), 2);
    // Pooled frames come back for the next picture with nothing of the last one left.
    ours.reset();
    const SampleBuffer black = SampleBuffer::packedVideoFrame(c.format, c.width, c.height, c.width * 4,
                                                              QByteArray(c.width * c.height * 4, '\0'), MediaTime(1, 30));
    ffmpeg::FramePtr second = converter.convert(black, &error);
    ASSERT_TRUE(second);
    EXPECT_EQ(largestDifference(second.get(), referenceConversion(black, c.target).get()), 0);
}

INSTANTIATE_TEST_SUITE_P(Pictures, VideoFrameConverterColours,
                         testing::Values(Case{"bgra", PixelFormat::BGRA, 64, 48, 0},
                                         Case{"rgba", PixelFormat::RGBA, 64, 48, 0},
                                         Case{"padded_odd_slices", PixelFormat::BGRA, 198, 142, 24},
                                         Case{"rgba_padded", PixelFormat::RGBA, 96, 36, 4},
                                         Case{"i420", PixelFormat::BGRA, 96, 36, 4, AV_PIX_FMT_YUV420P},
                                         Case{"hd_bt709", PixelFormat::BGRA, 1282, 720, 8},
                                         Case{"hd_bt709_i420", PixelFormat::RGBA, 1280, 722, 0, AV_PIX_FMT_YUV420P}),
                         [](const testing::TestParamInfo<Case> &info) { return std::string(info.param.name); });

} // namespace

namespace {

// The encoder's speed follows the pixel rate and the cores: 1080p at 30 fps keeps the
// better "superfast" even on two cores, larger rates on few cores fall back to
// "ultrafast", many cores take 4K at 30 fps with "superfast".
TEST(X264PresetChoice, FollowsPixelRateAndCores)
{
    struct Case
    {
        int width, height, fps, cores;
        const char *preset;
    } cases[] = {
        {1280, 720, 30, 1, "superfast"},  {1920, 1080, 30, 2, "superfast"}, {1920, 1080, 60, 2, "ultrafast"},
        {1920, 1080, 60, 8, "superfast"}, {3840, 2160, 30, 8, "superfast"}, {3840, 2160, 60, 8, "ultrafast"},
        {3840, 2160, 60, 1, "ultrafast"}, // nothing is fast enough: the fastest there is
        {1920, 1080, 30, 0, "ultrafast"}, // no cores known: counted as one
    };
    for (const Case &c : cases)
        EXPECT_EQ(MediaWriter::x264PresetForPixelRate(qint64(c.width) * c.height * c.fps, c.cores), QLatin1String(c.preset))
            << c.width << "x" << c.height << "@" << c.fps << " on " << c.cores;
    EXPECT_GE(MediaWriter::usableCores(), 1);
}

} // namespace

namespace {

// Frames that tell which rows changed are converted only there, into one kept picture:
// the result is byte for byte what converting them whole gives, also when the caller
// still holds the picture from before, when a frame was lost in between (the sequence
// jumps) and when a frame comes from another capture run.
TEST(VideoFrameConverterChanges, changedRowsGiveTheWholeConversion)
{
    constexpr int kWidth = 96, kHeight = 64;
    QByteArray pixels(kWidth * kHeight * 4, '\0');
    std::mt19937 random(5);
    for (char &byte : pixels)
        byte = char(random());
    VideoFrameConverter changes(kWidth, kHeight, AV_PIX_FMT_NV12);
    struct Step
    {
        int first, end; // rows repainted before the frame
        std::uint64_t source, sequence;
        bool holdPrevious;
    } steps[] = {
        {0, kHeight, 1, 1, false}, {5, 6, 1, 2, false},  {0, 0, 1, 3, false},   {kHeight - 1, kHeight, 1, 4, true},
        {20, 33, 1, 5, false},     {0, 1, 1, 6, false},  {40, 41, 1, 8, false}, // frame 7 never arrived
        {10, 12, 2, 9, false},                                                   // another run
    };
    ffmpeg::FramePtr held, heldExpected;
    for (const Step &step : steps) {
        for (int y = step.first; y < step.end; ++y)
            for (int x = 0; x < kWidth * 4; ++x)
                pixels[y * kWidth * 4 + x] = char(random());
        QByteArray copy = pixels;
        copy.detach();
        SampleBuffer sample = SampleBuffer::packedVideoFrame(PixelFormat::BGRA, kWidth, kHeight, kWidth * 4, copy,
                                                             MediaTime(int(step.sequence), 30));
        auto changed = std::make_shared<ChangedRows>();
        changed->source = step.source;
        changed->sequence = step.sequence;
        // What the source reports for a lost frame's changes is not this frame's: the
        // converter must not trust it.
        if (step.first < step.end && step.sequence != 8)
            changed->bands = {{step.first, step.end}};
        sample.setChangedRows(changed);
        Error error;
        ffmpeg::FramePtr ours = changes.convert(sample, &error);
        ASSERT_TRUE(ours) << error.description().toStdString();
        VideoFrameConverter whole(kWidth, kHeight, AV_PIX_FMT_NV12);
        const SampleBuffer plain = SampleBuffer::packedVideoFrame(PixelFormat::BGRA, kWidth, kHeight, kWidth * 4, copy,
                                                                  MediaTime(int(step.sequence), 30));
        ffmpeg::FramePtr expected = whole.convert(plain, &error);
        ASSERT_TRUE(expected);
        EXPECT_EQ(largestDifference(ours.get(), expected.get()), 0) << "frame " << step.sequence;
        if (held) {
            EXPECT_EQ(largestDifference(held.get(), heldExpected.get()), 0) << "a held picture changed";
        }
        held.reset();
        if (step.holdPrevious) {
            held = std::move(ours);
            heldExpected = std::move(expected);
        }
    }
}

} // namespace
