#include "platform/media/PauseTimeline.h"

#include <gtest/gtest.h>

namespace {

SampleBuffer frameAt(double seconds)
{
    static const QByteArray bytes(4 * 4 * 4, '\x20');
    return SampleBuffer::packedVideoFrame(PixelFormat::BGRA, 4, 4, 16, bytes, MediaTime::fromSeconds(seconds),
                                          MediaTime(1, 10));
}

SampleBuffer blockAt(double seconds)
{
    static const QByteArray bytes(441 * 4, '\0'); // 10 ms of 44.1 kHz stereo S16
    return SampleBuffer::audioBlock(SampleFormat::S16, 44100, 2, bytes, MediaTime::fromSeconds(seconds));
}

double placedAt(PauseTimeline &timeline, const SampleBuffer &sample)
{
    return timeline.place(sample).presentationTime().seconds();
}

} // namespace

TEST(PauseTimeline, WithoutAPauseSamplesKeepTheirTimesAndData)
{
    PauseTimeline timeline;
    timeline.reset();
    const SampleBuffer frame = frameAt(5.0);
    const SampleBuffer placed = timeline.place(frame);
    EXPECT_EQ(placed.presentationTime(), frame.presentationTime());
    EXPECT_EQ(placed.data(), frame.data());
    EXPECT_FALSE(timeline.offset().isValid());
    EXPECT_DOUBLE_EQ(timeline.lastVideoEnd().seconds(), 5.1);
}

TEST(PauseTimeline, TheGapIsMeasuredOnTheMediumThatComesBackFirst)
{
    // Frames every 0.1 s until 1.0 s; audio in 10 ms blocks; a pause from 1.0 s to 3.0 s.
    PauseTimeline timeline;
    timeline.reset();
    for (int i = 0; i < 10; ++i) {
        placedAt(timeline, frameAt(i * 0.1));
        placedAt(timeline, blockAt(i * 0.1));
    }
    // Video comes back first, at 3.0: the last frame ended at 1.0.
    timeline.closeGap(frameAt(3.0));
    EXPECT_NEAR(timeline.offset().seconds(), 2.0, 1e-9);
    EXPECT_NEAR(placedAt(timeline, frameAt(3.0)), 1.0, 1e-9);
    // Audio moves by the same offset, keeping its place relative to the picture.
    EXPECT_NEAR(placedAt(timeline, blockAt(3.005)), 1.005, 1e-9);
    const SampleBuffer moved = timeline.place(frameAt(3.1));
    EXPECT_NEAR(moved.presentationTime().seconds(), 1.1, 1e-9);
    EXPECT_EQ(moved.duration(), MediaTime(1, 10));

    // Audio comes back first after a second pause (1.2 s to 2.2 s in file time).
    placedAt(timeline, blockAt(3.2)); // ends at 1.21 in file time
    timeline.closeGap(blockAt(4.21));
    EXPECT_NEAR(timeline.offset().seconds(), 3.0, 1e-9);
    EXPECT_NEAR(placedAt(timeline, blockAt(4.21)), 1.21, 1e-9);
    EXPECT_NEAR(placedAt(timeline, frameAt(4.3)), 1.3, 1e-9);
}

TEST(PauseTimeline, APauseBeforeAnySampleAddsNoGap)
{
    PauseTimeline timeline;
    timeline.reset();
    timeline.closeGap(frameAt(7.0));
    EXPECT_FALSE(timeline.offset().isValid());
    EXPECT_DOUBLE_EQ(placedAt(timeline, frameAt(7.0)), 7.0);
}
