#pragma once

#include "platform/core/Error.h"
#include "platform/media/MediaComposition.h"
#include "platform/media/MediaTime.h"

#include <QList>
#include <QString>

// A time range of one source file, as the editor's time line holds it. A value: lists on
// the undo stack hold their own copies, so a slice's place on one list (`startTime`)
// never leaks into another.
class QKMovieSlice
{
public:
    QKMovieSlice() = default;
    // initWithAsset:timeRange: — the range in the source's own time; startTime is set later.
    QKMovieSlice(QString asset, MediaTime rangeStart, MediaTime rangeDuration);
    // A slice of the whole file, from 0 for its probed duration (null asset when unreadable).
    static QKMovieSlice wholeFile(const QString &asset, Error *error = nullptr);

    const QString &asset() const { return m_asset; }
    MediaTime timeRangeStart() const { return m_start; }
    MediaTime timeRangeDuration() const { return m_duration; }
    MediaTime timeRangeEnd() const { return m_start + m_duration; }
    MediaTime startTime() const { return m_startTime; }
    void setStartTime(const MediaTime &time) { m_startTime = time; }
    bool isNull() const { return m_asset.isEmpty(); }
    // Whether the source holds pictures.
    bool isVideo() const;
    // The length of one picture of the source (its frame rate's period); invalid without pictures.
    MediaTime frameDuration() const;
    // The source time of the picture nearest to `sourceTime` (the source's pictures start at 0),
    // kept inside the slice; `sourceTime` itself for a source without pictures.
    MediaTime nearestFrameTime(const MediaTime &sourceTime) const;
    MediaSlice mediaSlice() const { return {m_asset, m_start, m_duration}; }

    bool operator==(const QKMovieSlice &other) const = default;

private:
    QString m_asset;
    MediaTime m_start = MediaTime::zero();
    MediaTime m_duration = MediaTime::zero();
    MediaTime m_startTime = MediaTime::zero();
};

using QKMovieSliceList = QList<QKMovieSlice>;
