#pragma once

#include <QObject>
#include <QString>
#include <QUrl>
#include <QVariantMap>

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

    bool isServerConnected() const { return m_isConnected; }
    QString clientId() const { return m_clientId; }
    WebSocketUtility &socket() { return *m_socket; }

    void pushSocketDidOpen();
    void pushSocketDidClose();
    void pushSocketDidReceiveMessage(const QVariantMap &message);
    // Dispatches one server message by its "type".
    void ParseServerResponse(const QVariantMap &message);

private:
    WebSocketUtility *m_socket = nullptr;
    bool m_isConnected = false;
    bool m_started = false;
    QString m_clientId;
};
