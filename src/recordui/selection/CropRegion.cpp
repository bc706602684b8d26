/*
 * Cuts and rounds the selection first and derives the native rectangle from that rounded result,
 * so both rectangles describe one area; an empty cut ends the work before any field is filled.
 */
#include "recordui/selection/CropRegion.h"

#include "recordui/selection/CropGeometry.h"

std::optional<CropRegion> committedRegion(const QRectF &selection, const X11ScreenMapping::Screen &screen,
                                          quint32 displayId)
{
    const qreal ratio = screen.devicePixelRatio;
    const QRect rect = CropGeometry::committedRect(selection, QRectF(screen.logical), ratio);
    if (rect.isEmpty())
        return std::nullopt;
    CropRegion region;
    region.rect = rect;
    region.nativeRect = X11ScreenMapping::logicalToNative(QRectF(region.rect), screen);
    region.displayId = displayId;
    region.screenName = screen.name;
    region.scaleFactor = ratio;
    return region;
}
