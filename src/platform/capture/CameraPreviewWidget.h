#pragma once

#include <QColor>
#include <QImage>
#include <QWidget>

// The live picture of a camera: the latest frame, scaled to fill the widget with its
// aspect kept (the overflow is cut off), on a dark grey ground until the first frame.
// With aspect fit, the whole frame is shown and the ground shows around it.
// Main thread only; the webcam window takes it over by re-parenting it.
class CameraPreviewWidget : public QWidget
{
    Q_OBJECT

public:
    static QColor backgroundColor() { return QColor::fromRgbF(0.2f, 0.2f, 0.2f, 1.0f); }

    explicit CameraPreviewWidget(QWidget *parent = nullptr);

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
    QImage m_frame;
    bool m_aspectFit = false;
    QColor m_ground = backgroundColor();
};
