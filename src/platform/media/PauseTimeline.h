#pragma once

#include "platform/media/SampleBuffer.h"

#include <vector>

// Which part of a recording's samples is recorded time, and where it lies in the file.
// Pause, resume and stop are instants on the clock the samples are stamped with
// (MediaTime::hostTimeNow() for every capture source), taken when they are asked for:
// a sample belongs to the recording by when it was captured, not by when it arrives.
// Sound reaches the recorder later than pictures (capture latency, and some servers
// hand it over in bursts), so sound captured before a pause may come after it, and
// sound captured during a pause may come after the resume.
//
// Recorded time runs from the start up to the stop, less every pause [pause, resume).
// A sample in it is moved back by the length of the pauses that ended before it, so
// the file plays on without a hole; pictures and sound move by the same amounts and
// keep their relation after any number of pauses. A picture is kept or left out by its
// own time; a block of sound that straddles a pause or the stop is cut there.
//
// Not thread-safe: the owner calls it under its own lock.
class PauseTimeline
{
public:
    void reset();

    // Where recorded time begins; before it is called, everything up to the first pause counts.
    void start(const MediaTime &at) { m_start = at; }
    // Only while recording: a pause while paused or after the stop is ignored.
    void pause(const MediaTime &at);
    // Ends the pause; an instant before the pause's start resumes at the start.
    void resume(const MediaTime &at);
    // Only the first stop counts. A stop during a pause stops where the pause began.
    void stop(const MediaTime &at);

    bool isPaused() const { return !m_pauses.empty() && !m_pauses.back().end.isValid(); }
    bool isStopped() const { return m_stop.isValid(); }
    MediaTime stopTime() const { return m_stop; }

    // The parts of `sample` that lie in recorded time, with their times moved back
    // (sharing the sample's data when it is kept whole): none, the sample, or pieces of
    // a sound block, in time order.
    std::vector<SampleBuffer> place(const SampleBuffer &sample) const;
    // Whether the sample reaches the stop instant: a picture stamped at or after it, a
    // sound block ending at or after it. Nothing reaches a stop not yet asked for.
    bool reachesStop(const SampleBuffer &sample) const;

    // The total length of the pauses that have ended; invalid before the first.
    MediaTime offset() const;

    static SampleBuffer shifted(const SampleBuffer &sample, const MediaTime &offset);

private:
    struct Pause
    {
        MediaTime begin;
        MediaTime end; // invalid while paused
    };
    MediaTime m_start;
    std::vector<Pause> m_pauses; // in time order
    MediaTime m_stop;
};
