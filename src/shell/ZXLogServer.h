#pragma once

#include "shell/AnalyticsConfig.h"

#include <QHash>
#include <QList>
#include <QMutex>
#include <QString>
#include <QVariantMap>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>

class ZXLogServerQueue;
class ApplicationStateWatcher;

// Usage analytics: named events with properties, queued on disk and sent in batches to
// the analytics server (see ZXLogServerQueue).
//
// Every event carries the distinct id (the machine identity), the log-in id while one is
// set, the time in milliseconds, and as properties the common ones ("platformType"
// "Linux", "appId", "channel"), "__APPState__" (2 while a window of the application is on
// screen, else 0) and its own. Property values that are not set become "" so that no key
// is left out. Events tracked before setupLogServer() wait in memory and go out with it.
//
// Events may be tracked from any thread. "__APPState__" is kept in an atomic that the main
// thread updates from window show, hide and minimise events: no thread ever waits for
// the main thread to read it.
//
// Each method has a static form that forwards to the shared instance.
class ZXLogServer
{
public:
    static constexpr int kApplicationVisible = 2;

    ZXLogServer();
    ~ZXLogServer();
    ZXLogServer(const ZXLogServer &) = delete;
    ZXLogServer &operator=(const ZXLogServer &) = delete;

    static ZXLogServer &sharedInstance();

    // Once, at launch; main thread. An empty `distinctId` keeps an id of this run.
    void setup(const QString &distinctId, const QString &appId, const QString &channel,
               const AnalyticsConfig &config);
    void setIdentity(const QString &distinctId);
    void track(const QString &event, const QVariantMap &props = {});
    void trackBegin(const QString &event);
    // The event with "event_duration" (seconds since its begin; none without a begin).
    void trackEnd(const QString &event, const QVariantMap &props = {});
    // Ties later events to a log-in identity / ends that tie.
    void login(const QString &loginId);
    void logout();

    // Sends what is queued now instead of at the next round.
    void flush();
    // At quit, main thread: sends what is queued within the configured quit send time
    // (what is left stays on disk for the next launch) and stops the client. Events
    // tracked afterwards are dropped. Waits for the last round (at most quitBound()),
    // delivering the main thread's events meanwhile.
    void shutdown();
    // The same without waiting: the last round runs and `stopped` is called on the main
    // thread once it has ended (at once when nothing runs). When
    // the client does not end, `stopped` is never called: the caller bounds its wait
    // with quitBound().
    void shutdown(std::function<void()> stopped);
    // How long the last round at quit may take, closing the queue included.
    std::chrono::milliseconds quitBound() const;

    // The application state sent as "__APPState__".
    int applicationState() const { return m_applicationState.load(); }
    void setApplicationState(int state) { m_applicationState.store(state); }

    // The same on the shared instance.
    static void setupLogServerWithLaunchOptions(const QString &distinctId, const QString &appId,
                                                const QString &channel, const AnalyticsConfig &config)
    {
        sharedInstance().setup(distinctId, appId, channel, config);
    }
    static void identify(const QString &distinctId) { sharedInstance().setIdentity(distinctId); }
    static void logKeyValueEvent(const QString &event, const QVariantMap &props = {})
    {
        sharedInstance().track(event, props);
    }
    static void logKeyValueEventBegin(const QString &event) { sharedInstance().trackBegin(event); }
    static void logKeyValueEventEnd(const QString &event, const QVariantMap &props = {})
    {
        sharedInstance().trackEnd(event, props);
    }
    static void logLoginEvent(const QString &loginId) { sharedInstance().login(loginId); }
    static void logLogoutEvent() { sharedInstance().logout(); }

private:
    struct Tracked
    {
        QString event;
        QVariantMap props;
        qint64 timeMs = 0;
        int appState = 0;
        QString loginId;
    };
    // Ends the running phase; the queue, for its last round, or null when nothing ran.
    std::unique_ptr<ZXLogServerQueue> stop();
    // Under the lock.
    QByteArray eventJson(const Tracked &tracked) const;
    void hand(const Tracked &tracked);

    mutable QMutex m_mutex;
    enum class Phase { Waiting, Running, Stopped } m_phase = Phase::Waiting;
    QString m_distinctId;
    QString m_loginId;
    QVariantMap m_superProperties;
    QList<Tracked> m_waiting;
    QHash<QString, qint64> m_timers; // event → begin, steady milliseconds
    AnalyticsConfig m_config;
    std::atomic<int> m_applicationState{0};
    std::unique_ptr<ZXLogServerQueue> m_queue; // lives on the main thread
    std::unique_ptr<ApplicationStateWatcher> m_watcher;
};
