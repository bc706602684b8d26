/*
 * Keeps the newest frame and draws it at the next paint event, so frames arriving faster than
 * painting replace each other.
 */
#include "platform/capture/CameraPreviewWidget.h"

#include <QPainter>

CameraPreviewWidget::CameraPreviewWidget(QWidget *parent)
    : QWidget(parent)
{
    // paintEvent() fills the whole widget, so Qt need not clear it first.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void CameraPreviewWidget::setFrame(const QImage &frame)
{
    m_frame = frame;
    update();
}

QRectF CameraPreviewWidget::aspectFillRect(const QSize &frameSize, const QSize &size)
{
    if (frameSize.isEmpty() || size.isEmpty())
        return {};
    // The larger ratio covers both sides: 640x480 in 320x180 scales by 0.5 to 320x240, placed at y
    // = -30.
    const qreal scale = std::max(qreal(size.width()) / frameSize.width(), qreal(size.height()) / frameSize.height());
    const QSizeF scaled(frameSize.width() * scale, frameSize.height() * scale);
    return QRectF(QPointF((size.width() - scaled.width()) / 2, (size.height() - scaled.height()) / 2), scaled);
}

void CameraPreviewWidget::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), backgroundColor());
    if (m_frame.isNull())
        return;
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(aspectFillRect(m_frame.size(), size()), m_frame);
}
