/*
 * Turns a display id and an optional logical crop into the root-window pixels to read. captureRect
 * looks up the output and returns its full geometry for a null crop; otherwise it hands the Qt
 * screen's origin and ratio to devicePixelRect, which scales, rounds and clamps. The result is
 * written only on success.
 */
#include "platform/capture/ScreenCaptureGeometry.h"

#include "platform/capture/CaptureError.h"
#include "platform/desktop/X11Displays.h"

#include <QScreen>

#include <cmath>

namespace ScreenCaptureGeometry {

QRect devicePixelRect(const QRectF &logicalRect, const QRect &screenLogicalGeometry, qreal devicePixelRatio,
                      const QRect &outputPixelGeometry)
{
    if (logicalRect.isEmpty() || devicePixelRatio <= 0 || outputPixelGeometry.isEmpty())
        return {};
    const QPointF origin = screenLogicalGeometry.topLeft();
    const auto toDevice = [&](QPointF point) {
        // The offset within the screen is scaled, not the global position. With logical origin
        // 1920, pixel origin 2880 and ratio 1.5, x = 1930 maps to 2880 + 10 * 1.5 = 2895.
        return QPointF(outputPixelGeometry.x(), outputPixelGeometry.y()) + (point - origin) * devicePixelRatio;
    };
    const QPointF topLeft = toDevice(logicalRect.topLeft());
    const QPointF bottomRight = toDevice(logicalRect.bottomRight());
    // Compared with a small tolerance so that 0.1 + 0.2 style noise does not widen a whole-pixel region.
    constexpr double kTolerance = 1e-6;
    // The tolerance moves each edge inwards before rounding: a left edge of 10.9999999 gives 11,
    // not 10, and a right edge of 20.0000001 gives 20, not 21.
    const int left = int(std::floor(topLeft.x() + kTolerance));
    const int top = int(std::floor(topLeft.y() + kTolerance));
    const int right = int(std::ceil(bottomRight.x() - kTolerance));
    const int bottom = int(std::ceil(bottomRight.y() - kTolerance));
    if (right <= left || bottom <= top)
        return {};
    // QRect's corner constructor takes inclusive corners, while right and bottom are exclusive,
    // hence the - 1.
    return QRect(QPoint(left, top), QPoint(right - 1, bottom - 1)).intersected(outputPixelGeometry);
}

Error captureRect(quint32 displayId, const QRectF &logicalCrop, QRect *pixelRect)
{
    const QList<X11Displays::Output> outputs = X11Displays::outputs();
    const X11Displays::Output *output = nullptr;
    for (const X11Displays::Output &candidate : outputs) {
        if (candidate.id == displayId)
            output = &candidate;
    }
    if (!output || output->geometry.isEmpty())
        return Error(CaptureError::kDomain, CaptureError::UnknownDisplay,
                     QStringLiteral("No active display has the id %1").arg(displayId));
    // Null means width and height are both zero, whatever the position. A crop with only one of
    // them zero goes on and ends as EmptyRegion.
    if (logicalCrop.isNull()) {
        *pixelRect = output->geometry;
        return {};
    }
    // Without a Qt screen for the output (another platform plug-in), logical and device pixels coincide.
    QRect logicalGeometry = output->geometry;
    qreal ratio = 1.0;
    if (const QScreen *screen = X11Displays::screenForDisplayId(displayId)) {
        logicalGeometry = screen->geometry();
        ratio = screen->devicePixelRatio();
    }
    const QRect rect = devicePixelRect(logicalCrop, logicalGeometry, ratio, output->geometry);
    // A crop partly on the display passes, already clamped; only one with no pixel left is an
    // error.
    if (rect.isEmpty())
        return Error(CaptureError::kDomain, CaptureError::EmptyRegion,
                     QStringLiteral("The region (%1, %2, %3 x %4) lies outside display %5")
                         .arg(logicalCrop.x()).arg(logicalCrop.y()).arg(logicalCrop.width()).arg(logicalCrop.height())
                         .arg(displayId));
    *pixelRect = rect;
    return {};
}

} // namespace ScreenCaptureGeometry
