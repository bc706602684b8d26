/*
 * Keeps the latest camera frame and paints it centred in the widget over a ground colour. Frames
 * reach setFrame() from the layer's frameChanged signal or a direct call, and each schedules a
 * repaint, in which paintEvent() picks the target rectangle by aspect mode.
 */
#include "recordui/controls/CameraPreviewWidget.h"

#include <QPainter>

CameraPreviewWidget::CameraPreviewWidget(CameraPreviewLayer *layer, QWidget *parent)
    : QWidget(parent)
    , m_layer(layer)
{
    // Qt no longer clears the widget first, so paintEvent() has to fill all of it.
    setAttribute(Qt::WA_OpaquePaintEvent);
    if (layer) {
        m_frame = layer->frame();
        connect(layer, &CameraPreviewLayer::frameChanged, this, &CameraPreviewWidget::setFrame);
    }
}

void CameraPreviewWidget::setFrame(const QImage &frame)
{
    m_frame = frame;
    update();
}

void CameraPreviewWidget::setAspectFit(bool fit, const QColor &ground)
{
    m_aspectFit = fit;
    m_ground = ground;
    update();
}

static QRectF scaledCentredRect(const QSize &frameSize, const QSize &size, bool fit)
{
    if (frameSize.isEmpty() || size.isEmpty())
        return {};
    const qreal sx = qreal(size.width()) / frameSize.width();
    const qreal sy = qreal(size.height()) / frameSize.height();
    // A 200x100 frame in a 400x400 widget has ratios 2 and 4: fit takes 2 and gives 400x200 at (0,
    // 100), fill takes 4 and gives 800x400 at (-200, 0).
    const qreal scale = fit ? std::min(sx, sy) : std::max(sx, sy);
    const QSizeF scaled(frameSize.width() * scale, frameSize.height() * scale);
    return QRectF(QPointF((size.width() - scaled.width()) / 2, (size.height() - scaled.height()) / 2), scaled);
}

QRectF CameraPreviewWidget::aspectFillRect(const QSize &frameSize, const QSize &size)
{
    return scaledCentredRect(frameSize, size, false);
}

QRectF CameraPreviewWidget::aspectFitRect(const QSize &frameSize, const QSize &size)
{
    return scaledCentredRect(frameSize, size, true);
}

void CameraPreviewWidget::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), m_ground);
    if (m_frame.isNull())
        return;
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(m_aspectFit ? aspectFitRect(m_frame.size(), size()) : aspectFillRect(m_frame.size(), size()), m_frame);
}
