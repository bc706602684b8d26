#pragma once

#include "platform/core/Error.h"
#include "platform/media/SampleBuffer.h"

#include <QCamera>
#include <QCameraDevice>
#include <QImage>
#include <QMediaCaptureSession>
#include <QObject>
#include <QVideoFrame>
#include <QVideoSink>

#include <QTimer>

#include <chrono>
#include <functional>
#include <optional>

// One format a camera offers, as the format choice sees it.
struct CameraFormatCandidate
{
    QSize resolution;
    float maxFrameRate = 0;
};

// The largest picture that reaches `framerate`; when none does, the fastest format
// (the largest among equally fast ones). -1 for an empty list.
int chooseCameraFormat(const QList<CameraFormatCandidate> &formats, int framerate);

// The format chooseCameraFormat() picks among the device's formats (a null format
// when the device offers none).
QCameraFormat bestCameraFormat(const QCameraDevice &device, int framerate);

// A camera frame as an opaque 32-bit picture (QImage::Format_ARGB32, B G R A in memory);
// a null image when the frame cannot be read.
QImage imageFromVideoFrame(const QVideoFrame &frame);
// A picture of imageFromVideoFrame() as a BGRA sample stamped `presentationTime`.
SampleBuffer sampleBufferFromImage(const QImage &image, MediaTime presentationTime);

// A camera through Qt Multimedia, delivering every frame with its arrival time on the
// monotonic clock. Lives on the main thread; frames arrive on whatever thread the
// multimedia back end delivers them, so the handler must be thread-safe. V4L2 cameras
// deliver pictures only, never sound.
class CameraInput : public QObject
{
    Q_OBJECT

public:
    using FrameHandler = std::function<void(const QVideoFrame &frame, std::chrono::steady_clock::time_point arrival)>;
    // The camera failed while running or could not be started, or it was unplugged.
    using FailureHandler = std::function<void(const Error &error)>;

    CameraInput(const QCameraDevice &device, int framerate, FrameHandler onFrame, FailureHandler onFailure,
                QObject *parent = nullptr);
    ~CameraInput() override;

    const QCameraDevice &device() const { return m_device; }
    QSize resolution() const { return m_camera.cameraFormat().resolution(); }

    void start();
    void stop();
    bool isActive() const { return m_camera.isActive(); }

private:
    void fail(const QString &message);

    const QCameraDevice m_device;
    const FrameHandler m_onFrame;
    const FailureHandler m_onFailure;
    QCamera m_camera;
    QVideoSink m_sink;
    QMediaCaptureSession m_session;
    bool m_failed = false;
};

// A picture generator that stands in for a camera where none is connected (test
// machines have none): a capture whose camera id is `uniqueID` takes its frames from
// here instead of a device. Only tests install one.
struct CameraTestPattern
{
    QString uniqueID;
    QSize size;
    // The picture of frame `index`, counted from 0 at the start; `size` large.
    std::function<QImage(qint64 index)> picture;
};

// Installs the stand-in for every later look-up and capture; nullopt removes it.
void installCameraTestPattern(std::optional<CameraTestPattern> pattern);
// The installed stand-in when it answers to `uniqueID`.
std::optional<CameraTestPattern> cameraTestPattern(const QString &uniqueID);

// Delivers a test pattern's pictures as BGRA video frames at `framerate`, each stamped
// with the instant it was due, as a camera stamps its frames; a late timer catches up
// with every frame it owes. Lives on the main thread.
class CameraTestPatternInput : public QObject
{
    Q_OBJECT

public:
    CameraTestPatternInput(CameraTestPattern pattern, int framerate, CameraInput::FrameHandler onFrame,
                           QObject *parent = nullptr);
    ~CameraTestPatternInput() override;

    QSize resolution() const { return m_pattern.size; }
    void start();
    void stop();
    bool isActive() const { return m_timer.isActive(); }

private:
    void deliverDueFrames();

    const CameraTestPattern m_pattern;
    const std::chrono::nanoseconds m_period;
    const CameraInput::FrameHandler m_onFrame;
    QTimer m_timer;
    std::chrono::steady_clock::time_point m_start;
    qint64 m_next = 0;
};
