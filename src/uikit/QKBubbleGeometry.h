#pragma once

#include <QPainterPath>
#include <QRectF>
#include <QSizeF>

// The geometry of the kit's bubble windows (toasts, menu pop windows, popovers): a rounded
// body around a floated view, with room for an arrow on the side that faces the anchor.
// Everything here is in Qt's coordinates (y grows downwards, global logical pixels for
// screen rectangles); "above" and "below" are what a person sees.
namespace qk::bubble {

// Where the bubble lies against its anchor. The arrow sits on the opposite edge of the
// bubble, pointing at the anchor.
enum class Side { Left, Right, Above, Below };

Side opposite(Side side);

// The toast window's side codes: 0 left, 1 below, 2 right, 3 above.
Side sideFromToastCode(int code);
// The menu pop window's and the popovers' edge codes: 0 left, 1 above, 2 right, 3 below.
Side sideFromEdgeCode(int code);
int edgeCodeFromSide(Side side);

struct Style
{
    qreal borderWidth = 2;
    qreal viewMargin = 2;
    qreal arrowBaseWidth = 20;
    qreal arrowHeight = 8;
    qreal cornerRadius = 4;
    bool hasArrow = false;
    bool drawsRoundCornerBesideArrow = true;
};

// The setters' limits. `viewSize` is the floated view's size.
qreal clampedViewMargin(qreal margin);
qreal clampedBorderWidth(qreal width, qreal viewMargin);
qreal clampedCornerRadius(qreal radius, QSizeF viewSize, qreal viewMargin, qreal arrowBaseWidth);
qreal clampedArrowBaseWidth(qreal base, QSizeF viewSize, qreal viewMargin, qreal cornerRadius,
                            bool drawsRoundCornerBesideArrow);
// Applies every limit: margin, border, the base to the side's width, radius, base.
Style clamped(Style style, QSizeF viewSize);

// How far the window moves towards the anchor when no arrow is drawn.
qreal arrowInset(const Style &style);

struct Frames
{
    QRectF window;  // global
    QRectF view;    // inside the window
    qreal arrowOffset = 0; // the arrow's shift along its edge from the middle, to stay on the anchor
};

// The window and view frames for a view of `viewSize` placed on `side` of `anchor` (the
// anchor's rectangle on the screen), `distance` away; `positioningSize` is the size of
// the positioning rectangle (normally the anchor's own size).
Frames frames(const Style &style, QSizeF viewSize, Side side, const QRectF &anchor, QSizeF positioningSize,
              qreal distance);

// The side to use on a screen whose available area is `available`: `preferred` unless the
// window would leave the area on that side and fits on the opposite one.
Side fittingSide(const Style &style, QSizeF viewSize, Side preferred, const QRectF &anchor, QSizeF positioningSize,
                 qreal distance, const QRectF &available);

// `rect` moved (not resized) to lie inside `available`; a rectangle larger than the area
// keeps its top-left corner in it. An empty area leaves it where it is.
QRectF shiftedInside(QRectF rect, const QRectF &available);

// Moves the window along the edge that does not face the anchor so that it stays inside
// `available`; the arrow moves back by the same amount (within the body) so that it keeps
// pointing at the anchor. A window that has no room on its side either (see fittingSide())
// is moved across as well, over its anchor.
Frames keptInside(Frames frames, const Style &style, Side side, const QRectF &available);

// The body's outline in window coordinates, clockwise from the top-left corner, with the
// arrow (when `style.hasArrow`) on the edge that faces the anchor.
QPainterPath outline(const Style &style, const QRectF &viewFrame, Side side, qreal arrowOffset = 0);

// The popover window's placement (a window of `size` keeps its size).
QRectF popoverFrame(QSizeF size, int preferredEdge, const QRectF &anchor, QSizeF positioningSize, qreal distance);

} // namespace qk::bubble
