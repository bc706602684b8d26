#pragma once

#include "platform/audio/AudioTypes.h"
#include "platform/audio/CAException.h"
#include "platform/core/RepeatedEventSummary.h"
#include "sysaudio/VAAudioDevice.h"
#include "sysaudio/VARingBuffer.h"
#include "sysaudio/VAReadHead.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>

class PulseConnection;
class PulseRecordStream;
class PulsePlaybackStream;

// Copies what applications play into the virtual device (a sink: read from its
// monitor) to the real output device in real time.
//
// The two streams are this object's "I/O procedures": a record stream on the input
// sink's monitor and a playback stream on the output sink, both float stereo at the
// output's rate (the server converts), on a connection and loop thread of their own
// so that the control queries of other parts never hold up the audio. Both are
// pinned to their devices, so the server never moves the output onto the sink it
// reads. The callbacks take no lock and allocate nothing; they share the ring
// buffer, the atomic state words and the sample times with the controlling threads.
// The input and output sample times count the frames each stream has handed over
// since it started, each in its own frame size.
//
// The listener hears the real device's volume once: the virtual sink applies its own
// volume before its monitor, so the output side undoes it.
class VAPlayThrough
{
public:
    enum IOState : std::int32_t { Stopped = 0, Starting = 1, Running = 2, Stopping = 3 };

    VAPlayThrough();
    VAPlayThrough(const VAAudioDevice &inputDevice, const VAAudioDevice &outputDevice);
    ~VAPlayThrough();
    VAPlayThrough(const VAPlayThrough &) = delete;
    VAPlayThrough &operator=(const VAPlayThrough &) = delete;

    // A missing device keeps the current one. Throws CAException.
    void ChangeDevices(std::optional<VAAudioDevice> inputDevice, std::optional<VAAudioDevice> outputDevice);
    void Activate();
    void Deactivate(); // never throws
    void Start();
    OSStatus Stop(); // never throws; always 0
    OSStatus WaitForOutputDeviceToStart();
    bool ReleaseThreadsWaitingForOutputToStart();
    bool CheckIOProcsAreStopped() const;

    // For observers and tests.
    bool IsActive() const;
    bool IsPlayingThrough() const;
    VAAudioDevice InputDevice() const;
    VAAudioDevice OutputDevice() const;
    IOState InputIOProcState() const { return IOState(mInputDeviceIOProcState.load()); }
    IOState OutputIOProcState() const { return IOState(mOutputDeviceIOProcState.load()); }
    // Underflows and overflows the output stream reported since construction.
    std::uint64_t OverloadCount() const { return mOverloads.load(); }
    // How often the read position was set afresh since construction.
    std::uint64_t ResyncCount() const { return mResyncs.load(); }
    // The gain that undoes the virtual sink's own volume, per channel (left, right).
    float CompensationGain(int channel) const { return mCompensation[channel & 1].load(); }
    // The length of one I/O buffer in frames of the output format.
    std::uint32_t IOBufferFrames() const { return mIOBufferFrames; }

private:
    struct Lifetime;
    using Lock = std::unique_lock<std::recursive_mutex>;

    void CreateIOProcIDs();
    void DestroyIOProcIDs();
    void RegisterListener();
    void UnregisterListener();
    void HandleVADeviceIsRunning();
    void HandleOverload();
    void UpdateCompensation(const QString &inputSinkName);
    bool IsRunningForAnotherClient() const;
    PulseConnection &Connection();

    // The I/O callbacks (on this object's loop thread).
    void InputDeviceIOProc(const void *data, std::size_t bytes);
    std::size_t OutputDeviceIOProc(void *data, std::size_t bytes);
    void InputCycle(const std::uint8_t *data, std::uint32_t frames);
    void OutputCycle(std::uint8_t *data, SampleTime now, std::uint32_t frames, std::uint32_t framesLeftInRequest);
    IOState UpdateIOProcState(std::atomic<std::int32_t> &state, bool &changed);
    void IOProcLost(std::atomic<std::int32_t> &state);

    VARingBuffer mBuffer;
    std::unique_ptr<PulseRecordStream> mInputStream;   // the input "IOProc"
    std::unique_ptr<PulsePlaybackStream> mOutputStream; // the output "IOProc"
    VAAudioDevice mInputDevice;
    VAAudioDevice mOutputDevice;
    mutable std::recursive_mutex mStateMutex; // "Playthrough state"

    // Wakes the threads that wait for the output to start.
    std::mutex mOutputStartedMutex;
    std::condition_variable mOutputStarted;
    std::atomic<bool> mHasOutputStartSignal{false};

    std::atomic<bool> mActive{false};
    bool mPlayingThrough = false;
    std::atomic<std::int32_t> mInputDeviceIOProcState{Stopped};
    std::atomic<std::int32_t> mOutputDeviceIOProcState{Stopped};
    std::atomic<double> mFirstInputSampleTime{-1};
    std::atomic<double> mLastInputSampleTime{-1};
    VAReadHead mReadHead{0, 0, 0, 0}; // output thread only, while the streams run

    // Per stream, in that stream's own frames; reset at each start.
    std::int64_t mInputFramesSeen = 0;
    std::int64_t mOutputFramesSeen = 0;

    AudioStreamFormat mInputFormat;
    AudioStreamFormat mOutputFormat;
    std::uint32_t mIOBufferFrames = 0;
    QString mInputSourceName; // the input sink's monitor
    QString mInputSinkName;
    QString mOutputSinkName;

    std::atomic<float> mCompensation[2] = {1.0F, 1.0F};
    std::atomic<std::uint64_t> mOverloads{0};
    RepeatedEventSummary mOverloadReports{std::chrono::seconds(5)};
    std::atomic<std::uint64_t> mResyncs{0};

    std::unique_ptr<PulseConnection> mConnection;
    int mListenerToken = 0;
    std::shared_ptr<Lifetime> mLifetime;
};
