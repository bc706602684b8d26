#pragma once

#include "platform/desktop/X11ScreenMapping.h"

#include <QRect>
#include <QString>

#include <optional>

// A region the user committed, ready for the recording engine: in Qt global logical
// coordinates, cut to the screen it was chosen on, with whole-point edges and an even
// width and height in device pixels (the encoder's 4:2:0 pictures need even sizes), and
// tagged with that screen's display id (RandR output id) and scale.
struct CropRegion
{
    QRect rect;                 // global logical coordinates, whole points
    QRect nativeRect;           // the same area in device pixels of the root window
    quint32 displayId = 0;      // the display the region lies on
    QString screenName;         // the Qt screen's name
    qreal scaleFactor = 1.0;    // that screen's device pixel ratio

    bool isValid() const { return !rect.isEmpty(); }
};

// The region to report for `selection` (global logical coordinates) drawn on `screen`;
// none when nothing of it lies on the screen.
std::optional<CropRegion> committedRegion(const QRectF &selection, const X11ScreenMapping::Screen &screen,
                                          quint32 displayId);
