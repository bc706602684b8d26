/*
 * Turns a list of slices into a video and an audio track that run in parallel. build() moves one
 * cursor along the time line, and for each slice appendTrack() or appendGap() extends both tracks
 * by the slice's full duration. Tracks made up of gaps alone are emptied only after the last
 * slice, because a later slice may still bring the first real segment.
 */
#include "platform/media/MediaComposition.h"

namespace {

// Appends the slice's part of a track of `source` at `at`: what the track holds, then a
// gap for the rest. A shortfall below `slack` is no gap (the last picture stays).
void appendTrack(std::vector<MediaSegment> &track, const MediaInfoPtr &source, const MediaTime &trackDuration,
                 const MediaSlice &slice, const MediaTime &at, const MediaTime &slack)
{
    MediaTime held = slice.duration;
    // A track of 8 s under a slice from 5 s to 10 s gives 3 s of source and a 2 s gap; a slice
    // starting at 9 s gives only a gap. A track of unknown duration is taken to cover the slice.
    // Slack only decides whether there is a gap: once there is one, it spans the whole shortfall.
    if (trackDuration.isValid() && trackDuration + slack < slice.end()) {
        const MediaTime available = trackDuration - slice.start;
        if (available <= MediaTime::zero())
            held = MediaTime::zero();
        else if (available < held)
            held = available;
    }
    if (held > MediaTime::zero())
        track.push_back({source, slice.start, held, at});
    if (held < slice.duration)
        track.push_back({nullptr, {}, slice.duration - held, at + held});
}

void appendGap(std::vector<MediaSegment> &track, const MediaSlice &slice, const MediaTime &at)
{
    // Lengthens a gap that already ends the track, including one left by appendTrack(), so that
    // silence or blank picture over several slices stays one segment.
    if (!track.empty() && track.back().isGap()) {
        track.back().duration += slice.duration;
        return;
    }
    track.push_back({nullptr, {}, slice.duration, at});
}

bool hasSource(const std::vector<MediaSegment> &track)
{
    for (const MediaSegment &segment : track)
        if (!segment.isGap())
            return true;
    return false;
}

} // namespace

MediaTime mediaSlicesDuration(const std::vector<MediaSlice> &slices)
{
    MediaTime total = MediaTime::zero();
    for (const MediaSlice &slice : slices)
        total += slice.duration;
    return total;
}

MediaCompositionPlan MediaCompositionPlan::build(const std::vector<MediaSlice> &slices, Error *error)
{
    *error = {};
    MediaCompositionPlan plan;
    MediaTime cursor = MediaTime::zero();
    for (const MediaSlice &slice : slices) {
        MediaInfoPtr info = MediaProbe::probe(slice.source, error);
        if (!info)
            return {};
        // The range is held against the whole source's duration, not each track's. A track that
        // ends earlier is no error here; appendTrack() pads it.
        if (!slice.start.isValid() || !slice.duration.isValid() || slice.start < MediaTime::zero()
            || slice.duration <= MediaTime::zero() || slice.end() > info->duration) {
            *error = MediaEditError::make(MediaEditError::InvalidRange,
                                          QStringLiteral("the range %1 + %2 lies outside %3 (%4)")
                                              .arg(slice.start.description(), slice.duration.description(),
                                                   slice.source, info->duration.description()));
            return {};
        }
        if (info->video) {
            if (!plan.videoSize.isValid()) {
                // Clearing the lowest bit rounds each side down to an even number: 1921 x 1081
                // becomes 1920 x 1080.
                plan.videoSize = QSize(info->video->width & ~1, info->video->height & ~1);
                if (info->video->frameRate.num > 0)
                    plan.frameRate = info->video->frameRate;
            }
            // The slack is one picture of this source's own rate, with 30 per second assumed when
            // it is unknown. At 30000/1001 it is 1001/30000 s. Audio gets no slack, so any
            // shortfall there becomes a gap.
            const AVRational rate = info->video->frameRate.num > 0 ? info->video->frameRate : AVRational{30, 1};
            appendTrack(plan.video, info, info->video->duration, slice, cursor, MediaTime(rate.den, rate.num));
        } else {
            appendGap(plan.video, slice, cursor);
        }
        if (info->audio)
            appendTrack(plan.audio, info, info->audio->duration, slice, cursor, MediaTime::zero());
        else
            appendGap(plan.audio, slice, cursor);
        // Advances by the slice's duration, not by what the tracks held, so the next slice starts
        // at the same time in both.
        cursor += slice.duration;
    }
    plan.duration = cursor;
    plan.hasVideo = hasSource(plan.video);
    plan.hasAudio = hasSource(plan.audio);
    if (!plan.hasVideo)
        plan.video.clear();
    if (!plan.hasAudio)
        plan.audio.clear();
    return plan;
}

MediaInfoPtr MediaCompositionPlan::singleSource() const
{
    MediaInfoPtr found;
    for (const auto *track : {&video, &audio}) {
        for (const MediaSegment &segment : *track) {
            if (segment.isGap())
                continue;
            // Sources are compared by path because build() probes once per slice, and two slices
            // of one file need not share the same info object.
            if (found && found->path != segment.source->path)
                return nullptr;
            found = segment.source;
        }
    }
    return found;
}
