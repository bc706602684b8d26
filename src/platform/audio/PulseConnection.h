#pragma once

#include "platform/audio/AudioTypes.h"
#include "platform/audio/CAException.h"
#include "platform/audio/RealtimeScheduling.h"

#include <QString>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

struct pa_threaded_mainloop;
struct pa_context;
struct pa_operation;
class DispatchQueue;

// One connection to the sound server, on libpulse's threaded main loop.
//
// Calls that need a server reply block the caller until it comes, so they must not
// run on the main loop's own thread (they throw there instead of dead-locking);
// listener callbacks run on the connection's event queue, never on that thread.
// When the server goes away the connection comes back by itself with growing
// pauses; every index learnt before is then stale (the generation changes), and
// users find their devices again by name.
//
// The connection keeps a device model (sinks, sources, the server's defaults) from
// the server's events: it is loaded once the connection is ready, each event brings
// the one device or the defaults it names up to date, a write of ours updates it when
// the server acknowledges it, and a reconnection rebuilds it. Listeners hear a sink,
// source or server event once the model holds what the event announced, and in the
// server's order. The queries below (serverInfo, devices, deviceByName ...) ask the
// server itself.
//
// Failures throw CAException carrying libpulse's error number and text.
class PulseConnection
{
public:
    using Listener = std::function<void(const AudioServerEvent &)>;

    // An empty address means libpulse's default (PULSE_SERVER, the user's server).
    explicit PulseConnection(QString serverAddress = {}, QString clientName = QStringLiteral("Movira"));
    ~PulseConnection();
    PulseConnection(const PulseConnection &) = delete;
    PulseConnection &operator=(const PulseConnection &) = delete;

    // The process-wide connection the audio device classes use.
    static PulseConnection &shared();
    // Replaces the shared connection by one to `serverAddress` (tests with a private server).
    static void resetShared(const QString &serverAddress = {});

    bool isReady() const { return m_ready.load(); }
    bool waitUntilReady(std::chrono::milliseconds timeout);
    // Grows by one each time the connection becomes ready; indexes carry it.
    quint64 generation() const { return m_generation.load(); }
    // This connection's own client index on the server (to tell our streams from others').
    std::uint32_t clientIndex() const { return m_clientIndex.load(); }
    const QString &serverAddress() const { return m_serverAddress; }

    // The device model of the current connection. Waits (up to 2 s) only while it is
    // still being loaded; throws when there is no connection.
    std::shared_ptr<const AudioDeviceSnapshot> deviceModel();

    // What each request to the server is, for a test that counts them.
    enum class RequestKind { ServerInfo, DeviceList, DeviceInfo, Change, Other };
    using RequestObserver = std::function<void(RequestKind)>;
    // Called on the thread that makes the request (the loop's own for the model's);
    // an empty observer removes it.
    void setRequestObserver(RequestObserver observer);

    AudioServerInfo serverInfo();
    std::vector<AudioDeviceInfo> devices(AudioDeviceKind kind);
    std::optional<AudioDeviceInfo> deviceByName(AudioDeviceKind kind, const QString &name);
    std::optional<AudioDeviceInfo> deviceByIndex(AudioDeviceKind kind, std::uint32_t index);
    // Returns once the server reports `name` as its default (PipeWire acknowledges the
    // change before it takes effect), or after kDefaultChangeTimeout with a warning. A
    // PipeWire server whose session manager is not up yet refuses the change: it is asked
    // again for up to kSessionManagerStartTimeout before the refusal is thrown. A session
    // manager that has just come up may then still put back the default it remembers:
    // for kSessionManagerSettle after such a start, ours is set again when it does.
    void setDefaultDevice(AudioDeviceKind kind, const QString &name);
    static constexpr std::chrono::milliseconds kDefaultChangeTimeout{1000};
    static constexpr std::chrono::milliseconds kSessionManagerStartTimeout{5000};
    static constexpr std::chrono::milliseconds kSessionManagerSettle{1000};
    void setDeviceVolume(AudioDeviceKind kind, const QString &name, const ChannelVolumes &volume);
    void setDeviceMute(AudioDeviceKind kind, const QString &name, bool mute);
    void setDevicePort(AudioDeviceKind kind, const QString &name, const QString &port);

    std::vector<AudioModuleInfo> modules();
    // Answers the new module's index; throws when the server refuses the module.
    std::uint32_t loadModule(const QString &name, const QString &argument);
    void unloadModule(std::uint32_t index);

    std::vector<AudioPlaybackStreamInfo> playbackStreams();
    void setPlaybackStreamVolume(std::uint32_t index, const ChannelVolumes &volume);

    // Listeners hear about sinks, sources, streams, modules and the connection
    // itself, on the connection's event queue. After removeListener() returns the
    // listener is not called again (unless the call comes from the listener).
    int addListener(Listener listener);
    void removeListener(int token);

    // Asks once for real-time scheduling of the loop's thread, where the streams'
    // handlers run (see RealtimeScheduling.h); later calls answer the first result. When
    // it cannot be had the process says so once in the log and the streams run anyway.
    // May wait for the system bus: not on the main thread nor the loop's own.
    RealtimeGrant makeLoopThreadRealtime();

    // For the stream classes of this layer: the loop and its lock.
    pa_threaded_mainloop *mainloop() const { return m_mainloop; }
    pa_context *lockedContext() const { return m_context; } // with the loop locked
    bool inLoopThread() const;
    // Throws unless the caller may wait for the server (not on the loop's thread).
    void checkMayWait() const;

    // Called by libpulse (on the loop's thread).
    void handleContextState(pa_context *context);
    void handleSubscription(int eventType, std::uint32_t index);

private:
    struct Locker;
    // An event waiting to be heard, once the model holds what it announced.
    struct PendingEvent
    {
        PulseConnection *connection = nullptr;
        AudioServerEvent event;
        bool ready = false;
    };

    template <typename Result, typename Start>
    Result request(RequestKind kind, Start start);
    void noteRequest(RequestKind kind);
    // With the loop locked (on its thread, or in a reply's callback):
    void startModelLocked(pa_context *context);
    void dropModelLocked();
    void publishModelLocked();
    void modelListArrived();
    void queueEventLocked(const AudioServerEvent &event, bool ready);
    void flushEventsLocked();
    void fetchForEventLocked(PendingEvent *pending);
    void deviceArrived(PendingEvent *pending, AudioDeviceKind kind, const AudioDeviceInfo *info, int eol);
    void serverInfoArrived(PendingEvent *pending, const AudioServerInfo *info);
    AudioDeviceInfo *modelDeviceLocked(AudioDeviceKind kind, const QString &name);
    // After a change whose devices are not known in advance (a module loaded or unloaded):
    // lists the devices again; the answer is the ticket awaitRefresh() waits for.
    struct Refresh;
    std::uint64_t refreshModelLocked();
    void refreshArrived(Refresh *refresh);
    void awaitRefresh(std::uint64_t ticket);

    void runOperation(pa_operation *operation);
    void connectLocked();
    void scheduleReconnectLocked();
    void post(const AudioServerEvent &event);
    void throwLastErrorLocked() const;

    const QString m_serverAddress;
    const QString m_clientName;
    pa_threaded_mainloop *m_mainloop = nullptr;
    pa_context *m_context = nullptr;
    std::atomic<bool> m_ready{false};
    std::atomic<quint64> m_generation{0};
    std::atomic<std::uint32_t> m_clientIndex{0xffffffffU};
    std::chrono::milliseconds m_backoff{100};
    bool m_reconnectPending = false;
    std::atomic<bool> m_shuttingDown{false};

    std::unique_ptr<DispatchQueue> m_events;
    std::recursive_mutex m_listenersMutex;
    std::map<int, std::shared_ptr<Listener>> m_listeners;
    int m_nextToken = 1;

    // The model as the loop's thread builds it (loop lock), and the last complete one
    // readers get (m_modelMutex).
    std::shared_ptr<AudioDeviceSnapshot> m_working;
    int m_modelLoadsPending = 0;
    std::deque<std::unique_ptr<PendingEvent>> m_pendingEvents;
    std::vector<std::unique_ptr<Refresh>> m_refreshes;
    std::uint64_t m_refreshesIssued = 0;
    std::uint64_t m_refreshesDone = 0; // m_modelMutex
    mutable std::mutex m_modelMutex;
    std::condition_variable m_modelChanged;
    std::shared_ptr<const AudioDeviceSnapshot> m_model;

    std::atomic<pid_t> m_loopThreadId{0};
    std::mutex m_realtimeMutex;
    std::optional<RealtimeGrant> m_realtime;

    std::mutex m_observerMutex;
    std::shared_ptr<RequestObserver> m_requestObserver;
};
