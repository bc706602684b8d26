#pragma once

#include "platform/audio/AudioTypes.h"
#include "platform/audio/CAException.h"

#include <QString>

#include <cstdint>

// The audio-object kit the audio device classes are written against, over the
// sound server: an audio object is a sink or a source, identified for one
// connection generation by its index. "No device" is a state of its own (index 0
// is a real device). Reads answer from the connection's device model, all values of
// one call from one snapshot, and ask the server nothing once the model is loaded;
// writes send the change alone, computed from that snapshot (a volume keeps the
// balance it finds). Failures throw CAException ('!dev' for a device that is gone or
// whose index belongs to an earlier connection).
struct AudioObjectID
{
    AudioDeviceKind kind = AudioDeviceKind::None;
    std::uint32_t index = 0;
    quint64 generation = 0;

    bool isNull() const { return kind == AudioDeviceKind::None; }
    explicit operator bool() const { return !isNull(); }
    bool operator==(const AudioObjectID &other) const = default;
};

inline constexpr AudioObjectID kAudioObjectUnknown{};

enum class AudioObjectPropertyScope { Global, Input, Output };

class CAHALAudioObject
{
public:
    explicit CAHALAudioObject(AudioObjectID objectID = {})
        : mObjectID(objectID)
    {
    }
    virtual ~CAHALAudioObject() = default;

    AudioObjectID GetObjectID() const { return mObjectID; }
    void SetObjectID(AudioObjectID objectID) { mObjectID = objectID; }

protected:
    AudioObjectID mObjectID;
};

class CAHALAudioDevice : public CAHALAudioObject
{
public:
    explicit CAHALAudioDevice(AudioObjectID objectID = {})
        : CAHALAudioObject(objectID)
    {
    }
    // The device's current state from the server; throws '!dev' when it is gone.
    AudioDeviceInfo GetInfo() const;
    bool IsAlive() const; // never throws

    QString CopyDeviceUID() const;
    // Channels of the device in that direction (a sink has output channels, a source input channels).
    std::uint32_t GetTotalNumberChannels(bool isInput) const;
    bool CanBeDefaultDevice(bool isInput, bool isSystem) const;
    // The sound server hides no device from its clients.
    bool IsHidden() const { return false; }

    // Element 0 is the master control (the loudest channel, balance kept); 1..N the channels.
    bool HasVolumeControl(AudioObjectPropertyScope scope, std::uint32_t element) const;
    bool VolumeControlIsSettable(AudioObjectPropertyScope scope, std::uint32_t element) const;
    float GetVolumeControlScalarValue(AudioObjectPropertyScope scope, std::uint32_t element) const;
    void SetVolumeControlScalarValue(AudioObjectPropertyScope scope, std::uint32_t element, float value) const;

    bool HasMuteControl(AudioObjectPropertyScope scope, std::uint32_t element) const;
    bool MuteControlIsSettable(AudioObjectPropertyScope scope, std::uint32_t element) const;
    bool GetMuteControlValue(AudioObjectPropertyScope scope, std::uint32_t element) const;
    void SetMuteControlValue(AudioObjectPropertyScope scope, std::uint32_t element, bool mute) const;

    // The virtual master volume is the server's overall device volume; the virtual
    // master balance its left/right balance, 0.0 (left) to 1.0 (right), 0.5 centred.
    bool HasVirtualMasterVolume(AudioObjectPropertyScope scope) const;
    bool HasVirtualMasterBalance(AudioObjectPropertyScope scope) const;
    float GetVirtualMasterVolume(AudioObjectPropertyScope scope) const;
    void SetVirtualMasterVolume(AudioObjectPropertyScope scope, float value) const;
    float GetVirtualMasterBalance(AudioObjectPropertyScope scope) const;
    void SetVirtualMasterBalance(AudioObjectPropertyScope scope, float value) const;

private:
    bool inScope(AudioObjectPropertyScope scope) const;
};

// The system object: the default devices and the lookup by UID. The "system
// output" (alert sounds) follows the default output unless it was set to another
// sink; event sounds reach that sink through the server's role routing
// (device.intended_roles=event).
class CAHALAudioSystemObject : public CAHALAudioObject
{
public:
    AudioObjectID GetAudioDeviceForUID(const QString &uid) const; // null when none
    AudioObjectID GetDefaultAudioDevice(bool isInput, bool isSystem) const;
    void SetDefaultAudioDevice(bool isInput, bool isSystem, AudioObjectID device) const;
    std::vector<AudioObjectID> GetAudioDevices(AudioDeviceKind kind) const;

    static AudioObjectID objectIDFor(const AudioDeviceInfo &info);
};
