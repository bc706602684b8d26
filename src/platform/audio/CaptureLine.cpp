#include "platform/audio/CaptureLine.h"

#include <algorithm>

namespace {
// The line moves to where the reads put it once they disagree by more than this.
constexpr auto kMaximumDrift = std::chrono::milliseconds(4);
// How much of the stream's recent reads judge where its line lies (in milliseconds of data).
constexpr std::uint64_t kOriginWindowMilliseconds = 500;
// Scheduling jitter stays well below this; anything larger is a real jump in the data.
constexpr auto kJump = std::chrono::milliseconds(80);
// A read dated by the server's report lies within a few milliseconds of the line, unless
// it was held up (and then dated by its arrival).
constexpr auto kLateReport = std::chrono::milliseconds(20);
} // namespace

CaptureLine::CaptureLine(std::uint32_t rate, bool datedByArrival)
    : m_rate(std::max<std::uint32_t>(1, rate))
    , m_datedByArrival(datedByArrival)
{
}

CaptureLine::Clock::duration CaptureLine::framesToDuration(std::uint64_t frames) const
{
    return std::chrono::duration_cast<Clock::duration>(std::chrono::nanoseconds(std::int64_t(frames) * 1'000'000'000 / m_rate));
}

std::optional<CaptureLine::Loss> CaptureLine::read(std::uint64_t frames, Clock::time_point firstFrameTime, Clock::time_point arrival)
{
    auto expected = m_pendingStart + framesToDuration(m_pendingFrames);
    const auto lateness = firstFrameTime - expected;
    // A read on time lies within a few milliseconds of the line when the server's report dates
    // it; dated by arrival it scatters by the wake-ups. A later read was held up on its way or
    // follows sound that was lost, or the line itself went astray (a stray report moved it);
    // only lateness that lasts tells those apart.
    const Clock::duration onTime = m_datedByArrival ? Clock::duration(kJump) : Clock::duration(kLateReport);
    if (lateness > onTime) {
        if (!m_lateSince)
            m_lateSince = arrival;
    } else {
        m_lateSince.reset();
    }
    const bool lastingLateness = m_lateSince && arrival - *m_lateSince >= kLastingLateness;
    const bool newLine = m_framesSeen == 0 || lateness < -kJump || (lateness > kJump && lastingLateness);
    std::optional<Loss> lost;
    if (newLine && m_framesSeen > 0 && lateness > kJump)
        lost = Loss{lateness, *m_lateSince};
    if (newLine) {
        // The first read, or a real jump in the data (a pause, data lost): start the line here.
        m_origins.clear();
        m_lateSince.reset();
        m_pendingStart = firstFrameTime - framesToDuration(m_pendingFrames);
        expected = firstFrameTime;
    }
    // A read held up tells only how long it was held, not where the stream's line lies, and a
    // backlog of them would pull the line late; reads late for longer than a backlog takes to
    // catch up move it again (the earliest of the reads dated by arrival is chosen: there only
    // a jump is left out).
    // The window holds the last half second of the reads that judge: after a hold, the reads
    // before it judge until enough new ones have come, not the first of the backlog alone.
    if (newLine || lateness <= onTime || lastingLateness) {
        m_origins.emplace_back(m_framesJudged, firstFrameTime - framesToDuration(m_framesSeen));
        m_framesJudged += frames;
    }
    while (m_origins.size() > 1 && m_origins.front().first + kOriginWindowMilliseconds * m_rate / 1000 < m_framesJudged)
        m_origins.pop_front();
    Clock::time_point origin;
    if (m_datedByArrival) {
        origin = std::min_element(m_origins.begin(), m_origins.end(), [](const auto &a, const auto &b) { return a.second < b.second; })->second;
    } else {
        m_sorted.clear();
        for (const auto &entry : m_origins)
            m_sorted.push_back(entry.second);
        std::nth_element(m_sorted.begin(), m_sorted.begin() + std::ptrdiff_t(m_sorted.size() / 2), m_sorted.end());
        origin = m_sorted[m_sorted.size() / 2];
    }

    const auto drift = origin + framesToDuration(m_framesSeen) - expected;
    if (drift > kMaximumDrift || drift < -kMaximumDrift)
        m_pendingStart += drift;
    // Whatever the estimates say, sound is captured before it reaches us: the line never
    // puts the end of this read after its arrival.
    const auto latestStart = arrival - framesToDuration(m_pendingFrames + frames);
    if (m_pendingStart > latestStart)
        m_pendingStart = latestStart;
    m_framesSeen += frames;
    m_pendingFrames += frames;
    return lost;
}

CaptureLine::Clock::time_point CaptureLine::take(std::uint64_t frames)
{
    const Clock::time_point start = m_pendingStart;
    frames = std::min(frames, m_pendingFrames);
    m_pendingFrames -= frames;
    m_pendingStart += framesToDuration(frames);
    return start;
}
