#pragma once

#include <QList>
#include <QPointF>
#include <QRect>
#include <QRectF>
#include <QString>

// Conversion between the X server's device pixels (root window, window-manager
// geometry, RandR) and Qt's global logical coordinates (origin top-left of the virtual
// desktop, y down). Qt keeps a screen's native top-left corner as its logical top-left
// and divides sizes by the screen's device pixel ratio; a position on a screen is that
// screen's origin plus the offset from it divided by the ratio.
namespace X11ScreenMapping {

struct Screen
{
    QString name;
    QRect logical;               // QScreen::geometry()
    QRect native;                // the same area in device pixels of the root window
    qreal devicePixelRatio = 1.0;
};

// The Qt screens with their native areas, in Qt's order. Main thread only.
QList<Screen> screens();

// A screen of `logical` geometry and `ratio`, its native area derived the way Qt does.
Screen screenFromLogical(const QString &name, const QRect &logical, qreal ratio);

// The index of the screen whose native area holds the centre of `native`, else the one
// it overlaps most; -1 when it meets none.
int screenIndexForNative(const QList<Screen> &screens, const QRect &native);
// The same for a logical rectangle (centre first, then the largest overlap).
int screenIndexForLogical(const QList<Screen> &screens, const QRectF &logical);
// The index of the screen holding a logical point (left and top edges inclusive), -1 when none.
int screenIndexForLogicalPoint(const QList<Screen> &screens, const QPointF &point);

QPointF nativeToLogical(const QPointF &native, const Screen &screen);
QRectF nativeToLogical(const QRect &native, const Screen &screen);
// Converted through the screen that holds it (see screenIndexForNative); unchanged when
// no screen does (a plain ratio-1 desktop).
QRectF nativeToLogical(const QRect &native, const QList<Screen> &screens);

QPointF logicalToNative(const QPointF &logical, const Screen &screen);
// Whole device pixels covering `logical` (rounded outwards, with a small tolerance so
// that arithmetic noise does not add a pixel).
QRect logicalToNative(const QRectF &logical, const Screen &screen);

} // namespace X11ScreenMapping
