/*
 * Drives a PauseTimeline with start, pause, resume and stop times, then hands it synthetic samples
 * and checks what place() gives back. The result is a list: empty when the sample is left out, one
 * entry when it is kept, and two when a pause lies inside a sound block. Each case builds its own
 * timeline, since earlier controls decide where later samples land. Times are given in seconds,
 * and the sound blocks carry their sample index as data, so both the new time and the cut point
 * can be read from a piece.
 */
#include "platform/media/PauseTimeline.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

MediaTime at(double seconds)
{
    return MediaTime::fromSeconds(seconds);
}

SampleBuffer frameAt(double seconds)
{
    static const QByteArray bytes(4 * 4 * 4, '\x20');
    return SampleBuffer::packedVideoFrame(PixelFormat::BGRA, 4, 4, 16, bytes, at(seconds), MediaTime(1, 10));
}

// 10 ms of 48 kHz mono S16 whose sample i holds the value i, so a piece shows where it was cut.
SampleBuffer blockAt(double seconds)
{
    QByteArray bytes(480 * 2, '\0');
    for (int16_t i = 0; i < 480; ++i)
        std::memcpy(bytes.data() + 2 * i, &i, 2);
    return SampleBuffer::audioBlock(SampleFormat::S16, 48000, 1, bytes, at(seconds));
}

// The block must hold at least one sample, as two bytes are read without a check.
int16_t firstValue(const SampleBuffer &block)
{
    int16_t value = 0;
    std::memcpy(&value, block.data(), 2);
    return value;
}

} // namespace

TEST(PauseTimeline, WithoutAPauseSamplesKeepTheirTimesAndData)
{
    PauseTimeline timeline;
    timeline.reset();
    for (const SampleBuffer &sample : {frameAt(5.0), blockAt(5.0)}) {
        const std::vector<SampleBuffer> placed = timeline.place(sample);
        ASSERT_EQ(placed.size(), 1u);
        EXPECT_EQ(placed[0].presentationTime(), sample.presentationTime());
        EXPECT_EQ(placed[0].data(), sample.data());
    }
    // With no pause the offset is an invalid time, not a valid zero.
    EXPECT_FALSE(timeline.offset().isValid());
}

// Pauses from 1.0 to 3.0 and from 4.0 to 5.0; samples come in whatever order they are
// delivered: a sample is placed by its own time, whenever it arrives.
TEST(PauseTimeline, ASampleIsKeptOrLeftOutByItsOwnTime)
{
    struct Case
    {
        const char *name;
        bool video;
        double time;
        // Counts a prefix of the controls array below, so 3 means that the second pause has begun
        // but not ended.
        int controlsBefore; // how many of pause, resume, pause, resume came before delivery
        double placedAt;    // < 0: left out
    };
    const Case cases[] = {
        {"picture before the pause", true, 0.9, 0, 0.9},
        {"sound captured before the pause, delivered after it", false, 0.98, 1, 0.98},
        {"sound captured before the pause, delivered after the resume", false, 0.98, 2, 0.98},
        {"picture during the pause, delivered while paused", true, 2.0, 1, -1},
        {"sound captured during the pause, delivered after the resume", false, 2.5, 2, -1},
        {"picture at the resume", true, 3.0, 2, 1.0},
        {"sound after the resume", false, 3.5, 2, 1.5},
        {"sound captured between the pauses, delivered during the second", false, 3.99, 3, 1.99},
        {"sound captured in the second pause, delivered after it", false, 4.5, 4, -1},
        {"picture after both pauses", true, 5.5, 4, 2.5},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        PauseTimeline timeline;
        // True is a pause and false a resume.
        const std::pair<bool, double> controls[] = {{true, 1.0}, {false, 3.0}, {true, 4.0}, {false, 5.0}};
        for (int i = 0; i < c.controlsBefore; ++i) {
            if (controls[i].first) {
                timeline.pause(at(controls[i].second));
            } else {
                timeline.resume(at(controls[i].second));
            }
        }
        const SampleBuffer sample = c.video ? frameAt(c.time) : blockAt(c.time);
        const std::vector<SampleBuffer> placed = timeline.place(sample);
        if (c.placedAt < 0) {
            EXPECT_TRUE(placed.empty());
        } else {
            ASSERT_EQ(placed.size(), 1u);
            // A kept sample moves back by the pauses that ended before its own time: 5.5 loses 2.0
            // and 1.0 and lands at 2.5, while 3.99 loses only the first 2.0 and lands at 1.99.
            EXPECT_NEAR(placed[0].presentationTime().seconds(), c.placedAt, 1e-9);
            EXPECT_EQ(placed[0].duration(), sample.duration());
            EXPECT_EQ(placed[0].data(), sample.data()) << "kept whole, the data is shared";
        }
    }
}

TEST(PauseTimeline, TheOffsetIsThePausesOwnLengthForEveryMedium)
{
    PauseTimeline timeline;
    timeline.pause(at(1.0));
    EXPECT_FALSE(timeline.offset().isValid()) << "a pause counts once it has ended";
    timeline.resume(at(3.25));
    timeline.pause(at(4.0));
    timeline.resume(at(4.5));
    // The first pause gives 2.25 s and the second 0.5 s.
    EXPECT_NEAR(timeline.offset().seconds(), 2.75, 1e-9);
    // Picture and sound of one instant land on one instant, whichever comes first.
    EXPECT_EQ(timeline.place(blockAt(6.0))[0].presentationTime(), timeline.place(frameAt(6.0))[0].presentationTime());
    EXPECT_NEAR(timeline.place(frameAt(6.0))[0].presentationTime().seconds(), 3.25, 1e-9);
}

// A block of 10 ms from 1.0 s; cut where recorded time begins or ends inside it.
TEST(PauseTimeline, ASoundBlockAcrossAPauseOrTheStopIsCutThere)
{
    struct Case
    {
        const char *name;
        std::vector<std::pair<char, double>> controls; // 'b'egin, 'p'ause, 'r'esume, 's'top
        // Runs parallel to frames: entry i of both describes the same expected piece.
        std::vector<std::pair<int, double>> pieces;    // first sample value, placed time
        std::vector<int> frames;
    };
    // At 48 kHz a millisecond is 48 samples. With a pause at 1.002 and a resume at 1.006, samples
    // 0 to 95 stay at 1.0, 96 to 287 are dropped, and the 192 from 288 on move back 4 ms to 1.002,
    // exactly where the first piece ends. A start trims without shifting: the piece cut at 1.004
    // keeps that time.
    const Case cases[] = {
        {"pause inside", {{'p', 1.005}}, {{0, 1.0}}, {240}},
        {"resume inside", {{'p', 0.5}, {'r', 1.0025}}, {{120, 0.5}}, {360}},
        {"pause and resume inside", {{'p', 1.002}, {'r', 1.006}}, {{0, 1.0}, {288, 1.002}}, {96, 192}},
        {"stop inside", {{'s', 1.0075}}, {{0, 1.0}}, {360}},
        {"stop during a pause stops where it began", {{'p', 1.0025}, {'s', 1.009}}, {{0, 1.0}}, {120}},
        {"stop before the block", {{'s', 0.9}}, {}, {}},
        {"start inside", {{'b', 1.004}}, {{192, 1.004}}, {288}},
        {"start after the block", {{'b', 1.5}}, {}, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        PauseTimeline timeline;
        for (const auto &[kind, time] : c.controls) {
            if (kind == 'b') {
                timeline.start(at(time));
            } else if (kind == 'p') {
                timeline.pause(at(time));
            } else if (kind == 'r') {
                timeline.resume(at(time));
            } else {
                timeline.stop(at(time));
            }
        }
        const std::vector<SampleBuffer> placed = timeline.place(blockAt(1.0));
        // Must end the test on a mismatch, because the loop below indexes pieces and frames by the
        // number of placed samples.
        ASSERT_EQ(placed.size(), c.pieces.size());
        for (size_t i = 0; i < placed.size(); ++i) {
            EXPECT_EQ(firstValue(placed[i]), c.pieces[i].first);
            EXPECT_NEAR(placed[i].presentationTime().seconds(), c.pieces[i].second, 1e-9);
            EXPECT_EQ(placed[i].frameCount(), c.frames[i]);
        }
    }
}

TEST(PauseTimeline, NothingFromTheStopOnIsKeptAndWhatReachesItIsKnown)
{
    PauseTimeline timeline;
    EXPECT_FALSE(timeline.reachesStop(frameAt(100.0))) << "no stop yet";
    timeline.stop(at(2.0));
    timeline.stop(at(5.0)); // only the first counts
    // Were this pause counted, the picture at 1.9 would be left out below.
    timeline.pause(at(1.0)); // nor do pauses after it
    EXPECT_NEAR(timeline.stopTime().seconds(), 2.0, 1e-9);
    EXPECT_EQ(timeline.place(frameAt(1.9)).size(), 1u);
    EXPECT_TRUE(timeline.place(frameAt(2.0)).empty());
    EXPECT_TRUE(timeline.place(blockAt(2.0)).empty());
    // A picture is judged by its start, so this one does not reach the stop although it lasts
    // beyond it.
    EXPECT_FALSE(timeline.reachesStop(frameAt(1.95)));
    EXPECT_TRUE(timeline.reachesStop(frameAt(2.0)));
    // Sound is judged by its end: this block ends at 1.995, just short of the stop, and the next
    // one ends at 2.0.
    EXPECT_FALSE(timeline.reachesStop(blockAt(1.985)));
    EXPECT_TRUE(timeline.reachesStop(blockAt(1.99))) << "a block ending at the stop brought all before it";
}
