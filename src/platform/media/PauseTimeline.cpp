#include "platform/media/PauseTimeline.h"

void PauseTimeline::reset()
{
    m_offset = MediaTime::invalid();
    m_lastVideo = MediaTime::invalid();
    m_lastAudio = MediaTime::invalid();
}

void PauseTimeline::closeGap(const SampleBuffer &sample)
{
    MediaTime pts = sample.presentationTime();
    const MediaTime last = sample.mediaType() == MediaType::Video ? m_lastVideo : m_lastAudio;
    if (last.isValid()) {
        if (m_offset.isValid())
            pts = pts - m_offset;
        const MediaTime gap = pts - last;
        m_offset = m_offset.value() == 0 ? gap : m_offset + gap;
    }
    // The other medium is not measured again: both move by the same offset.
    m_lastVideo = MediaTime::invalid();
    m_lastAudio = MediaTime::invalid();
}

SampleBuffer PauseTimeline::place(const SampleBuffer &sample)
{
    const SampleBuffer kept = m_offset.value() > 0 ? shifted(sample, m_offset) : sample;
    MediaTime end = kept.presentationTime();
    if (kept.duration().isValid() && kept.duration().value() > 0)
        end = end + kept.duration();
    (kept.mediaType() == MediaType::Video ? m_lastVideo : m_lastAudio) = end;
    return kept;
}

SampleBuffer PauseTimeline::shifted(const SampleBuffer &sample, const MediaTime &offset)
{
    return sample.withTiming(sample.presentationTime() - offset, sample.duration());
}
