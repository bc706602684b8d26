#pragma once

#include "platform/core/Error.h"

#include <QRect>
#include <QRectF>

// Where on the X root window a capture of a display (or of a region of it) reads its
// pixels. Regions arrive in Qt's global logical coordinates; the grab works in device
// pixels of the root window.
namespace ScreenCaptureGeometry {

// `logicalRect` mapped from the screen's logical geometry onto the output's pixel
// geometry (rounded outwards to whole pixels) and clamped to the output. Empty when
// the region does not meet the output.
QRect devicePixelRect(const QRectF &logicalRect, const QRect &screenLogicalGeometry, qreal devicePixelRatio,
                      const QRect &outputPixelGeometry);

// The root-window rectangle to grab for display `displayId` (a RandR output id) and
// `logicalCrop` (the null rectangle: the whole display). Errors of the domain
// CaptureError::kDomain for an unknown display or a region off the display. Reads the
// Qt screens: main thread only.
Error captureRect(quint32 displayId, const QRectF &logicalCrop, QRect *pixelRect);

} // namespace ScreenCaptureGeometry
