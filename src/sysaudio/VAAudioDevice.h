#pragma once

#include "platform/audio/CAHALAudio.h"

#include <QString>

// The identifiers of the virtual device: the sink names of its two instances, and
// the null device that only ever exists when the driver enables it.
inline const QString kVADeviceUID = QStringLiteral("com.tolvane.audio.device");
inline const QString kVADeviceUISoundsUID = QStringLiteral("com.tolvane.audio.uisounds.device");
inline const QString kVANullDeviceUID = QStringLiteral("com.tolvane.audio.null.device");

// One audio device, a small value holding its object ID (null: no device), with the
// tests and volume operations the system-audio code shares.
class VAAudioDevice : public CAHALAudioDevice
{
public:
    VAAudioDevice(AudioObjectID objectID = {});
    // Resolved by UID through the system object; a UID that names nothing gives no device.
    explicit VAAudioDevice(const QString &uid);
    explicit VAAudioDevice(const CAHALAudioObject &object);
    ~VAAudioDevice() override = default;

    bool IsVirtualDevice(bool includeUISounds) const;
    bool CanBeRealOutputDevice() const;

    bool MasterVolumeIsSettable(AudioObjectPropertyScope scope) const;
    bool VirtualMasterVolumeIsSettable(AudioObjectPropertyScope scope) const;
    bool MasterMuteIsSettable(AudioObjectPropertyScope scope) const;

    bool WriteMasterVolume(AudioObjectPropertyScope scope, float volume) const;
    bool ReadVirtualMasterVolume(AudioObjectPropertyScope scope, float &volume) const;
    bool ReadVirtualMasterBalance(AudioObjectPropertyScope scope, float &balance) const;
    bool WriteVirtualMasterVolume(AudioObjectPropertyScope scope, float volume) const;

    void CopyVolumeFrom(const VAAudioDevice &source, AudioObjectPropertyScope scope) const;
    void CopyMuteFrom(const VAAudioDevice &source, AudioObjectPropertyScope scope) const;
};
