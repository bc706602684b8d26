/*
 * Keeps the editor's slices as a stack of whole lists and works out zoom, times and positions from
 * them. An edit copies the current list, changes the copy and pushes it, so undo only has to drop
 * the last list. Push and pop also redo the start times and reset the selection, which keeps one
 * flag per slice. The helpers format times and pick an unused export path.
 */
#include "editor/VideoEditTimeline.h"

#include "editor/QKMovieMaker.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>

#include <cmath>

// For 30 seconds, 0.5 x 20 = 10 and 1 x 20 = 20 are too small and 2 x 20 = 40 is enough, so the
// answer is 9: 25 points a second, 750 in all. A total of 0 gives 11.
int VideoEditTimeline::timeScaleIndexForDuration(double seconds)
{
    for (int i = int(kTimeScales.size()) - 1; i >= 1; --i)
        if (double(kTimeScales[size_t(i)]) * 20 > seconds)
            return i;
    return 0;
}

// At 25 points a second, x = 145 gives (145 - 20) / 25 = 5 seconds; an x left of the origin gives
// 0.
MediaTime VideoEditTimeline::markTimeForX(double x, double valueSpacing)
{
    if (valueSpacing <= 0)
        return MediaTime::zero();
    const double seconds = std::max(0.0, (x - kOriginX) / valueSpacing);
    return MediaTime(int64_t(std::llround(seconds * 1000)), 1000);
}

// Goes to source time and back: in a slice starting at 10 whose range starts at 4, time 12 is
// source time 6; the picture nearest to 6 is found and shifted by the same 6 seconds to the time
// line.
MediaTime VideoEditTimeline::snappedToFrame(const MediaTime &time) const
{
    const int index = sliceIndexAtTime(time);
    if (index < 0)
        return time;
    const QKMovieSlice &slice = currentSlices()[index];
    const MediaTime source = slice.nearestFrameTime(slice.timeRangeStart() + (time - slice.startTime()));
    return slice.startTime() + (source - slice.timeRangeStart());
}

// The reference points into the stack, so a push or pop can invalidate it; the edits copy the list
// first.
const QKMovieSliceList &VideoEditTimeline::currentSlices() const
{
    static const QKMovieSliceList none;
    return m_stack.isEmpty() ? none : m_stack.constLast();
}

void VideoEditTimeline::resetSelection()
{
    m_selection = QList<bool>(currentSlices().size(), false);
}

// The selection is reset after the append, because it takes its length from the new current list.
void VideoEditTimeline::addObjectToTimeSliceArray(QKMovieSliceList slices)
{
    QKMovieMaker::reloadVideoStartTime(slices);
    m_stack.append(std::move(slices));
    resetSelection();
}

// Pops even the sole list; canUndo is the test that keeps the first one.
bool VideoEditTimeline::removeLastObjectInTimeSliceArray()
{
    if (m_stack.isEmpty())
        return false;
    m_stack.removeLast();
    if (!m_stack.isEmpty())
        QKMovieMaker::reloadVideoStartTime(m_stack.last());
    resetSelection();
    return true;
}

MediaTime VideoEditTimeline::totalTime() const
{
    MediaTime total = MediaTime::zero();
    for (const QKMovieSlice &slice : currentSlices())
        total += slice.timeRangeDuration();
    return total;
}

// Missing flags count as unselected and surplus ones are cut off.
void VideoEditTimeline::setSegmentSelectionArray(const QList<bool> &flags)
{
    m_selection = flags;
    m_selection.resize(currentSlices().size(), false);
}

int VideoEditTimeline::selectedSegmentIndex() const
{
    return int(m_selection.indexOf(true));
}

// With slices of 3 and 2 seconds, time 3 belongs to the second and time 5 to none.
int VideoEditTimeline::sliceIndexAtTime(const MediaTime &time) const
{
    MediaTime cursor = MediaTime::zero();
    const QKMovieSliceList &slices = currentSlices();
    for (int i = 0; i < slices.size(); ++i) {
        const MediaTime end = cursor + slices[i].timeRangeDuration();
        if (time >= cursor && time < end)
            return i;
        cursor = end;
    }
    return -1;
}

bool VideoEditTimeline::splitAtTime(const MediaTime &time)
{
    const int index = sliceIndexAtTime(time);
    if (index < 0)
        return false;
    const QKMovieSlice slice = currentSlices()[index];
    const MediaTime offset = time - slice.startTime();
    // Only strictly inside: a cut at the slice's start would leave a piece of no length.
    if (offset <= MediaTime::zero() || offset >= slice.timeRangeDuration())
        return false;
    // Nor a piece shorter than one picture: it would be a sliver shown for a few milliseconds.
    if (const MediaTime frame = slice.frameDuration();
        frame.isValid() && (offset < frame || slice.timeRangeDuration() - offset < frame))
        return false;
    // A slice reading 4 to 10 of its source and starting at 3, cut at 5: the offset is 2, the
    // point 6, and the pieces read 4 to 6 and 6 to 10.
    const MediaTime point = slice.timeRangeStart() + offset;
    QKMovieSliceList copy = currentSlices();
    copy.removeAt(index);
    copy.insert(index, QKMovieSlice(slice.asset(), slice.timeRangeStart(), point - slice.timeRangeStart()));
    copy.insert(index + 1, QKMovieSlice(slice.asset(), point, slice.timeRangeEnd() - point));
    addObjectToTimeSliceArray(std::move(copy));
    return true;
}

// Removing the sole slice pushes an empty list, which undo can take back.
bool VideoEditTimeline::removeSliceAtIndex(int index)
{
    if (index < 0 || index >= currentSlices().size())
        return false;
    QKMovieSliceList copy = currentSlices();
    copy.removeAt(index);
    addObjectToTimeSliceArray(std::move(copy));
    return true;
}

bool VideoEditTimeline::appendSlice(const QKMovieSlice &slice)
{
    if (slice.isNull() || slice.timeRangeDuration() <= MediaTime::zero())
        return false;
    QKMovieSliceList copy = currentSlices();
    copy.append(slice);
    addObjectToTimeSliceArray(std::move(copy));
    return true;
}

bool VideoEditTimeline::reorder(const QKMovieSliceList &slices)
{
    addObjectToTimeSliceArray(slices);
    return true;
}

bool VideoEditTimeline::setTimeScaleIndex(int index)
{
    // This test is also what stops zoomIn at 11 and zoomOut at 0.
    if (index < 0 || index >= int(kTimeScales.size()) || index == m_zoomIndex)
        return false;
    m_zoomIndex = index;
    return true;
}

QString VideoEditHelper::timeStringFromTimeInterval(double seconds, bool withMillisecond)
{
    // 3725.5 gives 01:02:05.50; below one hour the hour part is left out.
    if (!std::isfinite(seconds) || seconds < 0)
        seconds = 0;
    // A value a hair below a boundary (binary fractions) counts as reaching it.
    const double t = seconds + 1e-7;
    const auto whole = static_cast<unsigned long>(t);
    const unsigned long h = whole / 3600, m = (whole / 60) % 60, s = whole % 60;
    const auto c = static_cast<unsigned long>((t - double(whole)) * 100);
    auto two = [](unsigned long v) { return QStringLiteral("%1").arg(v, 2, 10, QLatin1Char('0')); };
    if (h >= 1)
        return withMillisecond ? QStringLiteral("%1:%2:%3.%4").arg(two(h), two(m), two(s), two(c))
                               : QStringLiteral("%1:%2:%3").arg(two(h), two(m), two(s));
    return withMillisecond ? QStringLiteral("%1:%2.%3").arg(two(m), two(s), two(c))
                           : QStringLiteral("%1:%2").arg(two(m), two(s));
}

QString VideoEditHelper::formatOutputFilePathWithFilePath(const QString &sourcePath, const QDateTime &now)
{
    const QFileInfo source(sourcePath);
    const QDir folder = source.dir();
    const QString extension = source.suffix();
    const QString stem = now.toString(QStringLiteral("yyyyMMdd_HHmmss")) + QStringLiteral("_edit");
    auto named = [&](const QString &name) {
        return folder.filePath(extension.isEmpty() ? name : name + QLatin1Char('.') + extension);
    };
    QString path = named(stem);
    for (int n = 1; QFileInfo::exists(path); ++n)
        path = named(QStringLiteral("%1-%2").arg(stem).arg(n));
    return path;
}

QString VideoEditHelper::formatOutputFilePathWithFilePath(const QString &sourcePath)
{
    return formatOutputFilePathWithFilePath(sourcePath, QDateTime::currentDateTime());
}

bool VideoEditTimeline::renameSource(const QString &oldPath, const QString &newPath)
{
    bool used = false;
    for (QKMovieSliceList &list : m_stack) {
        for (QKMovieSlice &slice : list) {
            if (slice.asset() != oldPath)
                continue;
            // The constructor is given only the path and range, so the start time is carried over
            // separately.
            QKMovieSlice renamed(newPath, slice.timeRangeStart(), slice.timeRangeDuration());
            renamed.setStartTime(slice.startTime());
            slice = renamed;
            used = true;
        }
    }
    return used;
}
