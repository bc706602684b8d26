#pragma once

#include "platform/audio/CAHALAudio.h"
#include "sysaudio/VAAudioDevice.h"

#include <mutex>

// Makes the virtual device offer the same kinds of output controls as the real output
// device: a volume control when the output has one that can be set, a mute control
// when it has a settable mute. The choice is the virtual device's "enabled output
// controls" property (volume, mute), which the control sync reads.
//
// Clients of this server follow a sink's volume events by themselves, so after a
// change nothing needs to make them look at the controls again: a change is never
// propagated by switching the default output away and back (which would cut every
// application's sound for a moment).
class VADeviceControlsList
{
public:
    VADeviceControlsList(AudioObjectID virtualDevice = {}, CAHALAudioSystemObject system = {});
    ~VADeviceControlsList() = default;
    VADeviceControlsList(const VADeviceControlsList &) = delete;
    VADeviceControlsList &operator=(const VADeviceControlsList &) = delete;

    void ReplaceVirtualDevice(AudioObjectID virtualDevice);
    // True when it changed the virtual device's enabled controls. Throws CAException.
    bool MatchControlsListOf(AudioObjectID outputDevice);
    void PropagateControlListChange();

    // The virtual device's enabled output controls; both are on until someone sets them.
    struct EnabledControls
    {
        bool volume = true;
        bool mute = true;
        bool operator==(const EnabledControls &) const = default;
    };
    static EnabledControls ReadEnabledOutputControls(const VAAudioDevice &virtualDevice);
    static void WriteEnabledOutputControls(const VAAudioDevice &virtualDevice, EnabledControls controls);

private:
    std::recursive_mutex mMutex; // "Device Controls List"
    VAAudioDevice mVirtualDevice;
    CAHALAudioSystemObject mSystemObject;
};
