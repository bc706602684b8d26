/*
 * Converts positions and rectangles between the X root window's device pixels and Qt's logical
 * coordinates. screens() takes a snapshot of Qt's screens with both geometries, the index
 * functions choose the screen a rectangle or point belongs to, and the conversions scale around
 * that screen's top left corner. Nothing is cached, so a list is only as current as the call that
 * made it.
 */
#include "platform/desktop/X11ScreenMapping.h"

#include <QGuiApplication>
#include <QScreen>

#include <cmath>

namespace X11ScreenMapping {

Screen screenFromLogical(const QString &name, const QRect &logical, qreal ratio)
{
    Screen screen;
    screen.name = name;
    screen.logical = logical;
    screen.devicePixelRatio = ratio > 0 ? ratio : 1.0;
    // Only the size is scaled, as both systems share the screen's origin. A logical 1280x720 at
    // (1920, 0) with ratio 1.5 becomes 1920x1080 at (1920, 0).
    screen.native = QRect(logical.topLeft(), QSize(qRound(logical.width() * screen.devicePixelRatio),
                                                   qRound(logical.height() * screen.devicePixelRatio)));
    return screen;
}

QList<Screen> screens()
{
    QList<Screen> result;
    const QList<QScreen *> qtScreens = QGuiApplication::screens();
    for (const QScreen *screen : qtScreens)
        result.append(screenFromLogical(screen->name(), screen->geometry(), screen->devicePixelRatio()));
    return result;
}

namespace {

qreal overlapArea(const QRectF &a, const QRectF &b)
{
    const QRectF common = a.intersected(b);
    return common.isEmpty() ? 0.0 : common.width() * common.height();
}

// The screen that holds the centre wins, else the one with the largest overlap, else -1. Right and
// bottom edges are exclusive, so a centre at x = 1920 between two adjoining screens belongs to the
// right one. On equal overlaps the earlier screen stays.
template <typename AreaOf>
int screenIndexFor(const QList<Screen> &screens, const QRectF &rect, AreaOf areaOf)
{
    const QPointF centre = rect.center();
    for (int i = 0; i < screens.size(); ++i) {
        const QRectF area = areaOf(screens[i]);
        if (centre.x() >= area.left() && centre.x() < area.right() && centre.y() >= area.top() &&
            centre.y() < area.bottom())
            return i;
    }
    int best = -1;
    qreal bestArea = 0;
    for (int i = 0; i < screens.size(); ++i) {
        const qreal area = overlapArea(rect, areaOf(screens[i]));
        if (area > bestArea) {
            bestArea = area;
            best = i;
        }
    }
    return best;
}

} // namespace

int screenIndexForNative(const QList<Screen> &screens, const QRect &native)
{
    // Converted before the centre is taken, since QRect's own centre is rounded to whole pixels.
    return screenIndexFor(screens, QRectF(native), [](const Screen &s) { return QRectF(s.native); });
}

int screenIndexForLogical(const QList<Screen> &screens, const QRectF &logical)
{
    return screenIndexFor(screens, logical, [](const Screen &s) { return QRectF(s.logical); });
}

int screenIndexForLogicalPoint(const QList<Screen> &screens, const QPointF &point)
{
    // A point has no area to overlap with, so outside all screens there is no second choice.
    for (int i = 0; i < screens.size(); ++i) {
        const QRectF area(screens[i].logical);
        if (point.x() >= area.left() && point.x() < area.right() && point.y() >= area.top() &&
            point.y() < area.bottom())
            return i;
    }
    return -1;
}

QPointF nativeToLogical(const QPointF &native, const Screen &screen)
{
    // With origin (1920, 0) and ratio 1.5, native (2070, 150) lies 150 pixels in and gives logical
    // (2020, 100).
    return QPointF(screen.logical.topLeft()) + (native - QPointF(screen.native.topLeft())) / screen.devicePixelRatio;
}

QRectF nativeToLogical(const QRect &native, const Screen &screen)
{
    return QRectF(nativeToLogical(QPointF(native.topLeft()), screen),
                  QSizeF(native.size()) / screen.devicePixelRatio);
}

QRectF nativeToLogical(const QRect &native, const QList<Screen> &screens)
{
    // One screen's ratio scales the whole rectangle, even where it reaches onto another. Off all
    // screens it is returned unscaled.
    const int index = screenIndexForNative(screens, native);
    return index < 0 ? QRectF(native) : nativeToLogical(native, screens[index]);
}

QPointF logicalToNative(const QPointF &logical, const Screen &screen)
{
    return QPointF(screen.native.topLeft()) + (logical - QPointF(screen.logical.topLeft())) * screen.devicePixelRatio;
}

QRect logicalToNative(const QRectF &logical, const Screen &screen)
{
    if (logical.isEmpty())
        return {};
    // Rounding goes outwards so that partly covered pixels are included: at ratio 1.25 and origin
    // 0, x from 10 to 20 becomes 12.5 to 25, thus 12 to 25. The tolerance keeps floating-point
    // noise, such as 25.0000000001, from adding a pixel.
    constexpr double kTolerance = 1e-6;
    const QPointF topLeft = logicalToNative(logical.topLeft(), screen);
    const QPointF bottomRight = logicalToNative(logical.bottomRight(), screen);
    const int left = int(std::floor(topLeft.x() + kTolerance));
    const int top = int(std::floor(topLeft.y() + kTolerance));
    const int right = int(std::ceil(bottomRight.x() - kTolerance));
    const int bottom = int(std::ceil(bottomRight.y() - kTolerance));
    // A sliver thinner than the tolerances can round to nothing and gives an empty rectangle.
    if (right <= left || bottom <= top)
        return {};
    return QRect(left, top, right - left, bottom - top);
}

} // namespace X11ScreenMapping
