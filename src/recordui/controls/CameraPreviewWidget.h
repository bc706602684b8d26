#pragma once

#include "platform/capture/CameraPreviewLayer.h"

#include <QColor>
#include <QImage>
#include <QPointer>
#include <QWidget>

// The live picture of a camera: the latest frame of its preview layer, scaled to fill the
// widget with its aspect kept (the overflow is cut off), on a dark grey ground until the
// first frame. With aspect fit, the whole frame is shown and the ground shows around it.
// A widget whose layer has gone keeps its last frame. Main thread only; the webcam window
// takes it over by re-parenting it.
class CameraPreviewWidget : public QWidget
{
    Q_OBJECT

public:
    static QColor backgroundColor() { return QColor::fromRgbF(0.2f, 0.2f, 0.2f, 1.0f); }

    explicit CameraPreviewWidget(CameraPreviewLayer *layer = nullptr, QWidget *parent = nullptr);

    // The layer whose frames this widget shows (null without one, or once it has gone).
    CameraPreviewLayer *layer() const { return m_layer.data(); }

    void setFrame(const QImage &frame);
    void setAspectFit(bool fit, const QColor &ground = backgroundColor());
    const QImage &frame() const { return m_frame; }

    // Where the frame is drawn for a widget of `size`: the frame scaled to cover it, centred.
    static QRectF aspectFillRect(const QSize &frameSize, const QSize &size);
    // The frame scaled to fit inside, centred.
    static QRectF aspectFitRect(const QSize &frameSize, const QSize &size);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QPointer<CameraPreviewLayer> m_layer;
    QImage m_frame;
    bool m_aspectFit = false;
    QColor m_ground = backgroundColor();
};
