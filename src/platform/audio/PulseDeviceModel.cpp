/*
 * Mirrors a sound server's devices and defaults, and passes its events on once the mirror reflects
 * them. Answers are gathered in m_working under the loop lock; publishLocked() copies that into an
 * immutable m_model, which readers take under m_mutex. An event that needs a question waits in
 * m_pendingEvents until its answer is in, and holds back those behind it. Questions about the
 * defaults and refreshes carry rising tickets, so that a waiter can tell a new answer from an old
 * one. Waiters sleep on m_changed and test their condition again after each wake-up. Where both
 * locks are needed, the loop lock is taken before m_mutex.
 */
#include "platform/audio/PulseDeviceModel.h"

#include "platform/audio/CAException.h"
#include "platform/audio/PulseConversions.h"
#include "platform/core/DispatchQueue.h"
#include "platform/core/Log.h"

#include <pulse/pulseaudio.h>

#include <algorithm>

using namespace PulseConversions;

// The lists asked for after a change whose devices are not known in advance.
struct PulseDeviceModel::Refresh
{
    // Owned by m_refreshes while its answers are on their way; the callbacks get its plain address
    // as userdata.
    PulseDeviceModel *model = nullptr;
    std::uint64_t ticket = 0;
    // The sink list, the source list and the server's defaults, each counted off by
    // refreshArrived().
    int pending = 3;
    AudioDeviceSnapshot lists;
};

// One server-info question of the model's, with its answer's ticket.
struct PulseDeviceModel::ServerQuestion
{
    // Owned by m_questions until its answer comes or dropLocked() clears it.
    PulseDeviceModel *model = nullptr;
    std::uint64_t ticket = 0;
    // With the loop locked; `info` is null when the server could not answer.
    std::function<void(const AudioServerInfo *info)> answered;
};

PulseDeviceModel::PulseDeviceModel(const PulseServerLink &link, const QString &eventsLabel, RequestNote noteRequest)
    : m_link(link)
    , m_noteRequest(std::move(noteRequest))
    , m_events(std::make_unique<DispatchQueue>(eventsLabel))
{
}

PulseDeviceModel::~PulseDeviceModel()
{
    close();
}

void PulseDeviceModel::close()
{
    {
        // post() runs with the loop locked, so once the flag is set under this lock no post() is
        // halfway to the events queue. A second call ends here.
        PulseServerLink::Lock lock(m_link);
        if (m_closed.exchange(true))
            return;
    }
    {
        // m_closed is set without m_mutex. Taking the mutex before notifying makes sure that a
        // waiter either saw the flag or is already asleep and gets woken.
        std::lock_guard lock(m_mutex);
        m_model.reset();
    }
    m_changed.notify_all();
    // Listeners run on the events queue and may still call into the connection: let the
    // ones under way finish, and drain the queue, while the server loop still runs.
    {
        // A round of calls holds this mutex from start to end, so taking it waits for the round
        // under way. Rounds still queued then find no listeners.
        std::lock_guard lock(m_listenersMutex);
        m_listeners.clear();
    }
    m_events.reset();
}

void PulseDeviceModel::linkReady(pa_context *context, quint64 generation)
{
    // Listeners hear of the connection once its model is there.
    dropLocked();
    startLocked(context, generation);
    // Queued as not ready: listArrived() releases it when the first load is complete. Events that
    // come during the load line up behind it, so listeners hear Connected first.
    queueEventLocked({AudioServerEvent::Facility::Connection, AudioServerEvent::Type::Connected, 0, generation}, false);
}

void PulseDeviceModel::linkLost(bool wasReady, quint64 generation)
{
    // Whatever was still waiting for its reply is heard now: the replies will not come.
    dropLocked();
    // Posted after dropLocked() has handed on what was waiting, so it is the last event heard of
    // this connection. A link that never became ready announces no loss.
    if (wasReady)
        post({AudioServerEvent::Facility::Connection, AudioServerEvent::Type::Disconnected, 0, generation});
}

void PulseDeviceModel::serverEvent(pa_context *context, const AudioServerEvent &event)
{
    using F = AudioServerEvent::Facility;
    using T = AudioServerEvent::Type;
    // Without a model there is nothing to bring up to date, so the event need not wait. Once
    // closed, post() drops it.
    if (!m_working || m_closed) {
        post(event);
        return;
    }
    const bool device = event.facility == F::Sink || event.facility == F::Source;
    // A removal names all there is to know, so no question is needed. The event is ready at once
    // but still keeps its place behind earlier ones.
    if (device && event.type == T::Remove) {
        (event.facility == F::Sink ? m_working->sinks : m_working->sources).erase(event.index);
        publishLocked();
        queueEventLocked(event, true);
        return;
    }
    // The model holds nothing about other facilities, so their events only wait for their turn.
    if (!device && event.facility != F::Server) {
        queueEventLocked(event, true);
        return;
    }
    // Queued before the question is asked: an event that is not ready cannot be flushed, so back()
    // is certain to be this one. Its address stays good as userdata because the deque holds
    // pointers.
    queueEventLocked(event, false);
    fetchForEventLocked(context, m_pendingEvents.back().get());
}

void PulseDeviceModel::queueEventLocked(const AudioServerEvent &event, bool ready)
{
    auto pending = std::make_unique<PendingEvent>();
    pending->model = this;
    pending->event = event;
    pending->ready = ready;
    m_pendingEvents.push_back(std::move(pending));
    flushEventsLocked();
}

void PulseDeviceModel::flushEventsLocked()
{
    // Stops at the first event that is not ready, which keeps the server's order. With A waiting
    // and B ready, nothing goes out; when A becomes ready, A and then B are posted.
    while (!m_pendingEvents.empty() && m_pendingEvents.front()->ready) {
        post(m_pendingEvents.front()->event);
        m_pendingEvents.pop_front();
    }
}

std::uint64_t PulseDeviceModel::nextServerTicketLocked()
{
    m_noteRequest(PulseRequestKind::ServerInfo);
    // Tickets start at 1, so the 0 in a fresh ServerDefaults is older than any of them. The count
    // goes on across links, so a new link's answers are always newer than the old link's.
    return ++m_serverQuestions;
}

pa_operation *PulseDeviceModel::askServerLocked(pa_context *context, std::uint64_t ticket,
                                                std::function<void(const AudioServerInfo *)> answered)
{
    // The caller owns the returned operation and must unref it. On null the question was not sent,
    // `answered` is never called, and the question is freed on return.
    auto question = std::make_unique<ServerQuestion>();
    question->model = this;
    question->ticket = ticket;
    question->answered = std::move(answered);
    pa_operation *operation = pa_context_get_server_info(
        context,
        [](pa_context *, const pa_server_info *info, void *userdata) {
            auto *question = static_cast<ServerQuestion *>(userdata);
            PulseDeviceModel *model = question->model;
            // Converted and corrected at the start, so that the model and the noted defaults both
            // see the same names, with stale ones put right.
            const std::optional<AudioServerInfo> server =
                info ? std::optional(model->corrected(fromServer(*info))) : std::nullopt;
            const std::uint64_t ticket = question->ticket;
            // Moved out first, because the erase below destroys the question and everything in it.
            const auto answered = std::move(question->answered);
            std::erase_if(model->m_questions, [question](const auto &entry) { return entry.get() == question; });
            // The model holds the answer before a waiter for it wakes.
            answered(server ? &*server : nullptr);
            // A failed answer is not noted, so waiters for this ticket go on waiting for a later
            // one.
            if (server)
                model->serverAnsweredLocked(ticket, *server);
        },
        question.get());
    if (operation)
        m_questions.push_back(std::move(question));
    return operation;
}

void PulseDeviceModel::serverAnsweredLocked(std::uint64_t ticket, const AudioServerInfo &info)
{
    {
        // m_defaults keeps only the newest answer, while m_namedAt keeps the last ticket for each
        // name. That is how waitForDefault() finds a name that another has already replaced.
        std::lock_guard lock(m_mutex);
        // Answers come in the order of their questions; a refresh's is noted when it comes.
        if (ticket > m_defaults.ticket) {
            m_defaults = {info.defaultSinkName, info.defaultSourceName, ticket, m_link.generation()};
            m_namedAt[0][info.defaultSinkName] = ticket;
            m_namedAt[1][info.defaultSourceName] = ticket;
        }
    }
    m_changed.notify_all();
}

void PulseDeviceModel::fetchForEventLocked(pa_context *context, PendingEvent *pending)
{
    using F = AudioServerEvent::Facility;
    pa_operation *operation = nullptr;
    switch (pending->event.facility) {
    case F::Sink:
        // libpulse calls back with eol 0 for the device, then with a positive eol at the end, or
        // with a negative one on an error. The event is released only by the last call.
        m_noteRequest(PulseRequestKind::DeviceInfo);
        operation = pa_context_get_sink_info_by_index(
            context, pending->event.index,
            [](pa_context *, const pa_sink_info *info, int eol, void *userdata) {
                auto *pending = static_cast<PendingEvent *>(userdata);
                const std::optional<AudioDeviceInfo> device = eol == 0 && info ? std::optional(fromSink(*info)) : std::nullopt;
                pending->model->deviceArrived(pending, AudioDeviceKind::Sink, device ? &*device : nullptr, eol);
            },
            pending);
        break;
    case F::Source:
        m_noteRequest(PulseRequestKind::DeviceInfo);
        operation = pa_context_get_source_info_by_index(
            context, pending->event.index,
            [](pa_context *, const pa_source_info *info, int eol, void *userdata) {
                auto *pending = static_cast<PendingEvent *>(userdata);
                const std::optional<AudioDeviceInfo> device = eol == 0 && info ? std::optional(fromSource(*info)) : std::nullopt;
                pending->model->deviceArrived(pending, AudioDeviceKind::Source, device ? &*device : nullptr, eol);
            },
            pending);
        break;
    default:
        // Only Server events get here, as serverEvent() lets no other facility through. The
        // defaults are asked for as a whole, since the event does not say what changed.
        operation = askServerLocked(context, nextServerTicketLocked(),
                                    [this, pending](const AudioServerInfo *info) { serverInfoArrived(pending, info); });
        break;
    }
    if (operation) {
        // Gives up our reference only; the request goes on and its callback still comes.
        pa_operation_unref(operation);
        return;
    }
    LOG_WARN(QStringLiteral("%1: the sound server cannot be asked about an event: %2")
                 .arg(QLatin1String(__func__), QString::fromUtf8(pa_strerror(pa_context_errno(context)))));
    // No answer will release this event, and left unready it would block all those behind it.
    // Listeners hear it with the model as it was.
    pending->ready = true;
    flushEventsLocked();
}

void PulseDeviceModel::deviceArrived(PendingEvent *pending, AudioDeviceKind kind, const AudioDeviceInfo *info, int eol)
{
    if (!m_working)
        return;
    auto &list = kind == AudioDeviceKind::Sink ? m_working->sinks : m_working->sources;
    // The device is only stored here; publishing waits for the end of the answer.
    if (eol == 0) {
        if (info)
            list[info->index] = *info;
        return;
    }
    // An error answer: the device went away before the server was asked.
    if (eol < 0)
        list.erase(pending->event.index);
    // Published before the event is released, so a listener that asks for current() finds the
    // change it is told of.
    publishLocked();
    pending->ready = true;
    flushEventsLocked();
}

void PulseDeviceModel::serverInfoArrived(PendingEvent *pending, const AudioServerInfo *info)
{
    if (!m_working)
        return;
    // On a failed answer the model keeps the defaults it had, but the event is released all the
    // same.
    if (info)
        m_working->server = *info;
    publishLocked();
    pending->ready = true;
    flushEventsLocked();
}

void PulseDeviceModel::startLocked(pa_context *context, quint64 generation)
{
    m_working = std::make_shared<AudioDeviceSnapshot>();
    m_working->generation = generation;
    // One for each of the three requests below. Each must end in exactly one listArrived(), or the
    // load never completes.
    m_loadsPending = 3;
    m_noteRequest(PulseRequestKind::DeviceList);
    pa_operation *sinks = pa_context_get_sink_info_list(
        context,
        [](pa_context *, const pa_sink_info *info, int eol, void *self) {
            auto *model = static_cast<PulseDeviceModel *>(self);
            // Entries go straight into m_working, which publishLocked() keeps from readers during
            // the load. Any other eol ends the list, an error included, so a failed list does not
            // hold up the rest.
            if (eol == 0 && info && model->m_working)
                model->m_working->sinks[info->index] = fromSink(*info);
            else if (eol != 0)
                model->listArrived();
        },
        this);
    m_noteRequest(PulseRequestKind::DeviceList);
    pa_operation *sources = pa_context_get_source_info_list(
        context,
        [](pa_context *, const pa_source_info *info, int eol, void *self) {
            auto *model = static_cast<PulseDeviceModel *>(self);
            if (eol == 0 && info && model->m_working)
                model->m_working->sources[info->index] = fromSource(*info);
            else if (eol != 0)
                model->listArrived();
        },
        this);
    pa_operation *server = askServerLocked(context, nextServerTicketLocked(), [this](const AudioServerInfo *info) {
        if (info && m_working)
            m_working->server = *info;
        listArrived();
    });
    // A request that could not be sent has no callback to count it, so it is counted here.
    for (pa_operation *operation : {sinks, sources, server}) {
        if (operation)
            pa_operation_unref(operation);
        else
            listArrived();
    }
}

void PulseDeviceModel::listArrived()
{
    // Counts 3, 2, 1, 0 and goes on only at 0. The test before the decrement keeps the counter
    // from going below zero.
    if (!m_working || m_loadsPending <= 0 || --m_loadsPending > 0)
        return;
    publishLocked();
    const AudioServerInfo &info = m_working->server;
    LOG_INFO(QStringLiteral("sound server: %1 %2 (%3), %4 sinks, %5 sources")
                 .arg(info.serverName, info.serverVersion, info.isPipeWire() ? QStringLiteral("PipeWire") : QStringLiteral("PulseAudio"))
                 .arg(m_working->sinks.size())
                 .arg(m_working->sources.size()));
    // Releases the Connected event that linkReady() queued. The flush then also hands on the
    // events behind it that became ready during the load.
    for (auto &pending : m_pendingEvents) {
        if (pending->event.facility == AudioServerEvent::Facility::Connection)
            pending->ready = true;
    }
    flushEventsLocked();
}

std::uint64_t PulseDeviceModel::refreshLocked(pa_context *context)
{
    // Ticket 0 means that nothing was asked, and awaitRefresh() returns at once for it.
    if (!m_working || !context)
        return 0;
    auto refresh = std::make_unique<Refresh>();
    refresh->model = this;
    refresh->ticket = ++m_refreshesIssued;
    // Stays valid when m_refreshes grows, since the vector holds pointers to the refreshes.
    Refresh *raw = refresh.get();
    m_refreshes.push_back(std::move(refresh));
    m_noteRequest(PulseRequestKind::DeviceList);
    pa_operation *sinks = pa_context_get_sink_info_list(
        context,
        [](pa_context *, const pa_sink_info *info, int eol, void *userdata) {
            auto *refresh = static_cast<Refresh *>(userdata);
            // Collected apart from m_working, so that devices which have gone disappear and the
            // model changes in one step.
            if (eol == 0 && info)
                refresh->lists.sinks[info->index] = fromSink(*info);
            else if (eol != 0)
                refresh->model->refreshArrived(refresh);
        },
        raw);
    m_noteRequest(PulseRequestKind::DeviceList);
    pa_operation *sources = pa_context_get_source_info_list(
        context,
        [](pa_context *, const pa_source_info *info, int eol, void *userdata) {
            auto *refresh = static_cast<Refresh *>(userdata);
            if (eol == 0 && info)
                refresh->lists.sources[info->index] = fromSource(*info);
            else if (eol != 0)
                refresh->model->refreshArrived(refresh);
        },
        raw);
    pa_operation *server = askServerLocked(context, nextServerTicketLocked(), [this, raw](const AudioServerInfo *info) {
        // Without an answer the server part stays as the model has it, and the refresh can still
        // complete.
        raw->lists.server = info ? *info : m_working->server;
        refreshArrived(raw);
    });
    const std::uint64_t ticket = raw->ticket;
    // The loop is locked, so no answer is counted before this runs. From -1 the other two answers
    // only count down to -3, and refreshArrived() never sees 0.
    for (pa_operation *operation : {sinks, sources, server}) {
        if (operation)
            pa_operation_unref(operation);
        else
            raw->pending = -1; // never complete: awaitRefresh() gives up after its bound
    }
    return ticket;
}

void PulseDeviceModel::refreshArrived(Refresh *refresh)
{
    // Only the third answer brings the count to 0 and replaces the lists.
    if (--refresh->pending != 0)
        return;
    // Nothing answered after these lists was asked before them: they are the newest word.
    if (m_working) {
        m_working->sinks = std::move(refresh->lists.sinks);
        m_working->sources = std::move(refresh->lists.sources);
        m_working->server = std::move(refresh->lists.server);
    }
    // Read before the erase below, which frees the refresh.
    const std::uint64_t ticket = refresh->ticket;
    std::erase_if(m_refreshes, [refresh](const auto &entry) { return entry.get() == refresh; });
    // Not done through publishLocked(): the new model and the finished ticket are set under one
    // lock, so whoever sees the ticket done also finds the model that goes with it.
    if (m_loadsPending == 0 && m_working) {
        auto model = std::make_shared<const AudioDeviceSnapshot>(*m_working);
        std::lock_guard lock(m_mutex);
        m_model = std::move(model);
        m_refreshesDone = std::max(m_refreshesDone, ticket);
    } else {
        // While the first load still runs there is no complete model to publish, but the waiter is
        // let go.
        std::lock_guard lock(m_mutex);
        m_refreshesDone = std::max(m_refreshesDone, ticket);
    }
    m_changed.notify_all();
}

void PulseDeviceModel::awaitRefresh(std::uint64_t ticket)
{
    if (ticket == 0)
        return;
    std::unique_lock lock(m_mutex);
    // A later refresh will do as well: a waiter for ticket 4 is satisfied by 5. After the two
    // seconds it only logs and returns, so the caller may then read the older model.
    if (!m_changed.wait_for(lock, std::chrono::seconds(2), [&] { return m_refreshesDone >= ticket || m_closed.load(); }))
        LOG_WARN(QStringLiteral("%1: the device model was not brought up to date within 2 s").arg(QLatin1String(__func__)));
}

void PulseDeviceModel::dropLocked()
{
    // Posted in their order whether ready or not. m_closed makes post() ignore them after close().
    for (const auto &pending : m_pendingEvents)
        post(pending->event);
    m_pendingEvents.clear();
    m_refreshes.clear();
    m_questions.clear();
    m_working.reset();
    m_loadsPending = 0;
    {
        // m_defaults is left as it is: its generation shows that it belongs to the old link, and
        // waitForDefault() checks that.
        std::lock_guard lock(m_mutex);
        m_model.reset();
        // A new link has a view of its own.
        for (auto &correction : m_corrections)
            correction.reset();
        for (auto &named : m_namedAt)
            named.clear();
        // Nothing waits for the lists of a connection that is gone.
        m_refreshesDone = m_refreshesIssued;
    }
    m_changed.notify_all();
}

void PulseDeviceModel::publishLocked()
{
    // Keeps a half-loaded model from readers; the last listArrived() publishes it.
    if (!m_working || m_loadsPending > 0)
        return;
    // A full copy, so later edits of m_working never reach a snapshot that a reader holds. It is
    // made before m_mutex is taken, which leaves only the pointer to swap under the lock.
    auto model = std::make_shared<const AudioDeviceSnapshot>(*m_working);
    {
        std::lock_guard lock(m_mutex);
        m_model = std::move(model);
    }
    m_changed.notify_all();
}

void PulseDeviceModel::deviceWrittenLocked(AudioDeviceKind kind, const QString &name,
                                           const std::function<void(AudioDeviceInfo &)> &change)
{
    if (!m_working)
        return;
    auto &list = kind == AudioDeviceKind::Sink ? m_working->sinks : m_working->sources;
    // The lists are keyed by index, so a name has to be searched for. An unknown name changes and
    // publishes nothing.
    for (auto &entry : list) {
        if (entry.second.name == name) {
            change(entry.second);
            publishLocked();
            return;
        }
    }
}

namespace {

// The place of a kind of device in the per-kind arrays (sink, source).
std::size_t slotOf(AudioDeviceKind kind)
{
    return kind == AudioDeviceKind::Source ? 1 : 0;
}

} // namespace

void PulseDeviceModel::takeDefaultLocked(AudioDeviceKind kind, const QString &name)
{
    // Touches only the model, not m_defaults: what we wrote must not pass for the server's own
    // word with those waiting for it.
    if (m_working) {
        (kind == AudioDeviceKind::Source ? m_working->server.defaultSourceName : m_working->server.defaultSinkName) = name;
        publishLocked();
    }
}

void PulseDeviceModel::defaultSeenElsewhereLocked(AudioDeviceKind kind, const QString &name, const QString &staleName)
{
    {
        // Released before takeDefaultLocked(), which publishes and so locks the same non-recursive
        // mutex.
        std::lock_guard lock(m_mutex);
        std::optional<DefaultCorrection> &correction = m_corrections[slotOf(kind)];
        // Answers already put right still come as the name the link is stuck on.
        const QString stuckOn = correction && correction->name == staleName ? correction->staleName : staleName;
        correction = DefaultCorrection{stuckOn, name};
    }
    takeDefaultLocked(kind, name);
}

bool PulseDeviceModel::defaultIsCorrected(AudioDeviceKind kind) const
{
    std::lock_guard lock(m_mutex);
    return m_corrections[slotOf(kind)].has_value();
}

bool PulseDeviceModel::correctionMovedLocked(AudioDeviceKind kind, const QString &expected, const QString &name)
{
    {
        std::lock_guard lock(m_mutex);
        std::optional<DefaultCorrection> &correction = m_corrections[slotOf(kind)];
        // Compare and set under one lock: a correction that was dropped or moved since the caller
        // looked is left alone.
        if (!correction || correction->name != expected)
            return false;
        correction->name = name;
    }
    takeDefaultLocked(kind, name);
    return true;
}

AudioServerInfo PulseDeviceModel::corrected(AudioServerInfo info)
{
    std::lock_guard lock(m_mutex);
    // With the pair a, b an answer "a" is read as "b". Any other answer, "b" included, ends the
    // correction and stands as given; a later "a" is then believed. Each kind is judged by itself.
    for (const AudioDeviceKind kind : {AudioDeviceKind::Sink, AudioDeviceKind::Source}) {
        std::optional<DefaultCorrection> &correction = m_corrections[slotOf(kind)];
        QString &said = kind == AudioDeviceKind::Source ? info.defaultSourceName : info.defaultSinkName;
        if (!correction)
            continue;
        if (said == correction->staleName)
            said = correction->name;
        else
            correction.reset(); // the link has been told of a change since
    }
    return info;
}

std::uint64_t PulseDeviceModel::defaultWrittenLocked(pa_context *context, AudioDeviceKind kind, const QString &name)
{
    // Readers see the new default at once, and the answer to the question below then confirms or
    // replaces it.
    takeDefaultLocked(kind, name);
    // The server's own word on its defaults: PipeWire acknowledges the change before it
    // takes effect, and then announces it as a change of the server.
    const std::uint64_t ticket = nextServerTicketLocked();
    pa_operation *operation = askServerLocked(context, ticket, [this](const AudioServerInfo *info) {
        if (info && m_working) {
            m_working->server = *info;
            publishLocked();
        }
    });
    // Without the question, the server's next change event still answers.
    if (operation)
        pa_operation_unref(operation);
    // Valid even if the question could not be sent: any later answer carries a higher ticket and
    // satisfies a wait for this one.
    return ticket;
}

PulseDeviceModel::ServerDefaults PulseDeviceModel::serverDefaults() const
{
    std::lock_guard lock(m_mutex);
    return m_defaults;
}

PulseDeviceModel::DefaultOutcome PulseDeviceModel::waitForDefault(AudioDeviceKind kind, const QString &name, std::uint64_t ticket,
                                                                  quint64 generation, std::chrono::steady_clock::time_point deadline)
{
    const auto lost = [&] { return m_closed.load() || !m_link.isReady() || m_link.generation() != generation; };
    // Must be called with m_mutex held. If answer 7 named "a" and answer 8 named "b", a wait for
    // "a" from ticket 7 is met, while one from ticket 8 is not.
    const auto taken = [&] {
        const auto &named = m_namedAt[slotOf(kind)];
        const auto found = named.find(name);
        return m_defaults.generation == generation && found != named.end() && found->second >= ticket;
    };
    std::unique_lock lock(m_mutex);
    m_changed.wait_until(lock, deadline, [&] { return taken() || lost(); });
    // Asked before lost(), so an answer already noted for this generation counts even if the link
    // goes down at that moment.
    if (taken())
        return DefaultOutcome::Taken;
    return lost() ? DefaultOutcome::Lost : DefaultOutcome::NotTaken;
}

bool PulseDeviceModel::waitForServerWord(std::uint64_t after, quint64 generation, std::chrono::steady_clock::time_point deadline)
{
    std::unique_lock lock(m_mutex);
    // The wait also ends on closing or on a new generation, so the ticket is compared once more,
    // still under the lock, to tell an answer from a loss.
    return m_changed.wait_until(lock, deadline, [&] {
        return m_defaults.ticket > after || m_closed.load() || m_link.generation() != generation;
    }) && m_defaults.ticket > after;
}

std::uint64_t PulseDeviceModel::eventsPosted() const
{
    // To be read before the action whose event is awaited; read afterwards, it may already include
    // that event.
    std::lock_guard lock(m_mutex);
    return m_eventsPosted;
}

bool PulseDeviceModel::waitForEventAfter(std::uint64_t seen, quint64 generation, std::chrono::steady_clock::time_point deadline)
{
    std::unique_lock lock(m_mutex);
    return m_changed.wait_until(lock, deadline, [&] {
        return m_eventsPosted > seen || m_closed.load() || m_link.generation() != generation;
    }) && m_eventsPosted > seen;
}

std::shared_ptr<const AudioDeviceSnapshot> PulseDeviceModel::current(std::chrono::milliseconds timeout)
{
    // Must be called with m_mutex held. The generation check refuses a model left from an earlier
    // connection.
    const auto current = [this]() -> std::shared_ptr<const AudioDeviceSnapshot> {
        return m_model && m_model->generation == m_link.generation() ? m_model : nullptr;
    };
    {
        std::lock_guard lock(m_mutex);
        if (auto model = current())
            return model;
    }
    // Checked only when there is a need to wait: a model that is already there is handed out above
    // without it.
    m_link.checkMayWait();
    std::unique_lock lock(m_mutex);
    // A server known to be gone is not waited for: its model comes with the next connection.
    m_changed.wait_for(lock, timeout, [&] { return current() != nullptr || m_closed.load() || m_link.isDown(); });
    // Looked up again whatever ended the wait, since a model may have come just at the timeout.
    if (auto model = current())
        return model;
    // A ready link without a model means that the load took too long; otherwise there is no
    // connection to load from.
    throw CAException::fromPulseError(m_link.isReady() ? PA_ERR_TIMEOUT : PA_ERR_CONNECTIONREFUSED);
}

void PulseDeviceModel::post(const AudioServerEvent &event)
{
    if (m_closed)
        return; // the events queue is going away
    {
        std::lock_guard lock(m_mutex);
        // Counts events handed to the queue, not heard: a waiter on this count may wake before any
        // listener has run.
        ++m_eventsPosted;
    }
    m_changed.notify_all();
    m_events->async([this, event] {
        // Held during the calls, so removeListener() on another thread returns only after a call
        // under way. The mutex is recursive so that a listener can add or remove listeners itself.
        std::lock_guard lock(m_listenersMutex);
        // Listeners may change the map while they run, so the round goes by a copy of the tokens.
        // One removed during the round is skipped, and one added hears the next event first.
        std::vector<int> tokens;
        for (const auto &entry : m_listeners)
            tokens.push_back(entry.first);
        for (int token : tokens) {
            auto found = m_listeners.find(token);
            if (found == m_listeners.end())
                continue;
            // This reference keeps the function alive while it runs, even if it removes itself.
            auto listener = found->second;
            (*listener)(event);
        }
    });
}

int PulseDeviceModel::addListener(Listener listener)
{
    std::lock_guard lock(m_listenersMutex);
    // Tokens only go up and are not reused, so an old token cannot remove a newer listener. The
    // map's order makes listeners hear events in the order they were added.
    const int token = m_nextToken++;
    m_listeners.emplace(token, std::make_shared<Listener>(std::move(listener)));
    return token;
}

void PulseDeviceModel::removeListener(int token)
{
    std::lock_guard lock(m_listenersMutex);
    m_listeners.erase(token);
}
