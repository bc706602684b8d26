/*
 * Turns tracked events into JSON and passes them to the queue that stores and sends them. One
 * mutex guards the phase, the ids and the begin times; the phase decides whether an event waits in
 * memory, goes to the queue or is dropped. The application state stays outside the mutex, in an
 * atomic that the window watcher writes and track() reads. Both shutdown forms take the queue out
 * under the lock, then run its last round without it.
 */
#include "shell/ZXLogServer.h"

#include "platform/core/Log.h"
#include "platform/core/ShutdownSequence.h"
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
    // Monotonic, so a change of the wall clock between begin and end does not alter the duration.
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
    // A null QString is tested apart because a QVariant holding one is still valid. Nested maps
    // are not walked.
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
        // The filter sees an event before the window handles it, so the count waits until the
        // event loop runs again.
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
    // The watcher filters the application's events, which Qt allows only from the application's
    // own thread. Without it the state stays as setApplicationState() left it.
    if (qobject_cast<QGuiApplication *>(QCoreApplication::instance())
        && QThread::currentThread() == QCoreApplication::instance()->thread())
        m_watcher = std::make_unique<ApplicationStateWatcher>(m_applicationState);

    m_queue = std::make_unique<ZXLogServerQueue>(config);
    m_queue->start();
    m_phase = Phase::Running;
    // Still under the lock, so an event tracked meanwhile lands behind the waiting ones. These
    // keep their own time, state and log-in id but get the distinct id set above.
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
        // The configuration arrives only with setup(), so the default limit applies here; at the
        // limit the oldest event gives way.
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
        // The lock ends with this block because track() takes the same non-recursive mutex. A
        // begin at 1500 ms and an end at 4000 ms give 2.5; the begin is then erased, so a repeated
        // end carries no duration.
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
    // Inserted last, so an event's own property replaces a common one of the same name.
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

// Needs the lock and the running phase, as m_queue is null otherwise. The JSON is built here, so a
// later setIdentity() does not change it.
void ZXLogServer::hand(const Tracked &tracked)
{
    m_queue->enqueue(eventJson(tracked));
}

void ZXLogServer::flush()
{
    QMutexLocker lock(&m_mutex);
    if (m_phase == Phase::Running)
        QMetaObject::invokeMethod(m_queue.get(), [queue = m_queue.get()] { queue->sendNow(); });
}

std::chrono::milliseconds ZXLogServer::quitBound() const
{
    QMutexLocker lock(&m_mutex);
    // The queue cuts its last send off at the quit send time; the margin covers closing
    // its database.
    return m_config.quitSendTime + std::chrono::seconds(1);
}

std::unique_ptr<ZXLogServerQueue> ZXLogServer::stop()
{
    QMutexLocker lock(&m_mutex);
    // Phase and queue change under one lock, so no thread can hand over an event once the queue is
    // taken. A second call answers null, and a repeated shutdown does nothing.
    m_phase = Phase::Stopped;
    m_watcher.reset();
    return std::move(m_queue);
}

void ZXLogServer::shutdown()
{
    const std::chrono::milliseconds bound = quitBound();
    std::unique_ptr<ZXLogServerQueue> queue = stop();
    if (!queue || !QCoreApplication::instance())
        return; // without the event loop nothing goes out: the events stay on disk
    // Shared, because the callback may still come after the wait has been given up and this frame
    // is gone.
    auto ended = std::make_shared<bool>(false);
    queue->finish([ended] { *ended = true; });
    if (!ShutdownSequence::waitDelivering([ended] { return *ended; }, ShutdownSequence::Clock::now() + bound))
        LOG_ERROR(QStringLiteral("%1: the analytics client did not stop in time").arg(QLatin1String(__func__)));
}

void ZXLogServer::shutdown(std::function<void()> stopped)
{
    std::unique_ptr<ZXLogServerQueue> queue = stop();
    if (!queue || !QCoreApplication::instance()) {
        queue.reset();
        if (stopped)
            stopped();
        return;
    }
    // The queue goes once its last round has ended (within its quit send time).
    ZXLogServerQueue *const finishing = queue.release();
    finishing->finish([finishing, stopped] {
        // The callback comes from the main queue, not from inside the object's own methods, so it
        // can delete the object; `stopped` then finds the table closed.
        delete finishing;
        if (stopped)
            stopped();
    });
}
