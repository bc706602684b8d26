#pragma once

#include "platform/audio/AudioTypes.h"
#include "platform/audio/PulseServerLink.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

class DispatchQueue;
struct pa_operation;

// What each request to the server is, for a test that counts them.
enum class PulseRequestKind { ServerInfo, DeviceList, DeviceInfo, Change, Other };

// The devices of one server link (sinks, sources, the server's defaults), kept from the
// server's events, and the listeners that hear those events.
//
// It is loaded once the link is ready, each event brings the one device or the defaults
// it names up to date, a write of ours updates it when the server acknowledges it, and a
// new link rebuilds it. Listeners hear a sink, source or server event once the model
// holds what the event announced, in the server's order, on the model's own events queue.
//
// Methods ending in Locked, and the observer's, run with the link's loop locked; the
// others wait for the model and must not run on the loop's thread.
class PulseDeviceModel final : public PulseServerLink::Observer
{
public:
    using Listener = std::function<void(const AudioServerEvent &)>;
    using RequestNote = std::function<void(PulseRequestKind)>;

    // `eventsLabel` names the events queue; `noteRequest` hears each request the model makes.
    PulseDeviceModel(const PulseServerLink &link, const QString &eventsLabel, RequestNote noteRequest);
    ~PulseDeviceModel() override;
    PulseDeviceModel(const PulseDeviceModel &) = delete;
    PulseDeviceModel &operator=(const PulseDeviceModel &) = delete;

    // Lets the listeners under way finish, drains the events queue and wakes every waiter;
    // the link must be closed first (no more events), its loop still running.
    void close();

    void linkReady(pa_context *context, quint64 generation) override;
    void linkLost(bool wasReady, quint64 generation) override;
    void serverEvent(pa_context *context, const AudioServerEvent &event) override;

    // The model of the link's current generation: waits up to `timeout` while it is loaded,
    // throws when there is none.
    std::shared_ptr<const AudioDeviceSnapshot> current(std::chrono::milliseconds timeout);

    // A write the server acknowledged: `change` edits the named device, if the model has it.
    void deviceWrittenLocked(AudioDeviceKind kind, const QString &name, const std::function<void(AudioDeviceInfo &)> &change);
    // The server acknowledged `name` as its default: the model takes it, and asks the server
    // what its defaults now are. Answers that request's ticket, for waitForDefault().
    std::uint64_t defaultWrittenLocked(pa_context *context, AudioDeviceKind kind, const QString &name);
    // The model names `name` as the server's default until the server's next word on it.
    void takeDefaultLocked(AudioDeviceKind kind, const QString &name);
    // A new client of the server is told `name` is its default while this link is still
    // told `staleName` (PipeWire keeps each client's view of the defaults apart, and under
    // load a long-lived client's view can miss a change for good). Until the link is told
    // anything else, each answer naming `staleName` is read as naming `name`.
    void defaultSeenElsewhereLocked(AudioDeviceKind kind, const QString &name, const QString &staleName);
    // Whether the link is known to be behind on the default of `kind` (see above).
    bool defaultIsCorrected(AudioDeviceKind kind) const;
    // While it still is, and still stands for `expected`: the link's stale answers now stand
    // for `name` (a new client has been told of a later change). False when the link has
    // been told anything else meanwhile.
    bool correctionMovedLocked(AudioDeviceKind kind, const QString &expected, const QString &name);
    // An answer of the link's own, with the defaults it is known to be behind on put right.
    AudioServerInfo corrected(AudioServerInfo info);

    // What the server last said its defaults were (not what we wrote), the ticket of the
    // question it answered, and whether that answer belongs to the link's current generation.
    struct ServerDefaults
    {
        QString sinkName;
        QString sourceName;
        std::uint64_t ticket = 0;
        quint64 generation = 0;

        const QString &of(AudioDeviceKind kind) const { return kind == AudioDeviceKind::Source ? sourceName : sinkName; }
    };
    ServerDefaults serverDefaults() const;
    enum class DefaultOutcome { Taken, NotTaken, Lost };
    // Waits until an answer of the server's to a question asked at or after `ticket` names
    // `name` as its default (Taken, also when a later answer names another one: another
    // program took the default right after), until `deadline` (NotTaken), or until the link
    // of `generation` is gone (Lost).
    DefaultOutcome waitForDefault(AudioDeviceKind kind, const QString &name, std::uint64_t ticket, quint64 generation,
                                  std::chrono::steady_clock::time_point deadline);
    // True when the server answered a question asked after `after` before `deadline`
    // (and the link of `generation` is still there).
    bool waitForServerWord(std::uint64_t after, quint64 generation, std::chrono::steady_clock::time_point deadline);
    // How many events the listeners have been handed so far, and a wait for the next one.
    std::uint64_t eventsPosted() const;
    // True when an event after `seen` was handed on before `deadline`.
    bool waitForEventAfter(std::uint64_t seen, quint64 generation, std::chrono::steady_clock::time_point deadline);

    // After a change whose devices are not known in advance (a module loaded or unloaded):
    // lists the devices again; the answer is the ticket awaitRefresh() waits for (up to 2 s).
    std::uint64_t refreshLocked(pa_context *context);
    void awaitRefresh(std::uint64_t ticket);

    // Listeners, on the events queue. After removeListener() returns the listener is not
    // called again (unless the call comes from the listener).
    int addListener(Listener listener);
    void removeListener(int token);

private:
    // An event waiting to be heard, once the model holds what it announced.
    struct PendingEvent
    {
        PulseDeviceModel *model = nullptr;
        AudioServerEvent event;
        bool ready = false;
    };
    struct Refresh;

    void publishLocked();
    void dropLocked();
    void startLocked(pa_context *context, quint64 generation);
    void listArrived();
    void queueEventLocked(const AudioServerEvent &event, bool ready);
    void flushEventsLocked();
    void fetchForEventLocked(pa_context *context, PendingEvent *pending);
    void deviceArrived(PendingEvent *pending, AudioDeviceKind kind, const AudioDeviceInfo *info, int eol);
    void serverInfoArrived(PendingEvent *pending, const AudioServerInfo *info);
    void refreshArrived(Refresh *refresh);
    // Issues a server-info question's ticket, and notes an answer to one.
    std::uint64_t nextServerTicketLocked();
    struct ServerQuestion;
    pa_operation *askServerLocked(pa_context *context, std::uint64_t ticket, std::function<void(const AudioServerInfo *)> answered);
    void serverAnsweredLocked(std::uint64_t ticket, const AudioServerInfo &info);
    void post(const AudioServerEvent &event);

    const PulseServerLink &m_link;
    const RequestNote m_noteRequest;
    std::atomic<bool> m_closed{false};

    std::unique_ptr<DispatchQueue> m_events;
    std::recursive_mutex m_listenersMutex;
    std::map<int, std::shared_ptr<Listener>> m_listeners;
    int m_nextToken = 1;

    // The model as the loop's thread builds it (loop lock), and the last complete one
    // readers get (m_mutex).
    std::shared_ptr<AudioDeviceSnapshot> m_working;
    int m_loadsPending = 0;
    std::deque<std::unique_ptr<PendingEvent>> m_pendingEvents;
    std::vector<std::unique_ptr<Refresh>> m_refreshes;
    std::vector<std::unique_ptr<ServerQuestion>> m_questions;
    std::uint64_t m_refreshesIssued = 0;
    std::uint64_t m_serverQuestions = 0;

    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::shared_ptr<const AudioDeviceSnapshot> m_model;
    std::uint64_t m_refreshesDone = 0;
    ServerDefaults m_defaults;
    // Per kind (sink, source): each name the link's answers have given as the default, with
    // the ticket of the last answer that did.
    std::map<QString, std::uint64_t> m_namedAt[2];
    // Per kind (sink, source): the name the link is stuck on and the one a new client was told.
    struct DefaultCorrection
    {
        QString staleName;
        QString name;
    };
    std::optional<DefaultCorrection> m_corrections[2];
    std::uint64_t m_eventsPosted = 0;
};
