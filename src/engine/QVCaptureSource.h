#pragma once

#include "engine/QVCapture.h"
#include "platform/audio/AudioCaptureInput.h"
#include "platform/core/DispatchQueue.h"

#include <atomic>
#include <memory>
#include <mutex>

// What the screen and the device sources share: the three queues, the state machine
// of a capture session (started once the first sample arrived, stopped after the
// inputs have finished, torn down after a stop or a runtime error, never started
// again), the sound input and the delivery of samples, which ends before onStop or
// onError is called.
class QVCaptureSource : public QVCapture
{
public:
    ~QVCaptureSource() override;

    void startCapture() override;
    void stopCapture() override;
    bool isRunning() const override;
    QString audioDevice() const override;
    void setAudioDevice(const QString &sourceName) override;
    void setAudioDeviceLookup(AudioDeviceLookup lookup) override;

    // The source's own wish to capture: true after startCapture() ran, false after
    // stopCapture() or a runtime error.
    bool running() const { return m_running.load(); }
    // Returns once the work asked of the source so far (a stop) is done and its
    // queues are drained. Waits: not on the main thread.
    void waitUntilStopped();
    // False once the session has been torn down; such a source never captures again.
    bool hasSession() const;

    // The sound the source records: 32-bit float, 48 kHz, stereo, in blocks of 20 ms.
    static AudioStreamFormat audioFormat();

protected:
    QVCaptureSource();

    // Subclass destructors call this first: ends capturing without reporting it and
    // lets the queues run dry while the subclass is still whole.
    void shutdown();

    DispatchQueue &sessionQueue() { return *m_sessionQueue; }
    DispatchQueue &videoQueue() { return *m_videoQueue; }

    // On the session queue. startVideo() starts the picture input (an error ends the
    // start); stopVideo() returns once no more frames reach deliverVideo();
    // teardownVideo() lets go of the input for good.
    virtual Error startVideo() = 0;
    virtual void stopVideo() = 0;
    virtual bool hasVideoInput() const = 0;
    virtual void teardownVideo() {}

    // On the video queue: hands a frame to the callbacks while the capture runs.
    void deliverVideo(const SampleBuffer &sample);
    // Any thread: the input failed while running; stops and reports through onError.
    void reportRuntimeError(const Error &error);
    // Whether frames are wanted now (cheap; any thread).
    bool isDelivering() const { return m_delivering->load(); }

private:
    enum class State { Idle, Starting, Running, TornDown };

    Error startAudio();
    void stopAudio();
    void noteFirstSample();
    void endSession(); // on the session queue: inputs stopped and drained, torn down

    std::unique_ptr<DispatchQueue> m_sessionQueue;
    std::unique_ptr<DispatchQueue> m_videoQueue;
    std::unique_ptr<DispatchQueue> m_audioQueue;

    mutable std::mutex m_mutex;
    State m_state = State::Idle; // under m_mutex; changed on the session queue
    QString m_audioDevice;       // under m_mutex
    AudioDeviceLookup m_audioDeviceLookup; // under m_mutex
    std::unique_ptr<AudioCaptureInput> m_audioInput; // session queue only
    std::atomic<bool> m_running{false};
    std::atomic<bool> m_firstSampleSeen{false};
    std::shared_ptr<std::atomic<bool>> m_delivering = std::make_shared<std::atomic<bool>>(false);
    bool m_shutDown = false; // session queue only
};
