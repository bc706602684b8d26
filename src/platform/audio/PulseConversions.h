#pragma once

#include "platform/audio/AudioTypes.h"

#include <pulse/pulseaudio.h>

// libpulse's descriptions turned into this layer's types and back, for the classes of
// this folder that talk to the server. Nothing outside src/platform/audio includes it.
namespace PulseConversions {

QString text(const char *value);
AudioDeviceInfo fromSink(const pa_sink_info &info);
AudioDeviceInfo fromSource(const pa_source_info &info);
AudioServerInfo fromServer(const pa_server_info &info);
AudioModuleInfo fromModule(const pa_module_info &info);
AudioPlaybackStreamInfo fromSinkInput(const pa_sink_input_info &info);

ChannelVolumes volumes(const pa_cvolume &volume);
// At most PA_CHANNELS_MAX channels, each at most PA_VOLUME_MAX; check with pa_cvolume_valid().
pa_cvolume toCVolume(const ChannelVolumes &volume);
pa_channel_map toChannelMap(const std::vector<int> &positions);

} // namespace PulseConversions
