// The play-through's read position against a simulated capture and output: capture
// hands over fragments at its pace (some late), the output asks for requests at its own,
// and each output frame is traced back to the captured frame it played.
#include "sysaudio/VAReadHead.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <limits>
#include <map>
#include <vector>

namespace {

// 48 kHz: 5 ms fragments of capture, 5 ms cycles, the output asking for 7.5 ms at a time.
constexpr SampleTime kFragment = 240;
constexpr std::uint32_t kCycle = 240;
constexpr std::uint32_t kRequest = 360;
constexpr SampleTime kSlack = kFragment + kCycle;
constexpr SampleTime kMaxExtraDelay = 2880;
constexpr SampleTime kOutputQueue = kMaxExtraDelay / 2;
constexpr SampleTime kLongestDrought = 14400;
constexpr SampleTime kRing = 48000; // what the ring holds
constexpr SampleTime kStart = kFragment + 10; // the output's first request, as capture hands over its first fragment

struct Simulation
{
    // Fragment index -> how much later than its time it is handed over, in frames.
    std::map<SampleTime, SampleTime> lateFragments;
    // Request index -> how much later than its time it comes (and every request after
    // it: the output lost that much time), in frames.
    std::map<int, SampleTime> stalledRequests;
    // Request index -> how long both sides were held up before it (a stall of the thread
    // that copies): the output ran dry meanwhile and that request asks for the time it did
    // besides its own, before capture's backlog of as long is handed over.
    std::map<int, SampleTime> refills;
    // The refill comes as requests of the usual size, back to back, not as one.
    bool refillInPieces = false;
    // Capture handed over in bursts of this many frames (whole fragments) until
    // `burstsUntil`, and nothing between them; 0: fragment by fragment.
    SampleTime burst = 0;
    SampleTime burstsUntil = std::numeric_limits<SampleTime>::max();
    int requests = 400;
};

struct Outcome
{
    std::vector<SampleTime> played; // per output frame: the captured frame, or -1 for silence
    int resyncs = 0;
};

// The newest captured frame (exclusive) handed over by time `now`.
SampleTime capturedBy(const Simulation &simulation, SampleTime now)
{
    SampleTime end = 0;
    for (SampleTime fragment = 0;; ++fragment) {
        const auto late = simulation.lateFragments.find(fragment);
        const SampleTime handedOver = (fragment + 1) * kFragment + (late == simulation.lateFragments.end() ? 0 : late->second);
        if (handedOver > now) {
            // A late fragment holds back the ones after it: they come in order. A burst
            // hands over only whole bursts.
            if (simulation.burst > 0 && end < simulation.burstsUntil)
                end -= end % simulation.burst;
            return end;
        }
        end = (fragment + 1) * kFragment;
    }
}

Simulation withLateFragments(std::map<SampleTime, SampleTime> late)
{
    Simulation simulation;
    simulation.lateFragments = std::move(late);
    return simulation;
}

Outcome run(const Simulation &simulation)
{
    VAReadHead head(kSlack, kMaxExtraDelay, kOutputQueue, kLongestDrought);
    Outcome outcome;
    SampleTime outputTime = 0;
    SampleTime lost = 0;
    SampleTime refilled = 0;
    for (int request = 0; request < simulation.requests; ++request) {
        if (const auto stall = simulation.stalledRequests.find(request); stall != simulation.stalledRequests.end())
            lost += stall->second;
        const auto refill = simulation.refills.find(request);
        const SampleTime dry = refill == simulation.refills.end() ? 0 : refill->second;
        refilled += dry;
        const SampleTime now = kStart + SampleTime(request) * kRequest + lost + refilled;
        const SampleTime heldEnd = capturedBy(simulation, now - dry);
        const SampleTime heldStart = std::max<SampleTime>(0, heldEnd - kRing);
        const std::uint32_t size = kRequest + std::uint32_t(dry);
        // Where the request (or the piece of it) that this cycle belongs to ends.
        const std::uint32_t piece = simulation.refillInPieces ? kRequest : size;
        for (std::uint32_t done = 0, frames = 0; done < size; done += frames) {
            const std::uint32_t requestEnd = std::min(size, (done / piece + 1) * piece);
            frames = std::min({kCycle, size - done, requestEnd - done});
            const VAReadHead::Read read = head.Place(outputTime, now, frames, requestEnd - done, heldStart, heldEnd, true);
            outcome.resyncs += read.resynced ? 1 : 0;
            for (std::uint32_t i = 0; i < frames; ++i) {
                const SampleTime frame = read.from + SampleTime(i);
                const bool held = frame >= heldStart && frame < heldEnd;
                outcome.played.push_back(i >= read.silentFrames && held ? frame : -1);
            }
            outputTime += frames;
        }
    }
    return outcome;
}

// The captured frames that were played, in the order they were.
std::vector<SampleTime> soundPlayed(const Outcome &outcome)
{
    std::vector<SampleTime> sound;
    std::copy_if(outcome.played.begin(), outcome.played.end(), std::back_inserter(sound), [](SampleTime f) { return f >= 0; });
    return sound;
}

// The longest stretch of silence after the first frame of sound played (from the output
// frame `from` on).
SampleTime longestGap(const Outcome &outcome, std::size_t from = 0)
{
    SampleTime longest = 0;
    SampleTime current = 0;
    bool started = false;
    for (std::size_t i = from; i < outcome.played.size(); ++i) {
        const SampleTime frame = outcome.played[i];
        if (frame >= 0) {
            started = true;
            current = 0;
        } else if (started) {
            longest = std::max(longest, ++current);
        }
    }
    return longest;
}

// The copy stalls at request kStallAt for `stall` frames and the server asks for the time
// it ran dry in one request, or in requests of the usual size back to back; `after` frames
// are played past the refill.
constexpr int kStallAt = 200;
Simulation stalledCopy(SampleTime stall, bool inPieces, SampleTime after)
{
    Simulation simulation;
    simulation.refills[kStallAt] = stall;
    simulation.refillInPieces = inPieces;
    simulation.requests = kStallAt + int((stall + after) / kRequest);
    return simulation;
}

} // namespace

// The newest captured frame once the simulation is over, less the last one played.
SampleTime delayAtTheEnd(const Simulation &simulation, const Outcome &outcome, SampleTime lost)
{
    const std::vector<SampleTime> sound = soundPlayed(outcome);
    return capturedBy(simulation, kStart + SampleTime(simulation.requests) * kRequest + lost) - sound.back();
}

// How far behind the newest captured frame the output plays in step: a request ends the slack
// behind it, give or take a fragment, and the last frame played is a request before that end.
constexpr SampleTime kDelayInStep = kSlack + kFragment + 2 * SampleTime(kRequest);

TEST(VAReadHead, CapturedFramesArePlayedInOrderNeverTwiceAndLateCaptureLeavesNoDelay)
{
    struct Case
    {
        const char *name;
        std::map<SampleTime, SampleTime> lateFragments;
        bool resyncs;
    };
    // Capture's delivery stalls: the output catches up with it and waits in silence, then
    // goes on from the first frame it has not played. Once capture's backlog is in, the
    // output moves forward to the delay it had, passing over no more than capture was late.
    const Case cases[] = {
        {"capture and output in step", {}, false},
        {"fragments late by less than an I/O cycle", {{50, kCycle - 10}, {120, kCycle / 2}}, false},
        {"a fragment late by four fragments", {{50, 4 * kFragment}}, true},
        {"two late fragments far apart", {{50, 3 * kFragment}, {300, 10 * kFragment}}, true},
        {"a pause of capture longer than any burst", {{50, 2 * kLongestDrought}}, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const Simulation simulation = withLateFragments(c.lateFragments);
        const Outcome outcome = run(simulation);
        const std::vector<SampleTime> sound = soundPlayed(outcome);
        ASSERT_FALSE(sound.empty());
        SampleTime passedOver = 0;
        for (std::size_t i = 1; i < sound.size(); ++i) {
            ASSERT_GT(sound[i], sound[i - 1]) << "captured frame " << sound[i] << " played again";
            if (!c.resyncs) {
                ASSERT_EQ(sound[i], sound[i - 1] + 1) << "after captured frame " << sound[i - 1] << " came " << sound[i] << ": skipped";
            }
            passedOver += sound[i] - sound[i - 1] - 1;
        }
        EXPECT_EQ(sound.front(), 0) << "the start of capture was not played";
        EXPECT_EQ(outcome.resyncs > 0, c.resyncs);
        // The silence lasts no longer than capture was late, and the slack; what is passed
        // over to take the delay out again is no more than capture was late in all.
        SampleTime latest = 0;
        SampleTime late = 0;
        for (const auto &[fragment, lateness] : c.lateFragments) {
            latest = std::max(latest, lateness);
            late += lateness;
        }
        EXPECT_LE(longestGap(outcome), c.resyncs ? latest + kSlack : 0);
        EXPECT_LE(passedOver, c.resyncs ? late : 0);
        EXPECT_LE(delayAtTheEnd(simulation, outcome, 0), kDelayInStep);
    }
}

// The first request fills the server's buffer: silence before the first captured frame,
// then capture up to the slack behind the newest frame.
TEST(VAReadHead, TheFirstRequestEndsTheSlackBehindTheNewestFrame)
{
    VAReadHead head(kSlack, kMaxExtraDelay, kOutputQueue, kLongestDrought);
    const SampleTime heldEnd = 1200;
    const VAReadHead::Read first = head.Place(5000, 5000, kCycle, 3 * kCycle, 0, heldEnd, true);
    EXPECT_EQ(first.from + 3 * SampleTime(kCycle), heldEnd - kSlack);
    EXPECT_EQ(first.silentFrames, 0u);
    const VAReadHead::Read second = head.Place(5000 + kCycle, 5000 + kRequest, kCycle, 2 * kCycle, 0, heldEnd, true);
    EXPECT_EQ(second.from, first.from + kCycle);
    EXPECT_FALSE(second.resynced);

    // After a reset the position is set afresh, with nothing held back as played.
    head.Reset();
    const VAReadHead::Read again = head.Place(0, 0, kCycle, kCycle, 0, 600, true);
    EXPECT_EQ(again.from, 600 - kSlack - SampleTime(kCycle));
    EXPECT_EQ(again.silentFrames, 0u);
}

// An output that lost time against capture (its thread stalled) skips ahead to the delay it
// had; what it skips is never played, and nothing is played twice.
TEST(VAReadHead, AnOutputBehindSkipsAheadWithoutPlayingAnythingTwice)
{
    struct Case
    {
        const char *name;
        SampleTime stall;
    };
    const Case cases[] = {
        {"a stall shorter than the slack", kSlack / 2},
        {"a stall within the delay it may gather for a while", kMaxExtraDelay / 2},
        {"a stall beyond it", 2 * kMaxExtraDelay},
        {"a stall beyond what the ring holds", 2 * kRing},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Simulation simulation;
        simulation.stalledRequests[100] = c.stall;
        const Outcome outcome = run(simulation);
        const std::vector<SampleTime> sound = soundPlayed(outcome);
        for (std::size_t i = 1; i < sound.size(); ++i)
            ASSERT_GT(sound[i], sound[i - 1]) << "captured frame " << sound[i] << " played again";
        // One move forward takes the stall out, unless the swing of delivery hides it.
        EXPECT_EQ(outcome.resyncs, c.stall > kSlack ? 1 : 0);
        // After the stall the delay is back where it was.
        EXPECT_LE(delayAtTheEnd(simulation, outcome, c.stall), kDelayInStep + (c.stall > kSlack ? 0 : c.stall));
    }
}

// A loaded server hands capture over in bursts much longer than a fragment, nothing between
// them. The slack grows to play through the gap between bursts: after the first bursts the
// sound comes through whole, without silence and without skips, and once capture comes
// smoothly again the delay shrinks back to what it is in step.
TEST(VAReadHead, CaptureHandedOverInBurstsIsPlayedWholeAndTheDelayShrinksBackAfterwards)
{
    struct Case
    {
        const char *name;
        SampleTime burst;
    };
    const Case cases[] = {
        {"bursts of ten fragments", 10 * kFragment},
        {"bursts of a quarter second", 50 * kFragment},
        {"bursts of a quarter second and a half", 60 * kFragment},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Simulation simulation;
        simulation.burst = c.burst;
        simulation.burstsUntil = 120 * kFragment + 3 * c.burst;
        simulation.requests = 1200;
        const Outcome outcome = run(simulation);
        const std::vector<SampleTime> sound = soundPlayed(outcome);
        ASSERT_FALSE(sound.empty());
        EXPECT_EQ(sound.front(), 0) << "the start of capture was not played";

        // The first gap between bursts teaches the slack; from the third burst on: no silence,
        // nothing played twice, and while bursts come every captured frame in order.
        const auto fromThird = std::find(outcome.played.begin(), outcome.played.end(), 2 * c.burst);
        ASSERT_NE(fromThird, outcome.played.end()) << "the third burst was not played from its start";
        const std::size_t from = std::size_t(fromThird - outcome.played.begin());
        EXPECT_EQ(longestGap(outcome, from), 0);
        for (std::size_t i = from + 1; i < outcome.played.size(); ++i) {
            ASSERT_GT(outcome.played[i], outcome.played[i - 1]) << "captured frame " << outcome.played[i] << " played again";
            if (outcome.played[i] < simulation.burstsUntil) {
                ASSERT_EQ(outcome.played[i], outcome.played[i - 1] + 1)
                    << "output frame " << i << ": after captured frame " << outcome.played[i - 1] << " came " << outcome.played[i];
            }
        }
        // Once capture is smooth again the delay is back where it is in step.
        EXPECT_LE(delayAtTheEnd(simulation, outcome, 0), kDelayInStep);
    }
}

// Both sides held up together (a stall of the thread that copies): the output runs dry, its
// first request afterwards asks for the time it did, and capture's backlog comes in after
// it, at once. That looks like a drought and a burst, but was none: the delay goes back to
// what it is in step within two windows, and nothing is played twice.
TEST(VAReadHead, AStallThenTheOutputsRefillAddsNoLastingDelay)
{
    struct Case
    {
        const char *name;
        SampleTime stall;
    };
    const Case cases[] = {
        {"a stall of twice the output's queue", 2 * kOutputQueue},
        {"a stall of 150 ms", 7200},
        {"a stall beyond the longest drought", 2 * kLongestDrought},
    };
    for (const Case &c : cases) {
      for (const bool inPieces : {false, true}) {
        SCOPED_TRACE(c.name);
        SCOPED_TRACE(inPieces ? "refill in pieces" : "refill in one request");
        // The refill, then two windows.
        const Simulation simulation = stalledCopy(c.stall, inPieces, 2 * kMaxExtraDelay);
        const Outcome outcome = run(simulation);
        const std::vector<SampleTime> sound = soundPlayed(outcome);
        ASSERT_FALSE(sound.empty());
        for (std::size_t i = 1; i < sound.size(); ++i)
            ASSERT_GT(sound[i], sound[i - 1]) << "captured frame " << sound[i] << " played again";
        EXPECT_LE(delayAtTheEnd(simulation, outcome, c.stall), kDelayInStep) << "the stall stayed in the delay";
      }
    }
}

// Sound that starts just after a stall of the copy: the output ran dry and refilled, and the
// lag that capture's backlog leaves is taken out by passing over what was captured during the
// stall, never the sound captured after it (the start of a notification that follows the
// stall would be cut or lost).
TEST(VAReadHead, TakingOutAStallsLagPassesOverOnlyWhatWasCapturedDuringIt)
{
    struct Case
    {
        const char *name;
        SampleTime stall;
    };
    const Case cases[] = {
        {"a stall of half the output's queue beyond it", kOutputQueue + kOutputQueue / 2},
        {"a stall of 75 ms", 3600},
        {"a stall of 150 ms", 7200},
    };
    for (const Case &c : cases) {
        for (const bool inPieces : {false, true}) {
            SCOPED_TRACE(c.name);
            SCOPED_TRACE(inPieces ? "refill in pieces" : "refill in one request");
            const Simulation simulation = stalledCopy(c.stall, inPieces, 4 * kMaxExtraDelay);
            const Outcome outcome = run(simulation);
            const std::vector<SampleTime> sound = soundPlayed(outcome);
            ASSERT_FALSE(sound.empty());
            // Capture's backlog is in with the fragment handed over after the refill's request.
            const SampleTime stallEnds = kStart + SampleTime(kStallAt) * kRequest + c.stall + kFragment;
            const auto after = std::find_if(sound.begin(), sound.end(), [&](SampleTime f) { return f >= stallEnds; });
            ASSERT_NE(after, sound.end()) << "nothing captured after the stall was played";
            EXPECT_LE(*after, stallEnds + kFragment) << "the sound after the stall was played from " << *after << ", not from its start";
            for (auto frame = after + 1; frame != sound.end(); ++frame)
                ASSERT_EQ(*frame, *(frame - 1) + 1) << "captured after the stall, frame " << *(frame - 1) + 1 << " was passed over";
            EXPECT_LE(delayAtTheEnd(simulation, outcome, c.stall), kDelayInStep) << "the stall stayed in the delay";
        }
    }
}
