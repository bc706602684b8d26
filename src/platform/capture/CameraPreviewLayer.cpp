/*
 * Stores each camera picture before signalling it, so listeners find frame() current.
 */
#include "platform/capture/CameraPreviewLayer.h"

CameraPreviewLayer::CameraPreviewLayer(QObject *parent)
    : QObject(parent)
{
}

void CameraPreviewLayer::setFrame(const QImage &frame)
{
    m_frame = frame;
    emit frameChanged(m_frame);
}
