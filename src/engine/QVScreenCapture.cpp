/*
 * Captures a screen region by running a grab loop on the video queue. setupScreenInput must come
 * first: it turns the stored settings into grab options or an error, and startVideo then copies
 * that result under m_inputMutex. stopVideo ends the loop and waits for it, after which
 * teardownVideo can destroy the grabber.
 */
#include "engine/QVScreenCapture.h"

#include "platform/capture/CaptureError.h"
#include "platform/capture/ScreenCaptureGeometry.h"

QVScreenCapture::QVScreenCapture() = default;

QVScreenCapture::~QVScreenCapture()
{
    shutdown();
}

Error QVScreenCapture::setupScreenInput()
{
    QRect rect;
    Error error = ScreenCaptureGeometry::captureRect(m_screenId, m_cropRect, &rect);
    if (m_framerate <= 0 && !error)
        error = Error(CaptureError::kDomain, CaptureError::GrabFailed,
                      QStringLiteral("The frame rate %1 is not a number of frames per second").arg(m_framerate));
    std::lock_guard lock(m_inputMutex);
    m_inputError = error;
    m_inputReady = !error;
    // Capped before narrowing to int, so a requested 5000 becomes 1000. On an error the rectangle
    // is stored empty.
    m_input = ScreenGrabOptions{error ? QRect() : rect, int(std::min<qint64>(m_framerate, 1000)), m_showCursor, m_highlightClicks};
    return error;
}

QRect QVScreenCapture::captureRect() const
{
    std::lock_guard lock(m_inputMutex);
    return m_input.rect;
}

Error QVScreenCapture::startVideo()
{
    ScreenGrabOptions options;
    {
        std::lock_guard lock(m_inputMutex);
        if (m_inputError)
            return m_inputError;
        if (!m_inputReady)
            return Error(CaptureError::kDomain, CaptureError::UnknownDisplay, QStringLiteral("No screen input was set up"));
        options = m_input;
    }
    auto grabber = std::make_unique<X11ScreenGrabber>();
    if (Error error = grabber->open(options))
        return error;
    // Kept after a successful open, so a failed start leaves hasVideoInput() false and stopVideo()
    // with nothing to do.
    m_grabber = std::move(grabber);
    X11ScreenGrabber *grabber_ = m_grabber.get();
    // The video queue's thread is the capture thread: frames are paced and delivered there.
    videoQueue().async([this, grabber_] {
        const Error error = grabber_->run([this](const SampleBuffer &sample) { deliverVideo(sample); });
        if (error)
            reportRuntimeError(error);
    });
    return {};
}

void QVScreenCapture::stopVideo()
{
    if (!m_grabber)
        return;
    m_grabber->stop();
    // The loop uses a raw pointer to the grabber, so it must be over before teardown frees it.
    videoQueue().sync([] {}); // the grab loop has returned
}

bool QVScreenCapture::hasVideoInput() const
{
    return m_grabber != nullptr;
}

void QVScreenCapture::teardownVideo()
{
    m_grabber.reset();
    std::lock_guard lock(m_inputMutex);
    m_inputReady = false;
}
