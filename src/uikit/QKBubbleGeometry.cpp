/*
 * Works out where a bubble window goes beside its anchor and the path that draws it. A style is
 * first brought into range by clamped(); fittingSide() then picks the side, frames() places the
 * window and the view inside it, and keptInside() moves the window onto the available area and
 * shifts the arrow to make up for it. outline() turns the view frame and that arrow offset into a
 * path. A Side tells where the bubble lies as seen from the anchor, so the arrow sits on the
 * opposite edge of the bubble. Coordinates grow downwards, and the functions keep no state.
 */
#include "uikit/QKBubbleGeometry.h"

#include <algorithm>
#include <cmath>

namespace qk::bubble {

namespace {

// Halves are taken in single precision.
qreal half(qreal value) { return qreal(float(value / 2)); }

bool isHorizontal(Side side) { return side == Side::Left || side == Side::Right; }

} // namespace

Side opposite(Side side)
{
    switch (side) {
    case Side::Left: return Side::Right;
    case Side::Right: return Side::Left;
    case Side::Above: return Side::Below;
    case Side::Below: return Side::Above;
    }
    return side;
}

// These codes differ from the edge codes below: 3 is above here but below there, so the two must
// not be mixed. Code 1 and unknown codes give below.
Side sideFromToastCode(int code)
{
    switch (code) {
    case 0: return Side::Left;
    case 2: return Side::Right;
    case 3: return Side::Above;
    default: return Side::Below;
    }
}

Side sideFromEdgeCode(int code)
{
    switch (code) {
    case 0: return Side::Left;
    case 1: return Side::Above;
    case 2: return Side::Right;
    default: return Side::Below;
    }
}

// The reverse of sideFromEdgeCode() for codes 0 to 3.
int edgeCodeFromSide(Side side)
{
    switch (side) {
    case Side::Left: return 0;
    case Side::Above: return 1;
    case Side::Right: return 2;
    case Side::Below: return 3;
    }
    return 3;
}

qreal clampedViewMargin(qreal margin) { return std::max<qreal>(margin, 0); }

// The border is limited to the margin around the view. The inner max keeps the upper bound from
// falling under 0, which std::clamp does not allow.
qreal clampedBorderWidth(qreal width, qreal viewMargin) { return std::clamp<qreal>(width, 0, std::max<qreal>(viewMargin, 0)); }

qreal clampedCornerRadius(qreal radius, QSizeF viewSize, qreal viewMargin, qreal arrowBaseWidth)
{
    const qreal shortSide = std::min(viewSize.width(), viewSize.height());
    // Two corners and the arrow base must fit on the short side. A 100 by 40 view with margin 5
    // and base 20 leaves (40 + 10 - 20) / 2 = 15 for the radius.
    const qreal limit = (shortSide + 2 * viewMargin - std::max<qreal>(arrowBaseWidth, 0)) / 2;
    return std::max<qreal>(0, std::min(radius, limit));
}

qreal clampedArrowBaseWidth(qreal base, QSizeF viewSize, qreal viewMargin, qreal cornerRadius,
                            bool drawsRoundCornerBesideArrow)
{
    const qreal shortSide = std::min(viewSize.width(), viewSize.height());
    // One corner is always subtracted, the second only when the corner beside the arrow is round.
    // With a short side of 50 and radius 15 the base may be 20 or 35.
    const qreal limit = shortSide + 2 * viewMargin - cornerRadius - (drawsRoundCornerBesideArrow ? cornerRadius : 0);
    return std::max<qreal>(0, std::min(base, limit));
}

Style clamped(Style style, QSizeF viewSize)
{
    // The margin comes first because the later limits are computed from it.
    style.viewMargin = clampedViewMargin(style.viewMargin);
    style.borderWidth = clampedBorderWidth(style.borderWidth, style.viewMargin);
    style.arrowHeight = std::max<qreal>(style.arrowHeight, 0);
    // A base never wider than the side it sits on, then the setters' order.
    style.arrowBaseWidth = std::clamp<qreal>(style.arrowBaseWidth, 0,
                                             std::min(viewSize.width(), viewSize.height()) + 2 * style.viewMargin);
    // The radius gives way to the arrow: it is cut to what the base leaves free, so a wide arrow
    // makes the corners smaller.
    style.cornerRadius = clampedCornerRadius(style.cornerRadius, viewSize, style.viewMargin, style.arrowBaseWidth);
    style.arrowBaseWidth = clampedArrowBaseWidth(style.arrowBaseWidth, viewSize, style.viewMargin, style.cornerRadius,
                                                 style.drawsRoundCornerBesideArrow);
    return style;
}

qreal arrowInset(const Style &style)
{
    // A base of 20 and a round corner of 15 give 25.
    return style.arrowBaseWidth / 2 + (style.drawsRoundCornerBesideArrow ? style.cornerRadius : 0);
}

Frames frames(const Style &style, QSizeF viewSize, Side side, const QRectF &anchor, QSizeF positioningSize,
              qreal distance)
{
    const qreal m = style.viewMargin;
    const qreal a = style.arrowHeight;
    // The view is placed relative to the window, and moves only when the arrow is on the window's
    // left or top edge.
    QRectF view(m, m, viewSize.width(), viewSize.height());
    qreal width = viewSize.width() + 2 * m;
    qreal height = viewSize.height() + 2 * m;
    // Room for the arrow is kept whether or not the arrow is drawn.
    switch (side) {
    case Side::Left: width += a; break;
    case Side::Right: view.translate(a, 0); width += a; break;
    case Side::Above: height += a; break;
    case Side::Below: view.translate(0, a); height += a; break;
    }

    const qreal midX = anchor.x() + half(anchor.width());
    const qreal anchorBottom = anchor.y() + anchor.height();
    // Without an arrow the window moves towards the anchor by this amount.
    const qreal inset = style.hasArrow ? 0 : arrowInset(style);
    const qreal pw = positioningSize.width();
    const qreal ph = positioningSize.height();
    qreal x = 0;
    qreal y = 0;
    switch (side) {
    case Side::Left:
        x = midX - width - half(pw) - distance + inset;
        y = anchorBottom - half(ph) - half(height);
        break;
    // A 100 by 40 view with margin 5 and arrow height 10 makes a 120 by 50 window. For an anchor
    // at (200, 300) of 40 by 20, the same positioning size and distance 4, x is 220 + 20 + 4 = 244
    // and y is 320 - 10 - 25 = 285, level with the anchor's middle.
    case Side::Right:
        x = midX + half(pw) + distance - inset;
        y = anchorBottom - half(ph) - half(height);
        break;
    case Side::Above:
        x = midX - half(width);
        y = anchorBottom - ph - distance - height + inset;
        break;
    case Side::Below:
        x = midX - half(width);
        y = anchorBottom + distance - inset;
        break;
    }
    return {QRectF(x, y, width, height), view, 0};
}

Side fittingSide(const Style &style, QSizeF viewSize, Side preferred, const QRectF &anchor, QSizeF positioningSize,
                 qreal distance, const QRectF &available)
{
    // Tests only the edge facing away from the anchor; touching the limit still fits.
    const auto leaves = [&](Side side) {
        const QRectF window = frames(style, viewSize, side, anchor, positioningSize, distance).window;
        switch (side) {
        case Side::Left: return window.left() < available.left();
        case Side::Right: return window.right() > available.right();
        case Side::Above: return window.top() < available.top();
        case Side::Below: return window.bottom() > available.bottom();
        }
        return false;
    };
    if (available.isEmpty() || !leaves(preferred))
        return preferred;
    // If both sides run out of room, the preferred one is kept.
    return leaves(opposite(preferred)) ? preferred : opposite(preferred);
}

QRectF shiftedInside(QRectF rect, const QRectF &available)
{
    if (available.isEmpty())
        return rect;
    // In an area from 0 to 100, a span from 90 to 130 moves by -30. One from 20 to 150 would start
    // at -30 after the first step, so it moves by -20 instead and begins at 0.
    const auto shift = [](qreal low, qreal high, qreal min, qreal max) {
        qreal by = 0;
        if (high > max)
            by = max - high;
        if (low + by < min)
            by = min - low; // larger than the area: its start shows
        return by;
    };
    rect.translate(shift(rect.left(), rect.right(), available.left(), available.right()),
                   shift(rect.top(), rect.bottom(), available.top(), available.bottom()));
    return rect;
}

Frames keptInside(Frames result, const Style &style, Side side, const QRectF &available)
{
    if (available.isEmpty())
        return result;
    const QRectF inside = shiftedInside(result.window, available);
    const bool alongX = !isHorizontal(side);
    const qreal shift = alongX ? inside.left() - result.window.left() : inside.top() - result.window.top();
    // Across the facing edge only when neither side has room: the window then covers part of
    // its anchor rather than leave the screen.
    result.window = inside;
    if (shift == 0)
        return result;
    // The arrow stays on the anchor as far as the straight part of the edge allows.
    const qreal body = (alongX ? result.view.width() : result.view.height()) + 2 * style.viewMargin;
    // For a body of 110, base 20 and round corner 15, room is 55 - 10 - 15 = 30. The floor of 0
    // keeps the clamp range below valid.
    const qreal room = std::max<qreal>(0, body / 2 - style.arrowBaseWidth / 2 -
                                             (style.drawsRoundCornerBesideArrow ? style.cornerRadius : 0));
    // The arrow moves against the window: a window pushed 45 to the left asks for +45 and gets 30.
    result.arrowOffset = std::clamp(-shift, -room, room);
    return result;
}

// Draws clockwise from the top left. Each arrow tip lies outside the body by the arrow height, so
// viewFrame must leave that room around it.
QPainterPath outline(const Style &style, const QRectF &viewFrame, Side side, qreal arrowOffset)
{
    const qreal m = style.viewMargin;
    const QRectF body = viewFrame.adjusted(-m, -m, m, m);
    // Edges move inwards to whole coordinates: a body from 0 to 110 is drawn from 1 to 109. The
    // middle comes from the unrounded body.
    const qreal minX = std::ceil(body.left() + 0.5);
    const qreal maxX = std::floor(body.right() - 0.5);
    const qreal minY = std::ceil(body.top() + 0.5);
    const qreal maxY = std::floor(body.bottom() - 0.5);
    const qreal midX = body.center().x() + (isHorizontal(side) ? 0 : arrowOffset);
    const qreal midY = body.center().y() + (isHorizontal(side) ? arrowOffset : 0);
    // Corners are square unless the style asks for a round corner beside the arrow, whatever the
    // radius.
    const qreal r = (style.cornerRadius > 0 && style.drawsRoundCornerBesideArrow) ? style.cornerRadius : 0;
    const qreal b = style.arrowBaseWidth / 2;
    const qreal a = style.arrowHeight;
    const bool arrow = style.hasArrow;

    QPainterPath path;
    path.moveTo(minX + r, minY);
    // Top edge, to the right; the arrow of a bubble below its anchor points up.
    if (side == Side::Below) {
        path.lineTo(midX - b, minY);
        if (arrow) {
            path.lineTo(midX, minY - a);
            path.lineTo(midX + b, minY);
        }
    }
    path.lineTo(maxX - r, minY);
    // Qt counts angles anticlockwise from the right, so starting at 90 and sweeping -90 runs from
    // the top of the corner to its right. The other corners follow in the same way.
    if (r > 0)
        path.arcTo(QRectF(maxX - 2 * r, minY, 2 * r, 2 * r), 90, -90);
    // Right edge, down.
    if (side == Side::Left) {
        path.lineTo(maxX, midY - b);
        if (arrow) {
            path.lineTo(maxX + a, midY);
            path.lineTo(maxX, midY + b);
        }
    }
    path.lineTo(maxX, maxY - r);
    if (r > 0)
        path.arcTo(QRectF(maxX - 2 * r, maxY - 2 * r, 2 * r, 2 * r), 0, -90);
    // Bottom edge, to the left.
    if (side == Side::Above) {
        path.lineTo(midX + b, maxY);
        if (arrow) {
            path.lineTo(midX, maxY + a);
            path.lineTo(midX - b, maxY);
        }
    }
    path.lineTo(minX + r, maxY);
    if (r > 0)
        path.arcTo(QRectF(minX, maxY - 2 * r, 2 * r, 2 * r), 270, -90);
    // Left edge, up.
    if (side == Side::Right) {
        path.lineTo(minX, midY + b);
        if (arrow) {
            path.lineTo(minX - a, midY);
            path.lineTo(minX, midY - b);
        }
    }
    path.lineTo(minX, minY + r);
    if (r > 0)
        path.arcTo(QRectF(minX, minY, 2 * r, 2 * r), 180, -90);
    path.closeSubpath();
    return path;
}

// Uses the edge codes of sideFromEdgeCode() and the same anchor points as frames(), but the size
// is taken as it is, with no margin or arrow added.
QRectF popoverFrame(QSizeF size, int preferredEdge, const QRectF &anchor, QSizeF positioningSize, qreal distance)
{
    const qreal w = size.width();
    const qreal h = size.height();
    const qreal midX = anchor.x() + half(anchor.width());
    const qreal anchorBottom = anchor.y() + anchor.height();
    const qreal pw = positioningSize.width();
    const qreal ph = positioningSize.height();
    switch (preferredEdge) {
    case 0: return QRectF(midX - w - half(pw) - distance, anchorBottom - half(h) - half(ph), w, h);
    case 1: return QRectF(midX - half(w), anchorBottom - ph - distance - h, w, h);
    case 2: return QRectF(midX + half(pw) + distance, anchorBottom - half(h) - half(ph), w, h);
    case 3: return QRectF(midX - half(w), anchorBottom + distance, w, h);
    // An unknown edge puts the left side on the anchor's middle and lines up the bottoms, ignoring
    // the distance.
    default: return QRectF(midX, anchorBottom - h, w, h);
    }
}

} // namespace qk::bubble
