#pragma once

#include <QImage>
#include <QPointF>
#include <QSize>

// Image helpers. Points are pixels here: QImage carries no separate point size.
namespace qk {

// A 32-bit ARGB copy of the image; null when it is empty.
QImage bitmapImageRepresentation(const QImage &image);
// The base image with the icon drawn over its centre at the icon's own size; null (and a
// log line) when the base image is empty.
QImage addIcon(const QImage &base, const QImage &icon);
// `image` drawn onto `destImage` with its lower-left corner at `point`, the point measured
// from the destination's lower-left corner; null (and a log line) when the destination is empty.
QImage drawImageToImage(const QImage &image, const QImage &destImage, const QPointF &point);
QSize pixelsSize(const QImage &image);
// A smooth resize to the new size; null for a null image.
QImage resizedImageWithNewSize(const QImage &image, const QSize &size);

} // namespace qk
