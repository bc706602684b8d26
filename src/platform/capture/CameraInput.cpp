/*
 * Picks a camera format, passes the camera's frames to a handler with their arrival time, and
 * turns frames into 32-bit pictures and sample buffers. Pictures are read straight from mapped
 * memory where the layout is known, and through Qt's own conversion otherwise. Camera errors and
 * unplugging meet in one function that reports once per start. A timer-driven generator delivers
 * frames through the same handler type; its pattern sits in a process-wide slot guarded by a
 * mutex, and callers receive a copy of it.
 */
#include "platform/capture/CameraInput.h"

#include "platform/capture/CaptureError.h"
#include "platform/core/Log.h"

#include <QMediaDevices>
#include <QVideoFrameFormat>

extern "C" {
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cstring>
#include <mutex>

// Keeps the best format so far and replaces it only when a later one is strictly better, so the
// first of equal formats wins. With 1920x1080 at 30 and 1280x720 at 60, asking for 30 gives index
// 0, as both reach it and the first is larger; asking for 60 gives index 1, the only one that
// reaches it.
int chooseCameraFormat(const QList<CameraFormatCandidate> &formats, int framerate)
{
    // Widened to 64 bits before multiplying, so that large sizes cannot overflow an int.
    const auto area = [](const CameraFormatCandidate &format) {
        return qint64(format.resolution.width()) * format.resolution.height();
    };
    int best = -1;
    bool bestReaches = false;
    for (int i = 0; i < formats.size(); ++i) {
        const CameraFormatCandidate &candidate = formats.at(i);
        // Rates such as 29.97 count as reaching 30 when asked for 30.
        const bool reaches = candidate.maxFrameRate + 0.5f >= float(framerate);
        if (best < 0) {
            best = i;
            bestReaches = reaches;
            continue;
        }
        const CameraFormatCandidate &current = formats.at(best);
        bool better = false;
        // Reaching the rate outweighs everything else; size decides among formats that reach it,
        // speed first and then size among those that do not.
        if (reaches != bestReaches)
            better = reaches;
        else if (reaches)
            better = area(candidate) > area(current);
        else
            better = candidate.maxFrameRate > current.maxFrameRate ||
                     (candidate.maxFrameRate == current.maxFrameRate && area(candidate) > area(current));
        if (better) {
            best = i;
            bestReaches = reaches;
        }
    }
    return best;
}

QCameraFormat bestCameraFormat(const QCameraDevice &device, int framerate)
{
    const QList<QCameraFormat> formats = device.videoFormats();
    QList<CameraFormatCandidate> candidates;
    // One candidate is added per format in the same order, so the chosen index is valid in both
    // lists.
    for (const QCameraFormat &format : formats)
        candidates.append({format.resolution(), format.maxFrameRate()});
    const int index = chooseCameraFormat(candidates, framerate);
    return index >= 0 ? formats.at(index) : QCameraFormat();
}

namespace {

struct ScalerDeleter
{
    void operator()(SwsContext *context) const { sws_freeContext(context); }
};

// The FFmpeg layout of a planar or packed YUV camera format, and whether its chroma
// planes come V before U (YV12).
std::pair<AVPixelFormat, bool> avFormatOfYuv(QVideoFrameFormat::PixelFormat format)
{
    switch (format) {
    case QVideoFrameFormat::Format_YUV420P:
        return {AV_PIX_FMT_YUV420P, false};
    case QVideoFrameFormat::Format_YV12:
        return {AV_PIX_FMT_YUV420P, true};
    case QVideoFrameFormat::Format_NV12:
        return {AV_PIX_FMT_NV12, false};
    case QVideoFrameFormat::Format_NV21:
        return {AV_PIX_FMT_NV21, false};
    case QVideoFrameFormat::Format_YUYV:
        return {AV_PIX_FMT_YUYV422, false};
    case QVideoFrameFormat::Format_UYVY:
        return {AV_PIX_FMT_UYVY422, false};
    default:
        return {AV_PIX_FMT_NONE, false};
    }
}

// A frame in memory read on this thread's processor. QVideoFrame::toImage() goes through
// the graphics back end: setting it up costs the first frame of a process one to two
// seconds on a software renderer, and every later frame a read-back from it, during which
// the camera's frames pile up. A null image for what this does not read.
QImage imageFromMappedFrame(const QVideoFrame &source)
{
    const QVideoFrameFormat format = source.surfaceFormat();
    // The code below copies pixels as they lie in memory and applies no rotation or flip. Frames
    // that need one, or that live in a graphics handle, are left to the caller's fallback.
    if (source.handleType() != QVideoFrame::NoHandle || source.rotationAngle() != QVideoFrame::Rotation0 ||
        source.mirrored() || format.isMirrored() || format.scanLineDirection() != QVideoFrameFormat::TopToBottom)
        return {};
    // A format is either packed RGB that QImage can read itself or YUV that needs swscale; one
    // known to neither is given up before mapping.
    const QImage::Format packed = QVideoFrameFormat::imageFormatFromPixelFormat(format.pixelFormat());
    const auto [yuv, swapsChroma] = avFormatOfYuv(format.pixelFormat());
    if (packed == QImage::Format_Invalid && yuv == AV_PIX_FMT_NONE)
        return {};
    // map() is not const, so it is called on a second handle to the same frame.
    QVideoFrame frame(source);
    if (!frame.map(QVideoFrame::ReadOnly))
        return {};
    const int width = frame.width();
    const int height = frame.height();
    QImage image;
    if (packed != QImage::Format_Invalid) {
        // Copied out of the mapped memory, which is gone after unmap().
        const QImage mapped(frame.bits(0), width, height, frame.bytesPerLine(0), packed);
        // The explicit copy() matters: convertToFormat() to the format an image already has
        // returns a shared image, which would still point into the mapped memory.
        image = packed == QImage::Format_ARGB32 ? mapped.copy() : mapped.convertToFormat(QImage::Format_ARGB32);
    } else {
        // One converter a thread, kept while the camera's size and format stay the same.
        thread_local std::unique_ptr<SwsContext, ScalerDeleter> scaler;
        // sws_getCachedContext() returns the context it was given or frees it and makes a new one.
        // Ownership is therefore released to it first; keeping it in the pointer would free it
        // twice.
        scaler.reset(sws_getCachedContext(scaler.release(), width, height, yuv, width, height, AV_PIX_FMT_BGRA,
                                          SWS_BILINEAR, nullptr, nullptr, nullptr));
        image = QImage(width, height, QImage::Format_ARGB32);
        if (scaler && !image.isNull()) {
            // Any colour space not marked BT.709 is read as BT.601, and any range not marked full
            // as limited.
            const int colourspace =
                format.colorSpace() == QVideoFrameFormat::ColorSpace_BT709 ? SWS_CS_ITU709 : SWS_CS_ITU601;
            const int fullRange = format.colorRange() == QVideoFrameFormat::ColorRange_Full ? 1 : 0;
            // Set for each frame, because the cached context is matched by size, format and flags,
            // not by colour details. The output is full range; 0 and the two values of 1 << 16
            // (1.0 in 16.16 fixed point) leave brightness, contrast and saturation unchanged.
            sws_setColorspaceDetails(scaler.get(), sws_getCoefficients(colourspace), fullRange,
                                     sws_getCoefficients(colourspace), 1, 0, 1 << 16, 1 << 16);
            const uint8_t *planes[4] = {};
            int strides[4] = {};
            for (int plane = 0; plane < frame.planeCount() && plane < 3; ++plane) {
                planes[plane] = frame.bits(plane);
                strides[plane] = frame.bytesPerLine(plane);
            }
            // swscale expects U in plane 1 and V in plane 2, so the strides must change places
            // together with the pointers.
            if (swapsChroma) {
                std::swap(planes[1], planes[2]);
                std::swap(strides[1], strides[2]);
            }
            uint8_t *target[4] = {image.bits(), nullptr, nullptr, nullptr};
            const int targetStrides[4] = {int(image.bytesPerLine()), 0, 0, 0};
            // Source and target have the same height, so a complete conversion returns exactly
            // that many lines; anything else discards the picture.
            if (sws_scale(scaler.get(), planes, strides, 0, height, target, targetStrides) != height)
                image = QImage();
        } else {
            image = QImage();
        }
    }
    frame.unmap();
    return image;
}

} // namespace

QImage imageFromVideoFrame(const QVideoFrame &frame)
{
    if (!frame.isValid())
        return {};
    // A null image here means only that the fast path did not apply or failed, so the slower
    // toImage() still gets its turn.
    if (QImage image = imageFromMappedFrame(frame); !image.isNull())
        return image;
    const QImage image = frame.toImage();
    if (image.isNull())
        return {};
    return image.convertToFormat(QImage::Format_ARGB32);
}

SampleBuffer sampleBufferFromImage(const QImage &image, MediaTime presentationTime)
{
    // Other formats are turned away, not converted, because the bytes are labelled BGRA below
    // without a further check.
    if (image.isNull() || image.format() != QImage::Format_ARGB32)
        return {};
    // Copies whole lines including padding, which is why the line length is passed along with the
    // width.
    const QByteArray bytes(reinterpret_cast<const char *>(image.constBits()), qsizetype(image.sizeInBytes()));
    return SampleBuffer::packedVideoFrame(PixelFormat::BGRA, image.width(), image.height(), int(image.bytesPerLine()), bytes,
                                          presentationTime);
}

CameraInput::CameraInput(const QCameraDevice &device, int framerate, FrameHandler onFrame, FailureHandler onFailure,
                         QObject *parent)
    : QObject(parent)
    , m_device(device)
    , m_onFrame(std::move(onFrame))
    , m_onFailure(std::move(onFailure))
    , m_camera(device)
{
    // A device that lists no formats keeps the camera's default.
    const QCameraFormat format = bestCameraFormat(device, framerate);
    if (!format.isNull())
        m_camera.setCameraFormat(format);
    m_session.setCamera(&m_camera);
    m_session.setVideoSink(&m_sink);
    // The direct connection runs the handler on the thread that emits the frame. A queued one
    // would stamp the frame only when the main thread got round to it, making the arrival time
    // late.
    connect(&m_sink, &QVideoSink::videoFrameChanged, this,
            [this](const QVideoFrame &frame) {
                if (m_onFrame)
                    m_onFrame(frame, std::chrono::steady_clock::now());
            },
            Qt::DirectConnection);
    connect(&m_camera, &QCamera::errorOccurred, this, [this](QCamera::Error error, const QString &text) {
        if (error != QCamera::NoError)
            fail(text.isEmpty() ? QStringLiteral("The camera failed") : text);
    });
    // An unplugged camera does not always report an error of its own.
    connect(new QMediaDevices(this), &QMediaDevices::videoInputsChanged, this, [this] {
        const QList<QCameraDevice> inputs = QMediaDevices::videoInputs();
        // The signal fires for changes to any camera, so this checks that ours is the missing one.
        // A camera that is not active is not reported.
        if (!inputs.contains(m_device) && m_camera.isActive())
            fail(QStringLiteral("The camera \"%1\" was disconnected").arg(m_device.description()));
    });
}

CameraInput::~CameraInput()
{
    // The sink is disconnected before the camera stops, so a frame emitted during the shutdown
    // does not start the handler.
    m_sink.disconnect(this);
    m_camera.stop();
}

void CameraInput::start()
{
    // Cleared on each start so that a failure after a restart is reported again.
    m_failed = false;
    if (m_device.isNull()) {
        fail(QStringLiteral("No camera to start"));
        return;
    }
    m_camera.start();
}

void CameraInput::stop()
{
    m_camera.stop();
}

void CameraInput::fail(const QString &message)
{
    if (m_failed)
        return; // one report per failure, however many signals announce it
    // Set before the handler is called, so that a further error raised from within it is not
    // reported a second time.
    m_failed = true;
    LOG_ERROR(QStringLiteral("camera %1: %2").arg(m_device.description(), message));
    if (m_onFailure)
        m_onFailure(Error(CaptureError::kDomain, CaptureError::CameraFailed, message));
}

namespace {

std::mutex &testPatternMutex()
{
    static std::mutex mutex;
    return mutex;
}

// Hands out a reference to the shared slot; hold testPatternMutex() for as long as it is used.
std::optional<CameraTestPattern> &installedTestPattern()
{
    static std::optional<CameraTestPattern> pattern;
    return pattern;
}

// The picture as a BGRA frame, the layout of QImage::Format_ARGB32 in memory.
QVideoFrame bgraFrameFromImage(const QImage &picture)
{
    const QImage image = picture.convertToFormat(QImage::Format_ARGB32);
    if (image.isNull())
        return {};
    QVideoFrame frame(QVideoFrameFormat(image.size(), QVideoFrameFormat::Format_BGRA8888));
    if (!frame.map(QVideoFrame::WriteOnly))
        return {};
    const qsizetype rowBytes = qsizetype(image.width()) * 4;
    // Copied line by line because the frame's lines may be padded to a different length than the
    // image's.
    for (int y = 0; y < image.height(); ++y)
        std::memcpy(frame.bits(0) + qsizetype(y) * frame.bytesPerLine(0), image.constScanLine(y), std::size_t(rowBytes));
    frame.unmap();
    return frame;
}

} // namespace

void installCameraTestPattern(std::optional<CameraTestPattern> pattern)
{
    std::lock_guard lock(testPatternMutex());
    installedTestPattern() = std::move(pattern);
}

// The result is copied while the lock is held, so it stays valid if another pattern is installed
// later. An empty id never matches.
std::optional<CameraTestPattern> cameraTestPattern(const QString &uniqueID)
{
    std::lock_guard lock(testPatternMutex());
    const std::optional<CameraTestPattern> &pattern = installedTestPattern();
    if (pattern && !uniqueID.isEmpty() && pattern->uniqueID == uniqueID)
        return pattern;
    return std::nullopt;
}

CameraTestPatternInput::CameraTestPatternInput(CameraTestPattern pattern, int framerate, CameraInput::FrameHandler onFrame,
                                               QObject *parent)
    : QObject(parent)
    , m_pattern(std::move(pattern))
    , m_period(std::chrono::nanoseconds(std::chrono::seconds(1)) / std::max(1, framerate))
    , m_onFrame(std::move(onFrame))
{
    m_timer.setTimerType(Qt::PreciseTimer);
    // Ticking at half the frame period keeps delivery close to the due time: 30 frames a second
    // give a period of 33.3 ms and a 16 ms timer. The floor of 1 ms keeps very high rates from an
    // interval of 0.
    m_timer.setInterval(std::max(std::chrono::milliseconds(1), std::chrono::duration_cast<std::chrono::milliseconds>(m_period / 2)));
    connect(&m_timer, &QTimer::timeout, this, &CameraTestPatternInput::deliverDueFrames);
}

CameraTestPatternInput::~CameraTestPatternInput() = default;

void CameraTestPatternInput::start()
{
    m_start = std::chrono::steady_clock::now();
    m_next = 0;
    // The timer must run before the first delivery, since the loop there ends when it is inactive.
    // Frame 0 is due at once, so the handler is already called inside start().
    m_timer.start();
    deliverDueFrames();
}

void CameraTestPatternInput::stop()
{
    m_timer.stop();
}

void CameraTestPatternInput::deliverDueFrames()
{
    const auto now = std::chrono::steady_clock::now();
    // Due times are multiples of the period from the start, so timer jitter does not add up. At 30
    // frames a second, a tick 100 ms after the start with frame 1 next delivers frames 1, 2 and 3.
    // Checking the timer each round lets a handler end the loop by calling stop().
    for (auto due = m_start + m_next * m_period; due <= now && m_timer.isActive(); due = m_start + m_next * m_period) {
        const QVideoFrame frame = m_pattern.picture ? bgraFrameFromImage(m_pattern.picture(m_next)) : QVideoFrame();
        // Advances even when there is no valid picture: that frame is skipped, where staying on it
        // would loop forever.
        ++m_next;
        if (m_onFrame && frame.isValid())
            m_onFrame(frame, std::chrono::time_point_cast<std::chrono::steady_clock::duration>(due));
    }
}
