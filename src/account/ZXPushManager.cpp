/*
 * Keeps the push channel's connection state and turns the server's messages into notifications for
 * the rest of the program. start() registers for the socket's notifications and for network
 * reachability, then opens the socket; after that, callbacks drive the work. A message is counted
 * first, which may write a log line, and then dispatched by its type. The held-back log counts end
 * with each connection, while the totals run on for the manager's lifetime.
 */
#include "account/ZXPushManager.h"

#include "account/ServerUrlManager.h"
#include "account/WebSocketUtility.h"
#include "platform/core/Log.h"
#include "platform/core/NotificationCenter.h"
#include "platform/core/RepeatedEventSummary.h"
#include "shell/base/RemoteReply.h"

#include <QNetworkInformation>

const QString ZXPushManager::kNotificationPushServerMessageInit = QStringLiteral("kNotificationPushServerMessageInit");
const QString ZXPushManager::kNotificationPushServerMessageLogon = QStringLiteral("kNotificationPushServerMessageLogon");
const QString ZXPushManager::kNotificationPushServerMessageLogoff =
    QStringLiteral("kNotificationPushServerMessageLogoff");
const QString ZXPushManager::kNotificationPushServerMessageUserInfo =
    QStringLiteral("kNotificationPushServerMessageUserInfo");

// The count of one counted type. The summary is restarted with each connection; the total is never
// reset, so receivedCount() spans reconnections.
struct ZXPushManager::MessageCount
{
    explicit MessageCount(RepeatedEventSummary::Clock clock)
        : summary(ZXPushManager::kMessageSummaryInterval, std::move(clock))
    {
    }
    RepeatedEventSummary summary;
    quint64 total = 0;
};

namespace {

const QString kOtherTypes = QStringLiteral("(other)");

// The types counted apart; any other the server sends is counted under kOtherTypes, so
// that a server making up types cannot grow the counts.
QString countedType(const QString &type)
{
    static const QStringList known{QString(), QStringLiteral("init"), QStringLiteral("notify.logon"),
                                   QStringLiteral("notify.logoff"), QStringLiteral("notify.userinfo")};
    // For example, "init" comes back unchanged, while "notify.foo" becomes "(other)"; m_received
    // therefore holds at most six entries.
    return known.contains(type) ? type : kOtherTypes;
}

} // namespace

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
    // The observers' lambdas capture this, so they must be gone before the object is.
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
    // A second pass would register the observers again, and one message would then be counted and
    // posted twice.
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
    // The socket opens last, so that its first open notification already finds the observers in
    // place.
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
    // The starting state is read here so that the first change is compared with a real value: a
    // start while offline makes the first Online count as a return. Anything other than Online,
    // such as Site or Unknown, counts as offline.
    m_online = information->reachability() == QNetworkInformation::Reachability::Online;
    connect(information, &QNetworkInformation::reachabilityChanged, this,
            [this](QNetworkInformation::Reachability reachability) {
                networkReachabilityChanged(reachability == QNetworkInformation::Reachability::Online);
            });
}

void ZXPushManager::networkReachabilityChanged(bool online)
{
    // Worked out before m_online is overwritten. Only the step from offline to online reconnects;
    // a repeated online report changes nothing.
    const bool cameBack = online && !m_online;
    m_online = online;
    if (cameBack) {
        LOG_INFO(QStringLiteral("push channel: the network is back"));
        reconnectNow();
    }
}

void ZXPushManager::reconnectNow()
{
    // Keeps a manager that was never started, such as sharedInstance(), from opening a second
    // socket.
    if (m_started)
        m_socket->reconnectNow();
}

void ZXPushManager::pushSocketDidOpen()
{
    m_isConnected = true;
    // A close the manager asked for itself is not posted: the last connection's counts end here.
    flushMessageCounts();
}

void ZXPushManager::pushSocketDidClose()
{
    m_isConnected = false;
    // clientId() then stays empty until the next "init" message brings a new id.
    m_clientId.clear();
    flushMessageCounts();
}

void ZXPushManager::pushSocketDidReceiveMessage(const QVariantMap &message)
{
    // Counting comes before the dispatch, so types that ParseServerResponse() ignores are counted
    // too, and an observer asking receivedCount() finds this message included.
    noteMessage(message.value(QStringLiteral("type")).toString());
    ParseServerResponse(message);
}

quint64 ZXPushManager::receivedCount(const QString &type) const
{
    // The type is looked up as given, not through countedType(): an unlisted type gives 0, and its
    // messages are found under "(other)". find() adds no entry for a type that was never received.
    const auto found = m_received.find(type);
    return found == m_received.end() ? 0 : found->second->total;
}

void ZXPushManager::noteMessage(const QString &type)
{
    const QString counted = countedType(type);
    // The first message of a type inserts an empty pointer here, which is filled just below;
    // flushMessageCounts() relies on every entry being filled.
    std::unique_ptr<MessageCount> &count = m_received[counted];
    if (!count) {
        // The socket's clock, asked at each message: tests give the socket one of their own.
        count = std::make_unique<MessageCount>([this] {
            // The socket's clock gives a duration, which is wrapped as a steady_clock time point
            // because the summary works with those.
            return std::chrono::steady_clock::time_point(std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                m_socket->clock().now()));
        });
    }
    ++count->total;
    // The number of messages the line now due has to cover, this one included; 0 means that the
    // message is held back for a later line.
    const std::uint64_t due = count->summary.note();
    if (due == 0)
        return;
    // The type only (a log-on message carries the session's tokens), cut for the log: a
    // line is never the size of a message.
    const QString name = type.isEmpty() ? QStringLiteral("(no type)") : RemoteReply::logSummary(type);
    // With 1, the line is about this message alone and its name is enough. With 12, it gives the
    // number, the counted type and the last message's own type, which differ when the counted type
    // is "(other)".
    if (due == 1)
        LOG_INFO(QStringLiteral("socket did receive message: %1").arg(name));
    else
        LOG_INFO(QStringLiteral("socket did receive %1 messages of type %2 since the last line of it (the last: %3)")
                     .arg(due)
                     .arg(counted.isEmpty() ? QStringLiteral("(no type)") : counted, name));
}

void ZXPushManager::flushMessageCounts()
{
    for (const auto &[counted, count] : m_received) {
        // restart() hands back the held number and begins afresh, so a second flush with no
        // message in between writes nothing. The entries themselves stay, because they carry the
        // totals.
        const std::uint64_t held = count->summary.restart();
        if (held > 0)
            LOG_INFO(QStringLiteral("socket did receive %1 more messages of type %2 before it closed")
                         .arg(held)
                         .arg(counted.isEmpty() ? QStringLiteral("(no type)") : counted));
    }
}

void ZXPushManager::ParseServerResponse(const QVariantMap &message)
{
    const QString type = message.value(QStringLiteral("type")).toString();
    NotificationCenter &center = NotificationCenter::defaultCenter();
    if (type == QLatin1String("init")) {
        // Stored before the post, since the notification carries no user info and its observers
        // have to read clientId(). A message without "client_id" leaves the id empty.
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
