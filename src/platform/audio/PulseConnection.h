#pragma once

#include "platform/audio/AudioTypes.h"
#include "platform/audio/CAException.h"
#include "platform/audio/PulseDeviceModel.h"
#include "platform/audio/PulseServerLink.h"
#include "platform/audio/RealtimeScheduling.h"

#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

// One connection to the sound server: the process-wide one or one of a user's own.
//
// It joins three parts: the link to the server, which comes back by itself when the
// server goes away (PulseServerLink.h), the device model kept from the server's events
// and the listeners that hear them (PulseDeviceModel.h), and the blocking requests
// below, which are the connection's own.
//
// Calls that need a server reply block the caller until it comes, so they must not
// run on the main loop's own thread (they throw there instead of dead-locking);
// listener callbacks run on the connection's event queue, never on that thread.
// When the server goes away the connection comes back by itself; every index learnt
// before is then stale (the generation changes), and users find their devices again
// by name. The queries below (serverInfo, devices, deviceByName ...) ask the server
// itself; deviceModel() answers from the model.
//
// The process-wide connection is shared by ownership: a user that keeps hearing it
// holds it weakly (ScopedListener), so that one replaced by resetShared() is told from
// its successor even where the new one takes the old one's place in memory.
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
    // The same, owned: it lives while the pointer does, even after resetShared().
    static std::shared_ptr<PulseConnection> sharedConnection();
    // `given` (a caller's own connection, which it keeps alive) or else the shared one, owned.
    static std::shared_ptr<PulseConnection> givenOrShared(PulseConnection *given);
    // Replaces the shared connection by one to `serverAddress` (tests with a private server).
    // The old one ends here unless someone still owns it.
    static void resetShared(const QString &serverAddress = {});
    // The process's end (named for it with the first shared connection): the shared
    // connection's threads end; it stays in place, closed, so that a late request fails as
    // with a server gone instead of connecting anew.
    static void endShared();

    bool isReady() const { return m_link.isReady(); }
    // From any thread: the link to the server ends; every request waiting for its reply,
    // and every later one, fails at once (the owner still ends the object).
    void close() { m_link.close(); }
    bool waitUntilReady(std::chrono::milliseconds timeout) { return m_link.waitUntilReady(timeout); }
    // See PulseServerLink::awaitReadyUnlessDown(): what each request waits for.
    bool awaitReadyUnlessDown(std::chrono::milliseconds timeout) { return m_link.awaitReadyUnlessDown(timeout); }
    // Grows by one each time the connection becomes ready; indexes carry it.
    quint64 generation() const { return m_link.generation(); }
    // This connection's own client index on the server (to tell our streams from others').
    std::uint32_t clientIndex() const { return m_link.clientIndex(); }
    const QString &serverAddress() const { return m_link.serverAddress(); }

    // The device model of the current connection. Waits (up to 2 s) only while it is
    // still being loaded; throws when there is no connection.
    std::shared_ptr<const AudioDeviceSnapshot> deviceModel();

    // What each request to the server is, for a test that counts them.
    using RequestKind = PulseRequestKind;
    using RequestObserver = std::function<void(RequestKind)>;
    // Called on the thread that makes the request (the loop's own for the model's);
    // an empty observer removes it.
    void setRequestObserver(RequestObserver observer);

    AudioServerInfo serverInfo();
    std::vector<AudioDeviceInfo> devices(AudioDeviceKind kind);
    std::optional<AudioDeviceInfo> deviceByName(AudioDeviceKind kind, const QString &name);
    std::optional<AudioDeviceInfo> deviceByIndex(AudioDeviceKind kind, std::uint32_t index);
    // Returns once the server itself reports `name` as its default (PipeWire acknowledges
    // the change before it takes effect, then announces it as a change of the server): it
    // waits for the device model's events, and throws (PA_ERR_TIMEOUT) when the server
    // has not said so within kDefaultChangeTimeout, nor a new client of the server sees it
    // then (PipeWire keeps each client's view of the defaults apart, and under load a
    // long-lived client's view can miss the very change that made ours the default: until
    // the next change the model takes the new client's word). A PipeWire server whose session
    // manager is not up yet refuses the change: it is asked again at each of the server's
    // events for up to kSessionManagerStartTimeout before the refusal is thrown. A session
    // manager that has just come up may then still put back the default it remembers:
    // for kSessionManagerSettle after such a start, ours is set again when it does.
    void setDefaultDevice(AudioDeviceKind kind, const QString &name);
    // The server's default of `kind` as it stands. While this connection is known to be
    // told a stale one (see setDefaultDevice), a new client is asked, and its word is taken:
    // a stuck view misses later changes made elsewhere too. May wait for the server.
    QString currentDefault(AudioDeviceKind kind);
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
    int addListener(Listener listener) { return m_model.addListener(std::move(listener)); }
    void removeListener(int token) { m_model.removeListener(token); }

    // A listener for as long as this object lives, on the connection it was added to. It
    // holds that connection weakly: once the connection has ended (replaced by
    // resetShared()) there is nothing to remove, and a successor is never touched.
    class ScopedListener
    {
    public:
        ScopedListener() = default;
        ScopedListener(const std::shared_ptr<PulseConnection> &connection, Listener listener);
        ~ScopedListener() { reset(); }
        ScopedListener(ScopedListener &&other) noexcept;
        ScopedListener &operator=(ScopedListener &&other) noexcept;
        ScopedListener(const ScopedListener &) = delete;
        ScopedListener &operator=(const ScopedListener &) = delete;

        // Removes the listener (if its connection still exists).
        void reset();
        // The listener is on `connection` (and that connection still exists).
        bool listensTo(const std::shared_ptr<PulseConnection> &connection) const;
        bool isActive() const { return m_token != 0; }

    private:
        std::weak_ptr<PulseConnection> m_connection;
        int m_token = 0;
    };

    // Asks once for real-time scheduling of the loop's thread, where the streams'
    // handlers run (see RealtimeScheduling.h); later calls answer the first result. When
    // it cannot be had the process says so once in the log and the streams run anyway.
    // May wait for the system bus: not on the main thread nor the loop's own.
    RealtimeGrant makeLoopThreadRealtime() { return m_link.makeLoopThreadRealtime(); }

    // For the stream classes of this layer: the loop and its lock.
    pa_threaded_mainloop *mainloop() const { return m_link.mainloop(); }
    pa_context *lockedContext() const { return m_link.lockedContext(); } // with the loop locked
    bool inLoopThread() const { return m_link.inLoopThread(); }
    // Throws unless the caller may wait for the server (not on the loop's thread).
    void checkMayWait() const { m_link.checkMayWait(); }

private:
    PulseConnection(QString serverAddress, QString clientName, unsigned number);
    template <typename Result, typename Start>
    Result request(RequestKind kind, Start start);
    void runOperation(pa_operation *operation);
    void noteRequest(RequestKind kind);
    // One default change, acknowledged; answers the ticket of the question that follows it.
    std::uint64_t writeDefault(AudioDeviceKind kind, const QString &name);
    // What a client connected just now is told the default is; nothing when it cannot ask.
    std::optional<QString> defaultSeenByANewClient(AudioDeviceKind kind);

    std::mutex m_observerMutex;
    std::shared_ptr<RequestObserver> m_requestObserver;

    PulseServerLink m_link;
    PulseDeviceModel m_model;
};
