#include "engine/CaptureSession.h"

#include "engine/QVCaptureSource.h"
#include "engine/QVDeviceCapture.h"
#include "engine/QVScreenCapture.h"
#include "engine/RecordDeviceHelper.h"
#include "platform/core/DispatchQueue.h"
#include "platform/core/SoundServerQueue.h"
#include "platform/core/Log.h"

CaptureSession::CaptureSession(std::shared_ptr<RecordPreset> preset) : m_preset(std::move(preset))
{
    setupCapture();
}

CaptureSession::~CaptureSession()
{
    clearSession();
}

void CaptureSession::setupCapture()
{
    const quint64 type = m_preset->recordType();
    switch (type) {
    case 0:
    case 1: {
        auto screen = std::make_unique<QVScreenCapture>();
        screen->setCropRect(m_preset->cropRect());
        screen->setShowCursor(m_preset->showCursor());
        screen->setScreenId(m_preset->screenId());
        screen->setScaleFactor(m_preset->scaleFactor());
        screen->setFramerate(static_cast<qint64>(m_preset->framerate()));
        // A display or region that cannot be captured is reported again by the start.
        screen->setupScreenInput();
        m_capture = std::move(screen);
        break;
    }
    case 2: {
        auto device = std::make_unique<QVDeviceCapture>();
        // The camera runs at the recording's rate (a format that reaches it), never scaled in time.
        device->setFramerate(int(m_preset->framerate()));
        device->setVideoDeviceWithUniqueID(m_preset->webcamId());
        m_capture = std::move(device);
        break;
    }
    case 3:
        m_capture = std::make_unique<QVDeviceCapture>();
        break;
    default:
        LOG_INFO(QStringLiteral("unknown record type:%1").arg(type));
        return;
    }
    // Found when the capture starts, on its own queue: the look-up waits for the sound server.
    if (m_preset->enableRecordSound()) {
        m_capture->setAudioDeviceLookup([] {
            QVCapture::AudioSourceChoice choice;
            choice.sourceName = RecordDeviceHelper::requireSystemAudioDevice(&choice.error);
            return choice;
        });
    }
}

void CaptureSession::startCapture()
{
    LOG_INFO(QStringLiteral("capture session start capture"));
    if (m_capture)
        m_capture->startCapture();
}

void CaptureSession::stopCapture()
{
    LOG_INFO(QStringLiteral("capture session stop capture."));
    if (m_capture)
        m_capture->stopCapture();
}

void CaptureSession::clearSession()
{
    if (!m_capture)
        return;
    // Stopping waits for the capture's threads and the sound server: a worker does it,
    // and the stopped source goes on the main thread, where its camera parts live.
    std::shared_ptr<QVCapture> capture(m_capture.release());
    capture->stopCapture();
    soundServerQueue().async([capture]() mutable {
        if (auto *source = dynamic_cast<QVCaptureSource *>(capture.get()))
            source->waitUntilStopped();
        // The queued work holds the last reference; refused, it lets go here.
        if (!DispatchQueue::main().async([capture = std::move(capture)]() mutable {
                capture.reset();
                LOG_INFO(QStringLiteral("capture released."));
            }))
            LOG_WARN(QStringLiteral("capture released off the main thread: no application"));
    });
}
