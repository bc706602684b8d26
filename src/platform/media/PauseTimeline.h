#pragma once

#include "platform/media/SampleBuffer.h"

// Takes the pauses out of a recording's time line. Samples kept after a pause are
// shifted back by the total length of all pauses so far, so the file plays on without
// a hole and video and audio keep their relation: the first sample kept after a pause
// measures how far it lies after the end of the last kept sample of its own medium,
// and that gap joins the offset for both media.
//
// Not thread-safe: the owner calls it under its own lock, in the order samples are kept.
class PauseTimeline
{
public:
    void reset();

    // For the first sample kept after a pause, before place().
    void closeGap(const SampleBuffer &sample);
    // The sample with its times moved back by the offset (sharing its data), and
    // remembered as the latest of its medium.
    SampleBuffer place(const SampleBuffer &sample);

    // The total length of the pauses; invalid before the first one.
    MediaTime offset() const { return m_offset; }
    // The end (time plus duration) of the latest placed sample of each medium, after
    // shifting; invalid right after a gap was closed.
    MediaTime lastVideoEnd() const { return m_lastVideo; }
    MediaTime lastAudioEnd() const { return m_lastAudio; }

    static SampleBuffer shifted(const SampleBuffer &sample, const MediaTime &offset);

private:
    MediaTime m_offset;
    MediaTime m_lastVideo;
    MediaTime m_lastAudio;
};
