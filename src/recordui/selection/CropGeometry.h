#pragma once

#include <QPointF>
#include <QRect>
#include <QRectF>
#include <QSizeF>
#include <QString>

#include <array>
#include <optional>

// The geometry rules of region selection, shared by the selection overlay, the
// resizable crop overlay and their border. All in the overlay's own coordinates (Qt
// logical points, origin at the top-left of the screen the overlay covers, y down).
// "Lower" and "upper" keep their meaning on screen: the lower edge is the larger y.
namespace CropGeometry {

// The border frame lies 6 points outside the region on every side.
constexpr qreal kBorderInset = 6;
// Handle squares at the corners and edge middles of the border frame.
constexpr qreal kHandleSize = 10;
// A region drawn smaller than this grows to it; a resize never makes a border side smaller.
constexpr qreal kMinimumSide = 64;
// While resizing, the pointer is held this far inside the overlay's edges.
constexpr qreal kResizeClamp = 12;
// The toolbar's lower edge sits this far above the border's lower edge.
constexpr qreal kToolbarLift = 10;
// The size indicator overlaps the border's lower edge by this much.
constexpr qreal kIndicatorOverlap = 5;

// The eight handles, in their fixed order: lower left first, then round the border
// counter-clockwise as seen on screen.
enum class Handle { LowerLeft, LowerMiddle, LowerRight, RightMiddle, UpperRight, UpperMiddle, UpperLeft, LeftMiddle };
constexpr int kHandleCount = 8;

QRectF borderFrameFor(const QRectF &region);
QRectF regionForBorderFrame(const QRectF &border);

// The handle's position on a border of `size` (border coordinates).
QPointF handlePosition(Handle handle, const QSizeF &size);
// Its square (border coordinates): 10 x 10, inside the border frame.
QRectF handleSquare(Handle handle, const QSizeF &size);
// Its white inner dot: 6 x 6, centred in the square.
QRectF handleDot(Handle handle, const QSizeF &size);
// The handle whose square holds `point` (border coordinates); none outside them.
std::optional<Handle> handleAt(const QPointF &point, const QSizeF &size);
// The handle position nearest to `point` (ties go to the later handle in the order).
Handle nearestHandle(const QPointF &point, const QSizeF &size);

// The area inside the border frame that shows the hand cursors (border coordinates).
QRectF contentTrackRect(const QSizeF &size);

// Which cursor a pointer at `point` (border coordinates) shows; none when the border
// sets no cursor there (outside its parts, or with the handles hidden).
std::optional<Qt::CursorShape> cursorAt(const QPointF &point, const QSizeF &size, bool handlesHidden, bool dragging);

// Half-open containment: left and top edges inside, right and bottom edges outside.
bool isPointInRect(const QPointF &point, const QRectF &rect);

// The toolbar's top-left corner for a toolbar of `toolbarSize` and a border frame:
// centred on the region, its lower edge 10 points above the border's lower edge.
QPointF toolbarOrigin(const QRectF &border, const QSizeF &toolbarSize);
// The indicator's frame for a text of `textSize`: right-aligned with the border frame,
// hanging below its lower edge with a 5-point overlap; none when the border frame is
// narrower than the text (plus 10).
std::optional<QRectF> indicatorFrame(const QRectF &border, const QSizeF &textSize);
// A pointer on the overlay's last row or column of points stands for the overlay's far
// edge: a drag that reaches the last pixel of the screen takes that pixel in.
QPointF drawnPoint(const QPointF &point, const QSizeF &bounds);

// The border frame as drawn on an overlay of `bounds`: the part of it on the overlay, so a
// region that touches or crosses the overlay's edge keeps its whole line and handles on
// the screen, moved inwards to that edge. The whole frame when none of it is there.
QRectF shownBorderFrame(const QRectF &border, const QSizeF &bounds);

// What the overlay shows around a region, and where.
struct PartsInput
{
    QRectF border;           // the border frame (overlay coordinates)
    QSizeF bounds;           // the overlay's size
    QRectF area;             // the part of the overlay no panel covers
    bool borderShown = true; // the line and the handles show
    QSizeF toolbarSize;
    bool toolbarShown = false;
    QSizeF textSize;         // the size text or the hint
};
struct PartsLayout
{
    QRectF border;                  // the border view's frame (shownBorderFrame)
    QRectF toolbar;                 // the toolbar's frame
    std::optional<QRectF> indicator; // the text's frame; none on a frame narrower than the text (plus 10)
};
// The toolbar goes inside the region, centred, 10 points above the border's lower edge;
// where that would cover the line or a handle (a small region) it goes below the border,
// else above it. The text hangs below the border's lower edge at its right end; where that
// leaves the usable area or meets the toolbar or a handle, it goes above the border, then
// inside the region at its lower right, then at its upper right. Both are placed by the
// part of the border in the usable area and kept whole in it.
PartsLayout partsLayout(const PartsInput &input);
// The part of an indicator frame the text is drawn in (left-aligned: the last 10 points stay empty).
QRectF indicatorTextRect(const QRectF &frame);

// What a region commits to on a screen `screen` (any coordinates, the region's): the part
// on the screen, with whole-point edges and a width and height even in device pixels of
// `devicePixelRatio` (the encoder's pictures need even sizes). Empty when nothing is left.
QRect committedRect(const QRectF &region, const QRectF &screen, qreal devicePixelRatio);

// Size texts: rounded while pressed ("%0.fX%.0f"), truncated while dragging ("%lldX%lld").
QString roundedSizeText(const QSizeF &size);
QString truncatedSizeText(const QSizeF &size);

// A resize of `border` by the handle `anchor`, the pointer going from `from` to `to`
// (overlay coordinates, `to` already clamped): the edges the handle stands on follow
// the pointer; a side that would fall below 64 points keeps its old place and size.
QRectF resized(const QRectF &border, Handle anchor, const QPointF &from, const QPointF &to);

// `point` held 12 points inside an overlay of `bounds` size.
QPointF clampedForResize(const QPointF &point, const QSizeF &bounds);

} // namespace CropGeometry
