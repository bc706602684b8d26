#include "account/ZXPushManager.h"

#include "account/ServerUrlManager.h"
#include "account/WebSocketUtility.h"
#include "platform/core/Log.h"
#include "platform/core/NotificationCenter.h"
#include "shell/base/RemoteReply.h"

#include <QNetworkInformation>

const QString ZXPushManager::kNotificationPushServerMessageInit = QStringLiteral("kNotificationPushServerMessageInit");
const QString ZXPushManager::kNotificationPushServerMessageLogon = QStringLiteral("kNotificationPushServerMessageLogon");
const QString ZXPushManager::kNotificationPushServerMessageLogoff =
    QStringLiteral("kNotificationPushServerMessageLogoff");
const QString ZXPushManager::kNotificationPushServerMessageUserInfo =
    QStringLiteral("kNotificationPushServerMessageUserInfo");

ZXPushManager::ZXPushManager(QObject *parent)
    : ZXPushManager(QUrl(ServerUrlManager::pushServerUrl()), parent)
{
}

ZXPushManager::ZXPushManager(const QUrl &url, QObject *parent)
    : QObject(parent)
    , m_socket(new WebSocketUtility(url, this))
{
    m_socket->setShoudAutoReConnect(true);
}

ZXPushManager::~ZXPushManager()
{
    NotificationCenter::defaultCenter().removeObserver(this);
    m_socket->closeWebSocket();
}

ZXPushManager &ZXPushManager::sharedInstance()
{
    static ZXPushManager *shared = new ZXPushManager(); // never started; lives as long as the process
    return *shared;
}

void ZXPushManager::start()
{
    if (m_started)
        return;
    m_started = true;
    NotificationCenter &center = NotificationCenter::defaultCenter();
    center.addObserver(WebSocketUtility::kNotificationWebSocketDidOpen, this,
                       [this](const Notification &) { pushSocketDidOpen(); });
    center.addObserver(WebSocketUtility::kNotificationWebSocketDidClose, this,
                       [this](const Notification &) { pushSocketDidClose(); });
    center.addObserver(WebSocketUtility::kNotificationWebSocketdidReceiveMessage, this,
                       [this](const Notification &notification) { pushSocketDidReceiveMessage(notification.userInfo); });
    watchNetwork();
    m_socket->openWebSocket();
}

void ZXPushManager::watchNetwork()
{
    // One backend per process; loading it again returns the one loaded.
    if (!QNetworkInformation::loadBackendByFeatures(QNetworkInformation::Feature::Reachability)) {
        LOG_INFO(QStringLiteral("push channel: the system reports no network reachability; reopening follows the delays"));
        return;
    }
    QNetworkInformation *information = QNetworkInformation::instance();
    m_online = information->reachability() == QNetworkInformation::Reachability::Online;
    connect(information, &QNetworkInformation::reachabilityChanged, this,
            [this](QNetworkInformation::Reachability reachability) {
                networkReachabilityChanged(reachability == QNetworkInformation::Reachability::Online);
            });
}

void ZXPushManager::networkReachabilityChanged(bool online)
{
    const bool cameBack = online && !m_online;
    m_online = online;
    if (cameBack) {
        LOG_INFO(QStringLiteral("push channel: the network is back"));
        reconnectNow();
    }
}

void ZXPushManager::reconnectNow()
{
    if (m_started)
        m_socket->reconnectNow();
}

void ZXPushManager::pushSocketDidOpen()
{
    m_isConnected = true;
}

void ZXPushManager::pushSocketDidClose()
{
    m_isConnected = false;
    m_clientId.clear();
}

void ZXPushManager::pushSocketDidReceiveMessage(const QVariantMap &message)
{
    // The type only: a log-on message carries the session's tokens.
    const QString type = message.value(QStringLiteral("type")).toString();
    // The server's type is cut for the log: a line is never the size of a message.
    LOG_INFO(QStringLiteral("socket did receive message: %1")
                 .arg(type.isEmpty() ? QStringLiteral("(no type)") : RemoteReply::logSummary(type)));
    ParseServerResponse(message);
}

void ZXPushManager::ParseServerResponse(const QVariantMap &message)
{
    const QString type = message.value(QStringLiteral("type")).toString();
    NotificationCenter &center = NotificationCenter::defaultCenter();
    if (type == QLatin1String("init")) {
        m_clientId = message.value(QStringLiteral("client_id")).toString();
        center.post(kNotificationPushServerMessageInit);
    } else if (type == QLatin1String("notify.logon")) {
        center.post(kNotificationPushServerMessageLogon, nullptr, message);
    } else if (type == QLatin1String("notify.logoff")) {
        center.post(kNotificationPushServerMessageLogoff, nullptr, message);
    } else if (type == QLatin1String("notify.userinfo")) {
        center.post(kNotificationPushServerMessageUserInfo, nullptr, message);
    }
}
