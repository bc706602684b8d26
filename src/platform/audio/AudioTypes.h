#pragma once

#include <QString>
#include <QVariantMap>

#include <cstdint>
#include <map>
#include <vector>

// Devices of the sound server are sinks (outputs) and sources (inputs). A device is
// identified by its name (its UID); its index is valid only for one connection.
enum class AudioDeviceKind { None, Sink, Source };

enum class AudioDeviceState { Running, Idle, Suspended, Unknown };

struct AudioPort
{
    QString name;
    QString description;
    std::uint32_t priority = 0;
    bool available = true;
};

// Raw server volumes, one per channel; 65536 is 100 % (no change of the signal).
using ChannelVolumes = std::vector<std::uint32_t>;
inline constexpr std::uint32_t kAudioVolumeNorm = 0x10000U;

struct AudioDeviceInfo
{
    AudioDeviceKind kind = AudioDeviceKind::None;
    std::uint32_t index = 0;
    QString name;
    QString description;
    QString driver;
    std::uint32_t ownerModule = 0xffffffffU; // none: 0xffffffff
    QString monitorSourceName;               // sinks: the monitor source that carries their sound
    QString monitorOfSinkName;               // sources that are a monitor: the sink they carry
    QString sampleFormat;                    // e.g. "float32le", "s16le"
    std::uint32_t rate = 0;
    std::uint8_t channels = 0;
    std::vector<int> channelPositions;       // libpulse channel positions
    ChannelVolumes volume;
    bool mute = false;
    bool hardwareVolume = false;
    bool hardwareMute = false;
    AudioDeviceState state = AudioDeviceState::Unknown;
    std::vector<AudioPort> ports;
    QString activePort;
    std::uint64_t latencyMicroseconds = 0; // what is queued in the device now
    QVariantMap properties; // the device's property list, as texts

    bool isMonitor() const { return !monitorOfSinkName.isEmpty(); }
};

struct AudioServerInfo
{
    QString serverName;
    QString serverVersion;
    QString defaultSinkName;
    QString defaultSourceName;
    std::uint32_t rate = 0;

    // PipeWire's PulseAudio-compatible server names itself "PulseAudio (on PipeWire x.y.z)".
    bool isPipeWire() const { return serverName.contains(QLatin1String("PipeWire")); }
};

// The server's devices and defaults as one consistent picture, for one connection
// generation: what a reader takes from it belongs together (a device's volume and
// balance, the default and the device it names).
struct AudioDeviceSnapshot
{
    quint64 generation = 0;
    AudioServerInfo server;
    std::map<std::uint32_t, AudioDeviceInfo> sinks;
    std::map<std::uint32_t, AudioDeviceInfo> sources;

    const std::map<std::uint32_t, AudioDeviceInfo> &devices(AudioDeviceKind kind) const
    {
        static const std::map<std::uint32_t, AudioDeviceInfo> none;
        return kind == AudioDeviceKind::Sink ? sinks : kind == AudioDeviceKind::Source ? sources : none;
    }
    const AudioDeviceInfo *device(AudioDeviceKind kind, std::uint32_t index) const
    {
        const auto &list = devices(kind);
        const auto found = list.find(index);
        return found == list.end() ? nullptr : &found->second;
    }
    const AudioDeviceInfo *deviceNamed(AudioDeviceKind kind, const QString &name) const
    {
        for (const auto &entry : devices(kind)) {
            if (entry.second.name == name)
                return &entry.second;
        }
        return nullptr;
    }
};

struct AudioModuleInfo
{
    std::uint32_t index = 0;
    QString name;
    QString argument;
};

// A playback stream of some client (a "sink input").
struct AudioPlaybackStreamInfo
{
    std::uint32_t index = 0;
    std::uint32_t sinkIndex = 0;
    std::uint32_t clientIndex = 0xffffffffU;
    QString name;
    bool corked = false;
    bool mute = false;
    bool hasVolume = false;
    bool volumeWritable = false;
    std::vector<int> channelPositions;
    ChannelVolumes volume;
    QVariantMap properties; // e.g. "application.process.id", "application.process.binary", "media.role"
};

// What a listener of the sound server hears about.
struct AudioServerEvent
{
    enum class Facility { Sink, Source, PlaybackStream, RecordStream, Module, Client, Server, Card, Connection };
    enum class Type { New, Change, Remove, Connected, Disconnected };

    Facility facility = Facility::Server;
    Type type = Type::Change;
    std::uint32_t index = 0;
    quint64 generation = 0; // the connection's generation the index belongs to
};

enum class AudioSampleFormat { Float32, Int16 };

// Interleaved PCM in the machine's byte order.
struct AudioStreamFormat
{
    AudioSampleFormat sampleFormat = AudioSampleFormat::Float32;
    std::uint32_t rate = 48000;
    std::uint8_t channels = 2;

    std::size_t bytesPerSample() const { return sampleFormat == AudioSampleFormat::Float32 ? 4 : 2; }
    std::size_t bytesPerFrame() const { return bytesPerSample() * channels; }
};

