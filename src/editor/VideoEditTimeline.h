#pragma once

#include "editor/QKMovieSlice.h"

#include <QList>

#include <array>

// The editor's time line as plain state: the undo stack of slice lists (the last is the
// current one), one selection flag per slice of the current list, the zoom, and the
// mapping between time and x on the time line. No widgets; every edit answers whether
// it pushed a new list.
class VideoEditTimeline
{
public:
    // Seconds per major ruler division / 2, from the widest view to the finest.
    static constexpr std::array<float, 12> kTimeScales = {408, 156, 96, 60, 36, 24, 12, 6, 3, 2, 1, 0.5};
    static constexpr double kOriginX = 20; // time 0 on the time line
    static constexpr int kRulerMidCount = 2;

    // Points per second at a zoom value: 100 / (2 x timeScale) = 50 / timeScale.
    static double valueSpacingForTimeScale(double timeScale) { return 100.0 / (kRulerMidCount * timeScale); }
    // The finest zoom at which `seconds` fits in 1000 points: the first i from 11 down to 1
    // with table[i] x 20 > seconds, else 0.
    static int timeScaleIndexForDuration(double seconds);
    // The time under a mark centred at `x`: (x - 20) / spacing seconds, to the nearest
    // millisecond (never before 0).
    static MediaTime markTimeForX(double x, double valueSpacing);
    // `time` moved to the nearest picture of the slice under it (the time of that picture
    // on the time line); unchanged where no slice with pictures lies, the end stays the end.
    MediaTime snappedToFrame(const MediaTime &time) const;
    static double xForTime(const MediaTime &time, double valueSpacing) { return kOriginX + time.seconds() * valueSpacing; }

    // The undo stack.
    const QList<QKMovieSliceList> &timeSliceArray() const { return m_stack; }
    const QKMovieSliceList &currentSlices() const;
    // Push: start times set, list appended, selection reset to all NO.
    void addObjectToTimeSliceArray(QKMovieSliceList slices);
    // Pop: start times of the new current list re-established, selection reset. False when empty.
    bool removeLastObjectInTimeSliceArray();
    bool canUndo() const { return m_stack.size() > 1; }
    MediaTime totalTime() const;

    // Selection: one flag per slice, at most one set.
    const QList<bool> &segmentSelectionArray() const { return m_selection; }
    void setSegmentSelectionArray(const QList<bool> &flags);
    int selectedSegmentIndex() const;
    bool hasSelection() const { return selectedSegmentIndex() >= 0; }

    // The slice whose half-open span holds `time`, or -1.
    int sliceIndexAtTime(const MediaTime &time) const;

    // Edits.
    // Splits the slice under `time` in two when the time lies strictly inside it, at least one
    // picture of its source from either end (no piece shorter than a picture).
    bool splitAtTime(const MediaTime &time);
    bool removeSliceAtIndex(int index);
    bool removeSelectedSlice() { return removeSliceAtIndex(selectedSegmentIndex()); }
    // Appends a slice (import) at the end.
    bool appendSlice(const QKMovieSlice &slice);
    // Pushes the slices in a new order (the track's own after a drop); the selection clears.
    bool reorder(const QKMovieSliceList &slices);
    // The source file was renamed: every slice of every list (undo included) reads it under
    // its new path. Answers whether any slice used it.
    bool renameSource(const QString &oldPath, const QString &newPath);

    // Zoom.
    int timeScaleIndex() const { return m_zoomIndex; }
    double timeScale() const { return kTimeScales[size_t(m_zoomIndex)]; }
    double valueSpacing() const { return valueSpacingForTimeScale(timeScale()); }
    bool setTimeScaleIndex(int index);
    bool zoomIn() { return setTimeScaleIndex(m_zoomIndex + 1); }
    bool zoomOut() { return setTimeScaleIndex(m_zoomIndex - 1); }
    // The starting zoom for the current total (after opening, delete, import and undo).
    void reloadTimeScale() { m_zoomIndex = timeScaleIndexForDuration(totalTime().seconds()); }

private:
    void resetSelection();
    QList<QKMovieSliceList> m_stack;
    QList<bool> m_selection;
    int m_zoomIndex = 0;
};

// The editor's small helpers: the time texts and the export file name.
namespace VideoEditHelper {
// "mm:ss" or "hh:mm:ss", with ".cc" (hundredths) when `withMillisecond`; parts truncated.
QString timeStringFromTimeInterval(double seconds, bool withMillisecond);
// folder/yyyyMMdd_HHmmss_edit.ext beside the source, at `now`; "-1", "-2", ... added
// while the name is taken.
QString formatOutputFilePathWithFilePath(const QString &sourcePath, const QDateTime &now);
QString formatOutputFilePathWithFilePath(const QString &sourcePath);
} // namespace VideoEditHelper
