/*
 * Keeps one connection to the sound server alive on a loop thread of its own and tells an observer
 * what happens to it. The loop thread runs the context's callbacks: a state change updates the
 * ready, down and outcome values, wakes waiting threads, calls the observer and, on failure, arms
 * a timer that drops the old context and connects a new one. Two locks are shared with callers:
 * the loop's lock guards the context and the reconnect timer, m_readyMutex guards changes of the
 * connection's outcome. Where both are needed, the loop's lock is taken first. Call start() once,
 * and close() before stopLoop() if other threads may still be calling.
 */
#include "platform/audio/PulseServerLink.h"

#include "platform/audio/CAException.h"
#include "platform/core/Log.h"
#include "platform/core/MainThreadCheck.h"

#include <pulse/pulseaudio.h>

#include <unistd.h>

// Not for use on the loop's own thread: libpulse forbids taking this lock there, and callbacks run
// with it held already.
PulseServerLink::Lock::Lock(const PulseServerLink &link)
    : m_loop(link.m_mainloop)
{
    pa_threaded_mainloop_lock(m_loop);
}

PulseServerLink::Lock::~Lock()
{
    pa_threaded_mainloop_unlock(m_loop);
}

PulseServerLink::PulseServerLink(QString serverAddress, QString clientName, const QByteArray &threadName)
    : m_serverAddress(std::move(serverAddress))
    , m_clientName(std::move(clientName))
{
    m_mainloop = pa_threaded_mainloop_new();
    // Linux keeps at most 15 bytes of a thread name, so a longer one is cut here. The name is set
    // before the thread exists.
    pa_threaded_mainloop_set_name(m_mainloop, threadName.left(15).constData());
}

void PulseServerLink::start(Observer *observer)
{
    m_observer = observer;
    {
        Lock lock(*this);
        connectLocked();
    }
    pa_threaded_mainloop_start(m_mainloop);
    // Like every call into the loop from outside, with its lock held.
    Lock lock(*this);
    // This callback runs on the loop's thread without the loop's lock, hence the separate mutex
    // around the id, which makeLoopThreadRealtime() waits for.
    pa_threaded_mainloop_once_unlocked(
        m_mainloop,
        [](pa_threaded_mainloop *, void *self) {
            auto *link = static_cast<PulseServerLink *>(self);
            {
                std::lock_guard known(link->m_loopThreadMutex);
                link->m_loopThreadId = gettid();
            }
            link->m_loopThreadKnown.notify_all();
        },
        this);
}

void PulseServerLink::close()
{
    Lock lock(*this);
    // Set first, with the loop locked, so that a reconnect timer already armed finds it and gives
    // up.
    m_closed = true;
    if (m_context) {
        // With the callbacks gone, the disconnection below does not reach handleContextState(), so
        // the observer hears no linkLost() for a deliberate close. The context itself is kept
        // until the destructor, so its last error can still be read.
        pa_context_set_state_callback(m_context, nullptr, nullptr);
        pa_context_set_subscribe_callback(m_context, nullptr, nullptr);
        pa_context_disconnect(m_context);
    }
    {
        // m_ready is atomic, yet it changes under the mutex: otherwise a waiter that had just
        // tested it and not yet slept would miss the notification.
        std::lock_guard readyLock(m_readyMutex);
        m_ready = false;
    }
    m_readyChanged.notify_all();
    // The disconnection cancelled every request in flight, without a reply to wake its
    // waiter: wake them, so that they fail instead of waiting for ever.
    pa_threaded_mainloop_signal(m_mainloop, 0);
}

void PulseServerLink::stopLoop()
{
    if (!m_closed)
        close();
    // Joins the loop's thread, so the loop's lock must not be held here; close() has released it
    // by now.
    pa_threaded_mainloop_stop(m_mainloop); // nothing when it has stopped already
}

PulseServerLink::~PulseServerLink()
{
    stopLoop();
    if (m_context)
        pa_context_unref(m_context);
    pa_threaded_mainloop_free(m_mainloop);
}

RealtimeGrant PulseServerLink::makeLoopThreadRealtime()
{
    checkMayWait();
    // Held through the wait and the request, so callers arriving together share one attempt. Its
    // result is kept, a refusal included, and is not tried again.
    std::lock_guard lock(m_realtimeMutex);
    if (m_realtime)
        return *m_realtime;
    // The loop notes its thread's id as its first piece of work.
    pid_t loopThread = 0;
    {
        std::unique_lock known(m_loopThreadMutex);
        m_loopThreadKnown.wait_for(known, std::chrono::seconds(1), [this] { return m_loopThreadId != 0; });
        loopThread = m_loopThreadId;
    }
    m_realtime = makeThreadRealtime(loopThread);
    if (!m_realtime->granted) {
        // Static, so the warning appears once per process, however many links there are.
        static std::once_flag told;
        std::call_once(told, [&] {
            LOG_WARN(QStringLiteral("sound runs without real-time priority (%1); on a busy machine it may drop out")
                         .arg(m_realtime->how));
        });
    }
    return *m_realtime;
}

bool PulseServerLink::inLoopThread() const
{
    return pa_threaded_mainloop_in_thread(m_mainloop);
}

void PulseServerLink::checkMayWait() const
{
    MainThreadCheck::noteMayWait("a sound-server request");
    // Waiting for a reply on the loop's own thread would never end.
    if (inLoopThread())
        throw CAException(kAudioHardwareIllegalOperationError, QStringLiteral("a sound-server request on the server's own thread"));
}

bool PulseServerLink::waitUntilReady(std::chrono::milliseconds timeout)
{
    std::unique_lock lock(m_readyMutex);
    // Only readiness ends this wait early; a failed attempt or a close() leaves it running until
    // the timeout.
    return m_readyChanged.wait_for(lock, timeout, [this] { return m_ready.load(); });
}

bool PulseServerLink::awaitReadyUnlessDown(std::chrono::milliseconds timeout)
{
    std::unique_lock lock(m_readyMutex);
    if (!m_ready.load() && m_down.load() && !m_closed.load()) {
        // Read before unlocking, so an attempt that ends in the gap still counts. With 4 outcomes
        // noted, a refusal makes it 5 and ends the wait, although m_down stayed true throughout.
        const quint64 outcomes = m_outcomes;
        // handleContextState() takes this mutex while the loop is locked; waiting for the loop's
        // lock with the mutex held could deadlock the two threads.
        lock.unlock();
        {
            // The reconnection waiting for its time is made now; one under way is waited for.
            const Lock loopLock(*this);
            if (m_reconnectEvent && !m_closed.load()) {
                pa_mainloop_api *api = pa_threaded_mainloop_get_api(m_mainloop);
                timeval now;
                pa_gettimeofday(&now);
                api->time_restart(m_reconnectEvent, &now);
            }
        }
        lock.lock();
        m_readyChanged.wait_for(lock, timeout, [&] { return m_ready.load() || m_closed.load() || m_outcomes != outcomes; });
        return m_ready.load();
    }
    m_readyChanged.wait_for(lock, timeout, [this] { return m_ready.load() || m_down.load() || m_closed.load(); });
    return m_ready.load();
}

void PulseServerLink::throwLastErrorLocked() const
{
    const int error = m_context ? pa_context_errno(m_context) : PA_ERR_CONNECTIONTERMINATED;
    // An error code of 0 would read as success, so it is replaced.
    throw CAException::fromPulseError(error ? error : PA_ERR_UNKNOWN);
}

// Overwrites m_context, so an earlier context must have been dropped first.
void PulseServerLink::connectLocked()
{
    pa_mainloop_api *api = pa_threaded_mainloop_get_api(m_mainloop);
    pa_proplist *list = pa_proplist_new();
    pa_proplist_sets(list, PA_PROP_APPLICATION_NAME, m_clientName.toUtf8().constData());
    pa_proplist_sets(list, PA_PROP_APPLICATION_ID, "com.tolvane.Movira");
    m_context = pa_context_new_with_proplist(api, m_clientName.toUtf8().constData(), list);
    pa_proplist_free(list);
    pa_context_set_state_callback(
        m_context, [](pa_context *context, void *self) { static_cast<PulseServerLink *>(self)->handleContextState(context); },
        this);
    pa_context_set_subscribe_callback(
        m_context,
        [](pa_context *, pa_subscription_event_type_t type, std::uint32_t index, void *self) {
            static_cast<PulseServerLink *>(self)->handleSubscription(type, index);
        },
        this);
    const QByteArray address = m_serverAddress.toUtf8();
    // Without autospawn, a missing server makes the attempt fail instead of starting a daemon. If
    // the state callback has already scheduled a retry, the call below does nothing.
    if (pa_context_connect(m_context, address.isEmpty() ? nullptr : address.constData(), PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
        scheduleReconnectLocked();
}

void PulseServerLink::dropContextLocked()
{
    if (!m_context)
        return;
    // Detached first, or disconnecting would report a termination and count as another lost
    // connection.
    pa_context_set_state_callback(m_context, nullptr, nullptr);
    pa_context_set_subscribe_callback(m_context, nullptr, nullptr);
    pa_context_disconnect(m_context);
    pa_context_unref(m_context);
    m_context = nullptr;
}

void PulseServerLink::scheduleReconnectLocked()
{
    if (m_reconnectPending || m_closed)
        return;
    m_reconnectPending = true;
    // The pause used is the one before doubling: 100, 200, 400, 800, 1600, then 3000 ms, as 3200
    // is capped. Becoming ready resets it to 100.
    const auto delay = m_backoff;
    m_backoff = std::min(m_backoff * 2, std::chrono::milliseconds(3000));
    pa_mainloop_api *api = pa_threaded_mainloop_get_api(m_mainloop);
    timeval when;
    pa_gettimeofday(&when);
    pa_timeval_add(&when, static_cast<pa_usec_t>(delay.count()) * PA_USEC_PER_MSEC);
    m_reconnectEvent = api->time_new(
        api, &when,
        [](pa_mainloop_api *api, pa_time_event *event, const timeval *, void *userdata) {
            api->time_free(event);
            auto *self = static_cast<PulseServerLink *>(userdata);
            // Both are cleared before connecting, because an attempt that fails at once schedules
            // the next from inside connectLocked(), which would be ignored while one is pending.
            self->m_reconnectEvent = nullptr;
            self->m_reconnectPending = false;
            if (self->m_closed)
                return;
            // The failed context is released here, from the timer, and not within its own state
            // callback.
            self->dropContextLocked();
            self->connectLocked();
        },
        this);
}

void PulseServerLink::handleContextState(pa_context *context)
{
    switch (pa_context_get_state(context)) {
    case PA_CONTEXT_READY: {
        m_backoff = std::chrono::milliseconds(100);
        m_clientIndex = pa_context_get_index(context);
        const auto mask = static_cast<pa_subscription_mask_t>(PA_SUBSCRIPTION_MASK_SINK | PA_SUBSCRIPTION_MASK_SOURCE |
                                                              PA_SUBSCRIPTION_MASK_SINK_INPUT | PA_SUBSCRIPTION_MASK_SOURCE_OUTPUT |
                                                              PA_SUBSCRIPTION_MASK_MODULE | PA_SUBSCRIPTION_MASK_SERVER |
                                                              PA_SUBSCRIPTION_MASK_CARD);
        // Dropping the reference does not cancel the request. It goes out before anything the
        // observer asks in linkReady(), so later changes arrive as events.
        if (pa_operation *operation = pa_context_subscribe(context, mask, nullptr, nullptr))
            pa_operation_unref(operation);
        quint64 generation;
        {
            std::lock_guard lock(m_readyMutex);
            generation = ++m_generation;
            m_ready = true;
            m_down = false;
            ++m_outcomes;
        }
        m_readyChanged.notify_all();
        if (m_observer)
            m_observer->linkReady(context, generation);
        break;
    }
    case PA_CONTEXT_FAILED:
    case PA_CONTEXT_TERMINATED: {
        bool wasReady;
        {
            std::lock_guard lock(m_readyMutex);
            // The old value tells a lost connection (true) from a refused attempt (false). The
            // generation stays as it was; only becoming ready raises it.
            wasReady = m_ready.exchange(false);
            m_down = true;
            ++m_outcomes;
        }
        m_readyChanged.notify_all();
        if (m_observer)
            m_observer->linkLost(wasReady, m_generation.load());
        scheduleReconnectLocked();
        break;
    }
    default:
        break;
    }
    // Wakes threads sleeping in pa_threaded_mainloop_wait(), such as a stream being started, so
    // that they test their state again.
    pa_threaded_mainloop_signal(m_mainloop, 0);
}

void PulseServerLink::handleSubscription(int eventType, std::uint32_t index)
{
    using F = AudioServerEvent::Facility;
    using T = AudioServerEvent::Type;
    F facility;
    // One integer carries both facility and type: 0x21 is facility 1, a source, with type 0x20, a
    // removal.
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
    // Stamped with the current generation, so the receiver can tell events of an earlier
    // connection apart.
    if (m_observer)
        m_observer->serverEvent(m_context, {facility, type, index, m_generation.load()});
}
