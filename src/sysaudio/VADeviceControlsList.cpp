/*
 * Works out which output controls the virtual device should offer and remembers the answer per
 * device UID. MatchControlsListOf probes the real output, compares the result with the stored
 * entry and writes only on a difference; its return value tells the caller whether
 * PropagateControlListChange is due. The table is shared by the whole process under its own mutex,
 * while each object's mutex guards its mVirtualDevice.
 */
#include "sysaudio/VADeviceControlsList.h"

#include "platform/audio/AudioLog.h"
#include "sysaudio/VAErrorUtilities.h"

#include <QHash>

namespace {

constexpr auto kOutput = AudioObjectPropertyScope::Output;

// The property lives with the virtual device, which on this system is a sink of the
// server that keeps no such value: this process keeps it, by the device's UID.
struct EnabledControlsTable
{
    std::mutex mutex;
    QHash<QString, VADeviceControlsList::EnabledControls> controls;
};

EnabledControlsTable &enabledControlsTable()
{
    static EnabledControlsTable table;
    return table;
}

} // namespace

VADeviceControlsList::VADeviceControlsList(AudioObjectID virtualDevice, CAHALAudioSystemObject system)
    : mVirtualDevice(virtualDevice)
    , mSystemObject(system)
{
}

void VADeviceControlsList::ReplaceVirtualDevice(AudioObjectID virtualDevice)
{
    std::lock_guard lock(mMutex);
    mVirtualDevice = VAAudioDevice(virtualDevice);
}

VADeviceControlsList::EnabledControls VADeviceControlsList::ReadEnabledOutputControls(const VAAudioDevice &virtualDevice)
{
    // The UID is fetched before the table is locked, so a slow device query does not hold up other
    // users of the table. A UID never written yields a default EnabledControls, with both flags
    // true.
    const QString uid = virtualDevice.CopyDeviceUID();
    auto &table = enabledControlsTable();
    std::lock_guard lock(table.mutex);
    return table.controls.value(uid);
}

void VADeviceControlsList::WriteEnabledOutputControls(const VAAudioDevice &virtualDevice, EnabledControls controls)
{
    const QString uid = virtualDevice.CopyDeviceUID();
    auto &table = enabledControlsTable();
    std::lock_guard lock(table.mutex);
    table.controls.insert(uid, controls);
}

bool VADeviceControlsList::MatchControlsListOf(AudioObjectID outputDeviceID)
{
    std::lock_guard lock(mMutex);
    if (!mVirtualDevice.IsVirtualDevice(false)) {
        LogWarning(QStringLiteral("VADeviceControlsList::MatchControlsListOf: VADevice ID not set"));
        return false;
    }
    const EnabledControls current = ReadEnabledOutputControls(mVirtualDevice);

    const VAAudioDevice outputDevice(outputDeviceID);
    EnabledControls wanted;
    wanted.mute = outputDevice.MasterMuteIsSettable(kOutput);
    wanted.volume = outputDevice.MasterVolumeIsSettable(kOutput) || outputDevice.VirtualMasterVolumeIsSettable(kOutput);
    if (!wanted.volume) {
        wanted.volume = false;
        const std::uint32_t channels = outputDevice.GetTotalNumberChannels(false);
        // Without a settable master volume, one settable channel is enough. A query that throws is
        // logged and leaves the flag false, so the loop goes on: if channel 1 of 2 fails and
        // channel 2 can be set, the result is true.
        for (std::uint32_t channel = 1; channel <= channels && !wanted.volume; ++channel) {
            RunAndLogExceptions(__FILE__, __LINE__, "VADeviceControlsList::MatchControlsListOf", "Checking for channel volume controls", [&] {
                wanted.volume = outputDevice.HasVolumeControl(kOutput, channel) && outputDevice.VolumeControlIsSettable(kOutput, channel);
            });
        }
    }
    // Example: an output with settable volume but no settable mute gives {true, false}; against
    // the default {true, true} that is stored and answers true, and a second call answers false.
    if (wanted == current)
        return false;
    WriteEnabledOutputControls(mVirtualDevice, wanted);
    return true;
}

void VADeviceControlsList::PropagateControlListChange()
{
    // Nothing to do on this server: its clients re-read a sink's controls from its change events.
    std::lock_guard lock(mMutex);
}
