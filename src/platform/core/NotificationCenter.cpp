/*
 * Keeps a list of observers under a mutex and calls the matching ones for each post. post() either
 * delivers at once or queues deliver() onto the application object's thread. Delivery copies the
 * matching shared pointers under the lock and calls the handlers after releasing it, so a handler
 * may itself add or remove observers or post again without a deadlock.
 */
#include "platform/core/NotificationCenter.h"

#include <QCoreApplication>
#include <QThread>

#include <algorithm>

NotificationCenter &NotificationCenter::defaultCenter()
{
    static NotificationCenter center;
    return center;
}

NotificationCenter::ObserverId NotificationCenter::addObserver(const QString &name, QObject *context, Handler handler,
                                                               const void *object)
{
    auto observer = std::make_shared<Observer>();
    observer->name = name;
    observer->object = object;
    // Kept apart from the pointer, because a QPointer reads null once its object is gone, and
    // deliver() must tell that from an observer that never had a context.
    observer->hasContext = context != nullptr;
    observer->context = context;
    observer->handler = std::move(handler);
    {
        std::lock_guard lock(m_mutex);
        observer->id = m_nextId++;
        m_observers.push_back(observer);
    }
    if (context) {
        const ObserverId id = observer->id;
        QObject::connect(context, &QObject::destroyed, [this, id] { removeObserver(id); });
    }
    return observer->id;
}

void NotificationCenter::removeObserver(ObserverId id)
{
    std::lock_guard lock(m_mutex);
    std::erase_if(m_observers, [id](const std::shared_ptr<Observer> &o) {
        if (o->id != id)
            return false;
        // A delivery in progress may still hold this observer in its own copy of the list; the
        // cleared flag makes it skip the handler.
        o->active = false;
        return true;
    });
}

void NotificationCenter::removeObserver(QObject *context)
{
    std::lock_guard lock(m_mutex);
    std::erase_if(m_observers, [context](const std::shared_ptr<Observer> &o) {
        if (!o->hasContext || o->context != context)
            return false;
        o->active = false;
        return true;
    });
}

void NotificationCenter::post(const QString &name, const void *object, const QVariantMap &userInfo)
{
    Notification notification{name, object, userInfo};
    QCoreApplication *app = QCoreApplication::instance();
    // With no application object there is no event loop to queue to, so the caller's thread
    // delivers.
    if (!app || QThread::currentThread() == app->thread()) {
        deliver(notification);
        return;
    }
    // Queued calls to one receiver keep their order, so posts from one thread arrive in order.
    QMetaObject::invokeMethod(app, [this, notification] { deliver(notification); }, Qt::QueuedConnection);
}

void NotificationCenter::deliver(const Notification &notification)
{
    std::vector<std::shared_ptr<Observer>> targets;
    {
        std::lock_guard lock(m_mutex);
        for (const auto &observer : m_observers) {
            if (!observer->name.isEmpty() && observer->name != notification.name)
                continue;
            if (observer->object && observer->object != notification.object)
                continue;
            targets.push_back(observer);
        }
    }
    for (const auto &observer : targets) {
        // An observer removed by an earlier handler of this same post is not called.
        if (!observer->active)
            continue;
        if (observer->hasContext && !observer->context)
            continue;
        observer->handler(notification);
    }
}
