#pragma once

#include "platform/audio/AudioTypes.h"
#include "platform/audio/RealtimeScheduling.h"

#include <QString>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>

struct pa_threaded_mainloop;
struct pa_context;
struct pa_time_event;

// The link to the sound server, on libpulse's threaded main loop: it connects, notices
// when the server goes away and comes back by itself with growing pauses (100 ms
// doubling up to 3 s). Each time it becomes ready the generation grows by one. What it
// hears it hands to its observer on the loop's thread, with the loop locked.
class PulseServerLink
{
public:
    // Called on the loop's thread with the loop locked; must not wait.
    class Observer
    {
    public:
        virtual ~Observer() = default;
        // The link is ready and subscribed; `generation` is new.
        virtual void linkReady(pa_context *context, quint64 generation) = 0;
        // The server went away (or refused us); `wasReady`: it had been ready.
        virtual void linkLost(bool wasReady, quint64 generation) = 0;
        // A subscription event of the server's, already in this layer's terms.
        virtual void serverEvent(pa_context *context, const AudioServerEvent &event) = 0;
    };

    // An empty address means libpulse's default. `threadName` names the loop's thread
    // (at most 15 characters are kept).
    PulseServerLink(QString serverAddress, QString clientName, const QByteArray &threadName);
    // Stops the loop: close() first while anything may still call in.
    ~PulseServerLink();
    PulseServerLink(const PulseServerLink &) = delete;
    PulseServerLink &operator=(const PulseServerLink &) = delete;

    // Starts connecting; the observer must outlive the link's loop.
    void start(Observer *observer);
    // Disconnects for good and wakes whatever waits for a reply (it then fails).
    void close();
    // close(), then ends the loop's thread and joins it. Not from the loop's own thread.
    void stopLoop();
    bool isClosed() const { return m_closed.load(); }

    bool isReady() const { return m_ready.load(); }
    bool waitUntilReady(std::chrono::milliseconds timeout);
    // A connection was lost, or an attempt to make one failed, and none is ready since:
    // the server is known to be away, however soon it may come back.
    bool isDown() const { return m_down.load(); }
    // What a request waits for before it asks the server: the first connection while it is
    // being made (up to `timeout`). Once the server is known to be away, the next attempt to
    // connect is made at once, not at its time in the back-off, and its outcome answers: a
    // server that is gone refuses it at once, so that a caller's requests in a row (a quit's)
    // do not each wait for it, and one that is back (restarted) is used without waiting for
    // the back-off. Not from the loop's own thread.
    bool awaitReadyUnlessDown(std::chrono::milliseconds timeout);
    quint64 generation() const { return m_generation.load(); }
    std::uint32_t clientIndex() const { return m_clientIndex.load(); }
    const QString &serverAddress() const { return m_serverAddress; }

    pa_threaded_mainloop *mainloop() const { return m_mainloop; }
    pa_context *lockedContext() const { return m_context; } // with the loop locked
    bool inLoopThread() const;
    // Throws unless the caller may wait for the server (not on the loop's thread); notes a
    // wait on the main thread.
    void checkMayWait() const;
    // With the loop locked: throws the context's last error.
    [[noreturn]] void throwLastErrorLocked() const;

    // See PulseConnection::makeLoopThreadRealtime().
    RealtimeGrant makeLoopThreadRealtime();

    // Holds the loop's lock for its scope.
    class Lock
    {
    public:
        explicit Lock(const PulseServerLink &link);
        ~Lock();
        Lock(const Lock &) = delete;
        Lock &operator=(const Lock &) = delete;

    private:
        pa_threaded_mainloop *m_loop;
    };

private:
    void connectLocked();
    void scheduleReconnectLocked();
    void dropContextLocked();
    void handleContextState(pa_context *context);
    void handleSubscription(int eventType, std::uint32_t index);

    const QString m_serverAddress;
    const QString m_clientName;
    pa_threaded_mainloop *m_mainloop = nullptr;
    pa_context *m_context = nullptr;
    Observer *m_observer = nullptr;
    std::chrono::milliseconds m_backoff{100};
    bool m_reconnectPending = false;
    pa_time_event *m_reconnectEvent = nullptr; // while a reconnection waits for its time
    std::atomic<bool> m_closed{false};

    std::mutex m_readyMutex;
    std::condition_variable m_readyChanged;
    std::atomic<bool> m_ready{false};
    std::atomic<bool> m_down{false}; // set and cleared under m_readyMutex
    // How many attempts to connect have ended, either way (under m_readyMutex).
    quint64 m_outcomes = 0;
    std::atomic<quint64> m_generation{0};
    std::atomic<std::uint32_t> m_clientIndex{0xffffffffU};

    std::mutex m_loopThreadMutex;
    std::condition_variable m_loopThreadKnown;
    pid_t m_loopThreadId = 0; // m_loopThreadMutex
    std::mutex m_realtimeMutex;
    std::optional<RealtimeGrant> m_realtime;
};
