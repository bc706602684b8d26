// The sample-time ring buffer between the two sides of the play-through.
#include "sysaudio/VARingBuffer.h"

#include <gtest/gtest.h>

#include <numeric>
#include <vector>

namespace {

// One float per frame keeps the expected values readable: frame t holds t.
std::vector<float> frames(SampleTime start, std::uint32_t count)
{
    // Sample times in these tests go no higher than 10019, and a float holds whole numbers exactly
    // up to 2^24, so vectors of frames can be compared for exact equality.
    std::vector<float> values(count);
    std::iota(values.begin(), values.end(), float(start));
    return values;
}

std::vector<float> fetch(const VARingBuffer &buffer, SampleTime start, std::uint32_t count)
{
    // The filler -1 is neither silence nor the value of a stored frame, so a frame that Fetch
    // leaves untouched shows up as a mismatch.
    std::vector<float> values(count, -1.0F);
    buffer.Fetch(values.data(), count, start);
    return values;
}

class RingBufferTest : public ::testing::Test
{
protected:
    void SetUp() override { buffer.Allocate(1, sizeof(float), 100); }
    // The temporary vector lives until the end of the full expression, so its data stays valid for
    // the whole Store call.
    void store(SampleTime start, std::uint32_t count) { ASSERT_EQ(buffer.Store(frames(start, count).data(), count, start), VARingBuffer::NoError); }
    VARingBuffer buffer;
};

} // namespace

TEST_F(RingBufferTest, CapacityGrowsToAPowerOfTwo)
{
    EXPECT_EQ(buffer.CapacityFrames(), 128U);
}

TEST_F(RingBufferTest, FetchesStoredFramesAndSilenceOutsideTheHeldRange)
{
    store(1000, 50);
    // The second block starts where the first ended, so the two join into one range. The end bound
    // is exclusive: 1050 + 50 = 1100.
    store(1050, 50);
    SampleTime start = 0, end = 0;
    ASSERT_EQ(buffer.GetTimeBounds(start, end), VARingBuffer::NoError);
    EXPECT_EQ(start, 1000);
    EXPECT_EQ(end, 1100);
    EXPECT_EQ(fetch(buffer, 1020, 10), frames(1020, 10));

    // Straddling both ends: the missing frames come out as silence.
    std::vector<float> expected(20, 0.0F);
    // The fetch covers frames 990 to 1009, so index 10 is the first held frame, 1000.
    for (int i = 10; i < 20; ++i)
        expected[i] = float(990 + i);
    EXPECT_EQ(fetch(buffer, 990, 20), expected);
    EXPECT_EQ(fetch(buffer, 1095, 10), (std::vector<float>{1095, 1096, 1097, 1098, 1099, 0, 0, 0, 0, 0}));
    EXPECT_EQ(fetch(buffer, 5000, 4), std::vector<float>(4, 0.0F));
}

TEST_F(RingBufferTest, WrapsAroundAndForgetsWhatWasOverwritten)
{
    // The last pass has t = 990 and fills up to 1020. With 128 frames of room the oldest one still
    // held is 1020 - 128 = 892, so frame 100 is gone.
    for (SampleTime t = 0; t < 1000; t += 30)
        store(t, 30);
    SampleTime start = 0, end = 0;
    ASSERT_EQ(buffer.GetTimeBounds(start, end), VARingBuffer::NoError);
    EXPECT_EQ(end, 1020);
    EXPECT_EQ(start, 1020 - 128);
    EXPECT_EQ(fetch(buffer, 950, 40), frames(950, 40)); // across the wrap point
    EXPECT_EQ(fetch(buffer, 100, 10), std::vector<float>(10, 0.0F));
}

TEST_F(RingBufferTest, ASmallGapIsSilenceAndAJumpStartsAfresh)
{
    store(0, 20);
    store(30, 20); // ten frames missing
    EXPECT_EQ(fetch(buffer, 18, 4), (std::vector<float>{18, 19, 0, 0}));

    store(10000, 20); // far beyond the capacity
    SampleTime start = 0, end = 0;
    ASSERT_EQ(buffer.GetTimeBounds(start, end), VARingBuffer::NoError);
    // The old range is dropped as a whole: the start is the new block's own, not 10020 - 128 =
    // 9892.
    EXPECT_EQ(start, 10000);
    EXPECT_EQ(end, 10020);

    store(5, 10); // a clock that went back
    ASSERT_EQ(buffer.GetTimeBounds(start, end), VARingBuffer::NoError);
    EXPECT_EQ(start, 5);
    EXPECT_EQ(end, 15);
}

TEST_F(RingBufferTest, RefusesMoreThanItsCapacityAtOnce)
{
    std::vector<float> many(200, 1.0F);
    // 200 frames exceed even the rounded-up capacity of 128, so both directions must refuse the
    // request.
    EXPECT_EQ(buffer.Store(many.data(), 200, 0), VARingBuffer::TooMuch);
    EXPECT_EQ(buffer.Fetch(many.data(), 200, 0), VARingBuffer::TooMuch);
}
