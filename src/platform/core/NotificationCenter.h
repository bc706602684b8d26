#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

// One posted notification: its name, the (optional) object it concerns and its values.
struct Notification
{
    QString name;
    const void *object = nullptr;
    QVariantMap userInfo;
};

// The process-wide notification centre through which subsystems tell each other of
// state changes. Observers always run on the main thread: a post made on the main
// thread is delivered before post() returns; a post from any other thread is
// delivered on the main thread later, in the order it was posted.
class NotificationCenter
{
public:
    using Handler = std::function<void(const Notification &)>;
    using ObserverId = quint64;

    NotificationCenter() = default;
    NotificationCenter(const NotificationCenter &) = delete;
    NotificationCenter &operator=(const NotificationCenter &) = delete;

    static NotificationCenter &defaultCenter();

    // Observes `name` (an empty name observes every notification). With a context,
    // the observer is removed when the context is destroyed and never called after.
    // With `object`, only notifications posted for that object are delivered.
    ObserverId addObserver(const QString &name, QObject *context, Handler handler, const void *object = nullptr);
    void removeObserver(ObserverId id);
    void removeObserver(QObject *context);

    void post(const QString &name, const void *object = nullptr, const QVariantMap &userInfo = {});

private:
    struct Observer
    {
        ObserverId id = 0;
        QString name;
        const void *object = nullptr;
        bool hasContext = false;
        QPointer<QObject> context;
        Handler handler;
        std::atomic<bool> active{true};
    };

    void deliver(const Notification &notification);

    std::mutex m_mutex;
    std::vector<std::shared_ptr<Observer>> m_observers;
    ObserverId m_nextId = 1;
};
