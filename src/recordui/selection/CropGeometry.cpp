/*
 * Holds the stateless arithmetic of region selection: converting between region and border frame,
 * hit-testing handles, resizing, placing the toolbar and size text, and rounding the final
 * rectangle. The frame is the region grown by a fixed inset, and handle functions work relative to
 * the frame's top-left corner, so callers subtract that corner from overlay points first. Hit
 * tests share one half-open containment rule. The layout function builds on the smaller helpers
 * and tries places in order of preference until one fits.
 */
#include "recordui/selection/CropGeometry.h"

#include <QLineF>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <vector>

namespace CropGeometry {

// A 100 x 50 region at (20, 30) gets a 112 x 62 frame at (14, 24); regionForBorderFrame is the
// exact reverse, so both must use the same inset.
QRectF borderFrameFor(const QRectF &region)
{
    return region.adjusted(-kBorderInset, -kBorderInset, kBorderInset, kBorderInset);
}

QRectF regionForBorderFrame(const QRectF &border)
{
    return border.adjusted(kBorderInset, kBorderInset, -kBorderInset, -kBorderInset);
}

// Returns exactly 0, w or h for an edge; handleSquare and resized recognise the edges by comparing
// with these values.
QPointF handlePosition(Handle handle, const QSizeF &size)
{
    const qreal w = size.width();
    const qreal h = size.height();
    switch (handle) {
    case Handle::LowerLeft: return {0, h};
    case Handle::LowerMiddle: return {w / 2, h};
    case Handle::LowerRight: return {w, h};
    case Handle::RightMiddle: return {w, h / 2};
    case Handle::UpperRight: return {w, 0};
    case Handle::UpperMiddle: return {w / 2, 0};
    case Handle::UpperLeft: return {0, 0};
    case Handle::LeftMiddle: return {0, h / 2};
    }
    return {};
}

QRectF handleSquare(Handle handle, const QSizeF &size)
{
    const QPointF p = handlePosition(handle, size);
    // The square lies inside the border frame: a handle on an edge is pulled inwards. A
    // middle handle of an odd side sits on whole points, so it is drawn sharp.
    const auto middle = [](qreal at) { return std::floor(at - kHandleSize / 2); };
    // On a 112-point width the squares start at 0, 51 and 102; on 113 the middle one starts at
    // floor(51.5) = 51.
    const qreal x = p.x() <= 0 ? 0 : (p.x() >= size.width() ? size.width() - kHandleSize : middle(p.x()));
    const qreal y = p.y() <= 0 ? 0 : (p.y() >= size.height() ? size.height() - kHandleSize : middle(p.y()));
    return QRectF(x, y, kHandleSize, kHandleSize);
}

QRectF handleDot(Handle handle, const QSizeF &size)
{
    return handleSquare(handle, size).adjusted(2, 2, -2, -2);
}

// On a small border the squares can overlap; the first handle in enum order then wins.
std::optional<Handle> handleAt(const QPointF &point, const QSizeF &size)
{
    for (int i = 0; i < kHandleCount; ++i) {
        const auto handle = Handle(i);
        if (isPointInRect(point, handleSquare(handle, size)))
            return handle;
    }
    return std::nullopt;
}

Handle nearestHandle(const QPointF &point, const QSizeF &size)
{
    Handle best = Handle::LowerLeft;
    // Also a cut-off: if every handle is more than 3000 points away, the result stays LowerLeft.
    qreal bestDistance = 3000;
    for (int i = 0; i < kHandleCount; ++i) {
        const qreal distance = QLineF(point, handlePosition(Handle(i), size)).length();
        if (distance <= bestDistance) {
            bestDistance = distance;
            best = Handle(i);
        }
    }
    return best;
}

// A side below 20 points gives a negative extent, which isPointInRect never matches.
QRectF contentTrackRect(const QSizeF &size)
{
    return QRectF(10, 10, size.width() - 20, size.height() - 20);
}

// The strip of border line between two handles belongs to neither test and yields no cursor: on a
// 112 x 62 border, (30, 5) gives none.
std::optional<Qt::CursorShape> cursorAt(const QPointF &point, const QSizeF &size, bool handlesHidden, bool dragging)
{
    if (handlesHidden)
        return std::nullopt;
    if (const std::optional<Handle> handle = handleAt(point, size)) {
        switch (*handle) {
        case Handle::LowerLeft:
        case Handle::UpperRight: return Qt::SizeBDiagCursor;
        case Handle::LowerRight:
        case Handle::UpperLeft: return Qt::SizeFDiagCursor;
        case Handle::LowerMiddle:
        case Handle::UpperMiddle: return Qt::SizeVerCursor;
        case Handle::RightMiddle:
        case Handle::LeftMiddle: return Qt::SizeHorCursor;
        }
    }
    if (isPointInRect(point, contentTrackRect(size)))
        return dragging ? Qt::ClosedHandCursor : Qt::OpenHandCursor;
    return std::nullopt;
}

// Unlike QRectF::contains, leaves out the right and bottom edges, so a point shared by two
// adjoining rectangles belongs to just one.
bool isPointInRect(const QPointF &point, const QRectF &rect)
{
    return point.x() >= rect.left() && point.x() < rect.right() && point.y() >= rect.top() && point.y() < rect.bottom();
}

QPointF toolbarOrigin(const QRectF &border, const QSizeF &toolbarSize)
{
    return QPointF(border.x() + border.width() / 2 - toolbarSize.width() / 2,
                   border.bottom() - kToolbarLift - toolbarSize.height());
}

QPointF drawnPoint(const QPointF &point, const QSizeF &bounds)
{
    // With a width of 1920, 1919 and 1919.5 become 1920, while 1918 and values from 1920 on stay
    // as they are.
    const auto snapped = [](qreal value, qreal edge) { return value >= edge - 1 && value < edge ? edge : value; };
    return QPointF(snapped(point.x(), bounds.width()), snapped(point.y(), bounds.height()));
}

QRectF shownBorderFrame(const QRectF &border, const QSizeF &bounds)
{
    const QRectF part = border.intersected(QRectF(QPointF(0, 0), bounds));
    // An empty intersection would leave no size to place handles on, hence the fallback to the
    // whole frame.
    return part.isEmpty() ? border : part;
}

// The 10 points left out equal a handle's width, so right-aligned text stops where the right
// corner handles begin.
QRectF indicatorTextRect(const QRectF &frame) { return frame.adjusted(0, 0, -10, 0); }

namespace {

constexpr qreal kOutsideGap = 4;

// Shifts a box into the area without resizing it. The inner max keeps the upper limit from falling
// below the lower one, which std::clamp does not allow: a 120-wide box in an area from 0 to 100 is
// pinned to 0 and sticks out on the right.
QPointF keptIn(const QPointF &origin, const QSizeF &size, const QRectF &area)
{
    return QPointF(std::clamp(origin.x(), area.left(), std::max(area.left(), area.right() - size.width())),
                   std::clamp(origin.y(), area.top(), std::max(area.top(), area.bottom() - size.height())));
}

bool meetsAny(const QRectF &rect, const std::vector<QRectF> &parts)
{
    return std::any_of(parts.begin(), parts.end(), [&](const QRectF &part) { return rect.intersects(part); });
}

} // namespace

// Settles the toolbar before the text, because a visible toolbar is one of the things the text
// must avoid.
PartsLayout partsLayout(const PartsInput &input)
{
    PartsLayout layout;
    const QRectF shown = shownBorderFrame(input.border, input.bounds);
    layout.border = shown;
    // An empty area means that no part is reserved, so the whole overlay is usable.
    const QRectF area = input.area.isEmpty() ? QRectF(QPointF(0, 0), input.bounds) : input.area;
    const QRectF inArea = shown.intersected(area);
    // Placement follows the visible part of the border, so a region partly under a panel still has
    // its toolbar centred on what can be seen. With nothing visible, the drawn frame serves
    // instead.
    const QRectF base = inArea.isEmpty() ? shown : inArea;
    const QRectF inside = shown.adjusted(kBorderInset, kBorderInset, -kBorderInset, -kBorderInset);

    // What the toolbar and the text must not cover: the handles, and the line itself.
    std::vector<QRectF> handles;
    std::vector<QRectF> line;
    if (input.borderShown) {
        for (int i = 0; i < kHandleCount; ++i)
            handles.push_back(handleSquare(Handle(i), shown.size()).translated(shown.topLeft()));
        const qreal w = shown.width();
        const qreal h = shown.height();
        const QPointF at = shown.topLeft();
        // Four strips as thick as the inset, rather than the whole frame, so the inside remains
        // free for the toolbar and the text.
        line = {QRectF(0, 0, w, kBorderInset).translated(at), QRectF(0, h - kBorderInset, w, kBorderInset).translated(at),
                QRectF(0, 0, kBorderInset, h).translated(at), QRectF(w - kBorderInset, 0, kBorderInset, h).translated(at)};
    }
    const auto whollyIn = [&](const QRectF &rect) { return area.contains(rect); };

    // The toolbar.
    const QSizeF bar = input.toolbarSize;
    // Each candidate is already shifted into the area, so it may no longer sit at its ideal place;
    // the tests below check for that.
    const QRectF inRegion(keptIn(toolbarOrigin(base, bar), bar, area), bar);
    const qreal centredX = base.center().x() - bar.width() / 2;
    const QRectF below(keptIn(QPointF(centredX, shown.bottom() + kOutsideGap), bar, area), bar);
    const QRectF above(keptIn(QPointF(centredX, shown.top() - kOutsideGap - bar.height()), bar, area), bar);
    layout.toolbar = inRegion;
    // A toolbar of 200 x 40 on a 112 x 62 border at (400, 300) cannot fit inside, so it moves
    // below, to (356, 366), if the area reaches down to 406.
    if (input.borderShown && !(inside.contains(inRegion) && !meetsAny(inRegion, handles))) {
        // Tests the unshifted y with the shifted x: sliding sideways is fine, but a bar that had
        // to be pushed up would land on the border. If above fails as well, the place inside the
        // region stays.
        if (whollyIn(QRectF(QPointF(below.x(), shown.bottom() + kOutsideGap), bar)) && !below.intersects(shown))
            layout.toolbar = below;
        else if (whollyIn(QRectF(QPointF(above.x(), shown.top() - kOutsideGap - bar.height()), bar)) &&
                 !above.intersects(shown))
            layout.toolbar = above;
    }

    // The text.
    const QSizeF frameSize(input.textSize.width() + 10, input.textSize.height());
    // Leaves the indicator unset, which means no text is shown.
    if (shown.width() < frameSize.width())
        return layout;
    std::vector<QRectF> avoided = handles;
    if (input.toolbarShown)
        avoided.push_back(layout.toolbar);
    const QRectF hanging(QPointF(base.right() - frameSize.width(), base.bottom() - kIndicatorOverlap), frameSize);
    const QRectF candidates[] = {
        hanging,
        QRectF(QPointF(base.right() - frameSize.width(), shown.top() - frameSize.height()), frameSize),
        // Inside, the text clear of the right handles' column and of the lower or upper handles' row.
        QRectF(QPointF(base.right() - frameSize.width(), base.bottom() - kHandleSize - frameSize.height()), frameSize),
        QRectF(QPointF(base.right() - frameSize.width(), base.top() + kHandleSize), frameSize),
    };
    for (std::size_t i = 0; i < std::size(candidates); ++i) {
        const QRectF &frame = candidates[i];
        // The frame must fit the area whole, but collisions count for the text part alone, since
        // the last 10 points are empty.
        const QRectF text = indicatorTextRect(frame);
        // The hanging place overlaps the lower line by design; the others keep off it.
        if (whollyIn(frame) && !meetsAny(text, avoided) && (i == 0 || !meetsAny(text, line))) {
            layout.indicator = frame;
            return layout;
        }
    }
    // When each place collides, the text is still shown: the hanging place is used, shifted into
    // the area, even if it covers something.
    layout.indicator = QRectF(keptIn(hanging.topLeft(), frameSize, area), frameSize);
    return layout;
}

// Keeps the left and top edges where rounding puts them and takes any excess from the right and
// bottom.
QRect committedRect(const QRectF &region, const QRectF &screen, qreal devicePixelRatio)
{
    const QRectF cut = region.intersected(screen);
    if (cut.isEmpty())
        return {};
    // Whole points: edges to the nearest point, so fractions never reach the engine.
    const int left = int(std::lround(cut.left()));
    const int top = int(std::lround(cut.top()));
    // Rounds the edges and subtracts, instead of rounding the width: 10.4 to 111.2 becomes 10 to
    // 111, so 101, and at ratio 1 the loop below makes it 100.
    int width = int(std::lround(cut.right())) - left;
    int height = int(std::lround(cut.bottom())) - top;
    const auto oddInPixels = [devicePixelRatio](int points) { return std::lround(points * devicePixelRatio) % 2 != 0; };
    // Evenness is tested in device pixels, so an even point width can still shrink: at ratio 1.5,
    // 102 points are 153 pixels, while 101 round to 152 and are kept.
    while (width > 0 && oddInPixels(width))
        --width;
    while (height > 0 && oddInPixels(height))
        --height;
    // A side can shrink to nothing, as 1 point does at ratio 1; the result is then an empty
    // rectangle.
    if (width <= 0 || height <= 0)
        return {};
    return QRect(left, top, width, height);
}

// Gives the preferred hanging place without looking at the usable area, the toolbar or the
// handles; partsLayout does that.
std::optional<QRectF> indicatorFrame(const QRectF &border, const QSizeF &textSize)
{
    const qreal w = textSize.width() + 10;
    const qreal h = textSize.height();
    if (border.width() < w)
        return std::nullopt;
    return QRectF(border.right() - w, border.bottom() - kIndicatorOverlap, w, h);
}

// A width of 100.6 reads 101 here and 100 in truncatedSizeText, so the text can change by one
// between press and drag.
QString roundedSizeText(const QSizeF &size)
{
    return QStringLiteral("%1X%2").arg(std::round(size.width()), 0, 'f', 0).arg(std::round(size.height()), 0, 'f', 0);
}

QString truncatedSizeText(const QSizeF &size)
{
    return QStringLiteral("%1X%2").arg(qint64(size.width())).arg(qint64(size.height()));
}

QRectF resized(const QRectF &border, Handle anchor, const QPointF &from, const QPointF &to)
{
    const QPointF anchorPosition = handlePosition(anchor, border.size());
    // Exact comparison works because handlePosition hands back these very values. A corner matches
    // one edge on each axis and moves both; a middle handle matches on one axis and leaves the
    // other alone.
    const bool movesLeft = anchorPosition.x() == 0;
    const bool movesRight = anchorPosition.x() == border.width();
    const bool movesTop = anchorPosition.y() == 0;
    const bool movesBottom = anchorPosition.y() == border.height();
    const qreal dx = to.x() - from.x();
    const qreal dy = to.y() - from.y();

    QRectF result = border;
    if (movesLeft)
        result.setLeft(border.left() + dx);
    else if (movesRight)
        result.setRight(border.right() + dx);
    if (movesTop)
        result.setTop(border.top() + dy);
    else if (movesBottom)
        result.setBottom(border.bottom() + dy);

    // The side is restored, not cut to the minimum: pulling the right edge of a 112-wide border
    // left by 60 would give 52, so it stays 112. This also rejects an edge dragged past its
    // opposite, where the width is negative. Height is judged separately, so one side can follow
    // while the other holds.
    if (result.width() < kMinimumSide) {
        result.setLeft(border.left());
        result.setWidth(border.width());
    }
    if (result.height() < kMinimumSide) {
        result.setTop(border.top());
        result.setHeight(border.height());
    }
    return result;
}

// The upper limit is applied last and wins on an overlay under 24 points: with a width of 20, x
// becomes 8.
QPointF clampedForResize(const QPointF &point, const QSizeF &bounds)
{
    return QPointF(std::min(std::max(point.x(), kResizeClamp), bounds.width() - kResizeClamp),
                   std::min(std::max(point.y(), kResizeClamp), bounds.height() - kResizeClamp));
}

} // namespace CropGeometry
