/*
 * Answers questions about a slice by probing its source file on each call: its length, whether it
 * has pictures, and where they fall. A failed probe counts as no pictures.
 */
#include "editor/QKMovieSlice.h"

#include <algorithm>
#include <cmath>

QKMovieSlice::QKMovieSlice(QString asset, MediaTime rangeStart, MediaTime rangeDuration)
    : m_asset(std::move(asset)), m_start(rangeStart), m_duration(rangeDuration)
{
}

QKMovieSlice QKMovieSlice::wholeFile(const QString &asset, Error *error)
{
    MediaInfoPtr info = MediaProbe::probe(asset, error);
    if (!info)
        return {};
    return QKMovieSlice(asset, MediaTime::zero(), info->duration);
}

bool QKMovieSlice::isVideo() const
{
    MediaInfoPtr info = MediaProbe::probe(m_asset);
    return info && info->video.has_value();
}

MediaTime QKMovieSlice::frameDuration() const
{
    MediaInfoPtr info = MediaProbe::probe(m_asset);
    if (!info || !info->video || info->video->frameRate.num <= 0 || info->video->frameRate.den <= 0)
        return MediaTime::invalid();
    // The rate turned upside down stays exact: 30000/1001 pictures per second give 1001/30000 s.
    return MediaTime(info->video->frameRate.den, info->video->frameRate.num);
}

MediaTime QKMovieSlice::nearestFrameTime(const MediaTime &sourceTime) const
{
    const MediaTime frame = frameDuration();
    if (!frame.isValid() || !sourceTime.isValid())
        return sourceTime;
    // Picture k starts at k x frame: the nearest k, in exact rational steps.
    const double frames = sourceTime.seconds() / frame.seconds();
    // At 25 pictures per second, 1.01 s is 25.25 frames, rounded to 25, which is 1 s.
    const MediaTime snapped(int64_t(std::llround(frames)) * frame.value(), frame.timescale());
    // std::clamp needs the start not to lie after the end, so the duration must not be negative.
    return std::clamp(snapped, m_start, timeRangeEnd());
}
