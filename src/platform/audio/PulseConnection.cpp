/*
 * Turns libpulse's asynchronous calls into blocking ones and keeps the device model in step with
 * the changes made through them. Queries and changes go through request(), which locks the loop,
 * issues the operation with a Reply on the caller's stack and sleeps until the operation has
 * ended, while a callback on the loop's thread fills that Reply. Device, default and module
 * changes also tell the model from that callback, and where this yields a ticket the caller can
 * wait for the model to catch up. The process-wide instance is kept behind one mutex.
 */
#include "platform/audio/PulseConnection.h"

#include "platform/core/ShutdownSequence.h"

#include "platform/audio/PulseConversions.h"
#include "platform/core/Log.h"

#include <pulse/pulseaudio.h>

#include <atomic>

using namespace PulseConversions;

namespace {

// The state every request shares with its libpulse callback.
template <typename Item>
struct Reply
{
    pa_threaded_mainloop *mainloop = nullptr;
    std::vector<Item> items;
    // Stays -1 for requests whose callback reports no success flag. request() throws only on 0, so
    // lists, server information and module loads are not taken for failures.
    int success = -1;
    std::uint32_t index = PA_INVALID_INDEX;
    // Runs on the loop's thread when the server acknowledges the change, in the order of
    // the server's other messages.
    std::function<void()> onSuccess;
};

// libpulse calls this once per entry with eol 0, then a last time with eol non-zero and no entry:
// positive at the end of the list, negative on an error. Only that last call wakes the waiting
// caller.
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
    // Runs before the signal, with the loop's lock held: the waiting caller cannot go on until the
    // lock is free, so it finds whatever onSuccess wrote, such as a ticket.
    if (success && reply->onSuccess)
        reply->onSuccess();
    pa_threaded_mainloop_signal(reply->mainloop, 0);
}

void serverInfoReceived(pa_context *, const pa_server_info *info, void *userdata)
{
    auto *reply = static_cast<Reply<AudioServerInfo> *>(userdata);
    // Null information leaves `items` empty, which serverInfo() turns into an exception.
    if (info)
        reply->items.push_back(fromServer(*info));
    pa_threaded_mainloop_signal(reply->mainloop, 0);
}

// A module load reports its outcome through the index alone, so `success` is left untouched and
// loadModule() checks the index itself.
void moduleLoaded(pa_context *, std::uint32_t index, void *userdata)
{
    auto *reply = static_cast<Reply<int> *>(userdata);
    reply->index = index;
    if (index != PA_INVALID_INDEX && reply->onSuccess)
        reply->onSuccess();
    pa_threaded_mainloop_signal(reply->mainloop, 0);
}

// Read or replace the pointer only with sharedMutex() held.
std::shared_ptr<PulseConnection> &sharedInstance()
{
    static std::shared_ptr<PulseConnection> instance;
    return instance;
}

std::mutex &sharedMutex()
{
    static std::mutex mutex;
    return mutex;
}

// Each connection's threads carry its number, so that the threads of different
// connections have different names (within the 15 characters Linux keeps).
unsigned nextConnectionNumber()
{
    static std::atomic<unsigned> number{0};
    return ++number;
}

} // namespace

// The number is drawn once here and passed on, so that the link and the model of one connection
// carry the same one.
PulseConnection::PulseConnection(QString serverAddress, QString clientName)
    : PulseConnection(std::move(serverAddress), std::move(clientName), nextConnectionNumber())
{
}

// The model's callback reaches noteRequest(), which uses m_observerMutex and m_requestObserver.
// Both are declared before the link and the model, so they are built earlier and destroyed later;
// keep that order. "pulse-loop-" takes 11 characters, so numbers up to 9999 fit within 15.
PulseConnection::PulseConnection(QString serverAddress, QString clientName, unsigned number)
    : m_link(std::move(serverAddress), std::move(clientName), QByteArray("pulse-loop-") + QByteArray::number(number))
    , m_model(m_link, QStringLiteral("pulse.events-%1").arg(number), [this](RequestKind kind) { noteRequest(kind); })
{
    // Started only in the body, when both members exist, because the link is handed a pointer to
    // the model.
    m_link.start(&m_model);
}

PulseConnection::~PulseConnection()
{
    // The link stops first: no event reaches the model after it, and every request
    // waiting for a reply fails. The model then drains its listeners while the loop runs.
    if (!m_link.isClosed())
        m_link.close();
    // Also reached after endShared() has closed the same model, so closing it has to bear a second
    // call.
    m_model.close();
}

// The temporary owner is gone when this returns; the reference stays good only while the static
// pointer, or another owner, holds the object. Code that must outlast a resetShared() takes
// sharedConnection() instead.
PulseConnection &PulseConnection::shared()
{
    return *sharedConnection();
}

std::shared_ptr<PulseConnection> PulseConnection::sharedConnection()
{
    // Held across the creation, so that threads asking for the first time together get one and the
    // same connection.
    std::lock_guard lock(sharedMutex());
    auto &instance = sharedInstance();
    if (!instance) {
        instance = std::make_shared<PulseConnection>();
        atProcessEnd(QStringLiteral("the sound server connection"), ProcessEndStage::AfterQueuesEnd, &endShared);
    }
    return instance;
}

std::shared_ptr<PulseConnection> PulseConnection::givenOrShared(PulseConnection *given)
{
    // An aliasing pointer with an empty owner: it is not null, yet it has no reference count, so
    // letting go of it deletes nothing.
    if (given)
        return std::shared_ptr<PulseConnection>(std::shared_ptr<PulseConnection>(), given); // not owned
    return sharedConnection();
}

void PulseConnection::endShared()
{
    // The pointer is copied under the mutex and the closing done outside it. Closing drains the
    // listeners, and one that calls shared() meanwhile would otherwise wait for a mutex held by
    // the thread that waits for it. The copy also keeps the object alive if resetShared() runs at
    // the same time.
    std::shared_ptr<PulseConnection> connection;
    {
        std::lock_guard lock(sharedMutex());
        connection = sharedInstance();
    }
    if (!connection)
        return;
    // As the destructor does, without letting go of the object its users may still hold.
    connection->m_link.close();
    connection->m_model.close();
    // Last, because the model drains its listeners while the loop still runs.
    connection->m_link.stopLoop();
}

void PulseConnection::resetShared(const QString &serverAddress)
{
    // Callers of shared() wait meanwhile; the old connection disconnects before the new
    // one connects (unless someone still owns it).
    std::lock_guard lock(sharedMutex());
    sharedInstance().reset();
    sharedInstance() = std::make_shared<PulseConnection>(serverAddress);
}

// Without a connection the token is 0, which this class reads as "no listener" throughout.
PulseConnection::ScopedListener::ScopedListener(const std::shared_ptr<PulseConnection> &connection, Listener listener)
    : m_connection(connection)
    , m_token(connection ? connection->addListener(std::move(listener)) : 0)
{
}

// The source's token becomes 0, so its destructor removes nothing. With a plain copy of the number
// both objects would remove the same listener.
PulseConnection::ScopedListener::ScopedListener(ScopedListener &&other) noexcept
    : m_connection(std::move(other.m_connection))
    , m_token(std::exchange(other.m_token, 0))
{
}

PulseConnection::ScopedListener &PulseConnection::ScopedListener::operator=(ScopedListener &&other) noexcept
{
    // Without this check a self-move would remove the listener through reset() and leave the
    // object inactive.
    if (this != &other) {
        reset();
        m_connection = std::move(other.m_connection);
        m_token = std::exchange(other.m_token, 0);
    }
    return *this;
}

void PulseConnection::ScopedListener::reset()
{
    if (m_token == 0)
        return;
    // The locked pointer keeps the connection alive for the duration of the removal.
    if (const auto connection = m_connection.lock())
        connection->removeListener(m_token);
    m_connection.reset();
    m_token = 0;
}

bool PulseConnection::ScopedListener::listensTo(const std::shared_ptr<PulseConnection> &connection) const
{
    // The null check matters: an ended connection locks to null, which would otherwise equal a
    // null argument.
    return m_token != 0 && connection && m_connection.lock() == connection;
}

std::shared_ptr<const AudioDeviceSnapshot> PulseConnection::deviceModel()
{
    return m_model.current(std::chrono::seconds(2));
}

// The observer is held through a shared pointer, so a call already under way in noteRequest()
// keeps its own copy. A replaced observer may therefore still be running when this returns.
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
    // Called outside the mutex, so that an observer may itself call setRequestObserver().
    if (observer)
        (*observer)(kind);
}

// Must be called with the loop locked. The wait gives up the lock while it sleeps, which lets the
// loop's thread run the callback, and takes it again before returning. Takes over the caller's
// reference to the operation.
void PulseConnection::runOperation(pa_operation *operation)
{
    // libpulse answers null when it could not issue the request; the error is read while the lock
    // still keeps other calls from replacing it.
    if (!operation)
        m_link.throwLastErrorLocked();
    // The state is tested again after each wake-up, since a signal reaches all waiters on the loop
    // and may belong to another thread's request.
    while (pa_operation_get_state(operation) == PA_OPERATION_RUNNING)
        pa_threaded_mainloop_wait(m_link.mainloop());
    // Read before the reference is given up. An operation is cancelled when its context
    // disconnects while it is pending; its callback has then not delivered a reply.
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
    // Comes before any waiting: on the loop's own thread the reply could never be processed.
    checkMayWait();
    // Noted before the link is checked, so a request that then fails for want of a connection is
    // counted too.
    noteRequest(kind);
    if (!m_link.isReady() && !m_link.awaitReadyUnlessDown(std::chrono::seconds(2)))
        throw CAException::fromPulseError(PA_ERR_CONNECTIONREFUSED);
    PulseServerLink::Lock lock(m_link);
    pa_context *context = m_link.lockedContext();
    // Checked again under the lock, because the link may have gone down or been closed between the
    // wait above and here.
    if (!m_link.isReady() || !context || m_link.isClosed())
        throw CAException::fromPulseError(PA_ERR_CONNECTIONTERMINATED);
    // The callback writes to this object through a raw pointer. That holds because runOperation()
    // does not return while the operation is still running.
    Result reply;
    reply.mainloop = m_link.mainloop();
    runOperation(start(context, &reply));
    if (reply.success == 0)
        m_link.throwLastErrorLocked();
    return reply;
}

AudioServerInfo PulseConnection::serverInfo()
{
    auto reply = request<Reply<AudioServerInfo>>(RequestKind::ServerInfo,
        [](pa_context *context, Reply<AudioServerInfo> *reply) { return pa_context_get_server_info(context, serverInfoReceived, reply); });
    if (reply.items.empty())
        throw CAException::fromPulseError(PA_ERR_NOENTITY);
    // The raw answer can carry a stale default, so it passes through the model, which may hold a
    // correction recorded by setDefaultDevice().
    return m_model.corrected(reply.items.front());
}

std::vector<AudioDeviceInfo> PulseConnection::devices(AudioDeviceKind kind)
{
    using R = Reply<AudioDeviceInfo>;
    // A kind other than Sink or Source gets an empty list without a request.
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

// Fetches the whole list, as deviceByName() does. An index learnt before a reconnection may no
// longer match its device.
std::optional<AudioDeviceInfo> PulseConnection::deviceByIndex(AudioDeviceKind kind, std::uint32_t index)
{
    for (auto &device : devices(kind)) {
        if (device.index == index)
            return device;
    }
    return std::nullopt;
}

std::uint64_t PulseConnection::writeDefault(AudioDeviceKind kind, const QString &name)
{
    using R = Reply<int>;
    const QByteArray bytes = name.toUtf8();
    std::uint64_t ticket = 0;
    request<R>(RequestKind::Change, [&](pa_context *context, R *reply) {
        // The model puts its question from within the acknowledgement, so the server gets it after
        // the change. Capturing `ticket` by reference is sound since request() keeps this frame
        // alive until the callback has run or the operation is cancelled.
        reply->onSuccess = [this, kind, name, context, &ticket] { ticket = m_model.defaultWrittenLocked(context, kind, name); };
        return kind == AudioDeviceKind::Source ? pa_context_set_default_source(context, bytes.constData(), succeeded<int>, reply)
                                               : pa_context_set_default_sink(context, bytes.constData(), succeeded<int>, reply);
    });
    return ticket;
}

std::optional<QString> PulseConnection::defaultSeenByANewClient(AudioDeviceKind kind)
{
    // A full connection of its own, with its own model, so corrections held by this connection do
    // not colour the answer. It ends with this function.
    PulseConnection other(serverAddress(), QStringLiteral("Movira default check"));
    if (!other.waitUntilReady(kDefaultChangeTimeout))
        return std::nullopt;
    try {
        const AudioServerInfo info = other.serverInfo();
        return kind == AudioDeviceKind::Source ? info.defaultSourceName : info.defaultSinkName;
    } catch (const CAException &) {
        return std::nullopt;
    }
}

QString PulseConnection::currentDefault(AudioDeviceKind kind)
{
    const AudioServerInfo info = serverInfo();
    const QString current = kind == AudioDeviceKind::Source ? info.defaultSourceName : info.defaultSinkName;
    // The costly second connection is made only while a correction is in force for this kind.
    if (!m_model.defaultIsCorrected(kind))
        return current;
    const std::optional<QString> seen = defaultSeenByANewClient(kind);
    if (!seen || seen->isEmpty() || *seen == current)
        return current;
    // Taken only now: asking the new client blocks, and this connection's loop must not be held up
    // meanwhile. The model gets both names and can still decline, in which case `current` stands.
    PulseServerLink::Lock lock(m_link);
    if (!m_model.correctionMovedLocked(kind, current, *seen))
        return current;
    LOG_WARN(QStringLiteral("the sound server still tells this connection an earlier default; a new connection is told "
                            "\"%1\", which stands")
                 .arg(*seen));
    return *seen;
}

void PulseConnection::setDefaultDevice(AudioDeviceKind kind, const QString &name)
{
    using Clock = std::chrono::steady_clock;
    using Outcome = PulseDeviceModel::DefaultOutcome;
    // PipeWire refuses a new default ("not supported") until its session manager, which
    // keeps the defaults, is up: a moment after the server (re)starts. Its coming up shows
    // as the server's events; each one is the moment to ask again.
    const auto managerDeadline = Clock::now() + kSessionManagerStartTimeout;
    bool waitedForManager = false;
    std::uint64_t ticket = 0;
    for (;;) {
        // Both values are read before the attempt, so an event that arrives between the refusal
        // and the wait below still counts and is not slept through.
        const std::uint64_t eventsBefore = m_model.eventsPosted();
        const quint64 generation = m_link.generation();
        try {
            ticket = writeDefault(kind, name);
            break;
        } catch (const CAException &exception) {
            // Only "not supported" from a PipeWire server is worth another try. The tests run
            // cheapest first, so the server is asked what it is only for that error and within the
            // time. With the 5000 ms limit, a refusal at 4900 ms leads to a wait of at most 100 ms
            // and one more attempt; a refusal at 5000 ms or later is thrown.
            if (exception.GetError() != PA_ERR_NOTSUPPORTED || Clock::now() >= managerDeadline || !serverInfo().isPipeWire())
                throw;
        }
        waitedForManager = true;
        m_model.waitForEventAfter(eventsBefore, generation, managerDeadline);
    }
    // Whatever reads the default next must see the new one: wait until the server itself
    // says so (an answer to the question asked after the change, or to a later event's).
    const auto awaitDefault = [&](std::uint64_t askedAfter, Clock::time_point deadline) {
        return m_model.waitForDefault(kind, name, askedAfter, m_link.generation(), deadline);
    };
    // The time starts after the acknowledged write, so waiting for the session manager does not
    // use it up.
    switch (awaitDefault(ticket, Clock::now() + kDefaultChangeTimeout)) {
    case Outcome::Taken:
        break;
    case Outcome::Lost:
        throw CAException::fromPulseError(PA_ERR_CONNECTIONTERMINATED);
    case Outcome::NotTaken:
        // An empty optional never equals a name, so a new client that cannot connect or ask leads
        // to the timeout below.
        if (defaultSeenByANewClient(kind) == name) {
            const QString staleName = m_model.serverDefaults().of(kind);
            LOG_WARN(QStringLiteral("the sound server still tells this connection that \"%1\" is its default; a new "
                                    "connection is told \"%2\", which stands")
                         .arg(staleName, name));
            PulseServerLink::Lock lock(m_link);
            m_model.defaultSeenElsewhereLocked(kind, name, staleName);
            break;
        }
        throw CAException(PA_ERR_TIMEOUT, QStringLiteral("the sound server did not take \"%1\" as its default within %2 ms")
                                              .arg(name)
                                              .arg(kDefaultChangeTimeout.count()));
    }
    // A server that took the change at the first attempt needs no watching.
    if (!waitedForManager)
        return;
    // A session manager that has just come up may still put back the default it remembers:
    // each time the server says its default is another one, ours is set again.
    const auto settled = Clock::now() + kSessionManagerSettle;
    const quint64 generation = m_link.generation();
    while (Clock::now() < settled) {
        // One snapshot supplies both the default and the ticket, so the wait below continues from
        // the very word that was examined.
        const PulseDeviceModel::ServerDefaults said = m_model.serverDefaults();
        if (said.of(kind) != name) {
            // The wait shares the overall limit: if the manager puts its own default back after
            // 300 of the 1000 ms, ours is written again with at most 700 ms left to be confirmed.
            // A lost connection ends the watch quietly, since the change had already been
            // confirmed or seen by a new client.
            if (awaitDefault(writeDefault(kind, name), settled) == Outcome::Lost)
                return;
            continue;
        }
        // The server's next word on its defaults, whatever it says.
        if (!m_model.waitForServerWord(said.ticket, generation, settled))
            return;
    }
}

void PulseConnection::setDeviceVolume(AudioDeviceKind kind, const QString &name, const ChannelVolumes &volume)
{
    using R = Reply<int>;
    const QByteArray bytes = name.toUtf8();
    const pa_cvolume cvolume = toCVolume(volume);
    // Rejected before any request, for instance when there are no channels or a level is outside
    // libpulse's range.
    if (!pa_cvolume_valid(&cvolume))
        throw CAException::fromPulseError(PA_ERR_INVALID);
    request<R>(RequestKind::Change, [&](pa_context *context, R *reply) {
        // `written` is converted back from the value sent, so the model receives what the server
        // was given and not the caller's unconverted input. It is handed over before the signal,
        // hence before this method returns.
        reply->onSuccess = [this, kind, name, written = volumes(cvolume)] {
            m_model.deviceWrittenLocked(kind, name, [&](AudioDeviceInfo &device) { device.volume = written; });
        };
        return kind == AudioDeviceKind::Source
                   ? pa_context_set_source_volume_by_name(context, bytes.constData(), &cvolume, succeeded<int>, reply)
                   : pa_context_set_sink_volume_by_name(context, bytes.constData(), &cvolume, succeeded<int>, reply);
    });
}

void PulseConnection::setDeviceMute(AudioDeviceKind kind, const QString &name, bool mute)
{
    using R = Reply<int>;
    // Kept in a local variable because the request is given a bare pointer into it.
    const QByteArray bytes = name.toUtf8();
    request<R>(RequestKind::Change, [&](pa_context *context, R *reply) {
        reply->onSuccess = [this, kind, name, mute] {
            m_model.deviceWrittenLocked(kind, name, [&](AudioDeviceInfo &device) { device.mute = mute; });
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
        // As with volume and mute, the model hears of the port only once the server has
        // acknowledged it; a refusal leaves the model untouched and throws from request().
        reply->onSuccess = [this, kind, name, port] {
            m_model.deviceWrittenLocked(kind, name, [&](AudioDeviceInfo &device) { device.activePort = port; });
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
        // The refresh is asked for on the loop's thread as soon as the load is acknowledged, so it
        // covers the new module; the ticket identifies it for the wait below.
        reply->onSuccess = [this, &ticket] { ticket = m_model.refreshLocked(m_link.lockedContext()); };
        return pa_context_load_module(context, nameBytes.constData(), argumentBytes.constData(), moduleLoaded, reply);
    });
    // request() does not notice a refused module, as `success` is still -1. Throwing here also
    // skips the wait, for which no ticket was issued.
    if (reply.index == PA_INVALID_INDEX)
        throw CAException::fromPulseError(PA_ERR_MODINITFAILED);
    // The module's devices are in the model before the caller looks for them.
    m_model.awaitRefresh(ticket);
    return reply.index;
}

void PulseConnection::unloadModule(std::uint32_t index)
{
    using R = Reply<int>;
    std::uint64_t ticket = 0;
    request<R>(RequestKind::Change, [&](pa_context *context, R *reply) {
        reply->onSuccess = [this, &ticket] { ticket = m_model.refreshLocked(m_link.lockedContext()); };
        return pa_context_unload_module(context, index, succeeded<int>, reply);
    });
    // Reached only after a successful unload, as a refusal throws from request(). Once the wait is
    // over the model has been asked again since the module went.
    m_model.awaitRefresh(ticket);
}

// Sink inputs are libpulse's term for the streams playing into a sink; they are asked from the
// server on each call.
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
    // No onSuccess is set, so the model is told nothing of this change. An index the server does
    // not know comes back as a failure and throws.
    request<R>(RequestKind::Change, [&](pa_context *context, R *reply) {
        return pa_context_set_sink_input_volume(context, index, &cvolume, succeeded<int>, reply);
    });
}

