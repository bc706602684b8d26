/*
 * Classifies audio devices and carries volume and mute from one device to another. The copy
 * methods are called on the target and take the source as argument; they probe for a control
 * before using it, because devices differ in what they offer. A volume tries the master control
 * first, then the virtual master, then the single channels, and stops at the first route that
 * takes it.
 */
#include "sysaudio/VAAudioDevice.h"

#include "platform/audio/AudioLog.h"

#include <limits>

namespace {
constexpr std::uint32_t kMasterElement = 0;
}

VAAudioDevice::VAAudioDevice(AudioObjectID objectID)
    : CAHALAudioDevice(objectID)
{
}

VAAudioDevice::VAAudioDevice(const QString &uid)
    : CAHALAudioDevice(CAHALAudioSystemObject().GetAudioDeviceForUID(uid))
{
}

VAAudioDevice::VAAudioDevice(const CAHALAudioObject &object)
    : CAHALAudioDevice(object.GetObjectID())
{
}

bool VAAudioDevice::IsVirtualDevice(bool includeUISounds) const
{
    // A null ID has no UID to ask for, so it is answered before the query.
    if (GetObjectID().isNull())
        return false;
    const QString uid = CopyDeviceUID();
    return uid == kVADeviceUID || (includeUISounds && uid == kVADeviceUISoundsUID);
}

bool VAAudioDevice::CanBeRealOutputDevice() const
{
    const bool isNullDevice = CopyDeviceUID() == kVANullDeviceUID;
    const bool hasOutputChannels = GetTotalNumberChannels(false) > 0;
    const bool canBeDefault = CanBeDefaultDevice(false, false);
    // Passing true also rules out the UI sounds instance, so neither of our sinks can become the
    // play-through's target.
    if (isNullDevice || IsVirtualDevice(true) || IsHidden())
        return false;
    return hasOutputChannels && canBeDefault;
}

bool VAAudioDevice::MasterVolumeIsSettable(AudioObjectPropertyScope scope) const
{
    return HasVolumeControl(scope, kMasterElement) && VolumeControlIsSettable(scope, kMasterElement);
}

bool VAAudioDevice::VirtualMasterVolumeIsSettable(AudioObjectPropertyScope scope) const
{
    return HasVirtualMasterVolume(scope);
}

bool VAAudioDevice::MasterMuteIsSettable(AudioObjectPropertyScope scope) const
{
    return HasMuteControl(scope, kMasterElement) && MuteControlIsSettable(scope, kMasterElement);
}

// False means that nothing was written; a CAException from the write itself goes to the caller.
bool VAAudioDevice::WriteMasterVolume(AudioObjectPropertyScope scope, float volume) const
{
    if (!MasterVolumeIsSettable(scope))
        return false;
    SetVolumeControlScalarValue(scope, kMasterElement, volume);
    return true;
}

// On false, volume keeps the value the caller gave it.
bool VAAudioDevice::ReadVirtualMasterVolume(AudioObjectPropertyScope scope, float &volume) const
{
    try {
        if (!HasVirtualMasterVolume(scope))
            return false;
        volume = GetVirtualMasterVolume(scope);
        return true;
    } catch (const CAException &) {
        return false;
    }
}

bool VAAudioDevice::ReadVirtualMasterBalance(AudioObjectPropertyScope scope, float &balance) const
{
    try {
        if (!HasVirtualMasterBalance(scope))
            return false;
        balance = GetVirtualMasterBalance(scope);
        return true;
    } catch (const CAException &) {
        return false;
    }
}

bool VAAudioDevice::WriteVirtualMasterVolume(AudioObjectPropertyScope scope, float volume) const
{
    if (!VirtualMasterVolumeIsSettable(scope))
        return false;
    float balance = 0.5F;
    // Read before the volume is written, so that a write that shifts the balance can be undone. If
    // the read fails, the 0.5 above is not written either.
    const bool balanceRead = ReadVirtualMasterBalance(scope, balance);
    bool written = false;
    try {
        SetVirtualMasterVolume(scope, volume);
        written = true;
    } catch (const CAException &) {
    }
    if (written && balanceRead) {
        // A balance that cannot be restored does not change the result: the volume was written.
        try {
            if (HasVirtualMasterBalance(scope))
                SetVirtualMasterBalance(scope, balance);
        } catch (const CAException &) {
        }
    }
    return written;
}

void VAAudioDevice::CopyVolumeFrom(const VAAudioDevice &source, AudioObjectPropertyScope scope) const
{
    // The smallest positive normal float, not the most negative one, so a source volume of 0 is
    // still copied.
    constexpr float kNoValue = std::numeric_limits<float>::min();
    float volume = kNoValue;
    if (source.HasVolumeControl(scope, kMasterElement)) {
        volume = source.GetVolumeControlScalarValue(scope, kMasterElement);
    } else {
        const std::uint32_t channels = source.GetTotalNumberChannels(scope == AudioObjectPropertyScope::Input);
        if (channels == 0)
            return;
        float sum = 0.0F;
        bool anyControl = false;
        // Channels count from 1; element 0 is the master.
        for (std::uint32_t channel = 1; channel <= channels; ++channel) {
            if (source.HasVolumeControl(scope, channel)) {
                sum += source.GetVolumeControlScalarValue(scope, channel);
                anyControl = true;
            }
        }
        if (!anyControl)
            return;
        // Channels at 0.8 and 0.4 give 0.6; 0.8 beside a channel without a control gives 0.4.
        volume = sum / float(channels); // channels without a control still count
    }
    if (volume == kNoValue)
        return;

    bool set = false;
    // Caught here so that a master control that refuses the value still leaves the other two
    // routes to try.
    try {
        set = WriteMasterVolume(scope, volume);
    } catch (const CAException &exception) {
        QString uid;
        // Reading the name can fail too, for instance when the device has vanished; the warning
        // then goes out without it.
        try {
            uid = CopyDeviceUID();
        } catch (const CAException &) {
        }
        LogWarning(QStringLiteral("VAAudioDevice::CopyVolumeFrom: CAException '%1' trying to set master volume of %2")
                       .arg(FourCharCodeString(exception.GetError()), uid));
    }
    if (!set) {
        // This route copies the source's own virtual volume, not the value worked out above.
        float virtualVolume = 0.0F;
        if (source.ReadVirtualMasterVolume(scope, virtualVolume))
            set = WriteVirtualMasterVolume(scope, virtualVolume);
    }
    if (!set) {
        // Each settable channel gets the same value, so a source at 0.8 and 0.4 arrives as 0.6 on
        // both.
        const std::uint32_t channels = GetTotalNumberChannels(scope == AudioObjectPropertyScope::Input);
        for (std::uint32_t channel = 1; channel <= channels; ++channel) {
            if (HasVolumeControl(scope, channel) && VolumeControlIsSettable(scope, channel))
                SetVolumeControlScalarValue(scope, channel, volume);
        }
    }
}

void VAAudioDevice::CopyMuteFrom(const VAAudioDevice &source, AudioObjectPropertyScope scope) const
{
    // Mute has no fallback: unless both devices have a master mute and the target's is settable,
    // the target stays as it is.
    if (MasterMuteIsSettable(scope) && source.HasMuteControl(scope, kMasterElement))
        SetMuteControlValue(scope, kMasterElement, source.GetMuteControlValue(scope, kMasterElement));
}
