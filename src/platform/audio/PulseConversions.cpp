/*
 * Copies libpulse's C structs into Qt-based value types, and turns volumes and channel positions
 * back into libpulse structs. The strings and arrays are copied out, so a result can outlive the
 * callback that was lent the struct. Sinks and sources go through one template, and the helpers
 * for text, volumes, positions and properties are shared by the other conversions. Nothing here
 * keeps state or talks to the server.
 */
#include "platform/audio/PulseConversions.h"

#include <algorithm>

namespace PulseConversions {

namespace {

QVariantMap properties(const pa_proplist *list)
{
    QVariantMap map;
    void *state = nullptr;
    // The iterator keeps its place in `state`, which must start as null. An entry without a string
    // value is left out of the map.
    while (const char *key = pa_proplist_iterate(list, &state)) {
        if (const char *value = pa_proplist_gets(list, key))
            map.insert(QString::fromUtf8(key), QString::fromUtf8(value));
    }
    return map;
}

std::vector<int> positions(const pa_channel_map &map)
{
    // Only the first `channels` entries of the fixed-size array mean anything: a stereo map gives
    // two ints.
    return std::vector<int>(map.map, map.map + map.channels);
}

std::vector<AudioPort> ports(pa_sink_port_info **list, std::uint32_t count)
{
    std::vector<AudioPort> result;
    // A port counts as available unless the server says no, so one whose state is unknown stays
    // usable.
    for (std::uint32_t i = 0; i < count; ++i)
        result.push_back({text(list[i]->name), text(list[i]->description), list[i]->priority, list[i]->available != PA_PORT_AVAILABLE_NO});
    return result;
}

std::vector<AudioPort> ports(pa_source_port_info **list, std::uint32_t count)
{
    std::vector<AudioPort> result;
    for (std::uint32_t i = 0; i < count; ++i)
        result.push_back({text(list[i]->name), text(list[i]->description), list[i]->priority, list[i]->available != PA_PORT_AVAILABLE_NO});
    return result;
}

// Takes an int so that both the sink and the source state enum can be passed: their values agree,
// and the sink names stand for both. Any other value, such as the invalid state, becomes Unknown.
AudioDeviceState deviceState(int state)
{
    switch (state) {
    case PA_SINK_RUNNING:
        return AudioDeviceState::Running;
    case PA_SINK_IDLE:
        return AudioDeviceState::Idle;
    case PA_SINK_SUSPENDED:
        return AudioDeviceState::Suspended;
    default:
        return AudioDeviceState::Unknown;
    }
}

// Sinks and sources share most of their description; only the monitor links and the
// flag names differ.
template<typename Info>
AudioDeviceInfo fromDevice(const Info &info, AudioDeviceKind kind, bool hardwareVolume, bool hardwareMute)
{
    // The fields read here have the same names in both structs, and the type of `info.ports` picks
    // the ports() overload. The hardware flags come in as arguments because their constants
    // differ.
    AudioDeviceInfo device;
    device.kind = kind;
    device.index = info.index;
    device.name = text(info.name);
    device.description = text(info.description);
    device.driver = text(info.driver);
    device.ownerModule = info.owner_module;
    device.sampleFormat = text(pa_sample_format_to_string(info.sample_spec.format));
    device.rate = info.sample_spec.rate;
    device.channels = info.sample_spec.channels;
    device.channelPositions = positions(info.channel_map);
    device.volume = volumes(info.volume);
    device.mute = info.mute;
    device.hardwareVolume = hardwareVolume;
    device.hardwareMute = hardwareMute;
    device.state = deviceState(info.state);
    device.ports = ports(info.ports, info.n_ports);
    // The active port is null on a device that has none; the name is then a null string.
    device.activePort = info.active_port ? text(info.active_port->name) : QString();
    device.latencyMicroseconds = info.latency;
    device.properties = properties(info.proplist);
    return device;
}

} // namespace

QString text(const char *value)
{
    // A null pointer gives a null QString, for which isEmpty() holds as it does for "".
    return value ? QString::fromUtf8(value) : QString();
}

ChannelVolumes volumes(const pa_cvolume &volume)
{
    return ChannelVolumes(volume.values, volume.values + volume.channels);
}

pa_cvolume toCVolume(const ChannelVolumes &volume)
{
    pa_cvolume result;
    // Init leaves no channels set, so an empty `volume` gives a result that pa_cvolume_valid()
    // rejects.
    pa_cvolume_init(&result);
    // The limit comes before the cast to eight bits: 257 entries would otherwise wrap round to 1
    // channel. It also keeps the loop below inside both arrays.
    result.channels = static_cast<std::uint8_t>(std::min<std::size_t>(volume.size(), PA_CHANNELS_MAX));
    for (std::uint8_t i = 0; i < result.channels; ++i)
        result.values[i] = std::min<pa_volume_t>(volume[i], PA_VOLUME_MAX);
    return result;
}

pa_channel_map toChannelMap(const std::vector<int> &positions)
{
    pa_channel_map map;
    pa_channel_map_init(&map);
    map.channels = static_cast<std::uint8_t>(std::min<std::size_t>(positions.size(), PA_CHANNELS_MAX));
    // The reverse of positions(): entries are cast as they are, so they must be
    // pa_channel_position_t values. Those beyond PA_CHANNELS_MAX are dropped.
    for (std::uint8_t i = 0; i < map.channels; ++i)
        map.map[i] = static_cast<pa_channel_position_t>(positions[i]);
    return map;
}

AudioDeviceInfo fromSink(const pa_sink_info &info)
{
    AudioDeviceInfo device = fromDevice(info, AudioDeviceKind::Sink, info.flags & PA_SINK_HW_VOLUME_CTRL,
                                        info.flags & PA_SINK_HW_MUTE_CTRL);
    device.monitorSourceName = text(info.monitor_source_name);
    return device;
}

AudioDeviceInfo fromSource(const pa_source_info &info)
{
    AudioDeviceInfo device = fromDevice(info, AudioDeviceKind::Source, info.flags & PA_SOURCE_HW_VOLUME_CTRL,
                                        info.flags & PA_SOURCE_HW_MUTE_CTRL);
    device.monitorOfSinkName = text(info.monitor_of_sink_name);
    // A monitor whose sink has no name given is still marked as one by the sink's index: index 3
    // gives "#3". A source that monitors nothing has PA_INVALID_INDEX here and keeps an empty
    // name.
    if (device.monitorOfSinkName.isEmpty() && info.monitor_of_sink != PA_INVALID_INDEX)
        device.monitorOfSinkName = QStringLiteral("#%1").arg(info.monitor_of_sink);
    return device;
}

AudioPlaybackStreamInfo fromSinkInput(const pa_sink_input_info &info)
{
    AudioPlaybackStreamInfo stream;
    stream.index = info.index;
    stream.sinkIndex = info.sink;
    stream.clientIndex = info.client;
    stream.name = text(info.name);
    stream.corked = info.corked;
    stream.mute = info.mute;
    stream.hasVolume = info.has_volume;
    stream.volumeWritable = info.volume_writable;
    stream.channelPositions = positions(info.channel_map);
    // Copied whatever has_volume says, so it only counts together with hasVolume.
    stream.volume = volumes(info.volume);
    stream.properties = properties(info.proplist);
    return stream;
}

AudioServerInfo fromServer(const pa_server_info &info)
{
    // Filled by position: the order here must follow the order of the fields in AudioServerInfo.
    return {text(info.server_name), text(info.server_version), text(info.default_sink_name), text(info.default_source_name),
            info.sample_spec.rate};
}

AudioModuleInfo fromModule(const pa_module_info &info)
{
    return {info.index, text(info.name), text(info.argument)};
}

} // namespace PulseConversions
