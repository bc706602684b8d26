#pragma once

#include "engine/QVCaptureSource.h"
#include "platform/capture/X11ScreenGrabber.h"

#include <QRect>
#include <QRectF>

// Captures one display, or a rectangle of it, at a whole frame rate, with the cursor
// and held mouse buttons drawn in when asked, together with an optional sound source
// (normally the virtual device's monitor: the system sound).
class QVScreenCapture : public QVCaptureSource
{
public:
    QVScreenCapture();
    ~QVScreenCapture() override;

    // Setters only store; setupScreenInput() applies them.
    qint64 framerate() const { return m_framerate; }
    void setFramerate(qint64 value) { m_framerate = value; }
    // The RandR output id of the display.
    quint32 screenId() const { return m_screenId; }
    void setScreenId(quint32 value) { m_screenId = value; }
    // In Qt's global logical coordinates; the null rectangle captures the whole display.
    QRectF cropRect() const { return m_cropRect; }
    void setCropRect(const QRectF &value) { m_cropRect = value; }
    bool showCursor() const { return m_showCursor; }
    void setShowCursor(bool value) { m_showCursor = value; }
    bool highlightClicks() const { return m_highlightClicks; }
    void setHighlightClicks(bool value) { m_highlightClicks = value; }
    // The display's pixel ratio; frames are always in device pixels.
    float scaleFactor() const { return m_scaleFactor; }
    void setScaleFactor(float value) { m_scaleFactor = value; }

    // Finds the display and the device-pixel rectangle to grab. A display that is not
    // there or a region off the display is answered here and reported again by the
    // start (through onStart and the delegate). Main thread (reads the Qt screens).
    Error setupScreenInput();
    // The root-window rectangle the frames show; empty until a successful setup.
    QRect captureRect() const;

protected:
    Error startVideo() override;
    void stopVideo() override;
    bool hasVideoInput() const override;
    void teardownVideo() override;

private:
    qint64 m_framerate = 30;
    quint32 m_screenId = 0;
    QRectF m_cropRect;
    bool m_showCursor = false;
    bool m_highlightClicks = false;
    float m_scaleFactor = 1.0f;

    mutable std::mutex m_inputMutex;
    ScreenGrabOptions m_input; // under m_inputMutex
    Error m_inputError;        // under m_inputMutex
    bool m_inputReady = false; // under m_inputMutex
    std::unique_ptr<X11ScreenGrabber> m_grabber; // session queue only
};
