#pragma once

#include "platform/core/Error.h"
#include "platform/media/SampleBuffer.h"

#include <QString>

#include <functional>

class QVCapture;

// Observer of a capture source. Every method is optional.
class QVCaptureDelegate
{
public:
    virtual ~QVCaptureDelegate() = default;
    virtual void captureSessionDidStartRunning(QVCapture *) {}
    virtual void captureSessionDidStopRunning(QVCapture *) {}
    // The capture stopped because of a runtime error (or could not start).
    virtual void captureSession(QVCapture *, const Error &) {}
    // A video frame or an audio block; lent for the call only.
    virtual void captureSession(QVCapture *, const SampleBuffer &) {}
};

// A source of video and audio samples (the screen, a camera, an audio device).
// Start, stop and the session events run on the source's serial session queue; video
// samples arrive on its video queue and audio samples on its audio queue, so the data
// callback is called from two threads at once. Each event calls its block first and
// the delegate second. Blocks and delegate are set before startCapture().
class QVCapture
{
public:
    using ErrorBlock = std::function<void(const Error &)>;
    using DataBlock = std::function<void(const SampleBuffer &)>;

    virtual ~QVCapture() = default;

    virtual void startCapture() = 0; // asynchronous
    virtual void stopCapture() = 0;  // asynchronous; harmless when not running
    virtual bool isRunning() const = 0;

    // The separately captured sound: a source name of the sound server (a microphone,
    // or "com.tolvane.audio.device.monitor" for the system sound); empty for none.
    virtual QString audioDevice() const = 0;
    virtual void setAudioDevice(const QString &sourceName) = 0;
    // Finds the sound source when the capture starts, on the source's session queue (it
    // may ask the sound server, which must not happen on the main thread). An error
    // ends the start with that error; an empty name records no sound.
    struct AudioSourceChoice
    {
        QString sourceName;
        Error error;
    };
    using AudioDeviceLookup = std::function<AudioSourceChoice()>;
    virtual void setAudioDeviceLookup(AudioDeviceLookup lookup) = 0;

    QVCaptureDelegate *delegate() const { return m_delegate; }
    // Not owned; must outlive the source or be cleared before it goes.
    void setDelegate(QVCaptureDelegate *delegate) { m_delegate = delegate; }
    // Called without error once the first sample arrived; with the error when the capture cannot start.
    const ErrorBlock &onStart() const { return m_onStart; }
    void setOnStart(ErrorBlock block) { m_onStart = std::move(block); }
    // Called without error when the capture stopped on request, after its threads have finished.
    const ErrorBlock &onStop() const { return m_onStop; }
    void setOnStop(ErrorBlock block) { m_onStop = std::move(block); }
    // Called with the error when the capture stopped by itself (display lost, camera unplugged).
    const ErrorBlock &onError() const { return m_onError; }
    void setOnError(ErrorBlock block) { m_onError = std::move(block); }
    // Called with a warning when a part of the capture was lost while the rest goes on
    // (the sound source went away); the capture keeps running.
    const ErrorBlock &onWarning() const { return m_onWarning; }
    void setOnWarning(ErrorBlock block) { m_onWarning = std::move(block); }
    // Called with the source's name when the sound lost before flows again.
    using SourceBlock = std::function<void(const QString &sourceName)>;
    void setOnSoundResumed(SourceBlock block) { m_onSoundResumed = std::move(block); }
    const DataBlock &onDataCallback() const { return m_onDataCallback; }
    void setOnDataCallback(DataBlock block) { m_onDataCallback = std::move(block); }

protected:
    void sendDidStart()
    {
        if (m_onStart)
            m_onStart(Error());
        if (m_delegate)
            m_delegate->captureSessionDidStartRunning(this);
    }
    void sendDidFailToStart(const Error &error)
    {
        if (m_onStart)
            m_onStart(error);
        if (m_delegate)
            m_delegate->captureSession(this, error);
    }
    void sendDidStop()
    {
        if (m_onStop)
            m_onStop(Error());
        if (m_delegate)
            m_delegate->captureSessionDidStopRunning(this);
    }
    void sendDidStopWithError(const Error &error)
    {
        if (m_onError)
            m_onError(error);
        if (m_delegate)
            m_delegate->captureSession(this, error);
    }
    void sendWarning(const Error &warning)
    {
        if (m_onWarning)
            m_onWarning(warning);
    }
    void sendSoundResumed(const QString &sourceName)
    {
        if (m_onSoundResumed)
            m_onSoundResumed(sourceName);
    }
    void sendSample(const SampleBuffer &sample)
    {
        if (m_onDataCallback)
            m_onDataCallback(sample);
        if (m_delegate)
            m_delegate->captureSession(this, sample);
    }

private:
    QVCaptureDelegate *m_delegate = nullptr;
    ErrorBlock m_onStart;
    ErrorBlock m_onStop;
    ErrorBlock m_onError;
    ErrorBlock m_onWarning;
    SourceBlock m_onSoundResumed;
    DataBlock m_onDataCallback;
};
