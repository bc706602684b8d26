/*
 * Answers device questions from snapshots of the connection's device model and sends changes back
 * through the connection. Each device call first fetches its device's state with GetInfo or checks
 * the scope, then calculates from that one copy. The object ID ties an index to a connection
 * generation, and that is compared before the index is used. The system output is the one piece of
 * state held here: a sink name shared by the process and guarded by a mutex.
 */
#include "platform/audio/CAHALAudio.h"

#include "platform/audio/AudioVolume.h"
#include "platform/audio/PulseConnection.h"

#include <mutex>

namespace {

PulseConnection &connection()
{
    return PulseConnection::shared();
}

// The sink that stands for the system output while it differs from the default output.
struct SystemOutput
{
    std::mutex mutex;
    // Empty while the system output follows the default output. Read and written only with the
    // mutex held.
    QString sinkName;
};

SystemOutput &systemOutput()
{
    static SystemOutput instance;
    return instance;
}

using Snapshot = std::shared_ptr<const AudioDeviceSnapshot>;

// The caller must hold the returned pointer for as long as it uses references or device pointers
// into the snapshot.
Snapshot model()
{
    return connection().deviceModel();
}

AudioObjectID lookUp(const AudioDeviceSnapshot &snapshot, AudioDeviceKind kind, const QString &name)
{
    // An empty name, such as a default that is not set, gives the null ID without a search.
    if (name.isEmpty())
        return {};
    const AudioDeviceInfo *device = snapshot.deviceNamed(kind, name);
    return device ? AudioObjectID{kind, device->index, snapshot.generation} : AudioObjectID{};
}

// The device in `snapshot`; throws '!dev' when it is not there. An index learnt before a
// reconnection may name another device now: the generation tells.
const AudioDeviceInfo &deviceIn(const AudioDeviceSnapshot &snapshot, AudioObjectID objectID)
{
    if (objectID.isNull() || objectID.generation != snapshot.generation)
        throw CAException(kAudioHardwareBadDeviceError);
    const AudioDeviceInfo *device = snapshot.device(objectID.kind, objectID.index);
    if (!device)
        throw CAException(kAudioHardwareBadDeviceError);
    return *device;
}

} // namespace

AudioDeviceInfo CAHALAudioDevice::GetInfo() const
{
    // Compared with the live connection first, since a snapshot could still belong to the
    // generation before; deviceIn then compares with the snapshot itself, in case the connection
    // changed in between.
    if (mObjectID.isNull() || mObjectID.generation != connection().generation())
        throw CAException(kAudioHardwareBadDeviceError);
    // The temporary snapshot lives until the end of this statement, long enough for the device to
    // be copied out of it.
    return deviceIn(*model(), mObjectID);
}

bool CAHALAudioDevice::IsAlive() const
{
    try {
        GetInfo();
        return true;
    } catch (const CAException &) {
        return false;
    }
}

QString CAHALAudioDevice::CopyDeviceUID() const
{
    return GetInfo().name;
}

std::uint32_t CAHALAudioDevice::GetTotalNumberChannels(bool isInput) const
{
    const AudioDeviceInfo info = GetInfo();
    // True for a source asked about input and a sink asked about output. A stereo sink has 2
    // output channels and 0 input channels.
    return (info.kind == AudioDeviceKind::Source) == isInput ? info.channels : 0;
}

bool CAHALAudioDevice::CanBeDefaultDevice(bool isInput, bool) const
{
    return (GetInfo().kind == AudioDeviceKind::Source) == isInput;
}

bool CAHALAudioDevice::inScope(AudioObjectPropertyScope scope) const
{
    // Looks only at the kind stored in the ID, so it says nothing about whether the device still
    // exists.
    switch (scope) {
    case AudioObjectPropertyScope::Global:
        return true;
    case AudioObjectPropertyScope::Input:
        return mObjectID.kind == AudioDeviceKind::Source;
    case AudioObjectPropertyScope::Output:
        return mObjectID.kind == AudioDeviceKind::Sink;
    }
    return false;
}

bool CAHALAudioDevice::HasVolumeControl(AudioObjectPropertyScope scope, std::uint32_t element) const
{
    if (!inScope(scope))
        return false;
    // A stereo device accepts elements 0, 1 and 2. Out of scope the answer is false without a
    // lookup, but in scope a device that is gone throws.
    return element <= GetInfo().channels;
}

bool CAHALAudioDevice::VolumeControlIsSettable(AudioObjectPropertyScope scope, std::uint32_t element) const
{
    return HasVolumeControl(scope, element);
}

float CAHALAudioDevice::GetVolumeControlScalarValue(AudioObjectPropertyScope scope, std::uint32_t element) const
{
    const AudioDeviceInfo info = GetInfo();
    // The state is fetched before this check, so a device that is gone reports '!dev' even for a
    // wrong scope or element. The bound is the volume's own size, which keeps the indexing below
    // in range.
    if (!inScope(scope) || element > info.volume.size())
        throw CAException(kAudioHardwareUnknownPropertyError);
    if (element == 0)
        return AudioVolume::scalar(info.volume);
    // Elements count channels from 1, the vector from 0. A raw 32768 reads as 0.5, and anything
    // above 65536 as 1.0.
    return std::clamp(float(info.volume[element - 1]) / float(kAudioVolumeNorm), 0.0F, 1.0F);
}

void CAHALAudioDevice::SetVolumeControlScalarValue(AudioObjectPropertyScope scope, std::uint32_t element, float value) const
{
    // The other channels (the balance) come from the same picture as the device itself.
    const AudioDeviceInfo info = GetInfo();
    if (!inScope(scope) || element > info.volume.size())
        throw CAException(kAudioHardwareUnknownPropertyError);
    ChannelVolumes volume = info.volume;
    if (element == 0)
        volume = AudioVolume::withScalar(volume, value);
    else
        volume[element - 1] = static_cast<std::uint32_t>(std::lround(std::clamp(value, 0.0F, 1.0F) * float(kAudioVolumeNorm)));
    // The device is addressed by name, because its index holds for one connection only. The whole
    // channel list is sent, with the untouched channels as they were read.
    connection().setDeviceVolume(info.kind, info.name, volume);
}

bool CAHALAudioDevice::HasMuteControl(AudioObjectPropertyScope scope, std::uint32_t element) const
{
    // The server mutes a whole device, never one channel.
    return element == 0 && inScope(scope) && IsAlive();
}

bool CAHALAudioDevice::MuteControlIsSettable(AudioObjectPropertyScope scope, std::uint32_t element) const
{
    return HasMuteControl(scope, element);
}

bool CAHALAudioDevice::GetMuteControlValue(AudioObjectPropertyScope scope, std::uint32_t element) const
{
    if (element != 0 || !inScope(scope))
        throw CAException(kAudioHardwareUnknownPropertyError);
    return GetInfo().mute;
}

void CAHALAudioDevice::SetMuteControlValue(AudioObjectPropertyScope scope, std::uint32_t element, bool mute) const
{
    if (element != 0 || !inScope(scope))
        throw CAException(kAudioHardwareUnknownPropertyError);
    const AudioDeviceInfo info = GetInfo();
    connection().setDeviceMute(info.kind, info.name, mute);
}

bool CAHALAudioDevice::HasVirtualMasterVolume(AudioObjectPropertyScope scope) const
{
    // IsAlive turns a missing device into false here, while the balance query below lets the
    // exception through.
    return inScope(scope) && IsAlive();
}

bool CAHALAudioDevice::HasVirtualMasterBalance(AudioObjectPropertyScope scope) const
{
    return inScope(scope) && AudioVolume::canBalance(GetInfo().channelPositions);
}

float CAHALAudioDevice::GetVirtualMasterVolume(AudioObjectPropertyScope scope) const
{
    return GetVolumeControlScalarValue(scope, 0);
}

void CAHALAudioDevice::SetVirtualMasterVolume(AudioObjectPropertyScope scope, float value) const
{
    SetVolumeControlScalarValue(scope, 0, value);
}

float CAHALAudioDevice::GetVirtualMasterBalance(AudioObjectPropertyScope scope) const
{
    const AudioDeviceInfo info = GetInfo();
    if (!inScope(scope) || !AudioVolume::canBalance(info.channelPositions))
        throw CAException(kAudioHardwareUnknownPropertyError);
    // Maps -1..1 to 0..1: a balance of -0.5, halfway to the left, reads as 0.25.
    return (AudioVolume::balance(info.volume, info.channelPositions) + 1.0F) / 2.0F;
}

void CAHALAudioDevice::SetVirtualMasterBalance(AudioObjectPropertyScope scope, float value) const
{
    const AudioDeviceInfo info = GetInfo();
    if (!inScope(scope) || !AudioVolume::canBalance(info.channelPositions))
        throw CAException(kAudioHardwareUnknownPropertyError);
    // The reverse mapping, after clamping: 0.25 becomes -0.5, and 0.5 becomes 0, the centre.
    const float balance = std::clamp(value, 0.0F, 1.0F) * 2.0F - 1.0F;
    connection().setDeviceVolume(info.kind, info.name, AudioVolume::withBalance(info.volume, info.channelPositions, balance));
}

AudioObjectID CAHALAudioSystemObject::objectIDFor(const AudioDeviceInfo &info)
{
    // Stamps the current generation on the index, so `info` must come from the current connection;
    // older information would get an ID that looks valid.
    return {info.kind, info.index, connection().generation()};
}

AudioObjectID CAHALAudioSystemObject::GetAudioDeviceForUID(const QString &uid) const
{
    const Snapshot snapshot = model();
    // Sinks are searched first, so a name carried by both a sink and a source gives the sink.
    if (const AudioObjectID sink = lookUp(*snapshot, AudioDeviceKind::Sink, uid))
        return sink;
    return lookUp(*snapshot, AudioDeviceKind::Source, uid);
}

std::vector<AudioObjectID> CAHALAudioSystemObject::GetAudioDevices(AudioDeviceKind kind) const
{
    const Snapshot snapshot = model();
    std::vector<AudioObjectID> result;
    // The IDs come in ascending order of index, and the list is empty for kind None.
    for (const auto &entry : snapshot->devices(kind))
        result.push_back({kind, entry.first, snapshot->generation});
    return result;
}

AudioObjectID CAHALAudioSystemObject::GetDefaultAudioDevice(bool isInput, bool isSystem) const
{
    const Snapshot snapshot = model();
    const AudioServerInfo &info = snapshot->server;
    // There is no separate system input: `isSystem` makes no difference for sources.
    if (isInput)
        return lookUp(*snapshot, AudioDeviceKind::Source, info.defaultSourceName);
    if (isSystem) {
        QString name;
        {
            std::lock_guard lock(systemOutput().mutex);
            name = systemOutput().sinkName;
        }
        // An empty name or a sink that is gone finds nothing and falls through to the default
        // output. The stored name is kept, so the choice applies again if a sink of that name
        // returns.
        if (const AudioObjectID sink = lookUp(*snapshot, AudioDeviceKind::Sink, name))
            return sink;
    }
    return lookUp(*snapshot, AudioDeviceKind::Sink, info.defaultSinkName);
}

void CAHALAudioSystemObject::SetDefaultAudioDevice(bool isInput, bool isSystem, AudioObjectID device) const
{
    if (device.generation != connection().generation())
        throw CAException(kAudioHardwareBadDeviceError);
    const Snapshot snapshot = model();
    const AudioDeviceInfo &info = deviceIn(*snapshot, device);
    // A sink cannot become the default input, nor a source the default output. A null or missing
    // device has already thrown '!dev' above.
    if ((info.kind == AudioDeviceKind::Source) != isInput)
        throw CAException(kAudioHardwareIllegalOperationError);
    if (isSystem && !isInput) {
        // The system output equal to the default output means "follow the default".
        const QString defaultSink = snapshot->server.defaultSinkName;
        std::lock_guard lock(systemOutput().mutex);
        // Remembered in this process only, without a request to the server. Storing an empty name
        // rather than the default's lets the system output move along when the default changes
        // later.
        systemOutput().sinkName = info.name == defaultSink ? QString() : info.name;
        return;
    }
    connection().setDefaultDevice(info.kind, info.name);
}
