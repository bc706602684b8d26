#pragma once

#include <QList>
#include <QPointF>
#include <QRect>
#include <QRectF>
#include <QSize>

class QScreen;

// Screens and placement. Rectangles are Qt's global logical coordinates (y down).
namespace qk {

// The screen under the mouse pointer; null when the pointer is on none.
QScreen *currentScreenForMouseLocation();
// Index of the first frame that holds the point; -1 when none does.
int indexOfFrameContaining(const QList<QRect> &frames, const QPoint &point);

// The point relative to the screen frame's origin.
QPointF convertPointToScreenCoordinates(const QRectF &screenFrame, const QPointF &point);
// The point mirrored between top and bottom of a screen of that frame.
QPointF flipPoint(const QRectF &screenFrame, const QPointF &point);

// A rectangle of `size` centred in `area`, wherever the area starts.
QRect centeredRect(const QSize &size, const QRect &area);
// The available area of the primary screen (empty when there is no screen).
QRect mainScreenAvailableArea();

} // namespace qk
