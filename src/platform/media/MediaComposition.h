#pragma once

#include "platform/core/Error.h"
#include "platform/media/MediaProbe.h"
#include "platform/media/MediaTime.h"

#include <QSize>
#include <QString>

#include <vector>

// A part of a source file: the range [start, start + duration) in the source's own time.
struct MediaSlice
{
    QString source;
    MediaTime start;
    MediaTime duration;
    MediaTime end() const { return start + duration; }
    bool operator==(const MediaSlice &) const = default;
};

// One stretch of a track of the composition: a range of a source placed at a time-line
// time, or a gap (nothing to show or to hear) of the same length.
struct MediaSegment
{
    MediaInfoPtr source; // null for a gap
    MediaTime sourceStart;
    MediaTime duration;
    MediaTime timelineStart;
    bool isGap() const { return !source; }
    MediaTime timelineEnd() const { return timelineStart + duration; }
};

// What a list of slices plays and exports: one video track and one audio track of
// segments laid end to end. A track shorter than its slice is padded with a gap, so
// that both tracks stay aligned; a track with no segment of a source is absent.
struct MediaCompositionPlan
{
    std::vector<MediaSegment> video;
    std::vector<MediaSegment> audio;
    bool hasVideo = false;
    bool hasAudio = false;
    MediaTime duration = MediaTime::zero(); // the sum of the slices' durations
    QSize videoSize;                        // the first picture's size; later pictures are fitted into it
    AVRational frameRate{30, 1};           // the first picture's rate

    // Builds the plan. Fails (and `error` tells why) when a source cannot be read or a
    // slice lies outside its source.
    static MediaCompositionPlan build(const std::vector<MediaSlice> &slices, Error *error);
    // The one source of every non-gap segment, or null when there are several or none.
    MediaInfoPtr singleSource() const;
};

// Sum of the slices' durations (zero for none).
MediaTime mediaSlicesDuration(const std::vector<MediaSlice> &slices);
