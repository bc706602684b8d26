/*
 * Does volume arithmetic by converting raw channel volumes and positions to libpulse's types,
 * letting libpulse calculate, and converting back. Nothing here keeps state or talks to the
 * server: the callers pass in a volume and send the result on themselves.
 */
#include "platform/audio/AudioVolume.h"

#include "platform/audio/PulseConversions.h"

#include <algorithm>
#include <cmath>

using PulseConversions::toChannelMap;
using PulseConversions::toCVolume;
using PulseConversions::volumes;

namespace AudioVolume {

float scalar(const ChannelVolumes &volume)
{
    if (volume.empty())
        return 0.0F;
    const pa_cvolume cvolume = toCVolume(volume);
    // A volume above the nominal one reads as full: 98304 / 65536 is 1.5 and becomes 1.0.
    return std::clamp(float(pa_cvolume_max(&cvolume)) / float(PA_VOLUME_NORM), 0.0F, 1.0F);
}

ChannelVolumes withScalar(const ChannelVolumes &volume, float value)
{
    pa_cvolume cvolume = toCVolume(volume);
    const auto target = static_cast<pa_volume_t>(std::lround(std::clamp(value, 0.0F, 1.0F) * float(PA_VOLUME_NORM)));
    // Scaling keeps the ratios between channels: 65536 and 32768 at 0.5 become 32768 and 16384.
    // When all channels are silent there is no ratio to scale, so each gets the target itself.
    if (pa_cvolume_max(&cvolume) == PA_VOLUME_MUTED)
        pa_cvolume_set(&cvolume, cvolume.channels, target); // nothing to keep the balance of
    else
        pa_cvolume_scale(&cvolume, target);
    return volumes(cvolume);
}

bool canBalance(const std::vector<int> &channelPositions)
{
    const pa_channel_map map = toChannelMap(channelPositions);
    return pa_channel_map_valid(&map) && pa_channel_map_can_balance(&map);
}

float balance(const ChannelVolumes &volume, const std::vector<int> &channelPositions)
{
    const pa_cvolume cvolume = toCVolume(volume);
    const pa_channel_map map = toChannelMap(channelPositions);
    if (!pa_cvolume_compatible_with_channel_map(&cvolume, &map) || !pa_channel_map_can_balance(&map))
        return 0.0F;
    return pa_cvolume_get_balance(&cvolume, &map);
}

ChannelVolumes withBalance(const ChannelVolumes &volume, const std::vector<int> &channelPositions, float value)
{
    pa_cvolume cvolume = toCVolume(volume);
    const pa_channel_map map = toChannelMap(channelPositions);
    // Without matching channel counts, or without a left and right side, the volume comes back
    // unchanged.
    if (!pa_cvolume_compatible_with_channel_map(&cvolume, &map) || !pa_channel_map_can_balance(&map))
        return volume;
    pa_cvolume_set_balance(&cvolume, &map, std::clamp(value, -1.0F, 1.0F));
    return volumes(cvolume);
}

} // namespace AudioVolume
