#pragma once

#include "sysaudio/VAAudioDevice.h"

#include <QString>

#include <functional>

// The one path by which the volume sliders write a device's volume. Writes run one at a
// time, off the main thread, in the order they were asked for; of the writes to one device
// that have not started yet only the newest is kept. A slider moved quickly therefore
// leaves its last position on the device, and moving it to 0 always ends muted.
namespace va::volume {

// Below this a slider's value counts as 0: the device is muted.
inline constexpr float kMuteBelow = 1e-10F;

// Sets the volume of the device in `scope` to `value` (0 to 1) and, when it has a mute
// control, mutes it at 0 and unmutes it otherwise. `deviceKey` names the device (writes
// with the same key replace each other); `device` finds it when the write runs, as finding
// it may ask the sound server. Failures are logged under `caller`.
void write(const QString &deviceKey, std::function<VAAudioDevice()> device, AudioObjectPropertyScope scope, float value,
           const char *caller);

// The key of the virtual device's output volume, for every slider that sets it.
inline QString virtualOutputKey() { return QStringLiteral("output:") + kVADeviceUID; }

} // namespace va::volume
