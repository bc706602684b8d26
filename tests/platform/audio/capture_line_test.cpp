// Where a capture's blocks lie in time, from reads whose stamps scatter, come late in a
// rush after a hold, lose data or lose the real instant's pace. The reads are made up on a
// clock of the test's own, so each case is the same every run.
#include "platform/audio/CaptureLine.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <optional>
#include <vector>

namespace {

using Clock = CaptureLine::Clock;
using Milliseconds = std::chrono::duration<double, std::milli>;

constexpr std::uint32_t kRate = 48000;
constexpr std::uint64_t kReadFrames = 480;   // 10 ms
constexpr std::uint64_t kBlockFrames = 1920; // 40 ms

Clock::duration ms(double value)
{
    return std::chrono::duration_cast<Clock::duration>(Milliseconds(value));
}

double toMs(Clock::duration value)
{
    return Milliseconds(value).count();
}

// One read as the stream hands it in: when its first frame really was captured, how far
// the stream's stamp lies from that, and when the read reached us (after its last frame).
struct Read
{
    double captured = 0;   // ms
    double stampError = 0; // ms, positive: stamped late
    double arrival = 0;    // ms
};

// A small deterministic scatter in [0, 1).
double scatter(int i)
{
    return double((i * 7919 + 13) % 101) / 101.0;
}

// The i-th read of a stream that captures on time and delivers each read `delay` ms after
// its last frame, stamped `error` ms off.
Read onTime(int i, double delay, double error)
{
    const double captured = i * 10.0;
    return {captured, error, captured + 10.0 + delay};
}

struct Block
{
    Clock::time_point start;
    Clock::time_point truth;  // when its first frame really was captured
    Clock::time_point handed; // the arrival of the read that completed it
};

struct LineRun
{
    std::vector<Block> blocks;
    std::vector<double> losses; // ms, each loss the reads showed
};

LineRun run(bool datedByArrival, int readCount, const std::function<Read(int)> &readAt)
{
    const Clock::time_point zero = Clock::time_point() + std::chrono::hours(1);
    CaptureLine line(kRate, datedByArrival);
    LineRun result;
    std::vector<Block> &blocks = result.blocks;
    // When each read's first frame was captured, by frame index, to find a block's truth.
    std::vector<double> capturedAt;
    std::uint64_t framesRead = 0;
    std::uint64_t framesTaken = 0;
    for (int i = 0; i < readCount; ++i) {
        const Read read = readAt(i);
        if (const auto lost = line.read(kReadFrames, zero + ms(read.captured + read.stampError), zero + ms(read.arrival)))
            result.losses.push_back(toMs(lost->length));
        capturedAt.push_back(read.captured);
        framesRead += kReadFrames;
        while (framesRead - framesTaken >= kBlockFrames) {
            const std::size_t readIndex = framesTaken / kReadFrames;
            const double truth = capturedAt[readIndex] + double(framesTaken % kReadFrames) * 1000.0 / kRate;
            blocks.push_back({line.take(kBlockFrames), zero + ms(truth), zero + ms(read.arrival)});
            framesTaken += kBlockFrames;
        }
    }
    return result;
}

} // namespace

// Every case: a block never ends after the read that completed it arrived; once the line has
// settled, blocks follow one another without a gap or an overlap beyond the line's small
// steps (a jump is silence the writer fills in, or sound it cuts), except one jump where data
// really was lost, which alone is told as a loss; and in the last half of the run every block lies within a few
// milliseconds of when it really was captured. A stamp that went astray may move the line
// once, by a jump, while it settles.
TEST(CaptureLine, BlocksFollowOneLineThatKeepsToTheRealInstant)
{
    struct Case
    {
        const char *name;
        bool datedByArrival;
        int reads;
        std::function<Read(int)> readAt;
        double settled = 0;         // ms of the run after which the line moves by small steps only
        std::optional<double> jump; // ms, the one jump between blocks where data was lost
        double within = 8;          // ms from the real instant, in the last half of the run
    };
    const std::vector<Case> cases = {
        {"reports that scatter a few milliseconds", false, 300,
         [](int i) { return onTime(i, 1 + 4 * scatter(i), 6 * scatter(i + 1) - 3); }, 0, std::nullopt, 8},
        // Dated by arrival: late by however long each read was held up on its way.
        {"arrivals that scatter by the wake-ups", true, 300, [](int i) {
             const double delay = 15 * scatter(i);
             return onTime(i, delay, delay);
         }, 0, std::nullopt, 8},
        // The server's first reports after the stream opens can be tens of milliseconds off:
        // the line starts there and comes back.
        {"a first report 50 ms early", false, 300, [](int i) { return onTime(i, 2, i < 3 ? -50 : 0); }, 1000, std::nullopt, 8},
        {"first reports 60 ms late", false, 300, [](int i) { return onTime(i, 70, i < 3 ? 60 : 0); }, 1000, std::nullopt, 8},
        // A stale report that dates reads early for a while, and then comes right again.
        {"reports 40 ms early for half a second", false, 400,
         [](int i) { return onTime(i, 2, i >= 50 && i < 100 ? -40 : 0); }, 2000, std::nullopt, 8},
        // This process, or the server, kept from running for 1.5 s: the backlog comes in a
        // rush, each read of it dated by its arrival.
        {"a hold of 1.5 s with reads dated by their arrival", false, 400, [](int i) {
             Read read = onTime(i, 2, 0);
             if (read.captured >= 1000 && read.captured < 2500) {
                 read.arrival = 2500 + (i - 100) * 0.05;
                 read.stampError = read.arrival - 10 - read.captured;
             }
             return read;
         }, 0, std::nullopt, 8},
        {"a hold of 1.5 s on PipeWire", true, 400, [](int i) {
             Read read = onTime(i, 2, 2);
             if (read.captured >= 1000 && read.captured < 2500)
                 read.arrival = 2500 + (i - 100) * 0.05;
             read.stampError = read.arrival - 10 - read.captured;
             return read;
         }, 0, std::nullopt, 8},
        // Sound lost on the way: 500 ms of frames never come, and the stamps say so.
        {"500 ms of sound lost", false, 300, [](int i) { return onTime(i >= 100 ? i + 50 : i, 2, 0); }, 0, 500.0, 8},
        {"500 ms of sound lost on PipeWire", true, 300, [](int i) { return onTime(i >= 100 ? i + 50 : i, 2, 2); }, 0, 500.0, 8},
        // A server under load hands over fewer frames than the time that passes: the line
        // follows, half a second of reads behind.
        {"frames 3% slower than the clock", false, 400, [](int i) {
             const double captured = i * 10.3;
             return Read{captured, 0, captured + 10.3 + 2};
         }, 0, std::nullopt, 20},
        {"frames 3% slower than the clock on PipeWire", true, 400, [](int i) {
             const double captured = i * 10.3;
             const double delay = 12 * scatter(i);
             return Read{captured, delay + 0.3, captured + 10.3 + delay};
         }, 0, std::nullopt, 20},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const LineRun result = run(c.datedByArrival, c.reads, c.readAt);
        const std::vector<Block> &blocks = result.blocks;
        ASSERT_GT(blocks.size(), 20U);
        const Clock::time_point settled = blocks.front().truth + ms(c.settled);
        int jumps = 0;
        for (std::size_t i = 0; i < blocks.size(); ++i) {
            EXPECT_LE(blocks[i].start + ms(40), blocks[i].handed) << "block " << i;
            if (i == 0 || blocks[i - 1].truth < settled)
                continue;
            const double move = toMs(blocks[i].start - (blocks[i - 1].start + ms(40)));
            if (c.jump && std::abs(move - *c.jump) < 20) {
                ++jumps;
                continue;
            }
            EXPECT_LT(std::abs(move), 8.0) << "between blocks " << i - 1 << " and " << i;
        }
        EXPECT_EQ(jumps, c.jump ? 1 : 0);
        // Only sound lost on the way is told as lost, by as much as was lost.
        ASSERT_EQ(result.losses.size(), c.jump ? 1U : 0U);
        if (c.jump) {
            EXPECT_NEAR(result.losses.front(), *c.jump, 20);
        }
        for (std::size_t i = blocks.size() / 2; i < blocks.size(); ++i)
            EXPECT_LT(std::abs(toMs(blocks[i].start - blocks[i].truth)), c.within) << "block " << i;
    }
}
