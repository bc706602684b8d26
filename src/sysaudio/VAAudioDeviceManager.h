#pragma once

#include <chrono>

#include "platform/audio/CAHALAudio.h"
#include "platform/core/Error.h"
#include "sysaudio/VAAudioDevice.h"
#include "sysaudio/VADeviceControlSync.h"
#include "sysaudio/VAPlayThrough.h"
#include "sysaudio/VAVirtualDevice.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>

class DispatchQueue;
class PulseConnection;

// What the menus that show the output device are told.
class VAOutputDeviceObserver
{
public:
    virtual ~VAOutputDeviceObserver() = default;
    virtual void outputDeviceDidChange() {}
};

// Owns the system-audio routing: the virtual device, the real output device the user
// hears, the control sync between the two, and the play-throughs from both virtual
// instances to the real output. Output switches are serialised by one recursive lock.
//
// A data source of an output device is one of its sink ports (by port name). Our own
// sinks (the virtual instances, the null device) are never taken as the output. After
// the sound server restarts, the manager finds its devices again by name and builds
// the routing anew on them.
class VAAudioDeviceManager
{
public:
    // Error codes besides an audio status.
    static constexpr int kErrorNoOutputDevice = 1;
    static constexpr int kErrorPlayThroughNotRunning = 2;

    // Null when the virtual device is absent.
    static std::unique_ptr<VAAudioDeviceManager> create();
    ~VAAudioDeviceManager();
    VAAudioDeviceManager(const VAAudioDeviceManager &) = delete;
    VAAudioDeviceManager &operator=(const VAAudioDeviceManager &) = delete;

    // Only once the play-through to a real output device runs, so that the sound never
    // goes into our device with nothing behind it. Notes the default output it replaces.
    Error setVADeviceAsOSDefault();
    // To the real output device; when none is known, to the default from before.
    Error unsetVADeviceAsOSDefault();
    // The default output that setVADeviceAsOSDefault() replaced (a sink name), empty before.
    QString defaultOutputBeforeSetup() const;

    Error setOutputDeviceWithID(AudioObjectID deviceID, bool revertOnFailure);
    Error setOutputDeviceWithID(AudioObjectID deviceID, const QString &dataSourceID, bool revertOnFailure);

    VAAudioDevice outputDevice() const;
    // Shared with whoever uses it, so that a re-initialisation never frees it under a caller.
    std::shared_ptr<VAVirtualDevice> vaDevice() const { return mVADevice.load(); }
    bool isOutputDevice(AudioObjectID deviceID) const;
    bool isOutputDataSource(const QString &dataSourceID) const;

    void setOutputVolumeMenuItem(VAOutputDeviceObserver *item);
    void setOutputDeviceMenuSection(VAOutputDeviceObserver *section);

    // Starts one play-through and waits for its output: 0, an audio status, or 2 when
    // a switch held the lock and the start was handed to another thread.
    OSStatus startPlayThroughSync(bool forUISounds);

    // For the owner and tests: the parts the manager drives.
    VAPlayThrough &playThrough() { return mPlayThrough; }
    VAPlayThrough &playThroughUISounds() { return mPlayThroughUISounds; }
    VADeviceControlSync &deviceControlSync() { return mDeviceControlSync; }

private:
    explicit VAAudioDeviceManager(std::shared_ptr<VAVirtualDevice> device);

    Error setOutputDeviceWithIDImpl(AudioObjectID deviceID, const std::optional<QString> &dataSourceID, bool revertOnFailure,
                                    bool rebuild);
    void switchOutputDevice(AudioObjectID deviceID, const std::optional<QString> &dataSourceID, AudioObjectID currentDeviceID,
                            bool rebuild);
    void setOutputDeviceForPlaythroughAndControlSync(const VAAudioDevice &device);
    void setDataSource(const QString &dataSourceID, const VAAudioDevice &device);
    void propagateOutputDeviceChange();
    Error failedToSetOutputDevice(AudioObjectID deviceID, OSStatus status, std::optional<AudioObjectID> revertTo);
    void rebuildAfterServerRestart();
    // How long a rebuild after a server restart waits for the output device to be back.
    static constexpr std::chrono::seconds kOutputReturnTimeout{5};

    std::atomic<std::shared_ptr<VAVirtualDevice>> mVADevice;
    VAAudioDevice mOutputDevice;
    QString mOutputDeviceUID; // to find it again after a server restart
    QString mDefaultOutputBeforeSetupUID;
    std::atomic<bool> mVADeviceIsDefault{false}; // to make it the default again after a server restart
    VADeviceControlSync mDeviceControlSync;
    VAPlayThrough mPlayThrough;
    VAPlayThrough mPlayThroughUISounds;
    VAOutputDeviceObserver *mOutputVolumeMenuItem = nullptr;
    VAOutputDeviceObserver *mOutputDeviceMenuSection = nullptr;
    mutable std::recursive_mutex mStateLock;
    PulseConnection *mListenedConnection = nullptr;
    int mListenerToken = 0;
    // Last: it goes first, running out its work while the rest still exists.
    std::unique_ptr<DispatchQueue> mQueue;
};
