#pragma once

#include "platform/core/WakeClock.h"

#include <QObject>
#include <QString>
#include <QTimer>
#include <QUrl>
#include <QVariantMap>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class PushSocket;
class RepeatedEventSummary;

struct PushSocketEvent;
using PushSocketEventPtr = std::shared_ptr<PushSocketEvent>;

// The push server's web socket: one connection at a time, a heartbeat while it is open and
// reconnection after every close or failure. Socket events become notifications on the
// default centre:
//   "kNotificationWebSocketDidOpen"            the current socket opened;
//   "kNotificationWebSocketDidClose"           the current socket closed or failed;
//   "kNotificationWebSocketdidReceiveMessage"  a text frame other than the server's pong,
//                                              with the JSON object as user info (empty
//                                              when the text was not a JSON object).
//
// Reconnection: the first reopening after a healthy connection (one that stayed open for
// Timings::healthy) is immediate; each further one, also after a connection that opened
// and dropped before it was healthy, waits twice as long as the last, from
// Timings::reconnect up to Timings::reconnectMax, and a random share of up to
// Timings::jitter is added so that many clients do not come back in step. So a server
// that closes every connection right after it opens is tried a few times an hour, not many
// times a second. An opening handshake that has no answer within Timings::handshake is a
// failed attempt. reconnectNow() skips the wait (the network came back, a user signs in);
// asked while an attempt is under way, it lets that attempt run, and if it fails the next
// one is made at once instead of after the delay (once: a failure after that waits again).
// These times go by the channel's clock (WakeClock). The log has one line per
// change of the channel's state (opening, opened, closed, unreachable), not one per attempt,
// and frames that cannot be read are counted: the first of a connection is logged at once,
// then at most one line about them every few seconds, and the end of the connection tells
// what was held back. Texts from the server (a close reason, why a frame could not be read) go to
// the log as they came; the logger writes their control characters escaped.
//
// The channel lives on the main thread. Its socket (PushSocket, made when the first socket
// opens) is driven by the main thread's event loop, which does the TLS and puts a message
// together from its frames without blocking, within the size limit; reading the JSON
// happens on RemoteReply's reading thread. What the socket does comes back as one ordered
// stream, so a message is always told before the close that followed it. The state, the
// timers, the reconnection and the checks of a send made while the socket is still
// connecting stay on this object's thread. Certificates are always verified (TlsPolicy).
class WebSocketUtility : public QObject
{
    Q_OBJECT
public:
    static const QString kNotificationWebSocketDidOpen;
    static const QString kNotificationWebSocketDidClose;
    static const QString kNotificationWebSocketdidReceiveMessage;

    // The socket's states as socketReadyState() reports them.
    enum ReadyState : int { Connecting = 0, Open = 1, Closing = 2, Closed = 3 };

    struct Timings
    {
        std::chrono::milliseconds heartbeat{30000}; // the ping message while open
        std::chrono::milliseconds reconnect{5000};  // the delay after the first failed reopening
        std::chrono::milliseconds reconnectMax{300000}; // the longest delay before jitter
        std::chrono::milliseconds handshake{20000}; // an opening handshake without answer fails
        std::chrono::milliseconds healthy{60000};   // open this long: the delays start afresh
        double jitter = 0.2; // a random share of the delay, up to this fraction, is added
        std::chrono::milliseconds sendCheckInterval{2000};
        int sendChecks = 10; // a send made while connecting: checks before it is dropped
    };

    explicit WebSocketUtility(const QUrl &url, QObject *parent = nullptr);
    ~WebSocketUtility() override;

    // A process-wide instance without an address: it never opens a connection (the one
    // connection of the process belongs to the push manager).
    static WebSocketUtility &instance();

    QUrl url() const { return m_url; }
    bool shoudAutoReConnect() const { return m_autoReconnect; }
    void setShoudAutoReConnect(bool on) { m_autoReconnect = on; }
    const Timings &timings() const { return m_timings; }
    void setTimings(const Timings &timings);
    // Draws in [0, 1) for the jitter (tests fix them); the default is a random generator.
    void setRandomSource(std::function<double()> random);
    // The clock of the delays, the handshake's limit and the health (tests step their own).
    void setClock(std::shared_ptr<WakeClock> clock);
    WakeClock &clock() const { return *m_clock; }
    // The delay before the next reopening, before jitter: zero while a healthy connection is
    // open (and at the start), the reconnect interval after the first reopening, then
    // doubling up to the longest.
    std::chrono::milliseconds reConnectTime() const;
    // Opens at once when no socket is open or opening, and starts the delays afresh. While
    // a socket is opening, its failure is followed by a reopening at once (and the delays
    // start afresh then).
    void reconnectNow();

    // A new socket to the address, replacing the current one.
    void openWebSocket();
    // Closes and drops the current socket and stops the heartbeat.
    void closeWebSocket();
    // Sends one text frame: at once when open; while connecting, at the first of the
    // checks that finds it open (dropped when none does); with no socket it opens one, and
    // with a closing or closed one it reconnects; the text is dropped then.
    void sendData(const QString &text);
    void reConnect();
    void initHeartBeat();
    void destoryHeartBeat();
    // The ping message {"type":"ping"}.
    void sentheart();
    // A protocol ping frame without data, when open.
    void ping();
    int socketReadyState() const;
    bool heartBeatActive() const { return m_heartBeat.isActive(); }
    // Sends made while connecting that still wait for a check.
    int pendingSendCount() const { return int(m_pendingSends.size()); }

signals:
    // A reopening was scheduled this long from now (jitter included).
    void reconnectScheduled(std::chrono::milliseconds delay);

private:
    // What the log last said about the channel.
    enum class LinkState { Idle, Open, Closed, Unreachable };

    struct PendingSend
    {
        QString text;
        int checksLeft = 0;
        QTimer timer;
    };

    void ensureSocket();
    void sendNow(const QString &text);
    void socketEvent(const PushSocketEventPtr &event);
    // Hands a delivered message to the reading thread, where it is freed.
    static void freeOnReadingThread(QVariantMap message);
    void socketDidOpen();
    void socketDidFail(const QString &reason);
    void socketDidClose(const PushSocketEvent &event);
    void socketDidReceiveMessage(QVariantMap message, const QString &error);
    void checkPendingSend(PendingSend *send);
    void connectionFailed(const QString &reason);
    // The current connection ends: after a healthy one the delays start afresh.
    void noteConnectionEnds();
    void handshakeTimedOut();
    void clockWoke();
    void armClock();
    bool isHealthy() const;

    QUrl m_url;
    bool m_autoReconnect = true;
    Timings m_timings;
    std::chrono::milliseconds m_reconnectDelay{0};
    std::unique_ptr<PushSocket> m_socket; // once a socket was opened
    std::uint64_t m_generation = 0;   // of the current socket
    bool m_hasSocket = false;         // a socket is opening, open or closing
    ReadyState m_state = Closed;      // the current socket's, as last reported
    QTimer m_heartBeat;
    std::shared_ptr<WakeClock> m_clock;
    QMetaObject::Connection m_clockConnection;
    std::optional<std::chrono::milliseconds> m_reopenAt;          // on m_clock
    std::optional<std::chrono::milliseconds> m_handshakeDeadline; // on m_clock
    std::chrono::milliseconds m_openedAt{0};                     // the current connection's open
    bool m_opened = false; // the current socket has opened (it may be closing now)
    std::vector<std::unique_ptr<PendingSend>> m_pendingSends;
    std::function<double()> m_random;
    LinkState m_linkState = LinkState::Idle;
    int m_failedAttempts = 0; // since the last open
    // reconnectNow() was asked while the current socket was opening: if it fails, the next
    // attempt is made at once. Any socket opened later serves the request.
    bool m_retryAtOnce = false;
    std::unique_ptr<RepeatedEventSummary> m_unreadable; // frames that were no JSON object
};
