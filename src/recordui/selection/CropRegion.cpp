#include "recordui/selection/CropRegion.h"

#include <cmath>

std::optional<CropRegion> committedRegion(const QRectF &selection, const X11ScreenMapping::Screen &screen,
                                          quint32 displayId)
{
    const QRectF cut = selection.intersected(QRectF(screen.logical));
    if (cut.isEmpty())
        return std::nullopt;
    // Whole points: edges to the nearest point, so fractions never reach the engine.
    const int left = int(std::lround(cut.left()));
    const int top = int(std::lround(cut.top()));
    int width = int(std::lround(cut.right())) - left;
    int height = int(std::lround(cut.bottom())) - top;
    const qreal ratio = screen.devicePixelRatio;
    const auto oddInPixels = [ratio](int points) { return std::lround(points * ratio) % 2 != 0; };
    while (width > 0 && oddInPixels(width))
        --width;
    while (height > 0 && oddInPixels(height))
        --height;
    if (width <= 0 || height <= 0)
        return std::nullopt;
    CropRegion region;
    region.rect = QRect(left, top, width, height);
    region.nativeRect = X11ScreenMapping::logicalToNative(QRectF(region.rect), screen);
    region.displayId = displayId;
    region.screenName = screen.name;
    region.scaleFactor = ratio;
    return region;
}
