/*
 * Checks the exact rational arithmetic of MediaTime and the way SampleBuffer validates and
 * describes its bytes. The time tests build values in differing timescales and compare the results
 * of adding, subtracting, ordering and converting them. The buffer tests build frames and audio
 * blocks from raw byte arrays, where a layout that does not fit yields a null buffer. Each test
 * stands alone and shares no state with the others.
 */
#include "platform/media/MediaTime.h"
#include "platform/media/SampleBuffer.h"

#include <gtest/gtest.h>

TEST(MediaTime, InvalidIsItsOwnStateAndSpreadsThroughArithmetic)
{
    const MediaTime invalid;
    EXPECT_FALSE(invalid.isValid());
    // A default time is a separate state, not a zero: code that tests against zero() does not
    // catch it.
    EXPECT_NE(invalid, MediaTime::zero());
    EXPECT_FALSE((invalid + MediaTime(1, 30)).isValid());
    EXPECT_FALSE((MediaTime(1, 30) - invalid).isValid());
    EXPECT_LT(invalid, MediaTime(-5, 1)); // sorts before every valid time
    // A zero timescale gives no unit to divide by, so the value 7 does not matter.
    EXPECT_FALSE(MediaTime(7, 0).isValid());
}

TEST(MediaTime, MixedTimescalesStayExact)
{
    // 1/30 s + 1/44100 s in a common timescale, no rounding.
    const MediaTime sum = MediaTime(1, 30) + MediaTime(1, 44100);
    // 1/30 s is 1470/44100 s, so adding 1/44100 s gives exactly 1471/44100.
    EXPECT_EQ(sum, MediaTime(1471, 44100));
    EXPECT_EQ(MediaTime(3, 30), MediaTime(1, 10));
    // Cross-multiplied, 1 * 1'000'000'000 is less than 333'333'334 * 3 = 1'000'000'002, a gap of
    // under one nanosecond.
    EXPECT_LT(MediaTime(1, 3), MediaTime(333'333'334, MediaTime::kNanoseconds));
    // Host times are nanoseconds; subtracting a frame count still works.
    const MediaTime host(5'000'000'000, MediaTime::kNanoseconds);
    EXPECT_DOUBLE_EQ((host - MediaTime(44100, 44100)).seconds(), 4.0);
}

TEST(MediaTime, ConversionRoundsToNearest)
{
    EXPECT_EQ(MediaTime(1, 3).convertedTo(90000).value(), 30000);
    EXPECT_EQ(MediaTime(2, 3).convertedTo(2).value(), 1);     // 1.333 -> 1
    EXPECT_EQ(MediaTime(-2, 3).convertedTo(2).value(), -1);   // symmetric for negative times
    // 29.97 has no exact binary form, so the product with 1000 has to be rounded; cutting it off
    // could give 29969.
    EXPECT_EQ(MediaTime::fromSeconds(29.97, 1000).value(), 29970);
}

TEST(MediaTime, HostClockIsSteady)
{
    const MediaTime a = MediaTime::hostTimeNow();
    const MediaTime b = MediaTime::hostTimeNow();
    // Equality is allowed because two readings in a row can fall on the same tick.
    EXPECT_LE(a, b);
    EXPECT_EQ(a.timescale(), MediaTime::kNanoseconds);
}

TEST(SampleBuffer, NewTimesShareThePixels)
{
    // Four rows of 8 pixels at 4 bytes each make 128 bytes, which matches the stride of 32 passed
    // below.
    QByteArray bytes(8 * 4 * 4, '\x10');
    const SampleBuffer frame =
        SampleBuffer::packedVideoFrame(PixelFormat::BGRA, 8, 4, 32, bytes, MediaTime(10, 30), MediaTime(1, 30));
    ASSERT_FALSE(frame.isNull());
    const SampleBuffer shifted = frame.withTiming(MediaTime(4, 30), frame.duration());
    EXPECT_EQ(shifted.data(), frame.data());
    EXPECT_EQ(shifted.presentationTime(), MediaTime(4, 30));
    EXPECT_EQ(shifted.duration(), MediaTime(1, 30));
    // withTiming answers with a new buffer; the frame it was called on keeps its own time.
    EXPECT_EQ(frame.presentationTime(), MediaTime(10, 30));
}

TEST(SampleBuffer, RejectsPlanesThatDoNotFit)
{
    // Two rows of 16 bytes need 32 bytes, so 31 is one short. A stride of 12 cannot hold four
    // 4-byte pixels, even with 64 bytes at hand.
    struct Case
    {
        const char *name;
        PixelFormat format;
        int width, height, stride, size;
        bool valid;
    } cases[] = {
        {"bgra fits", PixelFormat::BGRA, 4, 2, 16, 32, true},
        {"bgra short", PixelFormat::BGRA, 4, 2, 16, 31, false},
        {"stride below row", PixelFormat::BGRA, 4, 2, 12, 64, false},
        {"zero width", PixelFormat::RGBA, 0, 2, 16, 64, false},
    };
    for (const Case &c : cases) {
        const SampleBuffer frame = SampleBuffer::packedVideoFrame(c.format, c.width, c.height, c.stride,
                                                                  QByteArray(c.size, 0), MediaTime(0, 1));
        EXPECT_EQ(!frame.isNull(), c.valid) << c.name;
    }
    // YUV 4:2:0 with odd sizes: chroma planes are rounded up.
    const int w = 5, h = 3, cw = 3, ch = 2;
    // Luma takes 5 * 3 = 15 bytes and each chroma plane 3 * 2 = 6, so the planes begin at 0, 15
    // and 21 and end exactly at byte 27.
    const SampleBuffer yuv = SampleBuffer::videoFrame(
        PixelFormat::YUV420P, w, h, {SampleBuffer::Plane{0, w}, {w * h, cw}, {w * h + cw * ch, cw}},
        QByteArray(w * h + 2 * cw * ch, 0), MediaTime(0, 1));
    EXPECT_FALSE(yuv.isNull());
}

TEST(SampleBuffer, AudioDurationFollowsFrames)
{
    // The bytes are 480 frames of two 4-byte floats. No duration is passed in: 480 / 48000 gives
    // the 0.01 s expected below.
    const SampleBuffer block =
        SampleBuffer::audioBlock(SampleFormat::F32, 48000, 2, QByteArray(480 * 2 * 4, 0), MediaTime(1, 1));
    ASSERT_FALSE(block.isNull());
    EXPECT_EQ(block.frameCount(), 480);
    EXPECT_DOUBLE_EQ(block.duration().seconds(), 0.01);
    // A partial frame is malformed.
    EXPECT_TRUE(SampleBuffer::audioBlock(SampleFormat::S16, 44100, 2, QByteArray(6, 0), MediaTime(0, 1)).isNull());
}
