/*
 * Finds screens through QGuiApplication and does placement arithmetic on plain rectangles. The
 * frame search takes its rectangles as arguments, so it runs without real screens, and the
 * functions share no state.
 */
#include "uikit/QKScreen.h"

#include <QCursor>
#include <QGuiApplication>
#include <QScreen>

#include <cmath>

namespace qk {

int indexOfFrameContaining(const QList<QRect> &frames, const QPoint &point)
{
    for (int i = 0; i < frames.size(); ++i) {
        if (frames.at(i).contains(point))
            return i;
    }
    return -1;
}

QScreen *currentScreenForMouseLocation()
{
    const QList<QScreen *> screens = QGuiApplication::screens();
    // Filled in the order of `screens`, so an index into one list fits the other.
    QList<QRect> frames;
    for (const QScreen *screen : screens)
        frames.append(screen->geometry());
    const int index = indexOfFrameContaining(frames, QCursor::pos());
    return index < 0 ? nullptr : screens.at(index);
}

QPointF convertPointToScreenCoordinates(const QRectF &screenFrame, const QPointF &point)
{
    const float x = std::fabs(std::fabs(float(screenFrame.x())) - std::fabs(float(point.x())));
    const float y = float(point.y()) - float(screenFrame.y());
    return {x, y};
}

QPointF flipPoint(const QRectF &screenFrame, const QPointF &point)
{
    return {point.x(), screenFrame.height() - point.y()};
}

QRect centeredRect(const QSize &size, const QRect &area)
{
    // floor() rounds down for negative gaps too: a width of 103 in an area of 100 gives -1.5,
    // which becomes -2, where integer division would give -1.
    const int x = area.x() + int(std::floor((area.width() - size.width()) / 2.0));
    const int y = area.y() + int(std::floor((area.height() - size.height()) / 2.0));
    return QRect(QPoint(x, y), size);
}

QRect mainScreenAvailableArea()
{
    const QScreen *screen = QGuiApplication::primaryScreen();
    return screen ? screen->availableGeometry() : QRect();
}

} // namespace qk
