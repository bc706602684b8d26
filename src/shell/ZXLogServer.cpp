#include "shell/ZXLogServer.h"

#include "platform/core/Log.h"
#include "shell/ZXLogServerQueue.h"
#include "shell/base/JsonVariant.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QEvent>
#include <QGuiApplication>
#include <QThread>
#include <QTimer>
#include <QUuid>
#include <QWindow>

namespace {

qint64 steadyMilliseconds()
{
    static QElapsedTimer clock = [] {
        QElapsedTimer timer;
        timer.start();
        return timer;
    }();
    return clock.elapsed();
}

// Unset values become "", so that no key of an event is left out.
QVariantMap withoutUnset(QVariantMap props)
{
    for (auto it = props.begin(); it != props.end(); ++it)
        if (!it->isValid() || (it->typeId() == QMetaType::QString && it->toString().isNull()))
            *it = QString(QLatin1String(""));
    return props;
}

bool countsAsOnScreen(const QWindow *window)
{
    const Qt::WindowType type = window->type();
    return window->isVisible() && !(window->windowStates() & Qt::WindowMinimized) && type != Qt::ToolTip
           && type != Qt::Popup && type != Qt::Desktop;
}

} // namespace

// Follows the application's windows on the main thread: after a window is shown, hidden
// or minimised, the state is worked out again (once per burst of such events).
class ApplicationStateWatcher : public QObject
{
public:
    explicit ApplicationStateWatcher(std::atomic<int> &state) : m_state(state)
    {
        m_recount.setSingleShot(true);
        m_recount.setInterval(0);
        connect(&m_recount, &QTimer::timeout, this, [this] { recount(); });
        qApp->installEventFilter(this);
        recount();
    }

    void recount()
    {
        const QWindowList windows = QGuiApplication::topLevelWindows();
        const bool onScreen = std::any_of(windows.cbegin(), windows.cend(), countsAsOnScreen);
        m_state.store(onScreen ? ZXLogServer::kApplicationVisible : 0);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        switch (event->type()) {
        case QEvent::Show:
        case QEvent::Hide:
        case QEvent::WindowStateChange:
        case QEvent::Expose:
            if (watched->isWindowType() && !m_recount.isActive())
                m_recount.start();
            break;
        default:
            break;
        }
        return false;
    }

private:
    std::atomic<int> &m_state;
    QTimer m_recount;
};

ZXLogServer::ZXLogServer() = default;

ZXLogServer::~ZXLogServer()
{
    shutdown();
}

ZXLogServer &ZXLogServer::sharedInstance()
{
    static ZXLogServer instance;
    return instance;
}

void ZXLogServer::setup(const QString &distinctId, const QString &appId, const QString &channel,
                        const AnalyticsConfig &config)
{
    QMutexLocker lock(&m_mutex);
    if (m_phase != Phase::Waiting) {
        LOG_WARN(QStringLiteral("%1: the analytics client is set up already").arg(QLatin1String(__func__)));
        return;
    }
    m_config = config;
    m_distinctId = distinctId.isEmpty() ? QUuid::createUuid().toString(QUuid::WithoutBraces) : distinctId;
    m_superProperties = {
        {QStringLiteral("platformType"), QStringLiteral("Linux")},
        {QStringLiteral("appId"), appId.isNull() ? QStringLiteral("") : appId},
        {QStringLiteral("channel"), channel.isNull() ? QStringLiteral("") : channel},
    };
    if (qobject_cast<QGuiApplication *>(QCoreApplication::instance())
        && QThread::currentThread() == QCoreApplication::instance()->thread())
        m_watcher = std::make_unique<ApplicationStateWatcher>(m_applicationState);

    m_thread = new QThread;
    m_thread->setObjectName(QStringLiteral("analytics"));
    m_queue = new ZXLogServerQueue(config);
    m_queue->moveToThread(m_thread);
    QObject::connect(m_thread, &QThread::finished, m_queue, &QObject::deleteLater);
    m_thread->start();
    QMetaObject::invokeMethod(m_queue, [queue = m_queue] { queue->start(); });
    m_phase = Phase::Running;
    for (const Tracked &tracked : std::exchange(m_waiting, {}))
        hand(tracked);
}

void ZXLogServer::setIdentity(const QString &distinctId)
{
    if (distinctId.isEmpty())
        return;
    QMutexLocker lock(&m_mutex);
    m_distinctId = distinctId;
}

void ZXLogServer::track(const QString &event, const QVariantMap &props)
{
    Tracked tracked{event, withoutUnset(props), QDateTime::currentMSecsSinceEpoch(), applicationState(), {}};
    QMutexLocker lock(&m_mutex);
    tracked.loginId = m_loginId;
    switch (m_phase) {
    case Phase::Waiting:
        if (m_waiting.size() >= AnalyticsConfig{}.maxCachedEvents)
            m_waiting.removeFirst();
        m_waiting.append(std::move(tracked));
        break;
    case Phase::Running:
        hand(tracked);
        break;
    case Phase::Stopped:
        break;
    }
}

void ZXLogServer::trackBegin(const QString &event)
{
    QMutexLocker lock(&m_mutex);
    m_timers.insert(event, steadyMilliseconds());
}

void ZXLogServer::trackEnd(const QString &event, const QVariantMap &props)
{
    QVariantMap timed = props;
    {
        QMutexLocker lock(&m_mutex);
        if (const auto begin = m_timers.constFind(event); begin != m_timers.cend()) {
            timed.insert(QStringLiteral("event_duration"), double(steadyMilliseconds() - *begin) / 1000.0);
            m_timers.erase(begin);
        }
    }
    track(event, timed);
}

void ZXLogServer::login(const QString &loginId)
{
    QMutexLocker lock(&m_mutex);
    m_loginId = loginId;
}

void ZXLogServer::logout()
{
    QMutexLocker lock(&m_mutex);
    m_loginId.clear();
}

QByteArray ZXLogServer::eventJson(const Tracked &tracked) const
{
    QVariantMap properties = m_superProperties;
    properties.insert(QStringLiteral("__APPState__"), tracked.appState);
    for (auto it = tracked.props.cbegin(); it != tracked.props.cend(); ++it)
        properties.insert(it.key(), it.value());
    QVariantMap object{
        {QStringLiteral("event"), tracked.event},
        {QStringLiteral("distinct_id"), m_distinctId},
        {QStringLiteral("time"), tracked.timeMs},
        {QStringLiteral("properties"), properties},
    };
    if (!tracked.loginId.isEmpty())
        object.insert(QStringLiteral("login_id"), tracked.loginId);
    return JsonVariant::write(object);
}

void ZXLogServer::hand(const Tracked &tracked)
{
    QMetaObject::invokeMethod(m_queue, [queue = m_queue, json = eventJson(tracked)] { queue->enqueue(json); });
}

void ZXLogServer::flush()
{
    QMutexLocker lock(&m_mutex);
    if (m_phase == Phase::Running)
        QMetaObject::invokeMethod(m_queue, [queue = m_queue] { queue->sendNow(); });
}

std::chrono::milliseconds ZXLogServer::quitBound() const
{
    QMutexLocker lock(&m_mutex);
    // The queue cuts its last send off at the quit send time; the margin covers closing
    // its database.
    return m_config.quitSendTime + std::chrono::seconds(1);
}

QThread *ZXLogServer::stop()
{
    QMutexLocker lock(&m_mutex);
    const bool running = m_phase == Phase::Running;
    m_phase = Phase::Stopped;
    m_watcher.reset();
    if (!running)
        return nullptr;
    QThread *thread = std::exchange(m_thread, nullptr);
    QMetaObject::invokeMethod(m_queue, [queue = m_queue, thread] { queue->finish([thread] { thread->quit(); }); });
    m_queue = nullptr;
    return thread;
}

void ZXLogServer::shutdown()
{
    const std::chrono::milliseconds bound = quitBound();
    QThread *thread = stop();
    if (!thread)
        return;
    if (!thread->wait(QDeadlineTimer(bound))) {
        LOG_ERROR(QStringLiteral("%1: the analytics client did not stop in time").arg(QLatin1String(__func__)));
        return; // the thread is left to the end of the process
    }
    delete thread;
}

void ZXLogServer::shutdown(std::function<void()> stopped)
{
    QObject *mainContext = QCoreApplication::instance();
    if (!mainContext) {
        shutdown();
        if (stopped)
            stopped();
        return;
    }
    bool followed = false;
    {
        QMutexLocker lock(&m_mutex);
        // Followed before the last round is asked for, so that its end is never missed.
        if (m_phase == Phase::Running && m_thread) {
            QThread *thread = m_thread;
            QObject::connect(thread, &QThread::finished, mainContext, [thread, stopped] {
                thread->wait();
                delete thread;
                if (stopped)
                    stopped();
            }, Qt::QueuedConnection);
            followed = true;
        }
    }
    stop();
    if (!followed && stopped)
        stopped();
}
