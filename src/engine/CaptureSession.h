#pragma once

#include "engine/QVCapture.h"
#include "engine/RecordPreset.h"

#include <memory>

// Chooses and configures the capture source of one recording from its preset: the
// screen for full-screen (0) and region (1) recordings, the device source for webcam
// (2) and sound-only (3) recordings, with the system sound as extra input when it is
// wanted. Created and used on the main thread; the source starts and stops on its own
// queue.
class CaptureSession
{
public:
    explicit CaptureSession(std::shared_ptr<RecordPreset> preset);
    ~CaptureSession();
    CaptureSession(const CaptureSession &) = delete;
    CaptureSession &operator=(const CaptureSession &) = delete;

    const std::shared_ptr<RecordPreset> &preset() const { return m_preset; }
    // The capture source; nullptr for a record type outside 0-3.
    QVCapture *mCapture() const { return m_capture.get(); }

    void startCapture();
    void stopCapture();
    // Stops the source and lets go of it.
    void clearSession();

private:
    void setupCapture();

    std::shared_ptr<RecordPreset> m_preset;
    std::unique_ptr<QVCapture> m_capture;
};
