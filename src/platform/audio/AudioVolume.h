#pragma once

#include "platform/audio/AudioTypes.h"

// Volume arithmetic on server volumes, without libpulse in the callers' headers.
namespace AudioVolume {
// The loudest channel as 0.0 to 1.0 of the nominal volume (cubic scale, as the desktop's mixers show it).
float scalar(const ChannelVolumes &volume);
// The same balance, loudest channel set to `scalar` (clamped to 0..1).
ChannelVolumes withScalar(const ChannelVolumes &volume, float scalar);
// Left/right balance from -1.0 (left) to 1.0 (right); 0 when the layout has no sides.
float balance(const ChannelVolumes &volume, const std::vector<int> &positions);
ChannelVolumes withBalance(const ChannelVolumes &volume, const std::vector<int> &positions, float balance);
bool canBalance(const std::vector<int> &positions);
} // namespace AudioVolume
