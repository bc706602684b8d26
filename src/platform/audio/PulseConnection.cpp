#include "platform/audio/PulseConnection.h"

#include "platform/core/DispatchQueue.h"
#include "platform/core/Log.h"
#include "platform/core/MainThreadCheck.h"

#include <pulse/pulseaudio.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include <unistd.h>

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
    // Runs on the loop's thread when the server acknowledges the change, in the order of
    // the server's other messages.
    std::function<void()> onSuccess;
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
    if (success && reply->onSuccess)
        reply->onSuccess();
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
    if (index != PA_INVALID_INDEX && reply->onSuccess)
        reply->onSuccess();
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

// The lists asked for after a change whose devices are not known in advance.
struct PulseConnection::Refresh
{
    PulseConnection *connection = nullptr;
    std::uint64_t ticket = 0;
    int pending = 3;
    AudioDeviceSnapshot lists;
};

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
    , m_events(std::make_unique<DispatchQueue>(QStringLiteral("sound.events")))
{
    m_mainloop = pa_threaded_mainloop_new();
    pa_threaded_mainloop_set_name(m_mainloop, "pulse-loop");
    {
        Locker lock(m_mainloop);
        connectLocked();
    }
    pa_threaded_mainloop_start(m_mainloop);
    // Like every call into the loop from outside, with its lock held.
    Locker lock(m_mainloop);
    pa_threaded_mainloop_once_unlocked(
        m_mainloop, [](pa_threaded_mainloop *, void *self) { static_cast<PulseConnection *>(self)->m_loopThreadId = gettid(); }, this);
}

RealtimeGrant PulseConnection::makeLoopThreadRealtime()
{
    checkMayWait();
    std::lock_guard lock(m_realtimeMutex);
    if (m_realtime)
        return *m_realtime;
    // The loop notes its thread's id as its first piece of work.
    for (int i = 0; i < 200 && m_loopThreadId.load() == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    m_realtime = makeThreadRealtime(m_loopThreadId.load());
    if (!m_realtime->granted) {
        static std::once_flag told;
        std::call_once(told, [&] {
            LOG_WARN(QStringLiteral("sound runs without real-time priority (%1); on a busy machine it may drop out")
                         .arg(m_realtime->how));
        });
    }
    return *m_realtime;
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
        {
            std::lock_guard modelLock(m_modelMutex);
            m_model.reset();
        }
        m_modelChanged.notify_all();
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
        // Listeners hear of the connection once its model is there.
        dropModelLocked();
        startModelLocked(context);
        queueEventLocked({AudioServerEvent::Facility::Connection, AudioServerEvent::Type::Connected, 0, m_generation.load()}, false);
        break;
    }
    case PA_CONTEXT_FAILED:
    case PA_CONTEXT_TERMINATED: {
        bool wasReady;
        {
            std::lock_guard lock(readyMutex());
            wasReady = m_ready.exchange(false);
        }
        // Whatever was still waiting for its reply is heard now: the replies will not come.
        dropModelLocked();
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
    const AudioServerEvent event{facility, type, index, m_generation.load()};
    if (!m_working || m_shuttingDown) {
        post(event);
        return;
    }
    const bool device = facility == F::Sink || facility == F::Source;
    if (device && type == T::Remove) {
        const AudioDeviceKind kind = facility == F::Sink ? AudioDeviceKind::Sink : AudioDeviceKind::Source;
        (kind == AudioDeviceKind::Sink ? m_working->sinks : m_working->sources).erase(index);
        publishModelLocked();
        queueEventLocked(event, true);
        return;
    }
    if (!device && facility != F::Server) {
        queueEventLocked(event, true);
        return;
    }
    queueEventLocked(event, false);
    fetchForEventLocked(m_pendingEvents.back().get());
}

void PulseConnection::queueEventLocked(const AudioServerEvent &event, bool ready)
{
    auto pending = std::make_unique<PendingEvent>();
    pending->connection = this;
    pending->event = event;
    pending->ready = ready;
    m_pendingEvents.push_back(std::move(pending));
    flushEventsLocked();
}

void PulseConnection::flushEventsLocked()
{
    while (!m_pendingEvents.empty() && m_pendingEvents.front()->ready) {
        post(m_pendingEvents.front()->event);
        m_pendingEvents.pop_front();
    }
}

void PulseConnection::fetchForEventLocked(PendingEvent *pending)
{
    using F = AudioServerEvent::Facility;
    pa_operation *operation = nullptr;
    switch (pending->event.facility) {
    case F::Sink:
        noteRequest(RequestKind::DeviceInfo);
        operation = pa_context_get_sink_info_by_index(
            m_context, pending->event.index,
            [](pa_context *, const pa_sink_info *info, int eol, void *userdata) {
                auto *pending = static_cast<PendingEvent *>(userdata);
                const std::optional<AudioDeviceInfo> device = eol == 0 && info ? std::optional(fromSink(*info)) : std::nullopt;
                pending->connection->deviceArrived(pending, AudioDeviceKind::Sink, device ? &*device : nullptr, eol);
            },
            pending);
        break;
    case F::Source:
        noteRequest(RequestKind::DeviceInfo);
        operation = pa_context_get_source_info_by_index(
            m_context, pending->event.index,
            [](pa_context *, const pa_source_info *info, int eol, void *userdata) {
                auto *pending = static_cast<PendingEvent *>(userdata);
                const std::optional<AudioDeviceInfo> device = eol == 0 && info ? std::optional(fromSource(*info)) : std::nullopt;
                pending->connection->deviceArrived(pending, AudioDeviceKind::Source, device ? &*device : nullptr, eol);
            },
            pending);
        break;
    default:
        noteRequest(RequestKind::ServerInfo);
        operation = pa_context_get_server_info(
            m_context,
            [](pa_context *, const pa_server_info *info, void *userdata) {
                auto *pending = static_cast<PendingEvent *>(userdata);
                const std::optional<AudioServerInfo> server = info ? std::optional(fromServer(*info)) : std::nullopt;
                pending->connection->serverInfoArrived(pending, server ? &*server : nullptr);
            },
            pending);
        break;
    }
    if (operation) {
        pa_operation_unref(operation);
        return;
    }
    LOG_WARN(QStringLiteral("%1: the sound server cannot be asked about an event: %2")
                 .arg(QLatin1String(__func__), QString::fromUtf8(pa_strerror(pa_context_errno(m_context)))));
    pending->ready = true;
    flushEventsLocked();
}

void PulseConnection::deviceArrived(PendingEvent *pending, AudioDeviceKind kind, const AudioDeviceInfo *info, int eol)
{
    if (!m_working)
        return;
    auto &list = kind == AudioDeviceKind::Sink ? m_working->sinks : m_working->sources;
    if (eol == 0) {
        if (info)
            list[info->index] = *info;
        return;
    }
    // An error answer: the device went away before the server was asked.
    if (eol < 0)
        list.erase(pending->event.index);
    publishModelLocked();
    pending->ready = true;
    flushEventsLocked();
}

void PulseConnection::serverInfoArrived(PendingEvent *pending, const AudioServerInfo *info)
{
    if (!m_working)
        return;
    if (info)
        m_working->server = *info;
    publishModelLocked();
    pending->ready = true;
    flushEventsLocked();
}

void PulseConnection::startModelLocked(pa_context *context)
{
    m_working = std::make_shared<AudioDeviceSnapshot>();
    m_working->generation = m_generation.load();
    m_modelLoadsPending = 3;
    noteRequest(RequestKind::DeviceList);
    pa_operation *sinks = pa_context_get_sink_info_list(
        context,
        [](pa_context *, const pa_sink_info *info, int eol, void *self) {
            auto *connection = static_cast<PulseConnection *>(self);
            if (eol == 0 && info && connection->m_working)
                connection->m_working->sinks[info->index] = fromSink(*info);
            else if (eol != 0)
                connection->modelListArrived();
        },
        this);
    noteRequest(RequestKind::DeviceList);
    pa_operation *sources = pa_context_get_source_info_list(
        context,
        [](pa_context *, const pa_source_info *info, int eol, void *self) {
            auto *connection = static_cast<PulseConnection *>(self);
            if (eol == 0 && info && connection->m_working)
                connection->m_working->sources[info->index] = fromSource(*info);
            else if (eol != 0)
                connection->modelListArrived();
        },
        this);
    noteRequest(RequestKind::ServerInfo);
    pa_operation *server = pa_context_get_server_info(
        context,
        [](pa_context *, const pa_server_info *info, void *self) {
            auto *connection = static_cast<PulseConnection *>(self);
            if (info && connection->m_working)
                connection->m_working->server = fromServer(*info);
            connection->modelListArrived();
        },
        this);
    for (pa_operation *operation : {sinks, sources, server}) {
        if (operation)
            pa_operation_unref(operation);
        else
            modelListArrived();
    }
}

void PulseConnection::modelListArrived()
{
    if (!m_working || m_modelLoadsPending <= 0 || --m_modelLoadsPending > 0)
        return;
    publishModelLocked();
    const AudioServerInfo &info = m_working->server;
    LOG_INFO(QStringLiteral("sound server: %1 %2 (%3), %4 sinks, %5 sources")
                 .arg(info.serverName, info.serverVersion, info.isPipeWire() ? QStringLiteral("PipeWire") : QStringLiteral("PulseAudio"))
                 .arg(m_working->sinks.size())
                 .arg(m_working->sources.size()));
    for (auto &pending : m_pendingEvents) {
        if (pending->event.facility == AudioServerEvent::Facility::Connection)
            pending->ready = true;
    }
    flushEventsLocked();
}

std::uint64_t PulseConnection::refreshModelLocked()
{
    if (!m_working || !m_context)
        return 0;
    auto refresh = std::make_unique<Refresh>();
    refresh->connection = this;
    refresh->ticket = ++m_refreshesIssued;
    Refresh *raw = refresh.get();
    m_refreshes.push_back(std::move(refresh));
    noteRequest(RequestKind::DeviceList);
    pa_operation *sinks = pa_context_get_sink_info_list(
        m_context,
        [](pa_context *, const pa_sink_info *info, int eol, void *userdata) {
            auto *refresh = static_cast<Refresh *>(userdata);
            if (eol == 0 && info)
                refresh->lists.sinks[info->index] = fromSink(*info);
            else if (eol != 0)
                refresh->connection->refreshArrived(refresh);
        },
        raw);
    noteRequest(RequestKind::DeviceList);
    pa_operation *sources = pa_context_get_source_info_list(
        m_context,
        [](pa_context *, const pa_source_info *info, int eol, void *userdata) {
            auto *refresh = static_cast<Refresh *>(userdata);
            if (eol == 0 && info)
                refresh->lists.sources[info->index] = fromSource(*info);
            else if (eol != 0)
                refresh->connection->refreshArrived(refresh);
        },
        raw);
    noteRequest(RequestKind::ServerInfo);
    pa_operation *server = pa_context_get_server_info(
        m_context,
        [](pa_context *, const pa_server_info *info, void *userdata) {
            auto *refresh = static_cast<Refresh *>(userdata);
            refresh->lists.server = info ? fromServer(*info) : refresh->connection->m_working->server;
            refresh->connection->refreshArrived(refresh);
        },
        raw);
    const std::uint64_t ticket = raw->ticket;
    for (pa_operation *operation : {sinks, sources, server}) {
        if (operation)
            pa_operation_unref(operation);
        else
            raw->pending = -1; // never complete: awaitRefresh() gives up after its bound
    }
    return ticket;
}

void PulseConnection::refreshArrived(Refresh *refresh)
{
    if (--refresh->pending != 0)
        return;
    // Nothing answered after these lists was asked before them: they are the newest word.
    if (m_working) {
        m_working->sinks = std::move(refresh->lists.sinks);
        m_working->sources = std::move(refresh->lists.sources);
        m_working->server = std::move(refresh->lists.server);
    }
    const std::uint64_t ticket = refresh->ticket;
    std::erase_if(m_refreshes, [refresh](const auto &entry) { return entry.get() == refresh; });
    if (m_modelLoadsPending == 0 && m_working) {
        auto model = std::make_shared<const AudioDeviceSnapshot>(*m_working);
        std::lock_guard lock(m_modelMutex);
        m_model = std::move(model);
        m_refreshesDone = std::max(m_refreshesDone, ticket);
    } else {
        std::lock_guard lock(m_modelMutex);
        m_refreshesDone = std::max(m_refreshesDone, ticket);
    }
    m_modelChanged.notify_all();
}

void PulseConnection::awaitRefresh(std::uint64_t ticket)
{
    if (ticket == 0)
        return;
    std::unique_lock lock(m_modelMutex);
    if (!m_modelChanged.wait_for(lock, std::chrono::seconds(2), [&] { return m_refreshesDone >= ticket || m_shuttingDown.load(); }))
        LOG_WARN(QStringLiteral("%1: the device model was not brought up to date within 2 s").arg(QLatin1String(__func__)));
}

void PulseConnection::dropModelLocked()
{
    for (const auto &pending : m_pendingEvents)
        post(pending->event);
    m_pendingEvents.clear();
    m_refreshes.clear();
    m_working.reset();
    m_modelLoadsPending = 0;
    {
        std::lock_guard lock(m_modelMutex);
        m_model.reset();
        // Nothing waits for the lists of a connection that is gone.
        m_refreshesDone = m_refreshesIssued;
    }
    m_modelChanged.notify_all();
}

void PulseConnection::publishModelLocked()
{
    if (!m_working || m_modelLoadsPending > 0)
        return;
    auto model = std::make_shared<const AudioDeviceSnapshot>(*m_working);
    {
        std::lock_guard lock(m_modelMutex);
        m_model = std::move(model);
    }
    m_modelChanged.notify_all();
}

AudioDeviceInfo *PulseConnection::modelDeviceLocked(AudioDeviceKind kind, const QString &name)
{
    if (!m_working)
        return nullptr;
    auto &list = kind == AudioDeviceKind::Sink ? m_working->sinks : m_working->sources;
    for (auto &entry : list) {
        if (entry.second.name == name)
            return &entry.second;
    }
    return nullptr;
}

std::shared_ptr<const AudioDeviceSnapshot> PulseConnection::deviceModel()
{
    const auto current = [this]() -> std::shared_ptr<const AudioDeviceSnapshot> {
        return m_model && m_model->generation == m_generation.load() ? m_model : nullptr;
    };
    {
        std::lock_guard lock(m_modelMutex);
        if (auto model = current())
            return model;
    }
    checkMayWait();
    std::unique_lock lock(m_modelMutex);
    m_modelChanged.wait_for(lock, std::chrono::seconds(2), [&] { return current() != nullptr || m_shuttingDown.load(); });
    if (auto model = current())
        return model;
    throw CAException::fromPulseError(m_ready ? PA_ERR_TIMEOUT : PA_ERR_CONNECTIONREFUSED);
}

void PulseConnection::setRequestObserver(RequestObserver observer)
{
    std::lock_guard lock(m_observerMutex);
    m_requestObserver = observer ? std::make_shared<RequestObserver>(std::move(observer)) : nullptr;
}

void PulseConnection::noteRequest(RequestKind kind)
{
    std::shared_ptr<RequestObserver> observer;
    {
        std::lock_guard lock(m_observerMutex);
        observer = m_requestObserver;
    }
    if (observer)
        (*observer)(kind);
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
Result PulseConnection::request(RequestKind kind, Start start)
{
    checkMayWait();
    noteRequest(kind);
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
    auto reply = request<Reply<AudioServerInfo>>(RequestKind::ServerInfo,
        [](pa_context *context, Reply<AudioServerInfo> *reply) { return pa_context_get_server_info(context, serverInfoReceived, reply); });
    if (reply.items.empty())
        throw CAException::fromPulseError(PA_ERR_NOENTITY);
    return reply.items.front();
}

std::vector<AudioDeviceInfo> PulseConnection::devices(AudioDeviceKind kind)
{
    using R = Reply<AudioDeviceInfo>;
    if (kind == AudioDeviceKind::Sink)
        return request<R>(RequestKind::DeviceList, [](pa_context *context, R *reply) {
                   return pa_context_get_sink_info_list(context, collect<AudioDeviceInfo, pa_sink_info, fromSink>, reply);
               }).items;
    if (kind == AudioDeviceKind::Source)
        return request<R>(RequestKind::DeviceList, [](pa_context *context, R *reply) {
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
    const auto set = [&] {
        request<R>(RequestKind::Change, [&](pa_context *context, R *reply) {
            reply->onSuccess = [this, kind, name] {
                if (!m_working)
                    return;
                (kind == AudioDeviceKind::Source ? m_working->server.defaultSourceName : m_working->server.defaultSinkName) = name;
                publishModelLocked();
            };
            return kind == AudioDeviceKind::Source ? pa_context_set_default_source(context, bytes.constData(), succeeded<int>, reply)
                                                   : pa_context_set_default_sink(context, bytes.constData(), succeeded<int>, reply);
        });
    };
    // PipeWire refuses a new default ("not supported") until its session manager, which
    // keeps the defaults, is up: a moment after the server (re)starts.
    const auto managerDeadline = std::chrono::steady_clock::now() + kSessionManagerStartTimeout;
    bool waitedForManager = false;
    for (;;) {
        try {
            set();
            break;
        } catch (const CAException &exception) {
            if (exception.GetError() != PA_ERR_NOTSUPPORTED || std::chrono::steady_clock::now() >= managerDeadline ||
                !serverInfo().isPipeWire())
                throw;
        }
        waitedForManager = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    const auto isDefault = [&] {
        const AudioServerInfo info = serverInfo();
        return (kind == AudioDeviceKind::Source ? info.defaultSourceName : info.defaultSinkName) == name;
    };
    // Whatever reads the default next must see the new one.
    const auto deadline = std::chrono::steady_clock::now() + kDefaultChangeTimeout;
    while (!isDefault()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            LOG_WARN(QStringLiteral("the sound server did not take \"%1\" as its default within %2 ms")
                         .arg(name)
                         .arg(kDefaultChangeTimeout.count()));
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    if (!waitedForManager)
        return;
    const auto settled = std::chrono::steady_clock::now() + kSessionManagerSettle;
    while (std::chrono::steady_clock::now() < settled) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        if (!isDefault())
            set();
    }
}

void PulseConnection::setDeviceVolume(AudioDeviceKind kind, const QString &name, const ChannelVolumes &volume)
{
    using R = Reply<int>;
    const QByteArray bytes = name.toUtf8();
    const pa_cvolume cvolume = toCVolume(volume);
    if (!pa_cvolume_valid(&cvolume))
        throw CAException::fromPulseError(PA_ERR_INVALID);
    request<R>(RequestKind::Change, [&](pa_context *context, R *reply) {
        reply->onSuccess = [this, kind, name, written = volumes(cvolume)] {
            if (AudioDeviceInfo *device = modelDeviceLocked(kind, name)) {
                device->volume = written;
                publishModelLocked();
            }
        };
        return kind == AudioDeviceKind::Source
                   ? pa_context_set_source_volume_by_name(context, bytes.constData(), &cvolume, succeeded<int>, reply)
                   : pa_context_set_sink_volume_by_name(context, bytes.constData(), &cvolume, succeeded<int>, reply);
    });
}

void PulseConnection::setDeviceMute(AudioDeviceKind kind, const QString &name, bool mute)
{
    using R = Reply<int>;
    const QByteArray bytes = name.toUtf8();
    request<R>(RequestKind::Change, [&](pa_context *context, R *reply) {
        reply->onSuccess = [this, kind, name, mute] {
            if (AudioDeviceInfo *device = modelDeviceLocked(kind, name)) {
                device->mute = mute;
                publishModelLocked();
            }
        };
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
    request<R>(RequestKind::Change, [&](pa_context *context, R *reply) {
        reply->onSuccess = [this, kind, name, port] {
            if (AudioDeviceInfo *device = modelDeviceLocked(kind, name)) {
                device->activePort = port;
                publishModelLocked();
            }
        };
        return kind == AudioDeviceKind::Source
                   ? pa_context_set_source_port_by_name(context, bytes.constData(), portBytes.constData(), succeeded<int>, reply)
                   : pa_context_set_sink_port_by_name(context, bytes.constData(), portBytes.constData(), succeeded<int>, reply);
    });
}

std::vector<AudioModuleInfo> PulseConnection::modules()
{
    using R = Reply<AudioModuleInfo>;
    return request<R>(RequestKind::Other, [](pa_context *context, R *reply) {
               return pa_context_get_module_info_list(context, collect<AudioModuleInfo, pa_module_info, fromModule>, reply);
           }).items;
}

std::uint32_t PulseConnection::loadModule(const QString &name, const QString &argument)
{
    using R = Reply<int>;
    const QByteArray nameBytes = name.toUtf8();
    const QByteArray argumentBytes = argument.toUtf8();
    std::uint64_t ticket = 0;
    const auto reply = request<R>(RequestKind::Change, [&](pa_context *context, R *reply) {
        reply->onSuccess = [this, &ticket] { ticket = refreshModelLocked(); };
        return pa_context_load_module(context, nameBytes.constData(), argumentBytes.constData(), moduleLoaded, reply);
    });
    if (reply.index == PA_INVALID_INDEX)
        throw CAException::fromPulseError(PA_ERR_MODINITFAILED);
    // The module's devices are in the model before the caller looks for them.
    awaitRefresh(ticket);
    return reply.index;
}

void PulseConnection::unloadModule(std::uint32_t index)
{
    using R = Reply<int>;
    std::uint64_t ticket = 0;
    request<R>(RequestKind::Change, [&](pa_context *context, R *reply) {
        reply->onSuccess = [this, &ticket] { ticket = refreshModelLocked(); };
        return pa_context_unload_module(context, index, succeeded<int>, reply);
    });
    awaitRefresh(ticket);
}

std::vector<AudioPlaybackStreamInfo> PulseConnection::playbackStreams()
{
    using R = Reply<AudioPlaybackStreamInfo>;
    return request<R>(RequestKind::Other, [](pa_context *context, R *reply) {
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
    request<R>(RequestKind::Change, [&](pa_context *context, R *reply) {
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
