#pragma once

#include <QObject>
#include <QString>
#include <QUrl>
#include <QVariantMap>

#include <chrono>
#include <map>
#include <memory>

class RepeatedEventSummary;
class WebSocketUtility;

// The push channel's state: whether the socket is open and the client id the server gave
// it, and the server's messages turned into notifications (object nil):
//   "init"             -> clientId, then "kNotificationPushServerMessageInit" (no user info);
//   "notify.logon"     -> "kNotificationPushServerMessageLogon" with the message;
//   "notify.logoff"    -> "kNotificationPushServerMessageLogoff" with the message;
//   "notify.userinfo"  -> "kNotificationPushServerMessageUserInfo" with the message;
// anything else is ignored. Every close or failure of the socket clears the connected flag
// and the client id, so no one hands out the id of a dead connection.
//
// The running channel is the one the user manager creates and starts; sharedInstance() is
// a manager that is never started, so the process keeps one socket.
//
// The log counts the server's messages per type and connection: the first of a type is
// named at once, then at most one line per type every kMessageSummaryInterval (on the
// socket's clock) says how many came since, and a close tells what was held back (the
// next connection starts its counts afresh); so a flood of frames
// cannot push the log's earlier lines out of its rolling files. Types other than the four
// above are counted together.
//
// Once started, the channel reopens at once (without waiting out its reconnection delay)
// when the system says the network is back (QNetworkInformation's reachability, where a
// backend for it can be loaded) and when a user signs in (reconnectNow()); news of either
// that comes while an attempt is under way makes the attempt's failure retried at once.
class ZXPushManager : public QObject
{
    Q_OBJECT
public:
    static const QString kNotificationPushServerMessageInit;
    static const QString kNotificationPushServerMessageLogon;
    static const QString kNotificationPushServerMessageLogoff;
    static const QString kNotificationPushServerMessageUserInfo;

    // For the push server's address from the settings.
    explicit ZXPushManager(QObject *parent = nullptr);
    ZXPushManager(const QUrl &url, QObject *parent = nullptr);
    ~ZXPushManager() override;

    static ZXPushManager &sharedInstance();

    // Observes the socket's notifications and opens it. Once.
    void start();

    // A started channel that is not open or opening opens now.
    void reconnectNow();
    // The system's network became reachable (or did not); the reachability backend calls it.
    void networkReachabilityChanged(bool online);

    static constexpr std::chrono::seconds kMessageSummaryInterval{5};

    bool isServerConnected() const { return m_isConnected; }
    // The messages received since the manager was made, of `type` ("init", "notify.logon",
    // ...; "" for those without a type, "(other)" for every other type).
    quint64 receivedCount(const QString &type) const;
    QString clientId() const { return m_clientId; }
    WebSocketUtility &socket() { return *m_socket; }

    void pushSocketDidOpen();
    void pushSocketDidClose();
    void pushSocketDidReceiveMessage(const QVariantMap &message);
    // Dispatches one server message by its "type".
    void ParseServerResponse(const QVariantMap &message);

private:
    struct MessageCount;

    void watchNetwork();
    // Counts a message of `type` and writes its line when one is due.
    void noteMessage(const QString &type);
    // Writes what the summaries held back and starts them anew (the connection closed).
    void flushMessageCounts();

    WebSocketUtility *m_socket = nullptr;
    bool m_isConnected = false;
    bool m_started = false;
    bool m_online = true; // as the system last said
    QString m_clientId;
    std::map<QString, std::unique_ptr<MessageCount>> m_received; // by the counted type
};
