#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <chrono>

// The time something goes by for its delays and time-outs (the push channel's reopening,
// how long a toast stays shown): a steady clock and a timer by default. Tests give a
// clock of their own and step it.
class WakeClock : public QObject
{
    Q_OBJECT
public:
    WakeClock();
    ~WakeClock() override;

    // Now, on a steady clock.
    virtual std::chrono::milliseconds now() const;
    // woke() once `when` (on this clock) has come, perhaps a little early (the receiver
    // checks the time and asks again); replaces an earlier request.
    virtual void wakeAt(std::chrono::milliseconds when);
    virtual void cancelWake();

signals:
    void woke();

private:
    QElapsedTimer m_elapsed;
    QTimer m_timer;
};
