/*
 * Composes and scales images as plain pixel data. addIcon works out a centred origin and hands
 * over to drawImageToImage, which paints on an ARGB copy, so the caller's destination image stays
 * unchanged.
 */
#include "uikit/QKImage.h"

#include "platform/core/Log.h"

#include <QPainter>

namespace qk {

QImage bitmapImageRepresentation(const QImage &image)
{
    if (image.width() < 1 || image.height() < 1)
        return {};
    return image.convertToFormat(QImage::Format_ARGB32);
}

QImage drawImageToImage(const QImage &image, const QImage &destImage, const QPointF &point)
{
    QImage bitmap = bitmapImageRepresentation(destImage);
    if (bitmap.isNull()) {
        LOG_WARN(QStringLiteral("Rep is nil"));
        return {};
    }
    // The point is measured upwards from the bottom edge; the painter measures downwards.
    const QPointF topLeft(point.x(), bitmap.height() - point.y() - image.height());
    QPainter painter(&bitmap);
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    painter.drawImage(topLeft, image);
    // The painter must let go of the bitmap before the bitmap is returned.
    painter.end();
    return bitmap;
}

QImage addIcon(const QImage &base, const QImage &icon)
{
    // A base 100 wide and an icon 20 wide give x = 40. An icon larger than the base gets a
    // negative origin and is cropped evenly.
    const QPointF origin((base.width() - icon.width()) / 2.0, (base.height() - icon.height()) / 2.0);
    return drawImageToImage(icon, base, origin);
}

QSize pixelsSize(const QImage &image) { return image.isNull() ? QSize(0, 0) : image.size(); }

QImage resizedImageWithNewSize(const QImage &image, const QSize &size)
{
    if (image.isNull() || size.isEmpty())
        return {};
    return image.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

} // namespace qk
