#include "editor/QKMovieSlice.h"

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
