#include "sysaudio/VAPlayThrough.h"

#include "platform/audio/AudioLog.h"
#include "platform/audio/PulseConnection.h"
#include "platform/audio/PulseStream.h"
#include "platform/core/DispatchQueue.h"
#include "platform/core/Log.h"
#include "sysaudio/VAErrorUtilities.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <thread>

namespace {

// A busy machine can report overloads many times a second: the log file gets a count now and
// then, the terminal nothing. Each play-through reports its own, naming the device it plays to.
void LogOverloads(std::uint64_t count, const QString &device)
{
    if (count == 0)
        return;
    UserInteractiveQueue()([count, device] {
        LOG_WARN_TO_FILE(
            QStringLiteral("Virtual audio: the sound server reported %1 CPU overload(s) playing to %2 since the last report")
                .arg(count)
                .arg(device.isEmpty() ? QStringLiteral("(no device)") : device));
    });
}

// One I/O cycle of both sides, the "I/O buffer size" of a device.
constexpr std::uint32_t kIOBufferMilliseconds = 5;
// What the record side gathers before it hands data over, and what the server keeps
// queued for the output; the play-through's delay is about their sum. PulseAudio: small
// enough that an otherwise idle null sink renders in blocks of a few milliseconds rather
// than seconds. PipeWire runs the whole graph in cycles as short as the shortest any
// stream asks for, which at 5 ms miss their turn under load; 10 ms holds.
// The output keeps 30 ms: with 20 ms a wake-up of the copy's thread 10 ms late (common
// on a shared or loaded machine, even at real-time priority) lets it run dry, and a
// burst of sound arriving just then comes out with a gap in it.
struct StreamTiming
{
    std::chrono::milliseconds inputFragment;
    std::chrono::milliseconds outputLatency;
};
constexpr StreamTiming kPulseAudioTiming{std::chrono::milliseconds(5), std::chrono::milliseconds(30)};
constexpr StreamTiming kPipeWireTiming{std::chrono::milliseconds(10), std::chrono::milliseconds(30)};
// A loaded server may hand capture over in bursts of a quarter second however small the
// fragments asked for (PipeWire does), with nothing between them; the read head's slack
// grows to play through droughts up to this long. A longer one is a pause of capture.
constexpr std::chrono::milliseconds kLongestDrought(300);
// The ring holds what the read head may keep behind the newest frame at most: the slack
// grown for the longest drought, a burst that comes on top of it, and the lag allowed
// beyond that before a new start.
constexpr std::uint32_t kRingMilliseconds = 1000;

StreamTiming streamTiming(PulseConnection &connection)
{
    return connection.deviceModel()->server.isPipeWire() ? kPipeWireTiming : kPulseAudioTiming;
}
constexpr auto kOutputStartWaitSlice = std::chrono::milliseconds(200);
constexpr auto kOutputStartWaitLimit = std::chrono::seconds(30);
constexpr OSStatus kDeviceNotStarting = 100;
// Beyond this the gain would only lift the noise of a nearly silent sink.
constexpr float kMaxCompensation = 10000.0F;

QString orEmpty(bool condition, const char *text)
{
    return condition ? QString::fromUtf8(text) : QString();
}

} // namespace

// Lets queued work find out whether the object still exists.
struct VAPlayThrough::Lifetime
{
    std::mutex mutex;
    VAPlayThrough *self = nullptr;
};

VAPlayThrough::VAPlayThrough()
    : mLifetime(std::make_shared<Lifetime>())
{
    mLifetime->self = this;
}

VAPlayThrough::VAPlayThrough(const VAAudioDevice &inputDevice, const VAAudioDevice &outputDevice)
    : VAPlayThrough()
{
    ChangeDevices(inputDevice, outputDevice);
}

VAPlayThrough::~VAPlayThrough()
{
    {
        std::lock_guard lock(mLifetime->mutex);
        mLifetime->self = nullptr;
    }
    RunAndLogExceptions(__FILE__, __LINE__, "VAPlayThrough::~VAPlayThrough", "Deactivate", [this] { Deactivate(); });
    // The streams belong to the connection's loop: they go first.
    mInputStream.reset();
    mOutputStream.reset();
    mConnection.reset();
}

PulseConnection &VAPlayThrough::Connection()
{
    const QString address = PulseConnection::shared().serverAddress();
    if (!mConnection || mConnection->serverAddress() != address) {
        mInputStream.reset();
        mOutputStream.reset();
        mConnection = std::make_unique<PulseConnection>(address, QStringLiteral("Movira Play-through"));
    }
    // A server known to be away is not waited for (a quit's requests come in a row).
    if (!mConnection->isReady())
        mConnection->awaitReadyUnlessDown(std::chrono::seconds(2));
    return *mConnection;
}

void VAPlayThrough::ChangeDevices(std::optional<VAAudioDevice> inputDevice, std::optional<VAAudioDevice> outputDevice)
{
    Lock lock(mStateMutex);
    const bool wasActive = mActive;
    const bool wasPlayingThrough = mPlayingThrough;
    Deactivate();

    if (inputDevice)
        mInputDevice = *inputDevice;
    if (outputDevice)
        mOutputDevice = *outputDevice;

    try {
        const AudioDeviceInfo output = mOutputDevice.GetInfo();
        if (output.kind != AudioDeviceKind::Sink)
            throw CAException(kAudioHardwareUnsupportedOperationError);
        // Float stereo on both sides at the output's rate; the server converts whatever
        // the devices use, so each side's frame size is known here, not assumed.
        mOutputFormat = AudioStreamFormat{AudioSampleFormat::Float32, output.rate ? output.rate : 48000, 2};
        mInputFormat = mOutputFormat;
        mIOBufferFrames = std::max<std::uint32_t>(mOutputFormat.rate * kIOBufferMilliseconds / 1000, 1);
        mBuffer.Allocate(mOutputFormat.channels, std::uint32_t(mOutputFormat.bytesPerFrame()),
                         std::max<std::uint32_t>(mOutputFormat.rate * kRingMilliseconds / 1000, mIOBufferFrames));
        mHasOutputStartSignal = true;
    } catch (...) {
        mBuffer.Deallocate();
        throw;
    }

    if (wasActive)
        Activate();
    if (wasPlayingThrough)
        Start();
}

void VAPlayThrough::Activate()
{
    Lock lock(mStateMutex);
    if (mActive)
        return;
    CreateIOProcIDs();
    mActive = true;
    RegisterListener();
    RunAndLogExceptions(__FILE__, __LINE__, "VAPlayThrough::Activate", [this] { UpdateCompensation(mInputSinkName); });
    try {
        if (!mInputDevice.IsVirtualDevice(true))
            LogWarning(QStringLiteral("VAPlayThrough::Activate: Playthrough activated with an output device other than VADevice. "
                                      "This hasn't been tested and is almost definitely a bug."));
    } catch (const CAException &) {
    }
}

bool VAPlayThrough::CheckIOProcsAreStopped() const
{
    const std::int32_t input = mInputDeviceIOProcState.load();
    const std::int32_t output = mOutputDeviceIOProcState.load();
    if (input != Stopped)
        LogWarning(QStringLiteral("VAPlayThrough::CheckIOProcsAreStopped: Input IOProc not stopped. mInputDeviceIOProcState = %1").arg(input));
    if (output != Stopped)
        LogWarning(
            QStringLiteral("VAPlayThrough::CheckIOProcsAreStopped: Output IOProc not stopped. mOutputDeviceIOProcState = %1").arg(output));
    return input == Stopped && output == Stopped;
}

void VAPlayThrough::CreateIOProcIDs()
{
    Lock lock(mStateMutex);
    CheckIOProcsAreStopped();
    const bool inputAlive = mInputDevice.IsAlive();
    const bool outputAlive = mOutputDevice.IsAlive();
    if (!inputAlive || !outputAlive) {
        LogWarning(QStringLiteral("VAPlayThrough::CreateIOProcIDs: Failed to create IOProcs.%1%2")
                       .arg(orEmpty(!inputAlive, " Input device not alive."), orEmpty(!outputAlive, " Output device not alive.")));
        throw CAException(kAudioHardwareIllegalOperationError);
    }

    PulseConnection &connection = Connection();
    const StreamTiming timing = streamTiming(connection);
    try {
        const AudioDeviceInfo input = mInputDevice.GetInfo();
        if (input.kind != AudioDeviceKind::Sink || input.monitorSourceName.isEmpty())
            throw CAException(kAudioHardwareUnsupportedOperationError);
        mInputSinkName = input.name;
        mInputSourceName = input.monitorSourceName;
        // A new start ends one input fragment behind the newest captured frame, the slack
        // that capture's delivery in fragments needs, and one I/O cycle more for a fragment
        // handed over late; more while capture comes in bursts. It may fall behind by up to
        // twice the output's queue before it starts again at once; a lesser lag that lasts
        // that long is taken out.
        mReadHead = VAReadHead(SampleTime(mInputFormat.rate) * (timing.inputFragment.count() + kIOBufferMilliseconds) / 1000,
                               2 * SampleTime(mOutputFormat.rate) * timing.outputLatency.count() / 1000,
                               SampleTime(mOutputFormat.rate) * timing.outputLatency.count() / 1000,
                               SampleTime(mInputFormat.rate) * kLongestDrought.count() / 1000);
        mInputStream = std::make_unique<PulseRecordStream>(
            connection, mInputSourceName, mInputFormat, timing.inputFragment,
            [this](const void *data, std::size_t bytes, std::chrono::steady_clock::time_point) { InputDeviceIOProc(data, bytes); },
            [this](int) { IOProcLost(mInputDeviceIOProcState); },
            QVariantMap{{QStringLiteral("media.role"), QStringLiteral("production")}});
    } catch (const CAException &) {
        LogWarning(QStringLiteral("VAPlayThrough::CreateIOProcIDs: Failed to create input IOProc ID. mInputDevice = %1")
                       .arg(mInputDevice.GetObjectID().index));
        throw;
    }
    try {
        mOutputSinkName = mOutputDevice.CopyDeviceUID();
        mOutputStream = std::make_unique<PulsePlaybackStream>(
            connection, mOutputSinkName, mOutputFormat, timing.outputLatency,
            [this](void *data, std::size_t bytes) { return OutputDeviceIOProc(data, bytes); },
            [this](int) { IOProcLost(mOutputDeviceIOProcState); },
            QVariantMap{{QStringLiteral("media.role"), QStringLiteral("production")}});
        mOutputStream->setOverloadHandler([this](bool) { HandleOverload(); });
        mOutputStream->setLive(true);
    } catch (const CAException &) {
        LogWarning(QStringLiteral("VAPlayThrough::CreateIOProcIDs: Failed to create output IOProc ID. mOutputDevice = %1")
                       .arg(mOutputDevice.GetObjectID().index));
        DestroyIOProcIDs();
        throw;
    }
}

void VAPlayThrough::DestroyIOProcIDs()
{
    Lock lock(mStateMutex);
    CheckIOProcsAreStopped();
    mInputStream.reset();
    mOutputStream.reset();
}

void VAPlayThrough::RegisterListener()
{
    if (!mConnection)
        return;
    const QString inputSinkName = mInputSinkName;
    std::weak_ptr<Lifetime> lifetime = mLifetime;
    // Runs on the connection's event queue: it never takes the state mutex, so that
    // removing it under that mutex cannot wait for it.
    mListenerToken = mConnection->addListener([this, inputSinkName, lifetime](const AudioServerEvent &event) {
        using F = AudioServerEvent::Facility;
        if (event.facility == F::PlaybackStream && event.type != AudioServerEvent::Type::Remove) {
            // A client's stream on some sink started or changed: is the virtual device running?
            UserInteractiveQueue()([lifetime] {
                if (auto alive = lifetime.lock()) {
                    std::lock_guard lock(alive->mutex);
                    if (alive->self)
                        alive->self->HandleVADeviceIsRunning();
                }
            });
        } else if (event.facility == F::Sink && event.type == AudioServerEvent::Type::Change) {
            RunAndLogExceptions(__FILE__, __LINE__, "VAPlayThrough::VolumeListener", [&] { UpdateCompensation(inputSinkName); });
        }
    });
}

void VAPlayThrough::UnregisterListener()
{
    if (mConnection && mListenerToken)
        mConnection->removeListener(mListenerToken);
    mListenerToken = 0;
}

void VAPlayThrough::UpdateCompensation(const QString &inputSinkName)
{
    if (!mConnection || inputSinkName.isEmpty())
        return;
    const auto sink = mConnection->deviceByName(AudioDeviceKind::Sink, inputSinkName);
    if (!sink || sink->volume.empty())
        return;
    // Only a monitor that taps after the sink's volume needs it undone; one that taps
    // before it (a PipeWire sink without this property) already carries the full level.
    if (sink->properties.value(QStringLiteral("monitor.channel-volumes")).toString() != QLatin1String("true")) {
        for (auto &gain : mCompensation)
            gain.store(1.0F, std::memory_order_relaxed);
        return;
    }
    for (std::size_t channel = 0; channel < 2; ++channel) {
        const double level = double(sink->volume[std::min(channel, sink->volume.size() - 1)]) / double(kAudioVolumeNorm);
        const double linear = level * level * level; // the server's software volume is cubic
        const float gain = linear > 0.0 ? float(std::min(1.0 / linear, double(kMaxCompensation))) : 1.0F;
        mCompensation[channel].store(gain, std::memory_order_relaxed);
    }
}

void VAPlayThrough::Deactivate()
{
    Lock lock(mStateMutex);
    if (!mActive)
        return;
    RunAndLogExceptions(__FILE__, __LINE__, "VAPlayThrough::Deactivate", [this] { UnregisterListener(); });
    RunAndLogExceptions(__FILE__, __LINE__, "VAPlayThrough::Deactivate", [this] { Stop(); });
    RunAndLogExceptions(__FILE__, __LINE__, "VAPlayThrough::Deactivate", [this] { DestroyIOProcIDs(); });
    mActive = false;
}

void VAPlayThrough::Start()
{
    Lock lock(mStateMutex);
    if (mPlayingThrough) {
        if (mOutputDeviceIOProcState.load() == Running)
            ReleaseThreadsWaitingForOutputToStart();
        return;
    }
    const bool inputAlive = mInputDevice.IsAlive();
    const bool outputAlive = mOutputDevice.IsAlive();
    if (!inputAlive || !outputAlive) {
        LogError(QStringLiteral("VAPlayThrough::Start: %1 %2")
                     .arg(orEmpty(!inputAlive, "!mInputDevice"), orEmpty(!outputAlive, "!mOutputDevice")));
        ReleaseThreadsWaitingForOutputToStart();
        throw CAException(kAudioHardwareBadDeviceError);
    }
    Activate();
    if (mInputDeviceIOProcState.load() != Stopped || mOutputDeviceIOProcState.load() != Stopped)
        LogWarning(QStringLiteral("VAPlayThrough::Start: IOProc(s) not ready. Trying to start anyway. %1%2 %3%4")
                       .arg(QStringLiteral("mInputDeviceIOProcState = "))
                       .arg(mInputDeviceIOProcState.load())
                       .arg(QStringLiteral("mOutputDeviceIOProcState = "))
                       .arg(mOutputDeviceIOProcState.load()));

    // Neither stream runs: both sample clocks start again from zero.
    mInputFramesSeen = 0;
    mOutputFramesSeen = 0;
    mReadHead.Reset();
    try {
        mInputDeviceIOProcState.exchange(Starting);
        mInputStream->start();
        mOutputDeviceIOProcState.exchange(Starting);
        mOutputStream->start();
    } catch (const CAException &exception) {
        ReleaseThreadsWaitingForOutputToStart();
        LogError(QStringLiteral("VAPlayThrough::Start: Failed to start %1 device. Error: %2 (%3)")
                     .arg(mOutputDeviceIOProcState.load() == Starting ? QStringLiteral("output") : QStringLiteral("input"))
                     .arg(exception.GetError())
                     .arg(FourCharCodeString(exception.GetError())));
        mInputStream->stop();
        mOutputStream->stop();
        mInputDeviceIOProcState.store(Stopped);
        mOutputDeviceIOProcState.store(Stopped);
        throw;
    }
    mPlayingThrough = true;
}

OSStatus VAPlayThrough::Stop()
{
    Lock lock(mStateMutex);
    ReleaseThreadsWaitingForOutputToStart();
    if (mActive && mPlayingThrough) {
        const bool inputAlive = mInputDevice.IsAlive();
        const bool outputAlive = mOutputDevice.IsAlive();
        // A side whose stream already died counts as stopped, and so does one that never had a
        // cycle (closing its stream stops it); a running one stops itself on its next cycle.
        auto tellToStop = [](std::atomic<std::int32_t> &state, bool alive) {
            std::int32_t current = state.load();
            while (current != Stopped &&
                   !state.compare_exchange_weak(current, alive && current != Starting ? Stopping : Stopped)) {
            }
        };
        tellToStop(mInputDeviceIOProcState, inputAlive);
        tellToStop(mOutputDeviceIOProcState, outputAlive);

        // A stream's callbacks run under its loop's lock, so closing it from here can never
        // cut a cycle short: nothing needs to wait for a side to stop itself, which on an
        // idle null sink could take one of its two-second blocks.
        RunAndLogUnexpectedExceptions(__FILE__, __LINE__, "VAPlayThrough::Stop", [this] {
            if (mInputStream)
                mInputStream->stop();
            if (mOutputStream)
                mOutputStream->stop();
        });
        mInputDeviceIOProcState.store(Stopped);
        mOutputDeviceIOProcState.store(Stopped);
        mPlayingThrough = false;
        LogOverloads(mOverloadReports.takeUnreported(), mOutputSinkName);
    }
    mFirstInputSampleTime = -1;
    mLastInputSampleTime = -1;
    return 0;
}

bool VAPlayThrough::ReleaseThreadsWaitingForOutputToStart()
{
    if (mActive && mHasOutputStartSignal)
        mOutputStarted.notify_all();
    return true;
}

OSStatus VAPlayThrough::WaitForOutputDeviceToStart()
{
    if (!mActive) {
        LogError(QStringLiteral("VAPlayThrough::WaitForOutputDeviceToStart: !mActive"));
        return kAudioHardwareNotRunningError;
    }
    if (!mOutputDevice.IsAlive()) {
        LogError(QStringLiteral("VAPlayThrough::WaitForOutputDeviceToStart: Device not alive"));
        return kAudioHardwareBadDeviceError;
    }
    const std::int32_t state = mOutputDeviceIOProcState.load();
    if (state == Running)
        return 0;
    if (state != Starting) {
        LogWarning(QStringLiteral("VAPlayThrough::WaitForOutputDeviceToStart: Device not starting"));
        return kDeviceNotStarting;
    }
    const auto begin = std::chrono::steady_clock::now();
    std::unique_lock lock(mOutputStartedMutex);
    while (mOutputDeviceIOProcState.load() == Starting && std::chrono::steady_clock::now() - begin < kOutputStartWaitLimit)
        mOutputStarted.wait_for(lock, kOutputStartWaitSlice);
    return mOutputDeviceIOProcState.load() == Running ? 0 : kAudioHardwareNotRunningError;
}

void VAPlayThrough::HandleVADeviceIsRunning()
{
    Lock lock(mStateMutex);
    if (!mActive)
        return;
    bool running = true; // assumed in use unless the server says otherwise
    RunAndLogExceptions(__FILE__, __LINE__, "HandleVADeviceIsRunning", [&] { running = IsRunningForAnotherClient(); });
    if (running)
        RunAndLogExceptions(__FILE__, __LINE__, "HandleVADeviceIsRunning", [this] { Start(); });
}

bool VAPlayThrough::IsRunningForAnotherClient() const
{
    if (!mConnection)
        return true;
    const auto sink = mConnection->deviceByName(AudioDeviceKind::Sink, mInputSinkName);
    if (!sink)
        return false;
    const std::uint32_t ours = mConnection->clientIndex();
    PulseConnection &shared = PulseConnection::shared();
    const std::uint32_t sharedOurs = shared.serverAddress() == mConnection->serverAddress() ? shared.clientIndex() : 0xffffffffU;
    for (const auto &stream : mConnection->playbackStreams()) {
        if (stream.sinkIndex == sink->index && !stream.corked && stream.clientIndex != ours && stream.clientIndex != sharedOurs)
            return true;
    }
    return false;
}

void VAPlayThrough::HandleOverload()
{
    ++mOverloads;
    LogOverloads(mOverloadReports.note(), mOutputSinkName);
}

bool VAPlayThrough::IsActive() const
{
    Lock lock(mStateMutex);
    return mActive;
}

bool VAPlayThrough::IsPlayingThrough() const
{
    Lock lock(mStateMutex);
    return mPlayingThrough;
}

VAAudioDevice VAPlayThrough::InputDevice() const
{
    Lock lock(mStateMutex);
    return mInputDevice;
}

VAAudioDevice VAPlayThrough::OutputDevice() const
{
    Lock lock(mStateMutex);
    return mOutputDevice;
}

// ---- The I/O side: no lock, no allocation, nothing that throws. ----

VAPlayThrough::IOState VAPlayThrough::UpdateIOProcState(std::atomic<std::int32_t> &state, bool &changed)
{
    changed = false;
    std::int32_t expected = Starting;
    if (state.compare_exchange_strong(expected, Running)) {
        changed = true;
        return Running;
    }
    if (expected == Running)
        return Running;
    // Stopped or Stopping: this side stops taking part; its stream is closed by the
    // controlling thread, since a stream cannot be torn down from its own callback.
    if (expected == Stopping && state.compare_exchange_strong(expected, Stopped)) {
        changed = true;
        return Stopped;
    }
    return IOState(state.load());
}

void VAPlayThrough::IOProcLost(std::atomic<std::int32_t> &state)
{
    // The stream died with its device or the server: it will not be called again.
    state.store(Stopped);
}

void VAPlayThrough::InputDeviceIOProc(const void *data, std::size_t bytes)
{
    const std::size_t bytesPerFrame = mInputFormat.bytesPerFrame();
    std::uint32_t frames = std::uint32_t(bytes / bytesPerFrame);
    const auto *position = static_cast<const std::uint8_t *>(data);
    // Cycles of one I/O buffer each, as the output side reads them.
    while (frames > 0) {
        const std::uint32_t cycle = std::min(frames, mIOBufferFrames);
        InputCycle(position, cycle);
        if (position)
            position += std::size_t(cycle) * bytesPerFrame;
        frames -= cycle;
    }
}

void VAPlayThrough::InputCycle(const std::uint8_t *data, std::uint32_t frames)
{
    bool changed = false;
    const IOState state = UpdateIOProcState(mInputDeviceIOProcState, changed);
    if (state == Stopped || state == Stopping)
        return;
    const double sampleTime = double(mInputFramesSeen);
    mInputFramesSeen += frames;
    if (mFirstInputSampleTime.load(std::memory_order_relaxed) == -1)
        mFirstInputSampleTime.store(sampleTime, std::memory_order_relaxed);
    mBuffer.Store(data, frames, SampleTime(sampleTime)); // a hole (no data) is stored as silence
    std::atomic_thread_fence(std::memory_order_seq_cst);
    mLastInputSampleTime.store(sampleTime, std::memory_order_release);
}

std::size_t VAPlayThrough::OutputDeviceIOProc(void *data, std::size_t bytes)
{
    const std::size_t bytesPerFrame = mOutputFormat.bytesPerFrame();
    std::uint32_t frames = std::uint32_t(bytes / bytesPerFrame);
    auto *position = static_cast<std::uint8_t *>(data);
    const std::size_t filled = std::size_t(frames) * bytesPerFrame;
    // When the server asked, in output frames: the read head tells a refill from frames
    // played in real time.
    const auto sinceEpoch = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch());
    const SampleTime now = SampleTime(sinceEpoch.count()) * SampleTime(mOutputFormat.rate) / 1000000;
    while (frames > 0) {
        const std::uint32_t cycle = std::min(frames, mIOBufferFrames);
        OutputCycle(position, now, cycle, frames);
        position += std::size_t(cycle) * bytesPerFrame;
        frames -= cycle;
    }
    return filled;
}

void VAPlayThrough::OutputCycle(std::uint8_t *data, SampleTime now, std::uint32_t frames, std::uint32_t framesLeftInRequest)
{
    const std::size_t bytes = std::size_t(frames) * mOutputFormat.bytesPerFrame();
    bool changed = false;
    const IOState state = UpdateIOProcState(mOutputDeviceIOProcState, changed);
    if (state == Stopped || state == Stopping) {
        std::memset(data, 0, bytes);
        return;
    }
    if (changed)
        ReleaseThreadsWaitingForOutputToStart();

    const SampleTime outputSampleTime = mOutputFramesSeen;
    mOutputFramesSeen += frames;
    const double lastInputSampleTime = mLastInputSampleTime.load(std::memory_order_acquire);
    if (lastInputSampleTime == -1) {
        // Nothing to play yet; this server counts a cycle without data as an underrun.
        std::memset(data, 0, bytes);
        return;
    }

    SampleTime heldStart = 0;
    SampleTime heldEnd = 0;
    const bool haveBounds = mBuffer.GetTimeBounds(heldStart, heldEnd) == VARingBuffer::NoError;
    if (!haveBounds)
        heldEnd = SampleTime(lastInputSampleTime) + SampleTime(frames);
    const VAReadHead::Read read =
        mReadHead.Place(outputSampleTime, now, frames, framesLeftInRequest, heldStart, heldEnd, haveBounds);
    if (read.resynced)
        mResyncs.fetch_add(1, std::memory_order_relaxed);
    const std::size_t silentBytes = std::size_t(read.silentFrames) * mOutputFormat.bytesPerFrame();
    std::memset(data, 0, silentBytes);
    mBuffer.Fetch(data + silentBytes, frames - read.silentFrames, read.from + SampleTime(read.silentFrames));

    const float left = mCompensation[0].load(std::memory_order_relaxed);
    const float right = mCompensation[1].load(std::memory_order_relaxed);
    if (left != 1.0F || right != 1.0F) {
        auto *samples = reinterpret_cast<float *>(data);
        const std::uint8_t channels = mOutputFormat.channels;
        for (std::uint32_t frame = 0; frame < frames; ++frame) {
            for (std::uint8_t channel = 0; channel < channels; ++channel)
                samples[frame * channels + channel] *= (channel & 1) ? right : left;
        }
    }
}
