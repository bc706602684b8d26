#pragma once

#include "platform/audio/CAHALAudio.h"
#include "platform/audio/PulseConnection.h"
#include "sysaudio/VAAudioDevice.h"
#include "sysaudio/VADeviceControlsList.h"

#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>

class DispatchQueue;

class VA_DeviceNotSetException : public std::runtime_error
{
public:
    VA_DeviceNotSetException()
        : std::runtime_error("DeviceNotSet")
    {
    }
};

// Keeps the virtual device's volume and mute in step with the real output device's:
// on activation the output's values are copied onto the virtual device; afterwards a
// change on either side is copied to the other, so that volume keys and mixers that
// act on the default output (the virtual device) reach the device the user hears,
// and a change made on the real device shows on the virtual one.
class VADeviceControlSync
{
public:
    VADeviceControlSync(AudioObjectID virtualDevice = {}, AudioObjectID outputDevice = {}, CAHALAudioSystemObject system = {});
    ~VADeviceControlSync();
    VADeviceControlSync(const VADeviceControlSync &) = delete;
    VADeviceControlSync &operator=(const VADeviceControlSync &) = delete;

    void ChangeDevices(AudioObjectID virtualDevice, AudioObjectID outputDevice);
    // Throws VA_DeviceNotSetException when a device is unset, CAException for the server's failures.
    void Activate();
    void Deactivate(); // never throws
    bool IsActive() const;

private:
    // A device's output volume (loudest channel) and mute.
    struct Controls
    {
        float volume = 0.0F;
        bool mute = false;
    };
    static Controls ReadControls(const VAAudioDevice &device);
    static bool SameVolume(const Controls &a, const Controls &b);
    void DeviceChanged(std::uint32_t index, quint64 generation);

    mutable std::recursive_mutex mMutex; // "Device Control Sync"
    bool mActive = false;
    CAHALAudioSystemObject mSystemObject;
    VAAudioDevice mVirtualDevice;
    VAAudioDevice mOutputDevice;
    VADeviceControlsList mControlsList;
    // What both devices were last brought to. A device that still shows it has not been
    // changed by anyone: its event is the echo of our own copy (or about something else),
    // and answering it could undo a newer change on the other side.
    std::optional<Controls> mSynced;
    PulseConnection::ScopedListener mServerListener;
    // Last: it goes first, while the rest still exists for the work it runs out.
    std::unique_ptr<DispatchQueue> mQueue;
};
