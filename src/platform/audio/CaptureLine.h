#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <utility>
#include <vector>

// Where the frames a capture stream hands in lie on the monotonic clock.
//
// Each read comes with an estimate of when its first frame was captured, and the
// estimates scatter. On PulseAudio they come from the server's latency report: the
// thread may be kept from running (the report is then cut short), and the server's first
// reports after the stream opens can be tens of milliseconds off. On PipeWire they come
// from when the data arrived: never too early, and late by however long the data was
// held up on its way (the server's wake-up, this thread's). Nor does the count of frames
// keep the monotonic clock's pace everywhere: PipeWire's null sinks under load hand over
// 2-4% fewer frames than the time that passes, and a stalled graph loses data. So the
// frames follow one line without gaps, and that line is where the reads of the last half
// second put the stream's first frame, not where the first read put it: where most of
// them put it (their median) from the server's reports, the earliest from arrivals. A
// stray estimate, even the first, does not move the sound against the picture, and a
// slow drift moves the line a few milliseconds at a time (the writer takes those up
// without a gap). A jump far beyond any jitter (a pause, data lost) starts the line anew.
//
// Not thread-safe: one stream's reads, on one thread.
class CaptureLine
{
public:
    using Clock = std::chrono::steady_clock;

    // `datedByArrival`: the stream dates its reads by when they arrived (PipeWire).
    CaptureLine(std::uint32_t rate, bool datedByArrival);

    // Reads that come later than the line are sound held up on its way (this process or the
    // server kept from running a while): the backlog comes in a rush, each read of it dated
    // later than it was captured, and the line is caught up again within a fraction of a
    // second. Only lateness that lasts longer than this is sound that was lost on the way, or
    // a line that went astray.
    static constexpr std::chrono::milliseconds kLastingLateness{400};

    // Sound lost on the way: how much, and when the reads after it began to come (the
    // read that shows the loss comes kLastingLateness after that).
    struct Loss
    {
        Clock::duration length;
        Clock::time_point resumedAt;
    };

    // A read of `frames` frames, the first captured at `firstFrameTime` by the stream's
    // estimate, that reached us at `arrival`. When the read shows sound lost on the way (the
    // line starts anew, later than where it ran), that loss.
    std::optional<Loss> read(std::uint64_t frames, Clock::time_point firstFrameTime, Clock::time_point arrival);
    // Hands on the oldest `frames` frames read and not yet handed on: when the first of them
    // was captured. The next ones follow them without a gap.
    Clock::time_point take(std::uint64_t frames);

private:
    Clock::duration framesToDuration(std::uint64_t frames) const;

    std::uint32_t m_rate;
    bool m_datedByArrival;
    // When the oldest frame not yet handed on was captured, and how many are waiting.
    Clock::time_point m_pendingStart;
    std::uint64_t m_pendingFrames = 0;
    // Frames read since the stream opened, and of those the frames of the reads that judge
    // where the line lies (not held up). For the last half second of the latter, where each
    // read puts the stream's first frame (its time less the frames before it).
    std::uint64_t m_framesSeen = 0;
    std::uint64_t m_framesJudged = 0;
    std::deque<std::pair<std::uint64_t, Clock::time_point>> m_origins;
    // Room to take their median in, kept so that a read allocates nothing once it has grown.
    std::vector<Clock::time_point> m_sorted;
    // When the reads began to come later than a read on time ever does, while they do.
    std::optional<Clock::time_point> m_lateSince;
};
