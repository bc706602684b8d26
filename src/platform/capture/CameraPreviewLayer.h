#pragma once

#include <QImage>
#include <QObject>

// The live picture of a camera, for whatever shows it: the latest frame of the running
// capture. It paints nothing itself; a view follows frameChanged(). Main thread only.
class CameraPreviewLayer : public QObject
{
    Q_OBJECT

public:
    explicit CameraPreviewLayer(QObject *parent = nullptr);

    void setFrame(const QImage &frame);
    const QImage &frame() const { return m_frame; }

signals:
    void frameChanged(const QImage &frame);

private:
    QImage m_frame;
};
