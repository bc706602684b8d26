#include "platform/audio/PulseConnection.h"

#include "platform/core/DispatchQueue.h"
#include "platform/core/Log.h"
#include "platform/core/MainThreadCheck.h"

#include <pulse/pulseaudio.h>

#include <condition_variable>
#include <thread>

namespace {

std::mutex &readyMutex()
{
    static std::mutex mutex;
    return mutex;
}

std::condition_variable &readyChanged()
{
    static std::condition_variable condition;
    return condition;
}

QString text(const char *value)
{
    return value ? QString::fromUtf8(value) : QString();
}

QVariantMap properties(const pa_proplist *list)
{
    QVariantMap map;
    void *state = nullptr;
    while (const char *key = pa_proplist_iterate(list, &state)) {
        if (const char *value = pa_proplist_gets(list, key))
            map.insert(QString::fromUtf8(key), QString::fromUtf8(value));
    }
    return map;
}

ChannelVolumes volumes(const pa_cvolume &volume)
{
    return ChannelVolumes(volume.values, volume.values + volume.channels);
}

std::vector<int> positions(const pa_channel_map &map)
{
    return std::vector<int>(map.map, map.map + map.channels);
}

pa_cvolume toCVolume(const ChannelVolumes &volume)
{
    pa_cvolume result;
    pa_cvolume_init(&result);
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
    for (std::uint8_t i = 0; i < map.channels; ++i)
        map.map[i] = static_cast<pa_channel_position_t>(positions[i]);
    return map;
}

std::vector<AudioPort> ports(pa_sink_port_info **list, std::uint32_t count)
{
    std::vector<AudioPort> result;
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
    device.activePort = info.active_port ? text(info.active_port->name) : QString();
    device.latencyMicroseconds = info.latency;
    device.properties = properties(info.proplist);
    return device;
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
    stream.volume = volumes(info.volume);
    stream.properties = properties(info.proplist);
    return stream;
}

// The state every request shares with its libpulse callback.
template <typename Item>
struct Reply
{
    pa_threaded_mainloop *mainloop = nullptr;
    std::vector<Item> items;
    int success = -1;
    std::uint32_t index = PA_INVALID_INDEX;
};

template <typename Item, typename Info, Item (*convert)(const Info &)>
void collect(pa_context *, const Info *info, int eol, void *userdata)
{
    auto *reply = static_cast<Reply<Item> *>(userdata);
    if (eol == 0 && info)
        reply->items.push_back(convert(*info));
    if (eol != 0)
        pa_threaded_mainloop_signal(reply->mainloop, 0);
}

template <typename Item>
void succeeded(pa_context *, int success, void *userdata)
{
    auto *reply = static_cast<Reply<Item> *>(userdata);
    reply->success = success;
    pa_threaded_mainloop_signal(reply->mainloop, 0);
}

AudioServerInfo fromServer(const pa_server_info &info)
{
    return {text(info.server_name), text(info.server_version), text(info.default_sink_name), text(info.default_source_name),
            info.sample_spec.rate};
}

AudioModuleInfo fromModule(const pa_module_info &info)
{
    return {info.index, text(info.name), text(info.argument)};
}

void serverInfoReceived(pa_context *, const pa_server_info *info, void *userdata)
{
    auto *reply = static_cast<Reply<AudioServerInfo> *>(userdata);
    if (info)
        reply->items.push_back(fromServer(*info));
    pa_threaded_mainloop_signal(reply->mainloop, 0);
}

void moduleLoaded(pa_context *, std::uint32_t index, void *userdata)
{
    auto *reply = static_cast<Reply<int> *>(userdata);
    reply->index = index;
    pa_threaded_mainloop_signal(reply->mainloop, 0);
}

std::unique_ptr<PulseConnection> &sharedInstance()
{
    static std::unique_ptr<PulseConnection> instance;
    return instance;
}

std::mutex &sharedMutex()
{
    static std::mutex mutex;
    return mutex;
}

} // namespace

struct PulseConnection::Locker
{
    explicit Locker(pa_threaded_mainloop *loop)
        : loop(loop)
    {
        pa_threaded_mainloop_lock(loop);
    }
    ~Locker() { pa_threaded_mainloop_unlock(loop); }
    pa_threaded_mainloop *loop;
};

PulseConnection::PulseConnection(QString serverAddress, QString clientName)
    : m_serverAddress(std::move(serverAddress))
    , m_clientName(std::move(clientName))
    , m_events(std::make_unique<DispatchQueue>(QStringLiteral("com.tolvane.audio.server-events")))
{
    m_mainloop = pa_threaded_mainloop_new();
    pa_threaded_mainloop_set_name(m_mainloop, "pulse-loop");
    {
        Locker lock(m_mainloop);
        connectLocked();
    }
    pa_threaded_mainloop_start(m_mainloop);
}

PulseConnection::~PulseConnection()
{
    {
        Locker lock(m_mainloop);
        m_shuttingDown = true;
        if (m_context) {
            pa_context_set_state_callback(m_context, nullptr, nullptr);
            pa_context_set_subscribe_callback(m_context, nullptr, nullptr);
            pa_context_disconnect(m_context);
        }
        {
            std::lock_guard readyLock(readyMutex());
            m_ready = false;
        }
        // The disconnection cancelled every request in flight, without a reply to wake its
        // waiter: wake them, so that they fail instead of waiting for ever.
        pa_threaded_mainloop_signal(m_mainloop, 0);
    }
    // Listeners run on the events queue and may still call into this connection: let the
    // ones under way finish, and drain the queue, while the server loop still runs.
    {
        std::lock_guard lock(m_listenersMutex);
        m_listeners.clear();
    }
    m_events.reset();
    pa_threaded_mainloop_stop(m_mainloop);
    if (m_context)
        pa_context_unref(m_context);
    pa_threaded_mainloop_free(m_mainloop);
}

PulseConnection &PulseConnection::shared()
{
    std::lock_guard lock(sharedMutex());
    auto &instance = sharedInstance();
    if (!instance)
        instance = std::make_unique<PulseConnection>();
    return *instance;
}

void PulseConnection::resetShared(const QString &serverAddress)
{
    std::lock_guard lock(sharedMutex());
    sharedInstance().reset();
    sharedInstance() = std::make_unique<PulseConnection>(serverAddress);
}

bool PulseConnection::inLoopThread() const
{
    return pa_threaded_mainloop_in_thread(m_mainloop);
}

void PulseConnection::checkMayWait() const
{
    MainThreadCheck::noteMayWait("a sound-server request");
    // Waiting for a reply on the loop's own thread would never end.
    if (inLoopThread())
        throw CAException(kAudioHardwareIllegalOperationError, QStringLiteral("a sound-server request on the server's own thread"));
}

bool PulseConnection::waitUntilReady(std::chrono::milliseconds timeout)
{
    std::unique_lock lock(readyMutex());
    return readyChanged().wait_for(lock, timeout, [this] { return m_ready.load(); });
}

void PulseConnection::connectLocked()
{
    pa_mainloop_api *api = pa_threaded_mainloop_get_api(m_mainloop);
    pa_proplist *list = pa_proplist_new();
    pa_proplist_sets(list, PA_PROP_APPLICATION_NAME, m_clientName.toUtf8().constData());
    pa_proplist_sets(list, PA_PROP_APPLICATION_ID, "com.tolvane.Movira");
    m_context = pa_context_new_with_proplist(api, m_clientName.toUtf8().constData(), list);
    pa_proplist_free(list);
    pa_context_set_state_callback(
        m_context, [](pa_context *context, void *self) { static_cast<PulseConnection *>(self)->handleContextState(context); },
        this);
    pa_context_set_subscribe_callback(
        m_context,
        [](pa_context *, pa_subscription_event_type_t type, std::uint32_t index, void *self) {
            static_cast<PulseConnection *>(self)->handleSubscription(type, index);
        },
        this);
    const QByteArray address = m_serverAddress.toUtf8();
    if (pa_context_connect(m_context, address.isEmpty() ? nullptr : address.constData(), PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
        scheduleReconnectLocked();
}

void PulseConnection::scheduleReconnectLocked()
{
    if (m_reconnectPending || m_shuttingDown)
        return;
    m_reconnectPending = true;
    const auto delay = m_backoff;
    m_backoff = std::min(m_backoff * 2, std::chrono::milliseconds(3000));
    pa_mainloop_api *api = pa_threaded_mainloop_get_api(m_mainloop);
    timeval when;
    pa_gettimeofday(&when);
    pa_timeval_add(&when, static_cast<pa_usec_t>(delay.count()) * PA_USEC_PER_MSEC);
    api->time_new(
        api, &when,
        [](pa_mainloop_api *api, pa_time_event *event, const timeval *, void *userdata) {
            api->time_free(event);
            auto *self = static_cast<PulseConnection *>(userdata);
            self->m_reconnectPending = false;
            if (self->m_shuttingDown)
                return;
            if (self->m_context) {
                pa_context_set_state_callback(self->m_context, nullptr, nullptr);
                pa_context_set_subscribe_callback(self->m_context, nullptr, nullptr);
                pa_context_disconnect(self->m_context);
                pa_context_unref(self->m_context);
                self->m_context = nullptr;
            }
            self->connectLocked();
        },
        this);
}

void PulseConnection::handleContextState(pa_context *context)
{
    switch (pa_context_get_state(context)) {
    case PA_CONTEXT_READY: {
        m_backoff = std::chrono::milliseconds(100);
        m_clientIndex = pa_context_get_index(context);
        const auto mask = static_cast<pa_subscription_mask_t>(PA_SUBSCRIPTION_MASK_SINK | PA_SUBSCRIPTION_MASK_SOURCE |
                                                              PA_SUBSCRIPTION_MASK_SINK_INPUT | PA_SUBSCRIPTION_MASK_SOURCE_OUTPUT |
                                                              PA_SUBSCRIPTION_MASK_MODULE | PA_SUBSCRIPTION_MASK_SERVER |
                                                              PA_SUBSCRIPTION_MASK_CARD);
        if (pa_operation *operation = pa_context_subscribe(context, mask, nullptr, nullptr))
            pa_operation_unref(operation);
        {
            std::lock_guard lock(readyMutex());
            ++m_generation;
            m_ready = true;
        }
        readyChanged().notify_all();
        post({AudioServerEvent::Facility::Connection, AudioServerEvent::Type::Connected, 0, m_generation.load()});
        // Which server this is, once per connection (asked away from the loop's thread).
        if (!m_shuttingDown)
            m_events->async([this] {
                if (m_shuttingDown)
                    return;
                try {
                    const AudioServerInfo info = serverInfo();
                    LOG_INFO(QStringLiteral("sound server: %1 %2 (%3)")
                                 .arg(info.serverName, info.serverVersion,
                                      info.isPipeWire() ? QStringLiteral("PipeWire") : QStringLiteral("PulseAudio")));
                } catch (const CAException &) {
                }
            });
        break;
    }
    case PA_CONTEXT_FAILED:
    case PA_CONTEXT_TERMINATED: {
        bool wasReady;
        {
            std::lock_guard lock(readyMutex());
            wasReady = m_ready.exchange(false);
        }
        if (wasReady)
            post({AudioServerEvent::Facility::Connection, AudioServerEvent::Type::Disconnected, 0, m_generation.load()});
        scheduleReconnectLocked();
        break;
    }
    default:
        break;
    }
    pa_threaded_mainloop_signal(m_mainloop, 0);
}

void PulseConnection::handleSubscription(int eventType, std::uint32_t index)
{
    using F = AudioServerEvent::Facility;
    using T = AudioServerEvent::Type;
    F facility;
    switch (eventType & PA_SUBSCRIPTION_EVENT_FACILITY_MASK) {
    case PA_SUBSCRIPTION_EVENT_SINK:
        facility = F::Sink;
        break;
    case PA_SUBSCRIPTION_EVENT_SOURCE:
        facility = F::Source;
        break;
    case PA_SUBSCRIPTION_EVENT_SINK_INPUT:
        facility = F::PlaybackStream;
        break;
    case PA_SUBSCRIPTION_EVENT_SOURCE_OUTPUT:
        facility = F::RecordStream;
        break;
    case PA_SUBSCRIPTION_EVENT_MODULE:
        facility = F::Module;
        break;
    case PA_SUBSCRIPTION_EVENT_CARD:
        facility = F::Card;
        break;
    case PA_SUBSCRIPTION_EVENT_SERVER:
        facility = F::Server;
        break;
    default:
        return;
    }
    T type = T::Change;
    switch (eventType & PA_SUBSCRIPTION_EVENT_TYPE_MASK) {
    case PA_SUBSCRIPTION_EVENT_NEW:
        type = T::New;
        break;
    case PA_SUBSCRIPTION_EVENT_REMOVE:
        type = T::Remove;
        break;
    default:
        break;
    }
    post({facility, type, index, m_generation.load()});
}

void PulseConnection::post(const AudioServerEvent &event)
{
    if (m_shuttingDown)
        return; // the events queue is going away
    m_events->async([this, event] {
        std::lock_guard lock(m_listenersMutex);
        std::vector<int> tokens;
        for (const auto &entry : m_listeners)
            tokens.push_back(entry.first);
        for (int token : tokens) {
            auto found = m_listeners.find(token);
            if (found == m_listeners.end())
                continue;
            auto listener = found->second;
            (*listener)(event);
        }
    });
}

int PulseConnection::addListener(Listener listener)
{
    std::lock_guard lock(m_listenersMutex);
    const int token = m_nextToken++;
    m_listeners.emplace(token, std::make_shared<Listener>(std::move(listener)));
    return token;
}

void PulseConnection::removeListener(int token)
{
    std::lock_guard lock(m_listenersMutex);
    m_listeners.erase(token);
}

void PulseConnection::throwLastErrorLocked() const
{
    const int error = m_context ? pa_context_errno(m_context) : PA_ERR_CONNECTIONTERMINATED;
    throw CAException::fromPulseError(error ? error : PA_ERR_UNKNOWN);
}

void PulseConnection::runOperation(pa_operation *operation)
{
    if (!operation)
        throwLastErrorLocked();
    while (pa_operation_get_state(operation) == PA_OPERATION_RUNNING)
        pa_threaded_mainloop_wait(m_mainloop);
    const bool cancelled = pa_operation_get_state(operation) == PA_OPERATION_CANCELLED;
    pa_operation_unref(operation);
    if (cancelled)
        throw CAException::fromPulseError(PA_ERR_CONNECTIONTERMINATED);
}

// Runs one request: `start` issues it with the loop locked and the ready context,
// and the caller waits for the reply.
template <typename Result, typename Start>
Result PulseConnection::request(Start start)
{
    checkMayWait();
    if (!m_ready && !waitUntilReady(std::chrono::seconds(2)))
        throw CAException::fromPulseError(PA_ERR_CONNECTIONREFUSED);
    Locker lock(m_mainloop);
    if (!m_ready || !m_context)
        throw CAException::fromPulseError(PA_ERR_CONNECTIONTERMINATED);
    Result reply;
    reply.mainloop = m_mainloop;
    runOperation(start(m_context, &reply));
    if (reply.success == 0)
        throwLastErrorLocked();
    return reply;
}

AudioServerInfo PulseConnection::serverInfo()
{
    auto reply = request<Reply<AudioServerInfo>>(
        [](pa_context *context, Reply<AudioServerInfo> *reply) { return pa_context_get_server_info(context, serverInfoReceived, reply); });
    if (reply.items.empty())
        throw CAException::fromPulseError(PA_ERR_NOENTITY);
    return reply.items.front();
}

std::vector<AudioDeviceInfo> PulseConnection::devices(AudioDeviceKind kind)
{
    using R = Reply<AudioDeviceInfo>;
    if (kind == AudioDeviceKind::Sink)
        return request<R>([](pa_context *context, R *reply) {
                   return pa_context_get_sink_info_list(context, collect<AudioDeviceInfo, pa_sink_info, fromSink>, reply);
               }).items;
    if (kind == AudioDeviceKind::Source)
        return request<R>([](pa_context *context, R *reply) {
                   return pa_context_get_source_info_list(context, collect<AudioDeviceInfo, pa_source_info, fromSource>, reply);
               }).items;
    return {};
}

std::optional<AudioDeviceInfo> PulseConnection::deviceByName(AudioDeviceKind kind, const QString &name)
{
    // Looking the name up in the list spares the "no such entity" error of a by-name query.
    for (auto &device : devices(kind)) {
        if (device.name == name)
            return device;
    }
    return std::nullopt;
}

std::optional<AudioDeviceInfo> PulseConnection::deviceByIndex(AudioDeviceKind kind, std::uint32_t index)
{
    for (auto &device : devices(kind)) {
        if (device.index == index)
            return device;
    }
    return std::nullopt;
}

void PulseConnection::setDefaultDevice(AudioDeviceKind kind, const QString &name)
{
    using R = Reply<int>;
    const QByteArray bytes = name.toUtf8();
    request<R>([&](pa_context *context, R *reply) {
        return kind == AudioDeviceKind::Source ? pa_context_set_default_source(context, bytes.constData(), succeeded<int>, reply)
                                               : pa_context_set_default_sink(context, bytes.constData(), succeeded<int>, reply);
    });
    // Whatever reads the default next must see the new one.
    const auto deadline = std::chrono::steady_clock::now() + kDefaultChangeTimeout;
    for (;;) {
        const AudioServerInfo info = serverInfo();
        if ((kind == AudioDeviceKind::Source ? info.defaultSourceName : info.defaultSinkName) == name)
            return;
        if (std::chrono::steady_clock::now() >= deadline) {
            LOG_WARN(QStringLiteral("the sound server did not take \"%1\" as its default within %2 ms")
                         .arg(name)
                         .arg(kDefaultChangeTimeout.count()));
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

void PulseConnection::setDeviceVolume(AudioDeviceKind kind, const QString &name, const ChannelVolumes &volume)
{
    using R = Reply<int>;
    const QByteArray bytes = name.toUtf8();
    const pa_cvolume cvolume = toCVolume(volume);
    if (!pa_cvolume_valid(&cvolume))
        throw CAException::fromPulseError(PA_ERR_INVALID);
    request<R>([&](pa_context *context, R *reply) {
        return kind == AudioDeviceKind::Source
                   ? pa_context_set_source_volume_by_name(context, bytes.constData(), &cvolume, succeeded<int>, reply)
                   : pa_context_set_sink_volume_by_name(context, bytes.constData(), &cvolume, succeeded<int>, reply);
    });
}

void PulseConnection::setDeviceMute(AudioDeviceKind kind, const QString &name, bool mute)
{
    using R = Reply<int>;
    const QByteArray bytes = name.toUtf8();
    request<R>([&](pa_context *context, R *reply) {
        return kind == AudioDeviceKind::Source
                   ? pa_context_set_source_mute_by_name(context, bytes.constData(), mute, succeeded<int>, reply)
                   : pa_context_set_sink_mute_by_name(context, bytes.constData(), mute, succeeded<int>, reply);
    });
}

void PulseConnection::setDevicePort(AudioDeviceKind kind, const QString &name, const QString &port)
{
    using R = Reply<int>;
    const QByteArray bytes = name.toUtf8();
    const QByteArray portBytes = port.toUtf8();
    request<R>([&](pa_context *context, R *reply) {
        return kind == AudioDeviceKind::Source
                   ? pa_context_set_source_port_by_name(context, bytes.constData(), portBytes.constData(), succeeded<int>, reply)
                   : pa_context_set_sink_port_by_name(context, bytes.constData(), portBytes.constData(), succeeded<int>, reply);
    });
}

std::vector<AudioModuleInfo> PulseConnection::modules()
{
    using R = Reply<AudioModuleInfo>;
    return request<R>([](pa_context *context, R *reply) {
               return pa_context_get_module_info_list(context, collect<AudioModuleInfo, pa_module_info, fromModule>, reply);
           }).items;
}

std::uint32_t PulseConnection::loadModule(const QString &name, const QString &argument)
{
    using R = Reply<int>;
    const QByteArray nameBytes = name.toUtf8();
    const QByteArray argumentBytes = argument.toUtf8();
    const auto reply = request<R>([&](pa_context *context, R *reply) {
        return pa_context_load_module(context, nameBytes.constData(), argumentBytes.constData(), moduleLoaded, reply);
    });
    if (reply.index == PA_INVALID_INDEX)
        throw CAException::fromPulseError(PA_ERR_MODINITFAILED);
    return reply.index;
}

void PulseConnection::unloadModule(std::uint32_t index)
{
    using R = Reply<int>;
    request<R>([&](pa_context *context, R *reply) { return pa_context_unload_module(context, index, succeeded<int>, reply); });
}

std::vector<AudioPlaybackStreamInfo> PulseConnection::playbackStreams()
{
    using R = Reply<AudioPlaybackStreamInfo>;
    return request<R>([](pa_context *context, R *reply) {
               return pa_context_get_sink_input_info_list(
                   context, collect<AudioPlaybackStreamInfo, pa_sink_input_info, fromSinkInput>, reply);
           }).items;
}

void PulseConnection::setPlaybackStreamVolume(std::uint32_t index, const ChannelVolumes &volume)
{
    using R = Reply<int>;
    const pa_cvolume cvolume = toCVolume(volume);
    if (!pa_cvolume_valid(&cvolume))
        throw CAException::fromPulseError(PA_ERR_INVALID);
    request<R>([&](pa_context *context, R *reply) {
        return pa_context_set_sink_input_volume(context, index, &cvolume, succeeded<int>, reply);
    });
}

namespace AudioVolume {

float scalar(const ChannelVolumes &volume)
{
    if (volume.empty())
        return 0.0F;
    const pa_cvolume cvolume = toCVolume(volume);
    return std::clamp(float(pa_cvolume_max(&cvolume)) / float(PA_VOLUME_NORM), 0.0F, 1.0F);
}

ChannelVolumes withScalar(const ChannelVolumes &volume, float value)
{
    pa_cvolume cvolume = toCVolume(volume);
    const auto target = static_cast<pa_volume_t>(std::lround(std::clamp(value, 0.0F, 1.0F) * float(PA_VOLUME_NORM)));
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
    if (!pa_cvolume_compatible_with_channel_map(&cvolume, &map) || !pa_channel_map_can_balance(&map))
        return volume;
    pa_cvolume_set_balance(&cvolume, &map, std::clamp(value, -1.0F, 1.0F));
    return volumes(cvolume);
}

} // namespace AudioVolume
