/*
 * Cuts pauses out of a recording: samples taken during a pause are dropped and later ones move
 * back by the paused time, so the output runs on without a gap. Pauses are kept in time order as
 * begin and end instants, the last one open while paused. Placing a sample only reads this state
 * and derives the recorded stretches anew, so a late sample from before an earlier pause still
 * gets the shift of its own stretch. Start, pauses and stop share the clock of the samples'
 * presentation times.
 */
#include "platform/media/PauseTimeline.h"

#include <algorithm>
#include <cmath>

namespace {

// One stretch of recorded time, [begin, end) (invalid ends are open), and how far its
// samples move back.
struct Stretch
{
    MediaTime begin;
    MediaTime end;
    MediaTime shift;
};

// The frame of `block` nearest to `at`, within [0, frames].
int frameAt(const SampleBuffer &block, const MediaTime &at, int frames)
{
    if (!at.isValid())
        return -1;
    const double offset = (at - block.presentationTime()).seconds() * block.sampleRate();
    // Rounds to the nearest frame and clamps, so an instant outside the block gives 0 or `frames`.
    // A block at 10 s with 480 frames at 48000 Hz, cut at 10.004 s, gives frame 192.
    return int(std::clamp<double>(std::llround(offset), 0, frames));
}

} // namespace

void PauseTimeline::reset()
{
    m_start = MediaTime::invalid();
    m_pauses.clear();
    m_stop = MediaTime::invalid();
}

void PauseTimeline::pause(const MediaTime &at)
{
    if (!at.isValid() || isPaused() || isStopped())
        return;
    // A pause asked for before the last resume's instant (clocks read on two threads)
    // begins where that one ended; one before the start, at the start.
    const MediaTime begin = m_pauses.empty() ? (m_start.isValid() ? std::max(at, m_start) : at)
                                             : std::max(at, m_pauses.back().end);
    m_pauses.push_back({begin, MediaTime::invalid()});
}

void PauseTimeline::resume(const MediaTime &at)
{
    if (!at.isValid() || !isPaused())
        return;
    Pause &pause = m_pauses.back();
    // Keeps a pause from having negative length, which would push later samples forward instead of
    // back.
    pause.end = std::max(at, pause.begin);
}

void PauseTimeline::stop(const MediaTime &at)
{
    if (!at.isValid() || isStopped())
        return;
    if (isPaused()) {
        // Paused time is not recorded, so the recording ends where the open pause began: paused at
        // 5 s and stopped at 8 s, the stop is 5 s.
        m_stop = m_pauses.back().begin;
        return;
    }
    m_stop = m_pauses.empty() ? (m_start.isValid() ? std::max(at, m_start) : at) : std::max(at, m_pauses.back().end);
}

MediaTime PauseTimeline::offset() const
{
    MediaTime total;
    for (const Pause &pause : m_pauses) {
        // A pause still open has no length yet and adds nothing.
        if (pause.end.isValid())
            total = total.isValid() ? total + (pause.end - pause.begin) : pause.end - pause.begin;
    }
    return total;
}

std::vector<SampleBuffer> PauseTimeline::place(const SampleBuffer &sample) const
{
    // The stretches of recorded time: up to the first pause, between pauses, after the last.
    std::vector<Stretch> stretches;
    MediaTime begin = m_start;
    MediaTime shift = MediaTime::zero();
    for (const Pause &pause : m_pauses) {
        stretches.push_back({begin, pause.begin, shift});
        if (!pause.end.isValid()) {
            begin = MediaTime::invalid();
            break;
        }
        // With pauses 2-5 s and 7-8 s the shifts are 0, 3 and 4 s, so a frame at 9 s lands at 5 s.
        shift = shift + (pause.end - pause.begin);
        begin = pause.end;
    }
    // While a pause is open there is no last stretch, so samples after its begin match nothing.
    if (m_pauses.empty() || m_pauses.back().end.isValid())
        stretches.push_back({begin, MediaTime::invalid(), shift});
    if (m_stop.isValid()) {
        // Stretches at or after the stop go, the one across it ends there.
        std::erase_if(stretches, [this](const Stretch &stretch) { return stretch.begin.isValid() && stretch.begin >= m_stop; });
        if (!stretches.empty() && (!stretches.back().end.isValid() || stretches.back().end > m_stop))
            stretches.back().end = m_stop;
    }

    std::vector<SampleBuffer> kept;
    const MediaTime pts = sample.presentationTime();
    if (sample.mediaType() != MediaType::Audio) {
        for (const Stretch &stretch : stretches) {
            // A video frame is judged by its start time alone: one exactly at a pause's begin is
            // dropped, one exactly at its end is kept.
            if ((!stretch.begin.isValid() || pts >= stretch.begin) && (!stretch.end.isValid() || pts < stretch.end)) {
                kept.push_back(stretch.shift.value() != 0 ? shifted(sample, stretch.shift) : sample);
                break;
            }
        }
        return kept;
    }

    const int frames = sample.frameCount();
    const int frameBytes = frames > 0 ? int(sample.bytes().size() / frames) : 0;
    // A block can span several stretches and is cut into one piece for each; a block without
    // frames yields none.
    for (const Stretch &stretch : stretches) {
        const int first = stretch.begin.isValid() ? frameAt(sample, stretch.begin, frames) : 0;
        const int last = stretch.end.isValid() ? frameAt(sample, stretch.end, frames) : frames;
        if (last <= first)
            continue;
        if (first == 0 && last == frames) {
            kept.push_back(stretch.shift.value() != 0 ? shifted(sample, stretch.shift) : sample);
            continue;
        }
        // Back in file time, the pieces join up: with a pause from frame 192 to 288, the second
        // piece starts where the first ended.
        const MediaTime start = pts + MediaTime(first, sample.sampleRate()) - stretch.shift;
        kept.push_back(SampleBuffer::audioBlock(sample.sampleFormat(), sample.sampleRate(), sample.channels(),
                                                sample.bytes().mid(qsizetype(first) * frameBytes,
                                                                   qsizetype(last - first) * frameBytes),
                                                start));
    }
    return kept;
}

bool PauseTimeline::reachesStop(const SampleBuffer &sample) const
{
    if (!m_stop.isValid() || sample.isNull())
        return false;
    MediaTime end = sample.presentationTime();
    // An audio block counts by its end, so the one that runs up to or across the stop already
    // reaches it.
    if (sample.mediaType() == MediaType::Audio && sample.duration().isValid())
        end = end + sample.duration();
    return end >= m_stop;
}

SampleBuffer PauseTimeline::shifted(const SampleBuffer &sample, const MediaTime &offset)
{
    return sample.withTiming(sample.presentationTime() - offset, sample.duration());
}
