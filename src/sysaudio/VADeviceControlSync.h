#pragma once

#include "platform/audio/CAHALAudio.h"
#include "sysaudio/VAAudioDevice.h"
#include "sysaudio/VADeviceControlsList.h"

#include <memory>
#include <mutex>
#include <stdexcept>

class DispatchQueue;
class PulseConnection;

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
    void DeviceChanged(std::uint32_t index, quint64 generation);
    static bool SameVolumeAndMute(const VAAudioDevice &a, const VAAudioDevice &b, bool &sameVolume, bool &sameMute);

    mutable std::recursive_mutex mMutex; // "Device Control Sync"
    bool mActive = false;
    CAHALAudioSystemObject mSystemObject;
    VAAudioDevice mVirtualDevice;
    VAAudioDevice mOutputDevice;
    VADeviceControlsList mControlsList;
    PulseConnection *mListenedConnection = nullptr;
    int mListenerToken = 0;
    // Last: it goes first, while the rest still exists for the work it runs out.
    std::unique_ptr<DispatchQueue> mQueue;
};
