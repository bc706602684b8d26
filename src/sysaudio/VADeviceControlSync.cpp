/*
 * Keeps two sinks at one volume and mute by copying whichever side changed onto the other.
 * Activate brings the virtual device to the output's values, remembers them in mSynced and then
 * starts listening; a sink event goes through mQueue to DeviceChanged, which compares the device
 * with mSynced, copies what differs and stores the new values. One recursive mutex guards this
 * state, so public methods can call each other while holding it.
 */
#include "sysaudio/VADeviceControlSync.h"

#include "platform/audio/AudioLog.h"
#include "platform/audio/PulseConnection.h"
#include "platform/core/DispatchQueue.h"
#include "sysaudio/VAErrorUtilities.h"

#include <cmath>

namespace {
constexpr auto kOutput = AudioObjectPropertyScope::Output;
}

VADeviceControlSync::VADeviceControlSync(AudioObjectID virtualDevice, AudioObjectID outputDevice, CAHALAudioSystemObject system)
    : mSystemObject(system)
    , mVirtualDevice(virtualDevice)
    , mOutputDevice(outputDevice)
    , mControlsList(virtualDevice, CAHALAudioSystemObject())
    , mQueue(std::make_unique<DispatchQueue>(QStringLiteral("device.sync")))
{
}

VADeviceControlSync::~VADeviceControlSync()
{
    // An exception leaving a destructor would end the process, hence the wrapper. Clearing mActive
    // here lets work that mQueue still runs out during member destruction return at once.
    RunAndLogExceptions(__FILE__, __LINE__, "VADeviceControlSync::~VADeviceControlSync", [this] {
        std::lock_guard lock(mMutex);
        Deactivate();
    });
}

void VADeviceControlSync::ChangeDevices(AudioObjectID virtualDevice, AudioObjectID outputDevice)
{
    std::lock_guard lock(mMutex);
    const bool wasActive = mActive;
    Deactivate();
    mVirtualDevice = VAAudioDevice(virtualDevice);
    mControlsList.ReplaceVirtualDevice(virtualDevice);
    mOutputDevice = VAAudioDevice(outputDevice);
    // If a new ID is null, Activate throws after the new devices are stored, and the object stays
    // inactive.
    if (wasActive)
        Activate();
}

bool VADeviceControlSync::IsActive() const
{
    std::lock_guard lock(mMutex);
    return mActive;
}

void VADeviceControlSync::Activate()
{
    std::lock_guard lock(mMutex);
    if (mVirtualDevice.GetObjectID().isNull() || mOutputDevice.GetObjectID().isNull())
        throw VA_DeviceNotSetException();
    if (mActive)
        return;

    // A failure over the controls list is only logged and the sync still starts. The copies below
    // are not wrapped: a throw there leaves mActive false and no listener installed.
    RunAndLogExceptions(__FILE__, __LINE__, "VADeviceControlSync::Activate", "Controls list", [this] {
        if (mControlsList.MatchControlsListOf(mOutputDevice.GetObjectID()))
            mControlsList.PropagateControlListChange();
    });
    mVirtualDevice.CopyVolumeFrom(mOutputDevice, kOutput);
    mVirtualDevice.CopyMuteFrom(mOutputDevice, kOutput);
    mSynced = ReadControls(mOutputDevice);

    // One listener serves both controls: the server reports a sink's volume and mute
    // as one change of the sink. It only hands the work on, so that removing it under
    // the mutex never waits for a listener that waits for the mutex.
    mServerListener = PulseConnection::ScopedListener(PulseConnection::sharedConnection(), [this](const AudioServerEvent &event) {
        if (event.facility == AudioServerEvent::Facility::Sink && event.type == AudioServerEvent::Type::Change)
            mQueue->async([this, index = event.index, generation = event.generation] { DeviceChanged(index, generation); });
    });
    mActive = true;
}

void VADeviceControlSync::Deactivate()
{
    std::lock_guard lock(mMutex);
    if (!mActive)
        return;
    RunAndLogExceptions(__FILE__, __LINE__, "VADeviceControlSync::Deactivate", [this] {
        // A connection that was replaced has taken its listeners with it.
        mServerListener.reset();
    });
    mSynced.reset();
    mActive = false;
}

VADeviceControlSync::Controls VADeviceControlSync::ReadControls(const VAAudioDevice &device)
{
    return {device.GetVolumeControlScalarValue(kOutput, 0), device.GetMuteControlValue(kOutput, 0)};
}

bool VADeviceControlSync::SameVolume(const Controls &a, const Controls &b)
{
    // Both come from the server's 16.16 volumes, so equal settings compare exactly.
    return std::fabs(a.volume - b.volume) < 1e-6F;
}

void VADeviceControlSync::DeviceChanged(std::uint32_t index, quint64 generation)
{
    std::lock_guard lock(mMutex);
    // Work queued before Deactivate or ChangeDevices can arrive afterwards, so state and IDs are
    // checked now, not when the event came.
    if (!mActive || mVirtualDevice.GetObjectID().isNull() || mOutputDevice.GetObjectID().isNull())
        return;
    const AudioObjectID virtualID = mVirtualDevice.GetObjectID();
    const AudioObjectID outputID = mOutputDevice.GetObjectID();
    const bool fromVirtual = virtualID.index == index && virtualID.generation == generation;
    const bool fromOutput = outputID.index == index && outputID.generation == generation;
    if (!fromVirtual && !fromOutput)
        return;
    // Failures (a device that has just gone) are logged; the listener goes on.
    RunAndLogExceptions(__FILE__, __LINE__, "VADeviceControlSync::VADeviceListenerProc", [&] {
        const VAAudioDevice &source = fromVirtual ? mVirtualDevice : mOutputDevice;
        const VAAudioDevice &target = fromVirtual ? mOutputDevice : mVirtualDevice;
        // The device is read now, so late events see its latest state. Example: synced at 0.5, the
        // virtual device goes to 0.3; that differs from 0.5, is copied to the output and stored,
        // and the output's own event then reads 0.3 and stops at the check below.
        const Controls changed = ReadControls(source);
        if (mSynced && SameVolume(changed, *mSynced) && changed.mute == mSynced->mute)
            return;
        const Controls current = ReadControls(target);
        if (changed.mute != current.mute)
            target.CopyMuteFrom(source, kOutput);
        if (!SameVolume(changed, current))
            target.CopyVolumeFrom(source, kOutput);
        // Skipped when a copy throws: mSynced then keeps the values of the last completed sync.
        mSynced = changed;
    });
}
